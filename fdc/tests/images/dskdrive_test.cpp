// The DSK-file drive behind the controller, driven through the controller's
// registers as a host emulator drives it, on image files built in code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include <ferrule/le.h>

#include "765.h"
#include "dskfixture.h"
#include "fdchost.h"
#include <ferrule/child.h>

namespace {

using namespace fdcimg;

Bytes sector_data(int c, int h, int r, size_t n = 512) { return pattern_bytes(c, h, r, n); }

class DskDrive : public ::testing::Test {
  protected:
    TempDir tmp;
    std::string file = tmp.path("disc.dsk");
    FDRV_PTR drive = fd_newdsk();
    FdcHost host{drive};

    void SetUp() override {
        ASSERT_NE(drive, nullptr);
        fd_setheads(drive, 1);
        fd_setcyls(drive, 40);
    }
    void TearDown() override { fd_destroy(&drive); }

    // Writes the image and names it in the drive.
    void insert(const FxDisc &disc) {
        ASSERT_TRUE(write_bytes(file, build(disc)));
        fdd_setfilename(drive, file.c_str());
    }
    DSK_FLOPPY_DRIVE *dsk() const { return reinterpret_cast<DSK_FLOPPY_DRIVE *>(drive); }
    Bytes image() const { return read_bytes(file); }
};

// ------------------------------------------------------------ opening

TEST_F(DskDrive, OpensOnlyWhenAskedWithTheMotorRunning) {
    insert(plain_disc(false, 2, 1, 9, 1, 2));
    host.motor(false);
    EXPECT_EQ(fd_isready(drive), 0);
    EXPECT_EQ(dsk()->fdd_fp, nullptr);
    host.motor(true);
    EXPECT_EQ(fd_isready(drive), 1);
    EXPECT_NE(dsk()->fdd_fp, nullptr);
    EXPECT_EQ(fd_getreadonly(drive), 0);
    // A new name ejects the disc; the change latch says so. (The controller
    // clears the latch on a reset.)
    drive->fd_changed = 0;
    fdd_setfilename(drive, file.c_str());
    EXPECT_EQ(dsk()->fdd_fp, nullptr);
    EXPECT_EQ(fd_changed(drive), 1);
    EXPECT_STREQ(fdd_getfilename(drive), file.c_str());
}

TEST_F(DskDrive, RefusesWhatIsNotAnImageAndForgetsTheName) {
    struct Case {
        const char *what;
        Bytes bytes;  // empty: no file at all
        const char *message;
    };
    Bytes not_dsk(256, 'X');
    Bytes edsk = build(plain_disc(true, 1, 1, 1, 1, 2));
    const Case cases[] = {
        {"missing file", {}, "Could not open "},
        {"short header", Bytes(100, 'M'), "Could not load DSK file header: "},
        {"wrong signature", not_dsk, " is not in DSK or extended DSK format\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(file.c_str());
        if (!c.bytes.empty()) { ASSERT_TRUE(write_bytes(file, c.bytes)); }
        fdd_setfilename(drive, file.c_str());
        LogCapture log;
        EXPECT_EQ(fd_isready(drive), 0);
        EXPECT_TRUE(log.has(c.message)) << (log.lines().empty() ? "" : log.lines()[0]);
        EXPECT_TRUE(log.has(file));
        EXPECT_STREQ(fdd_getfilename(drive), "");
        EXPECT_EQ(host.rw(kRead, 0, 0, 0, 1, 2).result, (Bytes{0x48, 0, 0, 0, 0, 1, 2}));  // not ready
    }
    // Either signature is accepted.
    ASSERT_TRUE(write_bytes(file, edsk));
    fdd_setfilename(drive, file.c_str());
    EXPECT_EQ(fd_isready(drive), 1);
}

TEST_F(DskDrive, ReadOnlyFileOpensProtected) {
    insert(plain_disc(false, 2, 1, 9, 1, 2));
    fdd_setfilename(drive, "");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(file.substr(0, file.rfind('/')).c_str(), 0755), 0);
    const Bytes before = image();
    const std::string failure = ferrule::in_child(
        [&]() -> std::string {
            LogCapture log;
            fdd_setfilename(drive, file.c_str());
            if (!fd_isready(drive)) return "did not open";
            if (fd_getreadonly(drive) != 1) return "read-only flag not set";
            if (!log.has("Could only open " + file + " read-only.")) return "no read-only message";
            const Bytes protected_result{0x40, 0x02, 0x00};
            Outcome w = host.rw(kWrite, 0, 0, 0, 1, 2, Bytes(512, 0x11));
            if (!std::equal(protected_result.begin(), protected_result.end(), w.result.begin()))
                return "write not refused";
            Outcome f = host.format(0, 2, ids(0, 0, 9, 1, 2));
            if (!std::equal(protected_result.begin(), protected_result.end(), f.result.begin()))
                return "format not refused";
            if (host.rw(kRead, 0, 0, 0, 1, 2).data != sector_data(0, 0, 1)) return "read failed";
            // The drive's own write path refuses too, not only the controller.
            Bytes buf(512, 0x22);
            if (fd_write_sector(drive, 0, 0, 0, 1, buf.data(), 512, 0, 0, 1, 0) != FDERR_READ_ONLY)
                return "drive wrote";
            fd_eject(drive);
            if (fd_getreadonly(drive) != 1) return "read-only flag lost on eject";
            return "";
        },
        true);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(image(), before);
}

// -------------------------------------------------------------- status

TEST_F(DskDrive, StatusLinesFollowTypeMotorAndMedium) {
    insert(plain_disc(false, 3, 1, 9, 1, 2));
    struct Case {
        int type, heads;
        bool motor, medium, protect;
        int cylinder;
        uint8_t st3;
    };
    const Case cases[] = {
        {0, 1, true, true, false, 0, 0x30},  {0, 1, false, true, false, 0, 0x50},  // not ready reads as protected
        {0, 1, false, true, false, 2, 0x40}, {0, 1, true, false, false, 0, 0x50},
        {0, 1, true, true, true, 0, 0x70},   {0, 2, true, true, false, 1, 0x28},
        {1, 1, false, true, false, 0, 0x50}, {2, 1, false, true, false, 0, 0x40},  // track 0 only while the motor runs
        {2, 1, true, true, false, 0, 0x30},  {3, 1, false, true, false, 0, 0x10},  // no protect line without a disc
        {3, 1, true, true, true, 0, 0x70},   {3, 1, true, false, true, 0, 0x10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " motor " << c.motor << " medium " << c.medium
                                        << " protect " << c.protect << " cyl " << c.cylinder);
        fd_settype(drive, c.type);
        fd_setheads(drive, c.heads);
        fd_setreadonly(drive, c.protect);
        fdd_setfilename(drive, file.c_str());
        host.motor(true);
        host.seek(c.cylinder);
        if (!c.medium) fdd_setfilename(drive, "");
        host.motor(c.motor);
        EXPECT_EQ(fdd_drive_status(drive), c.st3);
        // SENSE DRIVE STATUS adds head and unit.
        EXPECT_EQ(host.sense_drive(1), c.st3 | 0x04);
    }
}

// ------------------------------------------------------------- reading

TEST_F(DskDrive, DeletedDataMarksAndSkipping) {
    FxDisc disc = plain_disc(false, 2, 1, 5, 1, 2);
    disc.list[0].sectors[1].st2 = 0x40;  // R=2 deleted
    disc.list[0].sectors[4].st2 = 0x40;  // R=5, the last, deleted
    insert(disc);
    struct Case {
        const char *what;
        uint8_t cmd;
        int r, eot;
        Bytes data;
        Bytes result;
    };
    const Case cases[] = {
        // The other mark ends the run after its sector, normally.
        {"deleted sector read as data", kRead, 2, 2, sector_data(0, 0, 2), {0, 0, 0x40, 1, 0, 1, 2}},
        {"skipped to the next record", kRead | kSk, 2, 3, sector_data(0, 0, 3), {0x40, 0x80, 0, 1, 0, 1, 2}},
        {"skipped off the track", kRead | kSk, 5, 6, {}, {0x40, 0x04, 0, 0, 0, 6, 2}},
        {"normal sector read as deleted", kReadDel, 1, 1, sector_data(0, 0, 1), {0, 0, 0x40, 1, 0, 1, 2}},
        {"deleted sector read as deleted", kReadDel, 2, 2, sector_data(0, 0, 2), {0x40, 0x80, 0, 1, 0, 1, 2}},
        {"normal sector skipped for deleted", kReadDel | kSk, 1, 2, sector_data(0, 0, 2), {0x40, 0x80, 0, 1, 0, 1, 2}},
        // No sector delivered, so no mark met.
        {"missing record asked as deleted", kReadDel, 9, 9, {}, {0x40, 0x04, 0, 0, 0, 9, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = host.rw(c.cmd, 0, 0, 0, c.r, 2, {}, 0xFF, c.eot);
        EXPECT_EQ(o.data, c.data);
        EXPECT_EQ(o.result, c.result);
    }
}

// The ID's N must match the command's; the stored length then decides.
TEST_F(DskDrive, SectorsStoredOtherThanTheirSize) {
    FxDisc disc;
    disc.extended = true;
    disc.tracks = 1;
    FxTrack t;
    FxSector big{0, 0, 1, 2, 0, 0, pattern_bytes(0, 0, 1, 6144)};   // twelve stored copies' worth
    FxSector small{0, 0, 2, 1, 0, 0, pattern_bytes(0, 0, 2, 256)};  // a 256-byte sector
    FxSector cut{0, 0, 3, 2, 0, 0, pattern_bytes(0, 0, 3, 200)};    // stored shorter than its size
    t.sectors = {big, small, cut};
    disc.list = {t};
    insert(disc);
    Bytes short_data = pattern_bytes(0, 0, 3, 200);
    short_data.resize(512, 0);
    struct Case {
        int r, n, dtl;
        Bytes data;
        Bytes result;
    };
    const Case cases[] = {
        {1, 2, 0xFF, pattern_bytes(0, 0, 1, 512), {0x40, 0x20, 0x20, 0, 0, 1, 2}},
        {2, 1, 0xFF, pattern_bytes(0, 0, 2, 256), {0x40, 0x80, 0, 1, 0, 1, 1}},
        {3, 2, 0xFF, short_data, {0x40, 0x20, 0x20, 0, 0, 3, 2}},
        {2, 2, 0xFF, {}, {0x40, 0x04, 0, 0, 0, 2, 2}},  // no ID with that size
        {1, 0, 0x80, {}, {0x40, 0x04, 0, 0, 0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.r);
        const Outcome o = host.rw(kRead, 0, 0, 0, c.r, c.n, {}, c.dtl);
        EXPECT_EQ(o.data, c.data);
        EXPECT_EQ(o.result, c.result);
    }
}

TEST_F(DskDrive, IdsThatDoNotMatchTheCommand) {
    FxDisc disc = plain_disc(false, 2, 1, 4, 1, 2);
    disc.list[1].sectors[2].c = 9;  // cylinder 1, R=3 claims cylinder 9
    insert(disc);
    host.seek(1);
    LogCapture log;
    EXPECT_EQ(host.rw(kRead, 0, 1, 0, 3, 2).result, (Bytes{0x40, 0x04, 0, 1, 0, 3, 2}));
    EXPECT_TRUE(log.has("FDC: Looking for cyl=1 head=0 but found cyl=9 head=0\n"));
    EXPECT_EQ(host.rw(kRead, 0, 1, 0, 7, 2).result, (Bytes{0x40, 0x04, 0, 1, 0, 7, 2}));  // no such record
    EXPECT_EQ(host.rw(kRead, 0, 9, 0, 3, 2).data, sector_data(1, 0, 3));                  // asked for as it is recorded
    // A track whose block is not a Track-Info block.
    fd_eject(drive);
    Bytes img = build(disc);
    img[256] = 'X';
    insert(disc);
    ASSERT_TRUE(write_bytes(file, img));
    host.seek(0);
    log.clear();
    EXPECT_EQ(host.rw(kRead, 0, 0, 0, 1, 2).result, (Bytes{0x40, 0x05, 0, 0, 0, 1, 2}));
    EXPECT_TRUE(log.has("FDC: Did not find track 0 header at 0x100 in " + file + "\n"));
}

TEST_F(DskDrive, ReadIdWalksTheSectorListAndFindsNoneOnAnEmptyTrack) {
    FxDisc disc = plain_disc(false, 3, 1, 0, 1, 2);
    disc.list[0] = plain_track(0, 0, 3, 1, 2);
    disc.list[0].sectors[0].r = 7;              // list order, not record order
    disc.list[2] = plain_track(2, 0, 0, 1, 2);  // formatted with no sectors
    insert(disc);
    Bytes seen;
    for (int i = 0; i < 4; ++i) {
        const Outcome o = host.read_id();
        ASSERT_EQ(o.result.size(), 7u);
        EXPECT_EQ(Bytes(o.result.begin(), o.result.begin() + 3), (Bytes{0, 0, 0}));
        seen.push_back(o.result[5]);
    }
    EXPECT_EQ(seen, (Bytes{7, 2, 3, 7}));
    // Any other command starts the walk again.
    host.rw(kRead, 0, 0, 0, 2, 2);
    EXPECT_EQ(host.read_id().result, (Bytes{0, 0, 0, 0, 0, 7, 2}));
    // No ID to find: an empty sector list, and a track beyond the file.
    for (int c : {2, 3}) {
        SCOPED_TRACE(c);
        host.seek(c);
        const Outcome o = host.read_id();
        EXPECT_EQ(Bytes(o.result.begin(), o.result.begin() + 3), (Bytes{0x40, 0x01, 0x00}));
    }
}

TEST_F(DskDrive, ReadTrackDeliversTheTrackData) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "standard");
        FxDisc disc = plain_disc(extended, 2, 1, 9, 1, 2);
        disc.list[1].sectors[0].h = 1;  // first ID of cylinder 1 names head 1
        insert(disc);
        host.seek(0);
        Outcome o = host.rw(kReadTrack, 0, 0, 0, 1, 2, {}, 0xFF, 9);
        ASSERT_EQ(o.data.size(), 4608u);
        for (int r = 1; r <= 9; ++r)
            EXPECT_TRUE(
                std::equal(o.data.begin() + (r - 1) * 512, o.data.begin() + r * 512, sector_data(0, 0, r).begin()));
        EXPECT_EQ(o.result, (Bytes{0x40, 0x80, 0, 0, 0, 1, 2}));
        // With the terminal count after the last byte: a normal end.
        EXPECT_EQ(host.rw_tc(kReadTrack, 0, 0, 0, 1, 2, 9, 4608).result, (Bytes{0, 0, 0, 0, 0, 1, 2}));
        host.seek(1);
        EXPECT_EQ(host.rw(kReadTrack, 0, 1, 0, 1, 2).result, (Bytes{0x40, 0x04, 0, 1, 0, 1, 2}));
    }
}

// ------------------------------------------------------------- writing

TEST_F(DskDrive, WritesLandInTheImage) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "standard");
        FxDisc disc = plain_disc(extended, 3, 1, 9, 1, 2);
        insert(disc);
        host.seek(1);
        const Bytes a(512, 0xA1), b(512, 0xB2), c(512, 0xC3);
        const Bytes ended{0x40, 0x80, 0, 2, 0, 1, 2};  // one sector, no terminal count
        EXPECT_EQ(host.rw(kWrite, 0, 1, 0, 3, 2, a).result, ended);
        EXPECT_EQ(host.rw(kWriteDel, 0, 1, 0, 4, 2, b).result, ended);
        EXPECT_EQ(host.rw(kWriteDel, 0, 1, 0, 5, 2, c).result, ended);
        EXPECT_EQ(host.rw(kWrite, 0, 1, 0, 5, 2, b).result, ended);  // the mark goes again
        disc.list[1].sectors[2].data = a;
        disc.list[1].sectors[3].data = b;
        disc.list[1].sectors[3].st2 = 0x40;
        disc.list[1].sectors[4].data = b;
        EXPECT_EQ(image(), build(disc));
        // Read back as the controller sees it.
        EXPECT_EQ(host.rw(kReadDel, 0, 1, 0, 4, 2).result, ended);
        EXPECT_EQ(host.rw(kRead, 0, 1, 0, 3, 2).data, a);
    }
}

