// The LOCK option: an advisory lock on the image file behind a handle, for
// programs that edit images, so that two editors of one file never both
// read the old image and write back their own change. The lock can only be
// asked for once the handle is open, so it comes with a check that the file
// is still what the handle read: when another program changed or replaced
// it in between, the caller is told to open it again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <ferrule/editlock.h>

#include "imagefile.h"

namespace plinth {

namespace {

// A minute is longer than any edit of a floppy image takes.
constexpr int kLongestWaitMs = 60000;

void modified(const struct stat &st, int64_t &s, int64_t &ns) {
#ifdef __APPLE__
    s = int64_t(st.st_mtimespec.tv_sec), ns = int64_t(st.st_mtimespec.tv_nsec);
#elif defined(_WIN32)
    s = int64_t(st.st_mtime), ns = 0;
#else
    s = int64_t(st.st_mtim.tv_sec), ns = int64_t(st.st_mtim.tv_nsec);
#endif
}

bool same_as_noted(const ImageNote &n, const struct stat &st) {
    int64_t s, ns;
    modified(st, s, ns);
    return n.dev == uint64_t(st.st_dev) && n.ino == uint64_t(st.st_ino) && n.size == uint64_t(st.st_size) &&
           n.mtime_s == s && n.mtime_ns == ns;
}

void unlock(ImageNote &n) {
    if (n.locked) ::close(n.lock_fd);
    n.locked = false;
}

}  // namespace

void note_image(DSK_DRIVER *self, const char *name) {
    ImageNote &n = *image_note(self);
    struct stat st;
    if (::stat(name, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return;
    n.path = ::strdup(name);
    if (!n.path) return;
    n.noted = true;
    n.dev = uint64_t(st.st_dev);
    n.ino = uint64_t(st.st_ino);
    n.size = uint64_t(st.st_size);
    modified(st, n.mtime_s, n.mtime_ns);
}

void drop_image_note(DSK_DRIVER *self) {
    ImageNote &n = *image_note(self);
    unlock(n);
    std::free(n.path);
    n = ImageNote{};
}

dsk_err_t lock_option_set(DSK_DRIVER *self, int value) {
    ImageNote &n = *image_note(self);
    if (!n.noted) return DSKE_UNSUPPORTED;  // a drive or a remote disc: no file of ours
    if (value < 0) return DSKE_BAD_OPTION_VALUE;
    if (value == 0) {
        unlock(n);
        return DSKE_OK;
    }
    if (n.locked) return DSKE_OK;
#ifdef _WIN32
    return DSKE_UNSUPPORTED;
#endif
    int fd = -1;
    const int err = ferrule::lock_file(n.path, value < kLongestWaitMs ? value : kLongestWaitMs, nullptr, &fd);
    if (err == EWOULDBLOCK) return DSKE_ACCESS_DENIED;
    if (err) return DSKE_SYSTEM;
    if (fd < 0) return DSKE_DISC_CHANGED;  // gone since it was opened
    struct stat st;
    if (::fstat(fd, &st) != 0 || !same_as_noted(n, st)) {
        ::close(fd);
        return DSKE_DISC_CHANGED;
    }
    n.lock_fd = fd;
    n.locked = true;
    return DSKE_OK;
}

dsk_err_t lock_option_get(DSK_DRIVER *self, int *value) {
    const ImageNote &n = *image_note(self);
    if (!n.noted) return DSKE_UNSUPPORTED;
    *value = n.locked ? 1 : 0;
    return DSKE_OK;
}

}  // namespace plinth
