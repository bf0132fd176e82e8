// The library drive behind the controller, through the controller's
// registers, on images Plinth opens: DSK files built in code, new blank
// images, raw images and gzip-compressed ones.
#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ferrule/le.h>
#include <plinth.h>

#include "765.h"
#include "dskfixture.h"
#include "fdchost.h"
#include <ferrule/child.h>

extern "C" {
size_t fdc_c_sizeof_dsk_drive(void);
size_t fdc_c_sizeof_plinth_drive(void);
int fdc_c_drives_check(void);
}

namespace {

using namespace fdcimg;

TEST(DriveHeader, SameRecordsFromC) {
    EXPECT_EQ(fdc_c_sizeof_dsk_drive(), sizeof(DSK_FLOPPY_DRIVE));
    EXPECT_EQ(fdc_c_sizeof_plinth_drive(), sizeof(PLINTH_FLOPPY_DRIVE));
    EXPECT_EQ(fdc_c_drives_check(), 1);
}

class LibDrive : public ::testing::Test {
  protected:
    TempDir tmp;
    std::string file = tmp.path("disc.dsk");
    FDRV_PTR drive = fd_newldsk();
    FdcHost host{drive};

    void SetUp() override {
        ASSERT_NE(drive, nullptr);
        fd_setheads(drive, 1);
        fd_setcyls(drive, 40);
    }
    void TearDown() override { fd_destroy(&drive); }

