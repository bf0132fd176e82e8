// parsocket: the socket transport. Every request (connect, hangup, data
// byte, line word, cable type) is answered by a result packet, and the
// sender waits for it; so two programs never both send at once unless they
// break the protocol, which each side then sees as a protocol error.
//
// File names: "unix:S:/path" or "tcp:C:host[:port]", the role in either
// case. A server accepts its peer lazily, when its program next reads.
#include "ttparsocket.h"
#include "ttspacket.h"

#include <ferrule/le.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint16_t kDefaultPort = 8256;
constexpr size_t kMaxUnixPath = 107;

struct Packet {
    uint8_t type = 0;
    uint32_t payload = 0;  // the value, the data byte, or a block's length
};

tt_parsocket *self(TT_PDEV dev) {
    return dev && dev->ttd_clazz == &ttv_parsocket ? reinterpret_cast<tt_parsocket *>(dev) : nullptr;
}

// The trace: one line per packet, each piece flushed at once so that the
// lines of two linked programs interleave in the order things happened. The
// tag is the device's role, 'S' or 'C'.
__attribute__((format(printf, 2, 3))) void LOG(tt_parsocket *ps, const char *fmt, ...) {
    if (!ps->ttps_trace) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(ps->ttps_trace, fmt, ap);
    va_end(ap);
    std::fflush(ps->ttps_trace);
}

void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The connection has gone, by a hangup, an end of file or a failed write. A
// server listens for the next peer; a client has nothing left.
void drop_peer(tt_parsocket *ps) {
    if (ps->ttps_clserver == 'S') {
        close_fd(ps->ttps_sockfd2);
        ps->ttps_listening = true;
    } else {
        close_fd(ps->ttps_sockfd2);
        ps->ttps_sockfd = -1;
    }
}

bool wait_readable(int fd, bool blocking) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&p, 1, blocking ? -1 : 0)) < 0 && errno == EINTR) {}
    return rc > 0;
}

// Reads exactly n bytes; 1 on success, 0 at end of file, -1 on failure.
int read_full(int fd, uint8_t *p, size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r == 0) return 0;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += r;
        n -= size_t(r);
    }
    return 1;
}

// Reads one packet from fd. Without blocking, a packet whose head has not
// wholly arrived is left for later (-19), so a poll never waits on a slow
// peer; a block's body follows its head in the same write and is read at once.
tt_error_t read_packet(tt_parsocket *ps, int fd, bool blocking, Packet &pkt) {
    uint8_t head[ttsp::kMaxHead];
    if (!blocking) {
        if (!wait_readable(fd, false)) return TTERR_AGAIN;
        ssize_t n;
        while ((n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT)) < 0 && errno == EINTR) {}
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? TTERR_AGAIN : TTERR_SYSTEM;
        if (n == 0) return TTERR_NOT_OPEN;
        if (size_t(n) < 1 + ttsp::head_size(head[0])) {
            // Part of a head: more is coming, unless the peer has shut down.
            pollfd p{fd, POLLRDHUP, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP))) return TTERR_NOT_OPEN;
            return TTERR_AGAIN;
        }
    }
    int r = read_full(fd, head, 1);
    if (r > 0) r = read_full(fd, head + 1, ttsp::head_size(head[0]));
    if (r < 0) return TTERR_SYSTEM;
    if (r == 0) return TTERR_NOT_OPEN;
    pkt.type = head[0];
    switch (ttsp::head_size(pkt.type)) {
        case 4: pkt.payload = ferrule::be32(head + 1); break;
        case 1: pkt.payload = head[1]; break;
        case 2: pkt.payload = ferrule::be16(head + 1); break;
        default: pkt.payload = 0; break;
    }
    LOG(ps, "Incoming: %02x Type=%02x Payload=%08x\n", unsigned(uint8_t(ps->ttps_clserver)), pkt.type,
        unsigned(pkt.payload));
    if (ttsp::is_block(pkt.type)) {
        // Nobody sends blocks yet; their bodies are read and set aside.
        uint8_t sink[256];
        for (size_t left = pkt.payload; left;) {
            const size_t n = left < sizeof sink ? left : sizeof sink;
            r = read_full(fd, sink, n);
            if (r < 0) return TTERR_SYSTEM;
            if (r == 0) return TTERR_NOT_OPEN;
            left -= n;
        }
    }
    return TTERR_OK;
}

