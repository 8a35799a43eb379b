// The operator registry: one row for each plug-in, read by the build (the
// list of plug-ins, their host libraries and generated tables), by the hosts
// (parameter names, entry names, whether a run's length matters) and by the
// tests and the fuzzer (descriptor values, what a render fetches, allocates,
// releases and hands back, and what an operator defines for itself beyond
// the host's promises).
//
// The build reads the rows with a line pattern, so in each row `.name` and
// `.tables` stay one field a line, written as below: `.name = "Tint",`,
// `.tables = "a b",`.
//
// Adding an operator: its folder ops/<Name>/src/<Name>.cpp (its render and
// kernels; the descriptor is made from its row, op_descriptor.h), its row
// here and its own test file tests/ops/<Name>_test.cpp. The row's numbers
// follow rules that tests/registry_test.cpp checks:
// - where: filters first, then transitions; a new row goes after the last
//   row of its kind;
// - .logCode: the code after the highest in use, within 0x0B00..0x0BFF;
// - identifiers: an operator with parameters takes the block of one hundred
//   after the highest block in use (block N holds N01..N99); its labels, a
//   range's second identifier (its label + 1) and a choice's string entries
//   count up through the row in parameter order, each used once. Symbol
//   entries are the operator's own numbers, outside the rule.
#ifndef OP_REGISTRY_H
#define OP_REGISTRY_H

#include "op_abi.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace opregistry {

// A choice's entry: a string identifier or a symbol number, with the name
// hosts show and accept for it.
struct Entry {
    uint32_t id = 0;
    const char *name = nullptr;
};

struct Param {
    uint16_t kind = OPPARAM_RANGE; // OPPARAM_CHOICE or OPPARAM_RANGE
    const char *name = nullptr;    // the label's text: the parameter's name in the hosts
    uint16_t labelId = 0;
    // Ranges: the text of the second identifier (labelId + 1), what a value
    // means. Choices: what the choice decides (the descriptor names only
    // its entries).
    const char *meaning = nullptr;
    int32_t min = 0, max = 0; // ranges
    // Choices: OPENTRIES_STRINGS or OPENTRIES_SYMBOLS, and the entries in list order.
    uint32_t entryKind = OPENTRIES_STRINGS;
    std::array<Entry, 8> entryList{};
    int32_t defaultValue = 0;
    // The operator defines what it does with values outside min..max (or
    // beyond the last entry), which the host never sends: a render, or -1
    // with everything released and no log record. The fuzzer sends them.
    bool ownsOutOfRange = false;

    constexpr std::span<const Entry> entries() const {
        size_t n = 0;
        while (n < entryList.size() && entryList[n].name) ++n;
        return {entryList.data(), n};
    }
    constexpr uint32_t secondId() const { return kind == OPPARAM_RANGE ? labelId + 1u : 0u; }
    // The values a host may write: a range's bounds, a choice's indices.
    constexpr int32_t lowest() const { return kind == OPPARAM_RANGE ? min : 0; }
    constexpr int32_t highest() const {
        return kind == OPPARAM_RANGE ? max : static_cast<int32_t>(entries().size()) - 1;
    }
    constexpr Param ownOutOfRange() const {
        Param p = *this;
        p.ownsOutOfRange = true;
        return p;
    }
};

constexpr Param range(const char *name, uint16_t labelId, int32_t min, int32_t max, int32_t defaultValue,
                      const char *meaning) {
    Param p;
    p.kind = OPPARAM_RANGE;
    p.name = name;
    p.labelId = labelId;
    p.meaning = meaning;
    p.min = min;
    p.max = max;
    p.defaultValue = defaultValue;
    return p;
}

constexpr Param choice(const char *name, uint16_t labelId, uint32_t entryKind, std::initializer_list<Entry> entries,
                       int32_t defaultValue, const char *meaning) {
    Param p;
    p.kind = OPPARAM_CHOICE;
    p.name = name;
    p.labelId = labelId;
    p.meaning = meaning;
    p.entryKind = entryKind;
    size_t n = 0;
    for (const Entry &e : entries) p.entryList[n++] = e; // more than eight entries fails to compile
    p.defaultValue = defaultValue;
    return p;
}

// When a render's result depends on the record's length: never, always, or
// only while one choice holds one value (Tint reads it only when animated).
struct LengthUse {
    enum When : uint8_t { never, always, whileChoice };
    When when = never;
    int param = 0; // whileChoice: the parameter's index (0-based) and value
    int32_t value = 0;
};

