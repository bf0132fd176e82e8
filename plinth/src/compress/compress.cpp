// Compression registry and the open/create/commit/abort steps around the
// drivers. The temporary file of a compressed image lives exactly as long as
// its state: every path that frees a state removes the file.
#include "compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <ferrule/file.h>
#include <ferrule/pending.h>

#include "squeeze.h"

extern "C" const COMPRESS_CLASS cc_sq;
extern "C" const COMPRESS_CLASS cc_gz;

namespace plinth {

namespace {

const COMPRESS_CLASS *const comp_registry[] = {&cc_sq, &cc_gz, nullptr};

constexpr size_t kMaxTempName = 259;  // the longest temporary name we keep

const COMPRESS_CLASS *find_comp(const char *name) {
    for (auto *cc = comp_registry; *cc; ++cc)
        if (std::strcmp((*cc)->cc_name, name) == 0) return *cc;
    return nullptr;
}

// Frees a state, its names and its temporary file. Class resources are the
// class's to release (its abort or commit) before this runs.
struct StateFree {
    void operator()(COMPRESS_DATA *cd) const {
        if (!cd) return;
        delete static_cast<ferrule::PendingFile *>(cd->cd_keeper);  // the file goes with it
        std::free(cd->cd_ufilename);
        std::free(cd->cd_cfilename);
        std::free(cd);
    }
};
using State = std::unique_ptr<COMPRESS_DATA, StateFree>;

dsk_err_t new_state(const COMPRESS_CLASS *cc, const char *filename, State *out) {
    State s{static_cast<COMPRESS_DATA *>(std::calloc(1, cc->cc_selfsize))};
    if (!s) return DSKE_NO_MEMORY;
    s->cd_class = cc;
    s->cd_cfilename = strdup(filename);
    if (!s->cd_cfilename) return DSKE_NO_MEMORY;
    *out = std::move(s);
    return DSKE_OK;
}

// Whether a file that starts with `head` can be of class `cc` at all: both
// classes open with a two-byte magic number. A class that cannot be is passed
// over without opening the file again.
bool may_be(const COMPRESS_CLASS *cc, std::span<const uint8_t> head) {
    if (head.size() < 2) return false;
    if (cc == &cc_sq) return (head[0] | head[1] << 8) == squeeze::kMagic;
    if (cc == &cc_gz) return head[0] == 0x1F && head[1] == 0x8B;
    return true;
}

dsk_err_t try_class(COMPRESS_DATA **cd, const COMPRESS_CLASS *cc, const char *filename, std::span<const uint8_t> head) {
    State s;
    if (dsk_err_t err = new_state(cc, filename, &s); err != DSKE_OK) return err;
    const std::string msg = std::string("Checking compression: ") + cc->cc_description + "...";
    dsk_report(msg.c_str());
    const dsk_err_t err = may_be(cc, head) ? cc->cc_open(s.get()) : DSKE_REJECTED;
    dsk_report_end();
    if (err != DSKE_OK) return err;  // the temporary file goes with the state
    *cd = s.release();
    return DSKE_OK;
}

// A drive specification such as "A:" names a floppy drive, never a file.
bool is_drive_name(const char *name) { return name[0] && name[1] == ':' && !name[2]; }

// A new file in $TMP, else $TEMP, else $TMPDIR, else /tmp, open for writing
// and reading. Never the current directory: it may be a user's folder of
// discs, where a stray unpacked copy would be mistaken for one of them.
std::string temp_dir() {
    for (const char *var : {"TMP", "TEMP", "TMPDIR"})
        if (const char *dir = std::getenv(var); dir && *dir) return dir;
    return "/tmp";
}

dsk_err_t make_temp(std::string *name, std::FILE **fp) {
    std::string tmpl = temp_dir() + "/LDXXXXXX";
    if (tmpl.size() > kMaxTempName) {
        errno = ENAMETOOLONG;
        return DSKE_SYSTEM;
    }
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return DSKE_SYSTEM;
    std::FILE *f = ::fdopen(fd, "w+b");
    if (!f) {
        ::close(fd);
        std::remove(tmpl.c_str());
        return DSKE_SYSTEM;
    }
    *name = tmpl;
    *fp = f;
    return DSKE_OK;
}

// Copies all of file `in` over file `out` from the start, cuts `out` to that
// length and syncs it. Descriptors, not streams: nothing is left in a buffer
// to be written later over what was copied.
bool copy_over(int in, int out) {
    char buf[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(in, buf, sizeof buf, at);
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(out, buf + done, size_t(n - done), at + done);
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
    return ::ftruncate(out, at) == 0 && ::fsync(out) == 0;
}

// A temporary file that goes when the object does, unless kept.
struct Scratch {
    std::string name;
    ferrule::File file;
    bool keep = false;
    dsk_err_t make() {
        std::FILE *f = nullptr;
        const dsk_err_t err = make_temp(&name, &f);
        file.reset(f);
        return err;
    }
    ~Scratch() {
        file.reset();
        if (!name.empty() && !keep) std::remove(name.c_str());
    }
};

// For a directory that refuses new files while the file in it can still be
// written (a folder shared by another user, say). Pack into the temporary
// directory, copy the original there too, and only then write the packed
// bytes over the original; should that fail, the copy goes back, and should
// even that fail, the copy stays and the report hook names it.
dsk_err_t replace_in_place(const std::string &target, const std::function<dsk_err_t(std::FILE *out)> &pack) {
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } target_file{::open(target.c_str(), O_RDWR | O_CLOEXEC)};
    const int fd = target_file.fd;
    if (fd < 0) return DSKE_SYSTEM;
    Scratch packed, saved;
    if (dsk_err_t err = packed.make(); err != DSKE_OK) return err;
    if (dsk_err_t err = pack(packed.file.get()); err != DSKE_OK) return err;
    if (std::fflush(packed.file.get()) != 0) return DSKE_SYSTEM;
    if (dsk_err_t err = saved.make(); err != DSKE_OK) return err;
    if (!copy_over(fd, ::fileno(saved.file.get()))) return DSKE_SYSTEM;
    if (copy_over(::fileno(packed.file.get()), fd)) return DSKE_OK;
    const int lost = errno;
    if (!copy_over(::fileno(saved.file.get()), fd)) {
        saved.keep = true;
        const std::string msg = "Could not restore " + target + "; its previous contents are in " + saved.name;
        dsk_report(msg.c_str());
        dsk_report_end();
    }
    errno = lost;
    return DSKE_SYSTEM;
}

}  // namespace

std::FILE *comp_fopen(COMPRESS_DATA *cd) {
    std::FILE *f = std::fopen(cd->cd_cfilename, "r+b");
    if (!f) {
        cd->cd_readonly = 1;
        f = std::fopen(cd->cd_cfilename, "rb");
    }
    return f;
}

dsk_err_t comp_mktemp(COMPRESS_DATA *cd, std::FILE **fp) {
    const std::string dir = temp_dir();
    if (dir.size() + 10 > kMaxTempName) {
        errno = ENAMETOOLONG;
        return DSKE_SYSTEM;
    }
    std::unique_ptr<ferrule::PendingFile> keeper{new (std::nothrow) ferrule::PendingFile};
    if (!keeper) return DSKE_NO_MEMORY;
    if (!keeper->open(dir, "LD", "", 0600)) return DSKE_SYSTEM;
#ifdef _WIN32
    // mkstemp's file on Windows can be opened by no one else while held, and
    // the driver opens the copy by name.
    keeper->release_fd();
    std::FILE *f = std::fopen(keeper->path().c_str(), "w+b");
    if (!f) return DSKE_SYSTEM;
#else
    const int fd = ::dup(keeper->fd());
    std::FILE *f = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!f) {
        if (fd >= 0) ::close(fd);
        return DSKE_SYSTEM;
    }
#endif
    cd->cd_ufilename = strdup(keeper->path().c_str());
    if (!cd->cd_ufilename) {
        std::fclose(f);
        return DSKE_NO_MEMORY;
    }
    cd->cd_keeper = keeper.release();
    *fp = f;
    return DSKE_OK;
}