// Reads a packet on the connection in use; a lost connection is dropped.
tt_error_t read_conn(tt_parsocket *ps, bool blocking, Packet &pkt) {
    if (ps->ttps_sockfd2 < 0) return TTERR_NOT_OPEN;
    tt_error_t e = read_packet(ps, ps->ttps_sockfd2, blocking, pkt);
    if (e == TTERR_NOT_OPEN || e == TTERR_SYSTEM) drop_peer(ps);
    return e;
}

tt_error_t send_raw(tt_parsocket *ps, int fd, uint8_t type, uint32_t value) {
    uint8_t buf[ttsp::kMaxHead];
    buf[0] = type;
    const size_t n = ttsp::head_size(type);
    if (n == 4)
        ferrule::put_be32(buf + 1, value);
    else if (n == 1)
        buf[1] = uint8_t(value);
    LOG(ps, "Outgoing: %02x %02x:", unsigned(uint8_t(ps->ttps_clserver)), type);
    for (size_t i = 0; i < n; ++i) LOG(ps, "%02x", buf[1 + i]);
    LOG(ps, "\n");
    // One write per packet; MSG_NOSIGNAL so that a peer that has gone gives
    // EPIPE here rather than a signal that would end the host program.
    for (size_t done = 0; done < 1 + n;) {
        const ssize_t w = ::send(fd, buf + done, 1 + n - done, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return TTERR_SYSTEM;
        }
        done += size_t(w);
    }
    return TTERR_OK;
}

tt_error_t send_packet(tt_parsocket *ps, uint8_t type, uint32_t value) {
    if (ps->ttps_sockfd2 < 0) return TTERR_NOT_OPEN;
    tt_error_t e = send_raw(ps, ps->ttps_sockfd2, type, value);
    if (e) drop_peer(ps);
    return e;
}

tt_error_t send_result(tt_parsocket *ps, tt_error_t code) { return send_packet(ps, ttsp::RESULT, uint32_t(code)); }

// Waits for the answer to a request of ours. Anything but a result here
// means the peer sent a request of its own at the same time.
tt_error_t read_result(tt_parsocket *ps) {
    Packet pkt;
    if (tt_error_t e = read_conn(ps, true, pkt)) return e;
    if (pkt.type != ttsp::RESULT) return TTERR_PROTOCOL;
    return tt_error_t(pkt.payload);
}

tt_error_t request(tt_parsocket *ps, uint8_t type, uint32_t value) {
    if (tt_error_t e = send_packet(ps, type, value)) return e;
    return read_result(ps);
}

tt_error_t send_connect(tt_parsocket *ps) { return request(ps, ttsp::CONNECT, 0); }
tt_error_t send_hangup(tt_parsocket *ps) { return request(ps, ttsp::HANGUP, 0); }

tt_error_t handle_incoming(tt_parsocket *ps, const Packet &pkt) {
    switch (pkt.type) {
        case ttsp::DATA: ps->ttps_ibyte = uint8_t(pkt.payload); return send_result(ps, TTERR_OK);
        case ttsp::LINES: ps->ttps_istat = pkt.payload; return send_result(ps, TTERR_OK);
        case ttsp::CABLE:
            if (pkt.payload != TT_CABLE_NORMAL && pkt.payload != TT_CABLE_LAPLINK)
                return send_result(ps, TTERR_PROTOCOL);
            ps->ttps_base.ttd_cable = TT_CABLE(pkt.payload);
            return send_result(ps, TTERR_OK);
        case ttsp::HANGUP:
            send_result(ps, pkt.payload == 0 ? TTERR_OK : TTERR_PROTOCOL);
            if (ps->ttps_sockfd2 >= 0) drop_peer(ps);
            return TTERR_NOT_OPEN;
        default: return TTERR_OK;
    }
}

