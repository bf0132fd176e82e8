#include "link_transfer.h"

namespace linktest {

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

namespace {

std::string fail(const char *what, size_t at, tt_error_t e) {
    return std::string(what) + " at byte " + std::to_string(at) + ": error " + std::to_string(e);
}

}  // namespace

std::string loco_master_send(TT_PDEV dev, const std::vector<uint8_t> &data) {
    uint8_t phase = 2;
    for (size_t i = 0; i < data.size(); ++i) {
        for (int shift = 0; shift < 8; shift += 2) {
            if (tt_error_t e = tt_lsend(dev, 1, uint8_t(data[i] >> shift & 3))) return fail("master send", i, e);
            phase ^= 3;
            uint8_t ack = 0;
            do {
                if (tt_error_t e = tt_lrecv_wait(dev, 1, &ack)) return fail("master ack", i, e);
            } while (ack != phase);
        }
    }
    return "";
}

std::string loco_slave_recv(TT_PDEV dev, std::vector<uint8_t> &data, size_t n) {
    uint8_t phase = 2;
    data.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        for (int shift = 0; shift < 8; shift += 2) {
            // The master's strobe marks a new value; its falling edge ends it.
            uint8_t v = 0;
            do {
                if (tt_error_t e = tt_lrecv_wait(dev, 0, &v)) return fail("slave strobe", i, e);
            } while (!(dev->ttd_lastrctl & TT_CTL_STROBE));
            do {
                if (tt_error_t e = tt_lrecv_wait(dev, 0, &v)) return fail("slave value", i, e);
            } while (dev->ttd_lastrctl & TT_CTL_STROBE);
            data[i] = uint8_t(data[i] | v << shift);
            phase ^= 3;
            if (tt_error_t e = tt_lsend(dev, 0, phase)) return fail("slave ack", i, e);
        }
    }
    return "";
}

namespace {

// The peer's step is complete when its line word (which a LapLink send
// follows its data with) shows the toggle we expect. The raw word is waited
// for, since over a socket the data poll of the crossing could take that
// word without the returned status showing it.
tt_error_t lap_wait(TT_PDEV dev, unsigned toggle) {
    uint32_t w = 0;
    do {
        if (tt_error_t e = tt_irctl_wait(dev, &w)) return e;
    } while ((w & 0x10 ? 1u : 0u) != toggle);
    return TTERR_OK;
}

// The sender waits for our answer now, so the status with the cable's
// crossing shows its lines as they stand: the nibble on D0-D3 and the
// toggle on D4, and the same bits in its line word.
tt_error_t lap_read(TT_PDEV dev, unsigned toggle, uint8_t &nibble) {
    uint32_t w = 0;
    if (tt_error_t e = tt_rctl_poll(dev, &w)) return e;
    nibble = uint8_t((w & TT_STAT_ERROR ? 1 : 0) | (w & TT_STAT_SELECT ? 2 : 0) | (w & TT_STAT_PAPEROUT ? 4 : 0) |
                     (w & TT_STAT_ACK ? 8 : 0));
    const unsigned crossed_toggle = w & TT_STAT_BUSY ? 1 : 0;
    return crossed_toggle == toggle && (w & 0x0F) == nibble ? TTERR_OK : TTERR_PROTOCOL;
}

}  // namespace

std::string lap_send(TT_PDEV dev, const std::vector<uint8_t> &data) {
    unsigned toggle = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        for (int shift = 0; shift < 8; shift += 4) {
            toggle ^= 1;
            if (tt_error_t e = tt_send(dev, uint8_t((data[i] >> shift & 0x0F) | toggle << 4)))
                return fail("lap send", i, e);
            if (tt_error_t e = lap_wait(dev, toggle)) return fail("lap ack", i, e);
        }
    }
    return "";
}

std::string lap_recv(TT_PDEV dev, std::vector<uint8_t> &data, size_t n) {
    unsigned toggle = 0;
    data.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        for (int shift = 0; shift < 8; shift += 4) {
            toggle ^= 1;
            uint8_t nibble = 0;
            tt_error_t e = lap_wait(dev, toggle);
            if (!e) e = lap_read(dev, toggle, nibble);
            if (e) return fail("lap recv", i, e);
            data[i] = uint8_t(data[i] | nibble << shift);
            e = tt_send(dev, uint8_t(toggle << 4));
            if (e) return fail("lap recv ack", i, e);
        }
    }
    return "";
}

}  // namespace linktest
