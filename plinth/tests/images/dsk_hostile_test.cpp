// DSK and Extended DSK images as real dumps and hostile files lay them out:
// junk in unused header bytes, long sector lists, huge size codes, entries
// that claim more than their track, one-sided images, duplicate sector IDs;
// and the stored-track calls that copy all of it.
#include <gtest/gtest.h>

#include "image_util.h"

using namespace imgtest;

namespace {

class Image {
  public:
    explicit Image(const Bytes &bytes) {
        write_all(name_, bytes);
        err_ = dsk_open(&d_, name_.c_str(), nullptr, nullptr);
    }
    ~Image() {
        if (d_) dsk_close(&d_);
    }
    DSK_PDRIVER get() const { return d_; }
    dsk_err_t open_error() const { return err_; }
    Bytes bytes() const { return read_all(name_); }
    const std::string &name() const { return name_; }

  private:
    TempDir dir_;
    std::string name_ = dir_ / "image";
    DSK_PDRIVER d_ = nullptr;
    dsk_err_t err_;
};

// `count` sectors of size code `n`, numbered from 1, each filled with its number.
Track numbered(uint8_t cyl, uint8_t count, uint8_t n) {
    Track t{cyl, 0, 1, 2, n, {}};
    for (uint8_t i = 0; i < count; ++i) t.sectors.push_back(sector(cyl, 0, uint8_t(i + 1), n, uint8_t(i + 1)));
    return t;
}

// Every sector-ID read of a track until it repeats, and each sector read.
void expect_track_reads(DSK_PDRIVER d, DSK_GEOMETRY g, dsk_pcyl_t c, const Track &t) {
    Bytes buf(128u << std::min<uint8_t>(t.size_code, 8));
    for (const Sector &s : t.sectors) {
        g.dg_secsize = 128u << s.n;
        buf.assign(g.dg_secsize, 0);
        const dsk_err_t want = s.data.size() < g.dg_secsize ? DSKE_DATA_ERROR : DSKE_OK;
        ASSERT_EQ(dsk_pread(d, &g, buf.data(), c, 0, s.r), want) << int(s.r);
        ASSERT_EQ(Bytes(buf.begin(), buf.begin() + long(std::min(buf.size(), s.data.size()))),
                  Bytes(s.data.begin(), s.data.begin() + long(std::min(buf.size(), s.data.size()))));
    }
}

}  // namespace

// Real dumps the driver once misread, one row each.
TEST(DskRealWorld, ReadsWhatOlderAndProtectingToolsWrote) {
    Track junk = numbered(1, 9, 2);
    junk.rate = 0xE5, junk.mode = 0xE5;  // unused bytes left as the format filler
    Track junk_rate = numbered(1, 9, 2);
    junk_rate.rate = 0x20;
    Track big = Track{0, 0, 1, 2, 6, {sector(0, 0, 1, 6, 0x61)}};
    big.sectors[0].data.resize(6144);  // an 8K header on a track that holds about 6K
    Track huge = Track{0, 0, 1, 2, 8, {sector(0, 0, 1, 8, 0x81)}};
    huge.sectors[0].data.resize(6144);
    struct Row {
        const char *what;
        Bytes image;
        dsk_pcyl_t cyl;
        Track t;
    };
    const Track t0 = numbered(0, 9, 2);
    const Row rows[] = {
        {"rate and mode bytes 0xE5 read as unknown", edsk_image({t0, junk}, 1), 1, junk},
        {"same in a DSK", dsk_image({t0, junk}, 1, 256 + 9 * 512), 1, junk},
        {"a rate byte above 3", edsk_image({t0, junk_rate}, 1), 1, junk_rate},
        {"40 sectors, list past 0x100", edsk_image({numbered(0, 40, 0)}, 1), 0, numbered(0, 40, 0)},
        {"size code 6 holding 6K", edsk_image({big}, 1), 0, big},
        {"size code 8 holding 6K", edsk_image({huge}, 1), 0, huge},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Image img(r.image);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        const DSK_GEOMETRY g = geometry(r.cyl + 1);
        expect_track_reads(img.get(), g, r.cyl, r.t);
        // The walk of sector IDs sees every entry once per turn.
        DSK_FORMAT id;
        for (size_t i = 0; i < r.t.sectors.size(); ++i) {
            ASSERT_EQ(dsk_psecid(img.get(), &g, r.cyl, 0, &id), DSKE_OK);
            EXPECT_EQ(id.fmt_secsize, 128u << r.t.sectors[(i + 1) % r.t.sectors.size()].n);
        }
    }
}

