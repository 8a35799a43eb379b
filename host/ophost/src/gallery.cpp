// `ophost demo DIR --gallery`: the README's gallery, small pictures made
// from the built-in patterns, one render at a time on the calling thread so
// that the files come out the same byte for byte on every run.
#include "demo.h"

#include "outputs.h"
#include "sheet.h"

#include "opkit/files.h"
#include "opkit/interrupt.h"
#include "opkit/patterns.h"
#include "opkit/render.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace ophost {
namespace {

constexpr opkit::Matrix matrix = opkit::Matrix::Bt601;
// A transition's run: positions 0 .. 30 of length 30, shown at 20 frames a
// second, both ends held a little longer so the eye sees where it starts
// and where it ends up.
constexpr int64_t runFrames = 31;
constexpr uint16_t frameDelay = 5, endDelay = 80; // hundredths of a second
constexpr int64_t stripFrames = 6;

// A filter's second setting: its first parameter moved well away from its
// default (a choice's last entry, or its first when that is the default; a
// range's value at three quarters, or one quarter when that is the
// default), so every filter shows a second face without a table of its own.
std::optional<std::pair<const opkit::Param *, int32_t>> anotherSetting(const opkit::Operator &op) {
    if (op.params().empty()) return std::nullopt;
    const opkit::Param &param = op.params().front();
    const int32_t low = param.lowest(), high = param.highest();
    int32_t value = low + static_cast<int32_t>((static_cast<int64_t>(high) - low) * 3 / 4);
    if (param.isChoice()) value = high;
    if (value == param.defaultValue)
        value = param.isChoice() ? low : low + static_cast<int32_t>((static_cast<int64_t>(high) - low) / 4);
    if (value == param.defaultValue) return std::nullopt;
    return std::make_pair(&param, value);
}

// "angle=270", or "mode=animated" for a choice.
std::string settingText(const opkit::Param &param, int32_t value) {
    return param.name + "=" + (param.isChoice() ? param.entryNames[static_cast<size_t>(value)] : std::to_string(value));
}

std::string defaultsText(const opkit::Operator &op) {
    std::string text;
    for (const opkit::Param &param : op.params())
        text += (text.empty() ? "" : ", ") + settingText(param, param.defaultValue);
    return text.empty() ? "no parameters" : text;
}

opkit::Frame renderAt(const opkit::Operator &op, const opkit::Frame &source0, const opkit::Frame *source1,
                      int64_t position, int64_t length) {
    opkit::checkInterruption();
    opkit::RenderRequest request;
    request.source0 = &source0;
    request.source1 = source1;
    request.position = static_cast<uint32_t>(position);
    request.length = static_cast<uint32_t>(length);
    return opkit::render(op, request);
}

// The pictures are written as the gallery goes and given their names
// together at the end.
class Files {
public:
    explicit Files(std::string folder) : folder_(std::move(folder)) {}
    void png(const std::string &name, const opkit::RgbaImage &image) {
        OutputFile &file = outputs_.open(folder_ + "/" + name, name);
        opkit::writePng(file.file(), image, file.path(), 9);
        file.close();
    }
    void animation(const std::string &name, const std::vector<opkit::RgbaImage> &frames,
                   const std::vector<uint16_t> &delays) {
        OutputFile &file = outputs_.open(folder_ + "/" + name, name);
        opkit::writeAnimatedPng(file.file(), frames, delays, file.path());
        file.close();
    }
    void text(const std::string &name, const std::string &text) {
        OutputFile &file = outputs_.open(folder_ + "/" + name, name);
        if (std::fwrite(text.data(), 1, text.size(), file.file()) != text.size())
            throw opkit::writeFailure(file.path(), errno);
        file.close();
    }
    void commit() { outputs_.commit(); }

private:
    std::string folder_;
    OutputSet outputs_;
};

// Source, the defaults, and the second setting when there is one, in a row.
std::string filterStrip(const opkit::Operator &op, Size size, Files &files, const std::string &link) {
    // Three pictures in a row have room to be larger than six.
    size = Size{size.width * 3 / 2, size.height * 3 / 2};
    const opkit::Frame source = opkit::drawPattern("rings", size.width, size.height, matrix);
    const auto another = anotherSetting(op);
    Sheet strip(size.width, size.height, another ? 3 : 2, matrix, 3);
    strip.add(source);
    strip.add(renderAt(op, source, nullptr, 0, 1));
    std::string caption = "**" + op.name() + "**: the source, the defaults (" + defaultsText(op) + ")";
    if (another) {
        op.set(*another->first, another->second);
        strip.add(renderAt(op, source, nullptr, 0, 1));
        op.resetValues();
        caption += ", then " + settingText(*another->first, another->second);
    }
    files.png(op.name() + ".png", strip.image());
    return caption + "\n\n![" + op.name() + "](" + link + op.name() + ".png)\n\n";
}

// The whole run as an animation, and six frames of it in a row.
std::string transitionStrip(const opkit::Operator &op, Size size, Files &files, const std::string &link) {
    const opkit::Frame from = opkit::drawPattern("bars", size.width, size.height, matrix);
    const opkit::Frame to = opkit::drawPattern("rings", size.width, size.height, matrix);
    const std::vector<int64_t> shown = evenlySpaced(runFrames, stripFrames);
    Sheet strip(size.width, size.height, stripFrames, matrix, stripFrames);
    std::vector<opkit::RgbaImage> frames;
    std::vector<uint16_t> delays;
    for (int64_t position = 0; position < runFrames; ++position) {
        const opkit::Frame frame = renderAt(op, from, &to, position, runFrames - 1);
        if (std::binary_search(shown.begin(), shown.end(), position)) strip.add(frame);
        opkit::RgbaImage picture = opkit::toRgba(frame, matrix);
        for (opkit::Rgba &pixel : picture.pixels) pixel.a = 255; // keys are not shown
        frames.push_back(std::move(picture));
        delays.push_back(position == 0 || position + 1 == runFrames ? endDelay : frameDelay);
    }
    files.png(op.name() + ".png", strip.image());
    files.animation(op.name() + "-run.png", frames, delays);
    return "**" + op.name() + "** (" + defaultsText(op) + ")\n\n![" + op.name() + ", animated](" + link + op.name() +
           "-run.png) ![" + op.name() + ": six frames](" + link + op.name() + ".png)\n\n";
}

} // namespace

void runGallery(const std::vector<std::unique_ptr<opkit::Operator>> &operators, const std::string &folder, Size size) {
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        throw opkit::Error("cannot make the folder " + folder + ": " + std::strerror(errno));
    Files files(folder);
    const std::string link = folder + "/";
    std::string filters, transitions;
    for (const auto &op : operators) {
        if (op->isFilter()) filters += filterStrip(*op, size, files, link);
        else transitions += transitionStrip(*op, size, files, link);
    }
    std::string text = "### Filters\n\nEach on `pattern:rings`: the source, the result at the default values, "
                       "and at another value.\n\n" +
                       filters +
                       "### Transitions\n\nEach from `pattern:bars` into `pattern:rings` at the default "
                       "values: the whole run, and six frames across it.\n\n" +
                       transitions;
    text.pop_back(); // one line break at the end
    files.text("gallery.md", text);
    files.commit();
}

} // namespace ophost
