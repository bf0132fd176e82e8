// The raw image driver on real files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <ferrule/file.h>

#include "plinth.h"

namespace {

class RawImage : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    DSK_GEOMETRY g{};
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("plinth-raw-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    }
    void TearDown() override {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        std::filesystem::remove_all(dir);
    }
    std::string path(const char *name) const { return (dir / name).string(); }
    std::vector<uint8_t> bytes(const std::string &name) const {
        std::vector<uint8_t> out;
        ferrule::read_file(name, out);
        return out;
    }
};

TEST_F(RawImage, ReadsWithinAndPastTheFile) {
    const std::string img = path("plus3.img");
    std::vector<uint8_t> data(184320);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512);
    ASSERT_TRUE(ferrule::write_file_atomic(img, data));
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_open(&dsk, img.c_str(), nullptr, nullptr), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(dsk), "raw");
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 39, 0, 9), DSKE_OK);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.end() - 512));
    EXPECT_EQ(dsk_pread(dsk, &g, buf.data(), 40, 0, 1), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 0), DSKE_SYSTEM);  // before the file's start
    EXPECT_EQ(dsk_pseek(dsk, &g, 39, 0), DSKE_OK);
    EXPECT_EQ(dsk_pseek(dsk, &g, 40, 0), DSKE_SEEK_FAIL);
    EXPECT_EQ(dsk_pseek(dsk, &g, 0, 1), DSKE_SEEK_FAIL);
    DSK_FORMAT id;
    EXPECT_EQ(dsk_psecid(dsk, &g, 0, 0, &id), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_close(&dsk), DSKE_OK);
}

TEST_F(RawImage, WritesPastTheEndPadWithE5) {
    const std::string img = path("new.img");
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_creat(&dsk, img.c_str(), "raw", nullptr), DSKE_OK);
    std::vector<uint8_t> sector(512, 0x11);
    ASSERT_EQ(dsk_pwrite(dsk, &g, sector.data(), 2, 0, 1), DSKE_OK);
    EXPECT_EQ(dsk->dr_dirty, 1);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    const auto out = bytes(img);
    ASSERT_EQ(out.size(), 9728u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 9216, [](uint8_t b) { return b == 0xE5; }));
    EXPECT_TRUE(std::all_of(out.begin() + 9216, out.end(), [](uint8_t b) { return b == 0x11; }));
}

// A write past the end grows the file only as far as the caller's geometry
// reaches and never past the ceiling (256 MB, or RAW:MAXSIZE megabytes); an
// address too large for 64 bits lands nowhere, not at byte 0.
TEST_F(RawImage, GrowthStopsAtTheGeometryAndTheCeiling) {
    const std::string img = path("grow.img");
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_creat(&dsk, img.c_str(), "raw", nullptr), DSKE_OK);
    std::vector<uint8_t> sector(512, 0x22);
    ASSERT_EQ(dsk_pwrite(dsk, &g, sector.data(), 0, 0, 1), DSKE_OK);

    DSK_GEOMETRY big = g, wild = g;
    big.dg_cylinders = 60001;
    big.dg_heads = 2;
    wild.dg_cylinders = 0xFFFFFFFF;
    wild.dg_heads = wild.dg_sectors = 32768;
    struct Case {
        const DSK_GEOMETRY *geom;
        dsk_pcyl_t cyl;
        dsk_err_t want;
    };
    const Case cases[] = {
        {&g, 60000, DSKE_BAD_PARAMETER},      // past the disc the geometry describes
        {&big, 60000, DSKE_NO_MEMORY},        // inside it, but 1 GB: past the ceiling
        {&wild, 1u << 25, DSKE_NO_MEMORY},    // 2^25 * 2^15 * 2^15 * 512 overflows 64 bits
        {&wild, 0xFFFFFFFF, DSKE_NO_MEMORY},  //
        {&big, 200, DSKE_OK},                 // 3.6 MB: within both
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cyl);
        EXPECT_EQ(dsk_pwrite(dsk, c.geom, sector.data(), c.cyl, 0, 1), c.want);
        DSK_GEOMETRY fg = *c.geom;
        EXPECT_EQ(dsk_pformat(dsk, &fg, c.cyl, 1, std::vector<DSK_FORMAT>(9).data(), 0xE5), c.want);
    }
    int mb = 0;
    EXPECT_EQ(dsk_option_get(dsk, "RAW:MAXSIZE", &mb), DSKE_OK);
    EXPECT_EQ(mb, 256);
    EXPECT_EQ(dsk_option_set(dsk, "RAW:MAXSIZE", 0), DSKE_BAD_OPTION_VALUE);
    ASSERT_EQ(dsk_option_set(dsk, "RAW:MAXSIZE", 4), DSKE_OK);
    EXPECT_EQ(dsk_pwrite(dsk, &big, sector.data(), 500, 0, 1), DSKE_NO_MEMORY);  // 4.6 MB
    // Within what the file holds already, the ceiling does not matter.
    EXPECT_EQ(dsk_pwrite(dsk, &big, sector.data(), 100, 0, 1), DSKE_OK);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    const auto out = bytes(img);
    ASSERT_EQ(out.size(), 201u * 2 * 9 * 512);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 512, [](uint8_t b) { return b == 0x22; }));
}

