// Reading and writing sectors of DSK and Extended DSK images laid out byte by
// byte: sector IDs, odd sizes, status bytes, deleted data, weak sectors.
#include <gtest/gtest.h>

#include <set>

#include "image_util.h"

using namespace imgtest;

namespace {

class Image {
  public:
    Image(const Bytes &bytes, const char *type = nullptr) {
        write_all(name_, bytes);
        err_ = dsk_open(&d_, name_.c_str(), type, nullptr);
    }
    ~Image() {
        if (d_) dsk_close(&d_);
    }
    DSK_PDRIVER get() const { return d_; }
    dsk_err_t open_error() const { return err_; }
    Bytes bytes() const { return read_all(name_); }

  private:
    TempDir dir_;
    std::string name_ = dir_ / "image";
    DSK_PDRIVER d_ = nullptr;
    dsk_err_t err_;
};

// One track built as both formats, so each case runs on both.
std::vector<std::pair<const char *, Bytes>> both(const Track &t) {
    uint8_t n = 0;
    for (const Sector &s : t.sectors) n = std::max(n, s.n);
    return {{"dsk", dsk_image({t}, 1, uint16_t(256 + t.sectors.size() * (size_t(128) << n)))},
            {"edsk", edsk_image({t}, 1)}};
}

Sector with_status(Sector s, uint8_t st1, uint8_t st2) {
    s.st1 = st1;
    s.st2 = st2;
    return s;
}

}  // namespace

// A track whose headers carry cylinder 5 head 1: a plain read of the
// physical address misses, a read that expects those values finds it.
TEST(DskSector, IdsThatDifferFromThePhysicalPosition) {
    const Track t{0, 0, 1, 2, 2, {sector(5, 1, 0x41, 2, 0x5A)}};
    for (auto &[type, bytes] : both(t)) {
        SCOPED_TRACE(type);
        Image img(bytes);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        DSK_GEOMETRY g = geometry(1, 1, 0x41);
        Bytes buf(512, 0);
        EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 0x41), DSKE_NO_ADDRESS_MARK);
        EXPECT_EQ(dsk_xread(img.get(), &g, buf.data(), 0, 0, 5, 1, 0x41, 512, nullptr), DSKE_OK);
        EXPECT_EQ(buf, fill(512, 0x5A));
        const Bytes out = fill(512, 0x77);
        EXPECT_EQ(dsk_xwrite(img.get(), &g, out.data(), 0, 0, 5, 1, 0x41, 512, 0), DSKE_OK);
        EXPECT_EQ(dsk_xread(img.get(), &g, buf.data(), 0, 0, 5, 1, 0x41, 512, nullptr), DSKE_OK);
        EXPECT_EQ(buf, out);
    }
}

TEST(DskSector, SizeMismatchFillsWhatFitsAndReportsDataError) {
    Sector big = sector(0, 0, 1, 3, 0xB1);  // 1024 bytes
    const Track t{0, 0, 1, 2, 3, {big}};
    struct Row {
        size_t asked;
        dsk_err_t err;
        size_t filled;
    };
    const Row rows[] = {{512, DSKE_DATA_ERROR, 512}, {1024, DSKE_OK, 1024}, {2048, DSKE_DATA_ERROR, 1024}};
    for (auto &[type, bytes] : both(t)) {
        Image img(bytes);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        DSK_GEOMETRY g = geometry(1);
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(type) + " asked " + std::to_string(r.asked));
            Bytes buf(4096, 0);
            EXPECT_EQ(dsk_xread(img.get(), &g, buf.data(), 0, 0, 0, 0, 1, r.asked, nullptr), r.err);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + r.filled), fill(r.filled, 0xB1));
            EXPECT_EQ(buf[r.filled], 0);
        }
    }
}

TEST(DskSector, WeakSectorCopiesReadAtRandomAndAllGetWritten) {
    Sector weak{0, 0, 1, 2, 0, 0, {}};
    for (uint8_t v : {0x10, 0x20, 0x30}) {
        const Bytes copy = fill(512, v);
        weak.data.insert(weak.data.end(), copy.begin(), copy.end());
    }
    Image img(edsk_image({Track{0, 0, 1, 2, 2, {weak, sector(0, 0, 2, 2, 0x99)}}}, 1));
    ASSERT_EQ(img.open_error(), DSKE_OK);
    DSK_GEOMETRY g = geometry(1);
    Bytes buf(512);
    std::set<uint8_t> seen;
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 1), DSKE_OK);
        ASSERT_TRUE(buf == fill(512, buf[0]) && (buf[0] == 0x10 || buf[0] == 0x20 || buf[0] == 0x30));
        seen.insert(buf[0]);
    }
    EXPECT_GE(seen.size(), 2u);

    const Bytes out = fill(512, 0x44);
    ASSERT_EQ(dsk_pwrite(img.get(), &g, out.data(), 0, 0, 1), DSKE_OK);
    const Bytes file = img.bytes();
    const size_t data = 256 + 256;
    EXPECT_EQ(Bytes(file.begin() + data, file.begin() + data + 1536), fill(1536, 0x44));
    EXPECT_EQ(Bytes(file.begin() + data + 1536, file.begin() + data + 2048), fill(512, 0x99));
}

