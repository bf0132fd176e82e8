#include "link_support.h"

#include "ttparsocket.h"

#include <ferrule/le.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace linktest {

namespace {

// No test may hang: a socket wait that never ends kills the test program
// after a minute, and CTest reports the test as failed.
const struct Watchdog {
    Watchdog() { ::alarm(60); }
} watchdog;

}  // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/tether-test-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string read_text(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int free_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) == 0)
        port = ntohs(sin.sin_port);
    ::close(fd);
    return port;
}

namespace {

size_t payload_size(uint8_t type) {
    switch (type) {
    case 0: case 1: case 2: case 9: case 10: return 4;
    case 3: return 0;
    case 8: return 1;
    default: return 2;
    }
}

bool read_exact(int fd, uint8_t *p, size_t n, int ms) {
    while (n) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, ms) <= 0) return false;
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

}  // namespace

bool write_packet(int fd, uint8_t type, uint32_t value) {
    uint8_t buf[5] = {type};
    const size_t n = payload_size(type);
    if (n == 4) ferrule::put_be32(buf + 1, value);
    else if (n == 1) buf[1] = uint8_t(value);
    else if (n == 2) ferrule::put_be16(buf + 1, uint16_t(value));
    return ::send(fd, buf, 1 + n, MSG_NOSIGNAL) == ssize_t(1 + n);
}

bool read_packet(int fd, Packet &p, int ms) {
    uint8_t buf[5];
    if (!read_exact(fd, buf, 1, ms)) return false;
    const size_t n = payload_size(buf[0]);
    if (!read_exact(fd, buf + 1, n, ms)) return false;
    p.type = buf[0];
    p.value = n == 4 ? ferrule::be32(buf + 1) : n == 1 ? buf[1] : n == 2 ? ferrule::be16(buf + 1) : 0;
    return true;
}

ScriptedPeer::ScriptedPeer(int fd)
    : fd_(fd), respond_([](int f, const Packet &p) {
          if (p.type != 0) write_packet(f, 0, 0);
      }),
      thread_([this] { run(); }) {}

ScriptedPeer::~ScriptedPeer() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void ScriptedPeer::set_responder(Responder r) {
    std::lock_guard lock(m_);
    respond_ = std::move(r);
}

void ScriptedPeer::run() {
    for (;;) {
        {
            std::lock_guard lock(m_);
            if (stop_ || fd_ < 0) return;
        }
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, 20) <= 0) continue;
        Packet p;
        if (!read_packet(fd_, p, 1000)) return;
        Responder r;
        {
            std::lock_guard lock(m_);
            seen_.push_back(p);
            r = respond_;
        }
        cv_.notify_all();
        r(fd_, p);
    }
}

std::vector<Packet> ScriptedPeer::wait_for(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
    return seen_;
}

void ScriptedPeer::clear() {
    std::lock_guard lock(m_);
    seen_.clear();
}

void ScriptedPeer::hang_up() {
    ::shutdown(fd_, SHUT_RDWR);
}

PeerLink::PeerLink() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    if (ttps_adopt(&dev, sv[0], nullptr) != TTERR_OK) {
        ::close(sv[0]);
        ::close(sv[1]);
        return;
    }
    peer = new ScriptedPeer(sv[1]);
}

PeerLink::~PeerLink() {
    if (dev && tt_close(&dev) != TTERR_OK) {
        // The peer refused the hangup; it has gone now, so the close completes.
        peer->hang_up();
        tt_close(&dev);
    }
    delete peer;
}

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
