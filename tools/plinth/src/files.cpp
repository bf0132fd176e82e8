#include "files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "layout.h"

namespace {

std::string temp_dir() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// Waits until `fd` can be read (or written) without blocking, or a signal
// has been caught. A signal landing between a check of the flag and a read
// of an idle pipe would otherwise leave the read blocked for good, so the
// wait looks at the flag again every tenth of a second.
bool wait_ready(int fd, bool to_write) {
#ifndef _WIN32
    pollfd p{fd, short(to_write ? POLLOUT : POLLIN), 0};
    while (!interrupted()) {
        const int n = ::poll(&p, 1, 100);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the transfer report it
    }
    errno = EINTR;
    return false;
#else
    (void)fd;
    (void)to_write;
    return !interrupted();
#endif
}

bool copy_stream(int from, int to) {
    char buf[65536];
    // Once a pipe has room, a write of up to PIPE_BUF bytes goes through
    // without blocking; a file takes any size at once.
    struct stat st;
#ifdef PIPE_BUF
    const size_t piece = ::fstat(to, &st) == 0 && S_ISREG(st.st_mode) ? sizeof buf : PIPE_BUF;
#else
    const size_t piece = sizeof buf;  // no pipe size known here (Windows)
    (void)st;
#endif
    for (;;) {
        if (!wait_ready(from, false)) return false;
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR && !interrupted()) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            if (!wait_ready(to, true)) return false;
            const ssize_t w = ::write(to, buf + done, std::min(size_t(n - done), piece));
            if (w < 0 && errno == EINTR && !interrupted()) continue;
            if (w < 0) return false;
            done += w;
        }
    }
}

// The largest geometries of the floppy formats these images hold.
bool plausible(const DSK_GEOMETRY &g) {
    const bool size_ok = g.dg_secsize >= 128 && g.dg_secsize <= 8192 && (g.dg_secsize & (g.dg_secsize - 1)) == 0;
    return size_ok && g.dg_cylinders >= 1 && g.dg_cylinders <= 255 && g.dg_heads >= 1 && g.dg_heads <= 2 &&
           g.dg_sectors >= 1 && g.dg_sectors <= 255;
}

// "serial:..." and the like: a driver's prefix before any directory.
bool names_driver(const std::string &name) {
    const size_t colon = name.find(':');
    return colon != std::string::npos && colon > 1 && name.find('/') > colon;
}

bool same_kind(const char *a, const char *b) {
    auto dsk = [](const char *t) { return std::strcmp(t, "dsk") == 0 || std::strcmp(t, "edsk") == 0; };
    return std::strcmp(a, b) == 0 || (dsk(a) && dsk(b));
}

// Detection cannot see some types (CFI, MYZ80, NanoWasp have no signature, so
// the raw driver takes them). When the name's extension names a type the
// detected one is not, the named driver is tried; if it refuses the file,
// the detected type stays, and the result is the note that says so.
std::string take_type_of_name(Disc &disc, const std::string &name, const std::string &path, const char *compress) {
    const OutputKind kind = kind_from_name(name);
    const std::string found = dsk_driver_name(disc.get());
    if (!kind.type || same_kind(kind.type, found.c_str())) return {};
    if (found == "raw") {
        Disc named;
        if (dsk_open(named.out(), path.c_str(), kind.type, compress) == DSKE_OK) {
            named.close();
            disc.close();
            if (dsk_open(disc.out(), path.c_str(), kind.type, compress) == DSKE_OK) return {};
            if (dsk_open(disc.out(), path.c_str(), nullptr, compress) != DSKE_OK) return {};
        }
    }
    return "plinth: " + name + ": read as " + found + ", not " + kind.type +
           " as its name says; --type (convert: --from) chooses\n";
}

}  // namespace

bool TempFile::make() {
    if (!file_.open(temp_dir(), "plinth", "", 0600)) return false;
#ifdef _WIN32
    file_.release_fd();  // opened again by name
#endif
    return true;
}