// ----------------------------------------------------------- formatting

TEST_F(DskDrive, FormattingGrowsANewStandardImage) {
    fdd_setfilename(drive, file.c_str());
    ASSERT_EQ(fdd_new_dsk(drive), 1);
    const Bytes fresh = image();
    ASSERT_EQ(fresh.size(), 256u);
    EXPECT_EQ(std::string(fresh.begin(), fresh.begin() + 41),
              std::string("MV - CPCEMU Disk-File\r\nDisk-Info\r\n(EMBER)"));
    EXPECT_EQ(std::count(fresh.begin() + 41, fresh.end(), 0), 256 - 41);

    ASSERT_EQ(host.seek(-1), (Bytes{0x20, 0}));
    // CPC data format IDs: the gap of the command is not the drive's to know.
    {
        LogCapture log(4);
        EXPECT_EQ(host.format(0, 2, ids(0, 0, 9, 0xC1, 2)).result, (Bytes{0, 0, 0, 2, 9, 0x52, 0xE5}));
        EXPECT_TRUE(log.has("fdc_format: 0, 0 -> 0 [9]\n"));
        EXPECT_TRUE(log.has("00 00 c9 02\n"));
        EXPECT_TRUE(log.has("fdc_format: trklen = 4864\n"));
        EXPECT_TRUE(log.has("trklen=1300 trkno=0 img_trklen=1300 trkoff=100\n"));
    }
    Bytes img = image();
    ASSERT_EQ(img.size(), 256u + 4864);
    EXPECT_EQ(img[0x30], 1);
    EXPECT_EQ(img[0x31], 1);
    EXPECT_EQ(ferrule::le16(&img[0x32]), 4864);
    const uint8_t *ti = &img[256];
    EXPECT_EQ(std::string(ti, ti + 13), std::string("Track-Info\r\n\0", 13));
    EXPECT_EQ((Bytes{ti[0x10], ti[0x11], ti[0x14], ti[0x15], ti[0x16], ti[0x17]}), (Bytes{0, 0, 2, 9, 0, 0xE5}));
    EXPECT_EQ((Bytes(ti + 0x18 + 8 * 8, ti + 0x18 + 8 * 9)), (Bytes{0, 0, 0xC9, 2, 0, 0, 0, 0}));
    EXPECT_EQ(std::count(img.begin() + 512, img.end(), 0xE5), 4608);

    host.seek(1);
    EXPECT_EQ(host.format(0, 2, ids(1, 0, 9, 0xC1, 2)).result[0], 0);
    EXPECT_EQ(image().size(), 256u + 2 * 4864);
    EXPECT_EQ(image()[0x30], 2);
    EXPECT_EQ(host.rw(kRead, 0, 1, 0, 0xC5, 2).data, Bytes(512, 0xE5));

    // With two tracks on one side, head 1 would move track 1: refused.
    const Bytes before = image();
    EXPECT_EQ(host.format(1, 2, ids(1, 1, 9, 0xC1, 2)).result, (Bytes{0x44, 0x02, 0, 2, 9, 0x52, 0xE5}));
    // A track larger than the image's tracks, and more sectors than a list holds.
    host.seek(2);
    EXPECT_EQ(host.format(0, 2, ids(2, 0, 10, 1, 2)).result[1], 0x02);
    EXPECT_EQ(host.format(0, 0, ids(2, 0, 30, 1, 0)).result[1], 0x02);
    EXPECT_EQ(image(), before);
    EXPECT_EQ(0, std::memcmp(dsk()->fdd_disk_header, before.data(), 256));
}

