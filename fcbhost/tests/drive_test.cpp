// The drive table, the drive calls, the login and read-only vectors and the
// parse call.
#include "fcbtest.h"

namespace {

using fcbtest::Fcb;

// Checks calls whose state lives in the library's globals, without the HostDir fixture, so
// settings carry from line to line and from test to test. Tests that use the drive table call
// fcb_init first, which leaves only P mapped but does not touch the user number or the vectors.
// Many expectations rest on the calls just above them, so the order of lines matters.
TEST(DriveTable, InitMapAndNames) {
    fcb_init();
    EXPECT_EQ(fcb_getdrv(), 15);
    EXPECT_STREQ(xlt_getcwd(15), "./");
    EXPECT_STREQ(xlt_getcwd(0), "");
    EXPECT_STREQ(xlt_getcwd(16), "");
    EXPECT_EQ(xlt_map(-1, "/tmp/"), 1);
    EXPECT_STREQ(xlt_getcwd(0), "/tmp/");
    EXPECT_EQ(xlt_map(0, "/var/"), 0);
    EXPECT_STREQ(xlt_getcwd(0), "/tmp/");
    EXPECT_EQ(xlt_map(16, "/var/"), 0);
    // 256 characters leave no room for the closing NUL, so the call fails though drive C is free.
    EXPECT_EQ(xlt_map(2, std::string(256, 'x').c_str()), 0);

    char name[300];
    xlt_name("/tmp/foo.txt", name);
    EXPECT_STREQ(name, "a:foo.txt");
    xlt_name("foo", name);
    EXPECT_STREQ(name, "p:foo");
    xlt_name("/usr/share/doc", name);
    EXPECT_STREQ(name, "b:doc") << "a new directory takes the first free drive";
    EXPECT_STREQ(xlt_getcwd(1), "/usr/share/");
    for (int d = 2; d < 15; ++d) xlt_map(d, "/x/");
    xlt_name("/elsewhere/bar", name);
    EXPECT_STREQ(name, "p:bar") << "all of A-O taken";

    EXPECT_EQ(xlt_umap(1), 1);
    EXPECT_EQ(xlt_umap(1), 0);
    EXPECT_EQ(xlt_umap(99), 0);
    fcb_init();
}

TEST(DriveCalls, SelectUserAndVectors) {
    fcb_init();
    ASSERT_EQ(xlt_map(0, "/tmp/"), 1);
    EXPECT_EQ(fcb_drive(3), 0x04FF);
    EXPECT_EQ(fcb_drive(16), 0x04FF);
    EXPECT_EQ(fcb_getdrv(), 15);
    EXPECT_EQ(fcb_reset(), 0);
    EXPECT_EQ(fcb_getdrv(), 0);
    EXPECT_EQ(fcb_logvec(), 0);
    EXPECT_EQ(fcb_drive(15), 0);
    // Bit n stands for drive n: P is bit 15, and A, logged in through an FCB below, adds bit 0.
    EXPECT_EQ(fcb_logvec(), 0x8000);
    Fcb on_a("X", 1);
    redir_log_fcb(on_a.p());
    EXPECT_EQ(fcb_logvec(), 0x8001);

    redir_cpmuser = 0;
    EXPECT_EQ(fcb_user(0xFF), 0);
    // Only the low four bits are kept, so 0x23 selects user 3; 0xFF asks without changing
    // anything.
    EXPECT_EQ(fcb_user(0x23), 3);
    EXPECT_EQ(fcb_user(0xFF), 3);

    EXPECT_EQ(fcb_rodisk(), 0);
    EXPECT_EQ(fcb_rovec(), 0x8000);
    EXPECT_TRUE(redir_ro_drv(15));
    EXPECT_FALSE(redir_ro_drv(0));
    Fcb current("X");
    EXPECT_TRUE(redir_ro_fcb(current.p()));
    EXPECT_EQ(fcb_drive(0), 0);
    EXPECT_EQ(fcb_rodisk(), 0);
    EXPECT_EQ(fcb_rovec(), 0x8001);
    EXPECT_EQ(fcb_resro(0x8000), 0);
    EXPECT_EQ(fcb_rovec(), 0x0001);
    EXPECT_EQ(fcb_resro(0xFFFF), 0);
    EXPECT_EQ(fcb_rovec(), 0);
    EXPECT_EQ(fcb_sync(0), 0);
    EXPECT_EQ(fcb_purge(), 0);
    fcb_init();
}

TEST(DriveCalls, ParameterBlockAllocationVectorAndFreeSpace) {
    fcb_init();
    cpm_byte dpb[17];
    EXPECT_EQ(fcb_getdpb(dpb), 17);
    EXPECT_EQ(redir_rd24(dpb) & 0xFFFF, 128u);
    EXPECT_EQ(dpb[2], 4);
    EXPECT_EQ(dpb[3], 15);
    // 4095 is the highest block number, so 4096 blocks at one bit each take the 512 bytes counted
    // below.
    EXPECT_EQ(dpb[5] | dpb[6] << 8, 4095);
    EXPECT_NE(dpb[7] | dpb[8] << 8, 0);
    EXPECT_EQ(dpb[12], 0x80);
    EXPECT_EQ(dpb[15], 2);
    EXPECT_EQ(dpb[16], 3);

    std::vector<cpm_byte> alv(4000, 0x55);
    // Of the 4000 bytes offered, 1024 are filled; the 0x55 after them shows that the call stopped
    // there. A smaller buffer limits it to its own size.
    EXPECT_EQ(fcb_getalv(alv.data(), 4000), 1024);
    EXPECT_EQ(std::count(alv.begin(), alv.begin() + 512, 0xFF), 512);
    EXPECT_EQ(std::count(alv.begin() + 512, alv.begin() + 1024, 0), 512);
    EXPECT_EQ(alv[1024], 0x55);
    EXPECT_EQ(fcb_getalv(alv.data(), 512), 512);

    cpm_byte dma[128] = {};
    EXPECT_EQ(fcb_dfree(15, dma), 0);
    EXPECT_GT(redir_rd24(dma), 0u);
    EXPECT_LE(redir_rd24(dma), 4194303u);
    EXPECT_EQ(fcb_dfree(3, dma), 0x01FF);
}

TEST(Parse, FileSpecifications) {
    struct Case {
        const char *txt;
        cpm_word result;
        int drive, user_byte;
        const char *name;      // 11 bytes, NULs where nothing was stored
        const char *password;  // as stored
    };
    // Byte 13 holds the user plus one, so b12: gives 13 and 0 means no user was named. The result
    // is the offset of the delimiter, 16 for the space after abcd, or 0 when the text ends or a
    // carriage return stops it.
    const Case cases[] = {
        {"b12:foo.txt;abcd more", 16, 2, 13, "FOO\0\0\0\0\0TXT", "ABCD"},
        {"foo.c", 0, 0, 0, "FOO\0\0\0\0\0C\0\0", ""},
        {"a:*.com", 0, 1, 1, "*\0\0\0\0\0\0\0COM", ""},
        {"3p:x", 0, 16, 4, "X\0\0\0\0\0\0\0\0\0\0", ""},
        {"x.y.z", 3, 0, 0, "X\0\0\0\0\0\0\0Y\0\0", ""},
        {"file,next", 4, 0, 0, "FILE\0\0\0\0\0\0\0", ""},
        {"name\rrest", 0, 0, 0, "NAME\0\0\0\0\0\0\0", ""},
        {"5:foo", 0xFFFF, 0, 0, nullptr, nullptr},
        {"ab:foo", 0xFFFF, 0, 0, nullptr, nullptr},
        {"q:foo", 0xFFFF, 0, 0, nullptr, nullptr},
        {"a16:foo", 0xFFFF, 0, 0, nullptr, nullptr},
        {"a123:foo", 4, 0, 0, "A123\0\0\0\0\0\0\0", ""},  // a colon past the fourth character is a delimiter
        {"abcdefghijk", 0xFFFF, 0, 0, nullptr, nullptr},
        {"foo.text", 0xFFFF, 0, 0, nullptr, nullptr},
        {".txt", 0xFFFF, 0, 0, nullptr, nullptr},
        {"", 0xFFFF, 0, 0, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.txt);
        Fcb fcb;
        // With 0xAA everywhere first, a byte the call fails to write cannot pass for a stored NUL.
        fcb.b.fill(0xAA);
        EXPECT_EQ(fcb_parse(c.txt, fcb.p()), c.result);
        if (!c.name) continue;
        EXPECT_EQ(fcb[0], c.drive);
        EXPECT_EQ(fcb[13], c.user_byte);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(fcb.p() + 1), 11), std::string(c.name, 11));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(fcb.p() + 16)).substr(0, 8), c.password);
        EXPECT_EQ(fcb[26], std::strlen(c.password));
        EXPECT_EQ(fcb[35], 0);
    }
}

TEST(Passwords, ModesAndRights) {
    EXPECT_EQ(redir_drdos_pwmode(0x80), 0x0DDD);
    // The three masks together are 0x0DDD again, because binary 1101 already contains 0101 and
    // 0001. That is why 0x0DDD turns back into 0xE0 and a lone 0x80 does not survive the round
    // trip.
    EXPECT_EQ(redir_drdos_pwmode(0xE0), 0x0DDD | 0x0555 | 0x0111);
    EXPECT_EQ(redir_drdos_pwmode(0), 0);
    EXPECT_EQ(redir_cpm_pwmode(0x0DDD), 0xE0);
    EXPECT_EQ(redir_cpm_pwmode(0x0111), 0x20);
    EXPECT_EQ(redir_password_error(), 0);
    EXPECT_EQ(redir_drdos_get_rights("/tmp"), 0);
}

}  // namespace

extern "C" int fcbhost_c_header_check(void);
// The C function also wants redir_rec_len to be 128, so the multi-record count must be 1 when this
// runs.
TEST(CHeader, CompilesAndLinksFromC) { EXPECT_EQ(fcbhost_c_header_check(), 1); }
