#include "opkit/interrupt.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace opkit {
namespace {

// Lock-free, so the handler may store into it.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void noteSignal(int signal) {
    int none = 0;
    noted.compare_exchange_strong(none, signal);
}

// A read of a pipe that sends nothing more does not return when another
// thread took the signal. Once a signal is noted, this thread sends it on
// to every other thread of the process, again every 100 ms, so that a read
// or write blocked anywhere returns with EINTR and its thread sees the
// flag. It waits by polling the flag, as the handler may do nothing else.
void relay() {
    using namespace std::chrono_literals;
    while (!noted.load()) std::this_thread::sleep_for(50ms);
    const pid_t process = getpid();
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    for (;;) {
        if (DIR *tasks = opendir("/proc/self/task")) {
            while (const dirent *entry = readdir(tasks)) {
                const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
                if (thread > 0 && thread != self) syscall(SYS_tgkill, process, thread, noted.load());
            }
            closedir(tasks);
        }
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace

void noteInterrupts() {
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read or write blocked on a pipe or terminal returns
    // with EINTR, so the thread that took the signal notices it at once.
    action.sa_flags = 0;
    // A signal that came ignored stays ignored: nohup's SIGHUP, the SIGINT
    // of a background job that a shell without job control started. (A
    // second call finds the first one's handler, not SIG_IGN.)
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

void installInterruptHandlers() {
    noteInterrupts();
    std::signal(SIGPIPE, SIG_IGN);
    // The relay takes none of the signals itself.
    sigset_t signals, previous;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    std::thread(relay).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int interruption() { return noted.load(); }

void checkInterruption() {
    if (const int signal = noted.load()) throw Interrupted(signal);
}

} // namespace opkit
