// The manual page ophost(1), made from the command-line declarations (the
// commands and every option, as --help shows them) and the text below for
// what the options do not say: inputs and outputs, exit statuses,
// environment, files and examples.
#include "manual.h"

#include "declarations.h"

#include <CLI/CLI.hpp>

#include <sstream>

namespace ophost {
namespace {

// One row that serves two outputs: entries() turns it into roff for the manual page and
// statusTable() into a Markdown table row. The text must suit both, so a `|` in it would open
// another table cell, and a line break would end the table row early.
struct Entry {
    const char *name;
    const char *meaning; // `code` is shown as code
};

// Every exit status main() returns.
const Entry exitStatuses[] = {
    {"0", "success: everything the command was to write is written (for `--help`, `list`, `info`: printed)"},
    {"1", "the run failed: an input that cannot be read, a plug-in that cannot be loaded or whose render fails, an "
          "output that cannot be written (every output file is left as it was), memory running out, standard output "
          "closed by its reader; `demo` when any operator failed"},
    {"2", "the command line is wrong: an unknown command, option or operator, a `--set` name or value the operator "
          "does not have, a missing or malformed value (a duration is decimal: `1.5s`, never `0x10s` or `1e1s`), "
          "`--position` beyond `--length` or `--length 0`, options that do not go together, an option of an output "
          "the run does not write (`--crf`, `--codec`, `--bitrate` and the other encoder options without a video "
          "file output, `--sheet-frames` without `--sheet`, as `--chroma` and `--rate`), one stream given as two "
          "inputs (`join p p` with `p` a named pipe: a stream can be read once); nothing is read or written"},
    {"128 + N", "interrupted by signal N (SIGHUP 129, SIGINT 130, SIGTERM 143): one line `ophost: interrupted; "
                "nothing written`, every output file left as it was and no temporary file"},
};

// Every environment variable ophost and its libraries read.
const Entry environment[] = {
    {"TMPDIR", "the folder (default `/tmp`) for the stream `--spool` copies to count its frames, and for the "
               "private plug-in copies of `-j` when the system gives no memory file; both unnamed, so none is "
               "left behind"},
    {"OPKIT_ISA", "`plain`, `sse2` or `avx2`: the colour conversion rows to use, when the processor has them "
                  "(default: the best it has); every choice gives the same bytes"},
};

// Plain text that goes through body(): a `\n` here starts a new paragraph, and a line that started
// with a space would become a list item. Option names are written with plain minus signs, since
// escaped() adds the roff escapes.
const char description[] =
    "ophost loads operator plug-ins (filters and transitions, one shared library each) from an ops folder, shows "
    "their parameters and renders them on pictures, YUV4MPEG2 streams and video files. A filter takes one source "
    "(--in0), a transition two (--in0 and --in1); a run of N frames renders positions 0 .. N-1 of a run of length "
    "N-1. Parameters are set by name or number with --set, as ophost info shows them.\n"
    "ophost --help and ophost COMMAND --help print the options below; both are made from the same declarations as "
    "this page.";

const char inputsAndOutputs[] =
    "Inputs: PNG files; YUV4MPEG2 files, standard input (-) and any input that is not a regular file (a pipe, "
    "/dev/stdin, <(...)), read as a stream as it comes; raw .packed and .planar files with --size WxH; the built-in "
    "pictures pattern:bars, pattern:gradient, pattern:checker and pattern:rings; and any video file or image "
    "sequence FFmpeg's libraries open. Pictures read from files may have at most 8192 x 8192 pixels unless "
    "--max-pixels says otherwise.\n"
    "Outputs: PNG (out_%04d.png for a run), YUV4MPEG2 (- for standard output), raw files, video files (.mp4, .mkv, "
    ".mov, .webm, .avi, .nut) and PNG contact sheets. Regular files are written under hidden temporary names and "
    "renamed only when the whole run has succeeded, all outputs of a run together, so a failed or interrupted run "
    "leaves every output path as it was. Named pipes and character devices are written as the run goes. Every "
    "destination is checked before anything is written: a folder in the way, an unwritable folder, an input, or "
    "two outputs naming one file stop the run.\n"
    "Errors are one line on standard error, starting ophost:. A progress bar is drawn on standard error for runs "
    "when it is a terminal.";

// Describes the `ophost --help` row under COMMANDS, which has no CLI::App behind it to take a
// description from.
const char helpDescription[] = "the options of every command, as below; ophost COMMAND --help those of one";

// `what` is set as running text, while `command` is printed between .EX and .EE, where line breaks
// are kept. A command with `\n` in it therefore shows on two lines, as the pipe example does.
struct Example {
    const char *what, *command;
};

const Example examples[] = {
    {"Every plug-in found, and one plug-in's parameters:", "ophost list\nophost info Tint"},
    {"One picture, a parameter by name:", "ophost render Tint --in0 photo.png --set angle=120 -o tinted.png"},
    {"A filter on a video file, the audio copied:", "ophost render Tint --in0 clip.mp4 --set mode=animated -o "
                                                    "tinted.mp4"},
    {"Two clips joined by a one-second transition:", "ophost join a.mp4 b.mp4 --with Squeeze --duration 1s -o ab.mp4"},
    {"Eight frames of a transition on a contact sheet:",
     "ophost render Furl --in0 a.mp4 --in1 b.mp4 --frames 25 --sheet furl.png --sheet-frames 8"},
    {"Through a pipe, frame by frame:", "ffmpeg -i clip.mp4 -f yuv4mpegpipe -pix_fmt yuv420p - |\n"
                                        "  ophost render Tint --in0 - -o - | ffmpeg -i - tinted.mp4"},
    {"Completion in the running bash:", "source <(ophost completion bash)"},
};

// Text for roff: backslashes and minus signs escaped (so that options
// copied from the page are typed with a hyphen-minus), `code` in bold, and
// a line that would start with a control character guarded.
std::string escaped(const std::string &text) {
    std::string out;
    // The state starts anew with each call and nothing closes it at the end, so backticks must
    // come in pairs within one text. An odd one would leave bold on for whatever follows on the
    // page.
    bool code = false;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else if (c == '`') out += (code = !code) ? "\\fB" : "\\fR";
        else out += c;
    }
    return out;
}

// escaped() as lines of input, each ending in a line break.
std::string roff(const std::string &text) {
    // Escaping comes before the split into lines, so a bold span may run across a line break. It
    // also comes before the guard is added, as the guard's own backslash would otherwise be
    // escaped and printed.
    const std::string out = escaped(text);
    std::string guarded;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // A line that begins with a file suffix, such as `.mov, .webm`, would be taken for a
        // request and vanish from the page. The zero-width \& in front makes it text.
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) guarded += "\\&";
        guarded += line + "\n";
    }
    return guarded;
}

