// A run of items through three stages, the middle one on several threads:
// reading in order on a thread of its own, the work on any of a number of
// threads at once, writing in order on the calling thread. What a host
// program uses to render the frames of a run in parallel and still read and
// write them in the run's order, with reading and writing overlapping the
// renders.
#ifndef OPKIT_ORDERED_H
#define OPKIT_ORDERED_H

#include <cstdint>
#include <functional>

namespace opkit {

struct OrderedRun {
    int64_t count = 0; // items 0 .. count - 1
    int workers = 1;   // threads of the work stage, numbered 0 .. workers - 1
    // At most this many items between the start of their read and the end
    // of their write (at least 1): the bound on the memory the run holds.
    int64_t window = 1;
    std::function<void(int64_t item)> read;
    // In place of `read` for a run whose length the reading finds out (count
    // an upper bound): false when there is no such item, which ends the run
    // before it, as a success.
    std::function<bool(int64_t item)> readOrEnd;
    std::function<void(int worker, int64_t item)> work;
    std::function<void(int64_t item)> write;
};

// Runs every item through read, work and write, in that order. Each stage's
// call for an item returns before the next stage's call for it begins, and
// no item starts its read before the item `window` places earlier has
// finished its write: data can pass from stage to stage in storage of
// `window` places indexed by item % window.
//
// A stage that throws fails its item. No item after the earliest failed one
// starts a further stage, while the items before it run to the end, so the
// failure is the one a run on a single thread would meet first, whichever
// thread meets a failure first. runOrdered rethrows it once every thread
// has stopped; the other failures are dropped.
//
// A run of at most one item, or with a window of one, whose stages could not
// overlap, takes them in turn on the calling thread (work as worker 0) and
// starts no thread.
void runOrdered(const OrderedRun &run);

// How many cores a process's threads are sized for, when it is one of several
// runs that share a machine (the pieces of a run split over it): -j auto's
// render threads and a video's decoder and encoder threads are sized for
// that many instead of for every core. 0, the default, is no limit: each
// sizes itself for every core this process may run on.
void setCoreLimit(int32_t cores);
int32_t coreLimit();

} // namespace opkit

#endif
