// Images read and written in place through a host file descriptor: the
// handle record and file handling shared by the fixed-geometry drivers
// (MYZ80, NanoWasp), and whole-buffer positioned transfers.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "drv.h"

namespace plinth {

struct InPlaceDriver {
    DSK_DRIVER base;
    int fd;  // -1 when no file is open
    int32_t readonly;
    uint64_t length;  // the file's length as far as the handle knows
};

// Short only at the end of the file or on an error.
inline size_t read_at(int fd, void *buf, size_t len, uint64_t offset) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, static_cast<char *>(buf) + done, len - done, off_t(offset + done));
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

inline size_t write_at(int fd, const void *buf, size_t len, uint64_t offset) {
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pwrite(fd, static_cast<const char *>(buf) + done, len - done, off_t(offset + done));
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

// Writes `len` copies of `value` from `offset`; false when the host refuses.
inline bool fill_at(int fd, unsigned char value, uint64_t len, uint64_t offset) {
    unsigned char block[4096];
    std::memset(block, value, sizeof block);
    while (len > 0) {
        const size_t n = size_t(std::min<uint64_t>(sizeof block, len));
        if (write_at(fd, block, n, offset) != n) return false;
        offset += n;
        len -= n;
    }
    return true;
}

// Opens for reading and writing, else read-only; DSKE_REJECTED when neither.
inline dsk_err_t inplace_open(InPlaceDriver *d, const char *name) {
    if (not_an_image_file(name)) return DSKE_REJECTED;
    d->fd = ::open(name, O_RDWR | O_CLOEXEC);
    if (d->fd < 0) {
        d->readonly = 1;
        d->fd = ::open(name, O_RDONLY | O_CLOEXEC);
    }
    return d->fd < 0 ? DSKE_REJECTED : DSKE_OK;
}

// Records the file's length; the file is closed on failure.
inline dsk_err_t inplace_measure(InPlaceDriver *d) {
    const off_t end = ::lseek(d->fd, 0, SEEK_END);
    if (end < 0) {
        ::close(d->fd);
        d->fd = -1;
        return DSKE_SYSTEM;
    }
    d->length = uint64_t(end);
    return DSKE_OK;
}

inline dsk_err_t inplace_creat(InPlaceDriver *d, const char *name) {
    d->fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (d->fd < 0) return DSKE_SYSTEM;
    d->readonly = 0;
    d->length = 0;
    return DSKE_OK;
}

inline dsk_err_t inplace_close(InPlaceDriver *d) {
    if (d->fd < 0) return DSKE_OK;
    const int rc = ::close(d->fd);
    d->fd = -1;
    return rc ? DSKE_SYSTEM : DSKE_OK;
}

// Pads the file with 0xE5, the filler of never-written CP/M space, from its
// known end up to `offset`.
inline dsk_err_t inplace_extend(InPlaceDriver *d, uint64_t offset) {
    if (d->length >= offset) return DSKE_OK;
    if (!fill_at(d->fd, 0xE5, offset - d->length, d->length)) return DSKE_SYSTEM;
    d->length = offset;
    return DSKE_OK;
}

inline void inplace_status(const InPlaceDriver *d, unsigned char *result) {
    if (d->fd < 0) *result &= ~0x20;  // not ready
    if (d->readonly) *result |= 0x40;  // write protected
}

}  // namespace plinth
