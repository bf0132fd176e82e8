#include "mailslot.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plinth::mailslot {

namespace {

constexpr char kPrefix[] = "\\\\.\\mailslot\\";

// The per-user directory of slots. Another user's directory of that name
// is refused: whoever owns it could pose as our floppy server.
bool slot_dir(std::string *dir) {
    const char *tmp = std::getenv("TMP");
    if (!tmp || !*tmp) tmp = std::getenv("TEMP");
    if (!tmp || !*tmp) tmp = "/tmp";
    char leaf[40];
    std::snprintf(leaf, sizeof leaf, "/plinth-mailslots-%u", unsigned(::getuid()));
    *dir = std::string(tmp) + leaf;
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The socket address of a slot name; false for a name that is not a slot's
// or is too long for an address.
bool address(const std::string &name, sockaddr_un *sa) {
    const size_t plen = sizeof kPrefix - 1;
    if (name.compare(0, plen, kPrefix) != 0 || name.size() == plen) return false;
    std::string leaf = name.substr(plen);
    for (char &c : leaf)
        if (c == '\\' || c == '/') c = '_';
    std::string dir;
    if (!slot_dir(&dir)) return false;
    const std::string path = dir + "/" + leaf;
    if (path.size() >= sizeof sa->sun_path) return false;
    std::memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

dsk_err_t create(const std::string &name, int *fd) {
    sockaddr_un sa;
    if (!address(name, &sa)) return DSKE_SYSTEM;
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return DSKE_SYSTEM;
    if (::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        const int err = errno;
        ::close(s);
        errno = err;
        return err == EADDRINUSE ? DSKE_REJECTED : DSKE_SYSTEM;
    }
    *fd = s;
    return DSKE_OK;
}

dsk_err_t open(const std::string &name, int *fd) {
    sockaddr_un sa;
    if (!address(name, &sa)) return DSKE_SYSTEM;
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return DSKE_SYSTEM;
    if (::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(s);
        return DSKE_SYSTEM;
    }
    *fd = s;
    return DSKE_OK;
}

dsk_err_t write(int fd, const unsigned char *bytes, size_t n) {
    ssize_t put;
    do put = ::send(fd, bytes, n, MSG_NOSIGNAL);
    while (put < 0 && errno == EINTR);
    return put == ssize_t(n) ? DSKE_OK : DSKE_SYSTEM;
}

dsk_err_t read(int fd, unsigned char *buf, size_t cap, size_t *len, int timeout_ms) {
    *len = 0;
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return r == 0 ? DSKE_OK : DSKE_SYSTEM;
    // A longer message is cut to the buffer, as a slot's reader sees it.
    const ssize_t got = ::recv(fd, buf, cap, MSG_DONTWAIT);
    if (got < 0) return DSKE_SYSTEM;
    *len = size_t(got);
    return DSKE_OK;
}

void close(int fd, const std::string &created_name) {
    if (fd >= 0) ::close(fd);
    sockaddr_un sa;
    if (!created_name.empty() && address(created_name, &sa)) ::unlink(sa.sun_path);
}

}  // namespace plinth::mailslot