    void insert(const std::string &name, const Bytes &bytes) {
        ASSERT_TRUE(write_bytes(name, bytes));
        fdl_setfilename(drive, name.c_str());
    }
    PLINTH_FLOPPY_DRIVE *lib() const { return reinterpret_cast<PLINTH_FLOPPY_DRIVE *>(drive); }
};

// A raw image of `sectors` 512-byte sectors whose first sector is `boot`;
// every other sector holds its own logical number.
Bytes raw_image(size_t sectors, const Bytes &boot) {
    Bytes img(sectors * 512);
    for (size_t s = 0; s < sectors; ++s)
        for (size_t i = 0; i < 512; ++i) img[s * 512 + i] = uint8_t(s + i / 64);
    std::copy(boot.begin(), boot.end(), img.begin());
    return img;
}

const Bytes plus3_spec{0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52};

// ------------------------------------------------------------ opening

TEST_F(LibDrive, AnImageThatWillNotOpenEmptiesTheDrive) {
    struct Case {
        const char *what;
        const char *type;
        const char *text;
    };
    const Case cases[] = {
        {"missing file", nullptr, ""},
        {"unknown driver", "nosuch", dsk_strerror(DSKE_NO_DRIVER)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fdl_setfilename(drive, tmp.path("none.dsk").c_str());
        fdl_settype(drive, c.type);
        fdl_setcomp(drive, "gz");
        LogCapture log;
        EXPECT_EQ(fd_isready(drive), 0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("Could not open " + tmp.path("none.dsk") + ": ", 0), 0u) << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(c.text), std::string::npos);
        EXPECT_STREQ(fdl_getfilename(drive), "");
        EXPECT_EQ(fdl_gettype(drive), nullptr);
        EXPECT_EQ(fdl_getcomp(drive), nullptr);
    }
    // Nothing is opened while the motor is off.
    insert(file, build(plain_disc(false, 2, 1, 9, 1, 2)));
    host.motor(false);
    EXPECT_EQ(fd_isready(drive), 0);
    EXPECT_EQ(lib()->fdl_diskp, nullptr);
    host.motor(true);
    EXPECT_EQ(fd_isready(drive), 1);
    EXPECT_STREQ(dsk_driver_name(lib()->fdl_diskp), "dsk");
}

TEST_F(LibDrive, ABlankImageOpensAndIsFormattedMfm) {
    fdl_setfilename(drive, file.c_str());
    ASSERT_EQ(fdl_new_dsk(drive), FDERR_OK);
    ASSERT_EQ(read_bytes(file).size(), 256u);
    EXPECT_EQ(host.seek(-1), (Bytes{0x20, 0}));  // opens: no geometry to be found yet
    for (int c = 0; c < 2; ++c) {
        host.seek(c);
        EXPECT_EQ(host.format(0, 2, ids(c, 0, 9, 1, 2)).result, (Bytes{0, 0, 0, 2, 9, 0x52, 0xE5}));
    }
    const Bytes data = pattern_bytes(1, 0, 4, 512);
    EXPECT_EQ(host.rw(kWrite, 0, 1, 0, 4, 2, data).result, (Bytes{0x40, 0x80, 0, 2, 0, 1, 2}));
    EXPECT_EQ(host.rw(kRead, 0, 1, 0, 4, 2).data, data);
    fd_eject(drive);
    const Bytes img = read_bytes(file);
    ASSERT_EQ(img.size(), 256u + 2 * 4864);
    EXPECT_EQ(img[256 + 0x13], 2);  // recording mode: MFM, as the machine reads it back
    EXPECT_TRUE(std::equal(data.begin(), data.end(), img.begin() + 256 + 4864 + 256 + 3 * 512));
}

TEST_F(LibDrive, NewImagesOnlyWithoutAType) {
    fdl_setfilename(drive, file.c_str());
    fdl_settype(drive, "edsk");
    EXPECT_EQ(fdl_new_dsk(drive), FDERR_OK);
    EXPECT_TRUE(read_bytes(file).empty());  // nothing made
    fdl_setfilename(drive, tmp.path("no/such/dir.dsk").c_str());
    EXPECT_EQ(fdl_new_dsk(drive), FDERR_NO_SECTOR);  // the library's system error
    FDRV_PTR plain = fd_new();
    EXPECT_STREQ(fdl_getfilename(plain), "Called fdl_getfilename() on wrong drive type");
    EXPECT_STREQ(fdl_gettype(plain), "Called fdl_gettype() on wrong drive type");
    EXPECT_STREQ(fdl_getcomp(plain), "Called fdl_getcomp() on wrong drive type");
    fd_destroy(&plain);
}

// -------------------------------------------------------------- errors

TEST_F(LibDrive, LibraryErrorsBecomeDriveResults) {
    FxDisc disc = plain_disc(false, 2, 1, 9, 1, 2);
    disc.list[0].sectors[5].c = 7;
    insert(file, build(disc));
    struct Case {
        const char *what;
        Bytes command;
        Bytes out;
        Bytes result;
    };
    const Case cases[] = {
        // Plinth finds no such sector header; the track's IDs say it is not
        // there: no data.
        {"no such record", {kRead, 0, 0, 0, 12, 2, 12, 0x2A, 0xFF}, {}, {0x40, 0x04, 0, 0, 0, 12, 2}},
        {"ID of another cylinder", {kRead, 0, 0, 0, 6, 2, 6, 0x2A, 0xFF}, {}, {0x40, 0x04, 0, 0, 0, 6, 2}},
        // More sectors than a DSK track lists: an overrun, which has no closer
        // drive result than "no such sector".
        {"overrun", {kFormat, 0, 0, 30, 0x52, 0xE5}, ids(0, 0, 30, 1, 0), {0x40, 0x04, 0, 0, 30, 0x52, 0xE5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.run(c.command, c.out).result, c.result);
    }
    // Seeking past the image: Plinth's seek error.
    EXPECT_EQ(host.seek(5), (Bytes{0x60, 0}));
}

// The mechanism bounds what the drive reaches: a single-sided 40-track drive
// holding an 80-track two-sided disc sees side 0 of its first 40 tracks.
TEST_F(LibDrive, TheDrivesHeadsAndCylindersBoundTheDisc) {
    insert(file, build(plain_disc(false, 80, 2, 9, 1, 2)));
    EXPECT_EQ(host.rw(kRead, 1, 0, 1, 1, 2).result, (Bytes{0x44, 0, 0x02, 0, 1, 1, 2}));
    const Bytes id = host.read_id(1).result;
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 3), (Bytes{0x44, 0x01, 0}));
    // The controller counts to 60; the head stops at 39.
    EXPECT_EQ(host.seek(60), (Bytes{0x20, 60}));
    EXPECT_EQ(fd_getcurcyl(drive), 39);
    EXPECT_EQ(host.rw(kRead, 0, 60, 0, 1, 2).result, (Bytes{0x40, 0x04, 0, 60, 0, 1, 2}));
    EXPECT_EQ(host.rw(kRead, 0, 39, 0, 1, 2).data, pattern_bytes(39, 0, 1, 512));
    fd_setheads(drive, 2);
    fd_setcyls(drive, 80);
    host.seek(60);
    EXPECT_EQ(host.rw(kRead, 1, 60, 1, 1, 2).data, pattern_bytes(60, 1, 1, 512));
}

