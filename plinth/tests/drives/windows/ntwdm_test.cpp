// The NT raw floppy driver against a stand-in for fdrawcmd: which names it
// takes, the controller blocks it sends, and what the host's errors become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drives/drvwin.h"
#include "fakewin.h"

using fakewin::Bytes;

namespace {

// These codes serve both as keys into win.sent() and win.fail and as the expected entries of
// win.codes(), so the tests compare what went to the host number by number.
constexpr uint32_t kRate = 0x0022E410, kSeek = 0x0022E03C, kRead = 0x0022E01A, kReadDeleted = 0x0022E032,
                   kWrite = 0x0022E015, kFormat = 0x0022E034, kReadId = 0x0022E028, kSense = 0x0022E010,
                   kReadTrack = 0x0022E00A, kResult = 0x0022E404;

// Each test gets a fresh fixture, and so a fresh disc and empty records. Tests that close the
// handle themselves rely on dsk_close clearing d, since TearDown closes whatever d still points
// to.
class Ntwdm : public ::testing::Test {
  protected:
    fakewin::Windows win;
    DSK_PDRIVER d = nullptr;
    DSK_GEOMETRY g{};
    void SetUp() override { dsk_std_format(&g, FMT_720K, nullptr, nullptr); }
    void TearDown() override {
        if (d) { EXPECT_EQ(dsk_close(&d), DSKE_OK); }
        // Counted after the close, so a device left open by a refused or failed open shows up in
        // whichever test caused it.
        EXPECT_EQ(win.open_handles, 0);
    }
    dsk_err_t open(const char *name) { return plinth::construct_handle(&d, &dc_ntwdm, name, false); }
    // Dropping the requests made while opening lets a test index from [0] and count only its own
    // commands. The ASSERT leaves this helper alone, not the test that called it.
    void open_a() {
        ASSERT_EQ(open("a:"), DSKE_OK);
        win.requests.clear();
    }
};

TEST_F(Ntwdm, DeclinesEveryNameWithoutFdrawcmd) {
    win.fdrawcmd = false;
    for (const char *name : {"a:", "B:", "\\\\.\\fdraw0"}) EXPECT_EQ(open(name), DSKE_REJECTED) << name;
    // Nor does the host layer alone find a driver.
    plinth::win::set_api(nullptr);
    EXPECT_EQ(open("a:"), DSKE_REJECTED);
}

TEST_F(Ntwdm, NamesAndVersions) {
    struct Case {
        const char *name;
        uint32_t version;
        dsk_err_t want;
        const char *device;  // the drive device opened, if any
    };
    // A drive letter maps to a device number (A to 0, B to 1) in either case, and a device name
    // keeps its number even with two digits. The version 0x01000005 still passes, while 0x02000000
    // and 0x00090000 are refused.
    const Case cases[] = {
        {"a:", 0x01000000, DSKE_OK, "\\\\.\\fdraw0"},
        {"B:", 0x01000005, DSKE_OK, "\\\\.\\fdraw1"},
        {"\\\\.\\fdraw0", 0x01000000, DSKE_OK, "\\\\.\\fdraw0"},
        {"\\\\.\\fdraw12", 0x01000000, DSKE_OK, "\\\\.\\fdraw12"},
        {"a:", 0x02000000, DSKE_REJECTED, nullptr},
        {"a:", 0x00090000, DSKE_REJECTED, nullptr},
        {"\\\\.\\fdrawX", 0x01000000, DSKE_REJECTED, nullptr},
        {"\\\\.\\fdraw", 0x01000000, DSKE_REJECTED, nullptr},
        {"A:\\", 0x01000000, DSKE_REJECTED, nullptr},
        {"1:", 0x01000000, DSKE_REJECTED, nullptr},
        {"disc.dsk", 0x01000000, DSKE_REJECTED, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        win.opened.clear();
        // Set before the open, because the driver decides on the version while it opens.
        win.fdraw_version = c.version;
        EXPECT_EQ(open(c.name), c.want);
        if (c.device) {
            // The whole list is compared, so the order counts: the control device first, then the
            // one drive device and nothing else.
            EXPECT_EQ(win.opened, (std::vector<std::string>{"\\\\.\\fdrawcmd", c.device}));
            EXPECT_STREQ(dsk_driver_name(d), "ntwdm");
            EXPECT_EQ(dsk_close(&d), DSKE_OK);
        }
        // The control device is only asked and let go.
        EXPECT_EQ(win.open_handles, 0);
    }
}

// The refusal must not look like DSKE_REJECTED, which is what a name the driver does not take
// gives. TearDown also checks that the control device was let go on this path.
TEST_F(Ntwdm, ADriveInUseIsASystemError) {
    win.drive_in_use = true;
    EXPECT_EQ(open("a:"), DSKE_SYSTEM);
}

TEST_F(Ntwdm, RateAndSeekOnlyWhenTheyChange) {
    open_a();
    Bytes buf(512);
    // The first read has to set up everything, so it costs a rate, a seek and a read. The second
    // stays on cylinder 2 and changes only head and sector, which go in the read block, so it adds
    // a single request.
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 2, 1, 3), DSKE_OK);
    // Each sector of the disc in memory starts with its own cylinder, head and sector number,
    // which shows that the right one arrived.
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[2], 3);
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 2, 0, 4), DSKE_OK);
    EXPECT_EQ(win.codes(), (std::vector<uint32_t>{kRate, kSeek, kRead, kRead}));
    // A 720K disc goes at the double-density rate of 250 kbit/s.
    EXPECT_EQ(win.sent(kRate)[0].in, Bytes{2});
    EXPECT_EQ(win.sent(kSeek)[0].in, Bytes{2});
    // Flags (MT, MFM, SK), head, C, H, R, N, end of track, gap, length.
    EXPECT_EQ(win.sent(kRead)[0].in, (Bytes{0xE0, 1, 2, 1, 3, 2, 4, g.dg_rwgap, 255}));

    // Another data rate is set again; the cylinder is where it was.
    DSK_GEOMETRY hd;
    // The high-density format needs rate code 0 where the 720K one needed 2. The cylinder is still
    // 2, so no seek may appear.
    dsk_std_format(&hd, FMT_1440K, nullptr, nullptr);
    win.requests.clear();
    ASSERT_EQ(dsk_pread(d, &hd, buf.data(), 2, 0, 1), DSKE_OK);
    EXPECT_EQ(win.codes(), (std::vector<uint32_t>{kRate, kRead}));
    EXPECT_EQ(win.sent(kRate)[0].in, Bytes{0});
}