TEST_F(RawImage, FormatExtendsThenFills) {
    const std::string img = path("fmt.img");
    DSK_GEOMETRY g720;
    dsk_std_format(&g720, FMT_720K, nullptr, nullptr);
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_creat(&dsk, img.c_str(), "raw", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_ptrack_autoformat(dsk, &g720, 1, 1, 0x00), DSKE_OK);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    const auto out = bytes(img);
    ASSERT_EQ(out.size(), 18432u);
    EXPECT_EQ(std::count(out.begin(), out.begin() + 13824, 0xE5), 13824);
    EXPECT_EQ(std::count(out.begin() + 13824, out.end(), 0x00), 4608);
}

// Root writes through file modes, so there the file is made immutable.
struct ReadOnlyFile {
    std::string name;
    bool immutable = false;
    explicit ReadOnlyFile(std::string n) : name(std::move(n)) {
        ::chmod(name.c_str(), 0444);
        if (::geteuid() == 0) immutable = std::system(("chattr +i '" + name + "' 2>/dev/null").c_str()) == 0;
    }
    ~ReadOnlyFile() {
        if (immutable) (void)std::system(("chattr -i '" + name + "'").c_str());
    }
    bool ok() const { return ::geteuid() != 0 || immutable; }
};

TEST_F(RawImage, ReadOnlyFileIsProtected) {
    const std::string img = path("ro.img");
    ASSERT_TRUE(ferrule::write_file_atomic(img, std::vector<uint8_t>(184320, 0xE5)));
    ReadOnlyFile ro(img);
    if (!ro.ok()) GTEST_SKIP() << "cannot make a file read-only for root here (chattr)";
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_open(&dsk, img.c_str(), "raw", nullptr), DSKE_OK);
    unsigned char st = 0;
    ASSERT_EQ(dsk_drive_status(dsk, &g, 0, &st), DSKE_OK);
    EXPECT_EQ(st, 0x60);
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(dsk_pwrite(dsk, &g, sector.data(), 0, 0, 1), DSKE_READ_ONLY);
    EXPECT_EQ(dsk_ptrack_autoformat(dsk, &g, 0, 0, 0xE5), DSKE_READ_ONLY);
    EXPECT_EQ(dsk->dr_dirty, 0);
    dsk_close(&dsk);
}

TEST_F(RawImage, NeverWrittenPlus3DiscProbesAsBuiltInSpec) {
    const std::string img = path("blank.img");
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_creat(&dsk, img.c_str(), "raw", nullptr), DSKE_OK);
    for (dsk_ltrack_t t = 0; t < 40; ++t) ASSERT_EQ(dsk_ltrack_autoformat(dsk, &g, t, 0xE5), DSKE_OK);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    EXPECT_EQ(std::filesystem::file_size(img), 184320u);

    ASSERT_EQ(dsk_open(&dsk, img.c_str(), nullptr, nullptr), DSKE_OK);
    DSK_GEOMETRY probed;
    ASSERT_EQ(dsk_getgeom(dsk, &probed), DSKE_OK);
    EXPECT_EQ(probed.dg_cylinders, 40u);
    EXPECT_EQ(probed.dg_heads, 1u);
    EXPECT_EQ(probed.dg_sectors, 9u);
    EXPECT_EQ(probed.dg_secsize, 512u);
    EXPECT_EQ(probed.dg_secbase, 1u);
    EXPECT_EQ(probed.dg_datarate, RATE_SD);
    EXPECT_EQ(probed.dg_rwgap, 0x2A);
    EXPECT_EQ(probed.dg_fmtgap, 0x52);
    dsk_close(&dsk);
}

