// opfuzz: a libFuzzer harness that turns the fuzzer's bytes into one render
// of the plug-in named by OPFUZZ_PLUGIN, through the host libraries, within
// what the host promises every plug-in: pictures of 1 to 2100 pixels a side
// (mostly small, some wide and short, some tall and narrow), areas inside
// the pictures (equal sizes at their own origins for a transition),
// parameter values within the descriptor, any flags, scale factors 1..16,
// length 1..2^22 and position 0..length within the 32-bit products the
// operators rely on. Where an operator defines its own handling of values
// outside those promises (position beyond length, a choice beyond its
// entries, an angle outside its range), those are sent too.
//
// Each render must return, hand back exactly one picture or fail cleanly
// (the host libraries report any breach, which aborts here), and touch
// nothing outside the pictures and tables (the sanitizers see to that).
#include "host_api.h"
#include "op_registry.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Param {
    uint16_t kind;
    int32_t *slot;
    int32_t min, max; // entry indices for a choice
    bool leeway;      // the operator handles values outside min..max itself
};

struct Operator {
    OpOperatorActionFn action = nullptr;
    bool transition = false;
    bool planar = false;
    bool positionLeeway = false;
    std::vector<Param> params;
};

Operator load() {
    const char *name = std::getenv("OPFUZZ_PLUGIN");
    if (!name) {
        std::fprintf(stderr, "opfuzz: set OPFUZZ_PLUGIN to a plug-in's name\n");
        std::exit(2);
    }
    const std::string path = std::string(OPS_DIR) + "/" + name + ".so";
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "opfuzz: %s\n", dlerror());
        std::exit(2);
    }
    auto info = reinterpret_cast<OpGetOperatorInfoFn>(dlsym(handle, "GetOperatorInfo"));
    Operator op;
    op.action = reinterpret_cast<OpOperatorActionFn>(dlsym(handle, "OperatorAction"));
    if (!info || !op.action) std::exit(2);
    // What the operator defines for itself beyond the host's promises: a
    // position beyond the length, parameter values outside their range.
    const opregistry::Operator *row = opregistry::find(name);
    if (!row) {
        std::fprintf(stderr, "opfuzz: %s has no row in the operator registry\n", name);
        std::exit(2);
    }
    op.positionLeeway = row->ownsPositionBeyondLength;
    for (const OpTag *tag = info(); tag->tag != OPTAG_END; ++tag) {
        if (tag->tag == OPTAG_KIND) op.transition = tag->value == OPKIND_TRANSITION;
        if (tag->tag == OPTAG_LAYOUT) op.planar = tag->value == OPLAYOUT_PLANAR;
        if (tag->tag < OPTAG_PARAM1 || tag->tag > OPTAG_PARAM4) continue;
        Param param{};
        std::memcpy(&param.kind, reinterpret_cast<const void *>(tag->value), 2);
        uint16_t label = 0;
        if (param.kind == OPPARAM_RANGE) {
            auto *range = reinterpret_cast<OpRangeParam *>(tag->value);
            label = range->labelId;
            param.slot = &range->value;
            param.min = range->min;
            param.max = range->max;
        } else {
            auto *choice = reinterpret_cast<OpChoiceParam *>(tag->value);
            label = choice->labelId;
            param.slot = &choice->value;
            int32_t count = 0;
            while (choice->entries[count] != 0) ++count;
            param.min = 0;
            param.max = count - 1;
        }
        for (const opregistry::Param &known : row->params())
            if (known.labelId == label) param.leeway = known.ownsOutOfRange;
        op.params.push_back(param);
    }
    hostReportViolations(1);
    return op;
}

Operator theOperator;

struct Shape {
    int32_t width, height;
};

Shape pickShape(FuzzedDataProvider &in, bool planar) {
    Shape s{};
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 200) { // most pictures small, for fast executions
        s = {in.ConsumeIntegralInRange(1, 64), in.ConsumeIntegralInRange(1, 64)};
    } else if (kind < 220) { // wide and short
        s = {in.ConsumeIntegralInRange(1, 2100), in.ConsumeIntegralInRange(1, 4)};
    } else if (kind < 240) { // tall and narrow
        s = {in.ConsumeIntegralInRange(1, 4), in.ConsumeIntegralInRange(1, 2100)};
    } else { // anything up to 2100 on a side, kept to 40000 pixels
        s = {in.ConsumeIntegralInRange(1, 2100), in.ConsumeIntegralInRange(1, 2100)};
        s.height = std::min(s.height, std::max(1, 40000 / s.width));
    }
    if (planar) s.width = std::min(2096, (s.width + 15) / 16 * 16); // the planar layout's width rule
    return s;
}