TEST_F(Ntwdm, BlocksFollowTheGeometryAndOptions) {
    struct Case {
        const char *what;
        int fm, nomulti, noskip, forcehead;
        size_t secsize;
        Bytes block;  // for a read of cylinder 1, head 1, sector 5
    };
    // The first byte adds up MT 0x80, MFM 0x40 and SK 0x20: FM leaves 0xA0, FM without multi-track
    // 0x20, and no skip 0xC0. Forcing the head changes only the second byte; the head in the ID
    // stays 1. The size code N gives 128 << N bytes, so 1024 is 3, and only N = 0 puts the true
    // length, 128, in the last byte.
    const Case cases[] = {
        {"MFM", 0, 0, 0, -1, 512, {0xE0, 1, 1, 1, 5, 2, 6, 0x2A, 255}},
        {"FM", 1, 0, 0, -1, 512, {0xA0, 1, 1, 1, 5, 2, 6, 0x2A, 255}},
        {"FM single track", 1, 1, 0, -1, 512, {0x20, 1, 1, 1, 5, 2, 6, 0x2A, 255}},
        {"no skip", 0, 0, 1, -1, 512, {0xC0, 1, 1, 1, 5, 2, 6, 0x2A, 255}},
        {"head forced to 0", 0, 0, 0, 0, 512, {0xE0, 0, 1, 1, 5, 2, 6, 0x2A, 255}},
        {"128-byte sectors", 0, 0, 0, -1, 128, {0xE0, 1, 1, 1, 5, 0, 6, 0x2A, 128}},
        {"1024-byte sectors", 0, 0, 0, -1, 1024, {0xE0, 1, 1, 1, 5, 3, 6, 0x2A, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new handle for each case keeps a HEAD setting from leaking into the next, and the
        // cleared requests make the count of one read below hold.
        open_a();
        DSK_GEOMETRY cg = g;
        cg.dg_fm = c.fm, cg.dg_nomulti = c.nomulti, cg.dg_noskip = c.noskip, cg.dg_secsize = c.secsize;
        cg.dg_rwgap = 0x2A;
        ASSERT_EQ(dsk_option_set(d, "HEAD", c.forcehead), DSKE_OK);
        Bytes buf(c.secsize);
        // The result is left unchecked on purpose: the disc holds 512-byte sectors, and only the
        // block sent matters here.
        dsk_pread(d, &cg, buf.data(), 1, 1, 5);
        ASSERT_EQ(win.sent(kRead).size(), 1u);
        EXPECT_EQ(win.sent(kRead)[0].in, c.block);
        EXPECT_EQ(dsk_close(&d), DSKE_OK);
    }
}

TEST_F(Ntwdm, DoubleSteppingDoublesTheSeek) {
    open_a();
    ASSERT_EQ(dsk_option_set(d, "DOUBLESTEP", 1), DSKE_OK);
    // Cylinder 5 of the disc lies at step 10 of the drive. The read that follows must recognise
    // that it is already there and send no second seek.
    ASSERT_EQ(dsk_pseek(d, &g, 5, 0), DSKE_OK);
    EXPECT_EQ(win.sent(kSeek)[0].in, Bytes{10});
    // The ID still carries the disc's own cylinder.
    Bytes buf(512);
    dsk_pread(d, &g, buf.data(), 5, 0, 1);
    EXPECT_EQ(win.sent(kSeek).size(), 1u);
    EXPECT_EQ(win.sent(kRead)[0].in[2], 5);
}

TEST_F(Ntwdm, WritesFormatsAndReadsBack) {
    open_a();
    Bytes sector(512, 0x5A);
    ASSERT_EQ(dsk_pwrite(d, &g, sector.data(), 3, 0, 7), DSKE_OK);
    EXPECT_EQ(Bytes(win.disc.sector(3, 0, 7), win.disc.sector(3, 0, 7) + 512), sector);
    // End of track is the sector after the one wanted, 7 + 1 = 8, as in the read blocks.
    EXPECT_EQ(win.sent(kWrite)[0].in, (Bytes{0xE0, 0, 3, 0, 7, 2, 8, g.dg_rwgap, 255}));

    Bytes buf(512);
    // A nonzero value on entry asks for deleted data, which selects the other read command.
    int deleted = 1;
    ASSERT_EQ(dsk_xread(d, &g, buf.data(), 3, 0, 3, 0, 7, 512, &deleted), DSKE_OK);
    EXPECT_EQ(buf, sector);
    EXPECT_EQ(win.sent(kReadDeleted).size(), 1u);

    ASSERT_EQ(dsk_ptrack_autoformat(d, &g, 4, 1, 0xE5), DSKE_OK);
    const Bytes fmt = win.sent(kFormat)[0].in;
    // Six bytes of parameters, then a four-byte ID (cylinder, head, sector, size code) for each of
    // the nine sectors: 6 + 36 = 42.
    ASSERT_EQ(fmt.size(), 6u + 4 * 9);
    EXPECT_EQ(Bytes(fmt.begin(), fmt.begin() + 10), (Bytes{0x40, 1, 2, 9, g.dg_fmtgap, 0xE5, 4, 1, 1, 2}));
    EXPECT_EQ(Bytes(fmt.end() - 4, fmt.end()), (Bytes{4, 1, 9, 2}));
    EXPECT_EQ(win.disc.sector(4, 1, 9)[100], 0xE5);
    EXPECT_EQ(win.sent(kSeek).back().in, Bytes{4});

    DSK_FORMAT id{};
    ASSERT_EQ(dsk_psecid(d, &g, 6, 1, &id), DSKE_OK);
    // Reading an ID takes only the flags and the head. The size code 2 that comes back must be
    // turned into 512 bytes for the caller.
    EXPECT_EQ(win.sent(kReadId)[0].in, (Bytes{0x40, 1}));
    EXPECT_EQ(id.fmt_cylinder, 6u);
    EXPECT_EQ(id.fmt_head, 1u);
    EXPECT_EQ(id.fmt_sector, 1u);
    EXPECT_EQ(id.fmt_secsize, 512u);

    // A track read goes to its cylinder first, like every other command.
    Bytes track(9 * 512);
    ASSERT_EQ(dsk_ptread(d, &g, track.data(), 3, 0), DSKE_OK);
    EXPECT_EQ(win.sent(kSeek).back().in, Bytes{3});
    // Here end of track is the first sector plus the count, 1 + 9 = 10, and the skip flag is
    // absent. Sector 7, written above, is the seventh in the buffer, at bytes 3072 to 3583.
    EXPECT_EQ(win.sent(kReadTrack)[0].in, (Bytes{0xC0, 0, 3, 0, 1, 2, 10, g.dg_rwgap, 0xFF}));
    EXPECT_EQ(Bytes(track.begin() + 6 * 512, track.begin() + 7 * 512), sector);
}

TEST_F(Ntwdm, HostErrorsBecomeLibraryCodes) {
    struct Case {
        uint32_t host;
        dsk_err_t want;
    };
    // Reads and writes share one translation. The last entry, 87, has none of its own and becomes
    // DSKE_UNKNOWN.
    const Case cases[] = {
        {19, DSKE_READ_ONLY},         {21, DSKE_NOT_READY},   {23, DSKE_DATA_ERROR}, {1117, DSKE_OVERRUN},
        {1122, DSKE_NO_ADDRESS_MARK}, {1123, DSKE_SEEK_FAIL}, {87, DSKE_UNKNOWN},
    };
    open_a();
    Bytes buf(512);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        // An injected failure is used up by one request, so it is set again before each call.
        win.fail[kRead] = c.host;
        EXPECT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 1), c.want);
        win.fail[kWrite] = c.host;
        EXPECT_EQ(dsk_pwrite(d, &g, buf.data(), 0, 0, 1), c.want);
    }
    // A failed seek leaves the drive where it was, so the next call seeks.
    win.fail[kSeek] = 1123;
    EXPECT_EQ(dsk_pread(d, &g, buf.data(), 9, 0, 1), DSKE_SEEK_FAIL);
    win.requests.clear();
    EXPECT_EQ(dsk_pread(d, &g, buf.data(), 9, 0, 1), DSKE_OK);
    // The cylinder is remembered only once a seek succeeds; were it stored earlier, this call
    // would read from the wrong place. The rate is unchanged and not sent again.
    EXPECT_EQ(win.codes(), (std::vector<uint32_t>{kSeek, kRead}));
}