// What a render obtains after its sources, in order: a work buffer from the
// heap or a new picture from the host (opAllocImage). A failure of any of
// them releases every source held and logs once.
struct Step {
    enum Kind : uint8_t { none, buffer, newPicture };
    Kind kind = none;
    const char *what = nullptr;
};

// The picture a successful render hands back.
enum class HandBack : uint8_t { source0, source1, newPicture };

// Where a transition's render is one of its sources, pixel for pixel, for
// every picture, size and setting (read from the plug-in's code): at
// position 0 source 0 (atStart), at the run's end source 1 (atEnd); with
// that source's keys too (withKeys), or with keys of the render's own.
// Hosts may pass such a frame through instead of rendering it.
struct Identity {
    bool atStart = false;
    bool atEnd = false;
    bool withKeys = false;
};

struct Operator {
    const char *name = nullptr; // also the folder, the library and the log's "src\<name>"
    // What the operator does, in one line of plain words, for hosts to show
    // (ophost info, the frei0r modules, the MLT and GStreamer metadata).
    const char *description = nullptr;
    uint32_t kind = OPKIND_FILTER;
    uint32_t layout = OPLAYOUT_PACKED;
    uint16_t logCode = 0;       // the upper 16 bits of the code its log records carry
    const char *date = nullptr; // the identification string's date, yyyy/mm/dd
    const char *tables = "";    // the generated tables it includes, separated by blanks
    bool area = false;          // works on the area rectangle; otherwise on the whole picture
    // A grey picture (Cb and Cr 128 everywhere) may come back with colour
    // (Solarize folds R'G'B' channels), so hosts offer no grey-only format.
    bool colourFromGrey = false;
    std::array<Param, 4> paramList{};
    LengthUse length{};
    // The operator defines the render of a position beyond the length,
    // which the host never sends (most hold it at the run's end); the
    // fuzzer sends positions up to twice the length.
    bool ownsPositionBeyondLength = false;
    // A reduced render with scaleDivisor 0 steps as scale 1: the operator
    // defines this for a divisor the host never sends.
    bool zeroDivisorIsScaleOne = false;
    std::array<Step, 3> stepList{};
    HandBack handBack = HandBack::source0;
    Identity identity{};

    constexpr bool isFilter() const { return kind == OPKIND_FILTER; }
    constexpr int sources() const { return isFilter() ? 1 : 2; }
    constexpr std::span<const Param> params() const {
        size_t n = 0;
        while (n < paramList.size() && paramList[n].name) ++n;
        return {paramList.data(), n};
    }
    constexpr std::span<const Step> steps() const {
        size_t n = 0;
        while (n < stepList.size() && stepList[n].kind != Step::none) ++n;
        return {stepList.data(), n};
    }
    // The heap buffers one render allocates.
    constexpr int buffers() const {
        int n = 0;
        for (const Step &s : steps()) n += s.kind == Step::buffer;
        return n;
    }
};

