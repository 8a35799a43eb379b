// What is made from the command-line declarations for the system around
// ophost: the manual page ophost(1) and the bash completion script, which
// the build writes into share/ and cmake --install installs.
#ifndef OPHOST_MANUAL_H
#define OPHOST_MANUAL_H

#include <string>

namespace ophost {

// ophost(1) in roff (man macros): synopsis, commands, every option of
// --help by group, inputs and outputs, exit status, environment, files,
// examples.
std::string manualPage();

// The exit statuses and environment variables as one Markdown table, the
// README's.
std::string statusTable();

// A bash completion script: commands, options, operator names, parameter
// and entry names after --set, values listed in an option's type
// (601|709), file names elsewhere. What depends on the plug-ins is asked
// of `ophost list` as the line is completed.
std::string completionScript();

} // namespace ophost

#endif
