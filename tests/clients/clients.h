// Running the real hosts (ffmpeg, gst-launch-1.0, melt) and ophost from the
// host modules' tests: a program started with an environment of its own,
// its exit status and standard error kept, a run past a deadline killed.
#ifndef OPS_TEST_CLIENTS_H
#define OPS_TEST_CLIENTS_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace clients {

// Whether `program` (an absolute path, as CMake's find_program gives it)
// can be run; an empty or relative path is a program CMake did not find.
bool installed(const std::string &program);

struct Ran {
    int status = -1; // the exit status; -1 for a signal or no start
    bool timedOut = false;
    std::string err;
};

// Long enough for any client run on a loaded machine; a run past it is hung.
constexpr auto runTimeout = std::chrono::seconds(120);

std::string readText(const std::string &path);

// How a program is started: the environment extended by `env` (NAME=VALUE)
// without the variables in `unset`, in the folder `cwd` (this process's own
// when empty).
struct Start {
    std::vector<std::string> env;
    std::vector<std::string> unset;
    std::string cwd;
};

// Runs `argv` with standard input from /dev/null, standard output into
// `outPath` (dropped when empty) and standard error kept in `errPath`.
Ran run(const std::vector<std::string> &argv, const Start &start, const std::string &errPath,
        const std::string &outPath = "");

std::string joined(const std::vector<std::string> &argv);

// melt, run again when it shows one of its own start/stop races. melt
// races with its consumer's thread when it starts and stops it: on a loaded
// machine about one run in a hundred writes nothing and exits with status
// 0 (leaving no output file, or an empty one where the consumer opened it
// at the start, as its YUV4MPEG2 output does), and rarely one waits for a
// consumer thread that has already ended and never exits. Neither depends
// on what melt renders (it happens with no filter at all), so a run that
// shows one of the two signatures (no or an empty `firstOutput` after
// status 0, or a time-out) is run again, up to three times; any other
// failure is returned at once.
Ran runMelt(const std::vector<std::string> &argv, const Start &start, const std::string &errPath,
            const std::string &firstOutput);

// An MLT profile file of width x height, square progressive pixels at 25
// frames a second, with the colour matrix `colorspace` (601 or 709).
std::string writeMeltProfile(const std::string &path, int32_t width, int32_t height, int colorspace = 601);

} // namespace clients

#endif
