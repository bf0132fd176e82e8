// Two real endpoints joined over a local socket and over IPv4 loopback, and
// the socket link's names and addresses.
#include "link_support.h"
#include "ttparsocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <future>

using namespace linktest;

namespace {

constexpr uint8_t kResult = 0, kConnect = 1, kData = 8, kCable = 10;

// Opens a device with its trace silenced once open (the trace lines of a
// transfer would flood the test log; their format is tested elsewhere).
tt_error_t open_quiet(TT_PDEV *dev, const std::string &name) {
    tt_error_t e = tt_open(dev, name.c_str(), "parsocket");
    if (!e && !getenv("TT_TRACE")) ttps_set_trace(*dev, nullptr);
    return e;
}

// A client opened on another thread; the server takes it on its next read.
struct Client {
    explicit Client(std::string name)
        : opened(std::async(std::launch::async, [this, name] { return open_quiet(&dev, name); })) {}
    TT_PDEV dev = nullptr;
    std::future<tt_error_t> opened;
};

tt_error_t accept_on(TT_PDEV server) {
    uint32_t w = 0;
    return tt_rctl_wait(server, &w);
}

// Names for the two kinds of address, the server's and the client's.
struct Endpoints {
    std::string server, client;
};

Endpoints unix_endpoints(const TempDir &dir) { return {"unix:S:" + dir.file("link"), "unix:c:" + dir.file("link")}; }

Endpoints tcp_endpoints() {
    const std::string port = std::to_string(free_tcp_port());
    return {"tcp:S:127.0.0.1:" + port, "tcp:C:127.0.0.1:" + port};
}

// Connects, moves a few kilobytes each way, hangs up, and checks that the
// server listens again for a second client.
void exchange(const Endpoints &ep) {
    TT_PDEV server = nullptr;
    ASSERT_EQ(open_quiet(&server, ep.server), TTERR_OK);
    // A LapLink cable chosen before any peer is there is told to the peer.
    ASSERT_EQ(tt_set_cable(server, TT_CABLE_LAPLINK), TTERR_OK);
    // No peer yet: polls find nothing, sends go nowhere.
    uint32_t w = 0;
    EXPECT_EQ(tt_rctl_poll(server, &w), TTERR_OK);
    EXPECT_EQ(tt_send(server, 1), TTERR_OK);

    Client first(ep.client);
    ASSERT_EQ(accept_on(server), TTERR_OK);
    ASSERT_EQ(first.opened.get(), TTERR_OK);
    TT_CABLE cable = 0;
    EXPECT_EQ(tt_get_cable(first.dev, &cable), TTERR_OK);
    EXPECT_EQ(cable, TT_CABLE_LAPLINK);

    // LapLink nibbles, client to server and back.
    const auto up = pattern(2048, 1), down = pattern(2048, 2);
    std::vector<uint8_t> got_up, got_down;
    auto client_side = std::async(std::launch::async, [&] {
        std::string r = lap_send(first.dev, up);
        if (r.empty()) r = lap_recv(first.dev, got_down, down.size());
        return r;
    });
    std::string r = lap_recv(server, got_up, up.size());
    if (r.empty()) r = lap_send(server, down);
    EXPECT_EQ(r, "");
    EXPECT_EQ(client_side.get(), "");
    EXPECT_EQ(got_up, up);
    EXPECT_EQ(got_down, down);

    // LocoLink two-bit values, the server as master.
    const auto loco = pattern(2048, 3);
    std::vector<uint8_t> got_loco;
    auto slave = std::async(std::launch::async, [&] { return loco_slave_recv(first.dev, got_loco, loco.size()); });
    EXPECT_EQ(loco_master_send(server, loco), "");
    EXPECT_EQ(slave.get(), "");
    EXPECT_EQ(got_loco, loco);

    // The client hangs up; the server's next read sees it and listens again.
    auto closed = std::async(std::launch::async, [&] { return tt_close(&first.dev); });
    EXPECT_EQ(tt_rctl_wait(server, &w), TTERR_NOT_OPEN);
    EXPECT_EQ(closed.get(), TTERR_OK);
    EXPECT_EQ(first.dev, nullptr);

    Client second(ep.client);
    ASSERT_EQ(accept_on(server), TTERR_OK);
    ASSERT_EQ(second.opened.get(), TTERR_OK);
    std::vector<uint8_t> got_second;
    auto second_side = std::async(std::launch::async, [&] { return loco_slave_recv(second.dev, got_second, 64); });
    const auto small = pattern(64, 4);
    EXPECT_EQ(loco_master_send(server, small), "");
    EXPECT_EQ(second_side.get(), "");
    EXPECT_EQ(got_second, small);

    // The server hangs up on the client this time.
    auto client_read = std::async(std::launch::async, [&] {
        uint32_t cw = 0;
        return tt_rctl_wait(second.dev, &cw);
    });
    EXPECT_EQ(tt_close(&server), TTERR_OK);
    EXPECT_EQ(client_read.get(), TTERR_NOT_OPEN);
    EXPECT_EQ(tt_close(&second.dev), TTERR_OK);
}

// A raw client: connects, sends `first`, and returns the answer's packets.
std::vector<Packet> raw_client(const std::string &path, uint8_t type, uint32_t value, size_t answers) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
    std::vector<Packet> got;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun) == 0 && write_packet(fd, type, value)) {
        Packet p;
        while (got.size() < answers && read_packet(fd, p)) {
            got.push_back(p);
            if (p.type != kResult) write_packet(fd, kResult, 0);
        }
    }
    ::close(fd);
    return got;
}

}  // namespace

