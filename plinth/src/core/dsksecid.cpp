// Reading a sector header from a track.
#include "drv.h"

extern "C" {

// Reads one sector header through the driver's dc_secid slot; the logical form turns its track
// into cylinder and head first.
dsk_err_t dsk_psecid(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                     DSK_FORMAT *result) {
    if (!self || !geom || !result || !self->dr_class) return DSKE_BAD_POINTER;
    auto slot = self->dr_class->dc_secid;
    // On this answer dsk_probe_geom skips the header search and tries the boot sector.
    if (!slot) return DSKE_UNSUPPORTED;
    return plinth::no_throw([&] { return slot(self, geom, cylinder, head, result); });
}

dsk_err_t dsk_lsecid(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_ltrack_t track, DSK_FORMAT *result) {
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_err_t err = dg_lt2pt(geom, track, &c, &h);
    if (err != DSKE_OK) return err;
    return dsk_psecid(self, geom, c, h, result);
}

}  // extern "C"
