// `ophost join A B --with TRANSITION`: clip A, a transition from A's last
// frames into B's first, then the rest of B, with A's and B's audio
// cross-faded over the transition.
#ifndef OPHOST_JOIN_H
#define OPHOST_JOIN_H

#include "options.h"

#include "opkit/operators.h"

namespace ophost {

// Writes the joined clip; throws opkit::Error or UsageError, leaving no
// output behind. `progress`: whether a progress bar may be drawn.
void joinClips(const opkit::Operator &op, const JoinOptions &options, bool progress);

} // namespace ophost

#endif
