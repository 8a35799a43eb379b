// ophost: the command-line host. Loads operator plug-ins from an ops folder,
// shows their parameters and renders them on pictures and video.
#include "demo.h"
#include "join.h"
#include "manual.h"
#include "options.h"
#include "outputs.h"
#include "run.h"
#include "sources.h"

#include "opkit/interrupt.h"
#include "opkit/locate.h"
#include "opkit/operators.h"
#include "opkit/ordered.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace ophost {
namespace {

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as none.
bool isFolder(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The build keeps plug-ins in ops/ beside bin/; an installation in
// <libdir>/operators/ops beside bin/.
std::string opsFolder(const CommonOptions &common) {
    // A folder given by option is returned as it stands, without the isFolder test that the two
    // candidates below go through.
    if (!common.opsDir.empty()) return common.opsDir;
    const std::string bin = opkit::programFolder();
    // OPHOST_INSTALL_OPS has to be a string literal, because it is joined to the text before it at
    // compile time. The build's folder is tried first and wins when both exist.
    for (const std::string &candidate : {bin + "/../ops", bin + "/../" OPHOST_INSTALL_OPS})
        if (isFolder(candidate)) return candidate;
    throw opkit::Error("no ops folder found beside " + bin + "; give --ops DIR");
}

// Compares file names before loading, so only the plug-in that matches is loaded. An unknown name
// is a UsageError, which main() turns into exit status 2.
std::unique_ptr<opkit::Operator> loadByName(const std::string &folder, const std::string &name) {
    std::vector<std::string> names;
    for (const std::string &file : opkit::pluginFiles(folder)) {
        // The 4 stands for the slash and the three characters of ".so": in "/ops/Tint.so", 12
        // characters with the last slash at 4, it takes 12 - 4 - 4 = 4 characters from 5, "Tint".
        const std::string base = file.substr(file.rfind('/') + 1, file.size() - file.rfind('/') - 4);
        if (base == name) return opkit::Operator::load(file);
        names.push_back(base);
    }
    // The looser match waits until every file has failed the exact one, so of two names that
    // differ only in case the one typed exactly wins, whatever the order of the files.
    for (const std::string &base : names)
        if (strcasecmp(base.c_str(), name.c_str()) == 0) return opkit::Operator::load(folder + "/" + base + ".so");
    std::string known;
    for (const std::string &base : names) known += (known.empty() ? "" : ", ") + base;
    throw ophost::UsageError("unknown operator '" + name + "' in " + folder +
                             (known.empty() ? " (no plug-ins there)" : " (found: " + known + ")"));
}

// A choice's default is an index into its entry names, so it must lie within them. A choice of
// fixed and animated with default 0 reads "mode=fixed (fixed|animated)".
std::string parameterSummary(const opkit::Param &param) {
    std::string text = param.name + "=" +
                       (param.isChoice() ? param.entryNames[static_cast<size_t>(param.defaultValue)]
                                         : std::to_string(param.defaultValue));
    if (param.isChoice()) {
        std::string entries;
        for (const std::string &entry : param.entryNames) entries += (entries.empty() ? "" : "|") + entry;
        return text + " (" + entries + ")";
    }
    return text + " (" + param.allowedText() + ")";
}

// Reported problems go to standard error and leave the exit status at 0 as long as one operator
// has loaded; the table on standard output stays free of them.
int list(const CommandLine &line) {
    const std::string folder = opsFolder(line.common);
    std::vector<std::string> problems;
    const auto operators = opkit::loadOperators(folder, problems);
    for (const std::string &problem : problems) std::fprintf(stderr, "ophost: %s\n", problem.c_str());
    if (operators.empty()) throw opkit::Error("no plug-ins in " + folder);
    // The longest name sets the first column's width, so all names are measured before the first
    // row is printed. The cast below is needed because printf's * takes an int.
    size_t width = 0;
    for (const auto &op : operators) width = std::max(width, op->name().size());
    for (const auto &op : operators) {
        std::string params;
        for (const opkit::Param &param : op->params()) params += (params.empty() ? "" : ", ") + parameterSummary(param);
        std::printf("%-*s  %-10s  %-6s  %s\n", static_cast<int>(width), op->name().c_str(), op->kindText(),
                    op->layoutText(), params.empty() ? "no parameters" : params.c_str());
    }
    return 0;
}

int info(const CommandLine &line) {
    const auto op = loadByName(opsFolder(line.common), line.name);
    std::printf("%s\n", op->name().c_str());
    if (!op->description().empty()) std::printf("  does    %s\n", op->description().c_str());
    std::printf("  ident   %s\n  kind    %s (%s)\n  layout  %s\n  file    %s\n", op->ident().c_str(), op->kindText(),
                op->isFilter() ? "one source, --in0" : "two sources, --in0 and --in1", op->layoutText(),
                op->path().c_str());
    if (op->params().empty()) {
        std::printf("  no parameters\n");
        return 0;
    }
    std::printf("  parameters (--set NUMBER=VALUE or --set NAME=VALUE):\n");
    size_t width = 0;
    for (const opkit::Param &param : op->params()) width = std::max(width, param.name.size());
    for (const opkit::Param &param : op->params()) {
        std::printf("    %d  %-*s  %s %s, default %s", param.number, static_cast<int>(width), param.name.c_str(),
                    param.isChoice() ? "one of" : "range", param.allowedText().c_str(),
                    param.valueText(param.defaultValue).c_str());
        if (!param.description.empty()) std::printf(": %s", param.description.c_str());
        std::printf("\n");
    }
    return 0;
}

int join(const CommandLine &line) {
    // A maxPixels of 0 leaves the pixel limit as it is, while the core limit is passed on whatever
    // its value. Both are set before any plug-in is loaded.
    if (line.join.render.maxPixels) opkit::setPixelLimit(line.join.render.maxPixels);
    opkit::setCoreLimit(line.join.render.cores);
    const std::string folder = opsFolder(line.common);
    // joinClips gets a loader rather than loaded operators, so it decides which names to load. The
    // loader borrows `folder` and must not be used after this function returns.
    joinClips([&folder](const std::string &name) { return loadByName(folder, name); }, line.join, true);
    return 0;
}

int render(const CommandLine &line) {
    if (line.render.maxPixels) opkit::setPixelLimit(line.render.maxPixels);
    opkit::setCoreLimit(line.render.cores);
    // Like the limits above, strictness is set outside the request, so it has to be in place
    // before renderRun starts.
    setStrictInputs(line.render.strict);
    const auto op = loadByName(opsFolder(line.common), line.render.name);
    renderRun(*op, line.render, true);
    return 0;
}

int demo(const CommandLine &line) {
    const std::string folder = line.folder.empty() ? "demo" : line.folder;
    const std::string ops = opsFolder(line.common);
    std::vector<std::string> problems;
    const auto operators = opkit::loadOperators(ops, problems);
    for (const std::string &problem : problems) std::fprintf(stderr, "ophost: %s\n", problem.c_str());
    if (operators.empty()) throw opkit::Error("no plug-ins in " + ops);
    if (line.gallery) {
        // The gallery defaults to 128x96 pictures and the full demo to 720x576; a size on the
        // command line replaces either. The gallery returns no count of failures, so its status is
        // 0 unless something throws.
        runGallery(operators, folder, line.size.value_or(Size{128, 96}));
        std::printf("ophost demo: the gallery of %zu operators in %s/gallery.md\n", operators.size(), folder.c_str());
        return 0;
    }
    const int failures = runDemo(operators, folder, line.size.value_or(Size{720, 576}));
    std::printf("ophost demo: %zu operator%s in %s/index.html%s\n", operators.size(), operators.size() == 1 ? "" : "s",
                folder.c_str(), failures ? " (some failed, see above)" : "");
    // A demo with some failed operators still names its index page, but ends with status 1 so that
    // a script can tell.
    return failures ? 1 : 0;
}

} // namespace
} // namespace ophost

