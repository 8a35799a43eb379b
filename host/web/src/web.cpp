// The preview page's module: every operator linked in, rendered through
// opkit exactly as ophost renders it, with the pictures coming and going as
// R'G'B'A bytes (what a browser's canvas holds).
//
// The page's worker calls these C functions through cwrap. Each returns
// what it made or a failure flag; opsError() then holds the reason, one
// line as ophost would print it. Nothing here keeps state but the loaded
// operators, the two sources and the last result.
#include "opkit/colour.h"
#include "opkit/convert.h"
#include "opkit/operators.h"
#include "opkit/patterns.h"
#include "opkit/render.h"
#include "op_registry.h"

#include <emscripten/emscripten.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#define OPS_WEB_ENTRY(name)                     \
    OperatorInfo *name##_GetOperatorInfo(void); \
    int32_t name##_OperatorAction(OpActionRecord *record);
#include "web_entries.inc"
#undef OPS_WEB_ENTRY
}

namespace {

struct Linked {
    const char *name;
    OpGetOperatorInfoFn info;
    OpOperatorActionFn action;
};

constexpr Linked linked[] = {
#define OPS_WEB_ENTRY(name) {#name, name##_GetOperatorInfo, name##_OperatorAction},
#include "web_entries.inc"
#undef OPS_WEB_ENTRY
};

std::vector<std::unique_ptr<opkit::Operator>> &operators() {
    static std::vector<std::unique_ptr<opkit::Operator>> loaded = [] {
        std::vector<std::unique_ptr<opkit::Operator>> ops;
        for (const Linked &entry : linked)
            ops.push_back(opkit::Operator::fromEntries(entry.name, entry.info, entry.action));
        return ops;
    }();
    return loaded;
}

opkit::Frame sources[2];
std::vector<opkit::Rgba> result;
std::vector<opkit::Rgba> incoming;
std::string errorText;
std::string catalogueText;

opkit::Matrix matrixOf(int32_t matrix) { return matrix == 709 ? opkit::Matrix::Bt709 : opkit::Matrix::Bt601; }

// A JSON string literal of `text`.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Runs `work`, keeping its Error as the reason; false when it threw.
template <typename Work>
bool attempt(Work &&work) {
    try {
        work();
        errorText.clear();
        return true;
    } catch (const std::exception &error) {
        errorText = error.what();
        return false;
    }
}

opkit::Operator *operatorAt(int32_t index) {
    auto &ops = operators();
    if (index < 0 || index >= static_cast<int32_t>(ops.size()))
        throw opkit::Error("no operator " + std::to_string(index));
    return ops[static_cast<size_t>(index)].get();
}

// When a render depends on the run's length: "never", "always", or "while"
// the parameter at lengthParam (0-based) holds lengthValue. An operator the
// registry does not know is taken to depend on it, as the hosts take it.
std::string lengthUse(const opregistry::Operator *row) {
    if (!row || row->length.when == opregistry::LengthUse::always) return ",\"lengthUse\":\"always\"";
    if (row->length.when == opregistry::LengthUse::never) return ",\"lengthUse\":\"never\"";
    return ",\"lengthUse\":\"while\",\"lengthParam\":" + std::to_string(row->length.param) +
           ",\"lengthValue\":" + std::to_string(row->length.value);
}

std::string catalogue() {
    std::string json = "[";
    bool firstOp = true;
    for (const auto &op : operators()) {
        const opregistry::Operator *row = opregistry::find(op->name());
        json += firstOp ? "" : ",";
        firstOp = false;
        json += "{\"name\":" + quoted(op->name()) + ",\"kind\":" + quoted(op->kindText()) +
                ",\"layout\":" + quoted(op->layoutText()) +
                ",\"description\":" + quoted(row && row->description ? row->description : "") +
                ",\"area\":" + (row && row->area ? "true" : "false") + lengthUse(row) + ",\"params\":[";
        bool firstParam = true;
        for (const opkit::Param &param : op->params()) {
            const opregistry::Param *known = row && static_cast<size_t>(param.number) <= row->params().size()
                                                 ? &row->params()[static_cast<size_t>(param.number - 1)]
                                                 : nullptr;
            json += firstParam ? "" : ",";
            firstParam = false;
            json += "{\"name\":" + quoted(param.name) + ",\"choice\":" + (param.isChoice() ? "true" : "false") +
                    ",\"min\":" + std::to_string(param.lowest()) + ",\"max\":" + std::to_string(param.highest()) +
                    ",\"default\":" + std::to_string(param.defaultValue) +
                    ",\"meaning\":" + quoted(known && known->meaning ? known->meaning : param.description) +
                    ",\"entries\":[";
            for (size_t i = 0; i < param.entryNames.size(); ++i) json += (i ? "," : "") + quoted(param.entryNames[i]);
            json += "]}";
        }
        json += "]}";
    }
    return json + "]";
}

} // namespace

