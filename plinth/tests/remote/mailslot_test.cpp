// The mailslot transport against a floppy server played by the test: it
// serves drive "A:" from a raw image through the library's server entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/drv.h"
#include "remote/mailslot.h"
#include "remote/remote.h"
#include "remote/rpc.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using namespace plinth;

namespace {

// Each test gets its own directory, named from the process id and the test name, so that tests
// running side by side don't share an image.
class Mailslot : public ::testing::Test {
  protected:
    fs::path dir;
    std::string image;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("plinth-ms-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        ::setenv("TMP", dir.c_str(), 1);
        image = (dir / "a.img").string();
        DSK_GEOMETRY g;
        dsk_std_format(&g, FMT_180K, nullptr, nullptr);
        DSK_PDRIVER dsk = nullptr;
        ASSERT_EQ(dsk_creat(&dsk, image.c_str(), "raw", nullptr), DSKE_OK);
        // Only cylinder 0, head 0 is formatted, and only its sector 3 is filled with 0x42. The
        // reading test needs both: sector 3 must come back, and cylinder 5 must not exist.
        ASSERT_EQ(dsk_ptrack_autoformat(dsk, &g, 0, 0, 0xE5), DSKE_OK);
        Bytes s(512, 0x42);
        ASSERT_EQ(dsk_pwrite(dsk, &g, s.data(), 0, 0, 3), DSKE_OK);
        ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    }
    void TearDown() override {
        ::unsetenv("TMP");
        fs::remove_all(dir);
    }
};

// One request message: count, reply-slot name, packet. Opens of "A:" become
// opens of the image; everything else goes to the server entry unchanged.
void floppy_server(int slot, const std::string &image, std::vector<uint16_t> *seen) {
    // Besides a close request, a failed read, a time-out (which leaves len at 0) or a truncated
    // message ends the loop, so joining the thread can't hang if the client stops early.
    for (;;) {
        Bytes msg(0x4000);
        size_t len = 0;
        if (mailslot::read(slot, msg.data(), msg.size(), &len, 5000) || len < 2) return;
        // The count is big-endian and covers the name alone. With m = 30 the packet starts at
        // offset 32, and len must be at least 34 to hold the two-byte code.
        const size_t m = size_t(msg[0]) << 8 | msg[1];
        if (len < 2 + m + 2) return;
        const std::string reply_to(reinterpret_cast<char *>(&msg[2]));
        Bytes req(msg.begin() + long(2 + m), msg.begin() + long(len));
        const uint16_t code = uint16_t(req[0] << 8 | req[1]);
        seen->push_back(code);
        if (code == rpc::RPCF_OPEN) {
            // 0x65 is 101, the open code. The client's own arguments are dropped, and name, type
            // and a null third string follow in dsk_open's order.
            req = {0x00, 0x65};
            unsigned char *cur;
            Bytes tail(600);
            cur = tail.data();
            size_t left = tail.size();
            rpc::rpc_putstr(&cur, &left, image.c_str());
            rpc::rpc_putstr(&cur, &left, "raw");
            rpc::rpc_putstr(&cur, &left, nullptr);
            req.insert(req.end(), tail.begin(), tail.end() - long(left));
        }
        Bytes reply(20000);
        // space goes in as the room available and comes back as the room left, so 19990 on return
        // means a 10-byte reply.
        int space = int(reply.size()), serving = 1;
        dsk_rpc_server(req.data(), int(req.size()), reply.data(), &space, &serving);
        int out = -1;
        if (mailslot::open(reply_to, &out) == DSKE_OK) {
            mailslot::write(out, reply.data(), reply.size() - size_t(space));
            mailslot::close(out);
        }
        // Leave only after the reply has gone out, since the client's close waits for it.
        if (code == rpc::RPCF_CLOSE) return;
    }
}

// A handle whose remote state is a mailslot transport, as a floppy driver
// would hold it.
struct Floppy {
    DSK_DRIVER drv{};
    Floppy() {
        // The transport's state may be larger than TRANSPORT_DATA, so its class gives the size;
        // calloc starts it zeroed.
        drv.dr_remote_link = std::calloc(1, tc_mailslot.tc_selfsize);
        link()->tr_class = &tc_mailslot;
    }
    ~Floppy() { std::free(drv.dr_remote_link); }
    TRANSPORT_DATA *link() { return static_cast<TRANSPORT_DATA *>(drv.dr_remote_link); }
};

}  // namespace

TEST_F(Mailslot, ReadsADriveThroughTheFloppyServer) {
    int slot = -1;
    ASSERT_EQ(mailslot::create("\\\\.\\mailslot\\Plinth16", &slot), DSKE_OK);
    std::vector<uint16_t> seen;
    // Declared after slot and seen, which it uses by reference, so an early return from an ASSERT
    // joins it before they go.
    std::jthread server([&] { floppy_server(slot, image, &seen); });

    Floppy f;
    ASSERT_EQ(tc_mailslot.tc_open(&f.drv, "A:", nullptr), DSKE_OK);
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    Bytes buf(512);
    EXPECT_EQ(rpc::r_read(&f.drv, tc_mailslot.tc_call, f.link()->tr_handle, &g, buf.data(), 0, 0, 3), DSKE_OK);
    EXPECT_EQ(buf, Bytes(512, 0x42));
    EXPECT_EQ(rpc::r_read(&f.drv, tc_mailslot.tc_call, f.link()->tr_handle, &g, buf.data(), 5, 0, 3),
              DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(tc_mailslot.tc_close(&f.drv), DSKE_OK);
    // The thread reads slot and appends to seen, so it must end before either is touched here.
    server.join();
    mailslot::close(slot, "\\\\.\\mailslot\\Plinth16");
    // One open, two reads (the failed one also reaches the server) and one close.
    EXPECT_EQ(seen, (std::vector<uint16_t>{101, 105, 105, 103}));
}

TEST_F(Mailslot, NoFloppyServerIsASystemError) {
    Floppy f;
    EXPECT_EQ(tc_mailslot.tc_open(&f.drv, "A:", nullptr), DSKE_SYSTEM);
    // A server that never answers leaves an empty reply: a bad packet.
    int slot = -1;
    // The slot exists but nobody reads it, so the request is delivered and only the reply is
    // missing.
    ASSERT_EQ(mailslot::create("\\\\.\\mailslot\\Plinth16", &slot), DSKE_OK);
    f.link()->tr_timeout = 100;
    EXPECT_EQ(tc_mailslot.tc_open(&f.drv, "A:", nullptr), DSKE_BAD_RPC_PACKET);
    mailslot::close(slot, "\\\\.\\mailslot\\Plinth16");
}