// Deleted data is skipped to the next sector number unless dg_noskip asks
// for it to be read, when the deleted flag reports the mark.
TEST(DskSector, DeletedDataSkippedOrRead) {
    const Track t{0, 0, 1, 2, 2, {with_status(sector(0, 0, 1, 2, 0xDD), 0, 0x40), sector(0, 0, 2, 2, 0x22)}};
    struct Row {
        dsk_psect_t sector;
        int ask_deleted;
        int noskip;
        dsk_err_t err;
        uint8_t data;  // 0: buffer untouched
        int deleted_out;
    };
    const Row rows[] = {
        {1, 0, 0, DSKE_OK, 0x22, 0},    // skips the deleted sector 1, reads 2
        {1, 0, 1, DSKE_OK, 0xDD, 1},    // reads it, reports the mark
        {1, 1, 0, DSKE_OK, 0xDD, 0},    // deleted data asked for and found
        {2, 1, 0, DSKE_NO_DATA, 0, 0},  // skips 2, runs off the track
        {2, 1, 1, DSKE_OK, 0x22, 1},    // normal sector read as deleted
        {2, 0, 0, DSKE_OK, 0x22, 0},
    };
    for (auto &[type, bytes] : both(t)) {
        Image img(bytes);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(type) + " sector " + std::to_string(r.sector) + " deleted " +
                         std::to_string(r.ask_deleted) + " noskip " + std::to_string(r.noskip));
            DSK_GEOMETRY g = geometry(1);
            g.dg_noskip = r.noskip;
            Bytes buf(512, 0);
            int deleted = r.ask_deleted;
            EXPECT_EQ(dsk_xread(img.get(), &g, buf.data(), 0, 0, 0, 0, r.sector, 512, &deleted), r.err);
            EXPECT_EQ(buf, fill(512, r.data));
            EXPECT_EQ(deleted, r.deleted_out);
        }
    }
}

TEST(DskSector, StatusBytesAndTheirOverrides) {
    const Track t{0, 0,
                  1, 2,
                  2, {with_status(sector(0, 0, 1, 2, 0xC0), 0x20, 0x20), sector(0, 0, 2, 2, 0), sector(0, 0, 3, 2, 0)}};
    for (auto &[type, bytes] : both(t)) {
        SCOPED_TRACE(type);
        Image img(bytes);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        DSK_GEOMETRY g = geometry(1);
        Bytes buf(512, 0);
        // A CRC error in the data: the bytes still come, with the status.
        EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 1), DSKE_DATA_ERROR);
        EXPECT_EQ(buf, fill(512, 0xC0));
        int st = -1;
        EXPECT_EQ(dsk_option_get(img.get(), "ST1", &st), DSKE_OK);
        EXPECT_EQ(st, 0x20);
        EXPECT_EQ(dsk_option_get(img.get(), "ST2", &st), DSKE_OK);
        EXPECT_EQ(st, 0x20);

        // "ST2" set before a write is stored with that sector only.
        ASSERT_EQ(dsk_option_set(img.get(), "ST2", 0x20), DSKE_OK);
        ASSERT_EQ(dsk_pwrite(img.get(), &g, buf.data(), 0, 0, 2), DSKE_OK);
        ASSERT_EQ(dsk_pwrite(img.get(), &g, buf.data(), 0, 0, 3), DSKE_OK);
        EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 2), DSKE_DATA_ERROR);
        EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 3), DSKE_OK);
        const Bytes file = img.bytes();
        EXPECT_EQ(file[256 + 0x18 + 8 + 5], 0x20);
        EXPECT_EQ(file[256 + 0x18 + 16 + 5], 0x00);

        // A deleted-data write sets the control mark; a plain read then skips it.
        ASSERT_EQ(dsk_xwrite(img.get(), &g, buf.data(), 0, 0, 0, 0, 3, 512, 1), DSKE_OK);
        EXPECT_EQ(img.bytes()[256 + 0x18 + 16 + 5], 0x40);
        EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 3), DSKE_NO_DATA);
    }
}

