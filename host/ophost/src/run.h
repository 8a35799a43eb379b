// `ophost render`: one render or a run of an operator on the user's
// pictures, into files, a stream or a contact sheet.
#ifndef OPHOST_RUN_H
#define OPHOST_RUN_H

#include "options.h"

#include "sources.h"

#include "opkit/operators.h"

#include <cstdint>
#include <vector>

namespace ophost {

// Sets the operator's values from the options, renders and writes every
// output; throws opkit::Error or UsageError, leaving no output behind.
// `progress`: whether a progress bar may be drawn.
void renderRun(const opkit::Operator &op, const RenderOptions &options, bool progress);

// The cores this process may run on: what -j auto uses.
int32_t usableCores();

// How a run of `renders` frames of width x height from `sources` is spread:
// as many render threads as -j asks for (`jobs`, 0 for every usable core),
// as the run has frames and as the memory budget for frames in flight holds,
// and how many frames may be between their reading and their writing.
// `output`: whether the frames are written (their bytes count too).
struct RunShape {
    int32_t workers;
    int64_t window;
};
RunShape runShape(int64_t jobs, int64_t renders, int32_t width, int32_t height, const std::vector<Source *> &sources,
                  bool output);

} // namespace ophost

#endif