TEST_F(Ntwdm, Options) {
    open_a();
    std::vector<std::string> listed;
    char *name = nullptr;
    for (int i = 0; dsk_option_name(d, i, &name) == DSKE_OK; ++i) listed.push_back(name);
    EXPECT_EQ(listed, (std::vector<std::string>{"HEAD", "DOUBLESTEP", "ST0", "ST1", "ST2"}));

    // Three different values in the first three result bytes, so that ST1 returning 0x04 proves
    // the driver picks the right one.
    win.result[0] = 0x40, win.result[1] = 0x04, win.result[2] = 0x20;
    int v = 0;
    ASSERT_EQ(dsk_option_get(d, "ST1", &v), DSKE_OK);
    EXPECT_EQ(v, 0x04);
    EXPECT_EQ(win.sent(kResult).size(), 1u);
    // ST3 is answered, though not listed, by a sense request without input.
    ASSERT_EQ(dsk_option_get(d, "ST3", &v), DSKE_OK);
    EXPECT_EQ(v, win.st3);
    EXPECT_TRUE(win.sent(kSense)[0].in.empty());
    win.fail[kResult] = 21;
    // Host error 21 gives DSKE_NOT_READY on a read, but a failed status request is reported as
    // DSKE_SYSTEM.
    EXPECT_EQ(dsk_option_get(d, "ST0", &v), DSKE_SYSTEM);

    // The status registers exist but cannot be set, hence a bad value and not DSKE_NO_OPTION. That
    // code is for unknown names, and names are matched by case.
    EXPECT_EQ(dsk_option_set(d, "ST1", 0), DSKE_BAD_OPTION_VALUE);
    EXPECT_EQ(dsk_option_set(d, "ST3", 0), DSKE_BAD_OPTION_VALUE);
    EXPECT_EQ(dsk_option_set(d, "HEAD", 2), DSKE_BAD_OPTION_VALUE);
    EXPECT_EQ(dsk_option_set(d, "DOUBLESTEP", -1), DSKE_BAD_OPTION_VALUE);
    EXPECT_EQ(dsk_option_get(d, "ST4", &v), DSKE_NO_OPTION);
    EXPECT_EQ(dsk_option_get(d, "head", &v), DSKE_NO_OPTION);
}

}  // namespace
