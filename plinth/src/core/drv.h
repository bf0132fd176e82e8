// Driver classes and the handle base record. A class is a constant table of
// function pointers; a handle is one zeroed block of dc_selfsize bytes that
// begins with DSK_DRIVER and continues with the driver's own fields.
#pragma once
#include <cstdlib>
#include <memory>
#include <span>

#include "plinth.h"

extern "C" {

typedef struct drv_class {
    uint32_t dc_selfsize;
    const char *dc_drvname;
    const char *dc_description;
    dsk_err_t (*dc_open)(DSK_DRIVER *self, const char *filename);
    dsk_err_t (*dc_creat)(DSK_DRIVER *self, const char *filename);
    dsk_err_t (*dc_close)(DSK_DRIVER *self);
    dsk_err_t (*dc_read)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                         dsk_psect_t sector);
    dsk_err_t (*dc_write)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, const void *buf, dsk_pcyl_t cylinder,
                          dsk_phead_t head, dsk_psect_t sector);
    dsk_err_t (*dc_format)(DSK_DRIVER *self, DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                           const DSK_FORMAT *format, unsigned char filler);
    dsk_err_t (*dc_getgeom)(DSK_DRIVER *self, DSK_GEOMETRY *geom);
    dsk_err_t (*dc_secid)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                          DSK_FORMAT *result);
    dsk_err_t (*dc_xseek)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head);
    dsk_err_t (*dc_status)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, dsk_phead_t head, unsigned char *result);
    dsk_err_t (*dc_xread)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                          dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size,
                          int *deleted);
    dsk_err_t (*dc_xwrite)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, const void *buf, dsk_pcyl_t cylinder,
                           dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector,
                           size_t sector_size, int deleted);
    dsk_err_t (*dc_tread)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head);
    dsk_err_t (*dc_xtread)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                           dsk_pcyl_t cyl_expected, dsk_phead_t head_expected);
    dsk_err_t (*dc_option_enum)(DSK_DRIVER *self, int index, char **optname);
    dsk_err_t (*dc_option_set)(DSK_DRIVER *self, const char *optname, int value);
    dsk_err_t (*dc_option_get)(DSK_DRIVER *self, const char *optname, int *value);
    dsk_err_t (*dc_idlist)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                           dsk_psect_t *count, DSK_FORMAT **result);
    dsk_err_t (*dc_rawread)(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder,
                            dsk_phead_t head, uint32_t mode, size_t *length);
} DRV_CLASS;

}  // extern "C"