// A sector whose entry claims more than its track holds: reads give what the
// track holds and a data error; writes give a data error and change nothing.
TEST(DskRealWorld, TransfersNeverLeaveTheirTrack) {
    Sector weak{0, 0, 1, 2, 0, 0, fill(512, 0x11)};
    Bytes edsk = edsk_image({Track{0, 0, 1, 2, 2, {weak}}, numbered(1, 9, 2)}, 1);
    ferrule::put_le16(&edsk[256 + 0x18 + 6], 512 * 64);  // 64 "copies" in a 768-byte track
    // DSK: a second 512-byte slot that the 768-byte track size leaves no room for.
    Bytes dsk = dsk_image({Track{0, 0, 1, 2, 2, {sector(0, 0, 1, 2, 0x11)}}, numbered(1, 1, 2)}, 1, 768);
    dsk[256 + 0x15] = 2;
    std::memcpy(&dsk[256 + 0x18 + 8], "\x00\x00\x02\x02\x00\x00\x00\x00", 8);
    struct Row {
        const char *what;
        Bytes image;
        dsk_psect_t sector;
        dsk_err_t read;
    };
    const Row rows[] = {
        {"edsk entry claiming 64 copies", edsk, 1, DSKE_DATA_ERROR},
        {"dsk slot past the track size", dsk, 2, DSKE_DATA_ERROR},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Image img(r.image);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        const DSK_GEOMETRY g = geometry(2);
        Bytes buf(512, 0);
        EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, r.sector), r.read);
        const Bytes out = fill(512, 0x77);
        EXPECT_EQ(dsk_pwrite(img.get(), &g, out.data(), 0, 0, r.sector), DSKE_DATA_ERROR);
        EXPECT_EQ(img.bytes(), r.image);
        EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 1, 0, 1), DSKE_OK);
        EXPECT_EQ(buf, fill(512, 1));
    }
}

// On a one-sided image head 1 has no tracks: it must not read as the next
// cylinder, and reads, IDs and seeks agree.
TEST(DskRealWorld, OneSidedImageHasNoHeadOne) {
    const Track t0 = numbered(0, 9, 2), t1 = numbered(1, 9, 2);
    Image img(edsk_image({t0, t1}, 1));
    ASSERT_EQ(img.open_error(), DSKE_OK);
    DSK_GEOMETRY g = geometry(2);
    Bytes buf(512);
    DSK_FORMAT id;
    EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 1, 1), DSKE_NO_ADDRESS_MARK);
    // Not even with the IDs cylinder 1 carries.
    EXPECT_EQ(dsk_xread(img.get(), &g, buf.data(), 0, 1, 1, 0, 1, 512, nullptr), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_psecid(img.get(), &g, 0, 1, &id), DSKE_NO_ADDRESS_MARK);
    EXPECT_EQ(dsk_pseek(img.get(), &g, 0, 1), DSKE_SEEK_FAIL);
    EXPECT_EQ(dsk_pseek(img.get(), &g, 1, 0), DSKE_OK);
}

// A read that skips deleted data at the end of head 0 goes on to head 1 only
// where the image has one.
TEST(DskRealWorld, MultiTrackStepOnlyToARealHeadOne) {
    Track last = numbered(0, 2, 2);
    last.sectors[1].st2 = 0x40;
    Track side1 = Track{0, 1, 1, 2, 2, {sector(0, 0, 1, 2, 0x5A)}};  // ID head 0, as the read expects
    Track next_cyl = Track{1, 0, 1, 2, 2, {sector(0, 0, 1, 2, 0xBB)}};
    struct Row {
        const char *what;
        Bytes image;
        dsk_err_t err;
        uint8_t data;
    };
    const Row rows[] = {
        {"two-sided: goes on to head 1", edsk_image({last, side1}, 2), DSKE_OK, 0x5A},
        {"one-sided: no head 1 to go to", edsk_image({last, next_cyl}, 1), DSKE_NO_DATA, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Image img(r.image);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        const DSK_GEOMETRY g = geometry(1, 2);
        Bytes buf(512, 0);
        EXPECT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 2), r.err);
        EXPECT_EQ(buf, fill(512, r.data));
    }
}