dsk_err_t comp_replace(COMPRESS_DATA *cd, const std::function<dsk_err_t(std::FILE *out)> &pack) {
    // Replace what a symbolic link points to, not the link.
    std::string target = cd->cd_cfilename;
    if (char *real = ferrule::held_open_name(target) ? nullptr : ::realpath(cd->cd_cfilename, nullptr)) {
        target = real;
        std::free(real);
    }
    ferrule::AtomicFile out(target);
    if (!out.stream()) return replace_in_place(target, pack);
    if (dsk_err_t err = pack(out.stream()); err != DSKE_OK) return err;
    // The sibling takes the original's mode and owner, or for a new file the
    // mode a plain create would have given it.
    const int fd = ::fileno(out.stream());
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not the owner: the file becomes ours, as any rewrite would make it.
        }
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    return out.commit() ? DSKE_OK : DSKE_SYSTEM;
}

dsk_err_t comp_open(COMPRESS_DATA **cd, const char *filename, const char *type) {
    if (cd) *cd = nullptr;
    if (!cd || !filename) return DSKE_BAD_POINTER;
    if (is_drive_name(filename)) return DSKE_REJECTED;
    // Only a regular file can hold a packed image; a pipe is not even read.
    uint8_t head[2];
    size_t len = 0;
    {
        const int fd = ::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return DSKE_REJECTED;
        struct stat st;
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const ssize_t n = regular ? ::pread(fd, head, sizeof head, 0) : -1;
        ::close(fd);
        if (!regular) return DSKE_REJECTED;
        len = n > 0 ? size_t(n) : 0;
    }
    return comp_open(cd, filename, type, std::span<const uint8_t>(head, len));
}

