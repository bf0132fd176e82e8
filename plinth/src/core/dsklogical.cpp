// Calls on logical addresses: convert, then hand over to the physical twin.
#include <cstring>

#include "drv.h"

using namespace plinth;

namespace {

// dg_ls2ps, with the usual layout (alternating sides, a sector that is on
// the disc) worked out in line; true when it was. Anything else, refusals
// included, is dg_ls2ps's.
inline bool usual_to_physical(const DSK_GEOMETRY *geom, dsk_lsect_t lsect, dsk_pcyl_t *c, dsk_phead_t *h,
                              dsk_psect_t *s) {
    if (!geom) return false;
    int sides;  // the bits, as a C caller may store any integer there
    std::memcpy(&sides, &geom->dg_sidedness, sizeof sides);
    const dsk_psect_t sectors = geom->dg_sectors;
    const dsk_phead_t heads = geom->dg_heads;
    if (sides != SIDES_ALT || !sectors || !heads || uint64_t(lsect) >= uint64_t(heads) * geom->dg_cylinders * sectors)
        return false;
    const dsk_ltrack_t track = lsect / sectors;
    *s = lsect - track * sectors + geom->dg_secbase;
    *c = heads == 2 ? track >> 1 : track / heads;
    *h = heads == 2 ? track & 1 : track % heads;
    return true;
}

dsk_err_t to_physical(const DSK_GEOMETRY *geom, dsk_lsect_t lsect, dsk_pcyl_t *c, dsk_phead_t *h, dsk_psect_t *s) {
    return usual_to_physical(geom, lsect, c, h, s) ? DSKE_OK : dg_ls2ps(geom, lsect, c, h, s);
}

[[gnu::noinline]] dsk_err_t lread_by_the_book(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf,
                                              dsk_lsect_t sector) {
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_psect_t s;
    dsk_err_t err = to_physical(geom, sector, &c, &h, &s);
    if (err != DSKE_OK) return err;
    return read_sector(self, geom, buf, c, h, s);
}

}  // namespace

extern "C" {

// Reading a whole disc calls this once a sector, so the usual case (the
// usual layout, a handle whose class reads sectors, one try) goes straight
// to the driver; every other case, and every refusal, takes the long way.
dsk_err_t dsk_lread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_lsect_t sector) {
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_psect_t s;
    if (self && buf && self->dr_class && self->dr_class->dc_read && self->dr_retry_count == 1 &&
        usual_to_physical(geom, sector, &c, &h, &s))
        return no_throw([&] { return self->dr_class->dc_read(self, geom, buf, c, h, s); });
    return lread_by_the_book(self, geom, buf, sector);
}

dsk_err_t dsk_lwrite(DSK_PDRIVER self, const DSK_GEOMETRY *geom, const void *buf, dsk_lsect_t sector) {
    if (is_read_only(self)) return DSKE_READ_ONLY;
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_psect_t s;
    dsk_err_t err = to_physical(geom, sector, &c, &h, &s);
    if (err != DSKE_OK) return err;
    err = dsk_pwrite(self, geom, buf, c, h, s);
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
