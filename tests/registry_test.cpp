// The operator registry's own rules: the queries hosts use, and the shape
// every row must have for the build, the hosts and the tests to read it.
#include "op_registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Registry, Frei0rNamesAreLowerCaseWordsJoinedByHyphens) {
    struct Case {
        const char *name, *spelled;
    };
    for (const Case c : {Case{"angle", "angle"}, Case{"squeezeDirection", "squeeze-direction"},
                         Case{"coilSize", "coil-size"}, Case{"tilesAcross", "tiles-across"},
                         Case{"brightnessThreshold", "brightness-threshold"}, Case{"inverse-sine", "inverse-sine"}})
        EXPECT_EQ(opregistry::frei0rName(c.name), c.spelled) << c.name;
}

TEST(Registry, DependsOnLengthFollowsWhatTheRenderReads) {
    struct Case {
        const char *name;
        std::vector<int32_t> values;
        bool depends;
    };
    const Case cases[] = {
        {"Tint", {}, false},      // the default mode, fixed
        {"Tint", {90, 0}, false}, // fixed
        {"Tint", {90, 1}, true},  // animated
        {"Tint", {360}, false},   // mode missing: its default
        {"Border", {0, 50, 20, 0}, false},
        {"Solarize", {}, false},
        {"Squeeze", {1}, true},
        {"Sever", {}, true},
        {"NoSuchOperator", {}, true}, // unknown: a host waits for the length
    };
    for (const Case &c : cases)
        EXPECT_EQ(opregistry::dependsOnLength(c.name, c.values), c.depends) << c.name << " " << c.values.size();
}

// The user's manual and the hosts say the same of each operator: the
// README's table of operators holds each row's description, word for word.
TEST(Registry, TheReadmesTableOfOperatorsHoldsEachDescription) {
    std::ifstream readme(OPS_README);
    ASSERT_TRUE(readme) << OPS_README;
    std::set<std::string> rows;
    for (std::string line; std::getline(readme, line);) rows.insert(line);
    for (const opregistry::Operator &op : opregistry::operators) {
        const std::string row = std::string("| ") + op.name + " | " + (op.isFilter() ? "filter" : "transition") +
                                " | " + op.description + " |";
        EXPECT_EQ(rows.count(row), 1u) << row;
    }
}

// Every row as the readers expect it: a name of letters, identifiers in
// the operator's own block of one hundred and used once, defaults a host
// could have written, a hand-back its kind allows, a step for each
// new picture it hands back.
TEST(Registry, EveryRowIsWellFormed) {
    std::set<std::string> names;
    std::set<uint32_t> labels;
    std::set<uint16_t> logCodes;
    for (const opregistry::Operator &op : opregistry::operators) {
        SCOPED_TRACE(op.name);
        EXPECT_TRUE(names.insert(op.name).second);
        EXPECT_TRUE(logCodes.insert(op.logCode).second);
        EXPECT_EQ(std::string(op.date).size(), 10u);
        for (const char *c = op.name; *c; ++c) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*c)));
        ASSERT_NE(op.description, nullptr) << "what the operator does, for hosts to show";
        EXPECT_NE(std::string(op.description), "");
        EXPECT_EQ(std::string(op.description).find('\n'), std::string::npos) << "one line";
        const auto params = op.params();
        const uint32_t block = params.empty() ? 0 : params[0].labelId / 100;
        for (const opregistry::Param &p : params) {
            SCOPED_TRACE(p.name);
            EXPECT_EQ(p.labelId / 100, block);
            EXPECT_TRUE(labels.insert(p.labelId).second);
            EXPECT_GE(p.defaultValue, p.lowest());
            EXPECT_LE(p.defaultValue, p.highest());
            EXPECT_NE(p.meaning, nullptr) << "what the parameter means or decides";
            if (p.kind == OPPARAM_RANGE) {
                EXPECT_LT(p.min, p.max);
                EXPECT_TRUE(labels.insert(p.secondId()).second);
            } else {
                EXPECT_GE(p.entries().size(), 2u);
                for (const opregistry::Entry &e : p.entries()) {
                    EXPECT_NE(e.id, 0u) << "0 ends an entry list";
                    if (p.entryKind == OPENTRIES_STRINGS) {
                        EXPECT_EQ(e.id / 100, block) << e.name;
                        EXPECT_TRUE(labels.insert(e.id).second) << e.name;
                    }
                }
            }
        }
        int newPictures = 0;
        for (const opregistry::Step &s : op.steps()) newPictures += s.kind == opregistry::Step::newPicture;
        EXPECT_EQ(newPictures, op.handBack == opregistry::HandBack::newPicture ? 1 : 0);
        if (op.isFilter()) {
            EXPECT_NE(op.handBack, opregistry::HandBack::source1);
        }
        if (op.length.when == opregistry::LengthUse::whileChoice) {
            ASSERT_LT(static_cast<size_t>(op.length.param), params.size());
            EXPECT_EQ(params[static_cast<size_t>(op.length.param)].kind, OPPARAM_CHOICE);
        }
    }
}

// The rules the registry header gives for a new row: filters before
// transitions, a log code of its own in 0x0B00..0x0BFF, and identifiers in a
// block of one hundred of its own, counting up through the row.
TEST(Registry, RowsFollowTheRulesForNewRows) {
    bool transitions = false;
    std::set<uint16_t> logCodes;
    std::set<uint32_t> blocks;
    for (const opregistry::Operator &op : opregistry::operators) {
        SCOPED_TRACE(op.name);
        if (op.isFilter()) {
            EXPECT_FALSE(transitions) << "a filter after a transition";
        }
        transitions = transitions || !op.isFilter();
        EXPECT_GE(op.logCode, 0x0B00);
        EXPECT_LE(op.logCode, 0x0BFF);
        EXPECT_TRUE(logCodes.insert(op.logCode).second) << "log code used twice";
        std::vector<uint32_t> ids;
        for (const opregistry::Param &p : op.params()) {
            ids.push_back(p.labelId);
            if (p.kind == OPPARAM_RANGE) ids.push_back(p.secondId());
            if (p.kind == OPPARAM_CHOICE && p.entryKind == OPENTRIES_STRINGS)
                for (const opregistry::Entry &e : p.entries()) ids.push_back(e.id);
        }
        if (ids.empty()) continue;
        const uint32_t block = ids[0] / 100;
        EXPECT_TRUE(blocks.insert(block).second) << "block " << block << " used twice";
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(ids[i] / 100, block) << ids[i];
            EXPECT_NE(ids[i] % 100, 0u) << ids[i] << ": block N holds N01..N99";
            if (i > 0) {
                EXPECT_GT(ids[i], ids[i - 1]) << "identifiers count up through the row";
            }
        }
    }
}

} // namespace