// Two sectors numbered 5, the first with a CRC error and deleted data: the
// status of a read and the overrides of a write belong to the one whose
// data move.
TEST(DskRealWorld, DuplicateIdsTakeStatusFromTheSectorTransferred) {
    const Track t{
        0, 0, 1,
        2, 2, {Sector{0, 0, 5, 2, 0x20, 0x60, fill(512, 0xA1)}, sector(0, 0, 5, 2, 0xB2), sector(0, 0, 7, 2, 0xC3)}};
    for (const Bytes &bytes : {edsk_image({t}, 1), dsk_image({t}, 1, 256 + 3 * 512)}) {
        Image img(bytes);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        DSK_GEOMETRY g = geometry(1);
        g.dg_noskip = 1;
        Bytes buf(512);
        DSK_FORMAT id;
        ASSERT_EQ(dsk_psecid(img.get(), &g, 0, 0, &id), DSKE_OK);  // the second entry: the clean 5
        int deleted = 0;
        EXPECT_EQ(dsk_xread(img.get(), &g, buf.data(), 0, 0, 0, 0, 5, 512, &deleted), DSKE_OK);
        EXPECT_EQ(buf, fill(512, 0xB2));
        EXPECT_EQ(deleted, 0);
        int st2 = -1;
        EXPECT_EQ(dsk_option_get(img.get(), "ST2", &st2), DSKE_OK);
        EXPECT_EQ(st2, 0);

        ASSERT_EQ(dsk_psecid(img.get(), &g, 0, 0, &id), DSKE_OK);
        ASSERT_EQ(dsk_psecid(img.get(), &g, 0, 0, &id), DSKE_OK);
        ASSERT_EQ(dsk_psecid(img.get(), &g, 0, 0, &id), DSKE_OK);  // the clean 5 again
        ASSERT_EQ(dsk_option_set(img.get(), "ST2", 0x20), DSKE_OK);
        ASSERT_EQ(dsk_xwrite(img.get(), &g, buf.data(), 0, 0, 0, 0, 5, 512, 0), DSKE_OK);
        const Bytes file = img.bytes();
        EXPECT_EQ(file[256 + 0x18 + 5], 0x60);      // the first 5 as it was
        EXPECT_EQ(file[256 + 0x18 + 8 + 5], 0x20);  // the override on the one written
    }
}

// The handle keeps the track block it loaded; a write or a format through
// the same handle is seen by the next read.
TEST(DskRealWorld, ReadAfterWriteAndFormatThroughOneHandle) {
    for (const char *type : {"dsk", "edsk"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        const std::string name = dir / "image";
        DSK_PDRIVER d = nullptr;
        ASSERT_EQ(dsk_creat(&d, name.c_str(), type, nullptr), DSKE_OK);
        DSK_GEOMETRY g = geometry(1);
        ASSERT_EQ(dsk_ptrack_autoformat(d, &g, 0, 0, 0xE5), DSKE_OK);
        Bytes buf(512);
        ASSERT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 3), DSKE_OK);
        EXPECT_EQ(buf, fill(512, 0xE5));
        const Bytes out = fill(512, 0x3C);
        ASSERT_EQ(dsk_pwrite(d, &g, out.data(), 0, 0, 3), DSKE_OK);
        ASSERT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 3), DSKE_OK);
        EXPECT_EQ(buf, out);
        ASSERT_EQ(dsk_option_set(d, "ST2", 0x20), DSKE_OK);
        ASSERT_EQ(dsk_pwrite(d, &g, out.data(), 0, 0, 4), DSKE_OK);
        EXPECT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 4), DSKE_DATA_ERROR);
        // Formatted again with other sector numbers: the old ones are gone.
        DSK_GEOMETRY g2 = g;
        g2.dg_secbase = 0x41;
        ASSERT_EQ(dsk_ptrack_autoformat(d, &g2, 0, 0, 0xF6), DSKE_OK);
        EXPECT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 3), DSKE_NO_ADDRESS_MARK);
        ASSERT_EQ(dsk_pread(d, &g2, buf.data(), 0, 0, 0x43), DSKE_OK);
        EXPECT_EQ(buf, fill(512, 0xF6));
        ASSERT_EQ(dsk_close(&d), DSKE_OK);
    }
}

