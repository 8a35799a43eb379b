// `ophost render`: one render or a run of an operator on the user's
// pictures, into files, a stream or a contact sheet.
#ifndef OPHOST_RUN_H
#define OPHOST_RUN_H

#include "options.h"

#include "opkit/operators.h"

namespace ophost {

// Sets the operator's values from the options, renders and writes every
// output; throws opkit::Error or UsageError, leaving no output behind.
// `progress`: whether a progress bar may be drawn.
void renderRun(const opkit::Operator &op, const RenderOptions &options, bool progress);

} // namespace ophost

#endif