namespace {

// The one line of an interrupted run, and its exit status: 128 + the signal.
int interrupted(int signal) {
    // Output already sent to a stream cannot be taken back, so the message names those streams.
    // For A, B and C it ends "nothing written but what went to A, B and C"; with no streams it
    // stops at "nothing written".
    const std::vector<std::string> streams = ophost::streamsWritten();
    std::string line = "ophost: interrupted; nothing written";
    for (size_t i = 0; i < streams.size(); ++i)
        line += (i == 0 ? " but what went to " : i + 1 == streams.size() ? " and " : ", ") + streams[i];
    std::fprintf(stderr, "%s\n", line.c_str());
    // This follows the shell's convention: SIGINT, signal 2, gives 130 and SIGTERM, signal 15,
    // gives 143.
    return 128 + signal;
}

int run(const ophost::CommandLine &line) {
    // These commands have printed text as their whole result, so a closed standard output is
    // refused before any work. Render, join and demo go on without this test.
    const bool prints = line.command == ophost::Command::List || line.command == ophost::Command::Info ||
                        line.command == ophost::Command::Help || line.command == ophost::Command::Completion ||
                        line.command == ophost::Command::Manual;
    if (prints && ophost::standardOutputWasClosed())
        throw opkit::Error("standard output is closed; nothing to print to");
    switch (line.command) {
    case ophost::Command::List: return ophost::list(line);
    case ophost::Command::Info: return ophost::info(line);
    case ophost::Command::Render: return ophost::render(line);
    case ophost::Command::Join: return ophost::join(line);
    case ophost::Command::Demo: return ophost::demo(line);
    case ophost::Command::Help: std::fputs(line.help.c_str(), stdout); return 0;
    case ophost::Command::Completion: std::fputs(ophost::completionScript().c_str(), stdout); return 0;
    case ophost::Command::Manual: std::fputs(ophost::manualPage().c_str(), stdout); return 0;
    }
    // Each case above returns, so only a command value without a case gets here.
    return 0;
}

} // namespace

