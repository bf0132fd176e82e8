// Tracks as the image stores them: sector records and every stored byte,
// for copiers that must keep weak sectors, gap data and controller status.
// Only the DSK and Extended DSK driver keeps that much.
#include "core/drv.h"
#include "drvdsk.h"

using namespace plinth;

extern "C" {

// Once the pointers pass, *sectors is nulled before the driver is looked at, so a caller refused
// with DSKE_UNSUPPORTED holds a null list and not a stale pointer.
dsk_err_t dsk_ptrack_record(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head, DSK_TRACK_RECORD *track,
                            DSK_SECTOR_RECORD **sectors) {
    if (!self || !self->dr_class || !track || !sectors) return DSKE_BAD_POINTER;
    *sectors = nullptr;
    if (!dskimg_handle(self)) return DSKE_UNSUPPORTED;
    // The call runs inside no_throw because this function has C linkage, and an exception must not
    // unwind into a C caller.
    return no_throw([&] { return dskimg_track_record(self, cylinder, head, track, sectors); });
}

dsk_err_t dsk_pread_stored(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head, unsigned index, void *buf,
                           size_t size, size_t *length) {
    // A null buf passes only with a size of 0: null with 512 is DSKE_BAD_POINTER, null with 0 goes
    // on to the driver.
    if (!self || !self->dr_class || (!buf && size) || !length) return DSKE_BAD_POINTER;
    *length = 0;
    if (!dskimg_handle(self)) return DSKE_UNSUPPORTED;
    return no_throw([&] { return dskimg_read_stored(self, cylinder, head, index, buf, size, length); });
}

dsk_err_t dsk_pformat_stored(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head, const DSK_TRACK_RECORD *track,
                             const DSK_SECTOR_RECORD *sectors, const void *data) {
    // Only the track record is required here; sectors and data go on to dskimg_format_stored as
    // given, null or not.
    if (!self || !self->dr_class || !track) return DSKE_BAD_POINTER;
    // This test comes before the one for the driver, so a read-only image of another class answers
    // DSKE_READ_ONLY, not DSKE_UNSUPPORTED.
    if (is_read_only(self)) return DSKE_READ_ONLY;
    if (!dskimg_handle(self)) return DSKE_UNSUPPORTED;
    const dsk_err_t err = no_throw([&] { return dskimg_format_stored(self, cylinder, head, track, sectors, data); });
    // Only a success marks the handle dirty; after an error dr_dirty keeps the value it had.
    if (err == DSKE_OK) self->dr_dirty = 1;
    return err;
}

dsk_err_t dsk_pimage_record(DSK_PDRIVER self, DSK_IMAGE_RECORD *image, void *trailer, size_t size) {
    // The trailer and its size are not checked at this level, so a null trailer reaches
    // dskimg_image_record.
    if (!self || !self->dr_class || !image) return DSKE_BAD_POINTER;
    if (!dskimg_handle(self)) return DSKE_UNSUPPORTED;
    return dskimg_image_record(self, image, trailer, size);
}

dsk_err_t dsk_pimage_set(DSK_PDRIVER self, const DSK_IMAGE_RECORD *image, const void *trailer) {
    if (!self || !self->dr_class || !image) return DSKE_BAD_POINTER;
    if (is_read_only(self)) return DSKE_READ_ONLY;
    if (!dskimg_handle(self)) return DSKE_UNSUPPORTED;
    const dsk_err_t err = dskimg_image_set(self, image, trailer);
    if (err == DSKE_OK) self->dr_dirty = 1;
    return err;
}

// The 256 in the parameter is not enforced, since C++ passes the array as a plain pointer: the
// caller must provide that many bytes.
dsk_err_t dsk_pimage_header(DSK_PDRIVER self, unsigned char header[256]) {
    if (!self || !self->dr_class || !header) return DSKE_BAD_POINTER;
    if (!dskimg_handle(self)) return DSKE_UNSUPPORTED;
    return dskimg_image_header(self, header);
}

dsk_err_t dsk_pimage_header_set(DSK_PDRIVER self, const unsigned char header[256]) {
    if (!self || !self->dr_class || !header) return DSKE_BAD_POINTER;
    if (is_read_only(self)) return DSKE_READ_ONLY;
    if (!dskimg_handle(self)) return DSKE_UNSUPPORTED;
    const dsk_err_t err = dskimg_image_header_set(self, header);
    if (err == DSKE_OK) self->dr_dirty = 1;
    return err;
}

dsk_err_t dsk_ptrack_bytes(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head, void *buf, size_t size,
                           size_t *length) {
    if (!self || !self->dr_class || (!buf && size) || !length) return DSKE_BAD_POINTER;
    *length = 0;
    if (!dskimg_handle(self)) return DSKE_UNSUPPORTED;
    return dskimg_track_bytes(self, cylinder, head, buf, size, length);
}

dsk_err_t dsk_ptrack_bytes_set(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head, const void *buf,
                               size_t length) {
    // An empty track may come with a null buf, as length is then 0; a null buf with any other
    // length is refused before the read-only test.
    if (!self || !self->dr_class || (!buf && length)) return DSKE_BAD_POINTER;
    if (is_read_only(self)) return DSKE_READ_ONLY;
    if (!dskimg_handle(self)) return DSKE_UNSUPPORTED;
    const dsk_err_t err = dskimg_track_bytes_set(self, cylinder, head, buf, length);
    if (err == DSKE_OK) self->dr_dirty = 1;
    return err;
}

}  // extern "C"
