// Seeking to a track.
#include "drv.h"

extern "C" {

// Seeks through the driver's dc_xseek slot, or answers DSKE_UNSUPPORTED where the driver has none;
// the logical form first has dg_lt2pt split the track into cylinder and head, and passes on its
// error.
dsk_err_t dsk_pseek(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head) {
    if (!self || !geom || !self->dr_class) return DSKE_BAD_POINTER;
    auto slot = self->dr_class->dc_xseek;
    if (!slot) return DSKE_UNSUPPORTED;
    return plinth::no_throw([&] { return slot(self, geom, cylinder, head); });
}

dsk_err_t dsk_lseek(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_ltrack_t track) {
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_err_t err = dg_lt2pt(geom, track, &c, &h);
    if (err != DSKE_OK) return err;
    return dsk_pseek(self, geom, c, h);
}

}  // extern "C"
