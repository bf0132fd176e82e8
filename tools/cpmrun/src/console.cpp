#include "console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace cpmrun {

namespace {

// The terminal as it was, for a signal that ends cpmrun mid-program.
struct termios g_saved;
volatile sig_atomic_t g_restore = 0;

// The signals that end a process by default and can be caught: each puts the
// terminal back before cpmrun dies of it. ^C and ^Z are keys here, so SIGINT
// and SIGTSTP come only from kill; SIGINT still ends cpmrun as it would any
// program.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2};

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
        g_restore = 1;
        struct sigaction sa {};
        sa.sa_handler = restore_and_die;
        sigemptyset(&sa.sa_mask);
        for (int sig : kEndingSignals) ::sigaction(sig, &sa, nullptr);
        raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
}

Console::~Console() {
    if (pending_cr_) std::putchar('\r');
    flush();
    if (raw_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    g_restore = 0;
    if (tty_in_)
        for (int sig : kEndingSignals) ::signal(sig, SIG_DFL);
}

bool Console::ready() {
    if (ended_) return !eof_given_;
    flush();
    struct pollfd p {
        STDIN_FILENO, POLLIN, 0
    };
    return ::poll(&p, 1, 0) > 0;
}

uint8_t Console::key() {
    flush();
    if (eof_given_) exhausted_ = true;
    if (ended_) {
        eof_given_ = true;
        return 0x1A;
    }
    unsigned char c;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1 && !tty_in_ && c == '\r') continue;  // CR LF lines: the LF is the end
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        ended_ = eof_given_ = true;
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

// Control characters in a line echo as ^ and a letter, as the BDOS shows them.
void Console::echo(uint8_t c) {
    if (c < 0x20 && c != '\t') {
        put('^');
        put(uint8_t(c + '@'));
    } else {
        put(c);
    }
}

bool Console::line(std::string &out, unsigned room) {
    out.clear();
    for (;;) {
        const uint8_t c = key();
        if (c == '\r' || c == '\n') break;
        if (exhausted_) return true;
        if (c == 0x1A && ended_) {
            // A last line without its newline is a line; the ^Z comes after.
            if (!out.empty())
                eof_given_ = false;
            else if (room > 0) {
                out += char(c);
                echo(c);
            }
            break;
        }
        if (c == 0x03 && out.empty()) {
            put("^C\r\n");
            return false;
        }
        if ((c == 0x08 || c == 0x7F) && tty_in_) {
            if (!out.empty()) {
                out.pop_back();
                put("\b \b");
            }
            continue;
        }
        if (out.size() < room) {
            out += char(c);
            echo(c);
        }
    }
    put("\r\n");
    return true;
}

}  // namespace cpmrun
