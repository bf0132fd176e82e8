// Primitive reads of the data and status lines, by polling or by waiting for
// a change.
#include "tt.h"

extern "C" tt_error_t tt_irecv_poll(TT_PDEV dev, uint8_t *b) {
    if (!dev || !dev->ttd_clazz || !b) return TTERR_BAD_PARAM;
    if (!dev->ttd_clazz->ttv_recv_poll) return TTERR_UNSUPPORTED;
    tt_error_t e = dev->ttd_clazz->ttv_recv_poll(dev, b);
    if (!e) dev->ttd_lastread = *b;
    return e;
}

extern "C" tt_error_t tt_irctl_poll(TT_PDEV dev, uint32_t *w) {
    if (!dev || !dev->ttd_clazz || !w) return TTERR_BAD_PARAM;
    if (!dev->ttd_clazz->ttv_rctl_poll) return TTERR_UNSUPPORTED;
    tt_error_t e = dev->ttd_clazz->ttv_rctl_poll(dev, w);
    if (!e) dev->ttd_lastrctl = *w;
    return e;
}

namespace {

// Polls until the value differs from the one the link last read. The
// reference is taken before the first poll, since each poll moves it. A
// short sleep every hundred polls keeps a real port responsive without
// burning a core for a slow peer.
template <typename T, typename Poll> tt_error_t wait_change(T last, T *out, Poll poll) {
    for (unsigned n = 1;; ++n) {
        T v{};
        if (tt_error_t e = poll(&v)) return e;
        if (v != last) {
            *out = v;
            return TTERR_OK;
        }
        if (n % 100 == 0) microsleep(1);
    }
}

}  // namespace

extern "C" tt_error_t tt_irecv_wait(TT_PDEV dev, uint8_t *b) {
    if (!dev || !dev->ttd_clazz || !b) return TTERR_BAD_PARAM;
    const TT_VTBL *c = dev->ttd_clazz;
    if (c->ttv_recv_wait) {
        tt_error_t e = c->ttv_recv_wait(dev, b);
        if (!e) dev->ttd_lastread = *b;
        return e;
    }
    if (!c->ttv_recv_poll) return TTERR_UNSUPPORTED;
    return wait_change<uint8_t>(dev->ttd_lastread, b, [dev](uint8_t *v) { return tt_irecv_poll(dev, v); });
}

extern "C" tt_error_t tt_irctl_wait(TT_PDEV dev, uint32_t *w) {
    if (!dev || !dev->ttd_clazz || !w) return TTERR_BAD_PARAM;
    const TT_VTBL *c = dev->ttd_clazz;
    if (c->ttv_rctl_wait) {
        tt_error_t e = c->ttv_rctl_wait(dev, w);
        if (!e) dev->ttd_lastrctl = *w;
        return e;
    }
    if (!c->ttv_rctl_poll) return TTERR_UNSUPPORTED;
    return wait_change<uint32_t>(dev->ttd_lastrctl, w, [dev](uint32_t *v) { return tt_irctl_poll(dev, v); });
}
