#include "console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace cpmrun {

namespace {

// The terminal as it was, for the signal that ends cpmrun mid-program.
struct termios g_saved;
bool g_restore = false;

void restore_and_die(int sig) {
    if (g_restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

Console::Console() {
    tty_in_ = ::isatty(STDIN_FILENO);
    tty_out_ = ::isatty(STDOUT_FILENO);
    if (tty_in_ && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        struct termios raw = saved_;
        raw.c_iflag &= tcflag_t(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO | IEXTEN));
        // ^C and ^Z are keys CP/M programs use; ^\ is left to end cpmrun.
        raw.c_cc[VINTR] = _POSIX_VDISABLE;
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        g_saved = saved_;
        g_restore = true;
        for (int sig : {SIGQUIT, SIGTERM, SIGHUP}) ::signal(sig, restore_and_die);
        raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
}

Console::~Console() {
    if (pending_cr_) std::putchar('\r');
    flush();
    if (raw_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    g_restore = false;
}

bool Console::ready() {
    if (ended_) return true;
    flush();
    struct pollfd p {
        STDIN_FILENO, POLLIN, 0
    };
    return ::poll(&p, 1, 0) > 0;
}

uint8_t Console::key() {
    flush();
    if (ended_) return 0x1A;
    unsigned char c;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1 && !tty_in_ && c == '\r') continue;  // CR LF lines: the LF is the end
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        ended_ = true;
        return 0x1A;
    }
    if (!tty_in_ && c == '\n') return '\r';
    return c;
}

void Console::put(uint8_t c) {
    if (tty_out_) {
        std::putchar(c);
        return;
    }
    if (pending_cr_) {
        pending_cr_ = false;
        if (c != '\n') std::putchar('\r');
    }
    if (c == '\r')
        pending_cr_ = true;
    else
        std::putchar(c);
}

void Console::flush() { std::fflush(stdout); }

bool Console::line(std::string &out, unsigned room) {
    out.clear();
    for (;;) {
        const uint8_t c = key();
        if (c == '\r' || c == '\n') break;
        if (c == 0x1A && ended_) break;
        if (c == 0x03 && out.empty() && tty_in_) return false;
        if ((c == 0x08 || c == 0x7F) && tty_in_) {
            if (!out.empty()) {
                out.pop_back();
                put("\b \b");
            }
            continue;
        }
        if (out.size() < room) {
            out += char(c);
            put(c);
        }
    }
    put("\r\n");
    return true;
}

}  // namespace cpmrun
