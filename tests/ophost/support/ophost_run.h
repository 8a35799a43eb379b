// Running the built ophost binary from a test: arguments in, exit status and
// both output streams back, in a scratch folder of the test's own.
#ifndef OPHOST_RUN_SUPPORT_H
#define OPHOST_RUN_SUPPORT_H

#include "opkit/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ophosttest {

struct Result {
    int status = -1; // exit status; -1 when the program did not exit normally
    std::string out, err;
};

// Runs ophost with `args`; standard input from `stdinPath` (or /dev/null).
Result ophost(const std::vector<std::string> &args, const std::string &stdinPath = "");

// The same with standard error on a terminal of its own; `err` is what the
// terminal showed.
Result ophostOnTerminal(const std::vector<std::string> &args);

// Runs a shell command (its standard error discarded) and returns its
// standard output; a test failure when it does not exit with status 0.
std::string shell(const std::string &command);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

// A raw packed frame's bytes, and a frame from them.
std::string packedBytes(const opkit::Frame &frame);
opkit::Frame packedFrame(const std::string &bytes, int32_t width, int32_t height);

// A fixture with an empty scratch folder, removed afterwards.
class Scratch : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    // Every file name in the folder, sorted (temporary files included).
    std::vector<std::string> files() const;
    std::filesystem::path dir_;
};

// TMPDIR names `folder` (made empty, unless `make` is false) for the runs
// while this lives: where ophost makes its private copies of a plug-in.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(std::string folder, bool make = true);
    ~ScopedTmpdir();
    ScopedTmpdir(const ScopedTmpdir &) = delete;
    ScopedTmpdir &operator=(const ScopedTmpdir &) = delete;
    // The names in the folder, sorted.
    std::vector<std::string> files() const;

private:
    std::string folder_;
    bool had_ = false;
    std::string previous_;
};

// The test plug-ins' folder and the build's.
inline const std::string testOps = OPHOST_TEST_OPS;
inline const std::string buildOps = OPHOST_BUILD_OPS;
bool built(const std::string &plugin); // whether the build made this plug-in

// Test names for tables of cases: each case's `label`.
struct ByLabel {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case> &param) const {
        return param.param.label;
    }
};

} // namespace ophosttest

#endif
