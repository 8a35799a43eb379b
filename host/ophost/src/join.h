// `ophost join A B --with TRANSITION`: clip A, a transition from A's last
// frames into B's first, then the rest of B, with A's and B's audio
// cross-faded over the transition.
#ifndef OPHOST_JOIN_H
#define OPHOST_JOIN_H

#include "options.h"

#include "opkit/operators.h"

namespace ophost {

struct JoinOptions {
    std::string a, b, with;
    std::optional<int64_t> frames;  // --duration N
    std::optional<double> seconds;  // --duration Ts
    bool fit = false;
    // -o, --set, -j, --matrix, --chroma, --rate and the video file options,
    // as render takes them.
    RenderOptions render;
};

JoinOptions parseJoinOptions(const std::vector<std::string> &args, size_t first, CommonOptions &common);

// Writes the joined clip; throws opkit::Error or UsageError, leaving no
// output behind. `progress`: whether a progress bar may be drawn.
void joinClips(const opkit::Operator &op, const JoinOptions &options, bool progress);

} // namespace ophost

#endif
