// The Win32 floppy driver's way chosen at open, and its NT volume and
// VWIN32 ways, against a stand-in for the Windows calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drives/drvwin.h"
#include "fakewin.h"

using fakewin::Bytes;
using plinth::win::Regs;

namespace {

// The top bit of the version value tells the two families apart: it is clear in 0x0A280105 and set
// in 0xC3B60004.
constexpr uint32_t kNtVersion = 0x0A280105, kWin95Version = 0xC3B60004;
// The two bits of the drive status the tests look at; other bits are masked off before comparing.
constexpr unsigned char kReady = 0x20, kWriteProtect = 0x40;

// Both ways work on the same disc in memory, so a test picks one with open_nt or open_95 and can
// check the outcome against the disc's bytes.
class W32Floppy : public ::testing::Test {
  protected:
    fakewin::Windows win;
    DSK_PDRIVER d = nullptr;
    DSK_GEOMETRY g{};
    void SetUp() override { dsk_std_format(&g, FMT_720K, nullptr, nullptr); }
    void TearDown() override {
        if (d) { EXPECT_EQ(dsk_close(&d), DSKE_OK); }
        EXPECT_EQ(win.open_handles, 0);
    }
    dsk_err_t open(const char *name = "A:") { return plinth::construct_handle(&d, &dc_w32floppy, name, false); }
    void open_nt() {
        win.version = kNtVersion;
        ASSERT_EQ(open(), DSKE_OK);
        // The handle was made for dc_w32floppy, yet after the open it carries the class of the way
        // chosen. All later calls on it therefore go to that way.
        ASSERT_EQ(d->dr_class, &dc_w32volume);
        win.requests.clear();
    }
    void open_95() {
        win.version = kWin95Version;
        ASSERT_EQ(open(), DSKE_OK);
        ASSERT_EQ(d->dr_class, &dc_w32vwin);
        // Only the DOS calls are dropped. A test that counts BIOS calls clears win.bios itself.
        win.dos.clear();
    }
    // Takes a copy, so a later write to the disc does not change it. The range must lie within the
    // disc: offset + n may not pass its end.
    Bytes at(size_t offset, size_t n = 512) const {
        return Bytes(win.disc.bytes.begin() + long(offset), win.disc.bytes.begin() + long(offset + n));
    }
};

TEST_F(W32Floppy, TheHostChoosesTheWayWithoutAFloppyServer) {
    struct Case {
        const char *name;
        uint32_t version;
        dsk_err_t want;
        const DRV_CLASS *way;
        const char *device;
    };
    // The lower-case letter is accepted too, and a name must be exactly a letter and a colon. Each
    // accepted case expects one device to be opened, so the way not taken must leave its own
    // device alone.
    const Case cases[] = {
        {"A:", kNtVersion, DSKE_OK, &dc_w32volume, "\\\\.\\A:"},
        {"a:", kWin95Version, DSKE_OK, &dc_w32vwin, "\\\\.\\vwin32"},
        {"A:\\", kNtVersion, DSKE_REJECTED, nullptr, nullptr},
        {"AB", kNtVersion, DSKE_REJECTED, nullptr, nullptr},
        {"1:", kNtVersion, DSKE_REJECTED, nullptr, nullptr},
        {"B:", kNtVersion, DSKE_REJECTED, nullptr, nullptr},  // no volume \\.\B: here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        win.opened.clear();
        win.version = c.version;
        EXPECT_EQ(open(c.name), c.want);
        if (c.way) {
            EXPECT_EQ(d->dr_class, c.way);
            EXPECT_EQ(win.opened, std::vector<std::string>{c.device});
            // Whichever way was chosen, the handle still reports the name and description of the
            // one floppy driver.
            EXPECT_STREQ(dsk_driver_name(d), "floppy");
            EXPECT_STREQ(dsk_driver_desc(d), "Win32 floppy driver");
            EXPECT_EQ(dsk_close(&d), DSKE_OK);
        }
        EXPECT_EQ(win.open_handles, 0);
    }
}

TEST_F(W32Floppy, VolumeOpenLocksAndCloseLetsGo) {
    open_nt();
    EXPECT_EQ(dsk_close(&d), DSKE_OK);
    // The volume is dismounted while the lock is still held, and only then unlocked. Windows then
    // mounts it afresh and does not go on using what it remembered of the old contents. The order
    // in this list is part of the check.
    EXPECT_EQ(win.codes(),
              (std::vector<uint32_t>{plinth::win::W_FSCTL_DISMOUNT_VOLUME, plinth::win::W_FSCTL_UNLOCK_VOLUME}));

    // A volume that only opens for reading is read only; one that cannot be
    // locked is refused.
    win.writable = false;
    // Failing to open for writing is no reason to refuse the drive: the open succeeds, and the
    // limit shows up later in writes, formats and the status bit.
    ASSERT_EQ(open(), DSKE_OK);
    Bytes buf(512, 1);
    EXPECT_EQ(dsk_pwrite(d, &g, buf.data(), 0, 0, 1), DSKE_READ_ONLY);
    EXPECT_EQ(dsk_ptrack_autoformat(d, &g, 0, 0, 0xE5), DSKE_READ_ONLY);
    unsigned char st = 0;
    EXPECT_EQ(dsk_drive_status(d, &g, 0, &st), DSKE_OK);
    EXPECT_EQ(st & kWriteProtect, kWriteProtect);
    EXPECT_EQ(dsk_close(&d), DSKE_OK);
    win.lockable = false;
    // The volume has been opened by the time the lock is refused, so TearDown's count also checks
    // that this path closes it.
    EXPECT_EQ(open(), DSKE_ACCESS_DENIED);
}

TEST_F(W32Floppy, VolumeSectorsLieAtComputedOffsets) {
    struct Case {
        unsigned cyl, head, sector;
        size_t offset;
    };
    // The offset is ((cylinder * heads + head) * sectors + sector - first sector) * 512. For
    // cylinder 1, head 0, sector 3 that is (18 + 2) * 512 = 10240; the last case is sector 1439 of
    // the disc, counted from 0.
    const Case cases[] = {
        {0, 0, 1, 0},
        {0, 0, 9, 8 * 512},
        {0, 1, 1, 9 * 512},
        {1, 0, 3, (18 + 2) * 512},
        {79, 1, 9, size_t(80 * 2 * 9 - 1) * 512},
    };
    open_nt();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        Bytes buf(512);
        ASSERT_EQ(dsk_pread(d, &g, buf.data(), c.cyl, c.head, c.sector), DSKE_OK);
        EXPECT_EQ(buf, at(c.offset));
        // The fill depends on the sector number, 0x49 for sector 9, so the write cannot pass by
        // finding the old bytes still in place.
        Bytes mine(512, uint8_t(c.sector + 0x40));
        ASSERT_EQ(dsk_pwrite(d, &g, mine.data(), c.cyl, c.head, c.sector), DSKE_OK);
        EXPECT_EQ(at(c.offset), mine);
    }
    // The sector numbering of the geometry counts: from 0x41 on a CPC disc.
    DSK_GEOMETRY sys = g;
    sys.dg_secbase = 0x41;
    Bytes buf(512);
    // Sector 0x42 is the second one when numbering starts at 0x41, so on head 1 it is sector 9 + 1
    // = 10 of the disc. Sector 1 lies below the base and must be refused, not turned into an
    // offset before the track.
    ASSERT_EQ(dsk_pread(d, &sys, buf.data(), 0, 1, 0x42), DSKE_OK);
    EXPECT_EQ(buf, at(10 * 512));
    EXPECT_EQ(dsk_pread(d, &sys, buf.data(), 0, 0, 1), DSKE_NO_ADDRESS_MARK);
}

