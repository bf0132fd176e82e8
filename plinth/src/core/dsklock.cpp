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

bool same_as_noted(const ImageNote &n, const struct stat &st) {
    const FileIdentity now = identity_of(st);
    return n.file.dev == now.dev && n.file.ino == now.ino && n.file.size == now.size && n.file.mtime_s == now.mtime_s &&
           n.file.mtime_ns == now.mtime_ns;
}

void unlock(ImageNote &n) {
    if (n.locked) ::close(n.lock_fd);
    n.locked = false;
}

}  // namespace

void note_image(DSK_DRIVER *self, const char *name, const OpenedFile *opened) {
    ImageNote &n = *image_note(self);
    if (opened && opened->name && std::strcmp(opened->name, name) == 0) {
        n.file = opened->identity;
    } else {
        struct stat st;
        if (::stat(name, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return;
        n.file = identity_of(st);
    }
    n.path = ::strdup(name);
    if (!n.path) return;
    n.noted = true;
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
