// `ophost demo`: every operator found, on the built-in pictures with its
// default values, as one contact sheet each and an index.html showing them.
#ifndef OPHOST_DEMO_H
#define OPHOST_DEMO_H

#include "options.h"

#include "opkit/operators.h"

#include <memory>

namespace ophost {

// Returns the number of operators that failed to render (0: all well).
int runDemo(const std::vector<std::unique_ptr<opkit::Operator>> &operators, const std::string &folder, Size size);

// `ophost demo DIR --gallery`: the README's gallery in DIR. A filter's
// <Name>.png shows the source, the result at its defaults and at a second
// setting, each at 1.5 times `size`; a transition's <Name>.png six frames of its run from bars into
// rings, and <Name>-run.png the whole run as an animated PNG. gallery.md is
// the README's text showing them, with links into DIR as it was named.
// Throws on the first failure.
void runGallery(const std::vector<std::unique_ptr<opkit::Operator>> &operators, const std::string &folder, Size size);

} // namespace ophost

#endif
