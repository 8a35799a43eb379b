// ophost under faults, end to end: a command line that is wrong, outputs
// that cannot be written or are not regular files, readers that go away,
// inputs that claim more than they hold, and signals in the middle of a run.
// Each case says what the run must exit with, what it must say, and what
// the folder must hold afterwards.
#include "ophost_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using ophosttest::readFile;
using ophosttest::writeFile;

// What a case's folder holds before or after a run, by name: the file's
// bytes, or one of the markers below.
using Contents = std::map<std::string, std::string>;
const std::string aDirectory = "<directory>"; // a folder
const std::string aFifo = "<fifo>";           // a named pipe
const std::string anyBytes = "<any>";         // after: a file of any content but not empty
const std::string linkTo = "<link>";          // before: "<link>target", a symbolic link

struct FaultCase {
    const char *label;
    // A bash command run in the case's folder; $O is ophost, $OPS the test
    // plug-ins' folder.
    std::string command;
    int status;
    const char *message; // a fragment of standard error; "" when it must stay empty
    Contents before, after; // after: every name in the folder, nothing more
};

void PrintTo(const FaultCase &c, std::ostream *out) { *out << c.label; }

struct ShellResult {
    int status = -1;
    std::string err;
};

// Runs `command` under bash in `folder`, standard input /dev/null unless
// the command says otherwise.
ShellResult shell(const std::string &folder, const std::string &command) {
    const std::string err = folder + "/../stderr";
    const std::string script = "cd '" + folder + "' && O='" OPHOST_BINARY "' OPS='" + ophosttest::testOps + "'; " + command;
    pid_t child = 0;
    std::vector<std::string> argv = {"/bin/bash", "-c", script};
    std::vector<char *> pointers;
    for (std::string &arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ShellResult result;
    if (posix_spawn(&child, "/bin/bash", &actions, nullptr, pointers.data(), environ) == 0) {
        int status = 0;
        waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.err = readFile(err);
    fs::remove(err);
    return result;
}

class Faults : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        char name[] = "/tmp/ophost-faults-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        dir_ = root_ + "/work";
        tmp_ = root_ + "/tmp";
        fs::create_directory(dir_);
        fs::create_directory(tmp_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void make(const Contents &contents) const {
        for (const auto &[name, bytes] : contents) {
            const std::string path = dir_ + "/" + name;
            if (bytes == aDirectory) fs::create_directory(path);
            else if (bytes == aFifo) ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            else if (bytes.rfind(linkTo, 0) == 0) fs::create_symlink(bytes.substr(linkTo.size()), path);
            else writeFile(path, bytes);
        }
    }

    void expect(const Contents &after) const {
        std::vector<std::string> names, wanted;
        for (const auto &entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const auto &[name, bytes] : after) wanted.push_back(name);
        EXPECT_EQ(names, wanted) << "the folder afterwards";
        for (const auto &[name, bytes] : after) {
            const std::string path = dir_ + "/" + name;
            if (bytes == aDirectory) EXPECT_TRUE(fs::is_directory(path)) << name;
            else if (bytes == aFifo) EXPECT_TRUE(fs::is_fifo(path)) << name;
            else if (bytes.rfind(linkTo, 0) == 0) EXPECT_TRUE(fs::is_symlink(path)) << name;
            else if (bytes == anyBytes) EXPECT_FALSE(readFile(path).empty()) << name;
            else EXPECT_EQ(readFile(path), bytes) << name;
        }
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(tmp_)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{}) << "left in TMPDIR";
    }

    std::string root_, dir_, tmp_;
};

TEST_P(Faults, ExitSayAndLeaveWhatTheCaseSays) {
    const FaultCase &c = GetParam();
    make(c.before);
    const ShellResult r = shell(dir_, "export TMPDIR='" + tmp_ + "'; " + c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
        EXPECT_EQ(r.err.rfind("ophost: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    expect(c.after);
}

// ---- The command line --------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Faults,
    testing::Values(
        FaultCase{"flagGivenZero", "$O render Tint --size 4x2 --reduced=0 -o o.png", 2, "--reduced is a flag", {}, {}},
        FaultCase{"flagGivenNo", "$O render Tint --size 4x2 --reduced=no -o o.png", 2, "--reduced is a flag", {}, {}},
        FaultCase{"flagGivenTrue", "$O render Tint --size 4x2 --reduced=true -o o.png", 2, "--reduced is a flag", {}, {}},
        FaultCase{"helpGivenAValue", "$O render Tint --help=1", 2, "--help is a flag", {}, {}},
        FaultCase{"flagSetsTheFlag", "$O render Tint --size 4x2 --reduced -o o.png", 0, "", {}, {{"o.png", anyBytes}}},
        FaultCase{"octalLookingNumberIsDecimal", "$O render Tint --size 4x2 --frames 010 -o o%d.png", 0, "", {},
                  {{"o0.png", anyBytes}, {"o1.png", anyBytes}, {"o2.png", anyBytes}, {"o3.png", anyBytes},
                   {"o4.png", anyBytes}, {"o5.png", anyBytes}, {"o6.png", anyBytes}, {"o7.png", anyBytes},
                   {"o8.png", anyBytes}, {"o9.png", anyBytes}}},
        FaultCase{"hexadecimalNumber", "$O render Tint --size 4x2 --frames 0x10 -o o%d.png", 2,
                  "--frames takes a number 1..4294967295, not '0x10'", {}, {}},
        FaultCase{"numberBelowItsRange", "$O render Tint --sheet s.png --sheet-frames 0", 2,
                  "--sheet-frames takes a number 1..1000, not '0'", {}, {}},
        FaultCase{"numberAboveItsRange", "$O render Tint --preview 40000 -o o.png", 2, "--preview takes a number 1..32767", {}, {}},
        FaultCase{"valueMissing", "$O render Tint -o o.png --frames", 2, "--frames needs a value", {}, {}},
        FaultCase{"unknownOption", "$O render Tint --frobnicate -o o.png", 2, "unknown option --frobnicate", {}, {}},
        FaultCase{"argumentTooMany", "$O render Tint Border -o o.png", 2, "unexpected argument 'Border'", {}, {}},
        FaultCase{"noOperator", "$O render -o o.png", 2, "render needs an operator's name", {}, {}},
        FaultCase{"noCommand", "$O", 2, "no command given", {}, {}},
        FaultCase{"listWithAnArgument", "$O list Tint", 2, "list takes no arguments besides --ops", {}, {}},
        FaultCase{"infoWithTwoNames", "$O info Tint Border", 2, "info takes one operator's name", {}, {}},
        FaultCase{"demoWithTwoFolders", "$O demo a b", 2, "demo takes at most one folder", {}, {}},
        FaultCase{"lastOfARepeatedOptionCounts", "$O render Tint --size 4x2 -o a.png -o b.png", 0, "", {}, {{"b.png", anyBytes}}},
        FaultCase{"optionsBeforeTheName", "$O render --size 4x2 -o o.png Tint", 0, "", {}, {{"o.png", anyBytes}}}),
    ophosttest::ByLabel());

} // namespace