TEST_F(W32Floppy, VolumeTransfersThatFallShort) {
    open_nt();
    // Filled with 0x77 beforehand, so that the zeros expected in the last 12 bytes can only come
    // from the driver.
    Bytes buf(512, 0x77);
    // Bytes the read did not deliver come back as zeros.
    win.short_by = 12;
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 1), DSKE_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 500), at(0, 500));
    EXPECT_EQ(Bytes(buf.begin() + 500, buf.end()), Bytes(12, 0));

    win.position_fails = true;
    EXPECT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 1), DSKE_NO_ADDRESS_MARK);
    // This switch stays on until reset, unlike short_by, which affects a single read.
    win.position_fails = false;

    // A write past the end of the volume is cut short, and so fails.
    DSK_GEOMETRY big = g;
    // One cylinder more than the disc has: cylinder 80 starts at 80 * 18 * 512 = 737280, exactly
    // where the disc ends. A short read is padded and succeeds, but a short write has lost data
    // and must fail.
    big.dg_cylinders = 81;
    EXPECT_EQ(dsk_pwrite(d, &big, buf.data(), 80, 0, 1), DSKE_NO_DATA);
}

TEST_F(W32Floppy, VolumeHostErrors) {
    struct Case {
        uint32_t host;
        dsk_err_t want;
        bool named;  // written to the error stream as untranslated
    };
    // Only 87 has no translation. It still yields DSKE_NO_DATA, and the driver says so on the
    // error stream; the others must stay silent.
    const Case cases[] = {
        {1, DSKE_BAD_PARAMETER, false}, {2, DSKE_NOT_READY, false},  {3, DSKE_NOT_READY, false},
        {19, DSKE_READ_ONLY, false},    {21, DSKE_NOT_READY, false}, {23, DSKE_DATA_ERROR, false},
        {87, DSKE_NO_DATA, true},
    };
    open_nt();
    Bytes buf(512);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        win.fail['R'] = c.host;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 1), c.want);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, c.named ? "PLINTH bug: Not translating error case: host error 87\n" : "");
        win.fail['W'] = c.host;
        ::testing::internal::CaptureStderr();
        // Writes translate the host's errors as reads do. Their message is captured too, just to
        // keep it out of the test output.
        EXPECT_EQ(dsk_pwrite(d, &g, buf.data(), 0, 0, 1), c.want);
        ::testing::internal::GetCapturedStderr();
    }
}

