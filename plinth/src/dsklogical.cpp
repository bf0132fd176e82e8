// Calls on logical addresses: convert, then hand over to the physical twin.
#include "drv.h"

using namespace plinth;

extern "C" {

// A sector number that cannot be converted returns its error before dsk_pread is called, so `buf`
// is left untouched.
dsk_err_t dsk_lread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_lsect_t sector) {
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_psect_t s;
    dsk_err_t err = dg_ls2ps(geom, sector, &c, &h, &s);
    if (err != DSKE_OK) return err;
    return dsk_pread(self, geom, buf, c, h, s);
}

dsk_err_t dsk_lwrite(DSK_PDRIVER self, const DSK_GEOMETRY *geom, const void *buf, dsk_lsect_t sector) {
    // Tested ahead of the conversion, so on a read-only drive even an unconvertible sector number
    // gives DSKE_READ_ONLY.
    if (is_read_only(self)) return DSKE_READ_ONLY;
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_psect_t s;
    dsk_err_t err = dg_ls2ps(geom, sector, &c, &h, &s);
    if (err != DSKE_OK) return err;
    err = dsk_pwrite(self, geom, buf, c, h, s);
    // Only a successful write marks the handle dirty; after a failure dr_dirty keeps the value it
    // had.
    if (err == DSKE_OK) self->dr_dirty = 1;
    return err;
}

dsk_err_t dsk_lformat(DSK_PDRIVER self, DSK_GEOMETRY *geom, dsk_ltrack_t track, const DSK_FORMAT *format,
                      unsigned char filler) {
    if (is_read_only(self)) return DSKE_READ_ONLY;
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_err_t err = dg_lt2pt(geom, track, &c, &h);
    if (err != DSKE_OK) return err;
    err = dsk_pformat(self, geom, c, h, format, filler);
    if (err == DSKE_OK) self->dr_dirty = 1;
    return err;
}

dsk_err_t dsk_ltrack_autoformat(DSK_PDRIVER self, DSK_GEOMETRY *geom, dsk_ltrack_t track, unsigned char filler) {
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_err_t err = dg_lt2pt(geom, track, &c, &h);
    if (err != DSKE_OK) return err;
    DSK_FORMAT *raw = nullptr;
    err = dsk_make_formatlist(geom, c, h, &raw);
    if (err != DSKE_OK) return err;
    CPtr<DSK_FORMAT> list{raw};
    // dsk_lformat takes the logical track and converts it again. Going through it brings the
    // read-only test and the dirty mark, which this function does not do itself; a read-only drive
    // is therefore refused only after the list is built.
    return dsk_lformat(self, geom, track, list.get(), filler);
}

dsk_err_t dsk_ltread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_ltrack_t track) {
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_err_t err = dg_lt2pt(geom, track, &c, &h);
    if (err != DSKE_OK) return err;
    return dsk_ptread(self, geom, buf, c, h);
}

}  // extern "C"
