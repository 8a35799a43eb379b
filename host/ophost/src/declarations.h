// The command-line declarations themselves, for what is made from them
// besides the parser: the --help text, the manual page and the shell
// completion script, so that none of them can disagree with the others.
#ifndef OPHOST_DECLARATIONS_H
#define OPHOST_DECLARATIONS_H

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace ophost {

// Calls `use` with the program's declarations as parseCommandLine makes
// them: the subcommands in order, each with its options.
void useDeclarations(const std::function<void(const CLI::App &)> &use);

// The commands shown to users, in order (the hidden `manual` left out).
std::vector<const CLI::App *> commandsOf(const CLI::App &app);

// "ophost render NAME [options]"
std::string usage(const CLI::App &command);
// "-j N, --jobs N"
std::string optionNames(const CLI::Option &option);

// The options of `commands` by group, groups in the order they were first
// declared, each option once (several commands share --ops).
struct OptionGroup {
    std::string name;
    std::vector<const CLI::Option *> options;
};
std::vector<OptionGroup> optionGroups(const std::vector<const CLI::App *> &commands);

} // namespace ophost

#endif
