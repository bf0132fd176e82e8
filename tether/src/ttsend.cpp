// Sending: plain bytes, the driven lines, and bytes with a strobe pulse.
#include "tt.h"

#include <cerrno>
#include <ctime>

extern "C" void microsleep(unsigned long n) {
    timespec ts{time_t(n / 1000000), long(n % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

extern "C" tt_error_t tt_send(TT_PDEV dev, uint8_t b) {
    if (!dev) return TTERR_BAD_PARAM;
    if (tt_error_t e = tt_isend(dev, b)) return e;
    // Across a LapLink cable the peer reads our data lines on its status
    // inputs; a transport that carries only line words needs them there too.
    if (dev->ttd_cable == TT_CABLE_LAPLINK) return tt_isctl(dev, b);
    return TTERR_OK;
}

extern "C" tt_error_t tt_sctl(TT_PDEV dev, uint32_t w) { return tt_isctl(dev, w); }

extern "C" tt_error_t tt_send_byte(TT_PDEV dev, uint8_t b) {
    if (!dev || !dev->ttd_clazz) return TTERR_BAD_PARAM;
    if (dev->ttd_clazz->ttv_send_byte) return dev->ttd_clazz->ttv_send_byte(dev, b);
    // A printer takes the byte on the strobe pulse; a microsecond each side
    // is more than the settle and hold times a Centronics port asks for.
    if (tt_error_t e = tt_send(dev, b)) return e;
    microsleep(1);
    if (tt_error_t e = tt_sctl(dev, TT_CTL_STROBE)) return e;
    microsleep(1);
    if (tt_error_t e = tt_sctl(dev, 0)) return e;
    microsleep(1);
    return TTERR_OK;
}