// A file of `size` bytes whose boot sector holds a DOS parameter block for
// 512-byte sectors.
std::vector<uint8_t> dos_image(size_t size, uint16_t total, uint16_t spt, uint16_t heads) {
    std::vector<uint8_t> data(size, 0xF6);
    data[0] = 0xEB;
    data[11] = 0x00;
    data[12] = 0x02;
    data[19] = uint8_t(total);
    data[20] = uint8_t(total >> 8);
    data[21] = 0xF0;
    data[24] = uint8_t(spt);
    data[25] = 0;
    data[26] = uint8_t(heads);
    data[27] = 0;
    data[511] = 0xAA;
    return data;
}

TEST_F(RawImage, DosBootSectorKeepsRowZeroRate) {
    const std::string img = path("dos.img");
    ASSERT_TRUE(ferrule::write_file_atomic(img, dos_image(1474560, 2880, 18, 2)));
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_open(&dsk, img.c_str(), nullptr, nullptr), DSKE_OK);
    DSK_GEOMETRY probed;
    ASSERT_EQ(dsk_getgeom(dsk, &probed), DSKE_OK);
    EXPECT_EQ(probed.dg_cylinders, 80u);
    EXPECT_EQ(probed.dg_heads, 2u);
    EXPECT_EQ(probed.dg_sectors, 18u);
    EXPECT_EQ(probed.dg_rwgap, 0x1B);
    EXPECT_EQ(probed.dg_fmtgap, 0x50);
    EXPECT_EQ(probed.dg_datarate, RATE_SD);
    std::vector<uint8_t> last(512);
    EXPECT_EQ(dsk_lread(dsk, &probed, last.data(), 2879), DSKE_OK);
    dsk_close(&dsk);
}

// A boot sector that claims far more than the file holds is passed over, so
// that the caller's own format can take over; a real one on a file cut short
// after its used sectors still stands.
TEST_F(RawImage, BootSectorFarBeyondTheFileIsNoGeometry) {
    struct Case {
        const char *what;
        size_t file;
        uint16_t total, spt, heads;
        dsk_err_t result;
    };
    const Case cases[] = {
        {"32 MB claimed by 4K", 4096, 65535, 9, 2, DSKE_BAD_FORMAT},
        {"1.44M claimed by 4K", 4096, 2880, 18, 2, DSKE_BAD_FORMAT},
        {"1.44M cut to its FATs", 16896, 2880, 18, 2, DSKE_OK},
        {"720K whole", 737280, 1440, 9, 2, DSKE_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string img = path("boot.img");
        ASSERT_TRUE(ferrule::write_file_atomic(img, dos_image(c.file, c.total, c.spt, c.heads)));
        DSK_PDRIVER dsk = nullptr;
        ASSERT_EQ(dsk_open(&dsk, img.c_str(), nullptr, nullptr), DSKE_OK);
        DSK_GEOMETRY probed;
        EXPECT_EQ(dsk_getgeom(dsk, &probed), c.result) << probed.dg_cylinders << " cylinders";
        if (c.result == DSKE_OK) { EXPECT_EQ(probed.dg_sectors, c.spt); }
        dsk_close(&dsk);
    }
}

}  // namespace