// Some imaging tools append a block after the last track ("Offset-Info").
// A track formatted past the end goes where the block was, and the block
// moves on past it, whole; a cylinder skipped on the way is zero.
TEST_F(DskDrive, FormattingPastTheEndMovesTheBytesAfterTheLastTrack) {
    const std::string trailer("Offset-Info\r\n\0\x10\x02\0\x20\x04", 19);
    Bytes original = build(plain_disc(false, 2, 1, 9, 1, 2));
    original.insert(original.end(), trailer.begin(), trailer.end());
    ASSERT_TRUE(write_bytes(file, original));
    fdd_setfilename(drive, file.c_str());
    host.seek(2);
    EXPECT_EQ(host.format(0, 2, ids(2, 0, 9, 1, 2), 0xF6).result[0], 0);
    host.seek(4);
    EXPECT_EQ(host.format(0, 2, ids(4, 0, 9, 1, 2), 0xF7).result[0], 0);
    const Bytes img = image();
    ASSERT_EQ(img.size(), 256 + 5 * 4864 + trailer.size());
    EXPECT_EQ(img[0x30], 5);
    EXPECT_TRUE(std::equal(original.begin() + 0x100, original.begin() + 0x100 + 2 * 4864, img.begin() + 0x100));
    EXPECT_EQ(std::count(img.begin() + 256 + 3 * 4864, img.begin() + 256 + 4 * 4864, 0), 4864);
    EXPECT_EQ(std::string(img.end() - long(trailer.size()), img.end()), trailer);
    EXPECT_EQ(host.rw(kRead, 0, 4, 0, 9, 2).data, Bytes(512, 0xF7));
    host.seek(2);
    EXPECT_EQ(host.rw(kRead, 0, 2, 0, 9, 2).data, Bytes(512, 0xF6));
}

