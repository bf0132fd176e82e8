// The remote-call packets: encodings, client stubs against canned replies,
// the server entry in process, and the serial framing on a scripted line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plinth.h"
#include "remote/rpc.h"
#include "remote/rpcframe.h"

using namespace plinth::rpc;
using Bytes = std::vector<unsigned char>;

namespace {

// A transport that records the request and answers with a canned reply.
struct Canned {
    Bytes request;
    Bytes reply;
    int calls = 0;
};
// The stubs take the transport as a plain function, so the request, reply and call count are
// shared here at namespace scope. A test sets the reply through answer() before it calls a stub,
// and reads the request afterwards.
Canned canned;

dsk_err_t canned_call(DSK_PDRIVER, const unsigned char *req, size_t len, unsigned char *reply, size_t *replylen) {
    ++canned.calls;
    canned.request.assign(req, req + len);
    // On entry *replylen is the room in the caller's buffer, on return the bytes delivered. A
    // reply longer than the room is cut rather than written past the end.
    const size_t n = std::min(*replylen, canned.reply.size());
    std::memcpy(reply, canned.reply.data(), n);
    *replylen = n;
    return DSKE_OK;
}

void answer(Bytes reply) {
    // Replacing the whole record also clears the last request and puts the call count back to 0,
    // so a later check on calls counts from this point.
    canned = Canned{};
    canned.reply = std::move(reply);
}

// A transport that hands the request to the server entry in this process.
dsk_err_t loop_call(DSK_PDRIVER, const unsigned char *req, size_t len, unsigned char *reply, size_t *replylen) {
    // The server takes the free room in space and leaves there what it did not use, so the reply
    // length is the capacity less the remainder: 100 bytes of room with 94 left over is a 6-byte
    // reply. When the server returns an error, *replylen keeps its old value.
    int space = int(*replylen), serving = 1;
    if (dsk_err_t e = dsk_rpc_server(req, int(len), reply, &space, &serving)) return e;
    *replylen -= size_t(space);
    return DSKE_OK;
}

// The same within a policy, and what it refused.
const DSK_RPC_POLICY *loop_policy = nullptr;
// Filled by note_refusal() and kept across calls, so a test that counts refusals clears it first.
std::vector<std::string> refusals;
void note_refusal(const char *name, const char *why) { refusals.push_back(std::string(name) + ": " + why); }
dsk_err_t policy_call(DSK_PDRIVER, const unsigned char *req, size_t len, unsigned char *reply, size_t *replylen) {
    int space = int(*replylen), serving = 1;
    if (dsk_err_t e = dsk_rpc_server_policy(req, int(len), reply, &space, &serving, loop_policy)) return e;
    *replylen -= size_t(space);
    return DSKE_OK;
}

DSK_GEOMETRY example_geometry() {
    DSK_GEOMETRY g{};
    g.dg_sidedness = SIDES_ALT;
    g.dg_cylinders = 40;
    g.dg_heads = 1;
    g.dg_sectors = 9;
    g.dg_secbase = 1;
    g.dg_secsize = 512;
    g.dg_datarate = RATE_SD;
    g.dg_rwgap = 42;
    g.dg_fmtgap = 82;
    return g;
}

// A line whose incoming bytes are a script and whose outgoing bytes are
// kept; a read past the script is a silent line.
struct ScriptLink : ByteLink {
    Bytes in, out;
    size_t pos = 0;
    // The line falls silent once at this offset: a read across it takes
    // what came before and times out.
    size_t silent_at = SIZE_MAX;
    dsk_err_t read(unsigned char *buf, size_t n) override {
        // True when the read would run past silent_at. With silent_at 4, a 3-byte read from pos 3
        // finds 4 - 3 = 1 byte, so pos moves to 4, that byte is lost to the reader and the read
        // times out. Testing pos <= silent_at first keeps the unsigned subtraction from wrapping.
        if (pos <= silent_at && silent_at - pos < n) {
            pos = silent_at;
            // Clearing the mark makes the silence happen once; left in place, it would time out
            // every later read from this offset and the rest of the script could not be reached.
            silent_at = SIZE_MAX;
            return DSKE_TIMEOUT;
        }
        // Too few bytes left is a timeout that consumes nothing, so the tail can still be taken by
        // a shorter read.
        if (in.size() - pos < n) return DSKE_TIMEOUT;
        std::memcpy(buf, &in[pos], n);
        pos += n;
        return DSKE_OK;
    }
    dsk_err_t write(const unsigned char *buf, size_t n) override {
        out.insert(out.end(), buf, buf + n);
        return DSKE_OK;
    }
    // True only when the whole script has been consumed, which sets the end of the line apart from
    // a passing silence with bytes still to come.
    bool dropped() const override { return pos == in.size(); }
};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(RpcEncoding, SectorReadRequestAndFrameMatchTheWireLayout) {
    const DSK_GEOMETRY g = example_geometry();
    // The reply is a 16-bit status of 0, a 16-bit block count of 0x0200 = 512, then the block
    // itself, all high byte first.
    Bytes reply = {0x00, 0x00, 0x02, 0x00};
    // As 7 is odd, the low byte of i * 7 takes all 256 values before it repeats, so data copied
    // from a wrong offset by a few bytes would not compare equal.
    for (int i = 0; i < 512; ++i) reply.push_back(uint8_t(i * 7));
    answer(reply);
    Bytes buf(512);
    EXPECT_EQ(r_read(nullptr, canned_call, 1, &g, buf.data(), 0, 0, 1), DSKE_OK);
    // The 42 bytes are function 0x69 (2), the handle 1 (4), the geometry (24), then cylinder 0,
    // head 0 and sector 1 at 4 bytes each. Within the geometry 0x28 is the 40 cylinders and 0x02,
    // 0x00 the 512-byte sector; its last six bytes are zero because example_geometry() leaves
    // those fields cleared.
    const Bytes want = {0x00, 0x69, 0,    0,    0,    1,    0x00, 0x00, 0x00, 0x28, 0x00, 0x01, 0x00, 0x09,
                        0x00, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x2A, 0x00, 0x52, 0,    0,    0,    0,
                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    1};
    EXPECT_EQ(canned.request, want);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), reply.begin() + 4));

    const Bytes framed = frame_packet(kPktSoh, want.data(), want.size());
    // 47 is 3 bytes of header, 42 of packet and 2 of CRC. The header is the start byte and the
    // packet length, 0x002A = 42; the CRC covers the packet alone and goes high byte first.
    ASSERT_EQ(framed.size(), 47u);
    EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 3), (Bytes{0x01, 0x00, 0x2A}));
    const uint16_t crc = crc16(want.data(), want.size());
    EXPECT_EQ(framed[45], crc >> 8);
    EXPECT_EQ(framed[46], crc & 0xFF);
}

