// Reading: the data lines, and the status lines with the cable applied.
#include "tt.h"

extern "C" tt_error_t tt_recv_poll(TT_PDEV dev, uint8_t *b) { return tt_irecv_poll(dev, b); }

extern "C" tt_error_t tt_recv_wait(TT_PDEV dev, uint8_t *b) { return tt_irecv_wait(dev, b); }

namespace {

// Over a LapLink cable the peer's data lines arrive on our status inputs. A
// driver that cannot read data lines leaves the status word as it is.
tt_error_t cross(TT_PDEV dev, uint32_t *w) {
    if (dev->ttd_cable != TT_CABLE_LAPLINK) return TTERR_OK;
    uint8_t data = 0;
    tt_error_t e = tt_irecv_poll(dev, &data);
    if (e == TTERR_UNSUPPORTED) return TTERR_OK;
    if (e) return e;
    *w |= tt_laplink_cross(data);
    return TTERR_OK;
}

}  // namespace

extern "C" tt_error_t tt_rctl_poll(TT_PDEV dev, uint32_t *w) {
    if (!dev) return TTERR_BAD_PARAM;
    if (tt_error_t e = tt_irctl_poll(dev, w)) return e;
    return cross(dev, w);
}

extern "C" tt_error_t tt_rctl_wait(TT_PDEV dev, uint32_t *w) {
    if (!dev) return TTERR_BAD_PARAM;
    if (tt_error_t e = tt_irctl_wait(dev, w)) return e;
    return cross(dev, w);
}
