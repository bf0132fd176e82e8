/*
 * Gives the tests scratch directories, free ports and a scripted far end for a socket link. A
 * packet is a type byte followed by 0, 1, 2 or 4 big-endian payload bytes, and one size table
 * serves both reading and writing. ScriptedPeer's thread reads packets, records them under a
 * mutex, wakes waiters and then calls the responder. PeerLink joins a device to such a peer over a
 * socketpair and closes the device while the peer can still answer.
 */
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
    // Set once during static initialisation, so the 60 seconds cover the whole process and not
    // each test.
    Watchdog() { ::alarm(60); }
} watchdog;

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so this must be a writable array. If it fails, path_
    // stays empty and the destructor removes nothing.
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
    // The port stays 0, which makes bind pick a free one; getsockname then reports it.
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
        case 0:
        case 1:
        case 2:
        case 9:
        case 10: return 4;
        case 3: return 0;
        case 8: return 1;
        default: return 2;
    }
}

// The timeout restarts with each poll, so it limits every wait for more bytes, not the total. With
// n at 0 it succeeds without touching the descriptor.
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
    if (n == 4)
        ferrule::put_be32(buf + 1, value);
    else if (n == 1)
        buf[1] = uint8_t(value);
    else if (n == 2)
        ferrule::put_be16(buf + 1, uint16_t(value));
    // MSG_NOSIGNAL turns a vanished reader into a false result instead of a SIGPIPE.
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

// The lock is released before the join because run() takes it too, and the descriptor is closed
// only after the thread has stopped using it.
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
        // Copied under the lock but called outside it, so a responder may itself call
        // set_responder or clear without deadlock.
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
    // On timeout the caller gets fewer than n packets, so tests must check the size.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
    return seen_;
}

void ScriptedPeer::clear() {
    std::lock_guard lock(m_);
    seen_.clear();
}

// shutdown leaves fd_ open for the destructor to close, while both ends see end of file.
void ScriptedPeer::hang_up() { ::shutdown(fd_, SHUT_RDWR); }

PeerLink::PeerLink() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    if (ttps_adopt(&dev, sv[0], nullptr) != TTERR_OK) {
        ::close(sv[0]);
        ::close(sv[1]);
        return;
    }
    peer = std::make_unique<ScriptedPeer>(sv[1]);
}

PeerLink::~PeerLink() {
    if (dev && tt_close(&dev) != TTERR_OK) {
        // The peer refused the hangup; it has gone now, so the close completes.
        peer->hang_up();
        tt_close(&dev);
    }
}

}  // namespace linktest