TEST_F(LibDrive, DataRateRegisterReachesTheGeometry) {
    insert(file, build(plain_disc(false, 1, 1, 9, 1, 2)));  // a double-density track
    fd_isready(drive);
    fdc_write_drr(host.fdc(), 0);  // 500 kbit/s: no such track at that rate
    EXPECT_EQ(lib()->fdl_diskg.dg_datarate, RATE_HD);
    EXPECT_EQ(host.rw(kRead, 0, 0, 0, 1, 2).result, (Bytes{0x40, 0x05, 0, 0, 0, 1, 2}));
    fdc_write_drr(host.fdc(), 0xFE);  // only the low two bits count: 250 kbit/s
    EXPECT_EQ(lib()->fdl_diskg.dg_datarate, RATE_SD);
    EXPECT_EQ(host.rw(kRead, 0, 0, 0, 1, 2).data, pattern_bytes(0, 0, 1, 512));
}

// ----------------------------------------------------------- raw images

TEST_F(LibDrive, RawImagesWithoutSectorIdsOrMarks) {
    const std::string name = tmp.path("disc.img");
    Bytes boot = plus3_spec;
    boot.resize(512, 0xE5);
    insert(name, raw_image(40 * 9, boot));
    host.seek(3);
    // Made-up IDs walk the geometry's sectors from its first one.
    Bytes seen;
    for (int i = 0; i < 10; ++i) {
        const Outcome o = host.read_id();
        EXPECT_EQ(Bytes(o.result.begin(), o.result.begin() + 5), (Bytes{0, 0, 0, 3, 0}));
        EXPECT_EQ(o.result[6], 2);
        seen.push_back(o.result[5]);
    }
    EXPECT_EQ(seen, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 1}));
    // Plain reads and writes stand in for the extended ones.
    const Bytes data = pattern_bytes(3, 0, 5, 512);
    EXPECT_EQ(host.rw(kWrite, 0, 3, 0, 5, 2, data).result, (Bytes{0x40, 0x80, 0, 4, 0, 1, 2}));
    EXPECT_EQ(host.rw(kRead, 0, 3, 0, 5, 2).data, data);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), read_bytes(name).begin() + (3 * 9 + 4) * 512));
    // No deleted-data marks on a raw image.
    EXPECT_EQ(host.rw(kReadDel, 0, 3, 0, 5, 2).result, (Bytes{0x40, 0x05, 0, 3, 0, 5, 2}));
    EXPECT_EQ(host.rw(kWriteDel, 0, 3, 0, 5, 2, data).result, (Bytes{0x40, 0x05, 0, 3, 0, 5, 2}));
    // Asking for less than the geometry's sector: what was asked for, and a
    // data error.
    const Outcome part = host.rw(kRead, 0, 3, 0, 5, 1);
    EXPECT_EQ(part.data, Bytes(data.begin(), data.begin() + 256));
    EXPECT_EQ(part.result, (Bytes{0x40, 0x20, 0x20, 3, 0, 5, 1}));
    host.rw(kWrite, 0, 3, 0, 6, 1, Bytes(256, 0x77));
    Bytes expect(512, 0);
    std::fill(expect.begin(), expect.begin() + 256, 0x77);
    EXPECT_EQ(host.rw(kRead, 0, 3, 0, 6, 2).data, expect);
}

TEST_F(LibDrive, TracksLargerThanTheControllerBufferAreCut) {
    // A 1.44M PC disc: eighteen 512-byte sectors, 9216 bytes a track.
    Bytes boot(512, 0);
    boot[0] = 0xEB;
    ferrule::put_le16(&boot[11], 512);
    boot[13] = 1;
    ferrule::put_le16(&boot[19], 2880);
    boot[21] = 0xF0;
    ferrule::put_le16(&boot[24], 18);
    ferrule::put_le16(&boot[26], 2);
    const std::string name = tmp.path("pc.img");
    const Bytes img = raw_image(2880, boot);
    insert(name, img);
    fd_setheads(drive, 2);
    fd_setcyls(drive, 80);
    host.seek(1);
    const Outcome o = host.rw(kReadTrack, 0, 1, 0, 1, 2, {}, 0xFF, 18);
    ASSERT_EQ(o.data.size(), 8192u);
    EXPECT_TRUE(std::equal(o.data.begin(), o.data.end(), img.begin() + 36 * 512));
    EXPECT_EQ(o.result, (Bytes{0x40, 0x20, 0x20, 1, 0, 1, 2}));
}

// ----------------------------------------------------------- compressed

