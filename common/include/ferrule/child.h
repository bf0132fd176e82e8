// Test support: child processes. A check run in a child can drop privileges
// or die by a signal without taking the test runner with it; programs under
// test run as a user would run them.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

namespace ferrule {

// Runs `body` in a child and returns its report: empty for success, else what
// failed. With `unprivileged`, a child of root first becomes nobody, so that
// file modes bind it as they bind a user (root opens read-only files for
// writing regardless).
inline std::string in_child(const std::function<std::string()> &body, bool unprivileged = false) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string msg;
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            msg = "could not drop privileges";
        if (msg.empty()) msg = body();
        if (!msg.empty() && ::write(fds[1], msg.data(), msg.size()) < 0) _exit(2);
        _exit(msg.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    std::string msg;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (msg.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) msg = "child ended abnormally";
    return msg;
}

// Runs a shell command line; its exit status (-1 when it did not exit) and
// what it wrote to standard output.
struct CommandResult {
    int status;
    std::string out;
};

inline CommandResult run_command(const std::string &cmd) {
    CommandResult r{-1, {}};
    std::FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace ferrule
