// Dispatch: pointer checks, the retry loop, the read-only mark, dirty flags,
// the registry and handle life.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "compress/compress.h"
#include "testdriver.h"

namespace {

// Closes the handle when the scope ends, also when an ASSERT leaves the test early. Declare it
// after the Disc it was opened on: locals are destroyed in reverse order, so the close then runs
// while the Disc still exists.
struct Handle {
    DSK_PDRIVER h;
    explicit Handle(DSK_PDRIVER p) : h(p) {}
    ~Handle() {
        if (h) dsk_close(&h);
    }
    operator DSK_PDRIVER() const { return h; }
};

DSK_GEOMETRY pcw180() {
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    return g;
}

// Runs one read and one write per error code and counts how often the driver was reached. With a
// retry count of 3, a retried error gives 3 calls, so the count is the total number of attempts
// and not the extra ones.
TEST(RetryLoop, TransientErrorsRetriedOthersNot) {
    struct Row {
        dsk_err_t err;
        int calls;  // with a retry count of 3
    };
    std::vector<Row> rows;
    // Error codes are negative, so the loop counts down to cover the whole range of retried
    // errors, both ends included.
    for (dsk_err_t e = DSKE_NOT_READY; e >= DSKE_CONTROLLER_FAILED; --e) rows.push_back({e, 3});
    for (dsk_err_t e :
         {DSKE_UNSUPPORTED, DSKE_REJECTED, DSKE_RPC_UNKNOWN_FUNCTION, DSKE_NO_MATCH, DSKE_CORRUPT_COMPRESSED, DSKE_OK})
        rows.push_back({e, 1});

    const DSK_GEOMETRY g = pcw180();
    unsigned char buf[512];
    for (const Row &r : rows) {
        // A new Disc for each row starts the call counters from zero; a shared one would carry the
        // counts over.
        testdrv::Disc disc;
        disc.add_track(0, 0, 1, 9, 512);
        disc.fail_with = r.err;
        Handle h{testdrv::open(disc)};
        ASSERT_EQ(dsk_set_retry(h, 3), DSKE_OK);
        EXPECT_EQ(dsk_pread(h, &g, buf, 0, 0, 1), r.err) << r.err;
        EXPECT_EQ(disc.reads, r.calls) << r.err;
        EXPECT_EQ(dsk_pwrite(h, &g, buf, 0, 0, 1), r.err) << r.err;
        EXPECT_EQ(disc.writes, r.calls) << r.err;
        // Only a write that succeeded marks the handle dirty, so the flag is expected in the
        // DSKE_OK row alone.
        EXPECT_EQ(h.h->dr_dirty, r.err == DSKE_OK) << r.err;
    }
}

TEST(RetryLoop, RetryCountFiveReachesDriverFiveTimes) {
    testdrv::Disc disc;
    disc.fail_with = DSKE_DATA_ERROR;
    Handle h{testdrv::open(disc)};
    unsigned count = 0;
    // Zero attempts is refused, and the count read back next shows that the default of 1 was left
    // alone.
    EXPECT_EQ(dsk_set_retry(h, 0), DSKE_BAD_OPTION_VALUE);
    ASSERT_EQ(dsk_get_retry(h, &count), DSKE_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(dsk_set_retry(h, 5), DSKE_OK);
    const DSK_GEOMETRY g = pcw180();
    unsigned char buf[512];
    // The logical read uses the same retry count as the physical calls: 5 driver reads, then the
    // last error is returned.
    EXPECT_EQ(dsk_lread(h, &g, buf, 0), DSKE_DATA_ERROR);
    EXPECT_EQ(disc.reads, 5);
    DSK_GEOMETRY fg = g;
    EXPECT_EQ(dsk_ptrack_autoformat(h, &fg, 0, 0, 0xE5), DSKE_DATA_ERROR);
    EXPECT_EQ(disc.formats, 5);
    EXPECT_EQ(h.h->dr_dirty, 0);
}

TEST(Dispatch, EmptySlotsAndNullPointers) {
    testdrv::Disc disc;
    // This driver class leaves the slots for formatting, sector ids, seeking and the extended
    // calls empty; each such call has to answer DSKE_UNSUPPORTED.
    Handle h{testdrv::open(disc, testdrv::dc_test_nosecid)};
    DSK_GEOMETRY g = pcw180();
    unsigned char buf[512];
    DSK_FORMAT fmt{};
    EXPECT_EQ(dsk_ptrack_autoformat(h, &g, 0, 0, 0xE5), DSKE_UNSUPPORTED);
    EXPECT_EQ(h.h->dr_dirty, 0);
    EXPECT_EQ(dsk_psecid(h, &g, 0, 0, &fmt), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_pseek(h, &g, 0, 0), DSKE_UNSUPPORTED);
    int deleted = 0;
    EXPECT_EQ(dsk_xread(h, &g, buf, 0, 0, 0, 0, 1, 512, &deleted), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_xwrite(h, &g, buf, 0, 0, 0, 0, 1, 512, 0), DSKE_UNSUPPORTED);

    EXPECT_EQ(dsk_pread(nullptr, &g, buf, 0, 0, 1), DSKE_BAD_POINTER);
    EXPECT_EQ(dsk_pread(h, nullptr, buf, 0, 0, 1), DSKE_BAD_POINTER);
    EXPECT_EQ(dsk_pread(h, &g, nullptr, 0, 0, 1), DSKE_BAD_POINTER);
    EXPECT_EQ(dsk_pformat(h, &g, 0, 0, nullptr, 0), DSKE_BAD_POINTER);
    EXPECT_EQ(dsk_ptread(h, &g, nullptr, 0, 0), DSKE_BAD_POINTER);
    // 40 tracks of 9 sectors give logical sectors 0 to 359, so 360 is the first one refused.
    EXPECT_EQ(dsk_lread(h, &g, buf, 360), DSKE_BAD_PARAMETER);
    // None of the refused reads above got as far as the driver.
    EXPECT_EQ(disc.reads, 0);
}

TEST(Dispatch, ReadOnlyMarkRefusesWritesBeforeTheDriver) {
    testdrv::Disc disc;
    disc.add_track(0, 0, 1, 9, 512);
    Handle h{testdrv::open(disc)};
    // The mark comes only from a compressed file that opened read-only.
    COMPRESS_DATA cd{};
    cd.cd_readonly = 1;
    // The handle now points at a local that is destroyed before it, so the pointer has to be
    // cleared again before the test ends.
    h.h->dr_compress = &cd;
    DSK_GEOMETRY g = pcw180();
    unsigned char buf[512] = {};
    EXPECT_EQ(dsk_pwrite(h, &g, buf, 0, 0, 1), DSKE_READ_ONLY);
    EXPECT_EQ(dsk_lwrite(h, &g, buf, 0), DSKE_READ_ONLY);
    EXPECT_EQ(dsk_xwrite(h, &g, buf, 0, 0, 0, 0, 1, 512, 0), DSKE_READ_ONLY);
    EXPECT_EQ(dsk_ptrack_autoformat(h, &g, 0, 0, 0), DSKE_READ_ONLY);
    EXPECT_EQ(dsk_ltrack_autoformat(h, &g, 0, 0), DSKE_READ_ONLY);
    EXPECT_EQ(disc.writes + disc.formats, 0);
    EXPECT_EQ(h.h->dr_dirty, 0);
    // The driver cannot clear the write protection.
    disc.status_and = 0x00;
    unsigned char st = 0;
    EXPECT_EQ(dsk_drive_status(h, &g, 0, &st), DSKE_OK);
    // The driver's mask removes every bit, so the 0x40 that remains was set after the driver had
    // answered.
    EXPECT_EQ(st, 0x40);
    // Detaches the local before the Handle destructor closes the handle, which would otherwise
    // find a pointer to a dead object.
    h.h->dr_compress = nullptr;
}

TEST(Dispatch, AutoformatLaysAscendingSectors) {
    testdrv::Disc disc;
    Handle h{testdrv::open(disc)};
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_CPCDATA, nullptr, nullptr);
    // Logical track 3 of this format is cylinder 3, head 0, where the track is looked up below.
    // Sector numbers start at 0xC1, so the nine run from 0xC1 to 0xC9.
    ASSERT_EQ(dsk_ltrack_autoformat(h, &g, 3, 0x00), DSKE_OK);
    EXPECT_EQ(h.h->dr_dirty, 1);
    const auto &track = disc.tracks.at({3, 0});
    ASSERT_EQ(track.size(), 9u);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(track[i].id.fmt_cylinder, 3u);
        EXPECT_EQ(track[i].id.fmt_sector, 0xC1 + i);
        EXPECT_EQ(track[i].id.fmt_secsize, 512u);
    }
}

