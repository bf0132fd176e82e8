// Real-world kinds of disc image through plinth convert and plinth info:
// each converted to Extended DSK keeps every track, header, status byte and
// stored byte, and converting the copy again gives the same file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "image_util.h"

using namespace imgtest;

namespace {

using Result = ferrule::CommandResult;

// Captures standard output only; a caller that wants messages from standard error adds a
// redirection. The arguments reach a shell as one string, so redirections work in them and a path
// with special characters needs its own quotes.
Result run(const std::string &args) { return ferrule::run_command(std::string(PLINTH_TOOL) + " " + args); }
Result run_all(const std::string &args) { return run(args + " 2>&1"); }

// A +3 data track of 9 sectors of 512 bytes; sector 1 of cylinder 0 holds
// the disc specification of a 40-track single-sided disc.
Track plus3(uint8_t cyl) {
    // One block of this track takes 256 + 9 * 512 = 4864 bytes, the number the tests use to find
    // or cut a track inside an image.
    Track t{cyl, 0, 1, 2, 2, {}};
    // The filler differs from one sector to the next (cylinder 2, sector 3 holds 21), so a sector
    // copied to the wrong place shows up. It wraps at 256: cylinder 28, sector 9 gives 261, stored
    // as 5.
    for (uint8_t r = 1; r <= 9; ++r) t.sectors.push_back(sector(cyl, 0, r, 2, uint8_t(cyl * 9 + r)));
    if (cyl == 0) {
        const uint8_t spec[10] = {0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};
        std::copy(spec, spec + 10, t.sectors[0].data.begin());
    }
    return t;
}

// The index is the cylinder as long as the image is built with one head. Entries are optional so
// that a test can empty one to make an unformatted track.
std::vector<std::optional<Track>> plus3_disc(unsigned cyls) {
    std::vector<std::optional<Track>> v;
    for (unsigned c = 0; c < cyls; ++c) v.push_back(plus3(uint8_t(c)));
    return v;
}

// A protection track: a weak sector of three copies, one with gap data, one
// with a CRC error in its ID and a deleted one, with headers of cylinder 99.
Track protection(uint8_t cyl) {
    // The copies are stored back to back under a size code of 512 bytes, so this sector holds 3 *
    // 512 = 1536 bytes. A stored length that is a whole multiple of the sector size is what reads
    // as weak copies.
    Sector weak{99, 0, 1, 2, 0x20, 0x20, {}};
    for (uint8_t v : {0x10, 0x20, 0x30}) weak.data.insert(weak.data.end(), 512, v);
    Sector gap = sector(99, 0, 2, 2, 0x22);
    // Stores 512 + 200 = 712 bytes for a 512-byte sector. As 712 is no multiple of 512, the
    // surplus counts as gap data and not as a further copy.
    gap.data.insert(gap.data.end(), 200, 0x4E);
    Sector id_crc{99, 0, 3, 2, 0x20, 0x00, fill(512, 0x33)};
    Sector deleted{99, 0, 4, 2, 0x00, 0x40, fill(512, 0x44)};
    return Track{cyl, 0, 1, 2, 2, {weak, gap, id_crc, deleted}};
}

// 64 sectors of 128 bytes: a sector list of 520 bytes.
Track many(uint8_t cyl) {
    // With 8 bytes for each sector the header runs to 0x18 + 64 * 8 = 536 bytes, past the usual
    // 256, so the sector data starts later than on the other tracks here.
    Track t{cyl, 0, 1, 2, 0, {}};
    for (unsigned r = 0; r < 64; ++r) t.sectors.push_back(sector(cyl, 0, uint8_t(r), 0, uint8_t(r * 3)));
    return t;
}

// Headers of 8K, 16K and 32K on a track that holds about 6K of each.
Track huge(uint8_t cyl) {
    Track t{cyl, 0, 1, 2, 6, {}};
    for (uint8_t n : {6, 7, 8}) {
        t.sectors.push_back(sector(cyl, 0, n, n, n));
        // Cuts the data back while the size code stays, so the stored length is shorter than the
        // 8192, 16384 or 32768 bytes the header claims.
        t.sectors.back().data.resize(6144);
    }
    return t;
}

// Size codes 0 to 15 with short stored data, one storing nothing; `bare`
// stores no byte in any sector.
Track all_sizes(uint8_t cyl, bool bare = false) {
    Track t{cyl, 0, 1, 2, 2, {}};
    // Codes 0 and 1 store their full 128 and 256 bytes. Codes 2 to 14 store 202 to 214 bytes, less
    // than their nominal size, and code 15 stores none.
    for (uint8_t n = 0; n < 16; ++n)
        t.sectors.push_back(Sector{cyl, 0, uint8_t(n + 1), n, 0, 0,
                                   fill(bare      ? 0
                                        : n < 2   ? 128u << n
                                        : n == 15 ? 0
                                                  : 200u + n,
                                        n)});
    return t;
}

// A status of each kind the controller reports: missing address marks of
// the ID and the data, no data, end of cylinder.
Track statuses(uint8_t cyl) {
    Track t{cyl, 0, 1, 2, 2, {}};
    const uint8_t st[][2] = {{0x01, 0x00}, {0x00, 0x01}, {0x04, 0x00}, {0x80, 0x00}, {0xA0, 0x60}};
    // The index picks the status pair, the sector number (index + 1) and the filler, so a mix-up
    // between sectors shows in both header and data.
    for (uint8_t i = 0; i < 5; ++i) {
        t.sectors.push_back(sector(cyl, 0, uint8_t(i + 1), 2, i));
        t.sectors.back().st1 = st[i][0];
        t.sectors.back().st2 = st[i][1];
    }
    return t;
}

// The explicit length is needed because the text holds zero bytes: without it the string would end
// after the 13 bytes of "Offset-Info\r\n". The 12 bytes that follow make 25, the trailer size the
// tests look for.
const std::string kOffsetInfo = std::string("Offset-Info\r\n\0\x10\x02\0\x20\x04\0\x30\x06\0\x40\x08", 25);

// An Extended DSK whose header counts `header_tracks` and which ends with
// `trailer`.
Bytes edsk_whole(const std::vector<std::optional<Track>> &tracks, uint8_t header_tracks, const std::string &trailer) {
    Bytes b = edsk_image(tracks, 1);
    // Only the count changes and no track is added: 38 tracks under a count of 42 leave four that
    // the header promises but the file has no data for, which are the unformatted tracks at the
    // end.
    b[0x30] = header_tracks;
    // Exactly 12 bytes without a terminator, filling 0x22 to 0x2D; the two bytes after them are
    // the ones with_junk overwrites.
    std::memcpy(&b[0x22], "DumpTool 1.2", 12);
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

// What real dumps leave where no field is read, put into every track of
// `image` and its disc header: the signature's tail, the creator's unused
// bytes, the end of "Track-Info\r\n", a track number unlike the track's
// place, rate and mode bytes of 0xE5, the rest of the block after the sector
// list, the length bytes a DSK entry does not use, and the padding after a
// track's data.
Bytes with_junk(Bytes image) {
    const bool ext = image[0] == 'E';
    std::memcpy(&image[0x15], "junk DISK junk", 14);
    image[0x2E] = image[0x2F] = 0xFF;
    // The two formats use these bytes differently. An Extended DSK has its track sizes in the
    // table from 0x34 and ignores 0x32, while a DSK keeps its one track size at 0x32 and has no
    // table, so junk in the wrong place would break the image.
    if (ext)
        image[0x32] = image[0x33] = 0xE5;
    else
        std::fill(image.begin() + 0x34, image.begin() + 0x100, uint8_t(0xA5));
    size_t at = 256;
    for (unsigned t = 0; t < unsigned(image[0x30]) * image[0x31]; ++t) {
        // Table entries count blocks of 256 bytes: 19 stands for 4864. A DSK gives the same size
        // for each track.
        const size_t len = ext ? size_t(image[0x34 + t]) * 256 : ferrule::le16(&image[0x32]);
        // An unformatted track has no block in the file, so the position must stay where it is for
        // the next one.
        if (!len) continue;
        uint8_t *trk = &image[at];
        // Starts right after the ten characters "Track-Info", which have to stay because a block
        // without them is not taken as a track.
        std::memcpy(trk + 0x0A, "\x00\xE5\x01\x02\x03\x04", 6);
        trk[0x10] = uint8_t(t + 100);
        trk[0x12] = trk[0x13] = 0xE5;
        const unsigned n = trk[0x15];
        // Skipped when the list fills the block: 28 sectors end at 248 and leave 8 bytes to fill,
        // 29 end at 256 and leave none.
        if (0x18 + 8 * n < 0x100) std::fill(trk + 0x18 + 8 * n, trk + 0x100, uint8_t(0x5A));
        size_t end = 0x100;
        for (unsigned i = 0; i < n; ++i) {
            uint8_t *e = trk + 0x18 + 8 * i;
            if (!ext) e[6] = e[7] = uint8_t(i + 1);
            // An Extended DSK adds up the stored length of each sector, a DSK uses the track's
            // size code throughout. What lies between this sum and the track length is padding: a
            // DSK track of 0x1400 bytes with nine 512-byte sectors ends its data at 4864 and
            // leaves 256.
            end += ext ? ferrule::le16(e + 6) : size_t(128) << trk[0x14];
        }
        std::fill(trk + end, trk + len, uint8_t(0xC3));
        at += len;
    }
    return image;
}

// Every sector's marks, as the text shows them and as --json gives them,
// in track order: "cylinder/head sector marks".
std::string text_marks(const std::string &out) {
    std::string v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned c, h;
        int used = 0;
        // The %n is not counted in the result, so 2 means both numbers were read. Lines of the
        // listing that are not about a track fail here and are passed over.
        if (std::sscanf(line.c_str(), "  track %u head %u:%n", &c, &h, &used) != 2) continue;
        // Headers unlike their track ("[c99 h0 512]") hold spaces: off first.
        std::string rest = line.substr(size_t(used));
        // Removes each bracketed header together with its closing bracket, so "01!w3[c99 h0 512]"
        // becomes "01!w3" and still counts as one word.
        for (size_t at; (at = rest.find('[')) != std::string::npos;) rest.erase(at, rest.find(']', at) + 1 - at);
        std::istringstream words(rest);
        std::string w;
        while (words >> w) {
            // Sector numbers are upper-case hexadecimal; words ("absent") are not.
            auto hex = [](char ch) { return std::isdigit(uint8_t(ch)) || (ch >= 'A' && ch <= 'F'); };
            // The second character matters too: in "unreadable: 4,864 bytes" the number starts
            // with a digit but fails at the comma, so it is not taken for a sector.
            if (w.size() < 2 || !hex(w[0]) || !hex(w[1])) continue;
            // Word "01!w3" on cylinder 3, head 0 gives "3/0 01 !w3". A sector without marks keeps
            // the space after its number, as json_marks also writes it.
            v += std::to_string(c) + "/" + std::to_string(h) + " " + w.substr(0, 2) + " " + w.substr(2) + "\n";
        }
    }
    return v;
}

// Must build exactly the format of text_marks, as the two strings are compared whole. It takes the
// document of a single file; for several files the tool gives an array of documents.
std::string json_marks(const nlohmann::json &doc) {
    std::string v;
    for (const auto &t : doc["tracks"]) {
        // Tracks that are absent, missing or unreadable have no sectors to list, and text_marks
        // finds no sector words on their lines either.
        if (!t.contains("sectors")) continue;
        for (const auto &s : t["sectors"]) {
            char r[8];
            // Two upper-case digits, to match the sector numbers in the text: 10 becomes "0A".
            std::snprintf(r, sizeof r, "%02X", s["r"].get<unsigned>());
            v += std::to_string(t["cylinder"].get<unsigned>()) + "/" + std::to_string(t["head"].get<unsigned>()) + " " +
                 r + " " + s["marks"].get<std::string>() + "\n";
        }
    }
    return v;
}

// Every track of two images, through the stored-track calls, compared.
void expect_same_tracks(const std::string &a, const std::string &b) {
    DSK_PDRIVER da = nullptr, db = nullptr;
    ASSERT_EQ(dsk_open(&da, a.c_str(), nullptr, nullptr), DSKE_OK);
    ASSERT_EQ(dsk_open(&db, b.c_str(), nullptr, nullptr), DSKE_OK);
    // The bound is only a ceiling; the scan ends at the first cylinder where neither head has a
    // track in the first image.
    for (dsk_pcyl_t c = 0; c < 256; ++c) {
        bool any = false;
        for (dsk_phead_t h = 0; h < 2; ++h) {
            SCOPED_TRACE("cylinder " + std::to_string(c) + " head " + std::to_string(h));
            DSK_TRACK_RECORD ta{}, tb{};
            DSK_SECTOR_RECORD *ra = nullptr, *rb = nullptr;
            const dsk_err_t ea = dsk_ptrack_record(da, c, h, &ta, &ra);
            const dsk_err_t eb = dsk_ptrack_record(db, c, h, &tb, &rb);
            // The library allocates the records with malloc and the caller frees them. Holding
            // them here releases them on each continue and on an early return from a failed
            // ASSERT.
            std::unique_ptr<DSK_SECTOR_RECORD, void (*)(void *)> fa(ra, std::free), fb(rb, std::free);
            // Compared before the skip below, so a track that only one image has is reported
            // instead of passed over.
            EXPECT_EQ(ea == DSKE_SEEK_FAIL, eb == DSKE_SEEK_FAIL);
            if (ea == DSKE_SEEK_FAIL) continue;
            // Set before the check for other errors, so an unreadable track still counts as part
            // of the disc and does not end the scan.
            any = true;
            ASSERT_EQ(ea, eb);
            // Both images gave the same error, which counts as equal; there are no records to
            // compare.
            if (ea != DSKE_OK) continue;
            EXPECT_EQ(ta.dt_size_code, tb.dt_size_code);
            ASSERT_EQ(ta.dt_sectors, tb.dt_sectors);
            for (unsigned i = 0; i < ta.dt_sectors; ++i) {
                const DSK_SECTOR_RECORD &x = ra[i], &y = rb[i];
                // Stored lengths must be equal before the data is read, because each buffer below
                // is sized from its own record.
                ASSERT_EQ(std::vector<uint32_t>({x.ds_cylinder, x.ds_head, x.ds_sector, x.ds_size_code, x.ds_st1,
                                                 x.ds_st2, x.ds_stored, x.ds_copies}),
                          std::vector<uint32_t>({y.ds_cylinder, y.ds_head, y.ds_sector, y.ds_size_code, y.ds_st1,
                                                 y.ds_st2, y.ds_stored, y.ds_copies}))
                    << "sector " << i;
                Bytes bx(x.ds_stored), by(y.ds_stored);
                size_t nx = 0, ny = 0;
                ASSERT_EQ(dsk_pread_stored(da, c, h, i, bx.data(), bx.size(), &nx), DSKE_OK);
                ASSERT_EQ(dsk_pread_stored(db, c, h, i, by.data(), by.size(), &ny), DSKE_OK);
                EXPECT_EQ(bx, by) << "sector " << i;
            }
        }
        if (!any) break;
    }
    dsk_close(&da);
    dsk_close(&db);
}

}  // namespace