TEST(DskSector, TrackMustSuitRateAndMode) {
    auto track = [](uint8_t rate, uint8_t mode, uint8_t count, uint8_t n) {
        Track t{0, 0, rate, mode, n, {}};
        for (uint8_t i = 0; i < count; ++i) t.sectors.push_back(sector(0, 0, uint8_t(1 + i), n, 0));
        return t;
    };
    struct Row {
        const char *what;
        Track t;
        dsk_rate_t rate;
        int fm;
        dsk_err_t err;
    };
    const Row rows[] = {
        {"DD track, HD geometry", track(1, 2, 9, 2), RATE_HD, 0, DSKE_NO_ADDRESS_MARK},
        {"DD track, DD geometry", track(1, 2, 9, 2), RATE_DD, 0, DSKE_OK},
        {"HD track, SD geometry", track(2, 2, 9, 2), RATE_SD, 0, DSKE_NO_ADDRESS_MARK},
        {"ED track, ED geometry", track(3, 2, 9, 2), RATE_ED, 0, DSKE_OK},
        {"FM track, MFM geometry", track(1, 1, 9, 2), RATE_SD, 0, DSKE_NO_ADDRESS_MARK},
        {"unknown rate, 18 x 512 is HD", track(0, 2, 18, 2), RATE_HD, 0, DSKE_OK},
        {"unknown rate, 9 x 512 is not HD", track(0, 2, 9, 2), RATE_HD, 0, DSKE_NO_ADDRESS_MARK},
        {"unknown mode, 10 x 256 is FM", track(1, 0, 10, 1), RATE_SD, 1, DSKE_OK},
        {"unknown mode, 9 x 512 is MFM", track(1, 0, 9, 2), RATE_SD, 1, DSKE_NO_ADDRESS_MARK},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Image img(edsk_image({r.t}, 1));
        ASSERT_EQ(img.open_error(), DSKE_OK);
        DSK_GEOMETRY g = geometry(1);
        g.dg_datarate = r.rate;
        g.dg_fm = r.fm;
        g.dg_secsize = 128u << r.t.size_code;
        Bytes buf(g.dg_secsize);
        EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 1), r.err);
    }
}

TEST(DskSector, AbsentTrackHasNoAddressMark) {
    Image img(edsk_image({Track{0, 0, 1, 2, 2, {sector(0, 0, 1, 2, 0)}}, std::nullopt}, 1));
    ASSERT_EQ(img.open_error(), DSKE_OK);
    DSK_GEOMETRY g = geometry(2);
    Bytes buf(512);
    DSK_FORMAT id;
    EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 1, 0, 1), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_psecid(img.get(), &g, 1, 0, &id), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_psecid(img.get(), &g, 0, 0, &id), DSKE_OK);
}

// Sector-ID reads walk the track from the second entry on; a read just after
// one takes the sector it returned, even when another shares its number.
TEST(DskSector, SectorIdsAndTheSectorUnderTheHead) {
    const Track t{0, 0, 1, 2, 2, {sector(0, 0, 5, 2, 0xA1), sector(0, 0, 5, 2, 0xB2), sector(0, 0, 7, 1, 0xC3)}};
    for (auto &[type, bytes] : both(t)) {
        SCOPED_TRACE(type);
        Image img(bytes);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        DSK_GEOMETRY g = geometry(1);
        Bytes buf(512);
        ASSERT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 5), DSKE_OK);
        EXPECT_EQ(buf[0], 0xA1);
        DSK_FORMAT id;
        ASSERT_EQ(dsk_psecid(img.get(), &g, 0, 0, &id), DSKE_OK);
        EXPECT_EQ(id.fmt_sector, 5u);
        ASSERT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 5), DSKE_OK);
        EXPECT_EQ(buf[0], 0xB2);
        ASSERT_EQ(dsk_psecid(img.get(), &g, 0, 0, &id), DSKE_OK);
        EXPECT_EQ(id.fmt_sector, 7u);
        EXPECT_EQ(id.fmt_secsize, 256u);
        ASSERT_EQ(dsk_psecid(img.get(), &g, 0, 0, &id), DSKE_OK);
        EXPECT_EQ(id.fmt_sector, 5u);
        // Past the image's cylinders and sides there is nothing to find.
        EXPECT_EQ(dsk_psecid(img.get(), &g, 1, 0, &id), DSKE_NO_ADDRESS_MARK);
        EXPECT_EQ(dsk_psecid(img.get(), &g, 0, 1, &id), DSKE_NO_ADDRESS_MARK);
    }
}

