// What every plug-in owes its host, checked for each row of the operator
// registry: the descriptor, the dispatch, the hand-back and release
// pattern, every failure point and the render's own allocations, empty,
// thin and odd renders, and the shape of the shared library itself.
#include "op_registry.h"
#include "testhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

using testhost::Fault;
using testhost::Outcome;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

using opregistry::HandBack;
using opregistry::Operator;

const Operator &rowOf(const std::string &name) {
    static const Operator unknown{};
    const Operator *op = opregistry::find(name);
    EXPECT_NE(op, nullptr) << name << " has no row in the registry";
    return op ? *op : unknown;
}

// What a successful render releases, in order (every source it does not
// hand back), and which picture it hands back: 0 and 1 the sources, 2 a new
// picture.
std::vector<int32_t> successReleases(const Operator &op) {
    std::vector<int32_t> releases;
    for (int32_t source = 0; source < op.sources(); ++source)
        if (!(source == 0 && op.handBack == HandBack::source0) && !(source == 1 && op.handBack == HandBack::source1))
            releases.push_back(source);
    return releases;
}
int32_t handedBack(const Operator &op) {
    return op.handBack == HandBack::source0 ? 0 : op.handBack == HandBack::source1 ? 1 : 2;
}

// A typical render of any operator: noise pictures in its layout, a
// mid-run position.
Render typicalRender(const Plugin &plugin, uint32_t salt = 1) {
    Render render;
    render.position = 1;
    render.length = 3;
    auto picture = [&](uint32_t s) {
        if (plugin.layout() == OPLAYOUT_PLANAR) {
            Picture p = Picture::planar(32, 6);
            Picture n = Picture::noise(32, 3, s); // 2 x 32 x 6 bytes of noise
            p.bytes = n.bytes;
            return p;
        }
        return Picture::noise(37, 23, s);
    };
    render.source0 = picture(salt);
    if (!plugin.isFilter()) render.source1 = picture(salt + 100);
    return render;
}

class EveryPlugin : public testing::TestWithParam<std::string> {
protected:
    const Operator &entry() const { return rowOf(GetParam()); }
};

// The suites below hold for some rows only, and are instantiated over those
// rows (at the end of the file).
class EveryTransition : public EveryPlugin {};
class EveryOperatorWithParameters : public EveryPlugin {};
class EveryWholePictureOperator : public EveryPlugin {};
// Some values make its renders independent of the run's length.
class EveryOperatorFreeOfTheLength : public EveryPlugin {};
// It defines a render beyond the run's length (the fuzzer sends those).
class EveryOperatorOwningPositionsBeyondTheLength : public EveryPlugin {};
// It defines what a parameter's values outside its range do (the fuzzer
// sends those).
class EveryOperatorOwningOutOfRangeValues : public EveryPlugin {};