// Handles every packet already waiting, so that a request of ours does not
// cross one of the peer's.
tt_error_t drain(tt_parsocket *ps) {
    for (;;) {
        Packet pkt;
        tt_error_t e = read_conn(ps, false, pkt);
        if (e == TTERR_AGAIN) return TTERR_OK;
        if (!e) e = handle_incoming(ps, pkt);
        if (e) return e;
    }
}

// A listening server takes a peer: one that opens with a connect packet is
// welcomed and told our cable type; any other is refused and dropped. In a
// poll, no peer waiting gives -19.
tt_error_t ttps_wait_answer(tt_parsocket *ps, bool blocking) {
    for (;;) {
        if (!wait_readable(ps->ttps_sockfd, blocking)) return blocking ? TTERR_SYSTEM : TTERR_AGAIN;
        socklen_t len = sizeof ps->ttps_client;
        const int fd = ::accept4(ps->ttps_sockfd, reinterpret_cast<sockaddr *>(&ps->ttps_client), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
            return TTERR_SYSTEM;
        }
        if (ps->ttps_s_inet.sin_family == AF_INET) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        Packet pkt;
        tt_error_t e = read_packet(ps, fd, true, pkt);
        if (e || pkt.type != ttsp::CONNECT || pkt.payload != 0) {
            if (!e) send_raw(ps, fd, ttsp::RESULT, uint32_t(TTERR_PROTOCOL));
            ::close(fd);
            if (!blocking) return TTERR_AGAIN;
            continue;
        }
        ps->ttps_sockfd2 = fd;
        ps->ttps_listening = false;
        if (tt_error_t r = send_result(ps, TTERR_OK)) return r;
        return request(ps, ttsp::CABLE, uint32_t(ps->ttps_base.ttd_cable));
    }
}

// One step of a read: take a peer if we are listening, else handle one
// incoming packet (waiting for it when blocking).
tt_error_t pump(tt_parsocket *ps, bool blocking) {
    tt_error_t e;
    if (ps->ttps_sockfd2 < 0) {
        if (!ps->ttps_listening) return TTERR_NOT_OPEN;
        e = ttps_wait_answer(ps, blocking);
    } else {
        Packet pkt;
        e = read_conn(ps, blocking, pkt);
        if (!e) e = handle_incoming(ps, pkt);
    }
    return e == TTERR_AGAIN ? TTERR_OK : e;
}

tt_error_t ttps_recv(TT_PDEV dev, uint8_t *b, bool blocking) {
    tt_parsocket *ps = self(dev);
    if (!ps || !b) return TTERR_BAD_PARAM;
    if (tt_error_t e = pump(ps, blocking)) return e;
    *b = ps->ttps_ibyte;
    return TTERR_OK;
}

tt_error_t ttps_rctl(TT_PDEV dev, uint32_t *w, bool blocking) {
    tt_parsocket *ps = self(dev);
    if (!ps || !w) return TTERR_BAD_PARAM;
    if (tt_error_t e = pump(ps, blocking)) return e;
    *w = ps->ttps_istat;
    return TTERR_OK;
}

tt_error_t ttps_recv_poll(TT_PDEV dev, uint8_t *b) { return ttps_recv(dev, b, false); }
tt_error_t ttps_recv_wait(TT_PDEV dev, uint8_t *b) { return ttps_recv(dev, b, true); }
tt_error_t ttps_rctl_poll(TT_PDEV dev, uint32_t *w) { return ttps_rctl(dev, w, false); }
tt_error_t ttps_rctl_wait(TT_PDEV dev, uint32_t *w) { return ttps_rctl(dev, w, true); }

// A request from our program. A server with no peer has nobody to tell.
tt_error_t send_request(TT_PDEV dev, uint8_t type, uint32_t value) {
    tt_parsocket *ps = self(dev);
    if (!ps) return TTERR_BAD_PARAM;
    if (ps->ttps_sockfd2 < 0) return ps->ttps_listening ? TTERR_OK : TTERR_NOT_OPEN;
    if (tt_error_t e = drain(ps)) return e;
    return request(ps, type, value);
}

