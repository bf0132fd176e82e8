// Images read and written in place through a host file descriptor: the
// handle record and the file handling the fixed-geometry drivers (MYZ80,
// NanoWasp) share. Each driver only maps an address to its offset.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "core/drv.h"
#include "core/fileio.h"

namespace plinth {

struct InPlaceDriver {
    DSK_DRIVER base;
    int fd;  // -1 when no file is open
    int32_t readonly;
    uint64_t length;  // the file's length as far as the handle knows
};

// Opens the image (the descriptor dsk_open holds, where it holds this file)
// for reading and writing, else read-only. `accept` sees the file first,
// to check a header; a file it refuses is given back and DSKE_REJECTED.
template <class Accept> dsk_err_t inplace_open(InPlaceDriver *d, const char *name, Accept accept) {
    ImageFile file;
    if (dsk_err_t err = open_image(&d->base, name, &file); err != DSKE_OK) return err;
    if (!accept(file)) {
        close_image(&d->base, &file);
        return DSKE_REJECTED;
    }
    d->fd = file.fd;
    d->readonly = file.readonly;
    d->length = file.size;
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
    if (!d) return DSKE_BAD_POINTER;
    if (d->fd < 0) return DSKE_OK;
    const int rc = ::close(d->fd);
    d->fd = -1;
    return rc ? DSKE_SYSTEM : DSKE_OK;
}

// The checks a transfer starts with: the pointers, an open file, and for a
// write one that may be written.
inline dsk_err_t inplace_ready(const InPlaceDriver *d, const void *g, const void *buf, bool write) {
    if (!d || !g || !buf) return DSKE_BAD_POINTER;
    if (d->fd < 0) return DSKE_NOT_READY;
    if (write && d->readonly) return DSKE_READ_ONLY;
    return DSKE_OK;
}

// Pads the file with 0xE5, the filler of never-written CP/M space, from its
// known end up to `offset`.
inline dsk_err_t inplace_extend(InPlaceDriver *d, uint64_t offset) {
    if (d->length >= offset) return DSKE_OK;
    if (!fill_at(d->fd, 0xE5, offset - d->length, d->length)) return DSKE_SYSTEM;
    d->length = offset;
    return DSKE_OK;
}

// Writes `len` bytes at `offset`, the file padded up to there first and
// then to the end of the `slot` bytes the sector has.
inline dsk_err_t inplace_write(InPlaceDriver *d, const void *buf, size_t len, uint64_t offset, uint64_t slot) {
    if (dsk_err_t err = inplace_extend(d, offset); err != DSKE_OK) return err;
    if (write_at(d->fd, buf, len, offset) != len) return DSKE_NO_ADDRESS_MARK;
    d->length = std::max(d->length, offset + len);
    return inplace_extend(d, offset + slot);
}

// A format: `len` bytes of `filler` at `offset`. The files keep no sector
// headers, so the layout stays the fixed one.
inline dsk_err_t inplace_fill(InPlaceDriver *d, unsigned char filler, uint64_t len, uint64_t offset) {
    if (dsk_err_t err = inplace_extend(d, offset); err != DSKE_OK) return err;
    if (!fill_at(d->fd, filler, len, offset)) return DSKE_SYSTEM;
    d->length = std::max(d->length, offset + len);
    return DSKE_OK;
}

inline dsk_err_t inplace_status(const InPlaceDriver *d, const DSK_GEOMETRY *g, unsigned char *result) {
    if (!d || !g || !result) return DSKE_BAD_POINTER;
    if (d->fd < 0) *result &= ~0x20;   // not ready
    if (d->readonly) *result |= 0x40;  // write protected
    return DSKE_OK;
}

}  // namespace plinth