TEST_F(DskDrive, HeadOneOfAOneTrackImageMakesItTwoSided) {
    fdd_setfilename(drive, file.c_str());
    ASSERT_EQ(fdd_new_dsk(drive), 1);
    fd_setheads(drive, 2);
    host.seek(0);
    EXPECT_EQ(host.format(0, 2, ids(0, 0, 9, 1, 2)).result[0], 0);
    EXPECT_EQ(host.format(1, 2, ids(0, 1, 9, 1, 2)).result[0], 0x04);  // head 1 in ST0, normal end
    const Bytes img = image();
    EXPECT_EQ(img[0x30], 1);
    EXPECT_EQ(img[0x31], 2);
    ASSERT_EQ(img.size(), 256u + 2 * 4864);
    EXPECT_EQ(img[256 + 4864 + 0x11], 1);  // side 1 is the second track
    host.run({kWrite, 0x04, 0, 1, 5, 2, 5, 0x2A, 0xFF}, Bytes(512, 0x55));
    EXPECT_EQ(host.rw(kRead, 1, 0, 1, 5, 2).data, Bytes(512, 0x55));
    EXPECT_EQ(host.rw(kRead, 0, 0, 0, 5, 2).data, Bytes(512, 0xE5));
}

TEST_F(DskDrive, ExtendedImagesAreReformattedInPlaceOnly) {
    FxDisc disc = plain_disc(true, 3, 1, 9, 1, 2);
    disc.list[1].absent = true;  // the size table says cylinder 1 is not there
    insert(disc);
    host.seek(2);
    EXPECT_EQ(host.format(0, 2, ids(2, 0, 9, 0x41, 2), 0xF6).result[0], 0);
    EXPECT_EQ(host.rw(kRead, 0, 2, 0, 0x49, 2).data, Bytes(512, 0xF6));
    const Bytes before = image();
    EXPECT_EQ(host.format(0, 2, ids(2, 0, 10, 0x41, 2)).result[1], 0x02);  // would outgrow the track
    host.seek(1);
    EXPECT_EQ(host.format(0, 2, ids(1, 0, 9, 1, 2)).result[1], 0x02);  // not in the image
    host.seek(3);
    EXPECT_EQ(host.format(0, 2, ids(3, 0, 9, 1, 2)).result[1], 0x02);  // past its end
    EXPECT_EQ(image(), before);
    // The absent track has no header of its own; the block after it is
    // cylinder 2's, which must not be read for cylinder 1.
    host.seek(1);
    EXPECT_EQ(host.rw(kRead, 0, 1, 0, 1, 2).result, (Bytes{0x40, 0x05, 0, 1, 0, 1, 2}));
    const Bytes id = host.read_id().result;
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 3), (Bytes{0x40, 0x01, 0}));
}