// A French CPC adventure carries a 256-byte sector C1 ahead of the real
// 512-byte one on every track: a read or write of 512 bytes takes the
// sector of that size, as the controller matches the size code, and one of
// a size no sector has takes the first with the number.
TEST(DskSector, SectorsSharingANumberAreTakenBySize) {
    Track t{0, 0, 1, 2, 2, {sector(0, 0, 0xC1, 1, 0x11), sector(0, 0, 0xC1, 2, 0x22), sector(0, 0, 0xC2, 2, 0x33)}};
    Image img(edsk_image({t}, 1));
    ASSERT_EQ(img.open_error(), DSKE_OK);
    DSK_GEOMETRY g = geometry(1, 1, 0xC1);
    Bytes buf(512);
    ASSERT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 0xC1), DSKE_OK);
    EXPECT_EQ(buf, fill(512, 0x22));
    const Bytes out = fill(512, 0x77);
    ASSERT_EQ(dsk_pwrite(img.get(), &g, out.data(), 0, 0, 0xC1), DSKE_OK);
    ASSERT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 0xC1), DSKE_OK);
    EXPECT_EQ(buf, out);
    // The short sector is untouched and still read by its own size.
    ASSERT_EQ(dsk_xread(img.get(), &g, buf.data(), 0, 0, 0, 0, 0xC1, 256, nullptr), DSKE_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 256), fill(256, 0x11));
    g.dg_secsize = 1024;
    Bytes big(1024, 0);
    EXPECT_EQ(dsk_pread(img.get(), &g, big.data(), 0, 0, 0xC1), DSKE_DATA_ERROR);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 256), fill(256, 0x11));
}

// Damaged or tricky layouts must not hand out another sector's bytes.
TEST(DskSector, ShortStorageAndOversizedSlots) {
    Sector shortsec = sector(0, 0, 1, 2, 0x31);
    shortsec.data.resize(256);
    Image ext(edsk_image({Track{0, 0, 1, 2, 2, {shortsec, sector(0, 0, 2, 2, 0x32)}}}, 1));
    ASSERT_EQ(ext.open_error(), DSKE_OK);
    DSK_GEOMETRY g = geometry(1);
    Bytes buf(512, 0);
    EXPECT_EQ(dsk_pread(ext.get(), &g, buf.data(), 0, 0, 1), DSKE_DATA_ERROR);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 256), fill(256, 0x31));
    EXPECT_EQ(Bytes(buf.begin() + 256, buf.end()), fill(256, 0));

    // A DSK track of 1024-byte slots holding 512-byte sectors: the slot's
    // second half is spare space, not a second copy.
    Track t{0, 0, 1, 2, 3, {sector(0, 0, 1, 2, 0x41)}};
    t.sectors[0].data.resize(1024, 0xEE);
    Image plain(dsk_image({t}, 1, 256 + 1024));
    ASSERT_EQ(plain.open_error(), DSKE_OK);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(dsk_pread(plain.get(), &g, buf.data(), 0, 0, 1), DSKE_OK);
        ASSERT_EQ(buf, fill(512, 0x41));
    }
}

// A sector list longer than the track that holds it: the entries would be
// read from the next track.
TEST(DskSector, SectorListLongerThanItsTrackIsBadFormat) {
    Bytes bytes = edsk_image({Track{0, 0, 1, 2, 0, {sector(0, 0, 1, 0, 0)}}, Track{1, 0, 1, 2, 0, {}}}, 1);
    ASSERT_EQ(bytes[0x34], 2);  // 512 bytes: room for a list of 61 entries
    bytes[256 + 0x15] = 62;
    Image img(bytes);
    ASSERT_EQ(img.open_error(), DSKE_OK);
    DSK_GEOMETRY g = geometry(2);
    g.dg_secsize = 128;
    Bytes buf(128);
    DSK_FORMAT id;
    EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 1), DSKE_BAD_FORMAT);
    EXPECT_EQ(dsk_psecid(img.get(), &g, 0, 0, &id), DSKE_BAD_FORMAT);
}