TEST_P(EveryPlugin, DescriptorMatchesTheRegistry) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    const Operator &expected = entry();
    const std::vector<uint32_t> order = {OPTAG_00,     OPTAG_KIND,   OPTAG_ACTION, OPTAG_IDENT, OPTAG_LAYOUT,
                                         OPTAG_PARAM1, OPTAG_PARAM2, OPTAG_PARAM3, OPTAG_PARAM4};
    ASSERT_EQ(plugin.tags().size(), 5 + expected.params().size());
    for (size_t i = 0; i < plugin.tags().size(); ++i) EXPECT_EQ(plugin.tags()[i]->tag, order[i]) << "entry " << i;
    // The end word follows the last entry directly.
    const auto *end = reinterpret_cast<const uint8_t *>(plugin.info() + plugin.tags().size());
    uint32_t endWord;
    std::memcpy(&endWord, end, 4);
    EXPECT_EQ(endWord, OPTAG_END);

    EXPECT_EQ(plugin.value(OPTAG_00), 0u);
    EXPECT_EQ(plugin.value(OPTAG_KIND), static_cast<uintptr_t>(expected.kind));
    EXPECT_EQ(plugin.value(OPTAG_LAYOUT), static_cast<uintptr_t>(expected.layout));
    EXPECT_EQ(plugin.value(OPTAG_ACTION), reinterpret_cast<uintptr_t>(plugin.action()));

    const std::string ident = plugin.ident();
    const std::string head = "$Id: ZTP_" + GetParam() + ",v 1.0 " + expected.date + " 00:00:00 ";
    EXPECT_EQ(ident.rfind(head, 0), 0u) << ident;
    ASSERT_GE(ident.size(), head.size() + 3) << "an author field and the closing \" $\"";
    EXPECT_EQ(ident.substr(ident.size() - 2), " $") << ident;

    for (int n = 1; n <= static_cast<int>(expected.params().size()); ++n) {
        SCOPED_TRACE(testing::Message() << "parameter " << n);
        const opregistry::Param &p = expected.params()[static_cast<size_t>(n - 1)];
        ASSERT_EQ(plugin.paramKind(n), p.kind);
        if (p.kind == OPPARAM_CHOICE) {
            const auto *record = static_cast<const OpChoiceParam *>(plugin.param(n));
            EXPECT_EQ(record->labelId, p.labelId);
            EXPECT_EQ(record->entryKind, p.entryKind);
            std::vector<uint32_t> entries, expectedEntries;
            for (const uint32_t *e = record->entries; *e != 0 && entries.size() < 16; ++e) entries.push_back(*e);
            for (const opregistry::Entry &e : p.entries()) expectedEntries.push_back(e.id);
            EXPECT_EQ(entries, expectedEntries);
            EXPECT_EQ(record->value, p.defaultValue);
        } else {
            const auto *record = static_cast<const OpRangeParam *>(plugin.param(n));
            EXPECT_EQ(record->labelId, p.labelId);
            EXPECT_EQ(record->secondId, p.labelId + 1u);
            EXPECT_EQ(record->reserved0, 0u);
            EXPECT_EQ(record->reserved1, 0u);
            EXPECT_EQ(record->min, p.min);
            EXPECT_EQ(record->max, p.max);
            EXPECT_EQ(record->value, p.defaultValue);
        }
    }
    EXPECT_EQ(plugin.getInfo()(), plugin.info()) << "the same address on every call";
}

TEST_P(EveryPlugin, OnlyTheRenderCodeDoesAnything) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    for (uint16_t code : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{4}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(code);
        Render render = typicalRender(plugin);
        render.action = code;
        render.putResult = 77;
        const Outcome outcome = plugin.run(render);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_TRUE(outcome.events.empty()) << "no host service is called";
        EXPECT_TRUE(outcome.violations.empty());
    }
}

TEST_P(EveryPlugin, RendersHandBackTheRightPictureAndReturnPutFieldsResult) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    Render render = typicalRender(plugin);
    render.putResult = 12345;
    const Outcome outcome = plugin.run(render);
    EXPECT_EQ(outcome.result, 12345);
    testhost::expectSuccess(outcome, successReleases(entry()), handedBack(entry()));
}

TEST_P(EveryPlugin, OnlyTheLowActionWordAndTheReducedBitAreRead) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "full scale");
        Render plain = typicalRender(plugin);
        plain.reduced = reduced;
        plain.scaleMultiplier = 2;
        plain.scaleDivisor = 1;
        Render junk = plain;
        junk.junk = true;
        const Outcome a = plugin.run(plain);
        const Outcome b = plugin.run(junk);
        ASSERT_TRUE(a.picture && b.picture);
        EXPECT_EQ(*a.picture, *b.picture);
    }
    // Bytes 2 and 3 of the record do not belong to the action code.
    Render render = typicalRender(plugin);
    render.action = 0x0303;
    EXPECT_EQ(plugin.run(render).result, 0) << "0x0303 is not the render code";
}

// Each fetch, buffer and new picture fails in turn: the render releases the
// sources it holds (in order), logs once from a line of its own, returns -1.
TEST_P(EveryPlugin, FailuresReleaseWhatIsHeldAndLogOnce) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    testhost::expectFaultTable(plugin, entry().logCode, typicalRender(plugin), testhost::faultRows(entry()));
}

// The render's own heap allocations are exactly its work buffers, and a
// further allocation it would make is a failure point the table above
// misses.
TEST_P(EveryPlugin, AllocatesExactlyItsWorkBuffers) {
    if (!testhost::bufferFaultsAvailable()) GTEST_SKIP() << "allocation counting is off under the address sanitizer";
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    EXPECT_EQ(plugin.run(typicalRender(plugin)).allocations, entry().buffers());
}

