/*
 * Runs a program as a child process and reports how it ended. The spawn gets a merged environment
 * and redirected streams, then a polling loop waits for an exit or the deadline, and standard
 * error is read back from its file. The melt runner wraps that and decides from the result and the
 * output file's size whether to try again.
 */
#include "clients.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace clients {

// A bare name is refused even if such a file sits in the current folder, since posix_spawn does
// not search PATH.
bool installed(const std::string &program) {
    return program.find('/') != std::string::npos && access(program.c_str(), X_OK) == 0;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Ran run(const std::vector<std::string> &argv, const Start &start, const std::string &errPath,
        const std::string &outPath) {
    // The caller's entries come first and are not filtered by `unset`; an inherited variable of
    // the same name stays in the list too unless `unset` names it.
    std::vector<std::string> environment = start.env;
    for (char **e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        if (std::find(start.unset.begin(), start.unset.end(), name) == start.unset.end()) environment.push_back(var);
    }
    std::vector<char *> args, vars;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    // Taken only once `environment` is complete, as growing it could move the strings these
    // pointers refer to.
    for (const std::string &var : environment) vars.push_back(const_cast<char *>(var.c_str()));
    vars.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so relative output paths still resolve in this
    // process's folder, where readText later looks for `errPath`.
    if (!start.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.cwd.c_str());
    Ran ran;
    pid_t child = 0;
    if (posix_spawn(&child, argv[0].c_str(), &actions, nullptr, args.data(), vars.data()) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + runTimeout;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child || (done == -1 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                // Blocks until the killed child is reaped, leaving no zombie.
                waitpid(child, &status, 0);
                ran.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ran.status = !ran.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ran.err = readText(errPath);
    return ran;
}

std::string joined(const std::vector<std::string> &argv) {
    std::string text;
    for (const std::string &arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

Ran runMelt(const std::vector<std::string> &argv, const Start &start, const std::string &errPath,
            const std::string &firstOutput) {
    for (int attempt = 1;; ++attempt) {
        const Ran ran = run(argv, start, errPath);
        std::error_code error;
        // On failure file_size returns the largest uintmax_t, which is above 0, so `error` must be
        // checked as well.
        const bool wrote = std::filesystem::file_size(firstOutput, error) > 0 && !error;
        const bool raced = ran.timedOut || (ran.status == 0 && !wrote);
        if (!raced || attempt == 3) return ran;
        std::fprintf(stderr, "melt %s (its own start/stop race); running it again\n",
                     ran.timedOut ? "hung" : "exited 0 without writing a frame");
    }
}

std::string writeMeltProfile(const std::string &path, int32_t width, int32_t height, int colorspace) {
    std::ofstream out(path);
    out << "description=test\nwidth=" << width << "\nheight=" << height
        << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=" << width
        << "\ndisplay_aspect_den=" << height << "\nframe_rate_num=25\nframe_rate_den=1\ncolorspace=" << colorspace
        << "\n";
    return path;
}

} // namespace clients
