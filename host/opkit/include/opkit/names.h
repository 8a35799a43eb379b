// The host's string table, built from the operator registry: the texts
// behind the string identifiers and the symbol numbers that the plug-ins'
// descriptors carry. A label's text is the parameter's name on the command
// line, a second identifier's text says what the value means, an entry's
// text is the choice's name. Kept here, in one place, for every host program
// built on the kit.
#ifndef OPKIT_NAMES_H
#define OPKIT_NAMES_H

#include <cstdint>
#include <string>

namespace opkit {

// The text of a string identifier or symbol number, or null when the table
// has none.
const char *stringText(uint32_t id);
const char *symbolText(uint32_t symbol);

// `text` for HTML or XML: &, <, > and " as their entities.
std::string escapeMarkup(const std::string &text);

} // namespace opkit

#endif