// A description as --help has it: a line break starts a new paragraph;
// lines indented by spaces are items of a list, set in by two ens. Under
// an option's heading (`underHeading`) every paragraph after the first is
// kept at the heading's indent.
std::string body(const std::string &text, bool underHeading) {
    std::string out;
    std::istringstream lines(text);
    bool first = true, inList = false, inset = false;
    for (std::string line; std::getline(lines, line);) {
        // An empty line or one of spaces alone gives npos. It is then no list item and takes the
        // paragraph branch with empty text.
        const size_t start = line.find_first_not_of(' ');
        const bool item = start != std::string::npos && start > 0;
        // The first paragraph follows the heading's .TP directly and needs no request of its own.
        // If the text opens with a list item instead, this is passed over and the item is set in
        // like later ones.
        if (first && underHeading && !item) {
            out += roff(line);
            first = false;
            continue;
        }
        // .RS is opened once, at the first paragraph that needs it, because .PP and .IP would
        // otherwise fall back to the section's margin. A description of one paragraph gets neither
        // .RS nor .RE.
        if (underHeading && !inset) {
            out += ".RS\n";
            inset = true;
        }
        // The space between paragraphs is switched off on entering a list and back on when leaving
        // it, so items stand close together. For `a`, `  b`, `  c`, `d` under a heading the
        // requests are .RS, .PD 0, .IP, .IP, .PD, .PP, .RE.
        if (item && !inList) out += ".PD 0\n";
        if (!item && inList) out += ".PD\n";
        // The very first paragraph of a section gets no .PP, as the heading before it has already
        // begun one.
        out += item ? ".IP \"\" 2\n" : first ? "" : ".PP\n";
        out += roff(start == std::string::npos ? "" : line.substr(start));
        inList = item;
        first = false;
    }
    // A text that ends inside its list has not yet restored the spacing. Without this the setting
    // would carry over to the options and sections that follow.
    if (inList) out += ".PD\n";
    if (inset) out += ".RE\n";
    return out;
}

// "ophost render NAME [options]" with the program and command in bold and
// the operands in italics.
std::string synopsisLine(const std::string &usage) {
    // `ophost demo [DIR] [options]` gives two bold words, then DIR and options in italics with
    // their brackets left upright. The words come from usage(), or from the fixed `ophost --help`,
    // whose second word counts as the command.
    std::istringstream words(usage);
    std::string out, word;
    for (int k = 0; words >> word; ++k) {
        if (k) out += " ";
        if (k < 2) out += "\\fB" + escaped(word) + "\\fR";
        else if (word.front() == '[') out += "[\\fI" + escaped(word.substr(1, word.size() - 2)) + "\\fR]";
        else out += "\\fI" + escaped(word) + "\\fR";
    }
    return out + "\n";
}

