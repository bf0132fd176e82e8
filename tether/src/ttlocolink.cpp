// LocoLink: two-bit values over a LapLink cable. The master's data lines D0
// and D1 reach the slave's error and select inputs; the slave's D4 and D3
// reach the master's busy and acknowledge inputs, and since busy is inverted
// on the way, the slave drives the complement. The driven-line words repeat
// what the peer will read, for transports (a socket) that carry words rather
// than wires.
#include "tt.h"

extern "C" tt_error_t tt_lsend(TT_PDEV dev, int master, uint8_t value) {
    if (!dev) return TTERR_BAD_PARAM;
    const bool b0 = value & 1, b1 = value & 2;
    if (master) {
        if (tt_error_t e = tt_isend(dev, uint8_t(value & 3))) return e;
        uint32_t w = TT_CTL_STROBE;
        if (b0) w |= TT_STAT_ERROR;
        if (b1) w |= TT_STAT_SELECT;
        if (tt_error_t e = tt_isctl(dev, w)) return e;
        return tt_isctl(dev, w & ~uint32_t(TT_CTL_STROBE));
    }
    uint8_t data = 0;
    if (!b0) data |= 0x10;
    if (!b1) data |= 0x08;
    if (tt_error_t e = tt_isend(dev, data)) return e;
    uint32_t w = 0;
    if (b0) w |= TT_STAT_BUSY;
    if (!b1) w |= TT_STAT_ACK;
    return tt_isctl(dev, w);
}

namespace {

uint8_t decode(int master, uint32_t w) {
    if (master) return uint8_t((w & TT_STAT_BUSY ? 1 : 0) | (w & TT_STAT_ACK ? 0 : 2));
    return uint8_t((w & TT_STAT_ERROR ? 1 : 0) | (w & TT_STAT_SELECT ? 2 : 0));
}

}  // namespace

extern "C" tt_error_t tt_lrecv_poll(TT_PDEV dev, int master, uint8_t *value) {
    if (!dev) return TTERR_BAD_PARAM;
    uint32_t w = 0;
    if (tt_error_t e = tt_irctl_poll(dev, &w)) return e;
    if (value) *value = decode(master, w);
    return TTERR_OK;
}

extern "C" tt_error_t tt_lrecv_wait(TT_PDEV dev, int master, uint8_t *value) {
    if (!dev) return TTERR_BAD_PARAM;
    uint32_t w = 0;
    if (tt_error_t e = tt_irctl_wait(dev, &w)) return e;
    if (value) *value = decode(master, w);
    return TTERR_OK;
}