// The signal handlers before any library's initialisers run (they take
// tens of milliseconds): a signal then is noted and reported like one in
// the middle of a run. Only what the dynamic loader does before this is
// left to the default action. The sanitizers' runtimes initialise in the
// same array, and must come first; there main() installs them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define OPHOST_SANITIZED 1
#endif
#endif
#if !defined(OPHOST_SANITIZED) && !defined(__SANITIZE_ADDRESS__)
// This runs before the program's own static constructors as well, so whatever it calls must not
// depend on objects that they set up.
extern "C" void ophostNoteInterrupts(int, char **, char **) { opkit::noteInterrupts(); }
// The section holds plain function pointers, which the loader calls with argc, argv and the
// environment. Nothing in the program refers to this one, so `used` keeps the compiler from
// dropping it.
__attribute__((section(".preinit_array"), used)) static void (*const noteEarly)(int, char **,
                                                                                char **) = ophostNoteInterrupts;
#endif

int main(int argc, char **argv) {
    // This comes before anything here opens a file: a new file takes the lowest free descriptor,
    // so with standard output closed it could become descriptor 1 and receive printed text.
    ophost::openStandardDescriptors();
    opkit::installInterruptHandlers();
    try {
        // The command line is parsed inside the try, so a mistake in it reaches the UsageError
        // handler. The status is held back until the flush below, because buffered text may fail
        // to be written only then.
        const int status = run(ophost::parseCommandLine(std::vector<std::string>(argv, argv + argc)));
        // What list, info, demo and --help printed must have got there.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw opkit::writeFailure("standard output", errno);
        return status;
    } catch (const opkit::Interrupted &signal) {
        return interrupted(signal.signal());
    } catch (const ophost::UsageError &error) {
        // A noted signal outranks the error in this and the following handlers: after Ctrl-C the
        // run ends with 130, not with 2 or 1.
        if (opkit::interruption()) return interrupted(opkit::interruption());
        std::fprintf(stderr, "ophost: %s\n", error.what());
        // Status 2 marks a wrong command line, 1 a run that failed.
        return 2;
    } catch (const std::bad_alloc &) {
        // bad_alloc is itself a std::exception, so its handler must stand before the general one
        // to give this plainer message.
        if (opkit::interruption()) return interrupted(opkit::interruption());
        std::fprintf(stderr, "ophost: out of memory\n");
        return 1;
    } catch (const std::exception &error) {
        // A failure the signal caused (a read or write cut short) is the
        // interruption.
        if (opkit::interruption()) return interrupted(opkit::interruption());
        std::fprintf(stderr, "ophost: %s\n", error.what());
        return 1;
    }
}