TEST(DskOptions, NamesAndLookups) {
    Image img(edsk_image({Track{0, 0, 1, 2, 2, {sector(0, 0, 1, 2, 0)}}}, 1));
    ASSERT_EQ(img.open_error(), DSKE_OK);
    const char *names[] = {"ST0", "ST1", "ST2", "ST3"};
    for (int i = 0; i < 4; ++i) {
        char *name = nullptr;
        ASSERT_EQ(dsk_option_name(img.get(), i, &name), DSKE_OK);
        EXPECT_STREQ(name, names[i]);
    }
    char *name = nullptr;
    EXPECT_EQ(dsk_option_name(img.get(), 4, &name), DSKE_NO_OPTION);
    int v;
    EXPECT_EQ(dsk_option_get(img.get(), "st2", &v), DSKE_NO_OPTION);
    EXPECT_EQ(dsk_option_set(img.get(), "HEAD", 0), DSKE_NO_OPTION);
    EXPECT_EQ(dsk_option_get(img.get(), "ST0", &v), DSKE_OK);
    EXPECT_EQ(v, 0);
}

// A whole disc read sector by sector takes a short way for the sectors that
// read whole at their place and a window on the file many tracks long: every
// order of reading, and writes between reads (to a track the window cuts
// in two, too), must still give what the file holds. Sectors are
// interleaved, one track has a number twice, and one names another cylinder
// in its headers, so the short way and the full search both serve.
TEST(DskSector, WholeDiscReadsInAnyOrderMatchTheFile) {
    constexpr unsigned kTracks = 160;
    constexpr uint8_t kOrder[9] = {1, 6, 2, 7, 3, 8, 4, 9, 5};
    auto byte = [](unsigned track, unsigned s, size_t k) { return uint8_t(track * 31 + s * 7 + k); };
    std::vector<Track> tracks;
    for (unsigned t = 0; t < kTracks; ++t) {
        Track tr{uint8_t(t / 2), uint8_t(t % 2), 1, 2, 2, {}};
        for (uint8_t s : kOrder) {
            Sector sec = sector(uint8_t(t / 2), uint8_t(t % 2), s, 2, 0);
            for (size_t k = 0; k < sec.data.size(); ++k) sec.data[k] = byte(t, s, k);
            tr.sectors.push_back(sec);
        }
        if (t == 40) tr.sectors[8].r = 4;  // sector 5 gone, 4 twice: the first entry of 4 is read
        if (t == 41)
            for (Sector &sec : tr.sectors) sec.c = 99;
        tracks.push_back(tr);
    }
    std::vector<std::optional<Track>> ext(tracks.begin(), tracks.end());
    const std::pair<const char *, Bytes> images[] = {{"dsk", dsk_image(tracks, 2, 256 + 9 * 512)},
                                                     {"edsk", edsk_image(ext, 2)}};
    for (const auto &[type, bytes] : images) {
        SCOPED_TRACE(type);
        Image img(bytes, type);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        DSK_GEOMETRY g = geometry(80, 2);
        auto expect = [&](unsigned t, unsigned s) {
            Bytes want(512);
            for (size_t k = 0; k < want.size(); ++k) want[k] = byte(t, s, k);
            return want;
        };
        auto check = [&](unsigned t, unsigned s, const Bytes &got, dsk_err_t err) {
            if (t == 41 || (t == 40 && s == 5)) {
                EXPECT_EQ(err, DSKE_NO_ADDRESS_MARK) << "track " << t << " sector " << s;
            } else {
                EXPECT_EQ(err, DSKE_OK) << "track " << t << " sector " << s;
                EXPECT_EQ(got, expect(t, s)) << "track " << t << " sector " << s;
            }
        };
        Bytes buf(512);
        const unsigned n = kTracks * 9;
        for (unsigned step : {1u, n - 1, 7u, 1u}) {  // forwards, backwards, strided, and forwards again
            for (unsigned i = 0, ls = 0; i < n; ++i, ls = (ls + step) % n) {
                const dsk_err_t err = dsk_lread(img.get(), &g, buf.data(), ls);
                check(ls / 9, ls % 9 + 1, buf, err);
            }
            // Then a change to a track the first window ends inside, and one
            // to the last track, read back through the same handle.
            const Bytes mark = fill(512, uint8_t(step));
            for (unsigned t : {26u, 159u}) {
                ASSERT_EQ(dsk_lwrite(img.get(), &g, mark.data(), t * 9 + 4), DSKE_OK);
                ASSERT_EQ(dsk_lread(img.get(), &g, buf.data(), t * 9 + 4), DSKE_OK);
                EXPECT_EQ(buf, mark);
                ASSERT_EQ(dsk_lwrite(img.get(), &g, expect(t, 5).data(), t * 9 + 4), DSKE_OK);
            }
        }
        EXPECT_EQ(img.bytes(), bytes);
    }
}
