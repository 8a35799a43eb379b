// The host libraries catch a plug-in that breaks the contract, once per
// breach, and say so on standard error. Breaker (tests/breaker) commits each
// breach on demand.
#include "testhost.h"

#include <dlfcn.h>

namespace {

using testhost::Picture;
using testhost::Plugin;
using testhost::Render;

struct BreachCase {
    const char *label;
    int32_t breach;
    const char *violation; // a piece of the one report expected
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BreachCase; failures then print the label instead of the struct's raw bytes.
void PrintTo(const BreachCase &c, std::ostream *out) { *out << c.label; }

// The number is the value written to Breaker's parameter 1. The text is matched as a substring, so
// a report may say more around it.
const BreachCase breachCases[] = {
    {"freeTwice", 1, "which the render no longer holds"},
    {"freeUnknown", 2, "opFreeImage with a picture the host never lent"},
    {"handBackUnknown", 3, "opPutField with a picture the render does not hold"},
    {"handBackTwice", 4, "opPutField called more than once"},
    {"keepFetched", 5, "without handing a picture back; still held: picture 0"},
    {"leakOnFailure", 6, "neither released nor handed back"},
    {"twoLogRecords", 7, "2 log records for one render"},
    {"handBackThenFail", 8, "render failed after handing a picture back"},
};

class Breaches : public testing::TestWithParam<BreachCase> {};

Render oneRender() {
    Render render;
    render.source0 = Picture::packed(4, 3, testhost::pack(1, 2, 3, 4));
    return render;
}

// The control for the cases below: with no breach set, the same render must succeed, so a report
// there comes from the breach asked for.
TEST(Breaker, BehavesWhenAskedTo) {
    Plugin breaker(BREAKER_PATH);
    ASSERT_TRUE(breaker.loaded());
    const auto outcome = breaker.run(oneRender());
    testhost::expectSuccess(outcome, {}, 0);
}

TEST_P(Breaches, AreReportedOnce) {
    Plugin breaker(BREAKER_PATH);
    ASSERT_TRUE(breaker.loaded());
    breaker.set(1, GetParam().breach);
    const auto outcome = breaker.run(oneRender());
    // This has to be an ASSERT, since the next check reads violations[0], which an empty list does
    // not have.
    ASSERT_EQ(outcome.violations.size(), 1u) << (outcome.violations.empty() ? "none" : outcome.violations[0]);
    EXPECT_NE(outcome.violations[0].find(GetParam().violation), std::string::npos) << outcome.violations[0];

    // The host takes the pictures back whatever the plug-in did: the next
    // well-behaved render starts clean.
    breaker.set(1, 0);
    testhost::expectSuccess(breaker.run(oneRender()), {}, 0);
}

INSTANTIATE_TEST_SUITE_P(Host, Breaches, testing::ValuesIn(breachCases), testhost::ByLabel());

// Loads the library and drives the host calls directly, without testhost's Plugin, to see the text
// that reaches standard error.
TEST(Breaker, BreachesAreWrittenToStandardError) {
    void *library = dlopen(BREAKER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto info = reinterpret_cast<OpGetOperatorInfoFn>(dlsym(library, "GetOperatorInfo"));
    auto action = reinterpret_cast<OpOperatorActionFn>(dlsym(library, "OperatorAction"));
    ASSERT_TRUE(info && action);
    auto *breach = reinterpret_cast<OpRangeParam *>(info()[5].value);
    breach->value = 4; // hands back twice

    hostStage(0, hostCreateImage(2, 2, OPLAYOUT_PACKED));
    OpActionRecord record{};
    record.action = OPACT_RENDER;
    record.length = 1;
    record.scaleDivisor = record.scaleMultiplier = 1;
    // The capture spans the render alone, because the comparison at the end is exact and other
    // output would break it.
    testing::internal::CaptureStderr();
    hostRender(action, &record);
    const std::string text = testing::internal::GetCapturedStderr();
    // The value lives in the library, which dlclose leaves loaded while another handle is open, so
    // a breach left set could reach a later test.
    breach->value = 0;
    if (OpImage *result = hostTakeResult()) hostDestroyImage(result);
    dlclose(library);
    // Equality, not a search: a second report of the same breach would fail here. It comes last so
    // that a mismatch skips no cleanup.
    EXPECT_EQ(text, "host contract violation: opPutField called more than once\n");
}

} // namespace
