// The Win32 floppy driver's floppy-server way: a stand-in floppy server on
// a thread owns the server mailslot and serves drive A: from a DSK image
// through the library's server entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "drives/drvwin.h"
#include "fakewin.h"
#include "remote/mailslot.h"
#include "remote/rpc.h"

namespace fs = std::filesystem;
using fakewin::Bytes;
using namespace plinth;

namespace {

constexpr char kServerSlot[] = "\\\\.\\mailslot\\Plinth16";

// The server thread fills codes and drives without a lock. Each entry is pushed before the reply
// to its request goes out, so a test should read them only after the call that waited for that
// reply.
class FloppyServer {
  public:
    // Serves `image` for every drive until the disc is closed; with
    // `refuse`, answers the first open with that error and stops.
    FloppyServer(std::string image, dsk_err_t refuse = DSKE_OK) : image_(std::move(image)), refuse_(refuse) {
        // The slot is created here, before the thread starts, so it already exists when a test
        // opens a drive straight after constructing the server.
        EXPECT_EQ(mailslot::create(kServerSlot, &slot_), DSKE_OK);
        thread_ = std::jthread([this] { serve(); });
    }
    ~FloppyServer() {
        // The join comes first because the thread still reads slot_ until serve() returns. It
        // returns after a close request, a refused open, a failed read or a malformed message.
        thread_.join();
        mailslot::close(slot_, kServerSlot);
    }
    std::vector<uint16_t> codes;
    std::vector<std::string> drives;  // names the opens asked for

