// A new file with no name until it is complete, so that a process killed
// while writing it (SIGKILL, a power cut) leaves nothing behind: the file
// goes with its last descriptor.
//
// Where Linux has O_TMPFILE the file is made without a name and linked under
// a fresh sibling name only at commit, which then renames that over the
// target. On file systems without O_TMPFILE it is a file removed the moment
// it is made; commit copies it into a named sibling, then renames. Either
// way other code opens it meanwhile through /proc/self/fd. Without /proc
// (or on Windows) it is a named sibling from the start, as before.
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrule {

// Whether `name` is the /proc name of a file this process holds open, as
// PendingFile::path() gives it: such a file has no other name to replace,
// so it is written where it is.
inline bool held_open_name(const std::string &name) { return name.rfind("/proc/self/fd/", 0) == 0; }

class PendingFile {
  public:
    PendingFile() = default;
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;
    ~PendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (kind_ == Kind::named && !committed_) std::remove(path_.c_str());
    }

    // Makes the file in directory `dir` ("" for the current one), to be
    // named `final` there by commit() ("": a scratch file that never gets a
    // name). A named sibling, where one is needed, starts with `prefix`.
    // False with errno set.
    bool open(const std::string &dir, const std::string &prefix, const std::string &final, mode_t mode) {
        dir_ = dir.empty() ? "." : dir;
        prefix_ = prefix;
        final_ = final;
#if defined(__linux__) && defined(O_TMPFILE)
        // Made private, so that the check below finds it open to us whatever
        // `mode` says; `mode` is set after.
        fd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0 && reachable()) {
            ::fchmod(fd_, mode);
            kind_ = Kind::unnamed;
            return true;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
#endif
        std::string name;
        fd_ = make_sibling(name);
        if (fd_ < 0) return false;
#ifndef _WIN32
        const bool unlinked = reachable();
        ::fchmod(fd_, mode);
        if (unlinked) {
            ::unlink(name.c_str());
            kind_ = Kind::unlinked;
            return true;
        }
#endif
        kind_ = Kind::named;
        path_ = name;
        return true;
    }

    int fd() const { return fd_; }
    // Lets go of the descriptor, for a file that others open again by its
    // name: Windows lets no one else open a file mkstemp holds open.
    void release_fd() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // A name by which the file can be opened until commit.
    const std::string &path() const { return path_; }
    // Whether a killed process leaves the file behind.
    bool named() const { return kind_ == Kind::named; }

    // Syncs the file and gives it the name `final`, replacing what was
    // there; false (the target untouched) with errno set.
    bool commit() {
#ifdef _WIN32
        if (final_.empty()) {
            errno = EBADF;
            return false;
        }
#else
        if (fd_ < 0 || final_.empty()) {
            errno = EBADF;
            return false;
        }
        if (::fsync(fd_) != 0) return false;
#endif
        std::string name = path_;
#ifndef _WIN32
        if (kind_ == Kind::unnamed && !link_sibling(name)) return false;
        if (kind_ == Kind::unlinked && !copy_to_sibling(name)) return false;
#endif
#ifdef _WIN32
        // Windows moves no file that is open.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        const bool ok = ::replace_file(name.c_str(), final_.c_str()) == 0;  // from posix_win32.h
#else
        const bool ok = std::rename(name.c_str(), final_.c_str()) == 0;
#endif
        if (!ok) {
            const int e = errno;
            if (kind_ != Kind::named) std::remove(name.c_str());
            errno = e;
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    enum class Kind { none, unnamed, unlinked, named };
    Kind kind_ = Kind::none;
    int fd_ = -1;
    std::string dir_, prefix_, final_, path_;
    bool committed_ = false;

    std::string sibling_base() const { return (dir_ == "." ? std::string() : dir_ + "/") + prefix_; }

    int make_sibling(std::string &name) const {
        std::string tmpl = sibling_base() + ".XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        const int fd = ::mkstemp(buf.data());
        if (fd >= 0) name = buf.data();
        return fd;
    }

#ifndef _WIN32
    // Sets path_ to the /proc name of the descriptor when it opens.
    bool reachable() {
        const std::string p = "/proc/self/fd/" + std::to_string(fd_);
        if (::access(p.c_str(), R_OK | W_OK) != 0) return false;
        path_ = p;
        return true;
    }

    bool link_sibling(std::string &name) const {
        std::random_device rd;
        static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int tries = 0; tries < 100; ++tries) {
            name = sibling_base() + ".";
            for (int i = 0; i < 6; ++i) name += digits[rd() % (sizeof digits - 1)];
            if (::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
            if (errno != EEXIST) return false;
        }
        return false;
    }

    bool copy_to_sibling(std::string &name) const {
        const int out = make_sibling(name);
        if (out < 0) return false;
        struct stat st;
        bool ok = ::fstat(fd_, &st) == 0 && ::fchmod(out, st.st_mode & 07777) == 0;
        char buf[65536];
        for (off_t at = 0; ok;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out, buf + done, size_t(n - done));
                ok = w > 0;
                done += ok ? w : 0;
            }
            at += n;
        }
        ok = ok && ::fsync(out) == 0;
        const int e = errno;
        ::close(out);
        if (!ok) {
            std::remove(name.c_str());
            errno = e;
        }
        return ok;
    }
#else
    bool reachable() { return false; }
#endif
};

}  // namespace ferrule