TEST_F(W32Floppy, VolumeFormatsKnownMediaOnly) {
    struct Case {
        dsk_format_t format;
        int cylinders;    // 0: as the format has it
        uint32_t medium;  // 0: refused
    };
    // The geometry has to match a known medium as a whole: 360K with 41 cylinders is refused
    // although its other values fit.
    const Case cases[] = {
        {FMT_360K, 0, 6},  {FMT_720K, 0, 5}, {FMT_1440K, 0, 2}, {FMT_180K, 0, 9},
        {FMT_160K, 0, 10}, {FMT_320K, 0, 7}, {FMT_360K, 41, 0}, {FMT_CPCDATA, 0, 0},
    };
    open_nt();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        win.requests.clear();
        DSK_GEOMETRY f;
        dsk_std_format(&f, c.format, nullptr, nullptr);
        if (c.cylinders) f.dg_cylinders = dsk_pcyl_t(c.cylinders);
        const dsk_err_t err = dsk_ptrack_autoformat(d, &f, 3, 1, 0xE5);
        if (!c.medium) {
            EXPECT_EQ(err, DSKE_BAD_FORMAT);
            // The refusal comes before the host is asked, so a format it cannot do leaves the disc
            // untouched.
            EXPECT_TRUE(win.requests.empty());
            continue;
        }
        ASSERT_EQ(err, DSKE_OK);
        // One track takes one request. Its block is five 32-bit numbers, low byte first: the
        // medium, first and last cylinder, first and last head.
        ASSERT_EQ(win.requests.size(), 1u);
        EXPECT_EQ(win.requests[0].code, plinth::win::W_IOCTL_DISK_FORMAT_TRACKS);
        // Medium type, then cylinders 3 to 3 and heads 1 to 1.
        EXPECT_EQ(win.requests[0].in,
                  (Bytes{uint8_t(c.medium), 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    }
    // The system numbers the sectors itself, from 1; headers that ask for
    // other IDs are refused rather than quietly ignored.
    std::vector<DSK_FORMAT> headers(9);
    // The sector numbers run from 9 down to 1. This is accepted, so the check is about which IDs
    // are asked for, not their order.
    for (unsigned i = 0; i < 9; ++i) headers[i] = {3, 1, 9 - i, 512};
    EXPECT_EQ(dsk_pformat(d, &g, 3, 1, headers.data(), 0xE5), DSKE_OK);
    headers[4].fmt_sector = 0x45;
    EXPECT_EQ(dsk_pformat(d, &g, 3, 1, headers.data(), 0xE5), DSKE_BAD_FORMAT);
    // The sector number is right again, but the head is 0 on a track of head 1, which is enough to
    // refuse the whole track.
    headers[4] = {3, 0, 5, 512};
    EXPECT_EQ(dsk_pformat(d, &g, 3, 1, headers.data(), 0xE5), DSKE_BAD_FORMAT);
    win.fail[plinth::win::W_IOCTL_DISK_FORMAT_TRACKS] = 21;
    // In a format, host error 21 becomes DSKE_SEEK_FAIL, where a read or write reports
    // DSKE_NOT_READY.
    EXPECT_EQ(dsk_ptrack_autoformat(d, &g, 3, 1, 0xE5), DSKE_SEEK_FAIL);
}

TEST_F(W32Floppy, VolumeGeometry) {
    struct Case {
        unsigned cylinders, heads, sectors;
        Bytes boot;  // the first bytes of sector 1, and its last
        uint8_t last;
        dsk_rate_t rate;
        unsigned rwgap, fmtgap;
        dsk_sides_t sides;
    };
    // Rate and gaps follow from the sector count: 18 gives the high-density rate, 10 the small
    // gaps 12 and 23. The sides follow from sector 1: a start of 3, 0x82 or 0, 0x02 means
    // SIDES_OUTBACK, while 3, 0x81 does not. A last byte of 0x90 also means SIDES_OUTBACK, even
    // when the start looks like a PC boot sector.
    const Case cases[] = {
        {80, 2, 9, {0xEB, 0x3C}, 0, RATE_SD, 42, 82, SIDES_ALT},
        {80, 2, 18, {0xEB, 0x3C}, 0, RATE_HD, 27, 80, SIDES_ALT},
        {40, 2, 8, {0xEB, 0x3C}, 0, RATE_SD, 42, 80, SIDES_ALT},
        {80, 2, 10, {0xEB, 0x3C}, 0, RATE_SD, 12, 23, SIDES_ALT},
        {80, 2, 9, {3, 0x82}, 0, RATE_SD, 42, 82, SIDES_OUTBACK},
        {80, 2, 9, {0, 0x02}, 0, RATE_SD, 42, 82, SIDES_OUTBACK},
        {80, 2, 9, {3, 0x81}, 0, RATE_SD, 42, 82, SIDES_ALT},
        {80, 2, 9, {0xEB, 0x3C}, 0x90, RATE_SD, 42, 82, SIDES_OUTBACK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sectors);
        // The disc is rebuilt for each case, which also removes the marks the previous case put in
        // sector 1. It has to be in place before the geometry is asked for.
        win.disc.make(c.cylinders, c.heads, c.sectors, 512);
        std::copy(c.boot.begin(), c.boot.end(), win.disc.bytes.begin());
        win.disc.bytes[511] = c.last;
        open_nt();
        DSK_GEOMETRY got{};
        ASSERT_EQ(dsk_getgeom(d, &got), DSKE_OK);
        EXPECT_EQ(got.dg_cylinders, c.cylinders);
        EXPECT_EQ(got.dg_heads, c.heads);
        EXPECT_EQ(got.dg_sectors, c.sectors);
        EXPECT_EQ(got.dg_secbase, 1u);
        EXPECT_EQ(got.dg_secsize, 512u);
        EXPECT_EQ(got.dg_datarate, c.rate);
        EXPECT_EQ(got.dg_rwgap, c.rwgap);
        EXPECT_EQ(got.dg_fmtgap, c.fmtgap);
        EXPECT_EQ(got.dg_sidedness, c.sides);
        EXPECT_EQ(dsk_close(&d), DSKE_OK);
    }
}

TEST_F(W32Floppy, VolumeWithoutADisc) {
    open_nt();
    win.media_present = false;
    // Starts with the ready bit set, so the driver has to clear it. A missing disc is an answer,
    // not an error, and the call itself returns DSKE_OK.
    unsigned char st = kReady;
    EXPECT_EQ(dsk_drive_status(d, &g, 0, &st), DSKE_OK);
    EXPECT_EQ(st & (kReady | kWriteProtect), 0);
    win.fail[plinth::win::W_IOCTL_DISK_GET_DRIVE_GEOMETRY] = 21;
    DSK_GEOMETRY got{};
    EXPECT_EQ(dsk_getgeom(d, &got), DSKE_NOT_READY);
}

TEST_F(W32Floppy, Vwin32OpenRefusesOtherDrives) {
    struct Case {
        const char *what;
        bool remote;
        uint16_t media_error;
        const char *fstype;
        int lock_level;
        dsk_err_t want;
        int readonly;
    };
    // A network drive is refused only when both signs agree: the drive is remote and the media ID
    // fails with code 1. Either one alone, or a remote drive with failure 0x15, still opens. A
    // disc without a readable ID can therefore be used.
    const Case cases[] = {
        {"floppy", false, 0, "FAT12   ", 0, DSKE_OK, 0},
        {"CD-ROM", false, 0, "CDROM   ", 0, DSKE_REJECTED, 0},
        {"CD (ISO)", false, 0, "CD001   ", 0, DSKE_REJECTED, 0},
        {"audio CD", false, 0, "CDAUDIO ", 0, DSKE_REJECTED, 0},
        {"network drive", true, 1, "", 0, DSKE_REJECTED, 0},
        {"no media ID", false, 1, "", 0, DSKE_OK, 0},
        {"remote, other failure", true, 0x15, "", 0, DSKE_OK, 0},
        {"read lock only", false, 0, "FAT12   ", 1, DSKE_OK, 1},
        {"no lock", false, 0, "FAT12   ", 2, DSKE_ACCESS_DENIED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All of this is asked during the open, so it must be set first.
        win.remote_drive = c.remote;
        win.media_id_error = c.media_error;
        win.fstype = c.fstype;
        win.lock_level = c.lock_level;
        win.version = kWin95Version;
        win.dos.clear();
        ASSERT_EQ(open(), c.want);
        if (c.want != DSKE_OK) {
            EXPECT_EQ(win.open_handles, 0);
            continue;
        }
        ASSERT_EQ(d->dr_class, &dc_w32vwin);
        // Is-remote, media ID and the lock all name drive A as 1.
        for (const Regs &r : win.dos) EXPECT_EQ(r.ebx & 0xFF, 1u);
        // The lock is the last DOS call of an open. This is a reference into win.dos, so it must
        // not be used after the clear below.
        const Regs &lock = win.dos.back();
        EXPECT_EQ(lock.ecx, 0x084Au);
        // The low byte is the drive and the next one the lock level. When level 0 is not granted
        // the driver settles for level 1 and becomes read only; when that fails too, the open is
        // refused.
        EXPECT_EQ(lock.ebx, c.readonly ? 0x0101u : 0x0001u);
        EXPECT_EQ(lock.edx, c.readonly ? 1u : 0u);
        Bytes buf(512);
        EXPECT_EQ(dsk_pwrite(d, &g, buf.data(), 0, 0, 1), c.readonly ? DSKE_READ_ONLY : DSKE_OK);
        win.dos.clear();
        EXPECT_EQ(dsk_close(&d), DSKE_OK);
        ASSERT_EQ(win.dos.size(), 1u);
        // Closing makes exactly one DOS call, the unlock that matches the lock taken at open.
        EXPECT_EQ(win.dos[0].ecx, 0x086Au);
    }
}

TEST_F(W32Floppy, Vwin32BiosTransfers) {
    open_95();
    Bytes buf(512);
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 5, 1, 7), DSKE_OK);
    EXPECT_EQ(buf, Bytes(win.disc.sector(5, 1, 7), win.disc.sector(5, 1, 7) + 512));
    // AX 0201h; CH cylinder, CL sector; DH head, DL drive 0.
    EXPECT_EQ(win.bios.back().eax, 0x0201u);
    EXPECT_EQ(win.bios.back().ecx, 0x0507u);
    EXPECT_EQ(win.bios.back().edx, 0x0100u);

    // The BIOS moves whole sectors of the disc's size, whatever the caller's
    // geometry says; the caller gets only what it asked for.
    DSK_GEOMETRY small = g;
    small.dg_secsize = 256;
    Bytes part(256);
    // The buffer holds just 256 bytes while the BIOS delivers 512, so the driver must not let it
    // write there directly, or it would run past the end.
    ASSERT_EQ(dsk_pread(d, &small, part.data(), 5, 1, 7), DSKE_OK);
    EXPECT_EQ(part, Bytes(buf.begin(), buf.begin() + 256));
    // Only the result is checked; the 256 bytes are the ones just read from this same sector.
    ASSERT_EQ(dsk_pwrite(d, &small, part.data(), 5, 1, 7), DSKE_OK);

    Bytes mine(512, 0x3C);
    ASSERT_EQ(dsk_pwrite(d, &g, mine.data(), 2, 0, 1), DSKE_OK);
    EXPECT_EQ(win.bios.back().eax, 0x0301u);
    EXPECT_EQ(Bytes(win.disc.sector(2, 0, 1), win.disc.sector(2, 0, 1) + 512), mine);

    ASSERT_EQ(dsk_ptrack_autoformat(d, &g, 4, 1, 0xE5), DSKE_OK);
    // AH 05h is format and AL the nine sectors of the track. CL is 0, since a whole track has no
    // sector number.
    EXPECT_EQ(win.bios.back().eax, 0x0509u);
    EXPECT_EQ(win.bios.back().ecx, 0x0400u);
    EXPECT_EQ(win.bios.back().edx, 0x0100u);

    struct Case {
        uint8_t status;
        dsk_err_t want;
    };
    // Several statuses share a library code, such as 08h and 09h or 0Ch and 40h. One without a
    // translation, AAh here, becomes DSKE_UNKNOWN.
    const Case cases[] = {
        {0x01, DSKE_BAD_PARAMETER}, {0x02, DSKE_NO_ADDRESS_MARK},   {0x03, DSKE_READ_ONLY},
        {0x04, DSKE_NO_DATA},       {0x06, DSKE_DISC_CHANGED},      {0x08, DSKE_OVERRUN},
        {0x09, DSKE_OVERRUN},       {0x0C, DSKE_SEEK_FAIL},         {0x40, DSKE_SEEK_FAIL},
        {0x10, DSKE_DATA_ERROR},    {0x20, DSKE_CONTROLLER_FAILED}, {0x31, DSKE_NOT_READY},
        {0x80, DSKE_NOT_READY},     {0xAA, DSKE_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.status));
        // Stays in force for every transfer until changed, so trying again cannot hide the error.
        win.bios_fail = c.status;
        EXPECT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 1), c.want);
    }
}