// A read brings in the tracks after the one it needs; writes, status
// overrides and formats of any of them, through the same handle, show in
// the next read, and the file ends up as a fresh handle reads it.
TEST(DskRealWorld, WritesToTracksReadAheadShowInTheNextRead) {
    std::vector<Track> tracks;
    for (uint8_t c = 0; c < 40; ++c) tracks.push_back(numbered(c, 9, 2));
    std::vector<std::optional<Track>> present(tracks.begin(), tracks.end());
    for (const auto &[type, bytes] :
         {std::pair{"dsk", dsk_image(tracks, 1, 256 + 9 * 512)}, std::pair{"edsk", edsk_image(present, 1)}}) {
        SCOPED_TRACE(type);
        Image img(bytes);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        DSK_GEOMETRY g = geometry(40);
        Bytes buf(512);
        ASSERT_EQ(dsk_pread(img.get(), &g, buf.data(), 0, 0, 1), DSKE_OK);
        EXPECT_EQ(buf, fill(512, 1));
        const Bytes out = fill(512, 0xA7);
        ASSERT_EQ(dsk_pwrite(img.get(), &g, out.data(), 3, 0, 4), DSKE_OK);
        ASSERT_EQ(dsk_option_set(img.get(), "ST2", 0x20), DSKE_OK);
        ASSERT_EQ(dsk_pwrite(img.get(), &g, out.data(), 4, 0, 2), DSKE_OK);
        DSK_GEOMETRY g2 = g;
        g2.dg_secbase = 0x41;
        ASSERT_EQ(dsk_ptrack_autoformat(img.get(), &g2, 5, 0, 0xF6), DSKE_OK);

        const auto expect_changes = [&](DSK_PDRIVER d) {
            ASSERT_EQ(dsk_pread(d, &g, buf.data(), 3, 0, 4), DSKE_OK);
            EXPECT_EQ(buf, out);
            ASSERT_EQ(dsk_pread(d, &g, buf.data(), 3, 0, 5), DSKE_OK);
            EXPECT_EQ(buf, fill(512, 5));
            EXPECT_EQ(dsk_pread(d, &g, buf.data(), 4, 0, 2), DSKE_DATA_ERROR);
            EXPECT_EQ(buf, out);
            EXPECT_EQ(dsk_pread(d, &g, buf.data(), 5, 0, 1), DSKE_NO_ADDRESS_MARK);
            ASSERT_EQ(dsk_pread(d, &g2, buf.data(), 5, 0, 0x49), DSKE_OK);
            EXPECT_EQ(buf, fill(512, 0xF6));
            ASSERT_EQ(dsk_pread(d, &g, buf.data(), 39, 0, 9), DSKE_OK);
            EXPECT_EQ(buf, fill(512, 9));
        };
        expect_changes(img.get());
        DSK_PDRIVER fresh = nullptr;
        ASSERT_EQ(dsk_open(&fresh, img.name().c_str(), type, nullptr), DSKE_OK);
        expect_changes(fresh);
        ASSERT_EQ(dsk_close(&fresh), DSKE_OK);
    }
}

// The stored-track calls: every stored byte of weak and gap-data sectors,
// and a long sector list written back as it was read.
TEST(DskStored, RecordsReadAndWrittenBackByteForByte) {
    Sector weak{0, 0, 1, 2, 0x20, 0x20, {}};
    for (uint8_t v : {0x10, 0x20, 0x30}) weak.data.insert(weak.data.end(), 512, v);
    Sector gap = sector(0, 0, 2, 2, 0x22);
    gap.data.insert(gap.data.end(), 100, 0x4E);
    Track t = numbered(0, 40, 0);
    t.sectors[0] = weak;
    t.sectors[1] = gap;
    const Bytes original = edsk_image({t}, 1);
    Image img(original);
    ASSERT_EQ(img.open_error(), DSKE_OK);

    DSK_TRACK_RECORD tr;
    DSK_SECTOR_RECORD *raw = nullptr;
    ASSERT_EQ(dsk_ptrack_record(img.get(), 0, 0, &tr, &raw), DSKE_OK);
    std::unique_ptr<DSK_SECTOR_RECORD, void (*)(void *)> recs(raw, std::free);
    ASSERT_EQ(tr.dt_sectors, 40u);
    EXPECT_EQ(recs.get()[0].ds_stored, 1536u);
    EXPECT_EQ(recs.get()[0].ds_copies, 3u);
    EXPECT_EQ(recs.get()[0].ds_st1, 0x20);
    EXPECT_EQ(recs.get()[1].ds_stored, 612u);
    EXPECT_EQ(recs.get()[1].ds_copies, 1u);
    Bytes data;
    for (unsigned i = 0; i < tr.dt_sectors; ++i) {
        Bytes buf(recs.get()[i].ds_stored);
        size_t got = 0;
        ASSERT_EQ(dsk_pread_stored(img.get(), 0, 0, i, buf.data(), buf.size(), &got), DSKE_OK);
        ASSERT_EQ(got, buf.size());
        EXPECT_EQ(buf, t.sectors[i].data);
        data.insert(data.end(), buf.begin(), buf.end());
    }
    DSK_TRACK_RECORD none;
    DSK_SECTOR_RECORD *nothing = nullptr;
    EXPECT_EQ(dsk_ptrack_record(img.get(), 1, 0, &none, &nothing), DSKE_SEEK_FAIL);
    EXPECT_EQ(dsk_ptrack_record(img.get(), 0, 1, &none, &nothing), DSKE_SEEK_FAIL);

    TempDir dir;
    DSK_PDRIVER out = nullptr;
    ASSERT_EQ(dsk_creat(&out, (dir / "copy").c_str(), "edsk", nullptr), DSKE_OK);
    EXPECT_EQ(dsk_pformat_stored(out, 0, 0, &tr, recs.get(), data.data()), DSKE_OK);
    ASSERT_EQ(dsk_close(&out), DSKE_OK);
    Bytes copy = read_all(dir / "copy");
    ASSERT_EQ(copy.size(), original.size());
    std::memcpy(&copy[0x22], &original[0x22], 14);  // all but the creator
    EXPECT_EQ(copy, original);
}

