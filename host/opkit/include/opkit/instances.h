// Separate instances of one loaded plug-in, for rendering on several
// threads at once. A plug-in takes one call at a time (its descriptor and
// value slots are one static instance), so each rendering thread needs an
// instance of its own: the library file copied and loaded from the copy,
// which the dynamic loader takes for another library, with static data of
// its own. The host libraries it calls are the
// process's one set, which keeps each thread's render apart.
#ifndef OPKIT_INSTANCES_H
#define OPKIT_INSTANCES_H

#include "opkit/frame.h"
#include "opkit/operators.h"

#include <memory>
#include <mutex>
#include <vector>

namespace opkit {

// Where the copies go. Anywhere: a memory file (memfd), else an unnamed
// file in the temporary folder ($TMPDIR, else /tmp; O_TMPFILE). Neither
// has a name in any folder, so nothing is left even when the process is
// killed. Where the system offers neither, named copies in a private folder
// there, each removed as soon as it is loaded. TemporaryFolder: skips the
// memory file.
enum class CopyPlace { Anywhere, TemporaryFolder };

// `count` more instances of `op`'s library, each holding the values `op`'s
// slots hold now. Throws Error when a copy cannot be made or loaded, or
// does not load as a separate instance, and Interrupted when a signal came
// (checked between copies); the instances loaded so far are unloaded again.
std::vector<std::unique_ptr<Operator>> loadInstances(const Operator &op, int count,
                                                     CopyPlace place = CopyPlace::Anywhere);

// Instances of one plug-in for a host that renders from threads it does not
// own (MLT's render threads, GStreamer's streaming threads): a render takes
// an idle instance, or a new private copy when every instance is busy, and
// gives it back when it is done. No lock is held while an instance renders,
// so renders on different threads run at once. The loaded plug-in given to
// the pool only describes the operator and never renders: its value slots,
// which every copy starts from, stay as loaded.
class InstancePool {
public:
    struct Instance {
        std::unique_ptr<Operator> op;
        // Scratch pictures for the caller, kept with the instance from render
        // to render so that a render of the same size allocates none.
        Frame frames[3];
    };

    // An instance taken from the pool, given back on destruction.
    class Lease {
    public:
        Lease(InstancePool &pool, std::unique_ptr<Instance> instance) : pool_(&pool), instance_(std::move(instance)) {}
        Lease(Lease &&) = default;
        Lease &operator=(Lease &&) = delete;
        ~Lease();
        Instance &operator*() const { return *instance_; }
        Instance *operator->() const { return instance_.get(); }

    private:
        InstancePool *pool_;
        std::unique_ptr<Instance> instance_;
    };

    explicit InstancePool(std::unique_ptr<Operator> op, CopyPlace place = CopyPlace::Anywhere);
    // The plug-in's description: names, parameters, layout.
    const Operator &op() const { return *op_; }
    // An idle instance, or a new copy; throws Error when no copy can be made.
    Lease take();
    // The instances made so far.
    size_t made() const;

private:
    std::unique_ptr<Operator> op_;
    CopyPlace place_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Instance>> idle_;
    size_t made_ = 0;
};

} // namespace opkit

#endif