namespace plinth {

// Blocks the C interface hands out or takes back are malloc'd.
struct CFree {
    template <class T> void operator()(T *p) const { std::free(p); }
};
template <class T> using CPtr = std::unique_ptr<T, CFree>;

// The registry, null-terminated, in auto-detection order.
extern const DRV_CLASS *const registry[];

// The class with exactly this name, or null.
const DRV_CLASS *find_class(const char *name);

struct OpenedFile;

// Builds a handle of class `dc` and lets the driver open (or create) `name`;
// *self is null on failure. dsk_open and dsk_creat go through here; dsk_open
// passes the file it has opened already, for open_image to hand on.
dsk_err_t construct_handle(DSK_PDRIVER *self, const DRV_CLASS *dc, const char *name, bool create,
                           OpenedFile *file = nullptr);

// An image file opened for a driver: the descriptor, whether it opened for
// reading only, its length, and its first bytes as far as they were read at
// open (maybe none). The descriptor may have been read through before: use
// positioned transfers only.
struct ImageFile {
    int fd = -1;
    int32_t readonly = 0;
    uint64_t size = 0;
    std::span<const uint8_t> head;
    const unsigned char *window = nullptr;  // the buffer `head` lies in, while a driver may take it
};

// Opens image file `name` in a driver's dc_open: for reading and writing
// where it can, else for reading only. When dsk_open holds that file open
// already, its descriptor and first bytes are handed on, so that opening an
// image opens the file and reads its start once. DSKE_REJECTED when the name
// cannot be opened or is no regular file (a directory, device or pipe).
// After a successful dc_open the driver owns the descriptor and closes it in
// dc_close; a dc_open that fails gives it up with close_image instead, so
// that the next driver auto-detection tries gets it.
dsk_err_t open_image(DSK_DRIVER *self, const char *name, ImageFile *file);

// The first n bytes of the file (fewer when it is shorter): from those read
// at open where they reach, else read now. The count.
size_t image_head(const ImageFile &file, void *buf, size_t n);

// The buffer holding the file's first bytes, kFileWindow + kWindowSlack long
// (see fileio.h) and `file->head.size()` of them read from offset 0, for a
// driver to keep as its window and free with delete_window; null when
// open_image read none. Taken only once dc_open is sure to succeed.
unsigned char *take_window(DSK_DRIVER *self, ImageFile *file);

// Gives up a file open_image gave, on the way out of a failed dc_open.
void close_image(DSK_DRIVER *self, ImageFile *file);

// True when dsk_open holds `name` open as a regular file already: a driver
// of devices can refuse it without looking the name up again.
bool held_as_file(DSK_DRIVER *self, const char *name);

// The most a disc may take in memory, unpack to or grow to, unless its caller
// raises it through an option: thirty times the largest standard format
// (8 MB), and far below what a host would miss. A hostile image (a run-length
// bomb, a header claiming 2^32 tracks) meets it long before the host does.
constexpr uint64_t kMaxDiscBytes = uint64_t(256) << 20;

// Runs `op`, turning an exception into a code: the standard library throws
// only when an allocation fails (std::bad_alloc, or std::length_error for a
// size past what a container holds), and none may leave a C entry point.
template <class Op> dsk_err_t no_throw(Op op) noexcept {
    try {
        return op();
    } catch (...) { return DSKE_NO_MEMORY; }
}

// The bytes of the image file behind a handle where its driver lays the disc
// out from the file's size alone (raw images); 0 when that is not known.
uint64_t known_image_size(const DSK_DRIVER *self);

// True when the compression layer marked the handle read-only.
bool is_read_only(const DSK_DRIVER *self);

// Calls `op` up to dr_retry_count times while it fails with a transient
// controller error; returns the last result.
template <class Op> dsk_err_t with_retry(DSK_DRIVER *self, Op op) {
    dsk_err_t err = DSKE_UNKNOWN;
    for (uint32_t n = 0; n < self->dr_retry_count; ++n) {
        err = no_throw(op);
        if (!DSK_TRANSIENT_ERROR(err)) break;
    }
    return err;
}

// dsk_pread's work, inline: the pointer checks, then the driver's read slot
// inside the retry loop. dsk_lread comes through here once a sector.
inline dsk_err_t read_sector(DSK_DRIVER *self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder,
                             dsk_phead_t head, dsk_psect_t sector) {
    if (!self || !geom || !buf || !self->dr_class) return DSKE_BAD_POINTER;
    auto slot = self->dr_class->dc_read;
    if (!slot) return DSKE_UNSUPPORTED;
    const uint32_t tries = self->dr_retry_count;
    if (tries == 0) return DSKE_UNKNOWN;  // as with_retry, which never calls the slot then
    const auto read = [&] { return slot(self, geom, buf, cylinder, head, sector); };
    dsk_err_t err = no_throw(read);
    for (uint32_t n = 1; n < tries && DSK_TRANSIENT_ERROR(err); ++n) err = no_throw(read);
    return err;
}

// A driver's own slots check their handle belongs to it.
template <class Record> Record *as(DSK_DRIVER *self, const DRV_CLASS &cls) {
    if (!self || self->dr_class != &cls) return nullptr;
    return reinterpret_cast<Record *>(self);
}

}  // namespace plinth