// ------------------------------------------------------ damaged images

// Sector lists that claim more than their track holds: an Extended track
// whose entries' stored lengths run past the size the track table gives it,
// and a standard one whose size code does not fit the track size. Nothing
// outside the track is read or written.
TEST_F(DskDrive, SectorsRunningPastTheirTrackAreDataErrors) {
    struct Case {
        const char *what;
        bool extended;
    };
    for (const Case &c : {Case{"extended", true}, Case{"standard", false}}) {
        SCOPED_TRACE(c.what);
        FxDisc disc = plain_disc(c.extended, 2, 1, 9, 1, 2);
        Bytes img = build(disc);
        uint8_t *ti = &img[256];
        if (c.extended) {
            for (int i = 0; i < 8; ++i) ferrule::put_le16(ti + 0x18 + 8 * i + 6, 1024);  // R=9 now starts at 8192
        } else {
            ti[0x14] = 3;  // 1024-byte slots in a 4864-byte track
            for (int i = 0; i < 9; ++i) ti[0x18 + 8 * i + 3] = 3;
        }
        fd_eject(drive);
        ASSERT_TRUE(write_bytes(file, img));
        fdd_setfilename(drive, file.c_str());
        const int n = c.extended ? 2 : 3;
        const Outcome w = host.rw(kWrite, 0, 0, 0, 9, n, Bytes(1024, 0x99));
        EXPECT_EQ(w.result, (Bytes{0x40, 0x20, 0x20, 0, 0, 9, uint8_t(n)}));
        EXPECT_EQ(image(), img);  // the next track's block is untouched
        const Outcome r = host.rw(kRead, 0, 0, 0, 9, n);
        EXPECT_EQ(r.result, (Bytes{0x40, 0x20, 0x20, 0, 0, 9, uint8_t(n)}));
        EXPECT_EQ(std::count(r.data.begin(), r.data.end(), 0), long(r.data.size()));  // nothing of track 1
        host.seek(1);
        EXPECT_EQ(host.rw(kRead, 0, 1, 0, 1, 2).data, sector_data(1, 0, 1));
        host.seek(0);
    }
}

