// What every plug-in owes its host, checked for each one the build made:
// the descriptor, the dispatch, the hand-back and release pattern, the
// fetch failures, and the shape of the shared library itself.
#include "testhost.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

using testhost::Fault;
using testhost::Outcome;
using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

namespace {

struct ParamSpec {
    uint16_t kind; // OPPARAM_CHOICE or OPPARAM_RANGE
    uint16_t labelId;
    uint32_t entryKind;             // choices
    std::vector<uint32_t> entries;  // choices
    int32_t min, max;               // ranges
    int32_t defaultValue;
};

ParamSpec choice(uint16_t label, uint32_t entryKind, std::vector<uint32_t> entries, int32_t def) {
    return ParamSpec{OPPARAM_CHOICE, label, entryKind, std::move(entries), 0, 0, def};
}
ParamSpec range(uint16_t label, int32_t min, int32_t max, int32_t def) {
    return ParamSpec{OPPARAM_RANGE, label, 0, {}, min, max, def};
}

struct RegistryEntry {
    int kind;
    int layout;
    uint32_t logCode;
    const char *date;
    std::vector<ParamSpec> params;
    std::vector<int32_t> releases; // on success, in order
    int32_t handedBack;            // 0 source 0, 1 source 1, 2 the new picture
};

const std::map<std::string, RegistryEntry> &registry() {
    static const std::map<std::string, RegistryEntry> all = {
        {"Border", {1, 2, 0x0B62, "2014/03/22",
                    {choice(1501, OPENTRIES_SYMBOLS, {1, 2, 3, 4, 5, 6, 7, 8}, 0), range(1510, 0, 100, 50),
                     range(1512, 1, 100, 20), choice(1514, OPENTRIES_STRINGS, {1515, 1516, 1517, 1518}, 0)},
                    {}, 0}},
        {"Squeeze", {0, 2, 0x0B5A, "2014/03/23", {choice(701, OPENTRIES_SYMBOLS, {10, 9}, 0)}, {0, 1}, 2}},
        {"Seesaw", {0, 2, 0x0B5D, "2014/03/23", {}, {0}, 1}},
        {"Masonry", {1, 2, 0x0B63, "2014/03/23", {range(1601, 2, 10, 2), range(1603, 2, 10, 2)}, {}, 0}},
        {"Furl", {0, 2, 0x0B57, "2014/03/23", {choice(401, OPENTRIES_STRINGS, {402, 403, 404}, 1)}, {0}, 1}},
        {"Gyrate", {0, 2, 0x0B59, "2014/03/23", {}, {0}, 1}},
        {"Twinkle", {1, 2, 0x0B5C, "2014/03/23", {range(901, 1, 100, 90)}, {0}, 2}},
        {"Twofold", {0, 2, 0x0B56, "2014/03/23", {}, {0, 1}, 2}},
        {"Tint", {1, 2, 0x0B5E, "2014/03/23",
                  {range(1101, 1, 360, 90), choice(1103, OPENTRIES_STRINGS, {1104, 1105}, 0)}, {}, 0}},
        {"Solarize", {1, 1, 0x0B5B, "2014/03/23", {}, {}, 0}},
        {"Wave", {0, 2, 0x0B58, "2014/11/19", {}, {0}, 1}},
        {"Cascade", {0, 2, 0x0B60, "2014/03/23", {choice(1301, OPENTRIES_STRINGS, {1302, 1303}, 0)}, {0}, 1}},
        {"Sever", {0, 2, 0x0B5F, "2014/03/23", {}, {0}, 1}},
        {"Smear", {1, 2, 0x0B61, "2014/03/23", {range(1401, 0, 359, 45), range(1403, 1, 100, 10)}, {0}, 2}},
    };
    return all;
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
    const RegistryEntry &entry() const { return registry().at(GetParam()); }
};

TEST_P(EveryPlugin, DescriptorMatchesTheRegistry) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    const RegistryEntry &expected = entry();
    const std::vector<uint32_t> order = {OPTAG_00, OPTAG_KIND, OPTAG_ACTION, OPTAG_IDENT, OPTAG_LAYOUT,
                                         OPTAG_PARAM1, OPTAG_PARAM2, OPTAG_PARAM3, OPTAG_PARAM4};
    ASSERT_EQ(plugin.tags().size(), 5 + expected.params.size());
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

