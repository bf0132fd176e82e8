// The socket protocol against a peer that a test scripts packet by packet,
// and the byte and line protocols seen as the packets they produce.
#include "link_support.h"
#include "ttparsocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace linktest;

namespace {

constexpr uint8_t kResult = 0, kHangup = 2, kData = 8, kLines = 9, kCable = 10;

std::vector<Packet> requests_after(ScriptedPeer &peer, size_t n) {
    auto seen = peer.wait_for(n);
    peer.clear();
    return seen;
}

}  // namespace

TEST(TetherProtocol, SendsAsPackets) {
    PeerLink link;
    ASSERT_NE(link.dev, nullptr);
    using P = std::vector<Packet>;
    // Straight cable: the data lines only.
    ASSERT_EQ(tt_send(link.dev, 0x5A), TTERR_OK);
    EXPECT_EQ(requests_after(*link.peer, 1), (P{{kData, 0x5A}}));
    // A strobed byte where the driver has no strobed send of its own.
    ASSERT_EQ(tt_send_byte(link.dev, 0x33), TTERR_OK);
    EXPECT_EQ(requests_after(*link.peer, 3), (P{{kData, 0x33}, {kLines, 1}, {kLines, 0}}));
    // LapLink: the peer is told the cable, and sends drive the lines too.
    ASSERT_EQ(tt_set_cable(link.dev, TT_CABLE_LAPLINK), TTERR_OK);
    ASSERT_EQ(tt_send(link.dev, 0x5A), TTERR_OK);
    EXPECT_EQ(requests_after(*link.peer, 3), (P{{kCable, 1}, {kData, 0x5A}, {kLines, 0x5A}}));
    TT_CABLE c = 0;
    EXPECT_EQ(tt_get_cable(link.dev, &c), TTERR_OK);
    EXPECT_EQ(c, TT_CABLE_LAPLINK);
}

TEST(TetherProtocol, LocoLinkSendWords) {
    struct Case {
        int master;
        uint8_t value;
        std::vector<Packet> packets;
    };
    const Case cases[] = {
        {1, 3, {{kData, 3}, {kLines, 0x1801}, {kLines, 0x1800}}},
        {1, 0, {{kData, 0}, {kLines, 0x0001}, {kLines, 0x0000}}},
        {1, 2, {{kData, 2}, {kLines, 0x0801}, {kLines, 0x0800}}},
        {0, 0, {{kData, 0x18}, {kLines, 0x200}}},
        {0, 1, {{kData, 0x08}, {kLines, 0x300}}},
        {0, 3, {{kData, 0x00}, {kLines, 0x100}}},
        {1, 7, {{kData, 3}, {kLines, 0x1801}, {kLines, 0x1800}}},  // only two bits travel
    };
    PeerLink link;
    ASSERT_NE(link.dev, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.master ? "master " : "slave ") << int(c.value));
        ASSERT_EQ(tt_lsend(link.dev, c.master, c.value), TTERR_OK);
        EXPECT_EQ(requests_after(*link.peer, c.packets.size()), c.packets);
    }
}