tt_error_t ttps_send(TT_PDEV dev, uint8_t b) { return send_request(dev, ttsp::DATA, b); }
tt_error_t ttps_sctl(TT_PDEV dev, uint32_t w) { return send_request(dev, ttsp::LINES, w); }

tt_error_t ttps_set_cable(TT_PDEV dev, TT_CABLE cable) {
    tt_parsocket *ps = self(dev);
    if (!ps) return TTERR_BAD_PARAM;
    if (ps->ttps_sockfd2 >= 0) {
        if (tt_error_t e = send_request(dev, ttsp::CABLE, uint32_t(cable))) return e;
    }
    dev->ttd_cable = cable;
    return TTERR_OK;
}

tt_error_t ttps_flush(TT_PDEV dev) { return self(dev) ? TTERR_OK : TTERR_BAD_PARAM; }

// Splits "unix:S:addr" / "tcp:c:addr" into the kind, the role and the address.
bool parse_name(const std::string &name, bool &inet, char &role, std::string &addr) {
    size_t rest;
    if (name.rfind("unix:", 0) == 0) {
        inet = false;
        rest = 5;
    } else if (name.rfind("tcp:", 0) == 0) {
        inet = true;
        rest = 4;
    } else {
        return false;
    }
    if (name.size() < rest + 2 || name[rest + 1] != ':') return false;
    const char r = name[rest];
    if (r == 'S' || r == 's')
        role = 'S';
    else if (r == 'C' || r == 'c')
        role = 'C';
    else
        return false;
    addr = name.substr(rest + 2);
    return true;
}

// host[:port] to an IPv4 address; no port, or port 0, is the default.
tt_error_t resolve(const std::string &addr, sockaddr_in &sin) {
    std::string host = addr;
    unsigned long port = 0;
    if (const size_t colon = addr.rfind(':'); colon != std::string::npos) {
        host = addr.substr(0, colon);
        const std::string digits = addr.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return TTERR_BAD_NAME;
        port = std::stoul(digits);
        if (port > 65535) return TTERR_BAD_NAME;
    }
    if (host.empty()) return TTERR_BAD_NAME;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return TTERR_BAD_HOST;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(res, &::freeaddrinfo);
    for (const addrinfo *a = res; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        std::memcpy(&sin, a->ai_addr, sizeof sin);
        sin.sin_port = htons(port ? uint16_t(port) : kDefaultPort);
        return TTERR_OK;
    }
    return TTERR_BAD_NAME;
}

// A stale socket left by an earlier server at our path is removed; any
// other kind of file there is someone's data, and the open fails instead.
tt_error_t clear_socket_path(const char *path) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return errno == ENOENT ? TTERR_OK : TTERR_SYSTEM;
    if (!S_ISSOCK(st.st_mode)) {
        errno = EEXIST;
        return TTERR_SYSTEM;
    }
    if (::unlink(path) != 0 && errno != ENOENT) return TTERR_SYSTEM;
    return TTERR_OK;
}