// A one-sided image has nothing under head 1, in a two-headed drive: not
// the next cylinder's track. A multi-track run from head 0 meets that.
TEST_F(DskDrive, HeadOneOfAOneSidedImageHasNoTracks) {
    insert(plain_disc(false, 2, 1, 9, 1, 2));
    fd_setheads(drive, 2);
    const Bytes id = host.read_id(1).result;
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 3), (Bytes{0x44, 0x01, 0}));
    EXPECT_EQ(host.rw(kRead, 1, 1, 0, 1, 2).result, (Bytes{0x44, 0x05, 0, 1, 0, 1, 2}));
    const Outcome mt = host.rw(kRead | 0x80, 0, 0, 0, 9, 2);
    EXPECT_EQ(mt.data, sector_data(0, 0, 9));
    EXPECT_EQ(mt.result, (Bytes{0x44, 0x05, 0, 0, 1, 1, 2}));
    // On a two-sided image the same run goes on over head 1.
    insert(plain_disc(false, 2, 2, 9, 1, 2));
    EXPECT_EQ(host.rw(kRead | 0x80, 0, 0, 0, 9, 2).data.size(), 10u * 512);
}

// Several sectors with the same record number: the one read is the one
// whose whole ID matches, and its own status counts.
TEST_F(DskDrive, DuplicateRecordNumbersTakeStatusFromTheSectorRead) {
    FxDisc disc = plain_disc(true, 1, 1, 9, 1, 2);
    FxTrack &t = disc.list[0];
    t.sectors[2].st1 = t.sectors[2].st2 = 0x20;  // R=3, N=2: a CRC error
    FxSector clean{0, 0, 3, 1, 0, 0, pattern_bytes(0, 0, 0x43, 256)};
    FxSector deleted{0, 0, 4, 1, 0, 0x40, pattern_bytes(0, 0, 0x44, 256)};
    t.sectors.insert(t.sectors.begin(), {clean, deleted});
    insert(disc);
    struct Case {
        int r, n;
        Bytes data, result;
    };
    const Case cases[] = {
        {3, 1, pattern_bytes(0, 0, 0x43, 256), {0x40, 0x80, 0, 1, 0, 1, 1}},
        {3, 2, sector_data(0, 0, 3), {0x40, 0x20, 0x20, 0, 0, 3, 2}},
        {4, 1, pattern_bytes(0, 0, 0x44, 256), {0x00, 0, 0x40, 1, 0, 1, 1}},
        {4, 2, sector_data(0, 0, 4), {0x40, 0x80, 0, 1, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "R=" << c.r << " N=" << c.n);
        const Outcome o = host.rw(kRead, 0, 0, 0, c.r, c.n);
        EXPECT_EQ(o.data, c.data);
        EXPECT_EQ(o.result, c.result);
    }
}

// Older writers left the Track-Info bytes for data rate and recording mode
// unused, often holding the format filler. This drive gives them no meaning
// at all, so such an image reads like any other.
TEST_F(DskDrive, JunkRateAndModeBytesChangeNothing) {
    Bytes img = build(plain_disc(false, 3, 1, 9, 1, 2));
    for (int c = 0; c < 3; ++c) img[256 + size_t(c) * 4864 + 0x12] = img[256 + size_t(c) * 4864 + 0x13] = 0xE5;
    ASSERT_TRUE(write_bytes(file, img));
    fdd_setfilename(drive, file.c_str());
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        host.seek(c);
        EXPECT_EQ(host.rw(kRead, 0, c, 0, 5, 2).data, sector_data(c, 0, 5));
    }
}

