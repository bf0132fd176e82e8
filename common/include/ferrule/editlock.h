// The advisory lock that programs editing one image file take, so that two
// editors never both read the old image and write back their own change:
// the second waits for the first, then reads what the first wrote.
//
// The lock is an flock() on the file the name leads to. An edit that ends by
// renaming a new file over the old one leaves a waiting editor holding the
// lock of a file that is no longer there, so a lock is only taken once the
// name still leads to the locked file.
#pragma once
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/file.h>
#endif

namespace ferrule {

// Takes the lock on the file `path` names, waiting up to `wait_ms`
// milliseconds for another holder; `stop` (when given) ends the wait early.
// 0 with *fd the locked descriptor, to be closed to let go; 0 with *fd -1
// when there is nothing to lock (no such file, or a system without the
// lock); EWOULDBLOCK when another holder kept it; EINTR when stopped;
// another errno when the file could not be opened.
inline int lock_file(const char *path, int wait_ms, const std::function<bool()> &stop, int *fd) {
    *fd = -1;
#ifdef _WIN32
    (void)path, (void)wait_ms, (void)stop;
    return 0;
#else
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const int f = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (f < 0) return errno == ENOENT ? 0 : errno;
        struct stat held;
        if (::fstat(f, &held) != 0 || !(S_ISREG(held.st_mode) || S_ISDIR(held.st_mode))) {
            ::close(f);  // a device or a pipe: nothing a second editor rewrites
            return 0;
        }
        for (;;) {
            if (::flock(f, LOCK_EX | LOCK_NB) == 0) break;
            const int e = errno;
            if (e == EINTR) continue;
            if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= until || (stop && stop())) {
                ::close(f);
                return e == EWOULDBLOCK && stop && stop() ? EINTR : e;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        struct stat now;
        if (::stat(path, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            *fd = f;
            return 0;
        }
        ::close(f);  // replaced while we waited: lock what the name leads to now
    }
#endif
}

}  // namespace ferrule
