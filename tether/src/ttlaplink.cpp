// Cable type, and the crossing of a LapLink cable.
#include "tt.h"

// Turns the low five data bits into the status word the peer reads, dropping bits 5 to 7: 0x11
// gives TT_STAT_ERROR | TT_STAT_BUSY. The cable type is kept per link.
uint32_t tt_laplink_cross(uint8_t data) {
    uint32_t w = 0;
    if (data & 0x01) w |= TT_STAT_ERROR;
    if (data & 0x02) w |= TT_STAT_SELECT;
    if (data & 0x04) w |= TT_STAT_PAPEROUT;
    if (data & 0x08) w |= TT_STAT_ACK;
    if (data & 0x10) w |= TT_STAT_BUSY;
    return w;
}

extern "C" tt_error_t tt_set_cable(TT_PDEV dev, TT_CABLE cable) {
    if (!dev || !dev->ttd_clazz) return TTERR_BAD_PARAM;
    // A driver with its own slot decides alone; ttd_cable is then not touched here.
    if (dev->ttd_clazz->ttv_set_cable) return dev->ttd_clazz->ttv_set_cable(dev, cable);
    dev->ttd_cable = cable;
    return TTERR_OK;
}

extern "C" tt_error_t tt_get_cable(TT_PDEV dev, TT_CABLE *cable) {
    if (!dev || !dev->ttd_clazz || !cable) return TTERR_BAD_PARAM;
    if (dev->ttd_clazz->ttv_get_cable) return dev->ttd_clazz->ttv_get_cable(dev, cable);
    *cable = dev->ttd_cable;
    return TTERR_OK;
}