// Absent tracks before a new one stay absent: nothing after it moves.
TEST(DskStored, FormatsPastAbsentTracks) {
    TempDir dir;
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_creat(&d, (dir / "gap").c_str(), "edsk", nullptr), DSKE_OK);
    const DSK_TRACK_RECORD tr{0, 0, 1, 2, 2, 0x52, 0xE5, 1};
    const DSK_SECTOR_RECORD rec{0, 0, 1, 2, 0, 0, 512, 1};
    const Bytes data = fill(512, 0x42);
    ASSERT_EQ(dsk_pformat_stored(d, 0, 0, &tr, &rec, data.data()), DSKE_OK);
    ASSERT_EQ(dsk_pformat_stored(d, 2, 0, &tr, &rec, data.data()), DSKE_OK);
    EXPECT_EQ(dsk_pformat_stored(d, 1, 0, &tr, &rec, data.data()), DSKE_READ_ONLY);
    DSK_TRACK_RECORD got;
    DSK_SECTOR_RECORD *raw = nullptr;
    EXPECT_EQ(dsk_ptrack_record(d, 1, 0, &got, &raw), DSKE_NO_ADDRESS_MARK);
    ASSERT_EQ(dsk_ptrack_record(d, 2, 0, &got, &raw), DSKE_OK);
    std::free(raw);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
    const Bytes b = read_all(dir / "gap");
    EXPECT_EQ(b[0x30], 3);
    EXPECT_EQ(b[0x34], 3);
    EXPECT_EQ(b[0x35], 0);
    EXPECT_EQ(b[0x36], 3);
}

// Copies every stored track of `from` into a new image `to` of `type`, then
// what lies beside the tracks; with `bytes`, the bytes no record carries too.
void copy_whole(DSK_PDRIVER from, const std::string &to, const char *type = "edsk", bool bytes = false) {
    DSK_IMAGE_RECORD rec;
    ASSERT_EQ(dsk_pimage_record(from, &rec, nullptr, 0), DSKE_OK);
    Bytes trailer(rec.di_trailer);
    ASSERT_EQ(dsk_pimage_record(from, &rec, trailer.data(), trailer.size()), DSKE_OK);
    DSK_PDRIVER out = nullptr;
    ASSERT_EQ(dsk_creat(&out, to.c_str(), type, nullptr), DSKE_OK);
    for (dsk_pcyl_t c = 0; c < rec.di_cylinders; ++c) {
        DSK_TRACK_RECORD tr;
        DSK_SECTOR_RECORD *raw = nullptr;
        if (dsk_ptrack_record(from, c, 0, &tr, &raw) != DSKE_OK) continue;
        std::unique_ptr<DSK_SECTOR_RECORD, void (*)(void *)> recs(raw, std::free);
        Bytes data;
        for (unsigned i = 0; i < tr.dt_sectors; ++i) {
            Bytes buf(recs.get()[i].ds_stored);
            size_t got = 0;
            ASSERT_EQ(dsk_pread_stored(from, c, 0, i, buf.data(), buf.size(), &got), DSKE_OK);
            data.insert(data.end(), buf.begin(), buf.end());
        }
        ASSERT_EQ(dsk_pformat_stored(out, c, 0, &tr, recs.get(), data.empty() ? nullptr : data.data()), DSKE_OK);
        if (!bytes) continue;
        size_t len = 0;
        ASSERT_EQ(dsk_ptrack_bytes(from, c, 0, nullptr, 0, &len), DSKE_OK);
        Bytes track(len);
        ASSERT_EQ(dsk_ptrack_bytes(from, c, 0, track.data(), track.size(), &len), DSKE_OK);
        ASSERT_EQ(dsk_ptrack_bytes_set(out, c, 0, track.data(), len), DSKE_OK);
    }
    EXPECT_EQ(dsk_pimage_set(out, &rec, trailer.data()), DSKE_OK);
    if (bytes) {
        unsigned char header[256];
        ASSERT_EQ(dsk_pimage_header(from, header), DSKE_OK);
        ASSERT_EQ(dsk_pimage_header_set(out, header), DSKE_OK);
    }
    ASSERT_EQ(dsk_close(&out), DSKE_OK);
}