tt_error_t ttps_open(TT_PDEV dev) {
    tt_parsocket *ps = self(dev);
    if (!ps) return TTERR_BAD_PARAM;
    ps->ttps_sockfd = ps->ttps_sockfd2 = -1;
    ps->ttps_trace = stderr;
    bool inet = false;
    std::string addr;
    if (!parse_name(dev->ttd_filename, inet, ps->ttps_clserver, addr)) return TTERR_BAD_NAME;
    const sockaddr *sa;
    socklen_t salen;
    if (inet) {
        if (tt_error_t e = resolve(addr, ps->ttps_s_inet)) return e;
        sa = reinterpret_cast<const sockaddr *>(&ps->ttps_s_inet);
        salen = sizeof ps->ttps_s_inet;
    } else {
        if (addr.empty() || addr.size() > kMaxUnixPath) return TTERR_BAD_NAME;
        ps->ttps_s_unix.sun_family = AF_UNIX;
        std::memcpy(ps->ttps_s_unix.sun_path, addr.c_str(), addr.size() + 1);
        sa = reinterpret_cast<const sockaddr *>(&ps->ttps_s_unix);
        salen = sizeof ps->ttps_s_unix;
    }
    int fd = ::socket(inet ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return TTERR_SYSTEM;
    auto fail = [&fd](tt_error_t e) {
        const int err = errno;
        close_fd(fd);
        errno = err;
        return e;
    };
    const int one = 1;
    if (ps->ttps_clserver == 'S') {
        if (inet)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        else if (tt_error_t e = clear_socket_path(addr.c_str()))
            return fail(e);
        if (::bind(fd, sa, salen) != 0 || ::listen(fd, 1) != 0) return fail(TTERR_SYSTEM);
        ps->ttps_sockfd = fd;
        ps->ttps_listening = true;
        return TTERR_OK;
    }
    int rc;
    while ((rc = ::connect(fd, sa, salen)) != 0 && errno == EINTR) {}
    if (rc != 0) return fail(TTERR_SYSTEM);
    if (inet) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ps->ttps_sockfd = ps->ttps_sockfd2 = fd;
    tt_error_t e = send_connect(ps);
    // A server that takes us tells its cable type straight away; taking that
    // here means our first request cannot cross it.
    Packet pkt;
    if (!e) e = read_conn(ps, true, pkt);
    if (!e) e = handle_incoming(ps, pkt);
    if (e) {
        drop_peer(ps);
        return e;
    }
    return TTERR_OK;
}

tt_error_t ttps_close(TT_PDEV dev) {
    tt_parsocket *ps = self(dev);
    if (!ps) return TTERR_BAD_PARAM;
    if (ps->ttps_sockfd2 >= 0) {
        tt_error_t e = drain(ps);
        if (!e) e = send_hangup(ps);
        // A peer that has gone needs no hangup; one that refuses it keeps us.
        if (e && ps->ttps_sockfd2 >= 0) return e;
    }
    if (ps->ttps_sockfd2 != ps->ttps_sockfd) close_fd(ps->ttps_sockfd2);
    ps->ttps_sockfd2 = -1;
    close_fd(ps->ttps_sockfd);
    if (ps->ttps_clserver == 'S' && ps->ttps_s_unix.sun_family == AF_UNIX) {
        struct stat st {};
        if (::lstat(ps->ttps_s_unix.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(ps->ttps_s_unix.sun_path);
    }
    return TTERR_OK;
}

}  // namespace

tt_error_t ttps_adopt(TT_PDEV *pdev, int fd, std::FILE *trace) {
    if (!pdev) return TTERR_BAD_PARAM;
    *pdev = nullptr;
    TT_PDEV dev = tt_alloc(&ttv_parsocket, "adopted");
    if (!dev) return TTERR_NO_MEMORY;
    tt_parsocket *ps = self(dev);
    ps->ttps_sockfd = ps->ttps_sockfd2 = fd;
    ps->ttps_clserver = 'C';
    ps->ttps_trace = trace;
    *pdev = dev;
    return TTERR_OK;
}

void ttps_set_trace(TT_PDEV dev, std::FILE *trace) {
    if (tt_parsocket *ps = self(dev)) ps->ttps_trace = trace;
}

extern "C" const TT_VTBL ttv_parsocket = {
    .ttv_datasize = sizeof(tt_parsocket),
    .ttv_drvname = "parsocket",
    .ttv_drvdesc = "Parallel port output to file",
    .ttv_open = ttps_open,
    .ttv_close = ttps_close,
    .ttv_flush = ttps_flush,
    .ttv_send = ttps_send,
    .ttv_send_byte = nullptr,
    .ttv_recv_poll = ttps_recv_poll,
    .ttv_recv_wait = ttps_recv_wait,
    .ttv_sctl = ttps_sctl,
    .ttv_rctl_poll = ttps_rctl_poll,
    .ttv_rctl_wait = ttps_rctl_wait,
    .ttv_set_cable = ttps_set_cable,
    .ttv_get_cable = nullptr,
};