TEST(TetherEndpoints, ExchangeOverALocalSocket) {
    TempDir dir;
    exchange(unix_endpoints(dir));
}

TEST(TetherEndpoints, ExchangeOverIPv4Loopback) { exchange(tcp_endpoints()); }

TEST(TetherEndpoints, ServerRefusesAPeerThatDoesNotConnectAndSurvivesOneThatVanishes) {
    TempDir dir;
    const Endpoints ep = unix_endpoints(dir);
    const std::string path = dir.file("link");
    TT_PDEV server = nullptr;
    ASSERT_EQ(open_quiet(&server, ep.server), TTERR_OK);

    // A peer that opens with anything but a connect packet is refused.
    auto refused = std::async(std::launch::async, [&] { return raw_client(path, kData, 0x41, 1); });
    uint32_t w = 0;
    for (int i = 0; i < 200 && refused.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
        ASSERT_EQ(tt_rctl_poll(server, &w), TTERR_OK);
    EXPECT_EQ(refused.get(), (std::vector<Packet>{{kResult, uint32_t(TTERR_PROTOCOL)}}));

    // One that connects, is told the cable, and closes its socket without a
    // hangup: the server's read ends and it listens again.
    auto vanishing = std::async(std::launch::async, [&] { return raw_client(path, kConnect, 0, 2); });
    ASSERT_EQ(accept_on(server), TTERR_OK);
    EXPECT_EQ(vanishing.get(), (std::vector<Packet>{{kResult, 0}, {kCable, TT_CABLE_NORMAL}}));
    EXPECT_EQ(tt_rctl_wait(server, &w), TTERR_NOT_OPEN);

    Client next(ep.client);
    ASSERT_EQ(accept_on(server), TTERR_OK);
    ASSERT_EQ(next.opened.get(), TTERR_OK);
    auto closed = std::async(std::launch::async, [&] { return tt_close(&next.dev); });
    EXPECT_EQ(tt_rctl_wait(server, &w), TTERR_NOT_OPEN);
    EXPECT_EQ(closed.get(), TTERR_OK);
    EXPECT_EQ(tt_close(&server), TTERR_OK);
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the server leaves no socket file behind";
}

TEST(TetherEndpoints, SocketPathHoldingAnotherFileIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.file("link");
    // A stale socket from a server that died is replaced.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun), 0);
        ::close(fd);
    }
    TT_PDEV server = nullptr;
    ASSERT_EQ(open_quiet(&server, "unix:S:" + path), TTERR_OK);
    ASSERT_EQ(tt_close(&server), TTERR_OK);
    // A user's file is not.
    { std::ofstream(path) << "precious"; }
    EXPECT_EQ(open_quiet(&server, "unix:S:" + path), TTERR_SYSTEM);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(read_text(path), "precious");
    // Nor is a directory.
    ASSERT_EQ(::mkdir(dir.file("dir").c_str(), 0700), 0);
    EXPECT_EQ(open_quiet(&server, "unix:S:" + dir.file("dir")), TTERR_SYSTEM);
    struct stat st {};
    EXPECT_EQ(::stat(dir.file("dir").c_str(), &st), 0);
}