// "\fB\-j\fR \fIN\fR, \fB\-\-jobs\fR \fIN\fR"
std::string optionHeading(const CLI::Option &option) {
    std::string text;
    // The type carries its own leading space and is repeated after each name, so an option without
    // a type ends right after the name.
    const std::string type = option.get_type_name().empty() ? "" : " \\fI" + escaped(option.get_type_name()) + "\\fR";
    for (const std::string &name : option.get_snames())
        text += (text.empty() ? "" : ", ") + ("\\fB\\-" + escaped(name) + "\\fR") + type;
    for (const std::string &name : option.get_lnames())
        text += (text.empty() ? "" : ", ") + ("\\fB\\-\\-" + escaped(name) + "\\fR") + type;
    return text + "\n";
}

// Takes a half-open range, as std::begin and std::end give it. roff() ends the name with a line
// break, which leaves the name alone on the .B line as the tag and the meaning as the paragraph
// beside it.
std::string entries(const Entry *begin, const Entry *end) {
    std::string out;
    for (const Entry *entry = begin; entry != end; ++entry)
        out += ".TP\n.B " + roff(entry->name) + roff(entry->meaning);
    return out;
}

} // namespace

std::string manualPage() {
    std::string page = ".\\\" ophost(1), made by `ophost manual` from ophost's command-line declarations.\n"
                       ".TH OPHOST 1 \"\" \"ophost\" \"User Commands\"\n"
                       ".SH NAME\nophost \\- renders video operator plug\\-ins on pictures and video\n";
    // The app exists just for the length of this call, so all that is read from the declarations
    // must be added to the page inside the lambda. The sections after it come from constants and
    // need no app.
    useDeclarations([&page](const CLI::App &app) {
        const std::vector<const CLI::App *> commands = commandsOf(app);
        // Fill mode is off between .nf and .fi, so the usage lines are not run together into one
        // paragraph.
        page += ".SH SYNOPSIS\n.nf\n";
        for (const CLI::App *command : commands) page += synopsisLine(usage(*command));
        page += "\\fBophost\\fR [\\fICOMMAND\\fR] \\fB\\-\\-help\\fR\n.fi\n";
        page += ".SH DESCRIPTION\n" + body(description, false);
        page += ".SH COMMANDS\n";
        for (const CLI::App *command : commands)
            page += ".TP\n" + synopsisLine(usage(*command)) + body(command->get_description(), true);
        page += ".TP\n" + synopsisLine("ophost --help") + roff(helpDescription);
        page += ".SH OPTIONS\n";
        for (const OptionGroup &group : optionGroups(commands)) {
            page += ".SS " + roff(group.name);
            for (const CLI::Option *option : group.options)
                page += ".TP\n" + optionHeading(*option) + body(option->get_description(), true);
        }
    });
    page += ".SH INPUTS AND OUTPUTS\n" + body(inputsAndOutputs, false);
    page += ".SH EXIT STATUS\n" + entries(std::begin(exitStatuses), std::end(exitStatuses));
    page += ".SH ENVIRONMENT\n" + entries(std::begin(environment), std::end(environment));
    // The path is built from macros set outside this code. The first is made a std::string because
    // two string literals cannot be joined with +.
    page += ".SH FILES\n.TP\n.I " + roff(std::string(OPHOST_INSTALL_PREFIX) + "/" + OPHOST_INSTALL_OPS) +
            roff("the installed plug-ins, in ops/ beside the folder the program is in (as a build's are beside its "
                 "bin/); --ops DIR names another folder");
    page += ".TP\n.I " + roff(std::string(OPHOST_INSTALL_PREFIX) + "/" + OPHOST_INSTALL_LIBS + "/opkitvideo.so") +
            roff("the video module, which holds all of ophost's use of FFmpeg's libraries: loaded from lib/ beside the "
                 "folder the program is in, the first time a run reads or writes a video file");
    page += ".TP\n.I " + roff(std::string(OPHOST_INSTALL_PREFIX) + "/" + OPHOST_INSTALL_COMPLETIONS + "/ophost") +
            roff("the bash completion script, which bash-completion loads when ophost is first completed");
    page += ".SH EXAMPLES\n";
    // Here the sentence is an ordinary paragraph and the command an indented block of its own.
    // roff() supplies the line break that .EE needs in front of it to be seen as a request.
    for (const Example &example : examples)
        page += ".PP\n" + roff(example.what) + ".PP\n.RS 4\n.EX\n" + roff(example.command) + ".EE\n.RE\n";
    page += ".SH SEE ALSO\n.BR ffmpeg (1),\n.BR bash (1)\n";
    return page;
}

// The meanings go in unescaped, since their backticks already mark code in Markdown. Variable
// names get backticks here, while the exit statuses stay plain text.
std::string statusTable() {
    std::string table = "| Exit status or variable | When, and what it does |\n|---|---|\n";
    for (const Entry &entry : exitStatuses) table += "| " + std::string(entry.name) + " | " + entry.meaning + " |\n";
    for (const Entry &entry : environment) table += "| `" + std::string(entry.name) + "` | " + entry.meaning + " |\n";
    return table;
}

} // namespace ophost