// Each row goes through the tool twice. The first copy is checked against the source as the row's
// copy kind asks, the second must equal the first byte for byte, and the source is then listed as
// text and as JSON, which must agree on the marks.
TEST(StoredConvert, EveryKindOfRealDiscSurvivesTwoConversions) {
    Bytes junk_dsk = dsk_image({plus3(0), plus3(1), plus3(2)}, 1, 256 + 9 * 512);
    for (size_t t = 0; t < 3; ++t)
        junk_dsk[256 + t * (256 + 9 * 512) + 0x12] = junk_dsk[256 + t * (256 + 9 * 512) + 0x13] = 0xE5;
    // Puts one track in place of another in a copy of the disc. An index past the end grows the
    // disc, and the entries in between stay empty: index 41 on a 40-track disc leaves track 40
    // unformatted.
    auto with = [](std::vector<std::optional<Track>> v, size_t at, std::optional<Track> t) {
        if (v.size() <= at) v.resize(at + 1);
        v[at] = std::move(t);
        return v;
    };
    Track bad_boot = plus3(0);
    bad_boot.sectors[0].st1 = bad_boot.sectors[0].st2 = 0x20;
    Track small_boot = plus3(0);
    // Only the sector numbers are kept. The new data is 256 bytes of filler, so the disc
    // specification is gone from sector 1.
    for (Sector &s : small_boot.sectors) s = sector(0, 0, s.r, 1, s.r);
    small_boot.size_code = 1;
    std::vector<std::optional<Track>> bare = plus3_disc(40);
    bare[18] = all_sizes(18, true);
    std::vector<std::optional<Track>> cut = plus3_disc(40);
    cut[3] = statuses(3);
    Bytes truncated = edsk_image(cut, 1);
    // Cylinder 3 has five sectors here and takes 2816 bytes, 2048 less than the others. The cut
    // therefore falls 1024 + 2048 = 3072 bytes into track 38, and track 39 is lost whole.
    truncated.resize(256 + 38 * 4864 + 1024);
    Bytes lost_block = edsk_image(plus3_disc(40), 1);
    // Turns "Track-Info" of cylinder 5 into "Track-Lost". The sum works because the five tracks
    // before it are all 4864 bytes long.
    std::memcpy(&lost_block[256 + 5 * 4864 + 6], "Lost", 4);
    struct Row {
        const char *what;
        Bytes image;
        // Whether plinth info can work out a geometry for the disc; it cannot when the boot sector
        // is bad or of the wrong size, or when there are no tracks.
        bool probes;
        enum { kFile, kTracks, kCut } copy = kFile;  // the first copy is the same file, the same tracks, or cut
        const char *type = "edsk";
    };
    const Row rows[] = {
        {"DSK with 0xE5 in the rate and mode bytes", junk_dsk, true, Row::kTracks},
        {"64 sectors on a track", edsk_image(with(plus3_disc(40), 5, many(5)), 1), true},
        {"size codes 6, 7 and 8", edsk_image(with(plus3_disc(40), 18, huge(18)), 1), true},
        {"weak copies, gap data, ID CRC, deleted", edsk_image(with(plus3_disc(40), 3, protection(3)), 1), true},
        {"protection on tracks 40 and 41", edsk_image(with(with(plus3_disc(40), 40, protection(40)), 41, many(41)), 1),
         true},
        {"track 40 absent, 41 present", edsk_image(with(with(plus3_disc(40), 40, std::nullopt), 41, huge(41)), 1),
         true},
        {"boot sector with a CRC error", edsk_image(with(plus3_disc(3), 0, bad_boot), 1), false},
        {"boot sector of 256 bytes", edsk_image(with(plus3_disc(3), 0, small_boot), 1), false},
        {"no tracks at all", edsk_image({}, 0), false},
        {"size codes 0 to 15, stored short", edsk_image(with(plus3_disc(40), 18, all_sizes(18)), 1), true},
        {"size codes 0 to 15, nothing stored", edsk_image(bare, 1), true},
        {"42 tracks in the header, 4 unformatted", edsk_whole(plus3_disc(38), 42, ""), true},
        {"Offset-Info after the last track", edsk_whole(plus3_disc(40), 40, kOffsetInfo), true},
        {"both, and missing address marks", edsk_whole(with(plus3_disc(38), 3, statuses(3)), 42, kOffsetInfo), true},
        {"cut short inside track 38", truncated, true, Row::kCut},
        {"junk in unused bytes, gap data and padding",
         with_junk(edsk_whole(with(plus3_disc(40), 3, protection(3)), 40, kOffsetInfo)), true},
        {"a track block no reader takes", lost_block, true},
        // A track size with room to spare, as some dumping tools give.
        {"DSK to DSK, junk in unused bytes", with_junk(dsk_image({plus3(0), plus3(1), plus3(2)}, 1, 0x1400)), true,
         Row::kFile, "dsk"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new directory for each row, so that no file of an earlier row can stand in for one the
        // tool failed to write.
        TempDir dir;
        write_all(dir / "src.dsk", r.image);
        const Result first =
            run_all("convert " + (dir / "src.dsk") + " " + (dir / "a.dsk") + " --type " + std::string(r.type));
        ASSERT_EQ(first.status, 0) << first.out;
        if (r.copy == Row::kFile) {
            // Standard error is captured as well, so an empty result means that the tool named
            // nothing as lost.
            EXPECT_EQ(first.out, "");
            EXPECT_TRUE(read_all(dir / "a.dsk") == r.image);
        } else if (r.copy == Row::kTracks) {
            EXPECT_EQ(first.out, "");
            expect_same_tracks(dir / "src.dsk", dir / "a.dsk");
        } else {
            EXPECT_NE(first.out.find("bytes past the end of the file on track (cylinder/head) 38/0"), std::string::npos)
                << first.out;
            EXPECT_NE(first.out.find("tracks the file ends before on track (cylinder/head) 39/0"), std::string::npos)
                << first.out;
        }
        // The first copy is the source now. This holds for the cut image too: its losses are
        // settled in the first conversion and the copy is a stable file.
        const Result second =
            run_all("convert " + (dir / "a.dsk") + " " + (dir / "b.dsk") + " --type " + std::string(r.type));
        ASSERT_EQ(second.status, 0) << second.out;
        EXPECT_EQ(read_all(dir / "a.dsk"), read_all(dir / "b.dsk"));

        // A damaged file is listed whole, and still ends in failure.
        const bool lost = r.image == lost_block, damaged = lost || r.copy == Row::kCut;
        // Standard output alone, so that messages about a damaged file do not mix with the listing
        // or, below, with the JSON to be parsed.
        const Result info = run("info " + (dir / "src.dsk"));
        EXPECT_EQ(info.status, damaged ? 1 : 0) << info.out;
        EXPECT_EQ(
            info.out.find("track  5 head 0: unreadable: 4,864 bytes whose block has no \"Track-Info\" signature\n") !=
                std::string::npos,
            lost)
            << info.out;
        // The message must be there exactly when the row says that the geometry cannot be probed.
        EXPECT_EQ(info.out.find("could not be worked out") == std::string::npos, r.probes) << info.out;
        const Result json = run("info --json " + (dir / "src.dsk"));
        ASSERT_EQ(json.status, damaged ? 1 : 0);
        EXPECT_EQ(text_marks(info.out), json_marks(nlohmann::json::parse(json.out)));
    }
}

// Converting to a poorer format still succeeds, with status 0, but each kind of loss has to be
// named on standard error with the tracks it concerns.
TEST(StoredConvert, WhatATargetCannotKeepIsNamed) {
    TempDir dir;
    write_all(dir / "src.dsk", edsk_image(
                                   [] {
                                       auto v = plus3_disc(40);
                                       v[3] = protection(3);
                                       v[7] = protection(7);
                                       return v;
                                   }(),
                                   1));
    // The order of the redirections matters: standard error first goes to the captured stream,
    // then standard output is dropped. The other way round both would be dropped, which is why
    // run_all, adding its own at the end, does not fit here.
    const Result raw = run("convert " + (dir / "src.dsk") + " " + (dir / "out.img") + " --type raw 2>&1 >/dev/null");
    EXPECT_EQ(raw.status, 0) << raw.out;
    EXPECT_NE(raw.out.find("not kept in the raw image: weak sector copies on tracks (cylinder/head) 3/0, 7/0"),
              std::string::npos)
        << raw.out;
    EXPECT_NE(raw.out.find("gap data on tracks (cylinder/head) 3/0, 7/0"), std::string::npos) << raw.out;
    // 184,320 bytes: cylinders 3 and 7 have only four sectors each but still take the room of
    // nine, so the tracks after them stay in place.
    EXPECT_EQ(std::filesystem::file_size(dir / "out.img"), 40u * 9 * 512);

    const Result dsk = run_all("convert " + (dir / "src.dsk") + " " + (dir / "out.dsk") + " --type dsk");
    EXPECT_EQ(dsk.status, 0) << dsk.out;
    // Sectors of 1536 and 712 bytes do not fit a format that gives each sector of a track the same
    // size.
    EXPECT_NE(dsk.out.find("not kept in the dsk image: stored lengths on tracks (cylinder/head) 3/0, 7/0"),
              std::string::npos)
        << dsk.out;

    // A track block whose signature is damaged reads as unformatted; its
    // bytes are named when the target cannot hold them.
    Bytes lost = edsk_image(plus3_disc(40), 1);
    std::memcpy(&lost[256 + 5 * 4864 + 6], "Lost", 4);
    write_all(dir / "lost.dsk", lost);
    const Result named = run_all("convert " + (dir / "lost.dsk") + " " + (dir / "lost2.dsk") + " --type dsk");
    EXPECT_EQ(named.status, 0) << named.out;
    EXPECT_NE(named.out.find("not kept in the dsk image: track blocks no reader can use on track (cylinder/head) 5/0"),
              std::string::npos)
        << named.out;
}

// What the file holds beside its tracks: a DSK target keeps the trailer
// but has no unformatted tracks; a raw one keeps neither.
TEST(StoredConvert, WhatLiesBesideTheTracksIsKeptOrNamed) {
    TempDir dir;
    write_all(dir / "src.dsk", edsk_whole(plus3_disc(38), 42, kOffsetInfo));
    const Result raw = run("convert " + (dir / "src.dsk") + " " + (dir / "out.img") + " 2>&1 >/dev/null");
    EXPECT_EQ(raw.status, 0) << raw.out;
    EXPECT_NE(raw.out.find("not kept in the raw image: the 25 bytes after the last track\n"), std::string::npos)
        << raw.out;
    EXPECT_NE(raw.out.find("not kept in the raw image: 4 unformatted tracks at the end (the disc header counts 42)\n"),
              std::string::npos)
        << raw.out;

    const Result dsk = run_all("convert " + (dir / "src.dsk") + " " + (dir / "out.dsk") + " --type dsk");
    EXPECT_EQ(dsk.status, 0) << dsk.out;
    // The whole output is compared, so this also shows that the trailer is not reported as lost.
    EXPECT_EQ(dsk.out,
              "plinth: " + (dir / "src.dsk") +
                  ": not kept in the dsk image: 4 unformatted tracks at the end (the disc header counts 42)\n");
    const Bytes out = read_all(dir / "out.dsk");
    // 256 + 38 * 4864 + 25 = 185,113 bytes. An ASSERT, because the checks at the end of this test
    // count back from the end of this data and read its header.
    ASSERT_EQ(out.size(), 256 + 38 * 4864 + kOffsetInfo.size());

    // A header counting more tracks than an Extended DSK table holds.
    write_all(dir / "junk.dsk", edsk_whole(plus3_disc(38), 250, ""));
    const Result junk = run_all("convert " + (dir / "junk.dsk") + " " + (dir / "junk2.dsk"));
    EXPECT_EQ(junk.status, 0) << junk.out;
    EXPECT_NE(junk.out.find("not kept in the edsk image: the disc header's count of 250 tracks"), std::string::npos)
        << junk.out;
    // The table from 0x34 to the end of the 256-byte header has room for 204 tracks, so the count
    // of 250 gives way to the 38 tracks the file really has.
    EXPECT_EQ(read_all(dir / "junk2.dsk")[0x30], 38);
    EXPECT_EQ(std::string(out.end() - long(kOffsetInfo.size()), out.end()), kOffsetInfo);
    EXPECT_EQ(std::string(out.begin() + 0x22, out.begin() + 0x2E), "DumpTool 1.2");
}

// A track the source cannot give (a sector list running out of its track):
// status 1 and no output file, not even a partial one.
TEST(StoredConvert, FailedReadLeavesNoOutput) {
    TempDir dir;
    Bytes image = edsk_image({Track{0, 0, 1, 2, 0, {sector(0, 0, 1, 0, 0)}}, plus3(1)}, 1);
    // Overwrites the sector count of the first track. Its one 128-byte sector makes a block of 512
    // bytes, and 0x18 + 62 * 8 = 520 runs past it; 61 sectors would just fit.
    image[256 + 0x15] = 62;
    write_all(dir / "src.dsk", image);
    const Result r = run_all("convert " + (dir / "src.dsk") + " " + (dir / "out.dsk"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cylinder 0 head 0: Bad format"), std::string::npos) << r.out;
    // Lists the whole directory, so a leftover temporary file under another name would fail the
    // test as well.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"src.dsk"});

    // Once a DSK image holds two tracks its track size is fixed: a larger
    // track fails, and says why.
    write_all(dir / "src.dsk", edsk_image({plus3(0), plus3(1), huge(2)}, 1));
    const Result dsk = run_all("convert " + (dir / "src.dsk") + " " + (dir / "out.dsk") + " --type dsk");
    EXPECT_EQ(dsk.status, 1) << dsk.out;
    EXPECT_NE(dsk.out.find("cylinder 2 head 0: larger than the DSK track size"), std::string::npos) << dsk.out;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"src.dsk"});
}

// Checks the exact marks of the four protection sectors in the text, then the same disc as JSON,
// and last a disc with no tracks under an awkward file name.
TEST(StoredInfo, MarksPerSectorAndJson) {
    TempDir dir;
    write_all(dir / "src.dsk", edsk_image(
                                   [] {
                                       auto v = plus3_disc(40);
                                       v[3] = protection(3);
                                       // Grows the disc by two empty entries. Only 41 is filled
                                       // next, so track 40 stays absent between formatted ones.
                                       v.resize(42);
                                       v[41] = many(41);
                                       return v;
                                   }(),
                                   1));
    const Result text = run_all("info " + (dir / "src.dsk"));
    ASSERT_EQ(text.status, 0) << text.out;
    // The brackets appear because these sector headers name cylinder 99 while the track lies on
    // cylinder 3.
    EXPECT_NE(text.out.find("  track  3 head 0: 01!w3[c99 h0 512] 02g[c99 h0 512] 03?[c99 h0 512] 04x[c99 h0 512]\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  track 40 head 0: absent\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  track 41 head 0: 00[c41 h0 128] 01[c41 h0 128]"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Marks:"), std::string::npos) << text.out;

    const Result json = run("info " + (dir / "src.dsk") + " --json");
    ASSERT_EQ(json.status, 0) << json.out;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["driver"], "edsk");
    // The geometry stays at 40 cylinders although 42 tracks are listed: the list follows the
    // image, not the probed format.
    EXPECT_EQ(doc["geometry"]["cylinders"], 40);
    ASSERT_EQ(doc["tracks"].size(), 42u);
    const nlohmann::json &weak = doc["tracks"][3]["sectors"][0];
    EXPECT_EQ(weak["copies"], 3);
    EXPECT_EQ(weak["stored"], 1536);
    EXPECT_EQ(weak["st2"], 0x20);
    EXPECT_EQ(doc["tracks"][40]["status"], "absent");
    EXPECT_EQ(doc["tracks"][41]["sectors"].size(), 64u);

    // A name that is not UTF-8 (0xFF) still gives a document.
    write_all(dir / "empty\xff.dsk", edsk_image({}, 0));
    // The quotes are for the shell. The parse below throws on invalid UTF-8, so it also checks
    // that the tool does not copy the raw byte into its output.
    const Result empty = run("info '" + (dir / "empty\xff.dsk") + "' --json");
    ASSERT_EQ(empty.status, 0) << empty.out;
    const nlohmann::json e = nlohmann::json::parse(empty.out);
    EXPECT_TRUE(e["geometry"].is_null());
    EXPECT_TRUE(e["tracks"].empty());
}

// Compares a complete image, with creator, extra header tracks and trailer, with one cut short,
// first as text and then both together as JSON.
TEST(StoredInfo, WhatLiesBesideTheTracks) {
    TempDir dir;
    write_all(dir / "whole.dsk", edsk_whole(plus3_disc(38), 42, kOffsetInfo));
    const Result text = run_all("info " + (dir / "whole.dsk"));
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("Creator:     DumpTool 1.2\n"
                            "Header:      42 tracks, 1 side\n"
                            "Trailer:     25 bytes after the last track (Offset-Info)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  track 41 head 0: absent\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("Truncated:"), std::string::npos) << text.out;

    Bytes cut = edsk_image(plus3_disc(40), 1);
    // All tracks are the same size here, so exactly 1024 bytes of track 37 remain and tracks 38
    // and 39 are gone.
    cut.resize(256 + 37 * 4864 + 1024);
    write_all(dir / "cut.dsk", cut);
    const Result short_text = run_all("info " + (dir / "cut.dsk"));
    ASSERT_EQ(short_text.status, 1) << short_text.out;
    EXPECT_NE(short_text.out.find(": truncated: track 37 head 0 holds 1,024 of 4,864 bytes"), std::string::npos)
        << short_text.out;
    EXPECT_NE(short_text.out.find(
                  "Truncated:   track 37 head 0 holds 1,024 of 4,864 bytes, and the 2 tracks after it are missing\n"),
              std::string::npos)
        << short_text.out;
    EXPECT_NE(short_text.out.find("  track 39 head 0: missing (the file ends before it)\n"), std::string::npos)
        << short_text.out;

    const Result json = run("info --json " + (dir / "cut.dsk") + " " + (dir / "whole.dsk"));
    // One damaged file is enough for status 1, yet both documents must be there, in the order of
    // the arguments.
    ASSERT_EQ(json.status, 1) << json.out;
    const nlohmann::json docs = nlohmann::json::parse(json.out);
    const nlohmann::json &t = docs[0]["file"]["truncated"];
    EXPECT_EQ(t["cylinder"], 37);
    EXPECT_EQ(t["held"], 1024);
    EXPECT_EQ(t["size"], 4864);
    EXPECT_EQ(t["missing"], 2);
    EXPECT_EQ(docs[0]["tracks"][39]["status"], "missing");
    const nlohmann::json &f = docs[1]["file"];
    EXPECT_EQ(f["creator"], "DumpTool 1.2");
    EXPECT_EQ(f["cylinders"], 42);
    EXPECT_EQ(f["trailer"], 25);
    EXPECT_EQ(f["trailer_kind"], "Offset-Info");
    // The key is present with a null value for a complete file, so a reader can test it without
    // checking whether it exists.
    EXPECT_TRUE(f["truncated"].is_null());
}
