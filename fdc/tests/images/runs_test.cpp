// Reads and writes at the register level, as protected loaders and the
// +3's own ROM issue them, through both image drives on the same Extended
// DSK fixture: runs of sectors up to EOT, the size code N in the match,
// recorded CRC errors and missing sectors. Every read runs twice: as a
// machine without a terminal-count line sees it, and with the terminal count
// pulsed straight after the last byte, as a DMA controller gives it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "765.h"
#include "dskfixture.h"
#include "fdchost.h"

namespace {

using namespace fdcimg;

constexpr uint8_t kMt = 0x80;

Bytes sectors(int c, int h, std::initializer_list<int> rs, size_t n = 512) {
    Bytes b;
    for (int r : rs) {
        const Bytes s = pattern_bytes(c, h, r, n);
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

// Two sides, two cylinders of R = 1..9 at N = 2. Cylinder 0 head 0 starts
// with a protection sector R = 1 at N = 1 (its own pattern, as record 0x41),
// and R = 6 is recorded with a CRC error in its data.
FxDisc fixture() {
    FxDisc disc = plain_disc(true, 2, 2, 9, 1, 2);
    FxTrack &t = disc.list[0];
    t.sectors[5].st1 = 0x20;
    t.sectors[5].st2 = 0x20;
    FxSector decoy{0, 0, 1, 1, 0, 0, pattern_bytes(0, 0, 0x41, 256)};
    t.sectors.insert(t.sectors.begin(), decoy);
    return disc;
}

// The image bytes, with each Track-Info block declaring double density and
// MFM: a track of 256-byte and 512-byte sectors mixed is not one the
// library's reader can guess the recording mode of.
Bytes image_of(const FxDisc &disc) {
    Bytes img = build(disc);
    for (size_t at = 256; at + 256 <= img.size(); ++at)
        if (std::memcmp(&img[at], "Track-Info\r\n", 12) == 0) {
            img[at + 0x12] = 1;
            img[at + 0x13] = 2;
        }
    return img;
}

enum class Kind { DskFile, Library };

class Runs : public ::testing::TestWithParam<Kind> {
  protected:
    TempDir tmp;
    std::string file = tmp.path("runs.dsk");
    FDRV_PTR drive = nullptr;

    void SetUp() override {
        ASSERT_TRUE(write_bytes(file, image_of(fixture())));
        if (GetParam() == Kind::DskFile) {
            drive = fd_newdsk();
            fdd_setfilename(drive, file.c_str());
        } else {
            drive = fd_newldsk();
            fdl_setfilename(drive, file.c_str());
            fdl_settype(drive, "edsk");
        }
        fd_setheads(drive, 2);
        fd_setcyls(drive, 40);
    }
    void TearDown() override { fd_destroy(&drive); }
};

TEST_P(Runs, ReadsAsTheChipGivesThem) {
    struct Case {
        const char *what;
        uint8_t cmd;
        int r, n, eot, dtl;
        Bytes data;
        Bytes no_tc, tc;  // results without and with the terminal count
    };
    const Case cases[] = {
        {"a run of 4 sectors",
         kRead,
         2,
         2,
         5,
         0xFF,
         sectors(0, 0, {2, 3, 4, 5}),
         {0x40, 0x80, 0, 1, 0, 1, 2},
         {0, 0, 0, 1, 0, 1, 2}},
        {"DTL counts only when N is 0",
         kRead,
         2,
         2,
         2,
         0x80,
         sectors(0, 0, {2}),
         {0x40, 0x80, 0, 1, 0, 1, 2},
         {0, 0, 0, 1, 0, 1, 2}},
        {"a recorded CRC error ends the run",
         kRead,
         5,
         2,
         9,
         0xFF,
         sectors(0, 0, {5, 6}),
         {0x40, 0x20, 0x20, 0, 0, 6, 2},
         {0x40, 0x20, 0x20, 0, 0, 6, 2}},
        {"a missing sector",
         kRead,
         0x20,
         2,
         0x20,
         0xFF,
         {},
         {0x40, 0x04, 0, 0, 0, 0x20, 2},
         {0x40, 0x04, 0, 0, 0, 0x20, 2}},
        {"R=1 N=2 behind an R=1 N=1",
         kRead,
         1,
         2,
         1,
         0xFF,
         sectors(0, 0, {1}),
         {0x40, 0x80, 0, 1, 0, 1, 2},
         {0, 0, 0, 1, 0, 1, 2}},
        {"R=1 N=1 is the other one",
         kRead,
         1,
         1,
         1,
         0xFF,
         pattern_bytes(0, 0, 0x41, 256),
         {0x40, 0x80, 0, 1, 0, 1, 1},
         {0, 0, 0, 1, 0, 1, 1}},
        {"MT crosses to head 1",
         kRead | kMt,
         8,
         2,
         9,
         0xFF,
         [] {
             Bytes b = sectors(0, 0, {8, 9});
             const Bytes h1 = sectors(0, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
             b.insert(b.end(), h1.begin(), h1.end());
             return b;
         }(),
         {0x44, 0x80, 0, 1, 0, 1, 2},
         {0x04, 0, 0, 1, 0, 1, 2}},
    };
    FdcHost host(drive);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome plain = host.rw(c.cmd, 0, 0, 0, c.r, c.n, {}, c.dtl, c.eot);
        EXPECT_TRUE(plain.data == c.data) << plain.data.size() << " bytes";
        EXPECT_EQ(plain.result, c.no_tc);
        const Outcome tc = host.rw_tc(c.cmd, 0, 0, 0, c.r, c.n, c.eot, c.data.size(), {}, c.dtl);
        EXPECT_TRUE(tc.data == c.data) << tc.data.size() << " bytes";
        EXPECT_EQ(tc.result, c.tc);
    }
    // The terminal count in the middle of a run ends it after that sector.
    const Outcome cut = host.rw_tc(kRead, 0, 0, 0, 2, 2, 9, 700);
    EXPECT_TRUE(std::equal(cut.data.begin(), cut.data.end(), sectors(0, 0, {2, 3}).begin()));
    EXPECT_EQ(cut.result, (Bytes{0, 0, 0, 0, 0, 4, 2}));
}

TEST_P(Runs, WritesGoOnToEot) {
    FdcHost host(drive);
    host.seek(1);
    const Bytes data = sectors(7, 7, {3, 4, 5});
    EXPECT_EQ(host.rw(kWrite, 0, 1, 0, 3, 2, data, 0xFF, 5).result, (Bytes{0x40, 0x80, 0, 2, 0, 1, 2}));
    EXPECT_TRUE(host.rw(kRead, 0, 1, 0, 3, 2, {}, 0xFF, 5).data == data);
    // Cut short by the terminal count: the sector in progress is filled with
    // zeros, the one after it is not touched.
    EXPECT_EQ(host.rw_tc(kWrite, 0, 1, 0, 6, 2, 9, 600, Bytes(600, 0x66)).result, (Bytes{0, 0, 0, 1, 0, 8, 2}));
    Bytes want(1024, 0);
    std::fill(want.begin(), want.begin() + 600, 0x66);
    const Bytes after = sectors(1, 0, {8});
    want.insert(want.end(), after.begin(), after.end());
    EXPECT_TRUE(host.rw(kRead, 0, 1, 0, 6, 2, {}, 0xFF, 8).data == want);
}

INSTANTIATE_TEST_SUITE_P(Drives, Runs, ::testing::Values(Kind::DskFile, Kind::Library),
                         [](const ::testing::TestParamInfo<Kind> &p) {
                             return p.param == Kind::DskFile ? "DskFileDrive" : "LibraryDrive";
                         });

}  // namespace