TEST_P(EveryPlugin, FetchesItsSourcesAtThePosition) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    Render render = typicalRender(plugin);
    render.position = 2;
    render.length = 5;
    const Outcome outcome = plugin.run(render);
    std::vector<int32_t> sources;
    for (const HostEvent &e : outcome.events)
        if (e.kind == HOST_GET_FIELD) {
            sources.push_back(e.source);
            EXPECT_EQ(e.position, 2u);
        }
    const std::vector<int32_t> expected = plugin.isFilter() ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1};
    EXPECT_EQ(sources, expected);
}

TEST_P(EveryOperatorWithParameters, ValueSlotsHoldWhatTheHostWrites) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    for (int n = 1; n <= plugin.paramCount(); ++n) {
        const int32_t value = entry().params()[static_cast<size_t>(n - 1)].highest();
        plugin.set(n, value);
        for (int i = 0; i < 3; ++i) plugin.run(typicalRender(plugin, static_cast<uint32_t>(i)));
        EXPECT_EQ(*plugin.slot(n), value) << "parameter " << n;
    }
}

TEST_P(EveryTransition, AreasMayLieAtDifferentOrigins) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    Render render = typicalRender(plugin);
    render.source0->area(2, 3, 20, 11);
    render.source1->area(15, 9, 20, 11);
    for (uint32_t position : {0u, 1u, 2u, 3u}) {
        render.position = position;
        const Outcome outcome = plugin.run(render);
        testhost::expectSuccess(outcome, successReleases(entry()), handedBack(entry()));
    }
}

// ---- Small, empty and odd renders ------------------------------------------

// Noise in the operator's layout: packed `width` x `height`, or planar with
// `width` groups of 16 pixels across.
Picture noisePicture(const Operator &op, int32_t width, int32_t height, uint32_t salt) {
    if (op.layout == OPLAYOUT_PLANAR) {
        Picture p = Picture::planar(16 * width, height);
        Picture n = Picture::noise(16 * width, height, salt);
        n.bytes.resize(p.bytes.size());
        p.bytes = n.bytes;
        return p;
    }
    return Picture::noise(width, height, salt);
}

// A render whose work covers `width` x `height` pixels: for an operator of
// the area, areas of that size at different origins inside larger noise
// pictures (a size of 0 or less is an empty area); for the others, whole
// pictures of that size.
Render renderOver(const Operator &op, int32_t width, int32_t height, uint32_t salt) {
    Render render;
    for (int32_t source = 0; source < op.sources(); ++source) {
        Picture picture;
        if (op.area) {
            picture =
                noisePicture(op, std::max(width, 0) + 3 - source, std::max(height, 0) + 2 + source, salt + source);
            picture.area(2 - source, 1 + source, width, height);
        } else {
            picture = noisePicture(op, width, height, salt + source);
        }
        (source == 0 ? render.source0 : render.source1) = picture;
    }
    return render;
}

// The defaults, then each parameter in turn at the highest value a host
// may write.
std::vector<std::vector<int32_t>> valueSets(const Operator &op) {
    std::vector<int32_t> defaults;
    for (const opregistry::Param &p : op.params()) defaults.push_back(p.defaultValue);
    std::vector<std::vector<int32_t>> sets = {defaults};
    for (size_t i = 0; i < defaults.size(); ++i) {
        sets.push_back(defaults);
        sets.back()[i] = op.params()[i].highest();
    }
    return sets;
}

struct Extent {
    const char *label;
    int32_t width, height; // groups of 16 pixels across for a planar picture
    bool empty;
};

