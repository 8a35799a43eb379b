// ophost: the command-line host. Loads operator plug-ins from an ops folder,
// shows their parameters and renders them on pictures and video.
#include "demo.h"
#include "join.h"
#include "options.h"
#include "run.h"

#include "opkit/operators.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace ophost {
namespace {

// Printed as it stands by fputs in main, so the percent sign in out_%04d.png stays literal; a
// printf call would read it as a conversion. The raw string ends at the first closing parenthesis
// followed directly by a double quote, so the text must not contain that pair. The limit on
// positions follows from 32-bit unsigned arithmetic: 4194303 x 1024 is 4294966272, which fits,
// while 4194304 x 1024 is exactly 2 to the power 32.
const char helpText[] = R"(ophost: renders video operator plug-ins on pictures and video.

Commands
  ophost list                 every plug-in in the ops folder, one line each
  ophost info NAME            one plug-in's descriptor: ident, kind, layout and
                              each parameter with its range or entries and default
  ophost render NAME [options]
                              renders one picture or a run (options below)
  ophost demo [DIR]           every plug-in on the built-in pictures with its
                              default values: DIR/<Name>.png contact sheets and
                              DIR/index.html (DIR defaults to demo)
  ophost --help               this text

Common options
  --ops DIR                   the ops folder (default: the build's ops/ beside
                              bin/, or the installation's)
  --size WxH                  built-in pictures and raw files (default 720x576;
                              a built-in picture beside a file takes its size)

Inputs (render)
  --in0 FILE, --in1 FILE      source 0 and, for a transition, source 1. Without
                              them: pattern:bars, and pattern:rings for source 1
      FILE.png                any PNG; alpha becomes the key byte, opaque if none
      FILE.y4m, or -          YUV4MPEG2 (C420jpeg, 420mpeg2, 420paldv, 422, 444,
                              444alpha, mono); - reads standard input
      FILE.packed             raw packed layout: width x height 32-bit words
                              (bytes key, Cb, Cr, luma), frames one after another
      FILE.planar             raw planar 4:2:2 layout: 2 x width x height bytes a
                              frame; the width must be a multiple of 16
      pattern:bars, pattern:gradient, pattern:checker, pattern:rings
                              built-in pictures (rings shows motion best)
  A still picture (PNG, pattern, one-frame file) serves every frame of a run;
  frame i of a video goes to the render at position i.

Values (render)
  --set PARAM=VALUE           repeatable. PARAM: the parameter's number (1-based)
                              or name; VALUE: an integer within its range, or for
                              a choice the entry's index (0-based) or name, as
                              `ophost info NAME` shows them

Positions (render)
  --position P --length L     one render at position P of a run of length L
                              (a single frame is position 0 of length 1)
  --frames N                  a run of N renders: positions 0 .. N-1 of length
                              N-1, so the run shows both ends. Without --frames
                              a video input sets N (two videos: the shorter)
  --range A:B                 only frames A .. B-1 of the run, to split a long run
                              across processes. PNG files are numbered by the
                              frame's index in the whole run; each YUV4MPEG2
                              piece is a complete stream: join pieces with
                              { cat a.y4m; tail -n +2 b.y4m; } > whole.y4m
  Positions above 4194303 (x 1024 would not fit 32 bits) are refused, as are
  positions whose product with the picture's width or height would not fit.

Areas (render)
  --area X,Y,W,H              the area rectangle of both sources (default: the
                              whole picture)
  --area1 X,Y,W,H             source 1's area at another origin, same size

Reduced scale (render)
  --reduced                   sets the reduced-scale flag, for pictures already
                              given at reduced size
  --scale M/D                 scaleMultiplier M and scaleDivisor D (default 1/1)
  --preview K                 shrinks the inputs by K (box average), sets the flag,
                              multiplier K and divisor 1
  Operators read these differently: the column-stepping transitions step by
  M / D through tables laid out for full size; Smear divides its sample count
  by D; others pick smaller constants from the flag alone or ignore it.

Outputs (render)
  -o FILE                     FILE.png (a run needs a number field: out_%04d.png),
                              FILE.y4m or - (a YUV4MPEG2 stream on standard
                              output, for `ffmpeg -i -`), FILE.packed or
                              FILE.planar (frames one after another, or one file
                              per frame with a number field)
  --sheet FILE.png            a contact sheet of evenly spaced frames of the run
  --sheet-frames K            frames on the sheet (default up to 12)
  --chroma C                  YUV4MPEG2 output colourspace (default: the input
                              stream's, else 444); 444alpha keeps the key
  --rate N[:D]                YUV4MPEG2 frame rate (default: the input's, else 25)
  Files appear only when the whole render succeeded; inputs are never written.

Threads (render)
  -j N, --jobs N              renders up to N frames at once (default 1), each
                              thread with an instance of the plug-in of its own:
                              a private copy of its file, made in $TMPDIR (else
                              /tmp) and removed as soon as it is loaded.
                              -j 0 or -j auto: one thread for each core. Reading
                              and writing overlap the renders; the output is
                              the same, byte for byte, whatever N is

Colour
  --matrix 601|709            PNG and built-in pictures go to luma and colour
                              differences in studio range (luma 16..235) with
                              BT.601 integer coefficients, or BT.709 for HD.
                              A planar plug-in gets 4:2:2 from the host, the width
                              padded to a multiple of 16 by repeating the last
                              column and cropped back after the render.

Errors are one line on standard error with a non-zero exit status. A progress
bar is drawn on standard error for runs when it is a terminal.
)";

// Follows the kernel's link to the running binary, so the answer does not depend on the working
// directory or on how the program was called. For /opt/x/bin/ophost it gives /opt/x/bin, without a
// trailing slash; opsFolder relies on that when it appends "/../".
std::string executableFolder() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so one byte is held back here and filled in below from
    // the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // Without a readable link the search falls back to the working directory, and opsFolder then
    // looks beside that.
    if (n <= 0) return ".";
    path[n] = 0;
    std::string folder = path;
    return folder.substr(0, folder.rfind('/'));
}

// stat follows symbolic links, so a link to a folder counts as one. A path that is missing or
// cannot be examined gives false instead of an error, which lets opsFolder move on to its next
// candidate.
bool isFolder(const std::string &path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The build keeps plug-ins in ops/ beside bin/; an installation in
// <libdir>/operators/ops beside bin/.
std::string opsFolder(const CommonOptions &common) {
    // A folder given with --ops is taken without a check and without a fallback to the built-in
    // places. An empty value, as from "--ops=", counts as not given.
    if (!common.opsDir.empty()) return common.opsDir;
    const std::string bin = executableFolder();
    // The order matters: the build's folder wins when both exist. OPHOST_INSTALL_OPS must be a
    // string literal, because it is joined to "/../" at compile time.
    for (const std::string &candidate : {bin + "/../ops", bin + "/../" OPHOST_INSTALL_OPS})
        if (isFolder(candidate)) return candidate;
    throw opkit::Error("no ops folder found beside " + bin + "; give --ops DIR");
}

// Looks for an exact match over the whole folder first and only then ignores case, so two plug-ins
// whose names differ only in case can both still be reached. Only the plug-in that matches is
// loaded; the others are known just by their file names.
std::unique_ptr<opkit::Operator> loadByName(const std::string &folder, const std::string &name) {
    std::vector<std::string> names;
    for (const std::string &file : opkit::pluginFiles(folder)) {
        // Cuts the folder and the three characters of ".so" from the path. For ops/Smear.so the
        // size is 12 and the slash is at 3, so the piece starts at 4 and is 12 - 3 - 4 = 5
        // characters long: Smear.
        const std::string base = file.substr(file.rfind('/') + 1, file.size() - file.rfind('/') - 4);
        if (base == name) return opkit::Operator::load(file);
        names.push_back(base);
    }
    // Reached only when no name matched exactly, so the list is complete by now. If several names
    // match without regard to case, the first in the order of pluginFiles is taken.
    for (const std::string &base : names)
        if (strcasecmp(base.c_str(), name.c_str()) == 0) return opkit::Operator::load(folder + "/" + base + ".so");
    // The error lists what the folder does hold, so a mistyped name can be put right without a
    // separate call of list.
    std::string known;
    for (const std::string &base : names) known += (known.empty() ? "" : ", ") + base;
    throw opkit::Error("unknown operator '" + name + "' in " + folder + (known.empty() ? " (no plug-ins there)" : " (found: " + known + ")"));
}

// Builds the short form that list prints. A choice named Mode with entries Soft and Hard and
// default 1 gives "Mode=Hard (Soft|Hard)"; other parameters show the default as a number, followed
// by the allowed values. The default of a choice is used as a 0-based index without a bounds
// check, so it must lie within entryNames.
std::string parameterSummary(const opkit::Param &param) {
    std::string text = param.name + "=" + (param.isChoice() ? param.entryNames[static_cast<size_t>(param.defaultValue)]
                                                            : std::to_string(param.defaultValue));
    if (param.isChoice()) {
        std::string entries;
        for (const std::string &entry : param.entryNames) entries += (entries.empty() ? "" : "|") + entry;
        return text + " (" + entries + ")";
    }
    return text + " (" + param.allowedText() + ")";
}

// Options after the command: only --ops (and, for demo, --size and DIR).
std::vector<std::string> commonOnly(const std::vector<std::string> &args, CommonOptions &common, std::optional<Size> *size) {
    // Collects the arguments that are not options, in their order; each caller decides how many it
    // accepts.
    std::vector<std::string> rest;
    // Starts at 2 because args[0] is the program and args[1] the command.
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Accepts both "--ops=DIR" and "--ops DIR". The second form advances i, so the loop does
        // not see the value again as an argument of its own. The word after the option is taken
        // whatever it looks like, even with a leading dash.
        auto value = [&](const std::string &option) {
            if (arg.size() > option.size() && arg[option.size()] == '=') return arg.substr(option.size() + 1);
            if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
            return args[++i];
        };
        // The test for "--ops=" includes the equals sign, so a longer option that merely begins
        // with --ops is refused as unknown. When an option is repeated, the last value stands.
        if (arg == "--ops" || arg.rfind("--ops=", 0) == 0) common.opsDir = value("--ops");
        else if (size && (arg == "--size" || arg.rfind("--size=", 0) == 0)) *size = parseSize(value("--size"));
        else if (arg.size() > 1 && arg[0] == '-') throw UsageError("unknown option " + arg + " (see ophost --help)");
        else rest.push_back(arg);
    }
    return rest;
}

int list(const std::vector<std::string> &args) {
    CommonOptions common;
    if (!commonOnly(args, common, nullptr).empty()) throw UsageError("list takes no arguments besides --ops");
    const std::string folder = opsFolder(common);
    std::vector<std::string> problems;
    const auto operators = opkit::loadOperators(folder, problems);
    // Problems go to standard error and do not stop the listing, so standard output carries only
    // the table and can be piped.
    for (const std::string &problem : problems) std::fprintf(stderr, "ophost: %s\n", problem.c_str());
    if (operators.empty()) throw opkit::Error("no plug-ins in " + folder);
    // A first pass finds the longest name, so that the columns line up in the second.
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

int info(const std::vector<std::string> &args) {
    CommonOptions common;
    const std::vector<std::string> rest = commonOnly(args, common, nullptr);
    // Checked before the folder is searched, so a wrong call is reported as a usage error even
    // where no ops folder exists.
    if (rest.size() != 1) throw UsageError("info takes one operator's name");
    const auto op = loadByName(opsFolder(common), rest[0]);
    std::printf("%s\n  ident   %s\n  kind    %s (%s)\n  layout  %s\n  file    %s\n", op->name().c_str(), op->ident().c_str(),
                op->kindText(), op->isFilter() ? "one source, --in0" : "two sources, --in0 and --in1",
                op->layoutText(), op->path().c_str());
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

int render(const std::vector<std::string> &args) {
    CommonOptions common;
    // Parsing comes first and also fills common, which opsFolder needs on the next line. A mistake
    // in the options is thus reported before any plug-in is loaded.
    const RenderOptions options = parseRenderOptions(args, 2, common);
    const auto op = loadByName(opsFolder(common), options.name);
    renderRun(*op, options, true);
    return 0;
}

int join(const std::vector<std::string> &args) {
    CommonOptions common;
    const JoinOptions options = parseJoinOptions(args, 2, common);
    const auto op = loadByName(opsFolder(common), options.with);
    joinClips(*op, options, true);
    return 0;
}

int demo(const std::vector<std::string> &args) {
    CommonOptions common;
    std::optional<Size> size;
    // Passing the address of size is what makes --size valid here; list and info pass a null
    // pointer, and the same option is refused there as unknown.
    const std::vector<std::string> rest = commonOnly(args, common, &size);
    if (rest.size() > 1) throw UsageError("demo takes at most one folder");
    const std::string folder = rest.empty() ? "demo" : rest[0];
    const std::string ops = opsFolder(common);
    std::vector<std::string> problems;
    const auto operators = opkit::loadOperators(ops, problems);
    for (const std::string &problem : problems) std::fprintf(stderr, "ophost: %s\n", problem.c_str());
    // Comes after the problems are printed, so the reasons for an empty result appear before this
    // error.
    if (operators.empty()) throw opkit::Error("no plug-ins in " + ops);
    const int failures = runDemo(operators, folder, size.value_or(Size{720, 576}));
    std::printf("ophost demo: %zu operator%s in %s/index.html%s\n", operators.size(), operators.size() == 1 ? "" : "s",
                folder.c_str(), failures ? " (some failed, see above)" : "");
    // The status reflects what runDemo counted. Plug-ins that could not be loaded are reported
    // above but do not change it.
    return failures ? 1 : 0;
}

} // namespace
} // namespace ophost

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // Stays empty when no command was given, which the throw at the end of the try block uses to
    // choose its message.
    const std::string command = args.size() > 1 ? args[1] : "";
    try {
        if (command == "list") return ophost::list(args);
        if (command == "info") return ophost::info(args);
        if (command == "render") return ophost::render(args);
        if (command == "join") return ophost::join(args);
        if (command == "demo") return ophost::demo(args);
        // Help is recognised only in the command's place; "ophost list --help" reaches commonOnly
        // and is refused as an unknown option.
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(ophost::helpText, stdout);
            return 0;
        }
        // Thrown inside the try block on purpose: the handler below turns it into one line and
        // status 2, like the usage errors of the commands.
        throw ophost::UsageError(command.empty() ? "no command given (see ophost --help)"
                                                 : "unknown command '" + command + "' (see ophost --help)");
    } catch (const ophost::UsageError &error) {
        std::fprintf(stderr, "ophost: %s\n", error.what());
        return 2;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ophost: out of memory\n");
        return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "ophost: %s\n", error.what());
        return 1;
    }
}
