#include "opkit/interrupt.h"

#include <atomic>
#include <csignal>

namespace opkit {
namespace {

// Lock-free, so the handler may store into it.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void noteSignal(int signal) {
    int none = 0;
    noted.compare_exchange_strong(none, signal);
}

} // namespace

void installInterruptHandlers() {
    struct sigaction action{};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read or write blocked on a pipe or terminal returns
    // with EINTR, so the thread that took the signal notices it at once.
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int interruption() { return noted.load(); }

void checkInterruption() {
    if (const int signal = noted.load()) throw Interrupted(signal);
}

} // namespace opkit
