// Primitive sends: the data lines and the driven handshake lines.
#include "tt.h"

extern "C" tt_error_t tt_isend(TT_PDEV dev, uint8_t b) {
    if (!dev || !dev->ttd_clazz) return TTERR_BAD_PARAM;
    if (!dev->ttd_clazz->ttv_send) return TTERR_UNSUPPORTED;
    return dev->ttd_clazz->ttv_send(dev, b);
}

extern "C" tt_error_t tt_isctl(TT_PDEV dev, uint32_t w) {
    if (!dev || !dev->ttd_clazz) return TTERR_BAD_PARAM;
    if (!dev->ttd_clazz->ttv_sctl) return TTERR_UNSUPPORTED;
    return dev->ttd_clazz->ttv_sctl(dev, w);
}