TEST(Dispatch, TrackReadFallsBackToSectors) {
    testdrv::Disc disc;
    disc.add_track(1, 0, 1, 9, 512);
    // Each sector is filled with its own number, 1 to 9, so sectors put in the wrong order or
    // place would show.
    for (unsigned i = 0; i < 9; ++i) disc.tracks[{1, 0}][i].data.assign(512, uint8_t(i + 1));
    Handle h{testdrv::open(disc)};
    const DSK_GEOMETRY g = pcw180();
    std::vector<unsigned char> track(9 * 512);
    ASSERT_EQ(dsk_ltread(h, &g, track.data(), 1), DSKE_OK);
    // One byte inside each 512-byte slot is enough: for i = 8 it is offset 4113, which must hold
    // 9.
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(track[i * 512 + 17], i + 1);
    ASSERT_EQ(dsk_xtread(h, &g, track.data(), 1, 0, 1, 0), DSKE_OK);
    // Cylinder 2 was never added, so the error of the sector reads has to come through the
    // fallback.
    EXPECT_EQ(dsk_ptread(h, &g, track.data(), 2, 0), DSKE_NO_DATA);
}

TEST(Registry, EnumerationAndNames) {
    // Starts as a junk pointer that is not null, so the null expected after the loop must have
    // been written by the failing call.
    char *name = reinterpret_cast<char *>(1);
    int count = 0;
    while (dsk_driver_enum(count, &name) == DSKE_OK) {
        ASSERT_NE(name, nullptr);
        ++count;
    }
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(dsk_driver_enum(count, &name), DSKE_NO_DRIVER);
    EXPECT_EQ(dsk_driver_enum(0, nullptr), DSKE_BAD_POINTER);
    // raw comes after every image class that recognises its files by content.
    ASSERT_EQ(dsk_driver_enum(count - 1, &name), DSKE_OK);
    EXPECT_STREQ(dsk_driver_desc_by_name("raw"), "Raw file driver");
    EXPECT_STREQ(dsk_driver_name(nullptr), "(null)");
    EXPECT_STREQ(dsk_driver_desc(nullptr), "(null)");
}

