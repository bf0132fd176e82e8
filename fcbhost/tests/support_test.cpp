// The support services: host names made from FCB bytes, the handle check,
// the record pointer kept in the FCB, error translation and date stamps.
#include <errno.h>
#include <fcntl.h>

#include "fcbtest.h"

namespace {

using fcbtest::Fcb;
using fcbtest::HostDir;

using Support = HostDir;

TEST_F(Support, NamesMakeLowerCaseHostPathsAndNeverLeaveTheDrive) {
    struct Case {
        const char *what;
        std::array<cpm_byte, 12> fcb;  // DR and the 11 name bytes
        const char *host;              // nullptr: no host name
    };
    // The parameter is a reference to an array of 12, so a literal that is not exactly 11
    // characters long does not compile. memcpy carries embedded NULs across, which a string copy
    // would not.
    auto n = [](int dr, const char(&s)[12]) {
        std::array<cpm_byte, 12> a{};
        a[0] = cpm_byte(dr);
        std::memcpy(a.data() + 1, s, 11);
        return a;
    };
    std::array<cpm_byte, 12> attrs = n(0, "FOO     TXT");
    // Bit 7 is set on the first name letter and on the first and third type letters; none of it
    // may reach the host name.
    attrs[1] |= 0x80;
    attrs[9] |= 0x80;
    attrs[11] |= 0x80;
    std::array<cpm_byte, 12> nul_padded = n(0, "FOO\0\0\0\0\0C\0\0");
    std::array<cpm_byte, 12> control = n(0, "FO\nO    TXT");
    // The 0x80 bit in the drive byte admits ".." as a name, but a slash is refused with it as
    // without it. The low bits still choose the drive, so 0x81 is a directory on A.
    const Case cases[] = {
        {"plain", n(0, "README  TXT"), "readme.txt"},
        {"no type", n(0, "FOO        "), "foo"},
        {"drive 1 is A", n(1, "FOO     C  "), "foo.c"},
        {"attribute bits dropped", attrs, "foo.txt"},
        {"parse call leaves NULs", nul_padded, "foo.c"},
        {"lower case kept lower", n(0, "foo     txt"), "foo.txt"},
        {"slash in the name", n(0, "..      /  "), nullptr},
        {"slash in the type", n(0, "X       /.."), nullptr},
        {"parent", n(0, "..         "), nullptr},
        {"self", n(0, ".          "), nullptr},
        {"dot in the name", n(0, "A.B     TXT"), nullptr},
        {"leading dot", n(0, ".PROFILE   "), nullptr},
        {"wildcard", n(0, "FOO?    TXT"), nullptr},
        {"control code", control, nullptr},
        {"empty name", n(0, "        TXT"), nullptr},
        {"drive B not mapped", n(2, "FOO        "), nullptr},
        {"drive byte past P", n(17, "FOO        "), nullptr},
        {"directory FCB parent", n(0x80, "..         "), ".."},
        {"directory FCB other", n(0x81, "SUB        "), "sub"},
        {"directory FCB with a slash", n(0x80, "../X       "), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fcb fcb;
        // Writes the drive and name bytes raw, so that NULs, control codes and slashes arrive
        // exactly as the case gives them.
        std::memcpy(fcb.p(), c.fcb.data(), 12);
        char out[REDIR_PATH_MAX];
        const int r = redir_fcb2unix(fcb.p(), out);
        if (!c.host) {
            EXPECT_NE(r, 0) << out;
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(std::string(out), dir + "/" + c.host);
    }
}

TEST_F(Support, PathThatWouldNotFitIsRefused) {
    // The prefix is 247 characters long. "abc" makes 250, which fits, and "abcdefgh.txt" makes
    // 259, which does not. A change to REDIR_PATH_MAX may call for another length here.
    std::string deep = "/" + std::string(245, 'd') + "/";
    ASSERT_EQ(xlt_map(2, deep.c_str()), 1);
    char out[REDIR_PATH_MAX];
    // The directory does not exist, yet the call succeeds: it builds the path without looking at
    // the disc.
    EXPECT_EQ(redir_fcb2unix(Fcb("ABC", 3).p(), out), 0);
    EXPECT_NE(redir_fcb2unix(Fcb("ABCDEFGH.TXT", 3).p(), out), 0);
    Fcb fcb("ABCDEFGH.TXT", 3);
    // The refusal reaches the program as the result that ENAMETOOLONG has in
    // HostErrorsBecomeCpmResults.
    EXPECT_EQ(fcb_open(fcb.p(), nullptr), 0x09FF);
}

// An FCB sits in the program's memory: a forged handle, or the handle of a
// file that was closed, reaches no host file.
TEST_F(Support, OnlyHandlesOpenedForAnFcbAreUsed) {
    put("data.txt", fcbtest::pattern(256));
    // A live descriptor on the very file the FCB names, so neither a bad number nor a wrong name
    // can be the reason for the refusals below.
    const int outsider = ::open(path("data.txt").c_str(), O_RDWR);
    ASSERT_GE(outsider, 0);
    cpm_byte dma[128] = {};

    Fcb forged("DATA.TXT");
    // Dresses the FCB up as an open one, with the handle in bytes 18 to 21, low byte first, where
    // DeinitClosesWhatProgramsLeftOpen also finds it.
    forged[16] = 0xFD;
    redir_wr32(forged.p() + 18, dword(outsider));
    EXPECT_EQ(fcb_read(forged.p(), dma), 9);
    EXPECT_EQ(fcb_write(forged.p(), dma), 9);
    EXPECT_EQ(fcb_randrd(forged.p(), dma), 9);
    EXPECT_EQ(fcb_randwr(forged.p(), dma), 9);
    EXPECT_EQ(fcb_randwz(forged.p(), dma), 9);
    EXPECT_EQ(fcb_tell(forged.p()), 9);
    EXPECT_EQ(fcb_close(forged.p()), 0xFFFF);
    // F_GETFD gives 0 for an open descriptor without the close-on-exec flag and -1 for a closed
    // one.
    EXPECT_EQ(::fcntl(outsider, F_GETFD), 0) << "the outside descriptor must stay open";
    ::close(outsider);

    Fcb fcb("DATA.TXT");
    ASSERT_EQ(fcb_open(fcb.p(), dma), 0);
    // Taken while the file is open, so the copy still holds the handle after the original has been
    // closed.
    Fcb copy = fcb;
    ASSERT_EQ(fcb_close(fcb.p()), 0);
    EXPECT_EQ(fcb_read(copy.p(), dma), 9);
    EXPECT_EQ(fcb_close(copy.p()), 0xFFFF);

    Fcb huge = copy;
    // With the top bit set this is negative as a 32-bit int, so a check of the upper bound alone
    // would let it through.
    redir_wr32(huge.p() + 18, 0x80000005u);
    EXPECT_EQ(fcb_read(huge.p(), dma), 9);
    EXPECT_EQ(fcb_read(Fcb("DATA.TXT").p(), dma), 9);
    EXPECT_EQ(fcb_close(Fcb("DATA.TXT").p()), 0xFFFF);
}

TEST_F(Support, DeinitClosesWhatProgramsLeftOpen) {
    put("a", {});
    Fcb fcb("A");
    ASSERT_EQ(fcb_open(fcb.p(), nullptr), 0);
    // Read before fcb_deinit so that the host descriptor itself can be tested afterwards. The FCB
    // is not reopened, and its handle must then fail the check.
    const int h = int(redir_rd32(fcb.p() + 18));
    fcb_deinit();
    EXPECT_EQ(::fcntl(h, F_GETFD), -1);
    EXPECT_EQ(redir_verify_fcb(fcb.p()), -1);
}

// The record pointer lives where CP/M keeps it: S2, EX and CR.
TEST(FcbPosition, KeptInExtentAndCurrentRecord) {
    struct Case {
        long pos;
        cpm_byte s2, ex, cr;
    };
    // The position is ((S2 * 32 + EX) * 128 + CR) * 128. For example, 2 * 16384 + 5 * 128 is EX 2,
    // CR 5. S2 63, EX 31 and CR 127 name the last record below the limit.
    const Case cases[] = {
        {0, 0, 0, 0},
        {128, 0, 0, 1},
        {16256, 0, 0, 127},
        {16384, 0, 1, 0},
        {2 * 16384 + 5 * 128, 0, 2, 5},
        {32L * 16384, 1, 0, 0},
        {REDIR_POS_LIMIT - 128, 63, 31, 127},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pos);
        Fcb fcb;
        ASSERT_EQ(redir_put_fcb_pos(fcb.p(), c.pos), 0);
        EXPECT_EQ(fcb[14], c.s2);
        EXPECT_EQ(fcb[12], c.ex);
        EXPECT_EQ(fcb[32], c.cr);
        EXPECT_EQ(redir_get_fcb_pos(fcb.p()), c.pos);
    }
    Fcb fcb;
    EXPECT_EQ(redir_put_fcb_pos(fcb.p(), REDIR_POS_LIMIT), -1);
    // S2 and EX must still be 0 for the result below, so the refused call may not have changed
    // them. redir_put_fcb_pos would store 16384 as EX 1, CR 0; both forms read back alike.
    fcb[32] = 128;  // an extent just finished: the next record is the next extent's first
    EXPECT_EQ(redir_get_fcb_pos(fcb.p()), 16384);
}

TEST(ErrorTranslation, HostErrorsBecomeCpmResults) {
    // Most results have FF in the low byte and the error code in the high byte; a full disc or
    // quota gives a plain 2 instead. EISDIR reads as file not found.
    const std::pair<int, cpm_word> cases[] = {
        {ENOENT, 0x00FF}, {EIO, 0x01FF},          {EROFS, 0x02FF},  {EACCES, 0x03FF}, {EPERM, 0x03FF},
        {EEXIST, 0x08FF}, {ENAMETOOLONG, 0x09FF}, {ENOSPC, 0x0002}, {EDQUOT, 0x0002}, {EISDIR, 0x00FF},
    };
    for (const auto &[err, result] : cases) {
        // redir_xlt_err takes no argument and reads errno, so nothing that might change errno may
        // come between the two lines.
        errno = err;
        EXPECT_EQ(redir_xlt_err(), result) << err;
    }
}

TEST(DateStamps, DaysFrom1978WithBcdHourAndMinute) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // 252460800 is midnight on 1 January 1978, which counts as day 1, not 0. The low word is the
    // day, followed by the hour and then the minute: 23:59 on day 2 is 0x59230002.
    EXPECT_EQ(redir_cpmtime(252460800), 0x00000001u);
    EXPECT_EQ(redir_cpmtime(252460800 + 86400 + 3600 * 23 + 59 * 60), 0x59230002u);
    EXPECT_EQ(redir_cpmtime(946730040), 0x34121F64u);  // 2000-01-01 12:34, day 8036
    EXPECT_EQ(redir_cpmtime(0), 0u) << "before 1978 there is no stamp";
    // A stamp has no seconds, so only whole minutes survive the round trip; all three times are
    // multiples of 60.
    for (time_t t : {time_t(252460800), time_t(946730040), time_t(1700000040)})
        EXPECT_EQ(redir_unixtime(redir_cpmtime(t)), t);
}

TEST(LittleEndian, TwentyFourAndThirtyTwoBits) {
    cpm_byte b[4] = {};
    redir_wr24(b, 0x123456);
    EXPECT_EQ(b[0], 0x56);
    EXPECT_EQ(b[2], 0x12);
    EXPECT_EQ(redir_rd24(b), 0x123456u);
    // The top bit is set, so a sign lost or extended on the way would show in the value read back.
    redir_wr32(b, 0xCAFEF00D);
    EXPECT_EQ(b[3], 0xCA);
    EXPECT_EQ(redir_rd32(b), 0xCAFEF00Du);
}

}  // namespace
