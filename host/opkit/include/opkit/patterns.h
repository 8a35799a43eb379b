// Built-in pictures, drawn in R'G'B' and converted like a PNG would be.
#ifndef OPKIT_PATTERNS_H
#define OPKIT_PATTERNS_H

#include "opkit/colour.h"

#include <span>
#include <string>

namespace opkit {

// "bars", "gradient", "checker", "rings".
std::span<const char *const> patternNames();
// Throws for an unknown name or a size the records cannot carry.
Frame drawPattern(const std::string &name, int32_t width, int32_t height, Matrix matrix);

} // namespace opkit

#endif