TEST(TetherProtocol, LocoLinkAndLapLinkReads) {
    struct Case {
        int master;
        uint32_t status;
        uint8_t value;
    };
    const Case cases[] = {
        {0, 0x1800, 3}, {0, 0x1000, 1}, {0, 0x0800, 2}, {0, 0x0000, 0},
        {1, 0x0200, 0}, {1, 0x0100, 3}, {1, 0x0300, 1}, {1, 0x0000, 2},
    };
    PeerLink link;
    ASSERT_NE(link.dev, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.master ? "master " : "slave ") << std::hex << c.status);
        link.peer->send(kLines, c.status);
        uint8_t v = 0xFF;
        ASSERT_EQ(tt_lrecv_wait(link.dev, c.master, &v), TTERR_OK);
        EXPECT_EQ(v, c.value);
        v = 0xFF;
        EXPECT_EQ(tt_lrecv_poll(link.dev, c.master, &v), TTERR_OK);  // nothing new: same lines
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(tt_lrecv_poll(link.dev, c.master, nullptr), TTERR_OK);
    }

    // Across a LapLink cable the data lines 0x1F show on the status inputs.
    link.peer->send(kLines, 0);
    uint32_t w = 1;
    ASSERT_EQ(tt_rctl_wait(link.dev, &w), TTERR_OK);
    link.peer->send(kData, 0x1F);
    uint8_t b = 0;
    ASSERT_EQ(tt_recv_wait(link.dev, &b), TTERR_OK);
    EXPECT_EQ(b, 0x1F);
    EXPECT_EQ(tt_rctl_poll(link.dev, &w), TTERR_OK);
    EXPECT_EQ(w, 0u);  // a straight cable crosses nothing
    link.peer->send(kCable, TT_CABLE_LAPLINK);
    ASSERT_EQ(tt_rctl_wait(link.dev, &w), TTERR_OK);  // the peer chooses the cable
    EXPECT_EQ(link.dev->ttd_cable, TT_CABLE_LAPLINK);
    EXPECT_EQ(tt_rctl_poll(link.dev, &w), TTERR_OK);
    EXPECT_EQ(w, 0x1F00u);
    EXPECT_EQ(link.dev->ttd_lastrctl, 0u);  // the record keeps the raw word
    link.peer->send(kData, 0x05);
    EXPECT_EQ(tt_rctl_wait(link.dev, &w), TTERR_OK);
    EXPECT_EQ(w, uint32_t(TT_STAT_ERROR | TT_STAT_PAPEROUT));
}

TEST(TetherProtocol, PeerRequestsAreAnswered) {
    PeerLink link;
    ASSERT_NE(link.dev, nullptr);
    struct Case {
        Packet in;
        uint32_t answer;
        TT_CABLE cable_after;
    };
    const Case cases[] = {
        {{kCable, 2}, uint32_t(TTERR_PROTOCOL), TT_CABLE_NORMAL},  // refused, cable kept
        {{kCable, 1}, 0, TT_CABLE_LAPLINK},
        {{kCable, 0xFFFFFFFF}, uint32_t(TTERR_PROTOCOL), TT_CABLE_LAPLINK},
        {{kData, 0x99}, 0, TT_CABLE_LAPLINK},
        {{kCable, 0}, 0, TT_CABLE_NORMAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in.type) << ":" << c.in.value);
        link.peer->send(c.in.type, c.in.value);
        uint32_t w = 0;
        ASSERT_EQ(tt_rctl_wait(link.dev, &w), TTERR_OK);
        EXPECT_EQ(requests_after(*link.peer, 1), (std::vector<Packet>{{kResult, c.answer}}));
        EXPECT_EQ(link.dev->ttd_cable, c.cable_after);
    }
    uint8_t b = 0;
    EXPECT_EQ(tt_recv_poll(link.dev, &b), TTERR_OK);
    EXPECT_EQ(b, 0x99);
    // Packets of no meaning to us, a block among them, are read and skipped.
    const uint8_t junk[] = {3, 0x40, 0x00, 0x03, 'a', 'b', 'c', 1, 0, 0, 0, 0, 8, 0x77};
    ASSERT_EQ(::send(link.peer->fd(), junk, sizeof junk, 0), ssize_t(sizeof junk));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(tt_recv_wait(link.dev, &b), TTERR_OK);
    EXPECT_EQ(b, 0x77);
}

TEST(TetherProtocol, ARequestCrossingThePeersIsAProtocolError) {
    PeerLink link;
    ASSERT_NE(link.dev, nullptr);
    // The peer's program sends a byte of its own instead of answering ours.
    link.peer->set_responder([](int fd, const Packet &) { write_packet(fd, kData, 0x55); });
    EXPECT_EQ(tt_send(link.dev, 0x41), TTERR_PROTOCOL);
    link.peer->set_responder([](int fd, const Packet &p) {
        if (p.type != kResult) write_packet(fd, kResult, uint32_t(TTERR_PROTOCOL));
    });
    EXPECT_EQ(tt_sctl(link.dev, 1), TTERR_PROTOCOL);  // a refusal is passed on
}