    for (int n = 1; n <= static_cast<int>(expected.params.size()); ++n) {
        SCOPED_TRACE("parameter " + std::to_string(n));
        const ParamSpec &p = expected.params[n - 1];
        ASSERT_EQ(plugin.paramKind(n), p.kind);
        if (p.kind == OPPARAM_CHOICE) {
            const auto *record = static_cast<const OpChoiceParam *>(plugin.param(n));
            EXPECT_EQ(record->labelId, p.labelId);
            EXPECT_EQ(record->entryKind, p.entryKind);
            std::vector<uint32_t> entries;
            for (const uint32_t *e = record->entries; *e != 0 && entries.size() < 16; ++e) entries.push_back(*e);
            EXPECT_EQ(entries, p.entries);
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
    testhost::expectSuccess(outcome, entry().releases, entry().handedBack);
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

TEST_P(EveryPlugin, FailedFetchesReleaseWhatIsHeldAndLogOnce) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    std::vector<testhost::FaultCase> rows = {{"source 0", Fault::GetField0, 0, {}}};
    if (!plugin.isFilter()) rows.push_back({"source 1", Fault::GetField1, 0, {0}});
    testhost::expectFaultTable(plugin, entry().logCode, typicalRender(plugin), rows);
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

TEST_P(EveryPlugin, ValueSlotsHoldWhatTheHostWrites) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    for (int n = 1; n <= plugin.paramCount(); ++n) {
        const int32_t value = entry().params[n - 1].kind == OPPARAM_RANGE ? entry().params[n - 1].max : 1;
        plugin.set(n, value);
        for (int i = 0; i < 3; ++i) plugin.run(typicalRender(plugin, static_cast<uint32_t>(i)));
        EXPECT_EQ(*plugin.slot(n), value) << "parameter " << n;
    }
}

TEST_P(EveryPlugin, TransitionAreasMayLieAtDifferentOrigins) {
    Plugin plugin(GetParam());
    ASSERT_TRUE(plugin.loaded());
    if (plugin.isFilter()) GTEST_SKIP() << "filters take one source";
    Render render = typicalRender(plugin);
    render.source0->area(2, 3, 20, 11);
    render.source1->area(15, 9, 20, 11);
    for (uint32_t position : {0u, 1u, 2u, 3u}) {
        render.position = position;
        const Outcome outcome = plugin.run(render);
        testhost::expectSuccess(outcome, entry().releases, entry().handedBack);
    }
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
    std::set<std::string> expected = {"libhostcore.so", "libhostjournal.so"};
    if (GetParam() != "Tint") expected.insert("libhostimage.so");
    EXPECT_EQ(hostLibraries, expected);
}

TEST_P(EveryPlugin, RunsNothingWhenLoaded) {
#ifdef OPS_SANITIZED
    GTEST_SKIP() << "the sanitizers add module constructors of their own";
#endif
    // .init_array holds at most the C runtime's own frame_dummy entry; any
    // more would be static constructors of the plug-in's.
    const std::string sections = readelf("-W -S", testhost::pluginPath(GetParam()));
    for (const std::string &line : linesOf(sections)) {
        if (line.find(".init_array") == std::string::npos) continue;
        char name[64], type[64], address[64], offset[64], size[64];
        const char *fields = std::strchr(line.c_str(), ']');
        ASSERT_NE(fields, nullptr);
        ASSERT_EQ(std::sscanf(fields + 1, "%63s %63s %63s %63s %63s", name, type, address, offset, size), 5);
        EXPECT_LE(std::stoul(size, nullptr, 16), sizeof(void *)) << "static initialisers in " << GetParam();
    }
    EXPECT_EQ(sections.find(".ctors"), std::string::npos);
    EXPECT_EQ(readelf("-W -s", testhost::pluginPath(GetParam())).find("_GLOBAL__sub_I"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Operators, EveryPlugin, testing::ValuesIn(testhost::builtPlugins()),
                         testhost::ByName());

TEST(Registry, EveryBuiltPluginIsKnown) {
    for (const std::string &name : testhost::builtPlugins()) EXPECT_TRUE(registry().count(name)) << name;
}

} // namespace