int open_image(Disc &disc, TempFile &copy, const std::string &name, const char *type, const char *compress,
               const Options &opt, bool writable) {
    std::string path = name;
    if (name == "-") {
        if (writable) return fail(name, "standard input cannot be changed; name an image file");
        if (!copy.make()) return fail("standard input", std::strerror(errno));
        const int fd = ::open(copy.path().c_str(), O_WRONLY | O_TRUNC);
        const bool ok = fd >= 0 && copy_stream(STDIN_FILENO, fd);
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        if (!ok) return fail("standard input", interrupted() ? "interrupted" : std::strerror(saved));
        path = copy.path();
    }
    // The library says only that no driver took the file; the system knows why.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Not a host file: a name only a driver understands ("serial:...",
        // a drive), which the library gets as it is. When no driver takes a
        // plain name, the system's reason is the one to show.
        const int saved = errno;
        if (name == "-") return fail(name, std::strerror(saved));
        if (dsk_err_t err = dsk_open(disc.out(), name.c_str(), type, compress))
            return names_driver(name) ? fail(name, err) : fail(name, std::strerror(saved));
        return 0;
    }
    // A directory is a disc only as host files presented as a CP/M disc.
    if (S_ISDIR(st.st_mode) && type && std::strcmp(type, "rcpmfs") != 0) return fail(name, std::strerror(EISDIR));
    if (S_ISDIR(st.st_mode)) type = "rcpmfs";
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return fail(name, std::strerror(errno));
    ::close(fd);
    if (writable && ::access(path.c_str(), W_OK) != 0)
        return fail(name, std::string("the image is read-only (") + std::strerror(errno) + ")");

    if (dsk_err_t err = dsk_open(disc.out(), path.c_str(), type, compress)) return fail(name, err);
    const std::string note = type || name == "-" ? std::string() : take_type_of_name(disc, name, path, compress);
    if (!disc.get()) return fail(name, "changed while it was opened");
    if (!type && !opt.format && std::strcmp(dsk_driver_name(disc.get()), "raw") == 0) {
        DSK_GEOMETRY g;
        if ((dsk_getgeom(disc.get(), &g) != DSKE_OK || !plausible(g)) && !raw_format_by_size(disc.get()))
            return fail(name, "no disc format recognised; --type raw --format NAME reads it as a raw image");
    }
    std::fputs(note.c_str(), stderr);
    return 0;
}

bool Output::make(const std::string &final, const char *type) {
    final_ = final;
    if (final == "-") {
        if (!file_.open(temp_dir(), "plinth", "", 0600)) return false;
#ifdef _WIN32
        file_.release_fd();  // the writer opens it by name
#endif
        return true;
    }
    struct stat st;
#ifndef _WIN32
    // Through a symbolic link to the file it names (which may not exist yet).
    for (int hops = 0; ::lstat(final_.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
        std::vector<char> to(PATH_MAX + 1);
        const ssize_t n = ::readlink(final_.c_str(), to.data(), PATH_MAX);
        if (n < 0) return false;
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        const std::string link(to.data(), size_t(n));
        const size_t at = final_.rfind('/');
        final_ = link[0] == '/' || at == std::string::npos ? link : final_.substr(0, at + 1) + link;
    }
#endif
    const size_t slash = final_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
    const bool exists = ::stat(final_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        const bool device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
        const bool drive = type && (std::strcmp(type, "floppy") == 0 || std::strcmp(type, "ntwdm") == 0 ||
                                    std::strcmp(type, "remote") == 0);
        if (device && drive) {
            in_place_ = true;
            return true;
        }
        why_ = std::string("not a regular file; only files are replaced") +
               (device ? " (a floppy drive is written with --type floppy)" : "");
        return false;
    }
    // Replacing a file takes the right to write it, not just its directory.
    if (exists && ::access(final_.c_str(), W_OK) != 0) return false;
    // The mode a plain create would give, or the mode of the file replaced.
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 0777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const std::string where = dir.size() <= 1 ? dir : dir.substr(0, dir.size() - 1);  // "", "/" or no slash
    if (!file_.open(where, "." + base, final_, mode)) return false;
    ::fchmod(file_.fd(), mode);  // past the umask, as the file replaced had it
#ifdef _WIN32
    file_.release_fd();  // the writer opens it by name
#endif
    return true;
}

std::string Output::error() const { return why_.empty() ? std::strerror(errno) : why_; }

bool Output::commit() {
    if (interrupted()) {
        errno = EINTR;
        return false;
    }
    if (in_place_) return true;
    if (final_ == "-") {
        const int fd = ::open(temp().c_str(), O_RDONLY);
        if (fd < 0) return false;
        const bool ok = copy_stream(fd, STDOUT_FILENO);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }
    return file_.commit();
}