TEST_F(LibDrive, CompressedImagesArePackedAgainOnEject) {
    const Bytes plain = build(plain_disc(false, 2, 1, 9, 1, 2));
    const std::string name = tmp.path("disc.dsk.gz");
    {
        gzFile gz = gzopen(name.c_str(), "wb");
        ASSERT_NE(gz, nullptr);
        ASSERT_EQ(gzwrite(gz, plain.data(), unsigned(plain.size())), int(plain.size()));
        ASSERT_EQ(gzclose(gz), Z_OK);
    }
    fdl_setfilename(drive, name.c_str());
    host.seek(1);
    EXPECT_STREQ(dsk_compress_name(lib()->fdl_diskp), "gz");
    const Bytes data(512, 0x3C);
    EXPECT_EQ(host.rw(kWrite, 0, 1, 0, 2, 2, data).result[1], 0x80);  // written, then past EOT
    fd_eject(drive);
    EXPECT_EQ(fd_changed(drive), 1);
    // gzip itself reads what was packed.
    const std::string out = tmp.path("unpacked.dsk");
    ASSERT_EQ(std::system(("gzip -dc '" + name + "' > '" + out + "'").c_str()), 0);
    Bytes expect = plain;
    std::copy(data.begin(), data.end(), expect.begin() + 256 + 4864 + 256 + 512);
    EXPECT_EQ(read_bytes(out), expect);
}

// The changes to a compressed image reach its file only when it is packed
// on close; a failure there is the last chance to tell the user.
TEST_F(LibDrive, APackingFailureOnEjectIsReported) {
    const std::string dir = tmp.path("ro"), name = dir + "/disc.dsk.gz", scratch = tmp.path("scratch");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(scratch.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(scratch.c_str(), 0777), 0);  // whatever the umask
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_creat(&d, name.c_str(), "dsk", "gz"), DSKE_OK);
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    ASSERT_EQ(dsk_ptrack_autoformat(d, &g, 0, 0, 0xE5), DSKE_OK);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
    const Bytes before = read_bytes(name);
    ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);  // no new file may appear beside the image
    ASSERT_EQ(::chmod(tmp.path("").c_str(), 0755), 0);
    const std::string failure = ferrule::in_child(
        [&]() -> std::string {
            ::setenv("TMP", scratch.c_str(), 1);
            LogCapture log;
            fdl_setfilename(drive, name.c_str());
            const Bytes r = host.rw(kWrite, 0, 0, 0, 3, 2, Bytes(512, 0x99)).result;
            if (r.size() < 2 || r[1] != 0x80) {
                std::string m = "write failed:";
                for (uint8_t b : r) m += " " + std::to_string(b);
                for (const std::string &l : log.lines()) m += " | " + l;
                return m;
            }
            // Packing goes over the image itself where no file can be made beside
            // it; a file-size limit makes that fail too.
            struct rlimit low {};
            ::getrlimit(RLIMIT_FSIZE, &low);
            low.rlim_cur = 64;
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &low) != 0) return "setrlimit failed";
            fd_eject(drive);
            if (!log.has("Could not close " + name + ": ")) return "no message";
            return "";
        },
        true);
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(read_bytes(name), before);
}

// -------------------------------------------------------------- status

TEST_F(LibDrive, StatusLinesFollowTypeMotorAndMedium) {
    const Bytes img = build(plain_disc(false, 3, 1, 9, 1, 2));
    ASSERT_TRUE(write_bytes(file, img));
    struct Case {
        int type, heads;
        bool motor, medium, protect;
        int cylinder;
        uint8_t st3;
    };
    const Case cases[] =
        {
            {0, 1, true, true, false, 0, 0x30},
            {0, 1, false, true, false, 0, 0x50},  // not ready reads as protected
            {0, 1, true, false, false, 1, 0x40},
            {0, 1, true, true, true, 0, 0x70},
            {0, 2, true, true, false, 1, 0x28},
            {2, 1, false, true, false, 0, 0x40},  // track 0 only while the motor runs
            {3, 1, false, true, false, 0, 0x10},  // no protect line without a disc
            {3, 1, true, false, false, 0, 0x10},
            {3, 1, true, true, true, 0, 0x30},  // only the image's own protection shows
        };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " motor " << c.motor << " medium " << c.medium
                                        << " protect " << c.protect << " cyl " << c.cylinder);
        fd_settype(drive, c.type);
        fd_setheads(drive, c.heads);
        fd_setreadonly(drive, c.protect);
        fdl_setfilename(drive, file.c_str());
        host.motor(true);
        host.seek(c.cylinder);
        if (!c.medium) fdl_setfilename(drive, "");
        host.motor(c.motor);
        EXPECT_EQ(fd_drive_status(drive), c.st3);
        EXPECT_EQ(host.sense_drive(), c.st3);
    }
}

}  // namespace