TEST(TetherEndpoints, NamesAndAddresses) {
    TempDir dir;
    struct Case {
        std::string name;
        tt_error_t want;
    };
    const Case cases[] = {
        {"tcp:X:localhost", TTERR_BAD_NAME},
        {"udp:S:localhost", TTERR_BAD_NAME},
        {"TCP:S:localhost", TTERR_BAD_NAME},
        {"tcp:S", TTERR_BAD_NAME},
        {"tcp:Slocalhost", TTERR_BAD_NAME},
        {"tcp:S:", TTERR_BAD_NAME},
        {"tcp:S:localhost:", TTERR_BAD_NAME},
        {"tcp:S:localhost:65536", TTERR_BAD_NAME},
        {"tcp:S:localhost:80x", TTERR_BAD_NAME},
        {"tcp:S:::1:8256", TTERR_BAD_NAME},  // IPv6 only
        {"tcp:C:no-such-host.invalid:9", TTERR_BAD_HOST},
        {"unix:S:", TTERR_BAD_NAME},
        {"unix:S:/" + std::string(107, 'x'), TTERR_BAD_NAME},
        {"unix:C:" + dir.file("nobody"), TTERR_SYSTEM},
        {"unix:S:" + dir.file("no/such/dir"), TTERR_SYSTEM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TT_PDEV dev = nullptr;
        EXPECT_EQ(open_quiet(&dev, c.name), c.want);
        EXPECT_EQ(dev, nullptr);
    }
    // The longest path a local socket takes.
    const std::string longest = dir.path() + "/" + std::string(106 - dir.path().size(), 'p');
    ASSERT_EQ(longest.size(), 107u);
    TT_PDEV dev = nullptr;
    EXPECT_EQ(open_quiet(&dev, "unix:s:" + longest), TTERR_OK);
    EXPECT_EQ(tt_close(&dev), TTERR_OK);
}

TEST(TetherEndpoints, InternetServerWithoutAPortTakesTheDefault) {
    TT_PDEV dev = nullptr;
    const tt_error_t e = open_quiet(&dev, "tcp:s:localhost");
    if (e == TTERR_SYSTEM && errno == EADDRINUSE) GTEST_SKIP() << "port 8256 is in use on this machine";
    ASSERT_EQ(e, TTERR_OK);
    auto *ps = reinterpret_cast<tt_parsocket *>(dev);
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    ASSERT_EQ(::getsockname(ps->ttps_sockfd, reinterpret_cast<sockaddr *>(&sin), &len), 0);
    EXPECT_EQ(ntohs(sin.sin_port), 8256);
    EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(tt_close(&dev), TTERR_OK);
    // Port 0 means the default too.
    ASSERT_EQ(open_quiet(&dev, "tcp:S:127.0.0.1:0"), TTERR_OK);
    ps = reinterpret_cast<tt_parsocket *>(dev);
    ASSERT_EQ(::getsockname(ps->ttps_sockfd, reinterpret_cast<sockaddr *>(&sin), &len), 0);
    EXPECT_EQ(ntohs(sin.sin_port), 8256);
    EXPECT_EQ(tt_close(&dev), TTERR_OK);
}
