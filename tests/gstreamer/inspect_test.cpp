// gst-inspect-1.0's account of every element, read as a user reads it,
// against the operator registry: each parameter a controllable property
// under its name in lower case with '-', a range with its bounds and
// default, a choice an enum listing every entry; progress and duration
// where the operator reads the run, the area where it has one; the formats.
#include "op_registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string inspect(const std::string &element) {
    std::string text;
    FILE *pipe = popen(("gst-inspect-1.0 " + element + " 2>&1").c_str(), "r");
    if (!pipe) return text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    return text;
}

// The "Element Properties:" section as one block of text per property: its
// first line ("  name   : blurb") and the lines indented below it.
std::map<std::string, std::string> properties(const std::string &text) {
    std::map<std::string, std::string> blocks;
    std::istringstream lines(text.substr(std::min(text.size(), text.find("Element Properties:"))));
    std::string line, current;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
            current = line.substr(2, line.find_first_of(" :", 2) - 2);
            blocks[current] = line + "\n";
        } else if (!current.empty() && line.rfind("    ", 0) == 0) {
            blocks[current] += line + "\n";
        } else if (!line.empty()) {
            current.clear();
        }
    }
    return blocks;
}

bool has(const std::string &block, const std::string &part) { return block.find(part) != std::string::npos; }

TEST(Inspect, EveryElementShowsTheRegistrysParametersRangesAndEntries) {
    for (const opregistry::Operator &row : opregistry::operators) {
        const std::string element = "op" + lower(row.name);
        SCOPED_TRACE(element);
        const std::string text = inspect(element);
        ASSERT_TRUE(has(text, "Long-name                " + std::string(row.name))) << text;
        EXPECT_TRUE(has(text, row.isFilter() ? "Filter/Effect/Video" : "Filter/Editor/Video/Compositor"));
        EXPECT_TRUE(has(text, row.isFilter() ? "SINK template: 'sink'" : "SINK template: 'sink_%u'"));
        EXPECT_EQ(has(text, "(string)GRAY8"), !row.colourFromGrey);
        // Every operator takes R'G'B' of four bytes a pixel in every order.
        for (const char *rgb : {"RGBA", "BGRA", "ARGB", "ABGR", "RGBx", "BGRx", "xRGB", "xBGR"})
            EXPECT_TRUE(has(text, std::string("(string)") + rgb)) << rgb;
        // A planar operator is served padded to a multiple of 16 pixels,
        // which the records must carry.
        EXPECT_TRUE(has(text, row.layout == OPLAYOUT_PLANAR ? "width: [ 1, 32752 ]" : "width: [ 1, 32767 ]")) << text;
        const auto blocks = properties(text);
        for (const opregistry::Param &param : row.params()) {
            const std::string name = opregistry::frei0rName(param.name);
            SCOPED_TRACE(name);
            ASSERT_EQ(blocks.count(name), 1u) << text;
            const std::string &block = blocks.at(name);
            EXPECT_TRUE(has(block, "readable, writable, controllable")) << block;
            if (param.kind == OPPARAM_RANGE) {
                EXPECT_TRUE(has(block, "Integer. Range: " + std::to_string(param.min) + " - " +
                                           std::to_string(param.max) +
                                           " Default: " + std::to_string(param.defaultValue)))
                    << block;
            } else {
                const auto entries = param.entries();
                EXPECT_TRUE(has(block, "Default: " + std::to_string(param.defaultValue) + ", \"" +
                                           entries[static_cast<size_t>(param.defaultValue)].name + "\""))
                    << block;
                for (size_t i = 0; i < entries.size(); ++i)
                    EXPECT_TRUE(has(block, "(" + std::to_string(i) + "): " + entries[i].name)) << block;
                EXPECT_FALSE(has(block, "(" + std::to_string(entries.size()) + "): ")) << block;
            }
        }
        const bool readsRun = !row.isFilter() || row.length.when != opregistry::LengthUse::never;
        EXPECT_EQ(blocks.count("progress"), readsRun ? 1u : 0u);
        EXPECT_EQ(blocks.count("duration"), readsRun ? 1u : 0u);
        if (readsRun) {
            EXPECT_TRUE(has(blocks.at("progress"), "controllable"));
            EXPECT_TRUE(has(blocks.at("progress"), "Range:               0 -               1"));
        }
        for (const char *area : {"area-x", "area-y", "area-width", "area-height"})
            EXPECT_EQ(blocks.count(area), row.area ? 1u : 0u) << area;
        // A transition's source 1 may have its area elsewhere.
        for (const char *area : {"area1-x", "area1-y"}) {
            ASSERT_EQ(blocks.count(area), row.area && !row.isFilter() ? 1u : 0u) << area;
            if (blocks.count(area)) {
                EXPECT_TRUE(has(blocks.at(area), "Range: -1 - 32767 Default: -1")) << area;
            }
        }
        for (const char *scale : {"reduced", "scale-multiplier", "scale-divisor"})
            EXPECT_EQ(blocks.count(scale), 1u) << scale;
    }
}

// The registry's every row is an element of the plug-in, and nothing else.
TEST(Inspect, ThePluginHoldsOneElementForEachOperator) {
    const std::string text = inspect("operators");
    for (const opregistry::Operator &row : opregistry::operators)
        EXPECT_TRUE(has(text, "  op" + lower(row.name) + ": " + row.name)) << text;
    EXPECT_TRUE(has(text, std::to_string(std::size(opregistry::operators)) + " features:")) << text;
}

} // namespace
