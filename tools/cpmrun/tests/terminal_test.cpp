// cpmrun on a terminal: the pseudo-terminal the test makes is what a user's
// terminal would be. However cpmrun ends, by the program's own end or by a
// signal, the terminal's modes are as they were before it started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

bool same_modes(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Pty {
    int master = -1, slave = -1;
    Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    // Everything cpmrun wrote so far, without waiting.
    std::string drain() const {
        std::string out;
        char buf[256];
        const int flags = ::fcntl(master, F_GETFL);
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        ::fcntl(master, F_SETFL, flags);
        return out;
    }
};

// cpmrun with the terminal as its standard streams, running the echo program
// (which waits for a line).
pid_t start(const Pty &t, const char *program) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        for (int fd = 0; fd < 3; ++fd) ::dup2(t.slave, fd);
        const std::string com = std::string(CPMRUN_Z80_DIR) + "/" + program + ".com";
        ::execl(CPMRUN_BIN, CPMRUN_BIN, "--max-seconds", "20", com.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits until cpmrun has made the terminal raw (echo off); false if it never
// does while it lives.
bool wait_raw(const Pty &t, pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        termios now;
        if (::tcgetattr(t.slave, &now) == 0 && !(now.c_lflag & ECHO)) return true;
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
        ::usleep(5000);
    }
    return false;
}

TEST(CpmrunTerminal, ModesComeBackHoweverTheRunEnds) {
    struct Case {
        const char *what;
        int signal;  // 0: a line typed ends the program
    };
    const Case cases[] = {
        {"a line, the program ends", 0},
        {"SIGINT", SIGINT},
        {"SIGTERM", SIGTERM},
        {"SIGHUP", SIGHUP},
        {"SIGQUIT", SIGQUIT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pty t;
        termios before;
        ASSERT_EQ(::tcgetattr(t.slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ECHO);
        const pid_t pid = start(t, "echo");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_raw(t, pid));
        if (c.signal)
            ::kill(pid, c.signal);
        else
            ASSERT_EQ(::write(t.master, "hi\r", 3), 3);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (c.signal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "dies of the signal it was sent";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_NE(t.drain().find("02[hi][]"), std::string::npos);
        }
        termios after;
        ASSERT_EQ(::tcgetattr(t.slave, &after), 0);
        EXPECT_TRUE(same_modes(before, after));
    }
}

// ^C typed as the first key of a line ends the program, as on CP/M; the
// terminal is handed back as it was.
TEST(CpmrunTerminal, ControlCFirstOnALineEndsTheProgram) {
    Pty t;
    termios before;
    ASSERT_EQ(::tcgetattr(t.slave, &before), 0);
    const pid_t pid = start(t, "echo");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_raw(t, pid));
    ASSERT_EQ(::write(t.master, "\x03", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(t.drain().find("^C"), std::string::npos);
    termios after;
    ASSERT_EQ(::tcgetattr(t.slave, &after), 0);
    EXPECT_TRUE(same_modes(before, after));
}

}  // namespace
