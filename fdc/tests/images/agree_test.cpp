// The two image-backed drives side by side: the same controller commands on
// copies of the same DSK and Extended DSK images, through the DSK-file drive
// and through the library drive with Plinth's "dsk" and "edsk" drivers, must
// give the same result bytes, the same data and the same files.
//
// Where the two readings of the format part ways they are left out here and
// tested on each drive alone: new tracks on an Extended image (the DSK-file
// drive reformats Extended tracks in place only), and several sectors sharing
// a record number and size (Plinth takes the status from the first of them). A weak sector gives the
// same data error through both, but Plinth picks one of its stored copies at
// random where the DSK-file drive delivers the first. Runs of sectors, missing
// sectors and recorded CRC errors through both are in runs_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "765.h"
#include "dskfixture.h"
#include "fdchost.h"

namespace {

using namespace fdcimg;

struct Step {
    std::string what;
    std::function<Outcome(FdcHost &)> run;
    bool weak = false;  // the data is one of the stored copies
};

Bytes fill(uint8_t b) { return Bytes(512, b); }

// Three cylinders of nine 512-byte sectors with a deleted sector on
// cylinder 0; the Extended image adds a short sector and a weak one.
FxDisc test_disc(bool extended) {
    FxDisc disc = plain_disc(extended, 3, 1, 9, 1, 2);
    disc.list[0].sectors[1].st2 = 0x40;
    if (extended) {
        FxSector &shorter = disc.list[0].sectors[6];  // R=7: a 256-byte sector
        shorter.n = 1;
        shorter.data.resize(256);
        FxSector &weak = disc.list[2].sectors[4];  // R=5: three copies, recorded with a CRC error
        weak.st1 = 0x20;
        weak.st2 = 0x20;
        for (int copy = 1; copy < 3; ++copy) {
            const Bytes other = pattern_bytes(2, 0, 50 + copy, 512);
            weak.data.insert(weak.data.end(), other.begin(), other.end());
        }
    }
    return disc;
}

std::vector<Step> script(bool extended) {
    std::vector<Step> s;
    s.push_back({"recalibrate", [](FdcHost &h) { return Outcome{{}, h.seek(-1)}; }});
    for (int r = 1; r <= 9; ++r)
        s.push_back({"read R=" + std::to_string(r), [r](FdcHost &h) { return h.rw(kRead, 0, 0, 0, r, 2); }});
    s.push_back({"read skipping deleted", [](FdcHost &h) { return h.rw(kRead | kSk, 0, 0, 0, 2, 2); }});
    s.push_back({"read deleted of normal", [](FdcHost &h) { return h.rw(kReadDel, 0, 0, 0, 1, 2); }});
    s.push_back({"read deleted", [](FdcHost &h) { return h.rw(kReadDel, 0, 0, 0, 2, 2); }});
    s.push_back({"read deleted skipping normal", [](FdcHost &h) { return h.rw(kReadDel | kSk, 0, 0, 0, 1, 2); }});
    s.push_back({"read 128 of 512", [](FdcHost &h) { return h.rw(kRead, 0, 0, 0, 3, 0, {}, 0x80); }});
    s.push_back({"seek 1", [](FdcHost &h) { return Outcome{{}, h.seek(1)}; }});
    s.push_back({"write", [](FdcHost &h) { return h.rw(kWrite, 0, 1, 0, 3, 2, fill(0xA1)); }});
    s.push_back({"write deleted", [](FdcHost &h) { return h.rw(kWriteDel, 0, 1, 0, 4, 2, fill(0xB2)); }});
    s.push_back({"write deleted then", [](FdcHost &h) { return h.rw(kWriteDel, 0, 1, 0, 5, 2, fill(0xC3)); }});
    s.push_back({"write normal again", [](FdcHost &h) { return h.rw(kWrite, 0, 1, 0, 5, 2, fill(0xD4)); }});
    s.push_back({"read written", [](FdcHost &h) { return h.rw(kRead, 0, 1, 0, 3, 2); }});
    s.push_back({"read written deleted", [](FdcHost &h) { return h.rw(kReadDel, 0, 1, 0, 4, 2); }});
    s.push_back({"read rewritten", [](FdcHost &h) { return h.rw(kRead, 0, 1, 0, 5, 2); }});
    s.push_back({"read track", [](FdcHost &h) { return h.rw(kReadTrack, 0, 1, 0, 1, 2); }});
    s.push_back({"seek 2", [](FdcHost &h) { return Outcome{{}, h.seek(2)}; }});
    if (extended) {
        for (int i = 0; i < 3; ++i)
            s.push_back({"read weak", [](FdcHost &h) { return h.rw(kRead, 0, 2, 0, 5, 2); }, true});
        s.push_back({"read after weak", [](FdcHost &h) { return h.rw(kRead, 0, 2, 0, 6, 2); }});
        s.push_back({"reformat in place", [](FdcHost &h) { return h.format(0, 2, ids(2, 0, 9, 0xC1, 2), 0xF6); }});
        s.push_back({"read reformatted", [](FdcHost &h) { return h.rw(kRead, 0, 2, 0, 0xC4, 2); }});
    } else {
        for (int c = 3; c <= 4; ++c) {
            s.push_back({"seek " + std::to_string(c), [c](FdcHost &h) { return Outcome{{}, h.seek(c)}; }});
            s.push_back({"format new track", [c](FdcHost &h) { return h.format(0, 2, ids(c, 0, 9, 0x41, 2)); }});
            s.push_back(
                {"write new track", [c](FdcHost &h) { return h.rw(kWrite, 0, c, 0, 0x43, 2, fill(uint8_t(c))); }});
            s.push_back({"read new track", [c](FdcHost &h) { return h.rw(kRead, 0, c, 0, 0x44, 2); }});
        }
    }
    return s;
}

// The track list of cylinder 0 as successive kRead IDs see it, rotated to
// start at its first entry. Plinth keeps its own place on the track, so the
// two drives need not start at the same ID.
Bytes read_id_ring(FdcHost &h, size_t count) {
    h.seek(0);
    Bytes rs;
    for (size_t i = 0; i < count; ++i) {
        const Outcome o = h.read_id();
        EXPECT_EQ(Bytes(o.result.begin(), o.result.begin() + 3), (Bytes{0, 0, 0}));
        EXPECT_EQ(o.result[3], 0);
        rs.push_back(o.result[5]);
    }
    std::rotate(rs.begin(), std::find(rs.begin(), rs.end(), 1), rs.end());
    return rs;
}

// The Track-Info bytes a format fills from what each drive knows: the data
// rate and recording mode (Plinth's geometry; the DSK-file drive writes 0,
// unknown) and the gap (Plinth's geometry; not given to the DSK-file drive).
constexpr int kRate = 0x12, kMode = 0x13, kGap = 0x16;

void check_files_agree(const Bytes &own, const Bytes &lib, const std::vector<size_t> &formatted) {
    ASSERT_EQ(own.size(), lib.size());
    Bytes masked = lib;
    for (size_t at : formatted) {
        SCOPED_TRACE(at);
        EXPECT_EQ((Bytes{own[at + kRate], own[at + kMode], own[at + kGap]}), (Bytes{0, 0, 0}));
        EXPECT_EQ(lib[at + kRate], 1);  // single or double density
        EXPECT_EQ(lib[at + kMode], 2);  // MFM
        for (int off : {kRate, kMode, kGap}) masked[at + size_t(off)] = own[at + size_t(off)];
    }
    EXPECT_TRUE(own == masked) << "first difference at offset "
                               << std::mismatch(own.begin(), own.end(), masked.begin()).first - own.begin();
}

class Agree : public ::testing::TestWithParam<bool> {};

TEST_P(Agree, SameCommandsSameResultsSameFiles) {
    const bool extended = GetParam();
    TempDir tmp;
    const std::string own_file = tmp.path("own.dsk"), lib_file = tmp.path("lib.dsk");
    const FxDisc disc = test_disc(extended);
    const Bytes original = build(disc);
    ASSERT_TRUE(write_bytes(own_file, original));
    ASSERT_TRUE(write_bytes(lib_file, original));

    FDRV_PTR own = fd_newdsk(), lib = fd_newldsk();
    for (FDRV_PTR d : {own, lib}) {
        fd_setheads(d, 1);
        fd_setcyls(d, 40);
    }
    fdd_setfilename(own, own_file.c_str());
    fdl_setfilename(lib, lib_file.c_str());
    fdl_settype(lib, extended ? "edsk" : "dsk");
    {
        FdcHost a(own), b(lib);
        for (const Step &step : script(extended)) {
            SCOPED_TRACE(step.what);
            const Outcome x = step.run(a), y = step.run(b);
            EXPECT_EQ(x.result, y.result);
            if (!step.weak) {
                EXPECT_TRUE(x.data == y.data);
                continue;
            }
            // The DSK-file drive gives the first copy; Plinth any of the three.
            const Bytes &stored = disc.list[2].sectors[4].data;
            ASSERT_EQ(x.data.size(), 512u);
            EXPECT_TRUE(std::equal(x.data.begin(), x.data.end(), stored.begin()));
            bool one_of = false;
            for (size_t k = 0; k < 3; ++k)
                one_of = one_of || std::equal(y.data.begin(), y.data.end(), stored.begin() + long(k * 512));
            EXPECT_TRUE(one_of);
        }
        // One turn of the disc passes every ID once, in track order.
        const Bytes ring{1, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(read_id_ring(a, 9), ring);
        EXPECT_EQ(read_id_ring(b, 9), ring);
    }
    fd_destroy(&own);  // ejects: the files are closed
    fd_destroy(&lib);

    std::vector<size_t> formatted;
    if (extended)
        formatted = {256 + size_t(original[0x34] + original[0x35]) * 256};
    else
        formatted = {256 + 3 * 4864, 256 + 4 * 4864};
    check_files_agree(read_bytes(own_file), read_bytes(lib_file), formatted);
    EXPECT_NE(read_bytes(own_file), original);
}

INSTANTIATE_TEST_SUITE_P(Images, Agree, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Extended" : "Standard"; });

}  // namespace
