// ophost under faults, end to end: a command line that is wrong, outputs
// that cannot be written or are not regular files, readers that go away,
// inputs that claim more than they hold, and signals in the middle of a run.
// Each case says what the run must exit with, what it must say, and what
// the folder must hold afterwards.
#include "ophost_run.h"

#include "opkit/instances.h"
#include "outputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

// The program must declare this itself. shell() hands it on unchanged, while LongRun builds a copy
// with another TMPDIR.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using ophosttest::readFile;
using ophosttest::writeFile;

// What a case's folder holds before or after a run, by name: the file's
// bytes, or one of the markers below.
using Contents = std::map<std::string, std::string>;
// Markers are told from file content by comparing the text, so a case cannot describe a regular
// file whose bytes are exactly a marker.
const std::string aDirectory = "<directory>"; // a folder
const std::string aFifo = "<fifo>";           // a named pipe
// Only expect() knows this one. In a `before` list make() would write the five characters as they
// stand.
const std::string anyBytes = "<any>";         // after: a file of any content but not empty
// A prefix, not a whole value: "<link>o.png" makes a link to o.png in the same folder. Afterwards
// expect() checks that the name is still a link, not where it leads.
const std::string linkTo = "<link>";          // before: "<link>target", a symbolic link
// make() appends the quoted name as ffmpeg's output file, so ARGS hold the inputs and options but
// no output. In an `after` list it means any content that is not empty.
const std::string byFfmpeg = "<ffmpeg>";      // before: "<ffmpeg>ARGS", the file ffmpeg ARGS makes

// One row of the tables below. The rows are written as positional aggregates, so a new member
// belongs at the end with a default, as maxRssKiB is; elsewhere it would shift the values of the
// existing rows.
struct FaultCase {
    const char *label;
    // A bash command run in the case's folder; $O is ophost, $OPS the test
    // plug-ins' folder, $S scripts/render-shards.sh for this ophost.
    std::string command;
    // The exit status of the whole bash command, so a command with several steps must end in the
    // one whose status counts, or save it and exit with it.
    int status;
    // When it is not empty, standard error must also be a single line that starts with "ophost: ",
    // so a command with several runs may let only one of them speak.
    const char *message;    // a fragment of standard error; "" when it must stay empty
    // `after` lists names directly in the folder and is compared exactly. Content of a subfolder
    // is not looked at, so a case that cares writes a listing into a file.
    Contents before, after; // after: every name in the folder, nothing more
    // When memory is the point: the most the run may hold resident, in KiB
    // (the largest of the shell and what it ran, from wait4).
    long maxRssKiB = 0;
};

// gtest finds this by argument-dependent lookup. Without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.label; }

// The status stays -1 when bash could not be started, which no case expects, so such a run fails
// its test.
struct ShellResult {
    int status = -1;
    std::string err;
    long maxRssKiB = 0;
};