// What a real dump holds beside its tracks: a header counting tracks left
// unformatted at the end, a creator, an "Offset-Info" block after the last
// track; and a protection track of size codes 0 to 15 storing little or
// nothing. A copy is the same file, byte for byte.
TEST(DskStored, WholeFileCopiedByteForByte) {
    Track odd{3, 0, 1, 2, 2, {}};
    for (uint8_t n = 0; n < 16; ++n)
        odd.sectors.push_back(Sector{3, 0, uint8_t(n + 1), n, 0, 0,
                                     fill(n < 2     ? 128u << n
                                          : n == 15 ? 0
                                                    : 40u + n,
                                          n)});
    Track empty{4, 0, 1, 2, 9, {}};
    for (uint8_t n = 9; n < 16; ++n) empty.sectors.push_back(Sector{4, 0, n, n, 0x01, 0x01, {}});
    Bytes original = edsk_image({numbered(0, 9, 2), numbered(1, 9, 2), numbered(2, 9, 2), odd, empty}, 1);
    original[0x30] = 8;  // tracks 5 to 7 unformatted
    std::memcpy(&original[0x22], "Dumper 2.1\0\x7F\x7F", 13);
    const std::string trailer = "Offset-Info\r\n\0\x10\x02\0\x20\x04";
    original.insert(original.end(), trailer.begin(), trailer.end());
    Image img(original);
    ASSERT_EQ(img.open_error(), DSKE_OK);

    DSK_IMAGE_RECORD rec;
    Bytes got(64);
    ASSERT_EQ(dsk_pimage_record(img.get(), &rec, got.data(), got.size()), DSKE_OK);
    EXPECT_EQ(rec.di_cylinders, 8u);
    EXPECT_EQ(rec.di_heads, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec.di_creator), 13), std::string("Dumper 2.1\0\x7F\x7F", 13));
    ASSERT_EQ(rec.di_trailer, trailer.size());
    EXPECT_EQ(std::string(got.begin(), got.begin() + long(trailer.size())), trailer);
    EXPECT_EQ(rec.di_cut_size, 0u);

    TempDir dir;
    copy_whole(img.get(), dir / "copy");
    EXPECT_EQ(read_all(dir / "copy"), original);

    // A track formatted after the last moves the block on, whole.
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_open(&d, (dir / "copy").c_str(), "edsk", nullptr), DSKE_OK);
    DSK_GEOMETRY g = geometry(8);
    ASSERT_EQ(dsk_ltrack_autoformat(d, &g, 5, 0xE5), DSKE_OK);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
    const Bytes moved = read_all(dir / "copy");
    ASSERT_EQ(moved.size(), original.size() + 256 + 9 * 512);
    EXPECT_EQ(std::string(moved.end() - long(trailer.size()), moved.end()), trailer);

    // So it does past a DSK image's tracks.
    Bytes two = dsk_image({numbered(0, 9, 2), numbered(1, 9, 2)}, 1, 4864);
    two.insert(two.end(), trailer.begin(), trailer.end());
    write_all(dir / "two.dsk", two);
    ASSERT_EQ(dsk_open(&d, (dir / "two.dsk").c_str(), "dsk", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_ltrack_autoformat(d, &g, 2, 0xE5), DSKE_OK);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
    const Bytes three = read_all(dir / "two.dsk");
    ASSERT_EQ(three.size(), 256 + 3 * 4864 + trailer.size());
    EXPECT_EQ(std::string(three.end() - long(trailer.size()), three.end()), trailer);

    // A track the table holds past the header's count is a track, not part
    // of the trailer: formatted in place, nothing moves.
    Bytes uncounted = edsk_image({numbered(0, 9, 2), numbered(1, 9, 2), numbered(2, 9, 2)}, 1);
    uncounted[0x30] = 2;
    uncounted.insert(uncounted.end(), trailer.begin(), trailer.end());
    write_all(dir / "uncounted.dsk", uncounted);
    ASSERT_EQ(dsk_open(&d, (dir / "uncounted.dsk").c_str(), "edsk", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_ltrack_autoformat(d, &g, 2, 0xE5), DSKE_OK);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
    const Bytes in_place = read_all(dir / "uncounted.dsk");
    ASSERT_EQ(in_place.size(), uncounted.size());
    EXPECT_EQ(in_place[0x30], 3);
    EXPECT_TRUE(std::equal(uncounted.begin() + 0x100, uncounted.begin() + 0x100 + 2 * 4864, in_place.begin() + 0x100));
    EXPECT_EQ(std::string(in_place.end() - long(trailer.size()), in_place.end()), trailer);

    // A DSK image has the bytes of every track it counts: none to add.
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_creat(&dsk, (dir / "plain").c_str(), "dsk", nullptr), DSKE_OK);
    EXPECT_EQ(dsk_pimage_set(dsk, &rec, got.data()), DSKE_BAD_PARAMETER);
    rec.di_cylinders = 0;
    EXPECT_EQ(dsk_pimage_set(dsk, &rec, got.data()), DSKE_OK);
    ASSERT_EQ(dsk_close(&dsk), DSKE_OK);
    EXPECT_EQ(read_all(dir / "plain").size(), 256 + trailer.size());
}

