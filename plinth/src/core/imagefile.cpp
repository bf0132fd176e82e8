// Opening an image file once per dsk_open, and lending the descriptor to
// the driver that takes it.
#include "imagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fileio.h"

namespace plinth {

namespace {

// Opens a regular file for reading and writing where it can be, else for
// reading only; -1 when neither works or the name is no regular file.
// O_NONBLOCK keeps a pipe without a writer from stalling the open (regular
// files ignore it), and O_NOCTTY keeps a terminal from becoming ours; both
// only matter for the names that are then refused.
int open_regular(const char *path, int32_t *readonly, struct stat *st) {
    constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    *readonly = 0;
    int fd = ::open(path, O_RDWR | kFlags);
    if (fd < 0) {
        *readonly = 1;
        fd = ::open(path, O_RDONLY | kFlags);
    }
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The pointer construct_handle leaves room for past the driver's record.
OpenedFile **channel(DSK_DRIVER *self) {
    constexpr size_t align = alignof(OpenedFile *);
    const size_t at = (self->dr_class->dc_selfsize + align - 1) / align * align;
    return reinterpret_cast<OpenedFile **>(reinterpret_cast<unsigned char *>(self) + at);
}

size_t tail_at(const DRV_CLASS *dc) {
    constexpr size_t align = alignof(ImageNote);
    const size_t after = (dc->dc_selfsize + alignof(OpenedFile *) - 1) / alignof(OpenedFile *) * alignof(OpenedFile *) +
                         sizeof(OpenedFile *);
    return (after + align - 1) / align * align;
}

}  // namespace

FileIdentity identity_of(const struct stat &st) {
    FileIdentity id{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), 0, 0};
#ifdef __APPLE__
    id.mtime_s = int64_t(st.st_mtimespec.tv_sec), id.mtime_ns = int64_t(st.st_mtimespec.tv_nsec);
#elif defined(_WIN32)
    id.mtime_s = int64_t(st.st_mtime);
#else
    id.mtime_s = int64_t(st.st_mtim.tv_sec), id.mtime_ns = int64_t(st.st_mtim.tv_nsec);
#endif
    return id;
}

ImageNote *image_note(DSK_DRIVER *self) {
    return reinterpret_cast<ImageNote *>(reinterpret_cast<unsigned char *>(self) + tail_at(self->dr_class));
}

OpenedFile::~OpenedFile() {
    if (fd >= 0) ::close(fd);
    delete_window(head);
}

bool OpenedFile::open(const char *path) {
    struct stat st;
    fd = open_regular(path, &readonly, &st);
    if (fd < 0) return false;
    head = new_window(kFileWindow + kWindowSlack);
    if (!head) {
        out_of_memory = true;
        ::close(fd);
        fd = -1;
        return false;
    }
    size = uint64_t(st.st_size);
    identity = identity_of(st);
    name = path;
    head_len = read_at(fd, head, kFileWindow, 0);
    return true;
}

size_t handle_size(const DRV_CLASS *dc) { return tail_at(dc) + sizeof(ImageNote); }

void lend_file(DSK_DRIVER *self, OpenedFile *file) { *channel(self) = file; }

dsk_err_t open_image(DSK_DRIVER *self, const char *name, ImageFile *file) {
    if (!self || !self->dr_class || !name || !file) return DSKE_BAD_POINTER;
    *file = ImageFile{};
    OpenedFile *held = *channel(self);
    if (held && held->fd >= 0 && !held->lent && std::strcmp(held->name, name) == 0) {
        held->lent = true;
        *file = ImageFile{held->fd, held->readonly, held->size, std::span<const uint8_t>(held->head, held->head_len),
                          held->head};
        return DSKE_OK;
    }
    struct stat st;
    file->fd = open_regular(name, &file->readonly, &st);
    if (file->fd < 0) return DSKE_REJECTED;
    file->size = uint64_t(st.st_size);
    return DSKE_OK;
}

bool held_as_file(DSK_DRIVER *self, const char *name) {
    const OpenedFile *held = self && self->dr_class && name ? *channel(self) : nullptr;
    return held && held->fd >= 0 && std::strcmp(held->name, name) == 0;
}

unsigned char *take_window(DSK_DRIVER *self, ImageFile *file) {
    OpenedFile *held = self && self->dr_class && file && file->window ? *channel(self) : nullptr;
    if (!held || held->head != file->window) return nullptr;
    unsigned char *const window = held->head;
    held->head = nullptr;
    file->window = nullptr;
    return window;
}

size_t image_head(const ImageFile &file, void *buf, size_t n) {
    // The bytes read at open are the file's start up to their count, or the
    // whole file when it is shorter.
    if (file.head.size() >= n || file.head.size() == file.size) {
        // An empty file (an empty gzip stream unpacked) has no bytes to copy,
        // and its span may point nowhere.
        const size_t got = std::min(n, file.head.size());
        if (got) std::memcpy(buf, file.head.data(), got);
        return got;
    }
    return read_at(file.fd, buf, n, 0);
}

void close_image(DSK_DRIVER *self, ImageFile *file) {
    if (!file || file->fd < 0) return;
    OpenedFile *held = self && self->dr_class ? *channel(self) : nullptr;
    if (held && held->lent && held->fd == file->fd)
        held->lent = false;
    else
        ::close(file->fd);
    *file = ImageFile{};
}

}  // namespace plinth