// Empty pictures (or areas), and areas a pixel or two wide or high, at the
// run's start, middle and end, full scale and reduced, with every
// parameter at its defaults and at its top: every render succeeds with its
// usual releases and hand-back, and an empty one hands its picture back as
// it was. Sizes of 0 or less give no loop a row or column to walk, and
// nothing divides by them.
TEST_P(EveryPlugin, EmptyAndThinPicturesRender) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    const Operator &op = entry();
    std::vector<Extent> extents = {{"0x3", 0, 3, true},  {"3x0", 3, 0, true},  {"1x1", 1, 1, false},
                                   {"1x9", 1, 9, false}, {"2x1", 2, 1, false}, {"9x1", 9, 1, false}};
    if (op.area) {
        extents.push_back({"-2x3", -2, 3, true});
        extents.push_back({"3x-1", 3, -1, true});
    }
    for (const Extent &extent : extents)
        for (const std::vector<int32_t> &values : valueSets(op))
            for (bool reduced : {false, true})
                for (uint32_t position : {0u, 1u, 2u}) {
                    SCOPED_TRACE(std::string(extent.label) + (reduced ? " reduced" : "") + " at " +
                                 std::to_string(position) + " of 2");
                    for (size_t i = 0; i < values.size(); ++i) plugin.set(static_cast<int>(i + 1), values[i]);
                    Render render = renderOver(op, extent.width, extent.height, 9);
                    render.position = position;
                    render.length = 2;
                    render.reduced = reduced;
                    const Outcome outcome = plugin.run(render);
                    testhost::expectSuccess(outcome, successReleases(op), handedBack(op));
                    if (!extent.empty || op.handBack == HandBack::newPicture) continue;
                    const Picture &given = op.handBack == HandBack::source0 ? *render.source0 : *render.source1;
                    ASSERT_TRUE(outcome.picture);
                    EXPECT_EQ(outcome.picture->bytes, given.bytes) << "an empty render changed its picture";
                }
}

// A reduced render with scaleDivisor 0, which the host never sends, does
// not divide by it; where the operator steps by the scale's quotient it
// steps as at scale 1.
TEST_P(EveryPlugin, ZeroScaleDivisorDividesNothing) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    for (uint32_t position : {0u, 1u, 2u}) {
        SCOPED_TRACE(position);
        Render zero = renderOver(entry(), 100, 64, 3);
        zero.position = position;
        zero.length = 2;
        zero.reduced = true;
        zero.scaleMultiplier = 3;
        zero.scaleDivisor = 0;
        const Outcome a = plugin.run(zero);
        testhost::expectSuccess(a, successReleases(entry()), handedBack(entry()));
        if (!entry().zeroDivisorIsScaleOne) continue;
        Render one = zero;
        one.scaleMultiplier = 1;
        one.scaleDivisor = 1;
        const Outcome b = plugin.run(one);
        ASSERT_TRUE(a.picture && b.picture);
        EXPECT_EQ(*a.picture, *b.picture);
    }
}

// Where the registry says a render does not depend on the run's length
// (hosts stream such runs without knowing it), the length is never read:
// a length of 0 divides nothing, and any length gives the same picture.
TEST_P(EveryOperatorFreeOfTheLength, RendersThatDoNotDependOnTheLengthNeverReadIt) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    int checked = 0;
    for (const std::vector<int32_t> &values : valueSets(entry())) {
        if (opregistry::dependsOnLength(entry(), values)) continue;
        ++checked;
        for (size_t i = 0; i < values.size(); ++i) plugin.set(static_cast<int>(i + 1), values[i]);
        Render render = typicalRender(plugin); // position 1 of 3
        const Outcome expected = plugin.run(render);
        ASSERT_TRUE(expected.picture);
        for (uint32_t length : {0u, 1u, 2u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "length " << length);
            render.length = length;
            const Outcome outcome = plugin.run(render);
            testhost::expectSuccess(outcome, successReleases(entry()), handedBack(entry()));
            ASSERT_TRUE(outcome.picture);
            EXPECT_EQ(outcome.picture->bytes, expected.picture->bytes);
        }
    }
    EXPECT_GT(checked, 0) << "the registry says some values make renders free of the length; none of these did";
}

// Operators of the whole picture read no area field.
TEST_P(EveryWholePictureOperator, IgnoresTheAreaFields) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    Render render = typicalRender(plugin);
    const Outcome whole = plugin.run(render);
    render.source0->area(3, 2, 5, 4);
    if (render.source1) render.source1->area(1, 1, 5, 4);
    const Outcome withAreas = plugin.run(render);
    ASSERT_TRUE(whole.picture && withAreas.picture);
    EXPECT_EQ(withAreas.picture->bytes, whole.picture->bytes);
}

// ---- What the fuzzer sends beyond the host's promises ------------------------