// Junk that real dumps carry where no field is read: the tail of the disc
// signature, unused disc-header bytes, the end of "Track-Info\r\n" and the
// bytes after it, a track number unlike the track's place, rate and mode
// bytes of 0xE5, the rest of the sector list's block, the length bytes a DSK
// entry does not use, padding after an Extended DSK track's data. The
// records cannot carry them; the byte calls do, and a copy is the same file.
TEST(DskStored, UnusedBytesCopiedWithTheByteCalls) {
    auto junk = [](Bytes image, bool ext, const std::vector<size_t> &tracks) {
        std::memcpy(&image[0x15], "junk DISK junk", 14);
        std::memcpy(&image[0x22],
                    "\xFF"
                    "Dumper\xFF\x01",
                    9);
        if (ext)
            image[0x32] = image[0x33] = 0xE5;
        else
            std::fill(image.begin() + 0x34, image.begin() + 0x100, uint8_t(0xA5));
        for (size_t t = 0; t < tracks.size(); ++t) {
            uint8_t *trk = &image[tracks[t]];
            std::memcpy(trk + 0x0A, "\x00\xE5\x01\x02\x03\x04", 6);
            trk[0x10] = uint8_t(t + 40);
            trk[0x12] = trk[0x13] = 0xE5;
            std::fill(trk + 0x18 + 8 * trk[0x15], trk + 0x100, uint8_t(0x5A));
            if (!ext)
                for (unsigned i = 0; i < 9; ++i) trk[0x18 + 8 * i + 6] = trk[0x18 + 8 * i + 7] = uint8_t(i);
        }
        return image;
    };
    // An Extended DSK track whose last sector stores 300 bytes: 212 bytes of
    // padding up to the next whole unit, to fill with junk.
    Track short_end = numbered(1, 8, 2);
    short_end.sectors.back().data.resize(300);
    const size_t second = 256 + 4864, third = second + 17 * 256;
    Bytes ext = junk(edsk_image({numbered(0, 9, 2), short_end, numbered(2, 9, 2)}, 1), true, {256, second, third});
    ASSERT_EQ(ext[0x35], 17);
    std::fill(ext.begin() + long(second + 256 + 7 * 512 + 300), ext.begin() + long(third), uint8_t(0xC3));
    const Bytes dsk = junk(dsk_image({numbered(0, 9, 2), numbered(1, 9, 2), numbered(2, 9, 2)}, 1, 4864), false,
                           {256, 256 + 4864, 256 + 2 * 4864});
    struct Row {
        const char *type;
        Bytes image;
    };
    for (const Row &r : {Row{"edsk", ext}, Row{"dsk", dsk}}) {
        SCOPED_TRACE(r.type);
        Image img(r.image);
        ASSERT_EQ(img.open_error(), DSKE_OK);
        // The junk reads as nothing: rate and mode unknown, all nine sectors there.
        DSK_TRACK_RECORD tr;
        DSK_SECTOR_RECORD *raw = nullptr;
        ASSERT_EQ(dsk_ptrack_record(img.get(), 0, 0, &tr, &raw), DSKE_OK);
        std::free(raw);
        EXPECT_EQ(std::vector<unsigned>({tr.dt_cylinder, tr.dt_rate, tr.dt_mode, tr.dt_sectors}),
                  std::vector<unsigned>({40, 0, 0, 9}));
        TempDir dir;
        copy_whole(img.get(), dir / "records", r.type);
        EXPECT_NE(read_all(dir / "records"), r.image);
        copy_whole(img.get(), dir / "bytes", r.type, true);
        EXPECT_EQ(read_all(dir / "bytes"), r.image);
    }

    // The header's layout stays the image's own; a track takes no more bytes
    // than it has, and only a track the image holds takes any.
    TempDir dir;
    Image img(ext);
    copy_whole(img.get(), dir / "copy", "edsk", true);
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_open(&d, (dir / "copy").c_str(), "edsk", nullptr), DSKE_OK);
    unsigned char header[256] = {};
    EXPECT_EQ(dsk_pimage_header_set(d, header), DSKE_OK);
    Bytes track(4865, 0xE5);
    EXPECT_EQ(dsk_ptrack_bytes_set(d, 0, 0, track.data(), track.size()), DSKE_BAD_PARAMETER);
    EXPECT_EQ(dsk_ptrack_bytes_set(d, 3, 0, track.data(), 256), DSKE_SEEK_FAIL);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
    Bytes copy = read_all(dir / "copy");
    EXPECT_EQ(std::string(copy.begin(), copy.begin() + 8), "EXTENDED");
    EXPECT_EQ(std::vector<uint8_t>(copy.begin() + 0x30, copy.begin() + 0x37),
              std::vector<uint8_t>({3, 1, 0, 0, 19, 17, 19}));
    EXPECT_EQ(copy[0x22], 0);
    EXPECT_TRUE(std::equal(copy.begin() + 256, copy.end(), ext.begin() + 256));

    // A file cut inside a track gives what it holds of it.
    Image cut(Bytes(ext.begin(), ext.begin() + 256 + 4864 + 1000));
    size_t len = 0;
    Bytes got(8192);
    EXPECT_EQ(dsk_ptrack_bytes(cut.get(), 1, 0, got.data(), got.size(), &len), DSKE_DATA_ERROR);
    EXPECT_EQ(len, 1000u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, ext.begin() + 256 + 4864));
    EXPECT_EQ(dsk_ptrack_bytes(cut.get(), 2, 0, got.data(), got.size(), &len), DSKE_DATA_ERROR);
    EXPECT_EQ(len, 0u);
}

