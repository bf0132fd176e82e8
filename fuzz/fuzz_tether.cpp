// Arbitrary bytes as the far end of a socket link: they wait in a socketpair
// whose writing side is then shut, and a connected device reads them through
// its polling and waiting calls (and answers, and sends, as a program would)
// until the link ends. A thread reads and drops what the device sends, as a
// peer that keeps up would.
#include "ttparsocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) return 0;  // the peer's bytes must fit in the socket's buffer
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    if (size && ::send(sv[1], data, size, MSG_NOSIGNAL) != ssize_t(size)) {
        ::close(sv[0]);
        ::close(sv[1]);
        return 0;
    }
    ::shutdown(sv[1], SHUT_WR);
    std::thread sink([fd = sv[1]] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {}
    });
    TT_PDEV dev = nullptr;
    if (ttps_adopt(&dev, sv[0], nullptr) != TTERR_OK) {
        ::close(sv[0]);
        ::shutdown(sv[1], SHUT_RD);
        sink.join();
        ::close(sv[1]);
        return 0;
    }
    uint8_t b = 0;
    uint32_t w = 0;
    for (size_t i = 0; i < 2 * size + 16; ++i) {
        tt_error_t e;
        switch (i % 7) {
            case 0: e = tt_recv_poll(dev, &b); break;
            case 1: e = tt_rctl_wait(dev, &w); break;  // with the crossing, once the peer picks LapLink
            case 2: e = tt_rctl_poll(dev, &w); break;
            case 3: e = tt_recv_wait(dev, &b); break;
            case 4: e = tt_lrecv_poll(dev, 1, &b); break;
            case 5: e = tt_lrecv_wait(dev, 0, nullptr); break;
            default: e = tt_send(dev, b); break;  // the peer's bytes answer it
        }
        if (e == TTERR_NOT_OPEN || e == TTERR_SYSTEM) break;
    }
    // A close waits for the peer to accept the hangup; each refusal uses up
    // bytes, and the end of them lets the close through.
    for (size_t i = 0; dev && i < size + 2; ++i) tt_close(&dev);
    if (dev) __builtin_trap();
    sink.join();  // the close ended the link, so the sink has seen its end
    ::close(sv[1]);
    return 0;
}
