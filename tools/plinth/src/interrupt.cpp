#include "interrupt.h"

#include <csignal>

#include "plinth.h"

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void on_signal(int sig) { caught = sig; }

// The library asks this during long jobs (unpacking an image), which then
// stop within a fraction of a second of Ctrl-C.
extern "C" int cancelled() { return caught != 0; }

}  // namespace

void catch_interrupts() {
#ifdef _WIN32
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
#else
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
#endif
    dsk_cancelfunc_set(cancelled);
}

bool interrupted() { return caught != 0; }

void reraise_interrupt() {
    if (!caught) return;
    std::signal(caught, SIG_DFL);
    std::raise(caught);
}
