// Interruption by a signal. A program that wants orderly interruption calls
// installInterruptHandlers() once, early: SIGINT, SIGTERM and SIGHUP then
// only note the signal, and the long loops (the renders of a run, loading
// private copies of a plug-in, committing outputs) call
// checkInterruption() between steps, so that every destructor runs and
// every temporary file goes. A thread blocked in a read or write is woken
// with the signal passed on to it. A signal the program was started with
// ignored (nohup, a background job) stays ignored. SIGPIPE is ignored: a
// write to a pipe whose reader went away fails with EPIPE instead.
#ifndef OPKIT_INTERRUPT_H
#define OPKIT_INTERRUPT_H

#include <exception>

namespace opkit {

// Thrown by checkInterruption(); deliberately not an opkit::Error, so that
// code which reports and carries on after an Error does not swallow it.
class Interrupted : public std::exception {
public:
    explicit Interrupted(int signal) : signal_(signal) {}
    int signal() const { return signal_; }
    const char *what() const noexcept override { return "interrupted"; }

private:
    int signal_;
};

void installInterruptHandlers();
// Only the handlers that note a signal, nothing else (no thread): for a
// program's first moments, before its libraries' initialisers run, so that
// a signal then is noted like any other. installInterruptHandlers() later
// completes the set.
void noteInterrupts();
// The first signal noted, or 0.
int interruption();
// Throws Interrupted once a signal has been noted.
void checkInterruption();

} // namespace opkit

#endif