// Starts `argv` with standard input and output on /dev/null and standard
// error into the file `err`, in `environment`; 0 when it did not start.
pid_t start(std::vector<std::string> argv, const std::string &err, char **environment) {
    // `argv` is taken by value, so these pointers lead to strings this function owns and may hand
    // out as writable. The vector of strings does not change after this, and the list must end in
    // a null pointer.
    std::vector<char *> pointers;
    for (std::string &arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // The child carries these out in the order they are added, before the program starts.
    // Redirections inside a bash command come later and so win over them.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // O_TRUNC empties the file, so text from an earlier run with the same path cannot be taken for
    // this one's.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The signals as a terminal's foreground job has them, whatever this
    // process came with (a background job ignores SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal that is ignored stays ignored across exec. Without this reset a test run started in
    // the background would hand an ignored SIGINT to the child, and the interrupt cases would
    // never end their run.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The set given above has no effect unless this flag is set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    // posix_spawn returns an error number and may leave `child` unset, so failure is turned into 0
    // here. It does not search PATH, so argv[0] has to be a path.
    if (posix_spawn(&child, argv[0].c_str(), &actions, &attributes, pointers.data(), environment) != 0) child = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Runs `command` under bash in `folder`, standard input /dev/null unless
// the command says otherwise.
ShellResult shell(const std::string &folder, const std::string &command) {
    // Beside the folder and not in it, so it does not count among the names expect() lists. A
    // command can read it while it runs as ../stderr, which pipeWithoutAReader and similar loops
    // use.
    const std::string err = folder + "/../stderr";
    // The folder and $O are put in single quotes, so their paths must not contain one. $S holds a
    // script together with its first option, so the cases write it unquoted and bash splits it at
    // spaces.
    const std::string script = "cd '" + folder + "' && O='" OPHOST_BINARY "' OPS='" + ophosttest::testOps +
                               "' S='" OPHOST_SOURCE_DIR "/scripts/render-shards.sh --ophost " OPHOST_BINARY "'; " +
                               command;
    ShellResult result;
    if (const pid_t child = start({"/bin/bash", "-c", script}, err, environ)) {
        int status = 0;
        struct rusage usage {};
        // wait4 reports the peak of the largest process among bash and the children it waited for,
        // not their sum. Linux gives ru_maxrss in KiB, the unit of FaultCase::maxRssKiB.
        wait4(child, &status, 0, &usage);
        result.maxRssKiB = usage.ru_maxrss;
        // Folds a death by signal into the number a shell would show: SIGKILL, signal 9, becomes
        // 137.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Read and removed before returning, because make() may run ffmpeg through this same function
    // before the case's own command.
    result.err = readFile(err);
    fs::remove(err);
    return result;
}

// Each case gets a root of its own with `work`, where the command runs and whose names are
// checked, and `tmp`, its TMPDIR. What a command puts into `..` lands in the root, is not checked,
// and goes away with it.
class Faults : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/ophost-faults-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        dir_ = root_ + "/work";
        tmp_ = root_ + "/tmp";
        fs::create_directory(dir_);
        fs::create_directory(tmp_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Entries are made in name order, since Contents is a map. A link such as l.png therefore
    // comes before its target t.png, which a symbolic link allows.
    void make(const Contents &contents) const {
        for (const auto &[name, bytes] : contents) {
            const std::string path = dir_ + "/" + name;
            // Whole markers are tried first, then the prefixes; rfind with position 0 asks whether
            // the text starts there. What matches none of them is written as the file's content.
            if (bytes == aDirectory) fs::create_directory(path);
            else if (bytes == aFifo) ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            else if (bytes.rfind(linkTo, 0) == 0) fs::create_symlink(bytes.substr(linkTo.size()), path);
            else if (bytes.rfind(byFfmpeg, 0) == 0) {
                // ffmpeg does not create folders, so a name with a folder in it needs that folder
                // first.
                fs::create_directories(fs::path(path).parent_path());
                ASSERT_EQ(
                    shell(dir_, "ffmpeg -nostdin -v error " + bytes.substr(byFfmpeg.size()) + " '" + name + "'").status,
                    0)
                    << name;
            } else writeFile(path, bytes);
        }
    }

    // The names must match exactly, so a missing file and a left-over one both fail. The directory
    // iterator also returns names that begin with a dot, so a forgotten temporary file is seen.
    void expect(const Contents &after) const {
        std::vector<std::string> names, wanted;
        for (const auto &entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        // The iterator has no fixed order. Sorting strings gives the order in which the map yields
        // its keys, so the two lists can be compared directly.
        std::sort(names.begin(), names.end());
        for (const auto &[name, bytes] : after) wanted.push_back(name);
        EXPECT_EQ(names, wanted) << "the folder afterwards";
        for (const auto &[name, bytes] : after) {
            const std::string path = dir_ + "/" + name;
            // The link test must come before the content tests: readFile would follow a link and
            // report the target, which is listed under its own name.
            if (bytes == aDirectory) EXPECT_TRUE(fs::is_directory(path)) << name;
            else if (bytes == aFifo) EXPECT_TRUE(fs::is_fifo(path)) << name;
            else if (bytes.rfind(linkTo, 0) == 0) EXPECT_TRUE(fs::is_symlink(path)) << name;
            else if (bytes == anyBytes || bytes.rfind(byFfmpeg, 0) == 0) EXPECT_FALSE(readFile(path).empty()) << name;
            else EXPECT_EQ(readFile(path), bytes) << name;
        }
        // Checked after each case, successful or not, so no copy of a plug-in and no scratch file
        // may outlive a run.
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(tmp_)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{}) << "left in TMPDIR";
    }

    std::string root_, dir_, tmp_;
};

// Prepares the folder, runs the command once and then checks status, message, memory and folder.
// These are EXPECTs, so a single failure shows all of what went wrong.
TEST_P(Faults, ExitSayAndLeaveWhatTheCaseSays) {
    const FaultCase &c = GetParam();
    make(c.before);
    // Exported, so it reaches every program the command starts. The ffmpeg runs in make() come
    // earlier and use the TMPDIR of the test process.
    const ShellResult r = shell(dir_, "export TMPDIR='" + tmp_ + "'; " + c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Position 0 fixes the program's name at the start, the search may hit anywhere, and the count
    // of newlines demands exactly one line. Text from bash or another tool would break the first
    // or the last of these.
    if (*c.message) {
        EXPECT_EQ(r.err.rfind("ophost: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
        // An empty message is a demand for silence: a warning in a successful run fails the case.
        EXPECT_EQ(r.err, "");
    }
    // 0 means the case sets no limit.
    if (c.maxRssKiB) {
        EXPECT_LE(r.maxRssKiB, c.maxRssKiB) << "max RSS in KiB";
    }
    expect(c.after);
}

// ---- The command line --------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Faults,
    testing::Values(
        FaultCase{"flagGivenZero", "$O render Tint --size 4x2 --reduced=0 -o o.png", 2, "--reduced is a flag", {}, {}},
        FaultCase{"flagGivenNo", "$O render Tint --size 4x2 --reduced=no -o o.png", 2, "--reduced is a flag", {}, {}},
        FaultCase{
            "flagGivenTrue", "$O render Tint --size 4x2 --reduced=true -o o.png", 2, "--reduced is a flag", {}, {}},
        FaultCase{"helpGivenAValue", "$O render Tint --help=1", 2, "--help is a flag", {}, {}},
        FaultCase{"flagSetsTheFlag", "$O render Tint --size 4x2 --reduced -o o.png", 0, "", {}, {{"o.png", anyBytes}}},
        FaultCase{"octalLookingNumberIsDecimal",
                  "$O render Tint --size 4x2 --frames 010 -o o%d.png",
                  0,
                  "",
                  {},
                  {{"o0.png", anyBytes},
                   {"o1.png", anyBytes},
                   {"o2.png", anyBytes},
                   {"o3.png", anyBytes},
                   {"o4.png", anyBytes},
                   {"o5.png", anyBytes},
                   {"o6.png", anyBytes},
                   {"o7.png", anyBytes},
                   {"o8.png", anyBytes},
                   {"o9.png", anyBytes}}},
        FaultCase{"hexadecimalNumber",
                  "$O render Tint --size 4x2 --frames 0x10 -o o%d.png",
                  2,
                  "--frames takes a number 1..4294967295, not '0x10'",
                  {},
                  {}},
        FaultCase{"numberBelowItsRange",
                  "$O render Tint --sheet s.png --sheet-frames 0",
                  2,
                  "--sheet-frames takes a number 1..1000, not '0'",
                  {},
                  {}},
        FaultCase{"numberAboveItsRange",
                  "$O render Tint --preview 40000 -o o.png",
                  2,
                  "--preview takes a number 1..32767",
                  {},
                  {}},
        FaultCase{"valueMissing", "$O render Tint -o o.png --frames", 2, "--frames needs a value", {}, {}},
        FaultCase{"unknownOption", "$O render Tint --frobnicate -o o.png", 2, "unknown option --frobnicate", {}, {}},
        FaultCase{"argumentTooMany", "$O render Tint Border -o o.png", 2, "unexpected argument 'Border'", {}, {}},
        FaultCase{"noOperator", "$O render -o o.png", 2, "render needs an operator's name", {}, {}},
        FaultCase{"noCommand", "$O", 2, "no command given", {}, {}},
        FaultCase{"listWithAnArgument", "$O list Tint", 2, "list takes no arguments besides --ops", {}, {}},
        FaultCase{"infoWithTwoNames", "$O info Tint Border", 2, "info takes one operator's name", {}, {}},
        FaultCase{"demoWithTwoFolders", "$O demo a b", 2, "demo takes at most one folder", {}, {}},
        FaultCase{"lastOfARepeatedOptionCounts",
                  "$O render Tint --size 4x2 -o a.png -o b.png",
                  0,
                  "",
                  {},
                  {{"b.png", anyBytes}}},
        FaultCase{"optionsBeforeTheName", "$O render --size 4x2 -o o.png Tint", 0, "", {}, {{"o.png", anyBytes}}},
        // What the command line names must exist and fit: exit 2.
        FaultCase{"unknownOperator", "$O render Nosuch -o o.png", 2, "unknown operator 'Nosuch'", {}, {}},
        FaultCase{"unknownParameter",
                  "$O render Tint --size 4x2 --set nosuch=1 -o o.png",
                  2,
                  "Tint has no parameter 'nosuch'",
                  {},
                  {}},
        FaultCase{"unknownValue",
                  "$O render Tint --size 4x2 --set mode=nosuch -o o.png",
                  2,
                  "Tint mode takes one of fixed (0), animated (1), not 'nosuch'",
                  {},
                  {}},
        FaultCase{"positionBeyondLength",
                  "$O render Tint --size 4x2 --position 10 --length 5 -o o.png",
                  2,
                  "--position 10 is beyond --length 5",
                  {},
                  {}},
        FaultCase{"lengthZero",
                  "$O render Tint --size 4x2 --length 0 -o o.png",
                  2,
                  "--length takes a number 1..4294967295, not '0'",
                  {},
                  {}},
        FaultCase{"positionAtTheLength",
                  "$O render Tint --size 4x2 --position 5 --length 5 -o o.png",
                  0,
                  "",
                  {},
                  {{"o.png", anyBytes}}},
        // Durations are decimal: strtod's hexadecimal and exponents are refused.
        FaultCase{"hexadecimalDuration",
                  "$O join pattern:bars pattern:rings --with Squeeze --duration 0x10s -o o.y4m",
                  2,
                  "--duration takes frames N or seconds such as 1.5s, not '0x10s'",
                  {},
                  {}},
        FaultCase{"hexadecimalFloatDuration",
                  "$O join pattern:bars pattern:rings --with Squeeze --duration 0x1p3s -o o.y4m",
                  2,
                  "not '0x1p3s'",
                  {},
                  {}},
        FaultCase{"exponentDuration",
                  "$O join pattern:bars pattern:rings --with Squeeze --duration 1e1s -o o.y4m",
                  2,
                  "not '1e1s'",
                  {},
                  {}},
        // Options for outputs the run does not write are refused, as --chroma is.
        FaultCase{"crfForAPng",
                  "$O render Tint --size 4x2 --crf 20 -o o.png",
                  2,
                  "--crf sets the encoding of a video file output, and -o o.png is not one",
                  {},
                  {}},
        FaultCase{"codecForAStream",
                  "$O render Tint --size 4x2 --codec ffv1 -o o.y4m",
                  2,
                  "--codec sets the encoding of a video file output, and -o o.y4m is not one",
                  {},
                  {}},
        FaultCase{"bitrateWithoutAnOutput",
                  "$O render Tint --size 4x2 --bitrate 2M --sheet s.png",
                  2,
                  "--bitrate sets the encoding of a video file output, and there is no -o",
                  {},
                  {}},
        FaultCase{"sheetFramesWithoutASheet",
                  "$O render Tint --size 4x2 --sheet-frames 4 -o o.png",
                  2,
                  "--sheet-frames sets the frames of a contact sheet, and there is no --sheet",
                  {},
                  {}},
        FaultCase{"sheetLabelsWithoutASheet",
                  "$O render Tint --size 4x2 --sheet-labels time -o o.png",
                  2,
                  "--sheet-labels labels the pictures of a contact sheet, and there is no --sheet",
                  {},
                  {}},
        FaultCase{"sheetLabelsOfAnotherKind",
                  "$O render Tint --size 4x2 --sheet s.png --sheet-labels timecode",
                  2,
                  "--sheet-labels takes frame or time, not 'timecode'",
                  {},
                  {}},
        FaultCase{"crfForAJoinedStream",
                  "$O join pattern:bars pattern:rings --with Squeeze --crf 20 -o o.y4m",
                  2,
                  "--crf sets the encoding of a video file output, and -o o.y4m is not one",
                  {},
                  {}},
        // One range for every rate, 1..2147483647 each side: what a stream
        // is written with, ophost reads back; a container whose clock is
        // coarser than the frames refuses the rate rather than change it.
        FaultCase{"rateAboveTheRange",
                  "$O render Tint --size 4x2 --rate 2147483648 -o o.y4m",
                  2,
                  "--rate takes N or N:D frames a second, each 1..2147483647, not '2147483648'",
                  {},
                  {}},
        FaultCase{
            "rateAtTheTopReadsBack",
            "$O render Tint --size 4x2 --frames 2 --rate 2147483647:2147483646 -o r.y4m && "
            "$O render Tint --in0 r.y4m -o s.y4m && head -1 s.y4m > h",
            0,
            "",
            {},
            {{"r.y4m", anyBytes}, {"s.y4m", anyBytes}, {"h", "YUV4MPEG2 W4 H2 F2147483647:2147483646 Ip A1:1 C444\n"}}},
        FaultCase{
            "rateTheContainerCannotCarry",
            "$O render Tint --size 16x8 --frames 2 --rate 2147483647 --codec ffv1 -o r.mkv",
            1,
            "cannot write r.mkv: the matroska format's clock (1/1000 s) cannot carry 2147483647:1 frames a second",
            {},
            {}},
        // A stream can be read once.
        FaultCase{"oneStreamJoinedToItself",
                  "$O join p p --with Squeeze -o o.y4m",
                  2,
                  "p name one stream, which can be read once",
                  {{"p", aFifo}},
                  {{"p", aFifo}}},
        FaultCase{"oneStreamByTwoNames",
                  "$O render Squeeze --in0 p --in1 ./p --frames 2 -o o.y4m",
                  2,
                  "p and ./p name one stream, which can be read once",
                  {{"p", aFifo}},
                  {{"p", aFifo}}},
        FaultCase{"closedStandardInput", "$O render Tint --in0 - -o o.y4m <&-", 1, "standard input is closed", {}, {}}),
    ophosttest::ByLabel());

// ---- Outputs: all or nothing, one path each ------------------------------------------

const std::string old = "OLD\n";

// o_000.png .. o_<count - 1>.png, each of some content.
Contents pngRun(int count) {
    // The names match -o o_%03d.png. pngRun(101) covers o_000.png to o_100.png: the 100 frames of
    // sheetAfterALongRun and its sheet, which takes the next number.
    Contents contents;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "o_%03d.png", i);
        contents[name] = anyBytes;
    }
    return contents;
}

// Two outputs that lead to one file end with status 2; an output that cannot be written, or that
// is an input, ends with 1. Where a run is refused, `before` and `after` list the same old
// content, so a partial replacement shows. In sheetIsStandardOutput bash creates s.png before
// ophost starts, which is why an empty file is expected. numberedInputNotOverwritten keeps its
// checksums in ../sums, outside the names that are checked, and saves ophost's status in s before
// md5sum runs.
INSTANTIATE_TEST_SUITE_P(
    Outputs, Faults,
    testing::Values(
        // A folder in place of the fourth of five files: nothing is replaced.
        FaultCase{
            "folderAmongNumberedFiles",
            "$O render Tint --size 64x48 --frames 5 -o o_%02d.png",
            1,
            "cannot write o_03.png: it is a folder",
            {{"o_00.png", old}, {"o_01.png", old}, {"o_02.png", old}, {"o_03.png", aDirectory}, {"o_04.png", old}},
            {{"o_00.png", old}, {"o_01.png", old}, {"o_02.png", old}, {"o_03.png", aDirectory}, {"o_04.png", old}}},
        // A long run's names are found by reading the folder, not tried one by one.
        FaultCase{"folderAmongALongRun",
                  "$O render Tint --size 8x4 --frames 100 -o o_%03d.png",
                  1,
                  "cannot write o_070.png: it is a folder",
                  {{"o_070.png", aDirectory}, {"o_001.png", old}},
                  {{"o_070.png", aDirectory}, {"o_001.png", old}}},
        FaultCase{"sheetAmongALongRun",
                  "$O render Tint --size 8x4 --frames 100 -o o_%03d.png --sheet l.png",
                  2,
                  "--sheet l.png and -o o_%03d.png would write one file",
                  {{"l.png", linkTo + "o_099.png"}},
                  {{"l.png", linkTo + "o_099.png"}}},
        FaultCase{"sheetAfterALongRun",
                  "$O render Tint --size 8x4 --frames 100 -o o_%03d.png --sheet o_100.png",
                  0,
                  "",
                  {},
                  pngRun(101)},
        FaultCase{"folderInPlaceOfTheSheet",
                  "$O render Tint --size 64x48 -o o.y4m --sheet s.png",
                  1,
                  "cannot write s.png: it is a folder",
                  {{"o.y4m", old}, {"s.png", aDirectory}},
                  {{"o.y4m", old}, {"s.png", aDirectory}}},
        FaultCase{"unwritableFolder",
                  "$O render Tint --size 64x48 -o o.y4m --sheet ro/s.png",
                  1,
                  "cannot write ro/s.png: No such file or directory",
                  {{"o.y4m", old}},
                  {{"o.y4m", old}}},
        FaultCase{"everyOutputReplaced",
                  "$O render Tint --size 64x48 --frames 2 -o o_%d.png --sheet s.png",
                  0,
                  "",
                  {{"o_0.png", old}, {"o_1.png", old}, {"s.png", old}},
                  {{"o_0.png", anyBytes}, {"o_1.png", anyBytes}, {"s.png", anyBytes}}},
        FaultCase{"outputAndSheetOnOneStream",
                  "$O render Tint --size 64x48 -o same.y4m --sheet same.y4m",
                  2,
                  "--sheet writes a PNG",
                  {},
                  {}},
        FaultCase{"outputAndSheetOnOnePng",
                  "$O render Tint --size 64x48 -o x.png --sheet x.png",
                  2,
                  "--sheet x.png and -o x.png would write one file",
                  {{"x.png", old}},
                  {{"x.png", old}}},
        FaultCase{"sheetAmongNumberedFiles",
                  "$O render Tint --size 64x48 --frames 3 -o x%d.png --sheet x2.png",
                  2,
                  "--sheet x2.png and -o x2.png would write one file",
                  {},
                  {}},
        FaultCase{"sheetThroughASymlink",
                  "$O render Tint --size 64x48 -o o.png --sheet l.png",
                  2,
                  "--sheet l.png and -o o.png would write one file",
                  {{"o.png", old}, {"l.png", linkTo + "o.png"}},
                  {{"o.png", old}, {"l.png", linkTo + "o.png"}}},
        FaultCase{"sheetThroughAHardLink",
                  "ln o.png h.png && $O render Tint --size 64x48 -o o.png --sheet h.png",
                  2,
                  "--sheet h.png and -o o.png would write one file",
                  {{"o.png", old}},
                  {{"o.png", old}, {"h.png", old}}},
        // A numbered input is every file its name matches, each of which
        // the run refuses to write, by any name.
        FaultCase{"numberedInputNotOverwritten",
                  "$O render Tint --size 8x4 --frames 3 -o i_%04d.png && md5sum i_* > ../sums && "
                  "$O render Tint --in0 i_%04d.png -o i_%04d.png; s=$?; md5sum -c --quiet ../sums && exit $s",
                  1,
                  "refusing to write i_0000.png: it is an input (i_%04d.png)",
                  {},
                  {{"i_0000.png", anyBytes}, {"i_0001.png", anyBytes}, {"i_0002.png", anyBytes}}},
        FaultCase{"numberedInputByAHardLink",
                  "$O render Tint --size 8x4 --frames 3 -o i_%d.png && ln i_2.png h.png && "
                  "$O render Tint --in0 i_%d.png --frames 1 -o h.png",
                  1,
                  "refusing to write h.png: it is an input (i_%d.png)",
                  {},
                  {{"i_0.png", anyBytes}, {"i_1.png", anyBytes}, {"i_2.png", anyBytes}, {"h.png", anyBytes}}},
        // A replaced file keeps its mode (its owner and ACL: KeptAttributes).
        FaultCase{"replacedFileKeepsItsMode",
                  "chmod 600 o.y4m && $O render Tint --size 16x8 -o o.y4m && stat -c %a o.y4m > m",
                  0,
                  "",
                  {{"o.y4m", old}},
                  {{"o.y4m", anyBytes}, {"m", "600\n"}}},
        FaultCase{"replacedTargetKeepsItsMode",
                  "chmod 640 t.png && $O render Tint --size 16x8 -o l.png && stat -c %a t.png > m",
                  0,
                  "",
                  {{"t.png", old}, {"l.png", linkTo + "t.png"}},
                  {{"t.png", anyBytes}, {"l.png", linkTo + "t.png"}, {"m", "640\n"}}},
        FaultCase{"newFileFollowsTheUmask",
                  "umask 027 && $O render Tint --size 16x8 -o n.y4m && stat -c %a n.y4m > m",
                  0,
                  "",
                  {},
                  {{"n.y4m", anyBytes}, {"m", "640\n"}}},
        // The path gets the new data; another hard link keeps the old, and
        // that is said.
        FaultCase{"hardLinkSplitIsSaid",
                  "ln o.y4m h.y4m && $O render Tint --size 16x8 -o o.y4m",
                  0,
                  "o.y4m had 1 other hard link, which keeps the old data",
                  {{"o.y4m", old}},
                  {{"o.y4m", anyBytes}, {"h.y4m", old}}},
        FaultCase{"sheetIsStandardOutput",
                  "$O render Tint --size 64x48 -o - --sheet s.png > s.png",
                  2,
                  "--sheet s.png and -o - would write one file",
                  {},
                  {{"s.png", ""}}}),
    ophosttest::ByLabel());

// A file replaced by a run keeps its owner, group and access ACL (as root,
// which may give any owner; others keep what they may set).
TEST(KeptAttributes, OwnerGroupAndAcl) {
    // Only root may give a file to another user, so the setup below cannot be done otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the file another owner";
    char name[] = "/tmp/ophost-kept-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    // The same shape as the Faults fixture, as shell() writes its standard error file into the
    // parent of the folder it is given.
    const std::string root = name, dir = root + "/work", file = dir + "/o.y4m";
    fs::create_directory(dir);
    writeFile(file, old);
    // Drops the messages and keeps the status, which is what the steps below test.
    const auto run = [&](const std::string &command) { return shell(dir, command).status; };
    ASSERT_EQ(run("chown nobody:nogroup o.y4m && chmod 640 o.y4m"), 0);
    // This fails where setfacl is not installed or the file system has no ACLs. The test then goes
    // on with owner and group alone.
    const bool acl = run("setfacl -m u:daemon:rw o.y4m") == 0;
    ASSERT_EQ(run("'" OPHOST_BINARY "' render Tint --size 16x8 -o o.y4m"), 0);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // 65534 is the user id of `nobody`, to whom the file was given above.
    EXPECT_EQ(info.st_uid, 65534u);
    // Without this a run that left the old file in place would pass, since an untouched file keeps
    // its owner anyway.
    EXPECT_NE(readFile(file), old);
    if (acl) {
        // -x makes grep match a whole line, so an entry whose rights were cut down does not count.
        // The status of the pipeline is that of grep.
        EXPECT_EQ(run("getfacl -c o.y4m | grep -qx 'user:daemon:rw-'"), 0) << "the ACL entry is lost";
    } else {
        // Not a failure: the line tells the reader of the log that the test checked less here.
        std::printf("no ACLs on %s: only the owner is checked\n", dir.c_str());
    }
    // Looks at user and group by name; the group is checked nowhere else.
    EXPECT_EQ(run("stat -c '%U %G' o.y4m | grep -qx 'nobody nogroup'"), 0);
    fs::remove_all(root);
}

// ---- Standard streams --------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Streams, Faults,
    testing::Values(
        // With descriptor 1 closed, the sheet's temporary file must not
        // become standard output.
        FaultCase{"closedStandardOutput",
                  "$O render Tint --size 128x32 --frames 40 -o - --sheet s.png >&-",
                  1,
                  "standard output is closed",
                  {},
                  {}},
        FaultCase{"closedStandardOutputBesidesAFile",
                  "$O render Tint --size 16x8 -o o.png >&-",
                  0,
                  "",
                  {},
                  {{"o.png", anyBytes}}},
        FaultCase{"closedStandardErrorAndInput",
                  "$O render Tint --size 16x8 -o o.png 2>&- <&-",
                  0,
                  "",
                  {},
                  {{"o.png", anyBytes}}},
        FaultCase{"listWithStandardOutputClosed", "$O list >&-", 1, "standard output is closed", {}, {}},
        FaultCase{"listIntoAFullDevice",
                  "$O list > /dev/full",
                  1,
                  "cannot write standard output: No space left on device",
                  {},
                  {}},
        FaultCase{"infoIntoAFullDevice", "$O info Tint > /dev/full", 1, "No space left on device", {}, {}},
        FaultCase{"helpIntoAFullDevice", "$O --help > /dev/full", 1, "No space left on device", {}, {}},
        FaultCase{"readerGoesAway",
                  "$O render Smear --size 64x48 --frames 400 -o - --sheet s.png | head -c 1000 > /dev/null; "
                  "exit ${PIPESTATUS[0]}",
                  1,
                  "the reader closed standard output",
                  {{"s.png", old}},
                  {{"s.png", old}}},
        FaultCase{"streamIntoAFullDevice",
                  "$O render Tint --size 64x48 --frames 3 -o - > /dev/full",
                  1,
                  "cannot write standard output: No space left on device",
                  {},
                  {}},
        // Standard output by any name is standard output, written as it is.
        FaultCase{"devStdoutIntoAPipe",
                  "$O render Tint --size 16x8 --frames 2 -o /dev/stdout | head -c 9 > h; exit ${PIPESTATUS[0]}",
                  0,
                  "",
                  {},
                  {{"h", "YUV4MPEG2"}}},
        FaultCase{"devFdOneIntoAPipe",
                  "$O render Tint --size 16x8 --frames 2 -o /dev/fd/1 | head -c 9 > h; exit ${PIPESTATUS[0]}",
                  0,
                  "",
                  {},
                  {{"h", "YUV4MPEG2"}}},
        FaultCase{"sheetOnDevStdout",
                  "$O render Tint --size 16x8 --sheet /dev/stdout | head -c 4 > h; exit ${PIPESTATUS[0]}",
                  0,
                  "",
                  {},
                  {{"h", "\x89PNG"}}},
        FaultCase{"devStdoutAppending",
                  "$O render Tint --size 16x8 -o /dev/stdout >> log && head -c 13 log > h",
                  0,
                  "",
                  {{"log", old}},
                  {{"log", anyBytes}, {"h", old + "YUV4MPEG2"}}},
        FaultCase{"standardOutputByTwoNames",
                  "$O render Tint --size 16x8 -o - --sheet /dev/stdout | cat > /dev/null; exit ${PIPESTATUS[0]}",
                  2,
                  "--sheet /dev/stdout and -o - would write one file",
                  {},
                  {}},
        // A named pipe no one reads: the wait is said, and the run goes on
        // when a reader comes.
        FaultCase{"pipeWithoutAReader",
                  "$O render Tint --size 16x8 -o p & pid=$!; "
                  "for i in $(seq 600); do grep -q waiting ../stderr && break; sleep 0.1; done; "
                  "head -c 9 p > h; wait $pid",
                  0,
                  "waiting for a program to read the named pipe p",
                  {{"p", aFifo}},
                  {{"p", aFifo}, {"h", "YUV4MPEG2"}}}),
    ophosttest::ByLabel());

// A rename that fails after others have succeeded: the files replaced so
// far get their old content back and nothing new is left, not even the
// backup of a replaced file whose own rename failed. The failing file's data
// is taken away just before the commit, the one way to make its rename fail
// after every check has passed: "b" is a new file, "c" replaces one.
class OutputSetRename : public ::testing::TestWithParam<const char *> {};

// The three outputs cover a replaced file that must be restored (a), the new file (b) and a second
// replaced file (c). The parameter says whether b or c loses its data before the commit.
TEST_P(OutputSetRename, PutsBackWhatItReplacedWhenARenameFails) {
    char name[] = "/tmp/ophost-commit-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    // The hidden name of an output begins with a dot, the file's own name and another dot, so
    // ".b." picks out the data waiting for b.
    const std::string failing = std::string(".") + GetParam() + ".";
    // b is not created here, so it must still be missing at the end.
    writeFile(dir + "/a", old);
    writeFile(dir + "/c", old);
    {
        // The set lives in a block of its own, so whatever its destructor removes is gone before
        // the folder is listed below.
        ophost::OutputSet outputs;
        for (const char *file : {"/a", "/b", "/c"}) {
            ophost::OutputFile &output = outputs.open(dir + file, "-o");
            std::fputs("NEW\n", output.file());
            // Closed, an unnamed file has its hidden name.
            output.close();
        }
        // With its source removed, the rename has nothing to move. The files must be closed by
        // now, because before that the data may have no name to find.
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind(failing, 0) == 0) fs::remove(entry.path());
        EXPECT_THROW(outputs.commit(), opkit::Error);
        // Checked while the set still exists: commit() itself must have restored the file before
        // it threw, not the destructor later.
        EXPECT_EQ(readFile(dir + "/a"), old);
    }
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Neither b nor any hidden name may be here, whether data or backup, since the iterator lists
    // dot files too.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(readFile(dir + "/a"), old);
    EXPECT_EQ(readFile(dir + "/c"), old);
    fs::remove_all(dir);
}

// Named by the part each file plays: "b" becomes NewFile and "c" becomes ReplacedFile.
INSTANTIATE_TEST_SUITE_P(NewOrReplaced, OutputSetRename, ::testing::Values("b", "c"),
                         [](const ::testing::TestParamInfo<const char *> &param) {
    return std::string(param.param[0] == 'b' ? "NewFile" : "ReplacedFile");
});

// ---- Inputs that claim more than they hold, and bad stream headers -----------------

// Under a 1 GiB address-space cap, so that a reader that allocates what a
// header claims fails with "out of memory" instead of the message the case
// expects. The sanitizers reserve far more address space themselves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro above. The call has an
// #if of its own because a preprocessor that lacks it could not parse it, even behind a defined()
// on the same line.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
// A compiler with neither way of asking counts as not sanitized, so the cap applies.
constexpr bool sanitized = false;
#endif
// ulimit -v counts KiB: 1048576 of them are 1 GiB. It binds the case's bash and whatever that
// starts afterwards. The ffmpeg runs that make the inputs have a shell of their own and are not
// capped.
const std::string capped = sanitized ? "" : "ulimit -v 1048576; ";

// The CRC of PNG chunks, worked out bit by bit with the reflected polynomial, from all ones and
// inverted at the end. No table is needed for inputs this small.
uint32_t crc32(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    // Read as unsigned: a signed char from 0x80 up would be sign-extended and disturb the upper
    // bits.
    for (unsigned char c : bytes) {
        crc ^= c;
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied just when a 1 is shifted out, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first: 32767, or 0x7FFF, becomes 00 00 7F FF. The
// casts keep the low eight bits of each shifted value.
std::string bigEndian(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The length counts the data alone, while the CRC covers type and data but not the length. A chunk
// without data is therefore 12 bytes.
std::string pngChunk(const std::string &type, const std::string &data) {
    return bigEndian(static_cast<uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A grey PNG declaring width x height whose data stops after `rows` rows
// (zero bytes in stored deflate blocks, no end).
std::string truncatedPng(uint32_t width, uint32_t height, uint32_t rows) {
    // The explicit length of 5 is needed because the literal contains zero bytes, at the first of
    // which a plain conversion would stop. The bytes are depth 8, colour type 0 (grey), and the
    // standard compression, filter and no interlacing.
    const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x00\x00\x00\x00", 5);
    // Each row is one filter byte and `width` samples. Two rows of 32767 pixels make 65536 zero
    // bytes, and zero as a filter byte means no filter.
    std::string data(static_cast<size_t>(rows) * (width + 1), '\0');
    std::string deflated = "\x78\x01";
    // A stored block holds at most 65535 bytes, so 65536 bytes become two blocks, of 65535 and 1.
    for (size_t at = 0; at < data.size(); at += 65535) {
        const auto length = static_cast<uint16_t>(std::min<size_t>(65535, data.size() - at));
        // The block's header: type "stored" with the last-block bit clear. No block sets that bit,
        // so the stream never says that it ends.
        deflated += '\0';
        // The length goes first, low byte first, and then its complement, which the decoder
        // compares: length 1 is written 01 00 FE FF. ~length is computed as an int, so the masks
        // cut it back to bytes.
        deflated += {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                     static_cast<char>(~length & 0xFF), static_cast<char>((~length >> 8) & 0xFF)};
        deflated += data.substr(at, length);
    }
    // The chunk lengths and CRCs are right and IEND is left out, so a reader trips over the
    // missing rows and not over a checksum.
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header) + pngChunk("IDAT", deflated);
}

// A PNG of nothing but its header: IHDR claiming width x height in 8-bit
// RGBA, an empty IDAT and IEND. 57 bytes.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
    // The signature takes 8 bytes, IHDR 12 + 13 and the two empty chunks 12 each, which makes the
    // 57. Colour type 6 is RGBA, and again the literal needs its length because of its zero bytes.
    return "\x89PNG\r\n\x1a\n" +
           pngChunk("IHDR", bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5)) +
           pngChunk("IDAT", "") + pngChunk("IEND", "");
}

// Rows where memory is the point: a run that refuses what it is given, or
// streams it, holds no more than this (the sanitizers' own memory included).
constexpr long refusalRss = 300 * 1024;

// One grey frame of 9000 x 9000, more pixels than the default limit, in a
// few kilobytes.
const std::string bigFfv1 = byFfmpeg + "-f lavfi -i color=s=9000x9000 -frames:v 1 -pix_fmt gray -c:v ffv1";

// 32767 x 32767 is 1073676289 pixels. With four planes of one byte a sample, a frame would be
// 4294705156 bytes, the number y4mTruncatedFrame expects in its message.
const std::string hugeY4m = "YUV4MPEG2 W32767 H32767 C444alpha\n";
// A 4x4 frame in C444 has three full planes: 3 * 16 = 48 bytes after the marker line.
const std::string frame4x4 = "FRAME\n" + std::string(48, '\x10');
// Raises the limit to exactly 32767 x 32767, so the pixel check lets the picture pass and the run
// gets as far as finding the data cut short.
const std::string allPixels = "--max-pixels 1073676289";

// The refused inputs are listed unchanged in `after` and no output beside them, so a refusal may
// neither touch the input nor leave a started file. The default limit of 67108864 is 8192 x 8192.
// limitIsInclusive and limitLowered test both sides of one bound: 16 pixels pass a limit of 16 and
// fail one of 15. rawOverTheLimit has no header to read, so --size gives its 4x2, and 32 bytes are
// one such frame at four bytes a pixel.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Faults,
    testing::Values(FaultCase{"y4mHeaderOverTheLimit",
                              "$O render Tint --in0 h.y4m -o o.y4m",
                              1,
                              "32767x32767 is 1073676289 pixels, more than the limit of 67108864",
                              {{"h.y4m", hugeY4m}},
                              {{"h.y4m", hugeY4m}}},
                    FaultCase{"y4mTruncatedFrame",
                              capped + "$O render Tint --in0 h.y4m -o o.y4m " + allPixels,
                              1,
                              "YUV4MPEG2 frame 0 is truncated (3 of its 4294705156 bytes)",
                              {{"h.y4m", hugeY4m + "FRAME\nabc"}},
                              {{"h.y4m", hugeY4m + "FRAME\nabc"}}},
                    FaultCase{"y4mTruncatedOnStandardInput",
                              capped + "$O render Tint --in0 - --frames 1 -o o.y4m " + allPixels + " < h.y4m",
                              1,
                              "is truncated (3 of its",
                              {{"h.y4m", hugeY4m + "FRAME\nabc"}},
                              {{"h.y4m", hugeY4m + "FRAME\nabc"}}},
                    FaultCase{"pngHeaderOverTheLimit",
                              "$O render Tint --in0 h.png -o o.png",
                              1,
                              "32767x32767 is 1073676289 pixels, more than the limit",
                              {{"h.png", truncatedPng(32767, 32767, 2)}},
                              {{"h.png", truncatedPng(32767, 32767, 2)}}},
                    FaultCase{"pngTruncated",
                              capped + "$O render Tint --in0 h.png -o o.png " + allPixels,
                              1,
                              "damaged or truncated PNG",
                              {{"h.png", truncatedPng(32767, 32767, 2)}},
                              {{"h.png", truncatedPng(32767, 32767, 2)}}},
                    // libpng allocates a row of the width IHDR claims: 8 GB for these 57 bytes.
                    FaultCase{"pngWiderThanRecords",
                              capped + "$O render Tint --in0 h.png -o o.png",
                              1,
                              "h.png is 2000000000x1, larger than the picture records carry",
                              {{"h.png", pngHeaderOnly(2000000000, 1)}},
                              {{"h.png", pngHeaderOnly(2000000000, 1)}},
                              refusalRss},
                    FaultCase{"pngTallerThanRecords",
                              capped + "$O render Tint --in0 h.png -o o.png",
                              1,
                              "h.png is 1x2000000000, larger than the picture records carry",
                              {{"h.png", pngHeaderOnly(1, 2000000000)}},
                              {{"h.png", pngHeaderOnly(1, 2000000000)}},
                              refusalRss},
                    FaultCase{"pngWideOverTheLimit",
                              capped + "$O render Tint --in0 h.png -o o.png --max-pixels 1000",
                              1,
                              "h.png: 30000x1 is 30000 pixels, more than the limit of 1000",
                              {{"h.png", pngHeaderOnly(30000, 1)}},
                              {{"h.png", pngHeaderOnly(30000, 1)}},
                              refusalRss},
                    // Video files and image sequences go through libavformat.
                    FaultCase{"videoOverALoweredLimit",
                              "$O render Tint --in0 v.mkv -o o.y4m --max-pixels 1000",
                              1,
                              "v.mkv: 40x30 is 1200 pixels, more than the limit of 1000",
                              {{"v.mkv", byFfmpeg + "-f lavfi -i color=s=40x30:d=0.2 -c:v ffv1"}},
                              {{"v.mkv", anyBytes}}},
                    FaultCase{"videoOverTheLimit",
                              capped + "$O render Tint --in0 v.mkv -o o.y4m",
                              1,
                              "v.mkv: 9000x9000 is 81000000 pixels, more than the limit of 67108864",
                              {{"v.mkv", bigFfv1}},
                              {{"v.mkv", anyBytes}},
                              refusalRss},
                    FaultCase{"sequenceOverALoweredLimit",
                              "$O render Tint --in0 i_%04d.png -o o.y4m --max-pixels 1000",
                              1,
                              "i_%04d.png: 40x30 is 1200 pixels, more than the limit of 1000",
                              {{"i_0001.png", byFfmpeg + "-f lavfi -i color=s=40x30 -frames:v 1"},
                               {"i_0002.png", byFfmpeg + "-f lavfi -i color=s=40x30 -frames:v 1"}},
                              {{"i_0001.png", anyBytes}, {"i_0002.png", anyBytes}}},
                    FaultCase{"sequenceOverTheLimit",
                              capped + "$O render Tint --in0 i_%04d.png -o o.y4m",
                              1,
                              "i_%04d.png: 9000x9000 is 81000000 pixels, more than the limit of 67108864",
                              {{"i_0001.png", byFfmpeg + "-f lavfi -i color=s=9000x9000 -frames:v 1 -pix_fmt gray"}},
                              {{"i_0001.png", anyBytes}},
                              refusalRss},
                    FaultCase{"limitIsInclusive",
                              "$O render Tint --in0 p.y4m -o o.y4m --max-pixels 16",
                              0,
                              "",
                              {{"p.y4m", "YUV4MPEG2 W4 H4 C444\n" + frame4x4}},
                              {{"p.y4m", "YUV4MPEG2 W4 H4 C444\n" + frame4x4}, {"o.y4m", anyBytes}}},
                    FaultCase{"limitLowered",
                              "$O render Tint --in0 p.y4m -o o.y4m --max-pixels 15",
                              1,
                              "16 pixels, more than the limit of 15",
                              {{"p.y4m", "YUV4MPEG2 W4 H4 C444\n" + frame4x4}},
                              {{"p.y4m", "YUV4MPEG2 W4 H4 C444\n" + frame4x4}}},
                    FaultCase{"rawOverTheLimit",
                              "$O render Tint --in0 r.packed --size 4x2 -o o.y4m --max-pixels 7",
                              1,
                              "8 pixels, more than the limit of 7",
                              {{"r.packed", std::string(32, '\x10')}},
                              {{"r.packed", std::string(32, '\x10')}}},
                    FaultCase{"zeroRate",
                              "$O render Tint --in0 b.y4m -o o.y4m",
                              1,
                              "bad YUV4MPEG2 header (frame rate F0:0",
                              {{"b.y4m", "YUV4MPEG2 W4 H4 F0:0 Ixyz A0:0 C444\n" + frame4x4}},
                              {{"b.y4m", "YUV4MPEG2 W4 H4 F0:0 Ixyz A0:0 C444\n" + frame4x4}}},
                    FaultCase{"zeroRateDenominator",
                              "$O render Tint --in0 b.y4m -o o.y4m",
                              1,
                              "(frame rate F25:0",
                              {{"b.y4m", "YUV4MPEG2 W4 H4 F25:0 C444\n" + frame4x4}},
                              {{"b.y4m", "YUV4MPEG2 W4 H4 F25:0 C444\n" + frame4x4}}},
                    FaultCase{"unknownInterlacing",
                              "$O render Tint --in0 b.y4m -o o.y4m",
                              1,
                              "(interlacing Ixyz",
                              {{"b.y4m", "YUV4MPEG2 W4 H4 F25:1 Ixyz C444\n" + frame4x4}},
                              {{"b.y4m", "YUV4MPEG2 W4 H4 F25:1 Ixyz C444\n" + frame4x4}}},
                    FaultCase{"malformedAspect",
                              "$O render Tint --in0 b.y4m -o o.y4m",
                              1,
                              "(pixel aspect ratio A1:",
                              {{"b.y4m", "YUV4MPEG2 W4 H4 A1: C444\n" + frame4x4}},
                              {{"b.y4m", "YUV4MPEG2 W4 H4 A1: C444\n" + frame4x4}}},
                    FaultCase{"halfUnknownAspect",
                              "$O render Tint --in0 b.y4m -o o.y4m",
                              1,
                              "(pixel aspect ratio A0:1",
                              {{"b.y4m", "YUV4MPEG2 W4 H4 A0:1 C444\n" + frame4x4}},
                              {{"b.y4m", "YUV4MPEG2 W4 H4 A0:1 C444\n" + frame4x4}}},
                    // What a reader of the stream takes is passed through.
                    FaultCase{
                        "goodTagsPassThrough",
                        "$O render Tint --in0 b.y4m -o o.y4m && head -1 o.y4m | grep -qx "
                        "'YUV4MPEG2 W4 H4 F30000:1001 Im A0:0 C444'",
                        0,
                        "",
                        {{"b.y4m", "YUV4MPEG2 W4 H4 F30000:1001 Im A0:0 C444\n" + frame4x4}},
                        {{"b.y4m", "YUV4MPEG2 W4 H4 F30000:1001 Im A0:0 C444\n" + frame4x4}, {"o.y4m", anyBytes}}},
                    FaultCase{"frameMarkerMissing",
                              "$O render Tint --in0 b.y4m -o o.y4m",
                              1,
                              "bad YUV4MPEG2 frame header after frame 1: 'GARBAG' where FRAME should be",
                              {{"b.y4m", "YUV4MPEG2 W4 H4 C444\n" + frame4x4 + "GARBAGE\n"}},
                              {{"b.y4m", "YUV4MPEG2 W4 H4 C444\n" + frame4x4 + "GARBAGE\n"}}},
                    FaultCase{"frameMarkerUnprintable",
                              "$O render Tint --in0 b.y4m -o o.y4m",
                              1,
                              "'\\x00\\x01' where FRAME should be",
                              {{"b.y4m", "YUV4MPEG2 W4 H4 C444\n" + std::string("\0\1", 2)}},
                              {{"b.y4m", "YUV4MPEG2 W4 H4 C444\n" + std::string("\0\1", 2)}}}),
    ophosttest::ByLabel());

// ---- join: memory that does not grow with the clips' length ---------------------------

// Ten minutes of 16x16 at one frame a second with silent audio, in a few
// kilobytes: decoded whole at 48 kHz stereo, each track would take 230 MB.
const std::string longClip =
    byFfmpeg + "-f lavfi -i color=s=16x16:r=1:d=600 -f lavfi -i anullsrc=r=8000:cl=mono -t 600 -c:v ffv1 -c:a flac";

// The stream's own budget: under the address sanitizer, whose quarantine
// keeps freed blocks a while, a streaming run holds more (530 MB measured
// here); the two whole tracks of the old mix would still be far above it.
constexpr long streamingRss = sanitized ? 1024 * 1024 : refusalRss;

// The bound is what matters here. Outside the sanitizer it is 300 MiB, while both tracks decoded
// whole would take about 460 MB, so the run passes only if it reads and mixes the sound as it
// goes.
INSTANTIATE_TEST_SUITE_P(Join, Faults,
                         testing::Values(FaultCase{"longClipsCrossFadeInAStream",
                                                   capped + "$O join a.mkv b.mkv --with Squeeze --codec ffv1 -o j.mkv",
                                                   0,
                                                   "",
                                                   {{"a.mkv", longClip}, {"b.mkv", longClip}},
                                                   {{"a.mkv", anyBytes}, {"b.mkv", anyBytes}, {"j.mkv", anyBytes}},
                                                   streamingRss}),
                         ophosttest::ByLabel());

// ---- Damage in a video input: said frame by frame, or a failure ----------------------

// Three seconds of H.264, and the same with eight bytes of its second half
// inverted: the decoder conceals the errors and the frames come out damaged.
const std::string h264Clip = byFfmpeg + "-f lavfi -i testsrc2=s=64x64:r=10:d=3 -c:v libx264 -g 30 -bf 0";
// Inverts bytes at half the file's length and then at steps of a twentieth, so from 50 % to 85 %,
// which leaves the header at the front intact. It ends in && so ophost runs only when c.mkv has
// been made. `before` must supply h.mkv.
const std::string corrupt = "python3 -c \"d = bytearray(open('h.mkv', 'rb').read())\n"
                            "for k in range(8): d[len(d) // 2 + k * (len(d) // 20)] ^= 0xFF\n"
                            "open('c.mkv', 'wb').write(d)\" && ";

// damagedFramesSaid produces one line per damaged frame and a total, more than the single line the
// fixture allows, so standard error goes to ../e and grep checks it there. Status 97 means no line
// about a frame was found, 98 that the last line was not the total. Otherwise the status of
// ophost, saved in s, is returned. In the last pattern "frames*" accepts both "frame" and
// "frames". soundClipSaysNothing runs the undamaged clip with --strict, so a false report would
// fail it.
INSTANTIATE_TEST_SUITE_P(
    Damage, Faults,
    testing::Values(FaultCase{"damagedFramesSaid",
                              corrupt + "$O render Tint --in0 c.mkv -o o.y4m 2> ../e; s=$?; "
                                        "grep -q '^ophost: c.mkv: frame [0-9]* is damaged (the decoder concealed "
                                        "errors in it)$' ../e || exit 97; "
                                        "tail -1 ../e | grep -qx 'ophost: c.mkv: [0-9]* damaged frames*' || exit 98; "
                                        "exit $s",
                              0,
                              "",
                              {{"h.mkv", h264Clip}},
                              {{"h.mkv", anyBytes}, {"c.mkv", anyBytes}, {"o.y4m", anyBytes}}},
                    FaultCase{"damagedFrameFailsStrict",
                              corrupt + "$O render Tint --in0 c.mkv -o o.y4m --strict",
                              1,
                              "is damaged (--strict)",
                              {{"h.mkv", h264Clip}},
                              {{"h.mkv", anyBytes}, {"c.mkv", anyBytes}}},
                    // A file cut short: its header's duration says so.
                    FaultCase{"truncatedFileSaid",
                              "head -c 40000 w.mkv > t.mkv && $O render Tint --in0 t.mkv -o o.y4m",
                              0,
                              "t.mkv: it ends early: ",
                              {{"w.mkv", byFfmpeg + "-f lavfi -i testsrc2=s=64x64:r=10:d=3 -c:v ffv1"}},
                              {{"w.mkv", anyBytes}, {"t.mkv", anyBytes}, {"o.y4m", anyBytes}}},
                    FaultCase{"soundClipSaysNothing",
                              "$O render Tint --in0 h.mkv -o o.y4m --strict",
                              0,
                              "",
                              {{"h.mkv", h264Clip}},
                              {{"h.mkv", anyBytes}, {"o.y4m", anyBytes}}}),
    ophosttest::ByLabel());

// ---- scripts/render-shards.sh: ophost's promises, by ophost's checks ---------------------

const std::string sixFrames =
    "YUV4MPEG2 W4 H4 C444\n" + frame4x4 + frame4x4 + frame4x4 + frame4x4 + frame4x4 + frame4x4;

// Where a case ends in cmp, the pieces put together must equal a plain run byte for byte. The
// count "08" is there because bash arithmetic takes a leading zero for octal, in which 8 is no
// digit. shardsIntoAQuotedFolder lists its subfolder with ls -A into a file, because expect()
// looks only at the top folder; -A also shows dot files, so left-over pieces would appear in the
// list. The quote in the folder's name tests the script's own quoting.
INSTANTIATE_TEST_SUITE_P(
    Shards, Faults,
    testing::Values(FaultCase{"shardsRefuseTheirInput",
                              "$S -k 4 Tint --in0 in6.y4m -o in6.y4m",
                              1,
                              "refusing to write in6.y4m: it is an input",
                              {{"in6.y4m", sixFrames}},
                              {{"in6.y4m", sixFrames}}},
                    // One piece fails: no PNG of the others, the old file kept.
                    FaultCase{"shardsPngAllOrNothing",
                              "$S -k 3 Failing --ops $OPS --size 4x2 --frames 3 -o o_%d.png",
                              1,
                              "Failing failed to render position ",
                              {{"o_0.png", old}},
                              {{"o_0.png", old}}},
                    FaultCase{"shardsCountWithALeadingZero",
                              "$S -k 08 Tint --size 8x4 --frames 10 -o o.y4m && "
                              "$O render Tint --size 8x4 --frames 10 -o s.y4m && cmp o.y4m s.y4m",
                              0,
                              "",
                              {},
                              {{"o.y4m", anyBytes}, {"s.y4m", anyBytes}}},
                    // The machines' runner, GNU parallel, with this machine as the one login.
                    FaultCase{"shardsOnTheMachinesOfALoginFile",
                              "echo : > hosts && $S -k 3 --sshloginfile hosts Tint --size 8x4 --frames 10 -o o.y4m && "
                              "$O render Tint --size 8x4 --frames 10 -o s.y4m && cmp o.y4m s.y4m",
                              0,
                              "",
                              {},
                              {{"hosts", ":\n"}, {"o.y4m", anyBytes}, {"s.y4m", anyBytes}}},
                    FaultCase{"shardsIntoAQuotedFolder",
                              "$S -k 2 Tint --size 8x4 --frames 4 --codec ffv1 -o \"it's here/o.mkv\" && "
                              "ls -A \"it's here\" > l",
                              0,
                              "",
                              {{"it's here", aDirectory}},
                              {{"it's here", aDirectory}, {"l", "o.mkv\n"}}},
                    FaultCase{"shardsThroughASymlink",
                              "$S -k 2 Tint --size 8x4 --frames 4 -o l.y4m && head -c 9 t.y4m > h",
                              0,
                              "",
                              {{"t.y4m", old}, {"l.y4m", linkTo + "t.y4m"}},
                              {{"t.y4m", anyBytes}, {"l.y4m", linkTo + "t.y4m"}, {"h", "YUV4MPEG2"}}},
                    FaultCase{"shardsKeepTheMode",
                              "chmod 600 o.y4m && $S -k 2 Tint --size 8x4 --frames 4 -o o.y4m && stat -c %a o.y4m > m",
                              0,
                              "",
                              {{"o.y4m", old}},
                              {{"o.y4m", anyBytes}, {"m", "600\n"}}}),
    ophosttest::ByLabel());

// ---- Messages that tell the truth ----------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Messages, Faults,
    testing::Values(
        FaultCase{
            "sheetNamedForAnotherFormat", "$O render Tint --size 8x4 --sheet s.jpg", 2, "--sheet writes a PNG", {}, {}},
        FaultCase{"sheetToADevice", "$O render Tint --size 8x4 --sheet /dev/null", 0, "", {}, {}},
        FaultCase{"chromaForAPng",
                  "$O render Tint --size 8x4 -o o.png --chroma 444",
                  2,
                  "--chroma sets the colourspace of a YUV4MPEG2 or video output, and -o o.png is not one",
                  {},
                  {}},
        FaultCase{"rateWithoutAStream",
                  "$O render Tint --size 8x4 --sheet s.png --rate 30",
                  2,
                  "--rate sets the frame rate of a YUV4MPEG2 or video output, and there is no -o",
                  {},
                  {}},
        FaultCase{
            "emptyOpsFolder", "$O render Tint --size 8x4 --ops '' -o o.png", 2, "--ops needs a name, not ''", {}, {}},
        FaultCase{
            "emptySheet", "$O render Tint --size 8x4 --sheet '' -o o.png", 2, "--sheet needs a name, not ''", {}, {}},
        FaultCase{"emptyValueAfterEquals",
                  "$O render Tint --size 8x4 --ops= -o o.png",
                  2,
                  "--ops is given an empty value",
                  {},
                  {}},
        FaultCase{
            "percentInASingleName", "$O render Tint --size 8x4 -o o_%%d.png", 0, "", {}, {{"o_%d.png", anyBytes}}},
        FaultCase{"percentInANumberedName",
                  "$O render Tint --size 8x4 --frames 2 -o o%%_%d.png",
                  0,
                  "",
                  {},
                  {{"o%_0.png", anyBytes}, {"o%_1.png", anyBytes}}},
        FaultCase{"pluginOutOfMemory",
                  "$O render Failing --ops $OPS --set param2=1 --size 4x2 --frames 3 -o o.y4m",
                  1,
                  "Failing ran out of memory at position 1 of 2; its log record: level 4, src\\Failing line",
                  {},
                  {}},
        FaultCase{"pluginFailing",
                  "$O render Failing --ops $OPS --size 4x2 --frames 3 -o o.y4m",
                  1,
                  "Failing failed to render position 1 of 2; its log record",
                  {},
                  {}}),
    ophosttest::ByLabel());

// ---- Signals -----------------------------------------------------------------------

struct SignalCase {
    // Printed for the parameter, so it should tell the cases apart in a listing.
    const char *label;
    int signal;
    // Text, since it goes straight into the argument list as the value of -j.
    const char *jobs;
    const char *output; // the -o name; its first file holds "OLD" before the run
    // The name the first frame is written to: o_%06d.png gives o_000000.png. For an output that is
    // a single file it equals `output`.
    const char *first;
};

void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.label; }

