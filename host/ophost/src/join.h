// `ophost join A B [C ...] --with T[,T ...]`: the clips one after another,
// each transition over the last frames of the clip before it and the first
// of the clip after, the clips' audio cross-faded over each.
#ifndef OPHOST_JOIN_H
#define OPHOST_JOIN_H

#include "options.h"

#include "opkit/operators.h"

#include <functional>
#include <memory>
#include <string>

namespace ophost {

// The operator of a name, loaded.
using OperatorLoader = std::function<std::unique_ptr<opkit::Operator>(const std::string &name)>;

// Writes the joined clips; throws opkit::Error or UsageError, leaving no
// output behind. `load` loads each transition --with names. `progress`:
// whether a progress bar may be drawn.
void joinClips(const OperatorLoader &load, const JoinOptions &options, bool progress);

} // namespace ophost

#endif
