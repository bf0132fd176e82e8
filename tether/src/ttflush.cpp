// Flushing a link's buffered output.
#include "tt.h"

extern "C" tt_error_t tt_flush(TT_PDEV dev) {
    if (!dev || !dev->ttd_clazz) return TTERR_BAD_PARAM;
    if (!dev->ttd_clazz->ttv_flush) return TTERR_UNSUPPORTED;
    return dev->ttd_clazz->ttv_flush(dev);
}
