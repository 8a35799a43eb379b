// What the build makes from ophost's command-line declarations besides the
// parser: the manual page (rendered by groff and man as an installation
// shows it, and holding every command and option --help shows) and the bash
// completion script (run in bash with the variables bash sets for a
// completion, and found by bash-completion's own loader), and the README's
// table of exit statuses and environment variables.
#include "manual.h"
#include "ophost_run.h"

#include <gtest/gtest.h>

#include <sstream>

using ophosttest::readFile;
using ophosttest::shell;

namespace {

const std::string manualFile = std::string(OPHOST_SHARE_DIR) + "/man/man1/ophost.1";
const std::string completionFile = std::string(OPHOST_SHARE_DIR) + "/bash-completion/completions/ophost";

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Manual, RendersWithoutWarnings) {
    EXPECT_EQ(shell("(groff -ww -rCHECKSTYLE=3 -man -z '" + manualFile + "' 2>&1)"), "");
    EXPECT_EQ(shell("(MANPAGER=cat man --warnings -l '" + manualFile + "' 2>&1 >/dev/null)"), "");
}

// Every heading of --help, the program's and each command's (a command's
// usage line, an option's names with their value), is a heading of the
// page: a line of its own at the page's indent of seven columns.
TEST(Manual, HoldsEveryCommandAndOptionOfHelp) {
    const std::vector<std::string> page = lines(shell("groff -man -Tascii -P-cbou -rLL=200n '" + manualFile + "'"));
    // A heading shorter than the indent has its text beside it.
    const auto onPage = [&](const std::string &heading) {
        return std::any_of(page.begin(), page.end(), [&](const std::string &line) {
            return line == "       " + heading ||
                   (heading.size() < 6 && line.rfind("       " + heading + "  ", 0) == 0);
        });
    };
    int headings = 0;
    for (const std::string command : {"", "list", "info", "render", "join", "demo", "completion"}) {
        const auto help = command.empty() ? ophosttest::ophost({"--help"}) : ophosttest::ophost({command, "--help"});
        ASSERT_EQ(help.status, 0) << command;
        for (const std::string &line : lines(help.out)) {
            if (line.rfind("  -", 0) != 0 && line.rfind("  ophost ", 0) != 0) continue;
            const std::string heading = line.substr(2, line.find("  ", 2) - 2);
            EXPECT_TRUE(onPage(heading)) << "ophost " << command << " --help: " << heading;
            ++headings;
        }
    }
    // The program's --help names every command and the options of all.
    EXPECT_GT(headings, 40);
}

// Completes `line` (the command line up to the cursor) in `folder` as bash would: the
// script sourced, COMP_WORDS split at blanks, = and : as bash splits them,
// COMP_CWORD, COMP_LINE and COMP_POINT set, _ophost called with the command,
// the word and the one before; the words offered, sorted, one a line.
std::string complete(const std::string &folder, const std::string &line) {
    const std::string script = "source '" + completionFile + "'\n" + R"(line=$1
COMP_LINE=$line
COMP_POINT=${#line}
spaced=${line//=/ = }
spaced=${spaced//:/ : }
read -ra COMP_WORDS <<<"$spaced"
[[ $line == *[[:blank:]] || $line == *= || $line == *: ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_ophost ophost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
)";
    ophosttest::writeFile(folder + "/../complete.sh", script);
    return shell("cd '" + folder + "' && bash ../complete.sh '" + line + "'");
}

struct CompletionCase {
    std::string line; // after the program's name
    std::string words;
};

class CompletionWords : public ophosttest::Scratch {};

TEST_F(CompletionWords, AreWhatTheWordBeingCompletedCanBe) {
    std::filesystem::create_directories(path("work/sub"));
    ophosttest::writeFile(path("work/clip.mp4"), "");
    ophosttest::writeFile(path("work/photo.png"), "");
    const CompletionCase cases[] = {
        {" ", "--help\n-h\ncompletion\ndemo\ninfo\njoin\nlist\nrender\n"},
        {" re", "render\n"},
        {" render T", "Tint\nTwinkle\nTwofold\n"},
        {" info Sm", "Smear\n"},
        {" render Tint --sp", "--spool\n"},
        {" render Tint --set ", "angle=\nmode=\n"},
        {" render Tint --spool --set m", "mode=\n"},
        // After = and :, bash replaces only what follows them.
        {" render Tint --set mode=a", "animated\n"},
        {" render Border --set direction=top-", "top-left\ntop-right\n"},
        {" render Tint --set angle=", ""},
        {" render Tint --in0 p", "pattern:bars\npattern:checker\npattern:gradient\npattern:rings\nphoto.png\n"},
        {" render Tint --in0 pattern:r", "rings\n"},
        {" render Tint --in0=pattern:g", "gradient\n"},
        {" render Tint -o c", "clip.mp4\n"},
        {" render Tint --matrix ", "601\n709\n"},
        {" render Tint --matrix=7", "709\n"},
        {" render Tint --frames ", ""},
        {" join a.mp4 b.mp4 --with S", "Seesaw\nSever\nSqueeze\n"},
        {" join a.mp4 b.mp4 --with Squeeze --set squeezeDirection=", "horizontal\nvertical\n"},
        {" join c", "clip.mp4\n"},
        {" demo ", "sub\n"},
        {" completion ", "bash\n"},
        {" render --ops " OPHOST_TEST_OPS " P", "Pick\nProbe\n"},
    };
    for (const CompletionCase &c : cases)
        EXPECT_EQ(complete(path("work"), std::string(OPHOST_BINARY) + c.line), c.words) << "ophost" << c.line;
}

// bash-completion's loader finds the script in <datadir>/bash-completion/
// completions for a folder of XDG_DATA_DIRS (by default /usr/local/share
// and /usr/share, where an installation puts it), here the build's share/.
TEST(Completion, BashCompletionLoadsIt) {
    EXPECT_EQ(shell("XDG_DATA_DIRS='" OPHOST_SHARE_DIR "' bash -c 'source /usr/share/bash-completion/bash_completion "
                    "&& __load_completion ophost && complete -p ophost'"),
              "complete -F _ophost ophost\n");
}

TEST(Completion, PrintedByTheProgramIsWhatTheBuildInstalls) {
    const auto printed = ophosttest::ophost({"completion", "bash"});
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, readFile(completionFile));
    const auto other = ophosttest::ophost({"completion", "fish"});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err, "ophost: completion knows bash, not 'fish'\n");
}

TEST(StatusTable, IsTheReadmes) {
    EXPECT_NE(readFile(std::string(OPHOST_SOURCE_DIR) + "/README.md").find(ophost::statusTable()), std::string::npos)
        << "README.md should hold this table:\n"
        << ophost::statusTable();
}

} // namespace
