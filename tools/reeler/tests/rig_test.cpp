// reeler's tapes loaded for real: the rig's +3 with the real ROMs loads the
// tape through the ROM (the rig serves each block as LD-BYTES asks), the
// test presses the keys the loader asks for, and the loader formats and
// writes the image in drive A: through the real +3DOS and the emulated
// controller with the library drive. The image must then hold the source
// disc sector for sector.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <testkit/roms.h>
#include <testkit/spectrum.h>
#include <testkit/tape.h>

#include "765.h"
#include "plus3fdc.h"
#include "support.h"

namespace {

using namespace reelertest;
using testkit::Key;

constexpr uint64_t kSecond = 3500000;

std::array<Bytes, 4> plus3_roms() {
    return {*testkit::load_rom("plus3-0.rom"), *testkit::load_rom("plus3-1.rom"), *testkit::load_rom("plus3-2.rom"),
            *testkit::load_rom("plus3-3.rom")};
}

// Addresses in the loader, from the assembler's symbol table.
uint16_t loader_symbol(const std::string &name) {
    static const std::map<std::string, uint16_t> symbols = [] {
        std::map<std::string, uint16_t> m;
        std::ifstream in(REELER_LOADER_SYM);
        std::string sym, equ, value;
        while (in >> sym >> equ >> value) m[sym] = uint16_t(std::stoul(value.substr(0, value.size() - 1), nullptr, 16));
        return m;
    }();
    const auto it = symbols.find(name);
    if (it == symbols.end()) throw std::runtime_error("no symbol " + name);
    return it->second;
}

// A blank image: a DSK file with no tracks, as the library creates it.
void make_blank(const std::string &path) {
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_creat(&d, path.c_str(), "dsk", nullptr), DSKE_OK);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
}

struct Plus3Run {
    Plus3Run(Bytes tap_, std::string image_, int heads_ = 1, int cyls_ = 40, bool controller_ = true,
             bool read_only_ = false, Key key_ = Key::A)
        : tap(std::move(tap_)), image(std::move(image_)), heads(heads_), cyls(cyls_), controller(controller_),
          read_only(read_only_), key(key_) {}
    Bytes tap;
    std::string image;
    int heads, cyls;
    bool controller;
    bool read_only;
    Key key;              // the answer to the drive prompt
    std::string image_b;  // a second drive, B:, when not empty
    bool played = false;  // the tape as a signal at real speed, not served per LD-BYTES
};

// A +3 with an external second drive: units 0 and 1 are A: and B:, and
// since US1 is not wired, 2 and 3 are the same two again.
class TwoDrives : public testkit::FdcPort {
  public:
    TwoDrives(FDRV_PTR a, FDRV_PTR b) {
        for (int unit : {0, 2}) fdc_setdrive(fdc_, unit, a);
        for (int unit : {1, 3}) fdc_setdrive(fdc_, unit, b);
    }
    ~TwoDrives() override { fdc_destroy(&fdc_); }
    TwoDrives(const TwoDrives &) = delete;
    TwoDrives &operator=(const TwoDrives &) = delete;
    uint8_t read_status() override { return fdc_read_ctrl(fdc_); }
    uint8_t read_data() override { return fdc_read_data(fdc_); }
    void write_data(uint8_t v) override { fdc_write_data(fdc_, v); }
    void motor(bool on) override { fdc_set_motor(fdc_, on ? 0x0F : 0x00); }
    void tick() override { fdc_tick(fdc_); }

  private:
    FDC_PTR fdc_ = fdc_new();
};

FDRV_PTR library_drive(const std::string &image, int heads, int cyls, bool read_only) {
    FDRV_PTR drive = fd_newldsk();
    fdl_setfilename(drive, image.c_str());
    fd_setheads(drive, heads);
    fd_setcyls(drive, cyls);
    fd_setreadonly(drive, read_only);
    return drive;
}

struct Outcome {
    std::vector<std::string> lines;  // each message of the loader's rows, once complete
    std::string screen;              // the whole screen at the end
    bool back_in_basic = false;
    bool tape_finished = false;

