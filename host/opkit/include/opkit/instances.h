// Separate instances of one loaded plug-in, for rendering on several
// threads at once. A plug-in takes one call at a time (its descriptor and
// value slots are one static instance), so each rendering thread needs an
// instance of its own: the library file copied and loaded from the copy,
// which the dynamic loader takes for another library, with static data of
// its own. The host libraries it calls are the
// process's one set, which keeps each thread's render apart.
#ifndef OPKIT_INSTANCES_H
#define OPKIT_INSTANCES_H

#include "opkit/operators.h"

#include <memory>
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

} // namespace opkit

#endif