// A render at a position beyond the run's length, up to twice the length as
// the fuzzer sends: it succeeds with the usual releases and hand-back, and
// the same position gives the same picture (most operators hold such a
// position at the run's end; Wave reads its table's end entries).
TEST_P(EveryOperatorOwningPositionsBeyondTheLength, RendersPositionsBeyondTheLength) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    for (const std::vector<int32_t> &values : valueSets(entry())) {
        for (size_t i = 0; i < values.size(); ++i) plugin.set(static_cast<int>(i + 1), values[i]);
        Render render = renderOver(entry(), 40, 24, 5);
        render.length = 7;
        for (uint32_t position : {8u, 9u, 13u, 14u}) {
            SCOPED_TRACE(testing::Message() << "position " << position << " of 7");
            render.position = position;
            const Outcome first = plugin.run(render), second = plugin.run(render);
            testhost::expectSuccess(first, successReleases(entry()), handedBack(entry()));
            ASSERT_TRUE(first.picture && second.picture);
            EXPECT_EQ(first.picture->bytes, second.picture->bytes);
        }
    }
}

// Each parameter the operator owns the out-of-range values of, at values
// up to 1000 past either end as the fuzzer sends, and at the extremes: the
// render either succeeds with the usual releases and hand-back or ends with
// -1, everything released and no log record (Cascade's answer to a mode
// other than 0 and 1); never a breach or a leak, and the same value gives
// the same outcome.
TEST_P(EveryOperatorOwningOutOfRangeValues, RendersValuesOutsideTheRange) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    int owned = 0;
    for (size_t n = 0; n < entry().params().size(); ++n) {
        const opregistry::Param &param = entry().params()[n];
        if (!param.ownsOutOfRange) continue;
        ++owned;
        for (int32_t value : {param.lowest() - 1000, param.lowest() - 1, param.highest() + 1, param.highest() + 1000,
                              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
            SCOPED_TRACE(testing::Message() << param.name << " = " << value);
            for (size_t k = 0; k < entry().params().size(); ++k)
                plugin.set(static_cast<int>(k + 1), k == n ? value : entry().params()[k].defaultValue);
            const Render render = renderOver(entry(), 40, 24, 5);
            const Outcome first = plugin.run(render), second = plugin.run(render);
            EXPECT_EQ(first.result, second.result);
            if (first.result != -1) {
                testhost::expectSuccess(first, successReleases(entry()), handedBack(entry()));
                ASSERT_TRUE(first.picture && second.picture);
                EXPECT_EQ(first.picture->bytes, second.picture->bytes);
                continue;
            }
            EXPECT_TRUE(first.violations.empty()) << first.violations[0];
            EXPECT_EQ(first.leakedAllocations, 0);
            EXPECT_TRUE(first.log.empty());
            EXPECT_FALSE(first.picture.has_value());
            int frees = 0;
            for (const HostEvent &event : first.events) {
                EXPECT_NE(event.kind, HOST_PUT_FIELD);
                frees += event.kind == HOST_FREE_IMAGE;
            }
            EXPECT_EQ(frees, entry().sources()) << "every source released";
        }
    }
    EXPECT_GT(owned, 0);
}

// ---- The shared library itself ---------------------------------------------

std::string readelf(const std::string &options, const std::string &path) {
    std::string text;
    const std::string command = "readelf " + options + " '" + path + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return text;
    std::array<char, 4096> chunk;
    while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) text.append(chunk.data(), n);
    return text;
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST_P(EveryPlugin, ExportsExactlyTheTwoEntryPoints) {
    std::set<std::string> exported;
    for (const std::string &line : linesOf(readelf("-W --dyn-syms", testhost::pluginPath(GetParam())))) {
        // Num: Value Size Type Bind Vis Ndx Name
        char type[32], bind[32], vis[32], ndx[32], name[256];
        if (std::sscanf(line.c_str(), "%*s %*s %*s %31s %31s %31s %31s %255s", type, bind, vis, ndx, name) != 5)
            continue;
        if (std::string(ndx) == "UND" || std::string(ndx) == "Ndx") continue;
        if (std::string(type) == "FUNC" || std::string(type) == "OBJECT" || std::string(type) == "TLS" ||
            std::string(type) == "IFUNC")
            exported.insert(std::string(name).substr(0, std::string(name).find('@')));
    }
    EXPECT_EQ(exported, (std::set<std::string>{"GetOperatorInfo", "OperatorAction"}));
}