TEST(TetherProtocol, APeerThatGoesAwayEndsReads) {
    {
        // Hangup: answered, then every read says the link is gone.
        PeerLink link;
        ASSERT_NE(link.dev, nullptr);
        link.peer->send(kHangup, 0);
        uint8_t b = 0;
        EXPECT_EQ(tt_recv_wait(link.dev, &b), TTERR_NOT_OPEN);
        EXPECT_EQ(link.peer->wait_for(1), (std::vector<Packet>{{kResult, 0}}));
        EXPECT_EQ(tt_recv_poll(link.dev, &b), TTERR_NOT_OPEN);
        EXPECT_EQ(tt_send(link.dev, 1), TTERR_NOT_OPEN);
        EXPECT_EQ(tt_close(&link.dev), TTERR_OK);  // nobody left to hang up on
    }
    {
        // The peer closes its end while we wait: the wait ends.
        PeerLink link;
        ASSERT_NE(link.dev, nullptr);
        std::thread closer([&] {
            ::usleep(50 * 1000);
            link.peer->hang_up();
        });
        uint32_t w = 0;
        EXPECT_EQ(tt_rctl_wait(link.dev, &w), TTERR_NOT_OPEN);
        closer.join();
        EXPECT_EQ(tt_rctl_poll(link.dev, &w), TTERR_NOT_OPEN);
    }
    {
        // ... or while we wait for the answer to a request, or half-way
        // through a packet.
        PeerLink link;
        ASSERT_NE(link.dev, nullptr);
        link.peer->set_responder([&](int fd, const Packet &) {
            const uint8_t half[] = {0, 0, 0};
            (void)::send(fd, half, sizeof half, MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_RDWR);
        });
        EXPECT_EQ(tt_send(link.dev, 1), TTERR_NOT_OPEN);
    }
}

TEST(TetherProtocol, CloseKeepsTheDeviceWhenThePeerRefusesTheHangup) {
    PeerLink link;
    ASSERT_NE(link.dev, nullptr);
    link.peer->set_responder(
        [](int fd, const Packet &p) { write_packet(fd, kResult, p.type == kHangup ? uint32_t(TTERR_PROTOCOL) : 0); });
    TT_PDEV dev = link.dev;
    EXPECT_EQ(tt_close(&link.dev), TTERR_PROTOCOL);
    EXPECT_EQ(link.dev, dev);
    link.peer->set_responder([](int fd, const Packet &) { write_packet(fd, kResult, 0); });
    EXPECT_EQ(tt_close(&link.dev), TTERR_OK);
    EXPECT_EQ(link.dev, nullptr);
}

TEST(TetherProtocol, TraceLines) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::FILE *trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    TT_PDEV dev = nullptr;
    ASSERT_EQ(ttps_adopt(&dev, sv[0], trace), TTERR_OK);
    {
        ScriptedPeer peer(sv[1]);
        ASSERT_EQ(tt_sctl(dev, 0x1801), TTERR_OK);
        ASSERT_EQ(tt_send(dev, 0x41), TTERR_OK);
        ASSERT_EQ(tt_close(&dev), TTERR_OK);
    }
    std::rewind(trace);
    std::string text;
    for (int ch; (ch = std::fgetc(trace)) != EOF;) text += char(ch);
    std::fclose(trace);
    EXPECT_EQ(text, "Outgoing: 43 09:00001801\n"
                    "Incoming: 43 Type=00 Payload=00000000\n"
                    "Outgoing: 43 08:41\n"
                    "Incoming: 43 Type=00 Payload=00000000\n"
                    "Outgoing: 43 02:00000000\n"
                    "Incoming: 43 Type=00 Payload=00000000\n");
}
