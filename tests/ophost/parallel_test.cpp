// opkit's pieces for rendering on several threads: the ordered run of items
// through a reading, a working and a writing stage, and the separate
// instances of a plug-in that each render thread gets.
#include "opkit/instances.h"
#include "opkit/ordered.h"
#include "opkit/render.h"
#include "ophost_run.h"
#include "pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>

using ophosttest::ByLabel;

namespace {

// ---- Ordered runs --------------------------------------------------------------

// What a traced run saw. Each item's data goes from stage to stage in the
// window's storage: the read puts item x 10 there, the work adds 1, and the
// write expects item x 10 + 1.
struct Trace {
    std::mutex mutex;
    std::vector<int64_t> reads, writes;
    std::vector<std::string> mistakes;
    int64_t inFlight = 0, mostInFlight = 0; // between the start of a read and the end of its write
    int64_t working = 0, mostWorking = 0;
    std::set<std::thread::id> threads; // every thread a stage ran on
};

struct Failures {
    std::set<int64_t> read, work, write; // items whose stage throws
    std::set<int64_t> slow;              // items whose work takes 30 ms instead of 1
    int64_t end = -1;                    // the first item the reading finds missing (readOrEnd), if any
};

void runTraced(Trace &trace, int64_t count, int workers, int64_t window, const Failures &failures = {}) {
    std::vector<int64_t> slots(static_cast<size_t>(window), -1);
    auto slot = [&](int64_t item) -> int64_t & { return slots[static_cast<size_t>(item % window)]; };
    auto note = [&](const std::string &mistake) {
        std::lock_guard lock(trace.mutex);
        trace.mistakes.push_back(mistake);
    };
    opkit::OrderedRun run;
    run.count = count;
    run.workers = workers;
    run.window = window;
    run.read = [&](int64_t item) {
        {
            std::lock_guard lock(trace.mutex);
            trace.threads.insert(std::this_thread::get_id());
            trace.reads.push_back(item);
            trace.mostInFlight = std::max(trace.mostInFlight, ++trace.inFlight);
        }
        if (failures.read.count(item)) throw std::runtime_error("read " + std::to_string(item));
        slot(item) = item * 10;
    };
    if (failures.end >= 0)
        run.readOrEnd = [&, read = run.read](int64_t item) {
            if (item == failures.end) return false;
            read(item);
            return true;
        };
    run.work = [&](int worker, int64_t item) {
        if (worker < 0 || worker >= workers) note("work on worker " + std::to_string(worker));
        {
            std::lock_guard lock(trace.mutex);
            trace.threads.insert(std::this_thread::get_id());
            trace.mostWorking = std::max(trace.mostWorking, ++trace.working);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(failures.slow.count(item) ? 30 : 1));
        {
            std::lock_guard lock(trace.mutex);
            --trace.working;
        }
        if (failures.work.count(item)) throw std::runtime_error("work " + std::to_string(item));
        if (slot(item) != item * 10) note("work " + std::to_string(item) + " found " + std::to_string(slot(item)));
        slot(item) += 1;
    };
    run.write = [&](int64_t item) {
        {
            std::lock_guard lock(trace.mutex);
            trace.threads.insert(std::this_thread::get_id());
        }
        if (failures.write.count(item)) throw std::runtime_error("write " + std::to_string(item));
        if (slot(item) != item * 10 + 1) note("write " + std::to_string(item) + " found " + std::to_string(slot(item)));
        std::lock_guard lock(trace.mutex);
        trace.writes.push_back(item);
        --trace.inFlight;
    };
    opkit::runOrdered(run);
}

// What the traced run reported, or "" when it succeeded.
std::string failureOf(Trace &trace, int64_t count, int workers, int64_t window, const Failures &failures) {
    try {
        runTraced(trace, count, workers, window, failures);
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "";
}

std::vector<int64_t> upTo(int64_t n) {
    std::vector<int64_t> items(static_cast<size_t>(n));
    std::iota(items.begin(), items.end(), 0);
    return items;
}

// A run whose reading finds its end: every item before the end, and no
// failure, however many items the count allowed and however many workers.
TEST(KitOrderedRun, EndsWhereTheReadingFindsNoMoreItems) {
    for (const int64_t end : {int64_t{0}, int64_t{1}, int64_t{17}})
        for (const int workers : {1, 4}) {
            Trace trace;
            Failures failures;
            failures.end = end;
            failures.slow = {0, 5};
            EXPECT_NO_THROW(runTraced(trace, INT64_MAX, workers, 2 * workers + 1, failures));
            EXPECT_EQ(trace.reads, upTo(end)) << "end " << end << ", " << workers << " workers";
            EXPECT_EQ(trace.writes, upTo(end)) << "end " << end << ", " << workers << " workers";
            EXPECT_EQ(trace.mistakes, std::vector<std::string>{});
        }
}

TEST(KitOrderedRun, PassesEveryItemThroughTheStagesInOrderWithinTheWindow) {
    // Items 3 and 10 are slow, so later items finish their work first.
    Trace trace;
    runTraced(trace, 40, 4, 6, Failures{{}, {}, {}, {3, 10}});
    EXPECT_EQ(trace.reads, upTo(40));
    EXPECT_EQ(trace.writes, upTo(40));
    EXPECT_EQ(trace.mistakes, std::vector<std::string>{});
    EXPECT_LE(trace.mostInFlight, 6);
    EXPECT_LE(trace.mostWorking, 4);
}

TEST(KitOrderedRun, WithOneWorkerAndAWindowOfOneTakesOneItemAtATime) {
    Trace trace;
    runTraced(trace, 5, 1, 1);
    EXPECT_EQ(trace.writes, upTo(5));
    EXPECT_EQ(trace.mostInFlight, 1);
    EXPECT_EQ(trace.mistakes, std::vector<std::string>{});

    Trace none;
    runTraced(none, 0, 3, 4);
    EXPECT_TRUE(none.reads.empty());
    EXPECT_TRUE(none.writes.empty());
}

// A run whose stages cannot overlap (one item, or a window of one) takes
// them on the calling thread, and a failure there is reported as a threaded
// run reports it.
struct InlineCase {
    const char *label;
    int64_t count;
    int workers;
    int64_t window;
    Failures failures;
    std::string reported;
    int64_t written;
};

void PrintTo(const InlineCase &c, std::ostream *out) { *out << c.label; }

class OrderedRunInline : public testing::TestWithParam<InlineCase> {};

TEST_P(OrderedRunInline, TakesEveryStageOnTheCallingThread) {
    const InlineCase &c = GetParam();
    Trace trace;
    EXPECT_EQ(failureOf(trace, c.count, c.workers, c.window, c.failures), c.reported);
    EXPECT_EQ(trace.writes, upTo(c.written));
    EXPECT_EQ(trace.mistakes, std::vector<std::string>{});
    EXPECT_EQ(trace.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

INSTANTIATE_TEST_SUITE_P(
    Kit, OrderedRunInline,
    testing::Values(InlineCase{"oneItem", 1, 4, 9, {}, "", 1}, InlineCase{"windowOfOne", 6, 3, 1, {}, "", 6},
                    InlineCase{"oneItemReadFails", 1, 4, 9, Failures{{0}, {}, {}, {}}, "read 0", 0},
                    InlineCase{"oneItemWorkFails", 1, 4, 9, Failures{{}, {0}, {}, {}}, "work 0", 0},
                    InlineCase{"oneItemWriteFails", 1, 4, 9, Failures{{}, {}, {0}, {}}, "write 0", 0},
                    InlineCase{"windowOfOneWorkFails", 6, 3, 1, Failures{{}, {3}, {}, {}}, "work 3", 3},
                    InlineCase{"readingEndsWithAWindowOfOne", INT64_MAX, 2, 1, Failures{{}, {}, {}, {}, 2}, "", 2}),
    ByLabel());

// Whichever failure a thread meets first, the run reports the earliest
// item's, as a run on one thread would, after writing every item before it.
struct FailureCase {
    const char *label;
    Failures failures;
    std::string reported;
    int64_t written; // items 0 .. written - 1
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.label; }

class OrderedRunFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(OrderedRunFailures, ReportTheEarliestItemsFailureOnce) {
    const FailureCase &c = GetParam();
    Trace trace;
    EXPECT_EQ(failureOf(trace, 40, 4, 6, c.failures), c.reported);
    EXPECT_EQ(trace.writes, upTo(c.written));
    EXPECT_EQ(trace.mistakes, std::vector<std::string>{});
    // Reading stops within a window of the failed item.
    ASSERT_FALSE(trace.reads.empty());
    EXPECT_EQ(trace.reads, upTo(static_cast<int64_t>(trace.reads.size())));
    EXPECT_LT(trace.reads.back(), c.written + 6);
}

INSTANTIATE_TEST_SUITE_P(Kit, OrderedRunFailures,
                         testing::Values(
                             // Item 9's work fails while item 7's is still under way.
                             FailureCase{"workFailsLaterItemFirst", Failures{{}, {7, 9}, {}, {7}}, "work 7", 7},
                             FailureCase{"readFails", Failures{{5}, {}, {}, {}}, "read 5", 5},
                             FailureCase{"writeFails", Failures{{}, {}, {3}, {}}, "write 3", 3},
                             FailureCase{"workBeforeARead", Failures{{12}, {10}, {}, {10}}, "work 10", 10},
                             FailureCase{"writeBeforeAWork", Failures{{}, {5}, {3}, {}}, "write 3", 3},
                             FailureCase{"workBeforeAWrite", Failures{{}, {2}, {4}, {2}}, "work 2", 2},
                             FailureCase{"firstItem", Failures{{}, {0, 1, 2, 3}, {}, {0}}, "work 0", 0}),
                         ByLabel());

// ---- Instances -----------------------------------------------------------------

class KitInstances : public ophosttest::Scratch {};

TEST_F(KitInstances, AreSeparateHoldTheValuesAndLeaveNoFiles) {
    const ophosttest::ScopedTmpdir tmp(path("tmp"));
    const auto op = opkit::Operator::load(ophosttest::testOps + "/Probe.so");
    op->set(op->params()[0], 7);
    op->set(op->params()[1], -3);
    const auto copies = opkit::loadInstances(*op, 2);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(tmp.files(), std::vector<std::string>{}) << "copies left in the temporary folder";
    std::set<const int32_t *> slots = {op->params()[0].slot, op->params()[1].slot};
    std::set<OpOperatorActionFn> entries = {op->action()};
    for (const auto &copy : copies) {
        EXPECT_EQ(copy->name(), "Probe");
        ASSERT_EQ(copy->params().size(), 2u);
        EXPECT_EQ(*copy->params()[0].slot, 7);
        EXPECT_EQ(*copy->params()[1].slot, -3);
        slots.insert(copy->params()[0].slot);
        slots.insert(copy->params()[1].slot);
        entries.insert(copy->action());
    }
    EXPECT_EQ(slots.size(), 6u) << "instances share a value slot";
    EXPECT_EQ(entries.size(), 3u) << "instances share an entry";

    // A value written into one instance stays there; Probe renders its slots
    // into pixels 9 and 10.
    copies[0]->set(copies[0]->params()[1], 5);
    const opkit::Frame in(16, 1);
    opkit::RenderRequest request;
    request.source0 = &in;
    EXPECT_EQ(opkit::render(*copies[0], request).pixels[10], 5u);
    EXPECT_EQ(opkit::render(*copies[1], request).pixels[10], static_cast<uint32_t>(-3));
    EXPECT_EQ(opkit::render(*op, request).pixels[10], static_cast<uint32_t>(-3));
    EXPECT_EQ(opkit::render(*copies[1], request).pixels[9], 7u);
}

// A pool hands each lease an instance no other lease holds, makes a copy
// only when every instance is out, takes back what a lease returns, and
// never renders with the plug-in it describes: its slots stay as loaded.
TEST_F(KitInstances, APoolLendsEachRenderAnInstanceOfItsOwn) {
    auto loaded = opkit::Operator::load(ophosttest::testOps + "/Probe.so");
    const int32_t *describedSlot = loaded->params()[1].slot;
    const int32_t described = *describedSlot;
    opkit::InstancePool pool(std::move(loaded));
    EXPECT_EQ(pool.made(), 0u) << "a pool copies nothing until a render needs it";
    const opkit::Operator *first = nullptr, *second = nullptr;
    {
        opkit::InstancePool::Lease a = pool.take();
        opkit::InstancePool::Lease b = pool.take();
        EXPECT_NE(a->op.get(), b->op.get()) << "two leases share an instance";
        EXPECT_NE(a->op->params()[1].slot, describedSlot) << "a lease renders with the described plug-in";
        EXPECT_NE(b->op->params()[1].slot, describedSlot) << "a lease renders with the described plug-in";
        EXPECT_EQ(pool.made(), 2u);
        a->op->set(a->op->params()[1], 4);
        b->op->set(b->op->params()[1], -2);
        const opkit::Frame in(16, 1);
        opkit::RenderRequest request;
        request.source0 = &in;
        EXPECT_EQ(opkit::render(*a->op, request).pixels[10], 4u);
        EXPECT_EQ(opkit::render(*b->op, request).pixels[10], static_cast<uint32_t>(-2));
        first = a->op.get();
        second = b->op.get();
    }
    EXPECT_EQ(*describedSlot, described) << "the described plug-in's slot was written";
    const opkit::InstancePool::Lease again = pool.take();
    EXPECT_EQ(pool.made(), 2u) << "a returned instance was not taken again";
    EXPECT_TRUE(again->op.get() == first || again->op.get() == second) << "a lease got an instance it did not return";
}

TEST_F(KitInstances, NeedATemporaryFolderToCopyInto) {
    const auto op = opkit::Operator::load(ophosttest::testOps + "/Probe.so");
    const ophosttest::ScopedTmpdir missing(path("missing"), false);
    EXPECT_TRUE(opkit::loadInstances(*op, 0).empty()) << "no copy, no folder needed";
    try {
        opkit::loadInstances(*op, 1, opkit::CopyPlace::TemporaryFolder);
        ADD_FAILURE() << "copied into a missing folder";
    } catch (const opkit::Error &error) {
        EXPECT_NE(std::string(error.what()).find(path("missing")), std::string::npos) << error.what();
    }
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// ---- How a run is spread ------------------------------------------------------

// -j auto takes a thread for each usable core up to five, and no more than
// the run has frames; a -j that is given is taken as it is (within the
// frames and the memory budget, which small frames never reach).
TEST(RunShape, AutoTakesUpToFiveThreadsAndAGivenNumberAsItIs) {
    const int32_t cores = ophost::usableCores();
    struct ShapeCase {
        int64_t jobs, renders;
        int32_t workers;
    };
    for (const ShapeCase c : {ShapeCase{0, 100, std::min(cores, 5)}, ShapeCase{0, 2, std::min(cores, 2)},
                              ShapeCase{0, 1, 1}, ShapeCase{8, 100, 8}, ShapeCase{3, 2, 2}, ShapeCase{1, 100, 1}}) {
        const ophost::RunShape shape = ophost::runShape(c.jobs, c.renders, 64, 48, {}, true);
        EXPECT_EQ(shape.workers, c.workers) << "-j " << c.jobs << ", " << c.renders << " frames";
        EXPECT_GT(shape.window, shape.workers) << "-j " << c.jobs;
    }
}

} // namespace
