/*
 * Forks a child to run the body and carries its message back through a pipe, which the parent
 * drains before waiting for the exit status.
 */
#include "privdrop.h"

#include <sys/wait.h>
#include <unistd.h>

namespace fdcimg {

std::string in_unprivileged_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string msg;
    // The group changes first, since after setuid the process may no longer change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) msg = "could not drop privileges";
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
  // A crash or a failed write (exit 2) can leave no text, which alone would read as success.
  if (msg.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) msg = "child ended abnormally";
  return msg;
}

}  // namespace fdcimg
