// Separate instances of one loaded plug-in, for rendering on several
// threads at once. A plug-in takes one call at a time (its descriptor and
// value slots are one static instance), so each rendering thread needs an
// instance of its own: the library file copied into a private temporary
// folder and loaded from there, which the dynamic loader takes for another
// library, with static data of its own. The host libraries it calls are the
// process's one set, which keeps each thread's render apart.
#ifndef OPKIT_INSTANCES_H
#define OPKIT_INSTANCES_H

#include "opkit/operators.h"

#include <memory>
#include <vector>

namespace opkit {

// `count` more instances of `op`'s library, each holding the values `op`'s
// slots hold now. The copies live under a folder made in the temporary
// folder ($TMPDIR, else /tmp), and each is removed as soon as it is loaded
// (what the loader mapped stays in place), the folder after the last: nothing
// is left behind whether the run then succeeds, fails or is killed. Throws
// Error when a copy cannot be made or loaded, or does not load as a separate
// instance; the instances loaded so far are unloaded again.
std::vector<std::unique_ptr<Operator>> loadInstances(const Operator &op, int count);

} // namespace opkit

#endif