// Every operator, in the project's order: the six filters, then the eight
// transitions.
inline constexpr Operator operators[] = {
    {
        .name = "Tint",
        .description =
            "turns the colour of bright, coloured pixels around the neutral point by an angle, fixed or animated",
        .kind = OPKIND_FILTER,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B5E,
        .date = "2014/03/23",
        .tables = "",
        .paramList = {range("angle", 1101, 1, 360, 90,
                            "the hue turn in degrees in fixed mode (animated mode does not read it)"),
                      choice("mode", 1103, OPENTRIES_STRINGS, {{1104, "fixed"}, {1105, "animated"}}, 0,
                             "fixed turns the hue by angle; animated turns it once around over the run, "
                             "following progress")},
        .length = {LengthUse::whileChoice, 1, 1},
        .handBack = HandBack::source0,
    },
    {
        .name = "Border",
        .description = "a bevelled frame of lightened and darkened bands along the area's edges",
        .kind = OPKIND_FILTER,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B62,
        .date = "2014/03/22",
        .tables = "linearShapeTable cosineShapeTable inverseSineShapeTable",
        .area = true,
        .paramList = {choice("direction", 1501, OPENTRIES_SYMBOLS,
                             {{1, "top"},
                              {2, "top-right"},
                              {3, "right"},
                              {4, "bottom-right"},
                              {5, "bottom"},
                              {6, "bottom-left"},
                              {7, "left"},
                              {8, "top-left"}},
                             0,
                             "where the light comes from, clockwise from the top: the edges facing it are "
                             "lightened, the others darkened"),
                      range("intensity", 1510, 0, 100, 50,
                            "how strongly the bands are lightened and darkened, in percent"),
                      range("width", 1512, 1, 100, 20,
                            "the width of each band, in percent of the picture's height (of the area's "
                            "where a host sets an area)"),
                      choice("profile", 1514, OPENTRIES_STRINGS,
                             {{1515, "linear"}, {1516, "cosine"}, {1517, "inverse-sine"}, {1518, "flat"}}, 0,
                             "the shape of the shading across each band of the border")},
        .stepList = {{{Step::buffer, "doubled area"}}},
        .handBack = HandBack::source0,
    },
    {
        .name = "Solarize",
        .description = "folds each RGB channel with a tent curve (the planar plug-in)",
        .kind = OPKIND_FILTER,
        .layout = OPLAYOUT_PLANAR,
        .logCode = 0x0B5B,
        .date = "2014/03/23",
        .tables = "",
        .colourFromGrey = true,
        .stepList = {{{Step::buffer, "rgb rows"}}},
        .handBack = HandBack::source0,
    },
    {
        .name = "Masonry",
        .description = "a wall of small box-averaged copies of the area",
        .kind = OPKIND_FILTER,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B63,
        .date = "2014/03/23",
        .tables = "",
        .area = true,
        .paramList = {range("tilesAcross", 1601, 2, 10, 2, "how many small copies of the area fit across it"),
                      range("tilesDown", 1603, 2, 10, 2, "how many small copies of the area fit down it")},
        .stepList = {{{Step::buffer, "area"}, {Step::buffer, "tile"}}},
        .handBack = HandBack::source0,
    },
    {
        .name = "Twinkle",
        .description = "a star glint on every bright pixel",
        .kind = OPKIND_FILTER,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B5C,
        .date = "2014/03/23",
        .tables = "",
        .paramList = {range("brightnessThreshold", 901, 1, 100, 90,
                            "how bright a pixel must be to glint, in percent of full-scale luma; lower "
                            "values make more stars")},
        .stepList = {{{Step::newPicture, "new picture"}}},
        .handBack = HandBack::newPicture,
    },
    {
        .name = "Smear",
        .description = "a directional blur along a short line",
        .kind = OPKIND_FILTER,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B61,
        .date = "2014/03/23",
        .tables = "rowStepTable columnStepTable",
        .paramList = {range("smearAngle", 1401, 0, 359, 45,
                            "the direction the smear runs, in degrees: 0 down, 90 left, 180 up, 270 right")
                          .ownOutOfRange(),
                      range("smearLength", 1403, 1, 100, 10,
                            "how far the smear reaches: a quarter of the value in pixels, at least 2 (10 "
                            "reaches 2 pixels, 100 reaches 25)")},
        .stepList = {{{Step::newPicture, "new picture"}}},
        .handBack = HandBack::newPicture,
    },
    {
        .name = "Squeeze",
        .description = "both pictures through one band stretched to fill the picture",
        .kind = OPKIND_TRANSITION,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B5A,
        .date = "2014/03/23",
        .tables = "",
        .paramList = {choice("squeezeDirection", 701, OPENTRIES_SYMBOLS, {{10, "horizontal"}, {9, "vertical"}}, 0,
                             "the axis along which the band moves and the pictures are squeezed")
                          .ownOutOfRange()},
        .length = {LengthUse::always},
        .ownsPositionBeyondLength = true,
        .stepList = {{{Step::newPicture, "result picture"}}},
        .handBack = HandBack::newPicture,
        // At d = 0 and d = n the band samples every line in place and the
        // mix weights one source fully; the keys are the new picture's.
        .identity = {.atStart = true, .atEnd = true},
    },
    {
        .name = "Twofold",
        .description = "two wipes on two axes at once",
        .kind = OPKIND_TRANSITION,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B56,
        .date = "2014/03/23",
        .tables = "",
        .length = {LengthUse::always},
        .ownsPositionBeyondLength = true,
        .stepList = {{{Step::newPicture, "result picture"}}},
        .handBack = HandBack::newPicture,
        // At p = 0 each row is the outgoing row, copied whole; at the end an
        // odd width keeps one outgoing column, so the end is no identity.
        .identity = {.atStart = true, .withKeys = true},
    },
    {
        .name = "Cascade",
        .description = "rows break loose and slide down with widening gaps",
        .kind = OPKIND_TRANSITION,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B60,
        .date = "2014/03/23",
        .tables = "lineGapTable",
        .area = true,
        .paramList = {choice("cascadeMode", 1301, OPENTRIES_STRINGS, {{1302, "rise"}, {1303, "fall"}}, 0,
                             "rise: the incoming rows rise into place; fall: the outgoing rows fall away")
                          .ownOutOfRange()},
        .length = {LengthUse::always},
        .ownsPositionBeyondLength = true,
        .stepList = {{{Step::buffer, "outgoing area"}, {Step::buffer, "incoming area"}}},
        .handBack = HandBack::source1,
    },
    {
        .name = "Furl",
        .description = "the outgoing picture rolls up from its centre line",
        .kind = OPKIND_TRANSITION,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B57,
        .date = "2014/03/23",
        .tables = "coilPaths",
        .area = true,
        .paramList = {choice("coilSize", 401, OPENTRIES_STRINGS, {{402, "small"}, {403, "medium"}, {404, "large"}}, 1,
                             "how large the roll of the outgoing picture is")
                          .ownOutOfRange()},
        .length = {LengthUse::always},
        .stepList = {{{Step::buffer, "outgoing area"}, {Step::buffer, "incoming area"}}},
        .handBack = HandBack::source1,
    },
    {
        .name = "Seesaw",
        .description = "the pictures bounce vertically over black",
        .kind = OPKIND_TRANSITION,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B5D,
        .date = "2014/03/23",
        .tables = "bounceTable",
        .area = true,
        .length = {LengthUse::always},
        .ownsPositionBeyondLength = true,
        .stepList = {{{Step::buffer, "outgoing area"}, {Step::buffer, "incoming area"}, {Step::buffer, "canvas"}}},
        .handBack = HandBack::source1,
    },
    {
        .name = "Gyrate",
        .description = "every column turns over like a slat",
        .kind = OPKIND_TRANSITION,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B59,
        .date = "2014/03/23",
        .tables = "turnTable",
        .area = true,
        .length = {LengthUse::always},
        .ownsPositionBeyondLength = true,
        .zeroDivisorIsScaleOne = true,
        .stepList = {{{Step::buffer, "outgoing area"}, {Step::buffer, "incoming area"}, {Step::buffer, "canvas"}}},
        .handBack = HandBack::source1,
    },
    {
        .name = "Wave",
        .description = "a wave washes the outgoing picture away",
        .kind = OPKIND_TRANSITION,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B58,
        .date = "2014/11/19",
        .tables = "waveTable",
        .area = true,
        .length = {LengthUse::always},
        .ownsPositionBeyondLength = true,
        .zeroDivisorIsScaleOne = true,
        .stepList = {{{Step::buffer, "outgoing area"}, {Step::buffer, "incoming area"}}},
        .handBack = HandBack::source1,
    },
    {
        .name = "Sever",
        .description = "the outgoing picture is cut and its halves pulled apart",
        .kind = OPKIND_TRANSITION,
        .layout = OPLAYOUT_PACKED,
        .logCode = 0x0B5F,
        .date = "2014/03/23",
        .tables = "lineGapTable",
        .length = {LengthUse::always},
        .ownsPositionBeyondLength = true,
        .zeroDivisorIsScaleOne = true,
        .handBack = HandBack::source1,
    },
};