extern "C" {

// Every operator as JSON: name, kind, layout, description, whether it works
// on the area rectangle, and its parameters (name, choice, min, max,
// default, meaning, entries); the index in this list names it below.
EMSCRIPTEN_KEEPALIVE const char *opsCatalogue() {
    if (catalogueText.empty() && !attempt([] { catalogueText = catalogue(); })) return nullptr;
    return catalogueText.c_str();
}

EMSCRIPTEN_KEEPALIVE const char *opsError() { return errorText.c_str(); }

// Room for an incoming R'G'B'A picture of `pixels` pixels; the caller
// writes it, then calls opsSetPicture.
EMSCRIPTEN_KEEPALIVE uint8_t *opsPictureBuffer(int32_t pixels) {
    if (pixels <= 0 || pixels > opkit::maxExtent * 256) return nullptr;
    incoming.assign(static_cast<size_t>(pixels), opkit::Rgba{0, 0, 0, 255});
    return reinterpret_cast<uint8_t *>(incoming.data());
}

// Source 0 or 1 from the bytes written into opsPictureBuffer, converted as
// ophost converts a PNG (alpha becomes the key).
EMSCRIPTEN_KEEPALIVE int32_t opsSetPicture(int32_t source, int32_t width, int32_t height, int32_t matrix) {
    return attempt([&] {
        if (source < 0 || source > 1) throw opkit::Error("no source " + std::to_string(source));
        opkit::checkExtent(width, height, "the picture");
        if (static_cast<size_t>(width) * static_cast<size_t>(height) != incoming.size())
            throw opkit::Error("the picture's bytes do not match its size");
        const opkit::RgbaImage image{width, height, incoming};
        sources[source] = opkit::fromRgba(image, matrixOf(matrix));
    });
}

// Source 0 or 1 as a built-in picture (bars, gradient, checker, rings).
EMSCRIPTEN_KEEPALIVE int32_t opsSetPattern(int32_t source, const char *name, int32_t width, int32_t height,
                                           int32_t matrix) {
    return attempt([&] {
        if (source < 0 || source > 1) throw opkit::Error("no source " + std::to_string(source));
        sources[source] = opkit::drawPattern(name, width, height, matrixOf(matrix));
    });
}

// One parameter's value, checked against its range or entries.
EMSCRIPTEN_KEEPALIVE int32_t opsSetValue(int32_t op, int32_t param, int32_t value) {
    return attempt([&] {
        const opkit::Operator *chosen = operatorAt(op);
        if (param < 1 || param > static_cast<int32_t>(chosen->params().size()))
            throw opkit::Error(chosen->name() + " has no parameter " + std::to_string(param));
        chosen->set(chosen->params()[static_cast<size_t>(param - 1)], value);
    });
}

// One render at `position` of a run of `length`, over the area given (a
// width of 0: the whole picture); the result as R'G'B'A bytes of the
// sources' size, or null.
EMSCRIPTEN_KEEPALIVE uint8_t *opsRender(int32_t op, uint32_t position, uint32_t length, int32_t areaX, int32_t areaY,
                                        int32_t areaWidth, int32_t areaHeight, int32_t matrix) {
    const bool done = attempt([&] {
        const opkit::Operator *chosen = operatorAt(op);
        opkit::RenderRequest request;
        request.source0 = &sources[0];
        if (!chosen->isFilter()) request.source1 = &sources[1];
        if (areaWidth > 0) request.area0 = opkit::Area{areaX, areaY, areaWidth, areaHeight};
        request.position = position;
        request.length = length;
        const opkit::Frame picture = opkit::render(*chosen, request);
        result.resize(picture.pixels.size());
        const auto width = static_cast<size_t>(picture.width);
        opkit::packedToRgba(matrixOf(matrix), picture.pixels.data(), width, result.data(), width, picture.width,
                            picture.height);
    });
    return done ? reinterpret_cast<uint8_t *>(result.data()) : nullptr;
}

} // extern "C"