dsk_err_t comp_open(COMPRESS_DATA **cd, const char *filename, const char *type, std::span<const uint8_t> head) {
    if (cd) *cd = nullptr;
    if (!cd || !filename) return DSKE_BAD_POINTER;
    if (is_drive_name(filename)) return DSKE_REJECTED;
    if (type) {
        const COMPRESS_CLASS *cc = find_comp(type);
        if (!cc) return DSKE_NO_DRIVER;
        return try_class(cd, cc, filename, head);
    }
    for (auto *cc = comp_registry; *cc; ++cc) {
        const dsk_err_t err = try_class(cd, *cc, filename, head);
        if (err != DSKE_REJECTED) return err;
    }
    return DSKE_REJECTED;
}

dsk_err_t comp_creat(COMPRESS_DATA **cd, const char *filename, const char *type) {
    if (cd) *cd = nullptr;
    if (!type) return DSKE_OK;
    if (!cd || !filename) return DSKE_BAD_POINTER;
    const COMPRESS_CLASS *cc = find_comp(type);
    if (!cc) return DSKE_NO_DRIVER;
    State s;
    if (dsk_err_t err = new_state(cc, filename, &s); err != DSKE_OK) return err;
    if (dsk_err_t err = cc->cc_creat(s.get()); err != DSKE_OK) return err;
    std::FILE *fp = nullptr;
    dsk_err_t err = comp_mktemp(s.get(), &fp);
    if (err == DSKE_OK && std::fclose(fp) != 0) err = DSKE_SYSTEM;
    if (err != DSKE_OK) {
        cc->cc_abort(s.get());
        return err;
    }
    *cd = s.release();
    return DSKE_OK;
}

dsk_err_t comp_commit(COMPRESS_DATA **cd) {
    if (!cd || !*cd || !(*cd)->cd_class) return DSKE_BAD_POINTER;
    State s{*cd};
    *cd = nullptr;
    // Packing replaces the file by renaming, which its mode does not stop:
    // a file that could only be read is never rewritten.
    if (s->cd_readonly) {
        s->cd_class->cc_abort(s.get());
        return DSKE_READ_ONLY;
    }
    dsk_report("Compressing...");
    const dsk_err_t err = s->cd_class->cc_commit(s.get());
    dsk_report_end();
    return err;
}

dsk_err_t comp_abort(COMPRESS_DATA **cd) {
    if (!cd || !*cd || !(*cd)->cd_class) return DSKE_BAD_POINTER;
    State s{*cd};
    *cd = nullptr;
    return s->cd_class->cc_abort(s.get());
}

}  // namespace plinth

using namespace plinth;

extern "C" {

dsk_err_t dsk_compress_enum(int index, char **name) {
    if (!name) return DSKE_BAD_POINTER;
    *name = nullptr;
    for (int i = 0; comp_registry[i]; ++i)
        if (i == index) {
            *name = const_cast<char *>(comp_registry[i]->cc_name);
            return DSKE_OK;
        }
    return DSKE_NO_DRIVER;
}

const char *dsk_compress_name(DSK_PDRIVER self) {
    if (!self) return "(null)";
    if (!self->dr_compress) return nullptr;
    const COMPRESS_CLASS *cc = self->dr_compress->cd_class;
    return cc && cc->cc_name ? cc->cc_name : "(null)";
}

const char *dsk_compress_desc(DSK_PDRIVER self) {
    if (!self) return "(null)";
    if (!self->dr_compress) return "Not compressed";
    const COMPRESS_CLASS *cc = self->dr_compress->cd_class;
    return cc && cc->cc_description ? cc->cc_description : "(null)";
}

const char *dsk_compress_desc_by_name(const char *name) {
    const COMPRESS_CLASS *cc = name ? find_comp(name) : nullptr;
    return cc ? cc->cc_description : nullptr;
}

}  // extern "C"