TEST(RpcEncoding, Crc16IsTheXmodemVariant) {
    EXPECT_EQ(crc16(nullptr, 0), 0);
    const char *check = "123456789";
    // 0x31C3 is the published check value of CRC-16/XMODEM for the digits 1 to 9; the empty input
    // above gives the starting value, 0.
    EXPECT_EQ(crc16(reinterpret_cast<const unsigned char *>(check), 9), 0x31C3);
}

TEST(RpcEncoding, OpenPacksNullAndEmptyTexts) {
    answer({0x00, 0x00, 0x00, 0x00, 0x00, 0x07});
    uint32_t handle = 0;
    EXPECT_EQ(r_open(nullptr, canned_call, &handle, "", nullptr, nullptr, false), DSKE_OK);
    // After function 0x65 the empty text travels as count 1 and its terminating zero, while each
    // of the two null texts is a bare count of 0. That keeps null and empty apart on the wire.
    EXPECT_EQ(canned.request, (Bytes{0x00, 0x65, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(handle, 7u);
}

TEST(RpcEncoding, UnpackersRefuseWhatTheBytesCannotHold) {
    struct Case {
        const char *what;
        Bytes bytes;
        int kind;  // 0 block, 1 text, 2 geometry, 3 32-bit
    };
    // Each case has one fault. The block claims 5 bytes and has 3, the geometry is one byte short
    // of its 24, and the sidedness case has all 24 bytes so that only the value 3 can be the
    // reason for refusal.
    const Case cases[] = {
        {"block longer than the packet", {0x00, 0x05, 1, 2, 3}, 0},
        {"count cut short", {0x00}, 0},
        {"text without its zero", {0x00, 0x02, 'a', 'b'}, 1},
        {"geometry cut short", Bytes(23, 0), 2},
        {"sidedness past the enumeration", cat({{0x00, 0x03}, Bytes(22, 0)}), 2},
        {"32-bit value cut short", {1, 2, 3}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned char *cur = c.bytes.data();
        size_t left = c.bytes.size();
        const unsigned char *p;
        const char *s;
        size_t n;
        DSK_GEOMETRY g;
        uint32_t v;
        dsk_err_t e = c.kind == 0   ? rpc_getbytes(&cur, &left, &p, &n)
                      : c.kind == 1 ? rpc_getstr(&cur, &left, &s)
                      : c.kind == 2 ? rpc_getgeom(&cur, &left, &g)
                                    : rpc_get32(&cur, &left, &v);
        EXPECT_EQ(e, DSKE_BAD_RPC_PACKET);
    }
    // Status words are signed: 0xFFE7 is 65511, and 65511 - 65536 = -25.
    const Bytes err = {0xFF, 0xE7};
    const unsigned char *cur = err.data();
    size_t left = 2;
    int16_t code;
    ASSERT_EQ(rpc_get16s(&cur, &left, &code), DSKE_OK);
    EXPECT_EQ(code, DSKE_BAD_RPC_PACKET);
}

TEST(RpcClient, UnknownFunctionLeavesResultsUntouched) {
    const DSK_GEOMETRY g = example_geometry();
    answer({0xFF, 0xE2});
    // The 0xAA fill makes a stray write visible: the status-only reply must leave every byte as it
    // was.
    Bytes buf(512, 0xAA);
    EXPECT_EQ(r_read(nullptr, canned_call, 1, &g, buf.data(), 0, 0, 1), DSKE_RPC_UNKNOWN_FUNCTION);
    EXPECT_EQ(buf, Bytes(512, 0xAA));
    DSK_FORMAT id{9, 9, 9, 9};
    EXPECT_EQ(r_secid(nullptr, canned_call, 1, &g, 0, 0, &id), DSKE_RPC_UNKNOWN_FUNCTION);
    EXPECT_EQ(id.fmt_sector, 9u);
    // The pointer starts out non-null, so the null found below must have been stored by
    // r_get_comment(). Unlike the sector buffer and the id, this result is reset on failure.
    char *comment = reinterpret_cast<char *>(buf.data());
    EXPECT_EQ(r_get_comment(nullptr, canned_call, 1, &comment), DSKE_RPC_UNKNOWN_FUNCTION);
    EXPECT_EQ(comment, nullptr);
}

TEST(RpcClient, FailedReadStillDeliversItsBytes) {
    const DSK_GEOMETRY g = example_geometry();
    // Status 0xFFF3 is -13, the data error, yet a full block of 0x0200 bytes follows it. The stub
    // has to copy the block before it returns the error.
    answer(cat({{0xFF, 0xF3, 0x02, 0x00}, Bytes(512, 0x5A)}));
    Bytes buf(512);
    EXPECT_EQ(r_read(nullptr, canned_call, 1, &g, buf.data(), 0, 0, 1), DSKE_DATA_ERROR);
    EXPECT_EQ(buf, Bytes(512, 0x5A));
}

TEST(RpcClient, ShortOrOversizedBlocksNeverOverrunTheCaller) {
    const DSK_GEOMETRY g = example_geometry();
    // A "successful" read of 100 bytes where 512 were asked is no success.
    answer(cat({{0x00, 0x00, 0x00, 0x64}, Bytes(100, 1)}));
    // The 16 spare zero bytes are a guard zone: after the 600-byte reply below, buf[512] still
    // being 0 shows that the copy stopped at the sector size.
    Bytes buf(512 + 16, 0);
    EXPECT_EQ(r_read(nullptr, canned_call, 1, &g, buf.data(), 0, 0, 1), DSKE_BAD_RPC_PACKET);
    // 600 bytes for a 512-byte sector: only 512 land.
    answer(cat({{0x00, 0x00, 0x02, 0x58}, Bytes(600, 2)}));
    EXPECT_EQ(r_read(nullptr, canned_call, 1, &g, buf.data(), 0, 0, 1), DSKE_OK);
    EXPECT_EQ(buf[511], 2);
    EXPECT_EQ(buf[512], 0);
    // A raw read whose length field claims more than its block holds.
    size_t len = 0;
    // After the status come a 32-bit length of 0x1000 = 4096 and a block count of 4. The stub
    // reports the mismatch and sets len to the 4 bytes that were really there, not to the 4096
    // claimed.
    answer(cat({{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x04}, Bytes(4, 3)}));
    EXPECT_EQ(r_rawread(nullptr, canned_call, 1, &g, buf.data(), 0, 0, 0, &len), DSKE_BAD_RPC_PACKET);
    EXPECT_EQ(len, 4u);
}

TEST(RpcClient, FormatOfTooManySectorsIsNeverSent) {
    DSK_GEOMETRY g = example_geometry();
    std::vector<DSK_FORMAT> ids(33, DSK_FORMAT{0, 0, 1, 512});
    answer({0x00, 0x00});
    g.dg_sectors = 33;
    EXPECT_EQ(r_format(nullptr, canned_call, 1, &g, 0, 0, ids.data(), 0xE5), DSKE_BAD_RPC_PACKET);
    // No call reached the transport, so the error came from the stub's own check and not from a
    // reply. The limit is inclusive: 32 sectors go through below.
    EXPECT_EQ(canned.calls, 0);
    g.dg_sectors = 32;
    answer(cat({{0x00, 0x00}, Bytes(24, 0)}));
    EXPECT_EQ(r_format(nullptr, canned_call, 1, &g, 0, 0, ids.data(), 0xE5), DSKE_OK);
    // Each sector id takes 8 bytes, so 32 of them add 256 to the 40 bytes of the rest: 296 in all.
    EXPECT_EQ(canned.request.size(), 40u + 8 * 32);
}

TEST(RpcClient, PropertiesAndIdList) {
    int32_t *calls = nullptr;
    char *desc = nullptr;
    // Status 0, then a count of 2 with the function numbers 0x65 = 101 and 0x67 = 103, then the
    // text "x" with count 2, its zero included. The stub adds a 0 after the last number to end the
    // list.
    answer({0x00, 0x00, 0x00, 0x02, 0x00, 0x65, 0x00, 0x67, 0x00, 0x02, 'x', 0});
    ASSERT_EQ(r_properties(nullptr, canned_call, 1, &calls, &desc), DSKE_OK);
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls[0], 101);
    EXPECT_EQ(calls[1], 103);
    EXPECT_EQ(calls[2], 0);
    EXPECT_STREQ(desc, "x");
    // A zero count of functions and a null text come back as null pointers, replacing the ones
    // stored by the first call.
    answer({0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(r_properties(nullptr, canned_call, 1, &calls, &desc), DSKE_OK);
    EXPECT_EQ(calls, nullptr);
    EXPECT_EQ(desc, nullptr);

    const DSK_GEOMETRY g = example_geometry();
    dsk_psect_t count = 0;
    DSK_FORMAT *ids = nullptr;
    // A 32-bit count of 2, then 8 bytes for each id: cylinder, head, sector and size as 16-bit
    // values. The second entry reads as cylinder 1, head 0, sector 0xC2, size 0x0200 = 512.
    answer({0x00, 0x00, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0xC1, 2, 0, 0, 1, 0, 0, 0, 0xC2, 2, 0});
    ASSERT_EQ(r_idlist(nullptr, canned_call, 1, &g, 0, 0, &count, &ids), DSKE_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ids[1].fmt_sector, 0xC2u);
    EXPECT_EQ(ids[1].fmt_cylinder, 1u);
    // The list is allocated for the caller, who releases it with free().
    std::free(ids);
    // Cut part way through the list: nothing is handed out.
    answer({0x00, 0x00, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0xC1, 2, 0, 0, 1});
    ids = nullptr;
    EXPECT_EQ(r_idlist(nullptr, canned_call, 1, &g, 0, 0, &count, &ids), DSKE_BAD_RPC_PACKET);
    EXPECT_EQ(ids, nullptr);
}

class RpcServer : public ::testing::Test {
  protected:
    // A folder for each test, named by process id and test name so that tests run side by side do
    // not share files; TearDown() removes it with all its contents.
    std::filesystem::path dir;
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("plinth-rpc-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs one request through the server and returns just the bytes it wrote, the room given less
    // the room left. The server call itself must return DSKE_OK even for a bad request, since the
    // error travels as the status in the reply.
    static Bytes serve(const Bytes &request, int space = 20000, int *serving = nullptr) {
        Bytes out(size_t(std::max(space, 0)));
        int flag = 1;
        int room = space;
        EXPECT_EQ(dsk_rpc_server(request.data(), int(request.size()), out.data(), &room, serving ? serving : &flag),
                  DSKE_OK);
        out.resize(size_t(space - room));
        return out;
    }
};

TEST_F(RpcServer, AnswersBadAndUnknownRequestsWithTheErrorAlone) {
    EXPECT_EQ(serve({0x00, 0x6A}), (Bytes{0xFF, 0xE2}));        // 106 is not a call
    EXPECT_EQ(serve({0x00, 0x69, 0x00}), (Bytes{0xFF, 0xE7}));  // read cut short
    EXPECT_EQ(serve({0x00}), (Bytes{0xFF, 0xE7}));
    EXPECT_EQ(serve({0x00, 0x65, 0x00, 0x02, 'a', 'b', 0, 0, 0, 0}), (Bytes{0xFF, 0xE7}));  // text without zero
}

TEST_F(RpcServer, ServesADiscThroughTheStubsAndStopsAfterTheLastClose) {
    const std::string img = (dir / "a.img").string();
    uint32_t h = 0;
    ASSERT_EQ(r_open(nullptr, loop_call, &h, img.c_str(), "raw", nullptr, true), DSKE_OK);
    DSK_GEOMETRY g = example_geometry();
    ASSERT_EQ(r_format(nullptr, loop_call, h, &g, 0, 0, std::vector<DSK_FORMAT>(9, {0, 0, 1, 512}).data(), 0xE5),
              DSKE_OK);
    Bytes data(512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ 0x3C);
    ASSERT_EQ(r_write(nullptr, loop_call, h, &g, data.data(), 0, 0, 4), DSKE_OK);
    Bytes back(512);
    ASSERT_EQ(r_read(nullptr, loop_call, h, &g, back.data(), 0, 0, 4), DSKE_OK);
    EXPECT_EQ(back, data);
    // A sector bigger than the reply can carry is refused, not overrun.
    DSK_GEOMETRY huge = g;
    huge.dg_secsize = 16384;
    Bytes big(16384);
    EXPECT_EQ(r_read(nullptr, loop_call, h, &huge, big.data(), 0, 0, 1), DSKE_BAD_RPC_PACKET);
    // A write whose block is shorter than the sector is refused too.
    Bytes req = {0x00, 0x6C, 0, 0, 0, uint8_t(h)};
    unsigned char *cur;
    size_t left = 24;
    Bytes geom(24);
    cur = geom.data();
    rpc_putgeom(&cur, &left, &g);
    // The block has a count of 1 and the single byte 0xAA where the geometry says 512. The 12
    // bytes after it are cylinder, head and sector, and setting the last one to 1 makes the
    // address that of sector 1.
    req = cat({req, geom, {0x00, 0x01, 0xAA}, Bytes(12, 0)});
    req[req.size() - 1] = 1;
    EXPECT_EQ(serve(req), (Bytes{0xFF, 0xE7}));

    int serving = 0;
    Bytes close = {0x00, 0x67, 0, 0, 0, uint8_t(h)};
    EXPECT_EQ(serve(close, 20000, &serving), (Bytes{0x00, 0x00}));
    EXPECT_EQ(serving, 0);
    // A client whose open failed is still served.
    Bytes open = {0x00, 0x65, 0x00, 0x02, 'z', 0, 0x00, 0x04, 'r', 'a', 'w', 0, 0x00, 0x00};
    const Bytes reply = serve(open, 20000, &serving);
    // A failed open still answers with all 6 bytes, the status and a 32-bit handle. The first byte
    // is non-zero because error codes are negative.
    ASSERT_EQ(reply.size(), 6u);
    EXPECT_NE(reply[0], 0);
    // The flag was 0 after the close above, so this 1 was set by the server while it handled the
    // failed open.
    EXPECT_EQ(serving, 1);
}

TEST(RpcFraming, ClientSkipsNoiseAndAsksAgainForADamagedReply) {
    const Bytes request = {0x00, 0x79, 0, 0, 0, 1};
    const Bytes reply = {0x00, 0x00, 0xAB, 0xCD};
    Bytes damaged = frame_packet(kPktStx, reply.data(), reply.size());
    // Index 4 is the second packet byte, after the 3-byte header. The length field stays intact,
    // so the client reads exactly this frame and finds only the CRC wrong.
    damaged[4] ^= 0xFF;
    ScriptLink line;
    line.in =
        cat({{0x55, kPktNak, 0x7F, kPktAck, 0x13}, damaged, {0x00}, frame_packet(kPktStx, reply.data(), reply.size())});
    Bytes got(3);
    size_t len = got.size();
    ASSERT_EQ(frame_call(line, request.data(), request.size(), got.data(), &len), DSKE_OK);
    EXPECT_EQ(len, 3u);  // cut to the capacity
    EXPECT_EQ(got, (Bytes{0x00, 0x00, 0xAB}));
    const Bytes sent = frame_packet(kPktSoh, request.data(), request.size());
    // The first NAK in the script makes the client send its request a second time, and the ACK
    // ends that stage. The client then answers NAK to the damaged reply and ACK to the good one;
    // the noise bytes draw no answer.
    EXPECT_EQ(line.out, cat({sent, sent, {kPktNak, kPktAck}}));
    EXPECT_EQ(line.pos, line.in.size());

    ScriptLink silent;
    len = got.size();
    EXPECT_EQ(frame_call(silent, request.data(), request.size(), got.data(), &len), DSKE_TIMEOUT);
}

TEST(RpcFraming, ServerRejectsDamagedAndOversizedFrames) {
    const Bytes request = {0x00, 0x79, 0, 0, 0, 1};
    Bytes damaged = frame_packet(kPktSoh, request.data(), request.size());
    damaged.back() ^= 1;
    ScriptLink line;
    // Noise, a frame announcing more than the buffer holds, a damaged frame,
    // then the real one.
    line.in = cat({{0xFF, 0x00, kPktSoh, 0xFF, 0xFF}, damaged, frame_packet(kPktSoh, request.data(), request.size())});
    Bytes buf(100);
    size_t len = 0;
    ASSERT_EQ(frame_receive(line, buf.data(), buf.size(), &len), DSKE_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + long(len)), request);
    EXPECT_EQ(line.out, (Bytes{kPktNak, kPktNak, kPktAck}));
    EXPECT_EQ(frame_receive(line, buf.data(), buf.size(), &len), DSKE_TIMEOUT);

    // A server outlasts a silent line, and a frame that silence cut short.
    ScriptLink idle;
    // The first frame promises 3 bytes but the line goes quiet after one, at offset 4. The
    // receiver has to drop the partial frame and look for a new start byte.
    idle.in = cat({{kPktSoh, 0x00, 0x03, 0xAA}, frame_packet(kPktSoh, request.data(), request.size())});
    idle.silent_at = 4;
    ASSERT_EQ(frame_receive(idle, buf.data(), buf.size(), &len), DSKE_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + long(len)), request);

    // The reply goes again until the client takes it; a client that never
    // does is given up on.
    ScriptLink client;
    client.in = {kPktNak, 0x42, kPktAck};
    EXPECT_EQ(frame_send(client, request.data(), request.size()), DSKE_OK);
    // Three sendings: the first, one after the NAK and one after 0x42, which is no ACK either.
    // Each is the 6-byte packet with 5 bytes of framing, 33 in all.
    EXPECT_EQ(client.out.size(), 3 * (request.size() + 5));
    ScriptLink noisy;
    noisy.in = Bytes(100, kPktNak);
    EXPECT_EQ(frame_send(noisy, request.data(), request.size()), DSKE_TIMEOUT);
}

// Names that resolve out of the served folder are refused however they are
// spelled; a new file may be made only where an existing folder inside is.
TEST_F(RpcServer, PolicyKeepsNamesInsideTheRoot) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "root" / "sub");
    const fs::path root = dir / "root";
    fs::create_symlink(dir / "elsewhere.img", root / "dangling.img");  // leads out, to nothing yet
    fs::create_symlink(root / "sub", root / "alias");                  // leads in
    DSK_RPC_POLICY policy{};
    const std::string root_name = root.string();
    // The policy holds a bare pointer into root_name, which must therefore live as long as the
    // policy is in use.
    policy.rp_root = root_name.c_str();
    policy.rp_refused = note_refusal;
    // The transport reads the policy through this pointer at each call, so the later change to
    // rp_read_only takes effect at once. It points to a local and is set back to null at the end
    // of the test.
    loop_policy = &policy;
    refusals.clear();
    struct Case {
        const char *name;
        dsk_err_t want;
    };
    const Case cases[] = {
        {"sub/a.img", DSKE_OK},
        {"alias/b.img", DSKE_OK},
        {"dangling.img", DSKE_ACCESS_DENIED},
        {"nosuch/c.img", DSKE_ACCESS_DENIED},
        {"..", DSKE_ACCESS_DENIED},
        {"", DSKE_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t h = 0;
        EXPECT_EQ(r_open(nullptr, policy_call, &h, c.name, "raw", nullptr, true), c.want);
        if (c.want == DSKE_OK) {
            // All four bytes of the handle are sent, high byte first. The close goes through
            // serve(), without a policy, and still finds the disc, as both entries share the open
            // handles.
            Bytes close = {0x00, 0x67, uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
            EXPECT_EQ(serve(close), (Bytes{0x00, 0x00}));
        }
    }
    EXPECT_TRUE(fs::exists(root / "sub" / "a.img"));
    // The file asked for as alias/b.img lands in sub: a link is judged by where it leads, so one
    // that stays inside the root is allowed.
    EXPECT_TRUE(fs::exists(root / "sub" / "b.img"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere.img"));
    EXPECT_EQ(refusals.size(), 4u);
    EXPECT_EQ(refusals.front(), "dangling.img: a link that leads nowhere");
    // Read-only: nothing is made, and a write answers as a protected disc.
    policy.rp_read_only = 1;
    uint32_t h = 0;
    EXPECT_EQ(r_open(nullptr, policy_call, &h, "sub/new.img", "raw", nullptr, true), DSKE_ACCESS_DENIED);
    ASSERT_EQ(r_open(nullptr, policy_call, &h, "sub/a.img", "raw", nullptr, false), DSKE_OK);
    DSK_GEOMETRY g = example_geometry();
    Bytes data(512, 0x77);
    EXPECT_EQ(r_write(nullptr, policy_call, h, &g, data.data(), 0, 0, 1), DSKE_READ_ONLY);
    // The file was made by the first loop and never written, so a size of 0 shows that the refused
    // write left nothing behind.
    EXPECT_EQ(fs::file_size(root / "sub" / "a.img"), 0u);
    loop_policy = nullptr;
}
