// Discs discmint wrote, booted for real: the image in a library drive behind
// the emulated uPD765 on the rig's +3 with its real ROMs, "Loader" chosen on
// the start-up menu. +3DOS loads DISK, DISK loads the machine-code loader,
// and right after the final-stage routine's RETN the machine must hold the
// snapshot: its memory (bar the routine's 14 bytes), every register but R,
// the interrupt state and mode, the border and the paging.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/file.h>
#include <ferrule/le.h>
#include <testkit/roms.h>
#include <testkit/spectrum.h>

#include "765.h"
#include "discread.h"
#include "plus3fdc.h"

namespace {

using dmtest::Bytes;
using dmtest::TempDir;

struct Snap {
    uint16_t sp, pc;
    uint8_t im;
    bool iff2;
    uint8_t border;
};

// A snapshot whose every byte and register is distinct enough to show a
// slip: RAM a pattern, the PC on the stack.
Bytes snapshot(const Snap &s, unsigned seed) {
    Bytes b(49179);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 27; i < b.size(); ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t(x >> 16);
    }
    const uint8_t head[27] = {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                              0xEE, 0x0F, 0x1E, 0x2D, 0x3C, 0,    0x47, 0xC5, 0xA6, 0,    0,    0,    0};
    std::copy(head, head + 27, b.begin());
    b[19] = s.iff2 ? 0x04 : 0x00;
    ferrule::put_le16(&b[23], s.sp);
    b[25] = s.im;
    b[26] = s.border;
    ferrule::put_le16(&b[27 + s.sp - 0x4000], s.pc);
    return b;
}

Bytes custom_rom() {
    Bytes r(16384);
    for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i * 31 + (i >> 9));
    return r;
}

std::array<Bytes, 4> plus3_roms() {
    return {*testkit::load_rom("plus3-0.rom"), *testkit::load_rom("plus3-1.rom"), *testkit::load_rom("plus3-2.rom"),
            *testkit::load_rom("plus3-3.rom")};
}

struct Case {
    const char *what;
    std::vector<std::string> options;
    bool rom;
    bool wide;
    Snap snap;
    uint16_t final_at;  // where the final-stage routine must land
};

std::string quote(const std::string &s) { return "'" + s + "'"; }

