// thawreel's tapes loaded for real: a 48K Spectrum with its own ROM types
// kLoad "", the BASIC loader runs, its machine code loads the snapshot block
// through the ROM's LD-BYTES, and the final loader must leave the machine
// exactly as the snapshot describes when it reaches its RETN.
#include <gtest/gtest.h>

#include <optional>

#include <ferrule/le.h>
#include <tape/tape.h>
#include <testkit/roms.h>
#include <testkit/spectrum.h>

#include "support.h"

using namespace tapetest;

namespace {

struct Case {
    const char *what;
    uint16_t sp;
    uint8_t im;
    bool iff2;
    std::vector<std::string> options;
    uint16_t base;  // where the final loader lands
    bool short_form;
    uint8_t r;  // the snapshot's R
};

struct Capture {
    testkit::Z80Regs regs;
    uint8_t border;
    std::vector<uint8_t> ram;
};

}  // namespace

TEST(ThawreelOnThe48K, SnapshotResumesWithEveryRegister) {
    TESTKIT_REQUIRE_ROMS("48.rom");
    const Case cases[] = {
        {"stack mid-memory, loader below it", 0x8000, 1, true, {}, 0x7FC2, true, 0x25},
        {"high stack", 0xFFF0, 1, true, {}, 0xFFB2, true, 0x83},  // bit 7 stays through the wrap
        {"IM 2 with interrupts off", 0x9A00, 2, false, {}, 0x99C2, true, 0x00},
        {"IM 0", 0x6000, 0, true, {}, 0x5FC2, true, 0xFF},
        {"loader placed elsewhere", 0x8000, 1, true, {"--base=0xC000"}, 0xC000, false, 0x86},
        {"base equal to the automatic place", 0x8000, 2, true, {"--base=0x7FC2"}, 0x7FC2, true, 0x05},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes sna = snapshot(c.sp, c.im, c.iff2);
        sna[20] = c.r;
        // The program resumes in the ROM, which the machine has run long before
        // the final loader: the run is stopped on the RETN instead.
        const uint16_t pc = 0x12A9;
        ferrule::put_le16(sna.data() + SNA_HEADER_LEN + (c.sp - 0x4000), pc);
        write_bytes(dir / "in.sna", sna);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir / "in.sna", dir / "out.tap"});
        const Result r = run(THAWREEL_EXE, "thawreel", args);
        ASSERT_EQ(r.status, 0) << r.err;

        testkit::Spectrum48 m(*testkit::load_rom("48.rom"));
        m.reset();
        m.run_frames(120);
        m.insert_tap(read_bytes(dir / "out.tap"));

        std::optional<Capture> at_retn;
        const uint16_t retn = uint16_t(c.base + (c.short_form ? 26 : 29));
        m.on_pc(retn, [&] {
            if (!at_retn && m.peek(retn) == 0xED && m.peek(uint16_t(retn + 1)) == 0x45)
                at_retn = Capture{m.regs(), m.border(), m.read(0x4000, SNA_RAM_LEN)};
            return bool(at_retn);
        });
        m.type("j\"\"\n");  // kLoad "" (J gives kLoad in K mode)
        for (int n = 0; n < 50 && !at_retn; ++n) m.run_frames(10);
        ASSERT_TRUE(at_retn) << "the final loader's RETN was never reached\n" << m.screen_dump();
        EXPECT_EQ(m.tape_blocks_served(), 3u);

        SNA_REGS s;
        sna_regs_decode(sna.data(), &s);
        const testkit::Z80Regs &g = at_retn->regs;
        EXPECT_EQ(g.af, s.af);
        EXPECT_EQ(g.bc, s.bc);
        EXPECT_EQ(g.de, s.de);
        EXPECT_EQ(g.hl, s.hl);
        EXPECT_EQ(g.af_, s.af_);
        EXPECT_EQ(g.bc_, s.bc_);
        EXPECT_EQ(g.de_, s.de_);
        EXPECT_EQ(g.hl_, s.hl_);
        EXPECT_EQ(g.ix, s.ix);
        EXPECT_EQ(g.iy, s.iy);
        EXPECT_EQ(g.i, s.i);
        // The RETN's own two fetches are still to come; they bring R to the
        // snapshot's value.
        EXPECT_EQ(g.r, uint8_t((s.r & 0x80) | ((s.r - 2) & 0x7F)));
        EXPECT_EQ(g.sp, s.sp);  // the RETN pops the program's PC from here
        ASSERT_GE(g.sp, 0x4000);
        EXPECT_EQ(ferrule::le16(&at_retn->ram[g.sp - 0x4000]), pc);
        EXPECT_EQ(g.im, s.im);
        EXPECT_EQ(g.iff1, c.iff2 ? 1 : 0);
        EXPECT_EQ(g.iff2, c.iff2 ? 1 : 0);
        EXPECT_EQ(at_retn->border, s.border);

        const unsigned size = c.short_form ? 62 : 65;
        int differ = 0;
        for (unsigned a = 0x4000; a < 0x10000; ++a) {
            if (a >= c.base && a < c.base + size) continue;
            const unsigned i = a - 0x4000;
            if (at_retn->ram[i] != sna[SNA_HEADER_LEN + i] && differ++ < 5)
                ADD_FAILURE() << "memory at 0x" << std::hex << a << " differs";
        }
        EXPECT_EQ(differ, 0);
    }
}