// The row of the operator `name`, or null.
constexpr const Operator *find(std::string_view name) {
    for (const Operator &op : operators)
        if (name == op.name) return &op;
    return nullptr;
}

// Whether renders with these parameter values (in parameter order; missing
// ones count as the defaults) depend on the record's length, so a host must
// know the run's length before it renders.
constexpr bool dependsOnLength(const Operator &op, std::span<const int32_t> values) {
    switch (op.length.when) {
    case LengthUse::never: return false;
    case LengthUse::always: return true;
    case LengthUse::whileChoice: break;
    }
    const size_t index = static_cast<size_t>(op.length.param);
    const int32_t value = index < values.size() ? values[index] : op.params()[index].defaultValue;
    return value == op.length.value;
}

// The same by name. An operator the registry does not know is taken to
// depend on the length: a host that waits for the length is never wrong.
constexpr bool dependsOnLength(std::string_view name, std::span<const int32_t> values) {
    const Operator *op = find(name);
    return !op || dependsOnLength(*op, values);
}

// Whether renders depend on the record's length for some values: a host
// that cannot know the values before the run (a frei0r filter offering a
// progress parameter) asks this. Unknown operators may, as above.
constexpr bool canDependOnLength(std::string_view name) {
    const Operator *op = find(name);
    return !op || op->length.when != LengthUse::never;
}

// The frei0r spelling of a parameter's name: its words in lower case joined
// by '-' ("squeezeDirection" is "squeeze-direction"; "angle" stays).
inline std::string frei0rName(std::string_view name) {
    std::string spelled;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            if (!spelled.empty()) spelled += '-';
            spelled += static_cast<char>(c - 'A' + 'a');
        } else {
            spelled += c;
        }
    }
    return spelled;
}

} // namespace opregistry

#endif