    bool saw(const std::string &text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
    std::string log() const {
        std::string s;
        for (const auto &l : lines) s += l + "\n";
        return s + "--- screen:\n" + screen;
    }
};

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Boots the +3 (with the library drive on `image` as A: unless there is no
// controller), loads the tape from the start-up menu's Loader, answers the
// drive prompt and runs until BASIC reports the loader's kStop. A message is
// logged when the loader is about to replace it, so it is whole.
Outcome run_tape(const Plus3Run &s) {
    Outcome out;
    FDRV_PTR drive = library_drive(s.image, s.heads, s.cyls, s.read_only);
    FDRV_PTR drive_b = s.image_b.empty() ? nullptr : library_drive(s.image_b, s.heads, s.cyls, false);
    {
        fdctest::Plus3Fdc one(drive);
        TwoDrives two(drive, drive_b);
        testkit::SpectrumPlus3 m(plus3_roms());
        if (s.controller) m.attach_fdc(drive_b ? static_cast<testkit::FdcPort *>(&two) : &one);
        std::string last[24];
        auto record = [&] {
            for (int row : {0, 2, 3, 4, 6}) {
                const std::string line = trimmed(m.screen_text(row));
                if (!line.empty() && line != last[row]) out.lines.push_back(line);
                last[row] = line;
            }
            return false;
        };
        m.on_pc(loader_symbol("show"), record);
        m.on_pc(loader_symbol("leave"), record);
        m.on_pc(loader_symbol("chosen"), record);
        m.run_frames(150);
        if (!s.played) m.insert_tap(s.tap);
        m.press({Key::ENTER});  // Loader
        if (s.played) {
            // PLAY once the +3 has given up on the disc and asks for the tape.
            for (int i = 0; i < 3000 && m.screen_text(22).find("Insert tape") == std::string::npos; ++i)
                m.run_frames(1);
            m.play_tap(s.tap);
        }
        bool answered = false;
        for (uint64_t t = 0; t < 600 * kSecond; t += 10 * m.frame_tstates()) {
            m.run_frames(10);
            if (!answered && m.screen_has_text(4, 0, "Press Q to quit")) {
                m.press({s.key});
                answered = true;
            }
            if (m.screen_text(23).find("STOP statement") != std::string::npos) {
                out.back_in_basic = true;
                break;
            }
        }
        out.screen = m.screen_dump();
        out.tape_finished = m.tape_finished();
    }
    fd_destroy(&drive);
    if (drive_b) fd_destroy(&drive_b);
    return out;
}

#define REQUIRE_PLUS3_ROMS() TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom")

// A +3 disc: its specification in the boot sector, and sectors of every kind
// (0xE5 filler, one byte repeated, data).
SectorFill plus3_disc(const uint8_t (&spec)[10]) {
    return [spec](unsigned ls, size_t size) {
        if (ls == 0) {
            Bytes b(size, 0);
            std::copy(spec, spec + 10, b.begin());
            return b;
        }
        if (ls % 5 == 0) return Bytes(size, 0xE5);
        if (ls % 7 == 1) return Bytes(size, uint8_t(ls));
        return pattern_sector(ls, size);
    };
}

constexpr uint8_t kSpec180k[10] = {0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52};
constexpr uint8_t kSpec720k[10] = {3, 0x81, 80, 9, 2, 2, 4, 4, 0x2A, 0x52};

// A 180k +3 disc as src.dsk in `dir`, and the tape reeler makes of it with
// `options`.
Bytes plus3_source_tape(const TempDir &dir, std::vector<std::string> options = {}) {
    EXPECT_TRUE(make_disc(dir / "src.dsk", std_geometry(FMT_180K), plus3_disc(kSpec180k)));
    options.push_back(dir / "src.dsk");
    options.push_back(dir / "src.tap");
    const Result r = run_reeler(options);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_bytes(dir / "src.tap");
}

void expect_rebuilt(const Outcome &o, const std::string &src, const std::string &dst, const DSK_GEOMETRY &g) {
    EXPECT_TRUE(o.back_in_basic) << o.log();
    EXPECT_TRUE(o.tape_finished) << o.log();
    for (const auto &l : o.lines)
        EXPECT_FALSE(l.starts_with("+3DOS error") || l.starts_with("Unknown command")) << o.log();
    const std::vector<Bytes> want = read_disc(src, g), got = read_disc(dst, g);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size()) << "the rebuilt disc does not read back\n" << o.log();
    for (size_t ls = 0; ls < want.size(); ++ls) EXPECT_EQ(got[ls], want[ls]) << "logical sector " << ls;
}

TEST(ReelerOnPlus3, RebuildsTheDiscOnABlankImage) {
    REQUIRE_PLUS3_ROMS();
    struct Case {
        const char *name;
        dsk_format_t format;
        SectorFill fill;
        int heads, cyls;
        size_t min_blocks;
        unsigned interleave = 1;
    };
    const Case cases[] = {
        {"180k +3 disc", FMT_180K, plus3_disc(kSpec180k), 1, 40, 3},
        {"720k disc", FMT_720K, plus3_disc(kSpec720k), 2, 80, 10},
        {"CPC data disc", FMT_CPCDATA, pattern_sector, 1, 40, 5},
        {"CPC data disc laid out 2:1", FMT_CPCDATA, pattern_sector, 1, 40, 5, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const DSK_GEOMETRY g = std_geometry(c.format);
        ASSERT_TRUE(make_disc(dir / "src.dsk", g, c.fill, "dsk", nullptr, c.interleave));
        const Result r = run_reeler({dir / "src.dsk", dir / "src.tap"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes tap = read_bytes(dir / "src.tap");
        ASSERT_GE(decode(tap).blocks.size(), c.min_blocks);
        make_blank(dir / "dst.dsk");
        const Outcome o = run_tape({tap, dir / "dst.dsk", c.heads, c.cyls});
        EXPECT_TRUE(o.saw("Disk Image Writer")) << o.log();
        EXPECT_TRUE(o.saw("Press A to write to A:")) << o.log();
        EXPECT_FALSE(o.saw("Press B to write to B:")) << "the rig has one drive\n" << o.log();
        EXPECT_TRUE(o.saw("Setting disk geometry")) << o.log();
        EXPECT_TRUE(o.saw("Formatting track 00")) << o.log();
        EXPECT_TRUE(o.saw("Loading block 1")) << o.log();
        expect_rebuilt(o, dir / "src.dsk", dir / "dst.dsk", g);
        // Every track with its sectors in the source's order round it.
        for (dsk_pcyl_t cyl = 0; cyl < g.dg_cylinders; ++cyl)
            for (dsk_phead_t head = 0; head < g.dg_heads; ++head) {
                const std::vector<unsigned> want = sector_order(dir / "src.dsk", cyl, head);
                ASSERT_EQ(want.size(), g.dg_sectors);
                EXPECT_EQ(sector_order(dir / "dst.dsk", cyl, head), want) << "cylinder " << cyl << " head " << head;
            }
    }
}

TEST(ReelerOnPlus3, WritesToDriveBWhenOneIsFitted) {
    REQUIRE_PLUS3_ROMS();
    TempDir dir;
    const DSK_GEOMETRY g = std_geometry(FMT_180K);
    make_blank(dir / "a.dsk");
    make_blank(dir / "b.dsk");
    Plus3Run run{plus3_source_tape(dir), dir / "a.dsk"};
    run.image_b = dir / "b.dsk";
    run.key = Key::B;
    const Outcome o = run_tape(run);
    EXPECT_TRUE(o.saw("Press B to write to B:")) << o.log();
    expect_rebuilt(o, dir / "src.dsk", dir / "b.dsk", g);
    EXPECT_EQ(read_bytes(dir / "a.dsk").size(), 256u) << "drive A: was written";
}

TEST(ReelerOnPlus3, NoFormatWritesOverAFormattedDisc) {
    REQUIRE_PLUS3_ROMS();
    TempDir dir;
    const DSK_GEOMETRY g = std_geometry(FMT_180K);
    // The target holds something else everywhere, so the source's 0xE5
    // sectors must be written too.
    ASSERT_TRUE(make_disc(dir / "dst.dsk", g, [](unsigned ls, size_t size) { return Bytes(size, uint8_t(ls | 1)); }));
    const Outcome o = run_tape({plus3_source_tape(dir, {"-noformat"}), dir / "dst.dsk"});
    EXPECT_FALSE(o.saw("Formatting track 00")) << o.log();
    expect_rebuilt(o, dir / "src.dsk", dir / "dst.dsk", g);
}

// The tape as a user plays it after a bad load: block "0" fails its
// checksum, the loader asks for a rewind, and the rewound tape brings
// another program's header before block "0" comes again.
TEST(ReelerOnPlus3, AsksAgainAfterALoadError) {
    REQUIRE_PLUS3_ROMS();
    TempDir dir;
    const DSK_GEOMETRY g = std_geometry(FMT_180K);
    const std::vector<Bytes> blocks = split_tap(plus3_source_tape(dir));
    ASSERT_GE(blocks.size(), 8u);
    Bytes bad = blocks[5];
    bad[100] ^= 0x55;
    const Bytes other = testkit::tap_code("other", Bytes(300, 7), 32768);
    std::vector<Bytes> played(blocks.begin(), blocks.begin() + 5);
    played.insert(played.end(), {bad, other, blocks[4]});
    played.insert(played.end(), blocks.begin() + 5, blocks.end());
    make_blank(dir / "dst.dsk");
    const Outcome o = run_tape({join_blocks(played), dir / "dst.dsk"});
    EXPECT_TRUE(o.saw("Load error. Rewind")) << o.log();
    EXPECT_TRUE(o.saw("Searching 0 Found other")) << o.log();
    expect_rebuilt(o, dir / "src.dsk", dir / "dst.dsk", g);
}

// Tapes played as a signal, as a user's recorder plays them. A block that
// is not the loader's, however long and whatever its data looks like, goes
// by with only its "Found" line; "Load error. Rewind" is for the block it
// wants, failing its checksum, and the loader takes that block when it comes
// round again.
TEST(ReelerOnPlus3, PlayedTapeLoadErrorsOnlyForItsOwnBlocks) {
    REQUIRE_PLUS3_ROMS();
    TempDir dir;
    const DSK_GEOMETRY g = std_geometry(FMT_180K);
    // A few sectors of data, so that the tape is short enough to play.
    ASSERT_TRUE(make_disc(dir / "src.dsk", g, [](unsigned ls, size_t size) {
        if (ls == 0) {
            Bytes b(size, 0);
            std::copy(kSpec180k, kSpec180k + 10, b.begin());
            return b;
        }
        if (ls == 9 || ls == 200) return pattern_sector(ls, size);
        return Bytes(size, ls == 100 ? 0x00 : 0xE5);
    }));
    const Result r = run_reeler({dir / "src.dsk", dir / "src.tap"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Bytes> blocks = split_tap(read_bytes(dir / "src.tap"));
    ASSERT_EQ(blocks.size(), 6u) << "one command block";

    // Another program's 40K of data: runs of FFh, whose pulses the ROM takes
    // for a pilot tone, each ended by bytes that read as a sync and a flag.
    Bytes junk;
    for (unsigned run = 0; junk.size() < 40000; ++run) {
        junk.insert(junk.end(), 300, 0xFF);
        for (unsigned i = 0; i < 40; ++i) junk.push_back(uint8_t(run * 7 + i * 37));
    }
    Bytes bad = blocks[5];
    bad[300] ^= 0x10;

    struct Case {
        const char *name;
        std::vector<Bytes> played;
        bool load_error;
    };
    std::vector<Bytes> foreign(blocks.begin(), blocks.begin() + 4);
    const Bytes other = testkit::tap_code("other", junk, 32768);
    foreign.insert(foreign.end(), {other, blocks[4], blocks[5]});
    std::vector<Bytes> damaged(blocks.begin(), blocks.begin() + 4);
    damaged.insert(damaged.end(), {blocks[4], bad, blocks[4], blocks[5]});
    const Case cases[] = {
        {"another program's block before block 0", foreign, false},
        {"block 0 damaged, then played again", damaged, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_blank(dir / "dst.dsk");
        Plus3Run run{join_blocks(c.played), dir / "dst.dsk"};
        run.played = true;
        const Outcome o = run_tape(run);
        EXPECT_EQ(o.saw("Load error. Rewind"), c.load_error) << o.log();
        if (!c.load_error) { EXPECT_TRUE(o.saw("Searching 0 Found other")) << o.log(); }
        expect_rebuilt(o, dir / "src.dsk", dir / "dst.dsk", g);
    }
}

// What ends the loader early: each leaves it back in BASIC with its message.
TEST(ReelerOnPlus3, EndsWithItsMessage) {
    REQUIRE_PLUS3_ROMS();
    TempDir dir;
    const Bytes tap = plus3_source_tape(dir);
    // A stream with a letter the loader does not know.
    std::vector<Bytes> blocks = split_tap(tap);
    blocks.resize(4);
    const uint8_t stream[] = {'X', 0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52, 'Z', 'Q'};
    blocks.push_back(testkit::tap_header(0x44, "0", sizeof stream, 24000, 0));
    blocks.push_back(testkit::tap_block(0xFF, stream));
    const Bytes odd = join_blocks(blocks);

    struct Case {
        const char *name;
        Plus3Run setup;
        const char *message;
    };
    const Case cases[] = {
        {"no disc interface (a +2A)", {tap, dir / "dst.dsk", 1, 40, false}, "No disk interface"},
        {"Q pressed", {tap, dir / "dst.dsk", 1, 40, true, false, Key::Q}, "Press Q to quit"},
        {"write-protected disc", {tap, dir / "dst.dsk", 1, 40, true, true}, "+3DOS error 01"},
        {"unknown command", {odd, dir / "dst.dsk"}, "Unknown command code 5A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_blank(dir / "dst.dsk");
        const Outcome o = run_tape(c.setup);
        EXPECT_TRUE(o.back_in_basic) << o.log();
        EXPECT_TRUE(o.saw(c.message)) << o.log();
    }
}

// A run that failed part way still leaves a tape the +3 loads to its end:
// the tracks read before the cut are rebuilt.
TEST(ReelerOnPlus3, TapeOfATruncatedDiscLoads) {
    REQUIRE_PLUS3_ROMS();
    TempDir dir;
    const DSK_GEOMETRY g = std_geometry(FMT_180K);
    ASSERT_TRUE(make_disc(dir / "full.dsk", g, plus3_disc(kSpec180k)));
    Bytes image = read_bytes(dir / "full.dsk");
    image.resize(image.size() / 2);
    write_bytes(dir / "cut.dsk", image);
    const Result r = run_reeler({dir / "cut.dsk", dir / "cut.tap"});
    ASSERT_EQ(r.status, 1);
    make_blank(dir / "dst.dsk");
    const Outcome o = run_tape({read_bytes(dir / "cut.tap"), dir / "dst.dsk"});
    EXPECT_TRUE(o.back_in_basic) << o.log();
    EXPECT_TRUE(o.tape_finished) << o.log();
    const std::vector<Bytes> want = read_disc(dir / "full.dsk", g);
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_open(&d, (dir / "dst.dsk").c_str(), nullptr, nullptr), DSKE_OK);
    for (dsk_lsect_t ls = 0; ls < 9 * 15; ++ls) {
        Bytes got(512);
        ASSERT_EQ(dsk_lread(d, &g, got.data(), ls), DSKE_OK) << ls;
        EXPECT_EQ(got, want[ls]) << "logical sector " << ls;
    }
    dsk_close(&d);
}

}  // namespace