TEST_P(EveryPlugin, NeedsExactlyItsHostLibraries) {
    std::set<std::string> hostLibraries;
    for (const std::string &line : linesOf(readelf("-d", testhost::pluginPath(GetParam())))) {
        const size_t open = line.find("Shared library: [");
        if (open == std::string::npos) continue;
        const std::string library = line.substr(open + 17, line.find(']', open) - open - 17);
        if (library.rfind("libhost", 0) == 0) hostLibraries.insert(library);
    }
    // Every plug-in fetches, releases or hands back pictures through all
    // three (the frame's Held uses hostimage), and nothing else of the host.
    EXPECT_EQ(hostLibraries, (std::set<std::string>{"libhostcore.so", "libhostimage.so", "libhostjournal.so"}));
}

TEST_P(EveryPlugin, RunsNothingWhenLoaded) {
#ifdef OPS_SANITIZED
    GTEST_SKIP() << "the sanitizers add module constructors of their own";
#endif
    // .init_array holds at most the C runtime's own frame_dummy entry; any
    // more would be static constructors of the plug-in's.
    const std::string sections = readelf("-W -S", testhost::pluginPath(GetParam()));
    // Both listings must have been read, or an empty one would pass.
    ASSERT_NE(sections.find(".text"), std::string::npos) << sections;
    const std::string symbols = readelf("-W -s", testhost::pluginPath(GetParam()));
    ASSERT_NE(symbols.find("OperatorAction"), std::string::npos) << symbols;
    for (const std::string &line : linesOf(sections)) {
        if (line.find(".init_array") == std::string::npos) continue;
        char name[64], type[64], address[64], offset[64], size[64];
        const char *fields = std::strchr(line.c_str(), ']');
        ASSERT_NE(fields, nullptr);
        ASSERT_EQ(std::sscanf(fields + 1, "%63s %63s %63s %63s %63s", name, type, address, offset, size), 5);
        EXPECT_LE(std::stoul(size, nullptr, 16), sizeof(void *)) << "static initialisers in " << GetParam();
    }
    EXPECT_EQ(sections.find(".ctors"), std::string::npos);
    EXPECT_EQ(symbols.find("_GLOBAL__sub_I"), std::string::npos);
}

std::vector<std::string> registeredNames() {
    std::vector<std::string> names;
    for (const Operator &op : opregistry::operators) names.push_back(op.name);
    return names;
}

// The names of the rows `applies` holds for, in the registry's order.
template <class Applies>
std::vector<std::string> namesWhere(Applies applies) {
    std::vector<std::string> names;
    for (const Operator &op : opregistry::operators)
        if (applies(op)) names.push_back(op.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Operators, EveryPlugin, testing::ValuesIn(registeredNames()), testhost::ByName());
INSTANTIATE_TEST_SUITE_P(Operators, EveryTransition,
                         testing::ValuesIn(namesWhere([](const Operator &op) { return !op.isFilter(); })),
                         testhost::ByName());
INSTANTIATE_TEST_SUITE_P(Operators, EveryOperatorWithParameters,
                         testing::ValuesIn(namesWhere([](const Operator &op) { return !op.params().empty(); })),
                         testhost::ByName());
INSTANTIATE_TEST_SUITE_P(Operators, EveryWholePictureOperator,
                         testing::ValuesIn(namesWhere([](const Operator &op) { return !op.area; })),
                         testhost::ByName());
INSTANTIATE_TEST_SUITE_P(Operators, EveryOperatorFreeOfTheLength, testing::ValuesIn(namesWhere([](const Operator &op) {
                             return op.length.when != opregistry::LengthUse::always;
                         })),
                         testhost::ByName());
INSTANTIATE_TEST_SUITE_P(Operators, EveryOperatorOwningPositionsBeyondTheLength,
                         testing::ValuesIn(namesWhere([](const Operator &op) { return op.ownsPositionBeyondLength; })),
                         testhost::ByName());
INSTANTIATE_TEST_SUITE_P(Operators, EveryOperatorOwningOutOfRangeValues,
                         testing::ValuesIn(namesWhere([](const Operator &op) {
                             for (const opregistry::Param &p : op.params())
                                 if (p.ownsOutOfRange) return true;
                             return false;
                         })),
                         testhost::ByName());

// The build reads the registry's rows on its own; it must have made a
// plug-in of every row, in the registry's order.
TEST(Registry, TheBuildMakesEveryRegisteredPlugin) { EXPECT_EQ(testhost::builtPlugins(), registeredNames()); }

} // namespace