// Holds nothing of its own. The folder and the process belong to LongRun, which the Killed test
// below uses as well.
class Signals : public testing::TestWithParam<SignalCase> {};

// A long Smear run into a fresh folder, whose first output file holds "OLD"
// before it starts, with TMPDIR a folder of its own.
class LongRun {
public:
    // gtest's ASSERT macros need a function that returns void, so a constructor cannot use them.
    // On failure `child` stays 0, and the tests check for that first.
    LongRun(const SignalCase &c) {
        char name[] = "/tmp/ophost-signal-XXXXXX";
        if (!mkdtemp(name)) return;
        root = name;
        dir = root + "/work";
        tmp = root + "/tmp";
        err = root + "/stderr";
        fs::create_directory(dir);
        fs::create_directory(tmp);
        // Old content under the first output's name lets the tests see whether an interrupted run
        // replaced it.
        writeFile(dir + "/" + c.first, old);
        // The inherited TMPDIR is left out of the copy below, so the child finds a single entry
        // with that name.
        std::vector<std::string> environment = {"TMPDIR=" + tmp};
        for (char **e = environ; *e; ++e)
            if (std::string(*e).rfind("TMPDIR=", 0) != 0) environment.emplace_back(*e);
        // Collected only after `environment` is complete, because growing that vector could move
        // its strings and leave the pointers dangling.
        std::vector<char *> envp;
        for (std::string &entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        // Started directly and not through bash, so `child` is ophost itself: a signal sent to it
        // reaches the run, and the status is its own. A million frames keep it busy long after the
        // signal.
        child = start({OPHOST_BINARY, "render", "Smear", "--size", "320x240", "--frames", "1000000", "-j", c.jobs, "-o",
                       dir + "/" + c.output},
                      err, envp.data());
    }
    ~LongRun() {
        // An assertion that fails leaves the test early, with the run still going. `exited` guards
        // the kill: once a process has been waited for, its number may belong to another one.
        if (child && !exited) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        // Comes after the run has ended, so that nothing is written into the folder while it is
        // being removed.
        if (!root.empty()) fs::remove_all(root);
    }

    // Bytes on their way into the folder: in the files the run holds open
    // there (unnamed or not) and under hidden names.
    uintmax_t written() const {
        // Counts data that no final name shows yet, so a test can send its signal in the middle of
        // the writing.
        uintmax_t bytes = 0;
        // The run opens, closes and renames files while this looks, so an entry may vanish between
        // listing and reading. The overloads with an error code do not throw then.
        std::error_code error;
        const std::string fds = "/proc/" + std::to_string(child) + "/fd";
        for (const auto &entry : fs::directory_iterator(fds, error)) {
            // For a file without a name the link still reads as a path in its folder, so the
            // prefix test finds it.
            const std::string target = fs::read_symlink(entry.path(), error).string();
            struct stat info {};
            // stat on the /proc entry follows the link to the open file itself, which works even
            // when the file has no name.
            if (!error && target.rfind(dir + "/", 0) == 0 && stat(entry.path().c_str(), &info) == 0)
                bytes += static_cast<uintmax_t>(info.st_size);
        }
        // Finds files already closed but not yet renamed, as finished frames of a numbered run can
        // be. One that is still open is counted here and above; that does no harm, as the caller
        // only asks whether there are more than 200 bytes.
        for (const auto &entry : fs::directory_iterator(dir, error))
            if (entry.path().filename().string()[0] == '.') bytes += fs::file_size(entry.path(), error);
        return bytes;
    }
    // Until more than a stream header is on its way: a generous bound,
    // never a measure of speed. False when the run ended first.
    bool waitWritten() {
        // At most 60000 sleeps of a millisecond, so about a minute, plus the time the looks
        // themselves take.
        for (int i = 0; i < 60000 && written() <= 200; ++i) {
            // With WNOHANG this returns the child's number only once it has ended, and doing so
            // also collects it. `exited` records that, so that nobody waits for it or kills it
            // again.
            if (waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Looks once more, because the loop also ends when its tries run out.
        return written() > 200;
    }
    // Polls where a plain waitpid would block, so a run that ignores its signal fails the test
    // after about a minute and does not hang the suite. It returns at once when the run was
    // collected before.
    bool waitExit() {
        for (int i = 0; i < 60000 && !exited; ++i) {
            exited = waitpid(child, &status, WNOHANG) == child;
            if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return exited;
    }
    // Sorted, because the directory iterator promises no order and the tests compare whole lists.
    // Hidden names are included.
    std::vector<std::string> names(const std::string &folder) const {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string root, dir, tmp, err;
    // 0 until the run has started, which the tests check before sending signals: kill() with
    // process number 0 would reach the test's own process group.
    pid_t child = 0;
    // Holds the run's wait status, to be read with the W macros once `exited` is true.
    int status = 0;
    bool exited = false;
};

// A long run is interrupted once its first frame is on its way to the
// disk: the run ends with 128 + the signal and one line, every output path
// holds what it held, and no temporary file or plug-in copy is left.
TEST_P(Signals, LeaveNothingBehind) {
    const SignalCase &c = GetParam();
    LongRun run(c);
    ASSERT_NE(run.child, 0);
    // A signal before any output would leave nothing to clean up and prove little. The child's own
    // message is added, in case it ended by itself.
    ASSERT_TRUE(run.waitWritten()) << "no output appeared, or the run ended first: " << readFile(run.err);
    kill(run.child, c.signal);
    ASSERT_TRUE(run.waitExit()) << "the run went on after the signal";
    // The run must catch the signal and exit by its own decision. Dying from it would give a shell
    // the same number, but would not show that the clean-up ran.
    ASSERT_TRUE(WIFEXITED(run.status)) << "killed by signal " << WTERMSIG(run.status);
    // SIGINT gives 130, SIGTERM 143 and SIGHUP 129.
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + c.signal);
    // The whole text is compared, so even with 64 threads the line may appear just once.
    EXPECT_EQ(readFile(run.err), "ophost: interrupted; nothing written\n");
    // For the numbered outputs this also covers frames that were already finished: none of them
    // may have its final name.
    EXPECT_EQ(run.names(run.dir), std::vector<std::string>{c.first});
    EXPECT_EQ(readFile(run.dir + "/" + c.first), old);
    EXPECT_EQ(run.names(run.tmp), std::vector<std::string>{});
}

// Where the folder's file system makes unnamed files, a run killed outright
// leaves no name behind either: its output had none yet.
TEST(Killed, LeavesNoTemporaryName) {
    // Output and first file are the same here, as one stream is written.
    LongRun run(SignalCase{"kill", SIGKILL, "4", "out.y4m", "out.y4m"});
    ASSERT_NE(run.child, 0);
    // Asks the file system itself by making an unnamed file in the folder. Where that fails the
    // test cannot hold; the skip leaves at once, and LongRun's destructor ends the run.
    const int probe = open(run.dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) GTEST_SKIP() << "no O_TMPFILE in " << run.dir << ": outputs have hidden names there";
    close(probe);
    ASSERT_TRUE(run.waitWritten()) << "no output appeared, or the run ended first: " << readFile(run.err);
    kill(run.child, SIGKILL);
    ASSERT_TRUE(run.waitExit());
    // SIGKILL cannot be caught, so the run had no chance to clean up. What the folders hold now is
    // what it kept there while running.
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(run.names(run.dir), std::vector<std::string>{"out.y4m"});
    EXPECT_EQ(readFile(run.dir + "/out.y4m"), old);
    // The copies of plug-ins must have had no name in TMPDIR either.
    EXPECT_EQ(run.names(run.tmp), std::vector<std::string>{});
}

// Mixes one, four and 64 threads with the three kinds of output: a single stream, numbered PNG
// files and a packed file. For SIGINT and SIGTERM the same output is run with one thread and with
// four.
INSTANTIATE_TEST_SUITE_P(
    Faults, Signals,
    testing::Values(SignalCase{"interruptOneThread", SIGINT, "1", "out.y4m", "out.y4m"},
                    SignalCase{"interruptFourThreads", SIGINT, "4", "out.y4m", "out.y4m"},
                    SignalCase{"terminateOneThreadPng", SIGTERM, "1", "o_%06d.png", "o_000000.png"},
                    SignalCase{"terminateFourThreadsPng", SIGTERM, "4", "o_%06d.png", "o_000000.png"},
                    SignalCase{"hangUpOneThread", SIGHUP, "1", "out.packed", "out.packed"},
                    SignalCase{"hangUpFourThreads", SIGHUP, "4", "o_%06d.png", "o_000000.png"},
                    SignalCase{"interruptManyThreads", SIGINT, "64", "out.y4m", "out.y4m"}),
    ophosttest::ByLabel());

// A run whose input stalls (a pipe that sends one frame and nothing more,
// until the file "go" appears) gets `signal` while it waits, started by
// `launch` ("", "nohup"): then "go", and its exit status. The run is a
// background job of this shell, so SIGINT comes to it ignored.
std::string stalledInput(const char *jobs, const std::string &signal, const std::string &launch = "") {
    // The writer sends a header and one 8x8 frame (3 * 64 = 192 bytes), then polls for "go". The
    // first loop waits until the run holds an open file in the folder whose name starts with #
    // (unnamed) or a dot (hidden), so the signal comes after the output is begun. "go" completes
    // the stream, so a run that ignores the signal can finish. One still alive after about a
    // minute is killed and reported as 99. The pipe and "go" are removed at the end, leaving just
    // the run's own files to be checked.
    return "mkfifo p; { printf 'YUV4MPEG2 W8 H8 C444\\nFRAME\\n'; head -c 192 /dev/zero; "
           "while [ ! -e go ]; do sleep 0.05; done; printf 'FRAME\\n'; head -c 192 /dev/zero; } > p & w=$!; " +
           launch + " $O render Tint --in0 - --frames 2 -j " + jobs +
           " -o o.y4m < p & pid=$!; "
           "for i in $(seq 600); do readlink /proc/$pid/fd/* | grep -q \"^$PWD/[#.]\" && break; sleep 0.1; done; "
           "kill -" +
           signal +
           " $pid; sleep 0.3; touch go; "
           "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
           "if kill -0 $pid 2>/dev/null; then kill -9 $pid; kill $w; exit 99; fi; wait $pid; s=$?; wait $w; rm p go; "
           "exit $s";
}

// 143 is 128 + 15, the number of SIGTERM. nohup makes a program ignore SIGHUP alone, so
// terminateUnderNohup must still end while hangUpUnderNohup finishes and writes its file.
// terminatedWhileCounting puts three million tiny frames into ../big.y4m, outside the checked
// folder, and allows about half a second after the signal before it gives up with 99.
INSTANTIATE_TEST_SUITE_P(
    Stalls, Faults,
    testing::Values(
        FaultCase{"stalledInputOneThread", stalledInput("1", "TERM"), 143, "interrupted; nothing written", {}, {}},
        FaultCase{"stalledInputFourThreads", stalledInput("4", "TERM"), 143, "interrupted; nothing written", {}, {}},
        // A signal while a long YUV4MPEG2 file's frames are counted ends
        // the count: the run is over well before the count could be.
        FaultCase{"terminatedWhileCounting",
                  "python3 -c \"import sys; sys.stdout.write('YUV4MPEG2 W1 H1 C444\\n' + 'FRAME\\nabc' * 3000000)\" "
                  "> ../big.y4m; $O render Tint --in0 ../big.y4m -o o.y4m & pid=$!; "
                  "for i in $(seq 600); do readlink /proc/$pid/fd/* | grep -q big.y4m && break; sleep 0.01; done; "
                  "kill -TERM $pid; for i in $(seq 5); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
                  "if kill -0 $pid 2>/dev/null; then wait $pid; exit 99; fi; wait $pid",
                  143,
                  "interrupted; nothing written",
                  {},
                  {}},
        // A signal that came ignored stays ignored: the run goes on.
        FaultCase{"hangUpUnderNohup", stalledInput("4", "HUP", "nohup"), 0, "", {}, {{"o.y4m", anyBytes}}},
        FaultCase{"interruptOfABackgroundJob", stalledInput("1", "INT"), 0, "", {}, {{"o.y4m", anyBytes}}},
        FaultCase{
            "terminateUnderNohup", stalledInput("1", "TERM", "nohup"), 143, "interrupted; nothing written", {}, {}}),
    ophosttest::ByLabel());

// ---- Private copies of a plug-in -----------------------------------------------------

// Whichever way they are made, the copies have no name in the temporary
// folder while they are loaded, so a killed run leaves none there; each
// is an instance of its own.
TEST(PrivateCopies, HaveNoNameWhileLoaded) {
    // The original stays loaded throughout. The copies are made from it, and its entry point takes
    // part in the comparison below.
    const auto op = opkit::Operator::load(ophosttest::testOps + "/Probe.so");
    for (const auto place : {opkit::CopyPlace::Anywhere, opkit::CopyPlace::TemporaryFolder}) {
        char name[] = "/tmp/ophost-copies-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        {
            // Set up before the copies are made and declared before them, so they are unloaded
            // first when the block ends.
            const ophosttest::ScopedTmpdir tmp(name, false);
            const auto copies = opkit::loadInstances(*op, 3, place);
            ASSERT_EQ(copies.size(), 3u);
            // Read while the copies are still loaded, which is when a killed run would leave their
            // names behind.
            EXPECT_EQ(tmp.files(), std::vector<std::string>{});
            // Loading one library file twice gives the same addresses, so different entry points
            // show that each copy was loaded as a library of its own. A set drops duplicates: the
            // original and three copies must leave 4 entries.
            std::set<OpOperatorActionFn> entries = {op->action()};
            for (const auto &copy : copies) {
                EXPECT_EQ(copy->name(), "Probe");
                entries.insert(copy->action());
            }
            EXPECT_EQ(entries.size(), 4u);
        }
        // Outside the block, so the copies and the temporary folder's guard are gone before the
        // folder is removed.
        fs::remove_all(name);
    }
}

} // namespace