// ---------------------------------------------------------- double stepping

TEST_F(DskDrive, FortyTrackImagesAreDoubleSteppedInEightyTrackDrives) {
    struct Case {
        int type, cylinders, tracks;
        int found;  // the track a seek to cylinder 10 reaches
    };
    const Case cases[] = {
        {1, 80, 40, 5}, {3, 80, 43, 5}, {1, 80, 44, 10}, {0, 80, 40, 10}, {2, 80, 40, 10}, {1, 79, 40, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.cylinders << " cylinders, " << c.tracks
                                        << " tracks");
        insert(plain_disc(false, c.tracks, 1, 1, 1, 0));
        fd_settype(drive, c.type);
        fd_setcyls(drive, c.cylinders);
        EXPECT_EQ(host.seek(10), (Bytes{0x20, 10}));
        const Outcome o = host.rw(kRead, 0, c.found, 0, 1, 0);
        EXPECT_EQ(o.result[1], 0x80);  // found, read, and past EOT
        EXPECT_EQ(o.data, sector_data(c.found, 0, 1, 128));
    }
}

// ------------------------------------------------------------- names

TEST_F(DskDrive, NamesBelongToTheirKindOfDrive) {
    FDRV_PTR plain = fd_new();
    fdd_setfilename(plain, "x.dsk");
    EXPECT_STREQ(fdd_getfilename(plain), "Called fdd_getfilename() on wrong drive type");
    EXPECT_EQ(fdd_new_dsk(plain), 0);
    fd_destroy(&plain);
    const std::string longname(5000, 'n');
    fdd_setfilename(drive, longname.c_str());
    EXPECT_EQ(std::string(fdd_getfilename(drive)), longname.substr(0, 4095));
    LogCapture log;
    fdd_setfilename(drive, tmp.path("no/such/dir.dsk").c_str());
    EXPECT_EQ(fdd_new_dsk(drive), 0);
    EXPECT_TRUE(log.has("Cannot open " + tmp.path("no/such/dir.dsk") + "\n"));
}

}  // namespace