// Runs discmint on the snapshot (and the ROM image) in `tmp`, making
// game.dsk there.
void mint(const TempDir &tmp, const std::vector<std::string> &options, bool rom) {
    std::string cmd = quote(DISCMINT_EXE);
    for (const auto &o : options) cmd += " " + o;
    cmd += " " + quote(tmp / "game.sna") + " " + quote(tmp / "game.dsk");
    if (rom) cmd += " " + quote(tmp / "custom.rom");
    const auto made = ferrule::run_command(cmd + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
}

// A +3 at its start-up menu with `image` in drive A:, through the library
// drive behind the controller.
class Plus3WithDisc {
  public:
    Plus3WithDisc(const std::string &image, bool wide) : drive_(fd_newldsk()) {
        fdl_setfilename(drive_, image.c_str());
        fd_setheads(drive_, wide ? 2 : 1);
        fd_setcyls(drive_, wide ? 80 : 40);
        fdc_ = std::make_unique<fdctest::Plus3Fdc>(drive_);
        m.attach_fdc(fdc_.get());
        m.run_frames(150);
    }
    ~Plus3WithDisc() {
        m.attach_fdc(nullptr);
        fdc_.reset();
        fd_destroy(&drive_);
    }
    Plus3WithDisc(const Plus3WithDisc &) = delete;
    Plus3WithDisc &operator=(const Plus3WithDisc &) = delete;

    testkit::SpectrumPlus3 m{plus3_roms()};

  private:
    FDRV_PTR drive_;
    std::unique_ptr<fdctest::Plus3Fdc> fdc_;
};

void boot(const Case &c) {
    TempDir tmp;
    const Bytes sna = snapshot(c.snap, c.final_at);
    ASSERT_TRUE(ferrule::write_file_atomic(tmp / "game.sna", sna));
    ASSERT_TRUE(ferrule::write_file_atomic(tmp / "custom.rom", custom_rom()));
    mint(tmp, c.options, c.rom);
    if (::testing::Test::HasFatalFailure()) return;

    Plus3WithDisc plus3(tmp / "game.dsk", c.wide);
    testkit::SpectrumPlus3 &m = plus3.m;
    ASSERT_TRUE(m.screen_has_text(23, 0, "Drives A: and M: available.")) << m.screen_dump();
    // DISK has drawn its banner by the time it calls the loader.
    bool banner = false;
    m.on_pc(c.rom ? 0x8000 : 0x6300, [&] {
        banner = m.screen_has_text(21, 0, "Snapshot loader");
        return false;
    });

    // The moment the routine's RETN is about to run, in its place.
    const uint16_t f = c.final_at;
    m.on_pc(uint16_t(f + 10), [&] {
        return m.peek(f) == 0xED && m.peek(uint16_t(f + 1)) == 0x79 && m.peek(uint16_t(f + 10)) == 0xED &&
               m.peek(uint16_t(f + 11)) == 0x45;
    });
    m.press({testkit::Key::ENTER});  // Loader
    const bool pause = std::find(c.options.begin(), c.options.end(), "-pause") != c.options.end();
    int flashes = 0;
    for (int i = 0; i < 3000 && m.last_stop() != testkit::Stop::Hook; ++i) {
        const uint8_t border = m.border();
        m.run_frames(1);
        // Paused: the border flashes until a key is pressed.
        if (pause && m.border() != border && ++flashes == 20) m.key_down(testkit::Key::SPACE);
    }
    EXPECT_TRUE(banner) << "no banner when the loader started";
    if (pause) { EXPECT_GE(flashes, 20); }
    ASSERT_EQ(m.last_stop(), testkit::Stop::Hook) << "never reached the final stage; PC " << std::hex << m.pc() << "\n"
                                                  << m.screen_dump();
    m.on_pc(uint16_t(f + 10), {});
    m.run_tstates(1);

    const testkit::Z80Regs r = m.regs();
    const uint8_t *h = sna.data();
    EXPECT_EQ(r.pc, c.snap.pc);
    EXPECT_EQ(r.sp, uint16_t(c.snap.sp + 2));
    EXPECT_EQ(r.i, h[0]);
    EXPECT_EQ(r.hl_, ferrule::le16(h + 1));
    EXPECT_EQ(r.de_, ferrule::le16(h + 3));
    EXPECT_EQ(r.bc_, ferrule::le16(h + 5));
    EXPECT_EQ(r.af_, ferrule::le16(h + 7));
    EXPECT_EQ(r.hl, ferrule::le16(h + 9));
    EXPECT_EQ(r.de, ferrule::le16(h + 11));
    EXPECT_EQ(r.bc, ferrule::le16(h + 13));
    EXPECT_EQ(r.iy, ferrule::le16(h + 15));
    EXPECT_EQ(r.ix, ferrule::le16(h + 17));
    EXPECT_EQ(r.af, ferrule::le16(h + 21));
    EXPECT_EQ(r.im, c.snap.im);
    EXPECT_EQ(r.iff1, c.snap.iff2 ? 1 : 0);
    EXPECT_EQ(r.iff2, c.snap.iff2 ? 1 : 0);
    EXPECT_EQ(m.border(), c.snap.border);
    if (c.rom) {
        EXPECT_EQ(m.port_1ffd(), 0x05);  // all RAM: banks 4, 5, 6, 3
        EXPECT_EQ(m.rom_paged(), -1);
        EXPECT_EQ(m.read(0, 16384), custom_rom());
    } else {
        const bool basic48 = c.options.end() != std::find(c.options.begin(), c.options.end(), "-48basic");
        EXPECT_EQ(m.port_7ffd(), basic48 ? 0x30 : 0x10);
        EXPECT_EQ(m.port_1ffd(), 0x04);
        EXPECT_EQ(m.rom_paged(), 3);
    }
    const Bytes ram = m.read(0x4000, 49152);
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < ram.size(); ++i) {
        const size_t addr = 0x4000 + i;
        if (addr >= f && addr < size_t(f) + 14) continue;
        if (ram[i] != sna[27 + i] && wrong++ == 0) first = addr;
    }
    EXPECT_EQ(wrong, 0u) << "first at 0x" << std::hex << first;
}

#define REQUIRE_PLUS3_ROMS() TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom")