// Gives each test its own directory, named after the process and the test so that parallel runs do
// not collide. TearDown removes it with everything the test left inside.
class TempDir : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("plinth-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char *name) const { return (dir / name).string(); }
};

using OpenClose = TempDir;

TEST_F(OpenClose, TypesAreExactAndFailuresLeaveNull) {
    const std::string img = path("disc.img");
    std::ofstream(img) << std::string(1024, 'x');
    // A junk value again: a failed open has to overwrite it with null, not just leave the handle
    // alone.
    DSK_PDRIVER h = reinterpret_cast<DSK_PDRIVER>(1);
    // Type names are matched by case, so "RAW" does not find the driver "raw".
    EXPECT_EQ(dsk_open(&h, img.c_str(), "RAW", nullptr), DSKE_NO_DRIVER);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(dsk_open(&h, path("missing").c_str(), nullptr, nullptr), DSKE_REJECTED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(dsk_open(&h, path("missing").c_str(), "raw", nullptr), DSKE_REJECTED);
    EXPECT_EQ(dsk_creat(&h, img.c_str(), nullptr, nullptr), DSKE_BAD_POINTER);
    EXPECT_EQ(dsk_creat(&h, img.c_str(), "nosuch", nullptr), DSKE_NO_DRIVER);
    EXPECT_EQ(dsk_open(nullptr, img.c_str(), nullptr, nullptr), DSKE_BAD_POINTER);
    EXPECT_EQ(dsk_close(nullptr), DSKE_BAD_POINTER);
    // The handle is null after the failures above; closing it is refused just like passing no
    // pointer.
    EXPECT_EQ(dsk_close(&h), DSKE_BAD_POINTER);

    // Any readable file that no image class claims opens as raw.
    ASSERT_EQ(dsk_open(&h, img.c_str(), nullptr, nullptr), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(h), "raw");
    EXPECT_STREQ(dsk_driver_desc(h), "Raw file driver");
    EXPECT_EQ(dsk_compress_name(h), nullptr);
    EXPECT_STREQ(dsk_compress_desc(h), "Not compressed");
    unsigned retries = 0;
    EXPECT_EQ(dsk_get_retry(h, &retries), DSKE_OK);
    EXPECT_EQ(retries, 1u);
    EXPECT_EQ(dsk_close(&h), DSKE_OK);
    // Closing clears the caller's handle, so a second close would meet null and not a freed
    // handle.
    EXPECT_EQ(h, nullptr);
}

}  // namespace