TEST_F(W32Floppy, Vwin32SectorIdTriesTheUsualFirstSectors) {
    struct Case {
        unsigned secbase;
        int fm;
        dsk_err_t want;
        unsigned sector;
        size_t reads;
    };
    // The driver cannot read an ID this way, so it reads sectors 1, 0x41 and 0xC1 in turn and
    // reports the first that answers. With numbering from 0x41 the first read fails and the second
    // succeeds, hence 2 reads. From 0x21 all three fail, and the ID still holds the last one
    // tried. FM is refused before any read.
    const Case cases[] = {
        {1, 0, DSKE_OK, 1, 1},        // PC and +3
        {0x41, 0, DSKE_OK, 0x41, 2},  // CPC system
        {0xC1, 0, DSKE_OK, 0xC1, 3},  // CPC data
        {0x21, 0, DSKE_NO_DATA, 0xC1, 3},
        {1, 1, DSKE_NO_ADDRESS_MARK, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.secbase);
        win.disc.make(40, 1, 9, 512, c.secbase);
        open_95();
        // Opening may have left BIOS calls behind, and those of the previous case are still there.
        // Only the calls for the sector ID are to be counted.
        win.bios.clear();
        DSK_GEOMETRY sg = g;
        sg.dg_fm = c.fm;
        DSK_FORMAT id{};
        EXPECT_EQ(dsk_psecid(d, &sg, 3, 0, &id), c.want);
        EXPECT_EQ(win.bios.size(), c.reads);
        if (c.reads) {
            EXPECT_EQ(id.fmt_cylinder, 3u);
            EXPECT_EQ(id.fmt_head, 0u);
            EXPECT_EQ(id.fmt_sector, c.sector);
            EXPECT_EQ(id.fmt_secsize, 512u);
        }
        EXPECT_EQ(dsk_close(&d), DSKE_OK);
    }
}

TEST_F(W32Floppy, Vwin32DriveStatus) {
    struct Case {
        uint8_t type, change;
        unsigned char want;
    };
    // The change status matters only for type 2, where 6 still counts as ready and 0x80 does not.
    // Type 3 is ready even with 0x80. The write-protect bit stays clear in all of them.
    const Case cases[] = {
        {0, 0, 0},          // no drive
        {1, 0, kReady},     // no change line
        {2, 0, kReady},     // disc unchanged
        {2, 6, kReady},     // changed, but there
        {2, 0x80, 0},       // drive not ready
        {3, 0x80, kReady},  // a hard disc
    };
    open_95();
    for (const Case &c : cases) {
        // Type and status are joined into one number for the trace: type 2 with status 6 shows as
        // 518.
        SCOPED_TRACE(int(c.type) * 256 + c.change);
        win.disk_type = c.type;
        win.change_status = c.change;
        unsigned char st = 0;
        EXPECT_EQ(dsk_drive_status(d, &g, 0, &st), DSKE_OK);
        EXPECT_EQ(st & (kReady | kWriteProtect), c.want);
    }
}

}  // namespace