TEST(DiscmintBoot, Booter) {
    REQUIRE_PLUS3_ROMS();
    const Case cases[] = {
        {"USR0, routine below the stack", {}, false, false, {0x8000, 0x9ABC, 1, true, 2}, 0x8000 - 16},
        {"48 BASIC, hexadecimal base, 720k",
         {"-48basic", "-720", "-base", "0x4000"},
         false,
         true,
         {0x6000, 0x0D6B, 2, false, 0},
         0x4000},
        {"stack at C000h and above: routine at 4000h", {"-usr0"}, false, false, {0xFF00, 0xC123, 0, true, 7}, 0x4000},
        {"decimal base at the top of the range",
         {"-base", "49138", "-nostamps"},
         false,
         false,
         {0x5D00, 0x5D10, 1, false, 1},
         0xBFF2},
        {"base among the paging variables",
         {"-base=23300", "-720", "-label", "game"},
         false,
         true,
         {0xBF00, 0x8000, 1, true, 4},
         23300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        boot(c);
    }
}

TEST(DiscmintBoot, Kicker) {
    REQUIRE_PLUS3_ROMS();
    const Case cases[] = {
        {"custom ROM, routine below the stack", {}, true, false, {0x7000, 0x1234, 1, true, 5}, 0x7000 - 16},
        {"stack at 8000h and above: routine at 4000h, 720k",
         {"-720", "-noscreen"},
         true,
         true,
         {0x8000, 0x0066, 2, false, 3},
         0x4000},
        {"base at the top of the range",
         {"--base", "0x7FF2", "-cpmonly"},
         true,
         false,
         {0xE000, 0xFFF0, 0, true, 6},
         0x7FF2},
        {"pause until a key", {"-pause", "-label", "x"}, true, false, {0x6F00, 0x0038, 1, true, 1}, 0x6F00 - 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        boot(c);
    }
}

// A snapshot whose return address is not in its own memory is refused, and
// rightly: forced onto a disc (its header patched on an image made from a
// good one), it comes back at an address read from the ROM, not its own.
TEST(DiscmintBoot, StackPointerOutsideTheSnapshotIsRefused) {
    REQUIRE_PLUS3_ROMS();
    for (const uint16_t sp : {uint16_t(0x2000), uint16_t(0xFFFF)}) {
        SCOPED_TRACE(::testing::Message() << "SP 0x" << std::hex << sp);
        TempDir tmp;
        const Bytes good = snapshot({0x8000, 0x9ABC, 1, false, 2}, 3);
        Bytes bad = good;
        ferrule::put_le16(&bad[23], sp);
        ASSERT_TRUE(ferrule::write_file_atomic(tmp / "game.sna", bad));
        const auto refused = ferrule::run_command(quote(DISCMINT_EXE) + " " + quote(tmp / "game.sna") + " " +
                                                  quote(tmp / "game.dsk") + " 2>&1");
        EXPECT_EQ(refused.status, 1);
        char message[100];
        std::snprintf(message, sizeof message,
                      "Snapshot's stack pointer (0x%04X) must be between 16384 and 65534 (0x4000-0xFFFE).\n", sp);
        EXPECT_EQ(refused.out, message);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1) << "more than the snapshot";

        ASSERT_TRUE(ferrule::write_file_atomic(tmp / "game.sna", good));
        mint(tmp, {"-type", "raw"}, false);
        if (::testing::Test::HasFatalFailure()) return;
        Bytes image;
        ASSERT_TRUE(ferrule::read_file(tmp / "game.dsk", image));
        const auto at = std::search(image.begin(), image.end(), good.begin(), good.begin() + 23);
        ASSERT_NE(at, image.end());
        ferrule::put_le16(&*(at + 23), sp);
        ASSERT_TRUE(ferrule::write_file_atomic(tmp / "game.dsk", image));

        Plus3WithDisc plus3(tmp / "game.dsk", false);
        testkit::SpectrumPlus3 &m = plus3.m;
        // Both stacks are ones the loader will not put the routine under.
        m.on_pc(0x4000 + 10, [&] { return m.peek(0x4000 + 10) == 0xED && m.peek(0x4000 + 11) == 0x45; });
        m.press({testkit::Key::ENTER});
        for (int i = 0; i < 3000 && m.last_stop() != testkit::Stop::Hook; ++i) m.run_frames(1);
        ASSERT_EQ(m.last_stop(), testkit::Stop::Hook) << m.screen_dump();
        const uint16_t from_rom = uint16_t(m.peek(sp) | m.peek(uint16_t(sp + 1)) << 8);
        m.on_pc(0x4000 + 10, {});
        m.run_tstates(1);
        EXPECT_EQ(m.pc(), from_rom);
        EXPECT_NE(m.pc(), 0x9ABC);
    }
}

// A +3DOS error ends the loader through BASIC's error report: here the file
// the loader opens first is missing from the directory.
TEST(DiscmintBoot, DosErrorReportedThroughBasic) {
    REQUIRE_PLUS3_ROMS();
    for (const bool rom : {false, true}) {
        SCOPED_TRACE(rom ? "KICKER" : "BOOTER");
        TempDir tmp;
        ASSERT_TRUE(ferrule::write_file_atomic(tmp / "game.sna", snapshot({0x8000, 0x8000, 1, true, 0}, 1)));
        ASSERT_TRUE(ferrule::write_file_atomic(tmp / "custom.rom", custom_rom()));
        mint(tmp, {"-type", "raw"}, rom);
        if (::testing::Test::HasFatalFailure()) return;
        Bytes image;
        ASSERT_TRUE(ferrule::read_file(tmp / "game.dsk", image));
        const std::string gone = rom ? "CUSTOM  ROM" : "SNAPSHOTSNA";
        for (size_t e = 9 * 512; e < 13 * 512; e += 32)
            if (std::string(image.begin() + long(e) + 1, image.begin() + long(e) + 12) == gone) image[e] = 0xE5;
        ASSERT_TRUE(ferrule::write_file_atomic(tmp / "game.dsk", image));

        Plus3WithDisc plus3(tmp / "game.dsk", false);
        testkit::SpectrumPlus3 &m = plus3.m;
        m.press({testkit::Key::ENTER});
        bool reported = false;
        for (int i = 0; i < 500 && !reported; ++i) {
            m.run_frames(1);
            reported = m.screen_has_text(23, 0, "File not found");
        }
        EXPECT_TRUE(reported) << m.screen_dump();
    }
}

}  // namespace
