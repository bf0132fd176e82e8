// parpipe: printer output fed to a command. The file name is the command
// line, run by the shell with its standard input on the link.
#include "tt.h"

#include <csignal>
#include <ctime>

namespace {

tt_parfile *self(TT_PDEV dev) { return reinterpret_cast<tt_parfile *>(dev); }

tt_error_t ttpp_open(TT_PDEV dev) {
    if (!dev || dev->ttd_clazz != &ttv_parpipe) return TTERR_BAD_PARAM;
    tt_parfile *pf = self(dev);
    pf->ttpf_latch = -1;
    std::fflush(nullptr);  // the child must not inherit our unwritten output
    pf->ttpf_fp = ::popen(dev->ttd_filename, "w");
    return pf->ttpf_fp ? TTERR_OK : TTERR_SYSTEM;
}

// A command that exits before reading everything makes our writes raise
// SIGPIPE, whose default action would kill the emulator hosting the link.
// While the guard lives, SIGPIPE is blocked in this thread, and a signal
// raised meanwhile is taken off again, so the write just fails with EPIPE.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~SigpipeGuard() {
        if (!blocked_) return;
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

  private:
    sigset_t pipe_{}, old_{};
    bool was_pending_ = false, blocked_ = false;
};

tt_error_t ttpp_close(TT_PDEV dev) {
    if (!dev || dev->ttd_clazz != &ttv_parpipe) return TTERR_BAD_PARAM;
    tt_parfile *pf = self(dev);
    if (!pf->ttpf_fp) return TTERR_NOT_OPEN;
    SigpipeGuard guard;
    const int rc = ::pclose(pf->ttpf_fp);
    pf->ttpf_fp = nullptr;
    return rc == -1 ? TTERR_SYSTEM : TTERR_OK;
}

tt_error_t pp_flush(TT_PDEV dev) {
    SigpipeGuard guard;
    return ttpf_flush(dev);
}

tt_error_t pp_send_byte(TT_PDEV dev, uint8_t b) {
    SigpipeGuard guard;
    return ttpf_send_byte(dev, b);
}

tt_error_t pp_sctl(TT_PDEV dev, uint32_t w) {
    SigpipeGuard guard;
    return ttpf_sctl(dev, w);
}

}  // namespace

extern "C" const TT_VTBL ttv_parpipe = {
    .ttv_datasize = sizeof(tt_parfile),
    .ttv_drvname = "parpipe",
    .ttv_drvdesc = "Parallel port output to pipe",
    .ttv_open = ttpp_open,
    .ttv_close = ttpp_close,
    .ttv_flush = pp_flush,
    .ttv_send = ttpf_send,
    .ttv_send_byte = pp_send_byte,
    .ttv_recv_poll = nullptr,
    .ttv_recv_wait = nullptr,
    .ttv_sctl = pp_sctl,
    .ttv_rctl_poll = ttpf_rctl_poll,
    .ttv_rctl_wait = nullptr,
    .ttv_set_cable = nullptr,
    .ttv_get_cable = nullptr,
};
