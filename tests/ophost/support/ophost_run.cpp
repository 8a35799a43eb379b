/*
 * Runs the ophost binary or a shell command as a child process and hands its output back as
 * strings, with file, frame and environment helpers for the tests around it. Both ophost entry
 * points go through one spawn routine: output lands in temporary files, or on a pseudo-terminal
 * for standard error, and is collected into a Result. The child gets this process's environment,
 * so a ScopedTmpdir alive at the time of the call decides the TMPDIR it sees.
 */
#include "ophost_run.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char **environ;

namespace ophosttest {

std::string shell(const std::string &command) {
    // The redirection is appended as text, so it binds to the last command in the string. A group
    // in parentheses is covered whole, and a 2>&1 inside it still reaches the returned output.
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string out;
    char buffer[4096];
    // Appending by count keeps zero bytes, which raw video output contains.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

Result run(const std::vector<std::string> &args, const std::string &stdinPath, bool terminal) {
    // Files rather than pipes: the child can write any amount to either stream without a reader,
    // and both are read once it has ended.
    char outTemplate[] = "/tmp/ophost-out-XXXXXX";
    char errTemplate[] = "/tmp/ophost-err-XXXXXX";
    const int outFd = mkstemp(outTemplate);
    int errFd = mkstemp(errTemplate);
    int master = -1;
    if (terminal) {
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no terminal";
            return {};
        }
        // From here errFd is the terminal's slave end; the temporary file stays empty and is only
        // unlinked.
        close(errFd);
        errFd = slave;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<std::string> argv = {OPHOST_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    // These point into argv's strings, so argv must not change until the spawn is done.
    for (std::string &arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    Result result;
    if (posix_spawn(&child, OPHOST_BINARY, &actions, nullptr, pointers.data(), environ) == 0) {
        // The parent's slave end must be closed first, or the read on the master would never end.
        // Reading comes before waitpid because a child filling the terminal's buffer would block
        // while the parent waited.
        if (terminal) {
            // The terminal's output, until the program has closed it.
            close(errFd);
            errFd = -1;
            char buffer[4096];
            for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
                result.err.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    if (errFd >= 0) close(errFd);
    if (master >= 0) close(master);
    result.out = readFile(outTemplate);
    if (!terminal) result.err = readFile(errTemplate);
    unlink(outTemplate);
    unlink(errTemplate);
    return result;
}

} // namespace

Result ophost(const std::vector<std::string> &args, const std::string &stdinPath) {
    return run(args, stdinPath, false);
}

Result ophostOnTerminal(const std::vector<std::string> &args) { return run(args, "", true); }

std::string packedBytes(const opkit::Frame &frame) {
    std::string bytes(frame.pixels.size() * 4, '\0');
    opkit::toPackedBytes(frame, reinterpret_cast<uint8_t *>(bytes.data()));
    return bytes;
}

opkit::Frame packedFrame(const std::string &bytes, int32_t width, int32_t height) {
    // Four bytes a pixel: 32x24 needs 3072. A mismatch records a failure, yet a frame of the asked
    // size is returned so the caller can go on.
    if (bytes.size() != static_cast<size_t>(width) * height * 4) {
        ADD_FAILURE() << "expected " << width << "x" << height << " packed bytes, got " << bytes.size();
        return opkit::Frame(width, height, 0);
    }
    return opkit::fromPackedBytes(reinterpret_cast<const uint8_t *>(bytes.data()), width, height);
}

void Scratch::SetUp() {
    // A writable array, since mkdtemp replaces the X's in place.
    char name[] = "/tmp/ophost-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
}

void Scratch::TearDown() { std::filesystem::remove_all(dir_); }

std::vector<std::string> Scratch::files() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

ScopedTmpdir::ScopedTmpdir(std::string folder, bool make) : folder_(std::move(folder)) {
    // The value is copied before setenv can invalidate the pointer; had_ tells an unset variable
    // from an empty one.
    if (const char *value = std::getenv("TMPDIR")) {
        had_ = true;
        previous_ = value;
    }
    if (make) std::filesystem::create_directories(folder_);
    setenv("TMPDIR", folder_.c_str(), 1);
}

// Nested instances must end in reverse order, as each restores what it found.
ScopedTmpdir::~ScopedTmpdir() {
    if (had_) setenv("TMPDIR", previous_.c_str(), 1);
    else unsetenv("TMPDIR");
}

std::vector<std::string> ScopedTmpdir::files() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool built(const std::string &plugin) { return std::filesystem::exists(buildOps + "/" + plugin + ".so"); }

} // namespace ophosttest