namespace {

// Reads are served a track at a time; what a write or format changes must
// show in the next read of that track.
TEST_F(RawImage, ReadsSeeEveryWriteAndFormat) {
    const std::string img = path("rw.img");
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_creat(&dsk, img.c_str(), "raw", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_ptrack_autoformat(dsk, &g, 0, 0, 0xE5), DSKE_OK);
    std::vector<uint8_t> buf(512), data(512, 0x42);
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 1), DSKE_OK);
    ASSERT_EQ(dsk_pwrite(dsk, &g, data.data(), 0, 0, 5), DSKE_OK);
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 5), DSKE_OK);
    EXPECT_EQ(buf, data);
    ASSERT_EQ(dsk_ptrack_autoformat(dsk, &g, 0, 0, 0x00), DSKE_OK);
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 5), DSKE_OK);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0x00));
    // A track the file only partly holds gives what is there, then no more.
    ASSERT_EQ(dsk_pwrite(dsk, &g, data.data(), 1, 0, 2), DSKE_OK);
    EXPECT_EQ(dsk_pread(dsk, &g, buf.data(), 1, 0, 2), DSKE_OK);
    EXPECT_EQ(buf, data);
    EXPECT_EQ(dsk_pread(dsk, &g, buf.data(), 1, 0, 3), DSKE_NO_ADDRESS_MARK);
    // A sector number past the track still reads where the layout puts it.
    EXPECT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 10), DSKE_OK);
    EXPECT_EQ(buf[0], 0xE5);  // track 1's first sector, padding of the write above
    dsk_close(&dsk);

    // A read brings in many tracks at once; writes and formats to any of
    // them show in the next read through the same handle.
    const std::string full = path("full.img");
    ASSERT_TRUE(ferrule::write_file_atomic(full, std::vector<uint8_t>(184320, 0xE5)));
    ASSERT_EQ(dsk_open(&dsk, full.c_str(), "raw", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 1), DSKE_OK);
    ASSERT_EQ(dsk_pwrite(dsk, &g, data.data(), 3, 0, 4), DSKE_OK);
    ASSERT_EQ(dsk_ptrack_autoformat(dsk, &g, 5, 0, 0x00), DSKE_OK);
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 3, 0, 4), DSKE_OK);
    EXPECT_EQ(buf, data);
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 5, 0, 9), DSKE_OK);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0x00));
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 39, 0, 9), DSKE_OK);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0xE5));
    dsk_close(&dsk);
    std::vector<uint8_t> want(184320, 0xE5);
    std::fill_n(want.begin() + 3 * 4608 + 3 * 512, 512, 0x42);
    std::fill_n(want.begin() + 5 * 4608, 4608, 0x00);
    EXPECT_TRUE(bytes(full) == want);
}

// Writes to a new image gather in the handle and reach the file by the
// close: a whole disc written track by track, with reads between writes that
// move far off and back; a close whose last writes the host refuses reports
// it. An image opened for use takes each write at once.
TEST_F(RawImage, NewImageReachesTheFileByCloseOpenedOneAtOnce) {
    const std::string name = path("written.img");
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_creat(&dsk, name.c_str(), "raw", nullptr), DSKE_OK);
    std::vector<uint8_t> want(184320), buf(512);
    for (dsk_pcyl_t c = 0; c < 40; ++c) {
        ASSERT_EQ(dsk_ptrack_autoformat(dsk, &g, c, 0, 0xE5), DSKE_OK);
        for (dsk_psect_t s = 1; s <= 9; ++s) {
            uint8_t *at = want.data() + (c * 9 + s - 1) * 512;
            for (size_t i = 0; i < 512; ++i) at[i] = uint8_t(c * 7 + s * 3 + i);
            ASSERT_EQ(dsk_pwrite(dsk, &g, at, c, 0, s), DSKE_OK);
        }
        // Back to the first track and on again, as a directory update does.
        if (c % 10 == 9) {
            ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 0, 0, 1), DSKE_OK);
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin()));
            want[5] = uint8_t(c);
            buf[5] = uint8_t(c);
            ASSERT_EQ(dsk_pwrite(dsk, &g, buf.data(), 0, 0, 1), DSKE_OK);
            ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), c, 0, 9), DSKE_OK);
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin() + (c * 9 + 8) * 512));
        }
    }
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    EXPECT_TRUE(bytes(name) == want);

    ASSERT_EQ(dsk_open(&dsk, name.c_str(), "raw", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_pread(dsk, &g, buf.data(), 3, 0, 4), DSKE_OK);  // the window holds the place written
    std::fill(buf.begin(), buf.end(), 0x3C);
    ASSERT_EQ(dsk_pwrite(dsk, &g, buf.data(), 3, 0, 5), DSKE_OK);
    std::copy(buf.begin(), buf.end(), want.begin() + (3 * 9 + 4) * 512);
    EXPECT_TRUE(bytes(name) == want);
    std::vector<uint8_t> back(512);
    ASSERT_EQ(dsk_pread(dsk, &g, back.data(), 3, 0, 5), DSKE_OK);
    EXPECT_EQ(back, buf);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);

    // The file-size limit stands in for a full disc.
    ASSERT_EQ(dsk_creat(&dsk, name.c_str(), "raw", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_pwrite(dsk, &g, buf.data(), 0, 0, 1), DSKE_OK);  // held back
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 0;
    auto *old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const dsk_err_t err = dsk_close(&dsk);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(err, DSKE_SYSTEM);
}

}  // namespace
