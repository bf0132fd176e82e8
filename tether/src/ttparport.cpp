// parport: a real parallel port through Linux ppdev (/dev/parportN).
#include "tt.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The major device number Linux gives ppdev nodes; ttpd_open compares a node's own number with it.
constexpr unsigned kPpdevMajor = 99;

// Null stands for both a null device and one that belongs to another driver, so a single test in
// each entry point covers both.
tt_parport *self(TT_PDEV dev) {
    return dev && dev->ttd_clazz == &ttv_parport ? reinterpret_cast<tt_parport *>(dev) : nullptr;
}

tt_error_t ttpd_open(TT_PDEV dev) {
    tt_parport *pd = self(dev);
    if (!pd) return TTERR_BAD_PARAM;
    // Set before anything can fail, because 0 is a valid descriptor and ttpd_close acts on any
    // value from 0 up.
    pd->ttpd_fd = -1;
    struct stat st {};
    // The node is checked before it is opened, since merely opening some other file can block or
    // have effects, as with a FIFO. stat follows symbolic links, so a link to a port node passes.
    if (::stat(dev->ttd_filename, &st) != 0) return TTERR_SYSTEM;
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kPpdevMajor) return TTERR_NOT_PARPORT;
    const int fd = ::open(dev->ttd_filename, O_RDWR | O_CLOEXEC);
    if (fd < 0) return TTERR_SYSTEM;
    // ppdev refuses the data, control and status calls until the port is claimed.
    if (::ioctl(fd, PPCLAIM) != 0) {
        // close may overwrite errno, which should still tell why the claim failed.
        const int err = errno;
        ::close(fd);
        errno = err;
        return TTERR_SYSTEM;
    }
    // Stored only once the claim has succeeded, so a descriptor of 0 or more means open and
    // claimed to the other methods.
    pd->ttpd_fd = fd;
    return TTERR_OK;
}

tt_error_t ttpd_close(TT_PDEV dev) {
    tt_parport *pd = self(dev);
    if (!pd) return TTERR_BAD_PARAM;
    if (pd->ttpd_fd >= 0) {
        ::ioctl(pd->ttpd_fd, PPRELEASE);
        ::close(pd->ttpd_fd);
        pd->ttpd_fd = -1;
    }
    return TTERR_OK;
}

// Each send is an ioctl that acts at once, so there is nothing buffered to write out.
tt_error_t ttpd_flush(TT_PDEV dev) { return self(dev) ? TTERR_OK : TTERR_BAD_PARAM; }

tt_error_t ttpd_send(TT_PDEV dev, uint8_t b) {
    tt_parport *pd = self(dev);
    if (!pd) return TTERR_BAD_PARAM;
    if (pd->ttpd_fd < 0) return TTERR_NOT_OPEN;
    unsigned char data = b;
    return ::ioctl(pd->ttpd_fd, PPWDATA, &data) == 0 ? TTERR_OK : TTERR_SYSTEM;
}

// The control register has init and select-in the other way round from our
// line word.
tt_error_t ttpd_sctl(TT_PDEV dev, uint32_t w) {
    tt_parport *pd = self(dev);
    if (!pd) return TTERR_BAD_PARAM;
    if (pd->ttpd_fd < 0) return TTERR_NOT_OPEN;
    // Starting from 0 means each call sets all four lines: a word of TT_CTL_STROBE followed by a
    // word of 0 makes one strobe pulse.
    unsigned char ctl = 0;
    if (w & TT_CTL_STROBE) ctl |= PARPORT_CONTROL_STROBE;
    if (w & TT_CTL_AUTOFEED) ctl |= PARPORT_CONTROL_AUTOFD;
    if (w & TT_CTL_SELECTIN) ctl |= PARPORT_CONTROL_SELECT;
    if (w & TT_CTL_INIT) ctl |= PARPORT_CONTROL_INIT;
    return ::ioctl(pd->ttpd_fd, PPWCONTROL, &ctl) == 0 ? TTERR_OK : TTERR_SYSTEM;
}

// Expects an open descriptor, which both callers check first; *w is left untouched on failure.
tt_error_t read_status(tt_parport *pd, uint32_t *w) {
    unsigned char st = 0;
    if (::ioctl(pd->ttpd_fd, PPRSTATUS, &st) != 0) return TTERR_SYSTEM;
    uint32_t r = 0;
    if (st & PARPORT_STATUS_ERROR) r |= TT_STAT_ERROR;
    if (st & PARPORT_STATUS_SELECT) r |= TT_STAT_SELECT;
    if (st & PARPORT_STATUS_PAPEROUT) r |= TT_STAT_PAPEROUT;
    if (st & PARPORT_STATUS_BUSY) r |= TT_STAT_BUSY;
    if (st & PARPORT_STATUS_ACK) r |= TT_STAT_ACK;
    *w = r;
    return TTERR_OK;
}

tt_error_t ttpd_rctl_poll(TT_PDEV dev, uint32_t *w) {
    tt_parport *pd = self(dev);
    if (!pd || !w) return TTERR_BAD_PARAM;
    if (pd->ttpd_fd < 0) return TTERR_NOT_OPEN;
    return read_status(pd, w);
}

// ppdev makes the descriptor readable when the port raises an interrupt
// (the peer pulsing acknowledge).
tt_error_t ttpd_rctl_wait(TT_PDEV dev, uint32_t *w) {
    tt_parport *pd = self(dev);
    if (!pd || !w) return TTERR_BAD_PARAM;
    if (pd->ttpd_fd < 0) return TTERR_NOT_OPEN;
    // The wait has no time limit, and a signal only restarts it.
    pollfd p{pd->ttpd_fd, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {}
    if (rc < 0) return TTERR_SYSTEM;
    return read_status(pd, w);
}

}  // namespace

// With ttv_send_byte null, tt_send_byte makes the strobe pulse itself through ttv_send and
// ttv_sctl.
extern "C" const TT_VTBL ttv_parport = {
    .ttv_datasize = sizeof(tt_parport),
    .ttv_drvname = "parport",
    .ttv_drvdesc = "Parallel port (Linux)",
    .ttv_open = ttpd_open,
    .ttv_close = ttpd_close,
    .ttv_flush = ttpd_flush,
    .ttv_send = ttpd_send,
    .ttv_send_byte = nullptr,
    .ttv_recv_poll = nullptr,
    .ttv_recv_wait = nullptr,
    .ttv_sctl = ttpd_sctl,
    .ttv_rctl_poll = ttpd_rctl_poll,
    .ttv_rctl_wait = ttpd_rctl_wait,
    .ttv_set_cable = nullptr,
    .ttv_get_cable = nullptr,
};