// A file cut short: where it ends, and the tracks it lacks.
TEST(DskStored, TruncatedFileSaysWhere) {
    struct Row {
        const char *what;
        Bytes image;
        size_t keep;
        unsigned cut_c, cut_h, held, size, missing;
    };
    const Track t = numbered(0, 9, 2);
    Track t1 = numbered(0, 9, 2);
    t1.side = 1;
    const Bytes edsk = edsk_image({t, t, t, t}, 1), dsk = dsk_image({t, t1, t, t1}, 2, 4864);
    const Row rows[] = {
        {"inside track 2's data", edsk, 256 + 2 * 4864 + 1024, 2, 0, 1024, 4864, 1},
        {"inside track 2's block", edsk, 256 + 2 * 4864 + 100, 2, 0, 100, 4864, 1},
        {"DSK, two sides, after cylinder 0", dsk, 256 + 2 * 4864, 1, 0, 0, 4864, 1},
        {"whole", edsk, edsk.size(), 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Image img(Bytes(r.image.begin(), r.image.begin() + long(r.keep)));
        ASSERT_EQ(img.open_error(), DSKE_OK);
        DSK_IMAGE_RECORD rec;
        ASSERT_EQ(dsk_pimage_record(img.get(), &rec, nullptr, 0), DSKE_OK);
        EXPECT_EQ(std::vector<unsigned>({rec.di_cut_cylinder, rec.di_cut_head, rec.di_cut_held, rec.di_cut_size,
                                         rec.di_missing, rec.di_trailer}),
                  std::vector<unsigned>({r.cut_c, r.cut_h, r.held, r.size, r.missing, 0}));
        // The last track is gone from the file, not left absent.
        DSK_TRACK_RECORD tr;
        DSK_SECTOR_RECORD *raw = nullptr;
        const dsk_pcyl_t last = r.image == dsk ? 1 : 3;
        EXPECT_EQ(dsk_ptrack_record(img.get(), last, r.image == dsk ? 1 : 0, &tr, &raw),
                  r.size ? DSKE_DATA_ERROR : DSKE_OK);
        std::free(raw);
    }
}

TEST(DskStored, OtherDriversDoNotServeIt) {
    TempDir dir;
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_creat(&d, (dir / "raw").c_str(), "raw", nullptr), DSKE_OK);
    DSK_TRACK_RECORD tr{};
    DSK_SECTOR_RECORD *recs = nullptr;
    size_t got = 0;
    Bytes buf(16);
    EXPECT_EQ(dsk_ptrack_record(d, 0, 0, &tr, &recs), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_pread_stored(d, 0, 0, 0, buf.data(), buf.size(), &got), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_pformat_stored(d, 0, 0, &tr, nullptr, nullptr), DSKE_UNSUPPORTED);
    DSK_IMAGE_RECORD rec{};
    EXPECT_EQ(dsk_pimage_record(d, &rec, nullptr, 0), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_pimage_set(d, &rec, nullptr), DSKE_UNSUPPORTED);
    unsigned char header[256] = {};
    EXPECT_EQ(dsk_pimage_header(d, header), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_pimage_header_set(d, header), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_ptrack_bytes(d, 0, 0, buf.data(), buf.size(), &got), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_ptrack_bytes_set(d, 0, 0, buf.data(), buf.size()), DSKE_UNSUPPORTED);
    EXPECT_EQ(dsk_ptrack_record(nullptr, 0, 0, &tr, &recs), DSKE_BAD_POINTER);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
}
