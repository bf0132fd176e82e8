// The drive status byte, laid out as uPD765 status register 3.
#include "drv.h"

namespace {
constexpr unsigned char ST3_WRITE_PROTECT = 0x40;
constexpr unsigned char ST3_READY = 0x20;
constexpr unsigned char ST3_TWO_SIDED = 0x08;
constexpr unsigned char ST3_HEAD = 0x04;
}  // namespace

extern "C" dsk_err_t dsk_drive_status(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_phead_t head,
                                      unsigned char *status) {
    if (!self || !geom || !status || !self->dr_class) return DSKE_BAD_POINTER;
    const unsigned char wp = plinth::is_read_only(self) ? ST3_WRITE_PROTECT : 0;
    *status = wp | ST3_READY;
    if (geom->dg_heads > 1) *status |= ST3_TWO_SIDED;
    if (head) *status |= ST3_HEAD;
    auto slot = self->dr_class->dc_status;
    if (!slot) return DSKE_OK;
    dsk_err_t err = plinth::no_throw([&] { return slot(self, geom, head, status); });
    // A driver cannot clear the protection of a read-only compressed image.
    *status |= wp;
    return err;
}