// Pseudo-random bytes, eight at a time, kept out of the coverage feedback.
__attribute__((no_sanitize("coverage"))) void fillNoise(uint8_t *bytes, size_t count, uint32_t salt) {
    uint64_t state = uint64_t{salt} * 0x9E3779B97F4A7C15u | 1u;
    for (size_t i = 0; i < count; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes + i, &state, std::min<size_t>(8, count - i));
    }
}

OpImage *makePicture(Shape shape, bool planar, uint32_t salt) {
    OpImage *image = hostCreateImage(shape.width, shape.height, planar ? OPLAYOUT_PLANAR : OPLAYOUT_PACKED);
    if (!image) std::abort();
    fillNoise(static_cast<uint8_t *>(image->data), hostImageBytes(image), salt);
    return image;
}

int32_t within(FuzzedDataProvider &in, int32_t lo, int32_t hi) { return in.ConsumeIntegralInRange(lo, hi); }

} // namespace

// Loads the plug-in before fuzzing starts, so its coverage counts.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    theOperator = load();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Operator &op = theOperator;
    FuzzedDataProvider in(data, size);

    const Shape shape = pickShape(in, op.planar);
    const bool beyond = in.ConsumeIntegral<uint8_t>() >= 224; // one render in eight tries the leeway

    // Areas inside the pictures; a transition's two of one size.
    const int32_t areaWidth = within(in, 1, shape.width);
    const int32_t areaHeight = within(in, 1, shape.height);
    int16_t origin[2][2];
    for (auto &xy : origin) {
        xy[0] = static_cast<int16_t>(within(in, 0, shape.width - areaWidth));
        xy[1] = static_cast<int16_t>(within(in, 0, shape.height - areaHeight));
    }

    OpActionRecord record;
    in.ConsumeData(&record, sizeof record); // junk in every field not set below
    record.action = OPACT_RENDER;
    record.scaleMultiplier = static_cast<int16_t>(within(in, 1, 16));
    record.scaleDivisor = static_cast<int16_t>(within(in, 1, 16));
    record.length = in.ConsumeIntegralInRange<uint32_t>(1, 1u << 22);
    // position x 1024 and position x the picture's width and height fit
    // 32 unsigned bits.
    const uint32_t limit = UINT32_MAX / static_cast<uint32_t>(std::max({1024, shape.width, shape.height}));
    const uint32_t most = beyond && op.positionLeeway
                              ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{record.length} * 2, limit))
                              : std::min(record.length, limit);
    record.position = in.ConsumeIntegralInRange<uint32_t>(0, most);

    for (const Param &param : op.params) {
        if (beyond && param.leeway)
            *param.slot = in.ConsumeIntegralInRange<int32_t>(param.min - 1000, param.max + 1000);
        else *param.slot = within(in, param.min, param.max);
    }

    const uint32_t salt = in.ConsumeIntegral<uint32_t>();
    for (int source = 0; source < (op.transition ? 2 : 1); ++source) {
        OpImage *picture = makePicture(shape, op.planar, salt + static_cast<uint32_t>(source));
        picture->areaX = origin[source][0];
        picture->areaY = origin[source][1];
        picture->areaWidth = static_cast<int16_t>(areaWidth);
        picture->areaHeight = static_cast<int16_t>(areaHeight);
        hostStage(source, picture);
    }

    const int32_t result = hostRender(op.action, &record);
    if (hostViolationCount() > 0) std::abort(); // already written to standard error
    if (result != -1 && result != 0) std::abort();
    if (OpImage *out = hostTakeResult()) {
        if (out->width != shape.width || out->height != shape.height) std::abort();
        hostDestroyImage(out);
    } else if (result == 0) {
        std::abort();
    }
    return 0;
}