  private:
    void serve() {
        for (;;) {
            Bytes msg(0x4000);
            size_t len = 0;
            if (mailslot::read(slot_, msg.data(), msg.size(), &len, 5000) || len < 4) return;
            // A message is a big-endian length m, m bytes of reply slot name with its closing NUL,
            // then the request. With m = 5 the name fills bytes 2 to 6, byte 6 must be 0, the
            // request starts at byte 7, and len must be at least 9 to hold the two-byte code.
            const size_t m = size_t(msg[0]) << 8 | msg[1];
            if (2 + m + 2 > len || msg[2 + m - 1] != 0) return;
            const std::string reply_to(reinterpret_cast<const char *>(&msg[2]));
            Bytes request(msg.begin() + long(2 + m), msg.begin() + long(len));
            const uint16_t code = uint16_t(request[0] << 8 | request[1]);
            codes.push_back(code);
            Bytes reply(0x4000);
            // space counts the bytes still free in reply, not the bytes used, so send() subtracts
            // it from the buffer size to get the length.
            int space = int(reply.size()), more = 1;
            if (code == rpc::RPCF_OPEN) {
                const unsigned char *cur = &request[2];
                size_t left = request.size() - 2;
                const char *name = nullptr;
                rpc::rpc_getstr(&cur, &left, &name);
                drives.push_back(name ? name : "");
                if (refuse_) {
                    // The packer does not touch space, so the two bytes of the error code are
                    // taken off by hand. The reply is then exactly 2 bytes long.
                    rpc::Packer(reply.data(), reply.size()).u16(uint16_t(refuse_));
                    send(reply_to, reply, space - 2);
                    return;
                }
                // The drive becomes the image.
                Bytes open(600);
                // The open request is rebuilt with the image path and type "dsk" in place of the
                // drive name, then trimmed to the bytes packed. Other requests pass through
                // unchanged.
                rpc::Packer p(open.data(), open.size());
                p.u16(rpc::RPCF_OPEN).str(image_.c_str()).str("dsk").str(nullptr);
                open.resize(open.size() - p.left());
                request = open;
            }
            dsk_rpc_server(request.data(), int(request.size()), reply.data(), &space, &more);
            send(reply_to, reply, space);
            // The check follows send(), so the client gets its answer to the close before the
            // thread ends.
            if (code == rpc::RPCF_CLOSE) return;
        }
    }
    static void send(const std::string &to, const Bytes &reply, int space) {
        int out = -1;
        if (mailslot::open(to, &out) != DSKE_OK) return;
        mailslot::write(out, reply.data(), reply.size() - size_t(space));
        mailslot::close(out);
    }
    std::string image_;
    dsk_err_t refuse_;
    int slot_ = -1;
    std::jthread thread_;
};

class W32Server : public ::testing::Test {
  protected:
    fakewin::Windows win;  // and mailslots of our own
    std::string image;
    DSK_GEOMETRY g{};
    void SetUp() override {
        image = (fs::path(win.dir) / "a.dsk").string();
        dsk_std_format(&g, FMT_180K, nullptr, nullptr);
        DSK_PDRIVER dsk = nullptr;
        ASSERT_EQ(dsk_creat(&dsk, image.c_str(), "dsk", nullptr), DSKE_OK);
        for (dsk_pcyl_t c = 0; c < 2; ++c) ASSERT_EQ(dsk_ptrack_autoformat(dsk, &g, c, 0, 0xE5), DSKE_OK);
        Bytes s(512, 0x42);
        // The value 0x42 differs from the 0xE5 filler, so reading it back proves that this very
        // sector was reached. Only cylinders 0 and 1 are formatted here.
        ASSERT_EQ(dsk_pwrite(dsk, &g, s.data(), 1, 0, 3), DSKE_OK);
        ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    }
};

TEST_F(W32Server, AFloppyServerServesTheDrive) {
    FloppyServer server(image);
    DSK_PDRIVER d = nullptr;
    // The handle is asked for with the floppy class but comes back with the server class, because
    // the open succeeded through the mailslot.
    ASSERT_EQ(plinth::construct_handle(&d, &dc_w32floppy, "A:", false), DSKE_OK);
    EXPECT_EQ(d->dr_class, &dc_w32server);
    // The system's own ways are never looked at.
    EXPECT_TRUE(win.opened.empty());

    Bytes buf(512);
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 1, 0, 3), DSKE_OK);
    EXPECT_EQ(buf, Bytes(512, 0x42));
    // The server's error is the call's: its disc has no cylinder 5.
    EXPECT_EQ(dsk_pread(d, &g, buf.data(), 5, 0, 3), DSKE_SEEK_FAIL);
    Bytes mine(512, 0x17);
    ASSERT_EQ(dsk_pwrite(d, &g, mine.data(), 0, 0, 9), DSKE_OK);
    ASSERT_EQ(dsk_ptrack_autoformat(d, &g, 2, 0, 0xF5), DSKE_OK);
    DSK_FORMAT id{};
    EXPECT_EQ(dsk_psecid(d, &g, 1, 0, &id), DSKE_OK);
    EXPECT_EQ(id.fmt_cylinder, 1u);
    unsigned char st = 0;
    EXPECT_EQ(dsk_drive_status(d, &g, 0, &st), DSKE_OK);
    EXPECT_EQ(dsk_close(&d), DSKE_OK);
    EXPECT_EQ(server.drives, std::vector<std::string>{"A:"});
    // One code per call, in call order: open, two reads, write, format, sector ID, drive status,
    // close. The read that failed is counted too, since its error came from the server.
    EXPECT_EQ(server.codes, (std::vector<uint16_t>{101, 105, 105, 108, 114, 122, 104, 103}));

    // What the server wrote is on its disc.
    DSK_PDRIVER back = nullptr;
    ASSERT_EQ(dsk_open(&back, image.c_str(), "dsk", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_pread(back, &g, buf.data(), 0, 0, 9), DSKE_OK);
    EXPECT_EQ(buf, mine);
    ASSERT_EQ(dsk_pread(back, &g, buf.data(), 2, 0, 1), DSKE_OK);
    EXPECT_EQ(buf, Bytes(512, 0xF5));
    EXPECT_EQ(dsk_close(&back), DSKE_OK);
}

TEST_F(W32Server, AServerThatRefusesTheDriveLeavesItToTheSystem) {
    // The handle is declared outside the block so that it outlives the server. The checks and the
    // close after the block run with the server thread joined and its slot closed.
    DSK_PDRIVER d = nullptr;
    {
        FloppyServer server(image, DSKE_NOT_READY);
        win.version = 0x0A280105;
        ASSERT_EQ(plinth::construct_handle(&d, &dc_w32floppy, "A:", false), DSKE_OK);
        EXPECT_EQ(server.codes, std::vector<uint16_t>{101});
    }
    EXPECT_EQ(d->dr_class, &dc_w32volume);
    EXPECT_EQ(win.opened, std::vector<std::string>{"\\\\.\\A:"});
    EXPECT_EQ(dsk_close(&d), DSKE_OK);
}

}  // namespace
