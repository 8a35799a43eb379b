// What one frame of a service renders with, read from the service's MLT
// properties at the frame's place in the service's run: each parameter by
// its name as `ophost info` shows it, in its own units (a range's integers,
// a choice's entry names or indices), keyframed with MLT's animation syntax
// (`angle=0=1;99=360`); the area rectangle (`area`, and `area1` for a
// transition's second picture) in MLT's rectangle form; the reduced-scale
// render (`scale`).
#ifndef OPS_MLT_SETTINGS_H
#define OPS_MLT_SETTINGS_H

#include "opkit/operators.h"
#include "opkit/render.h"

extern "C" {
#include <framework/mlt.h>
}

#include <vector>

namespace opsmlt {

// A frame's place: position 0 .. length - 1 of a service that covers
// `length` frames (MLT's own terms, in which keyframes are placed).
struct Place {
    int position = 0;
    int length = 1;
};

struct Settings {
    std::vector<int32_t> values; // in parameter order
    // The run's position and length, the areas and the scale; no sources.
    opkit::RenderRequest request;
};

// The picture is width x height of a profile of profileWidth x
// profileHeight (smaller in a scaled preview). `hasArea`: the operator
// works on the area rectangle, so `area` (and `area1`) are read. Throws
// opkit::Error naming the property and the value that it refuses: a
// value outside the parameter's range or entries, at a keyframe or between
// keyframes, text that is no value, an area outside the picture.
Settings readSettings(mlt_properties properties, const opkit::Operator &op, bool hasArea, Place place, int width,
                      int height, int profileWidth, int profileHeight);

// The operators' run for a place: positions 0 .. length - 1 are positions 0
// .. length - 1 of a run of length - 1 (the first frame starts the run, the
// last ends it, as ophost's --frames); a service of one frame renders the
// middle of a run of 2.
void placeInRun(Place place, opkit::RenderRequest &request);

} // namespace opsmlt

#endif
