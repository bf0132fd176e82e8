// parfile: printer output appended to a file. A byte put on the data lines
// is latched and reaches the file on the next strobe, as a printer takes it.
#include "tt.h"


// Writes bytes to a stdio stream by two paths: ttpf_send holds a byte until ttpf_sctl sees the
// strobe, while ttpf_send_byte writes at once and leaves the latch alone. This check guards the
// record cast in the operations parpipe shares, so it accepts both drivers; open and close accept
// parfile alone.
bool ttpf_owns(TT_PDEV dev) { return dev && (dev->ttd_clazz == &ttv_parfile || dev->ttd_clazz == &ttv_parpipe); }

namespace {

// Works because the base is the first member of tt_parfile.
tt_parfile *self(TT_PDEV dev) { return reinterpret_cast<tt_parfile *>(dev); }

tt_error_t put(tt_parfile *pf, uint8_t b) { return std::fputc(b, pf->ttpf_fp) == EOF ? TTERR_SYSTEM : TTERR_OK; }

tt_error_t ttpf_open(TT_PDEV dev) {
    if (!dev || dev->ttd_clazz != &ttv_parfile) return TTERR_BAD_PARAM;
    tt_parfile *pf = self(dev);
    // The record arrives zeroed, and 0 would count as a latched byte.
    pf->ttpf_latch = -1;
    pf->ttpf_fp = std::fopen(dev->ttd_filename, "ab");
    return pf->ttpf_fp ? TTERR_OK : TTERR_SYSTEM;
}

tt_error_t ttpf_close(TT_PDEV dev) {
    if (!dev || dev->ttd_clazz != &ttv_parfile) return TTERR_BAD_PARAM;
    tt_parfile *pf = self(dev);
    if (!pf->ttpf_fp) return TTERR_NOT_OPEN;
    // Buffered output may fail only here. The stream is gone either way, so the pointer is cleared
    // before the result is judged.
    const int rc = std::fclose(pf->ttpf_fp);
    pf->ttpf_fp = nullptr;
    return rc == 0 ? TTERR_OK : TTERR_SYSTEM;
}

}  // namespace

tt_error_t ttpf_flush(TT_PDEV dev) {
    if (!ttpf_owns(dev)) return TTERR_BAD_PARAM;
    tt_parfile *pf = self(dev);
    if (!pf->ttpf_fp) return TTERR_NOT_OPEN;
    return std::fflush(pf->ttpf_fp) == 0 ? TTERR_OK : TTERR_SYSTEM;
}

tt_error_t ttpf_send(TT_PDEV dev, uint8_t b) {
    if (!ttpf_owns(dev)) return TTERR_BAD_PARAM;
    tt_parfile *pf = self(dev);
    if (!pf->ttpf_fp) return TTERR_NOT_OPEN;
    // A second byte before the strobe replaces the first.
    pf->ttpf_latch = b;
    return TTERR_OK;
}

tt_error_t ttpf_send_byte(TT_PDEV dev, uint8_t b) {
    if (!ttpf_owns(dev)) return TTERR_BAD_PARAM;
    tt_parfile *pf = self(dev);
    if (!pf->ttpf_fp) return TTERR_NOT_OPEN;
    return put(pf, b);
}

tt_error_t ttpf_sctl(TT_PDEV dev, uint32_t w) {
    if (!ttpf_owns(dev)) return TTERR_BAD_PARAM;
    tt_parfile *pf = self(dev);
    if (!pf->ttpf_fp) return TTERR_NOT_OPEN;
    if (!(w & TT_CTL_STROBE) || pf->ttpf_latch < 0) return TTERR_OK;
    const uint8_t b = uint8_t(pf->ttpf_latch);
    // Emptied before the write, so a repeated strobe adds nothing: 0x41 goes out once, even if
    // TT_CTL_STROBE stays set.
    pf->ttpf_latch = -1;
    return put(pf, b);
}

// A file is a printer that is never busy and never out of paper.
tt_error_t ttpf_rctl_poll(TT_PDEV, uint32_t *w) {
    if (!w) return TTERR_BAD_PARAM;
    *w = 0;
    return TTERR_OK;
}

// With both receive slots null, tt_irecv_poll and tt_irecv_wait answer TTERR_UNSUPPORTED.
extern "C" const TT_VTBL ttv_parfile = {
    .ttv_datasize = sizeof(tt_parfile),
    .ttv_drvname = "parfile",
    .ttv_drvdesc = "Parallel port output to file",
    .ttv_open = ttpf_open,
    .ttv_close = ttpf_close,
    .ttv_flush = ttpf_flush,
    .ttv_send = ttpf_send,
    .ttv_send_byte = ttpf_send_byte,
    .ttv_recv_poll = nullptr,
    .ttv_recv_wait = nullptr,
    .ttv_sctl = ttpf_sctl,
    .ttv_rctl_poll = ttpf_rctl_poll,
    .ttv_rctl_wait = nullptr,
    .ttv_set_cable = nullptr,
    .ttv_get_cable = nullptr,
};
