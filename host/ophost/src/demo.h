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

} // namespace ophost

#endif
