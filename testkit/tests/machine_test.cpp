// Run controls, registers and the frame interrupt, on the CP/M machine and
// on a 48K running a stand-in ROM.
#include <testkit/cpm.h>
#include <testkit/spectrum.h>

#include "rig.h"

namespace {

using testkit::CpmMachine;
using testkit::Stop;

// 0100: INC A; 0101: JR 0100h
const uint8_t kCountLoop[] = {0x3C, 0x18, 0xFD};

TEST(Machine, RegistersRoundTripIncludingAlternatesAndRBit7) {
    // Each register pair gets its own value, and IFF1 differs from IFF2, so two swapped fields
    // would show. R is 0xC5 because its bit 7 must survive, although the CPU's refresh count only
    // advances the low seven bits.
    CpmMachine m;
    const testkit::Z80Regs want{0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x89AB, 0x9ABC,
                                0xABCD, 0xBCDE, 0xCDEF, 0x3F,   0xC5,   1,      0,      2};
    m.set_regs(want);
    const auto got = m.regs();
    EXPECT_EQ(got.af, want.af);
    EXPECT_EQ(got.bc, want.bc);
    EXPECT_EQ(got.de, want.de);
    EXPECT_EQ(got.hl, want.hl);
    EXPECT_EQ(got.af_, want.af_);
    EXPECT_EQ(got.bc_, want.bc_);
    EXPECT_EQ(got.de_, want.de_);
    EXPECT_EQ(got.hl_, want.hl_);
    EXPECT_EQ(got.ix, want.ix);
    EXPECT_EQ(got.iy, want.iy);
    EXPECT_EQ(got.sp, want.sp);
    EXPECT_EQ(got.pc, want.pc);
    EXPECT_EQ(got.i, want.i);
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.iff1, 1);
    EXPECT_EQ(got.iff2, 0);
    EXPECT_EQ(got.im, 2);
}

TEST(Machine, RunUntilPcStopsBeforeTheInstructionAndHonoursItsBound) {
    CpmMachine m;
    m.load_com(kCountLoop);
    ASSERT_TRUE(m.run_until_pc(0x101, 1000));
    EXPECT_EQ(m.pc(), 0x101);
    EXPECT_EQ(m.regs().af >> 8, 1);  // INC A ran once, JR not yet
    // Already there: the next arrival counts, one loop later.
    ASSERT_TRUE(m.run_until_pc(0x101, 1000));
    EXPECT_EQ(m.regs().af >> 8, 2);

    const uint64_t before = m.tstates();
    EXPECT_FALSE(m.run_until_pc(0x200, 5000));
    EXPECT_EQ(m.last_stop(), Stop::Bound);
    EXPECT_GE(m.tstates(), before + 5000);
    // The run ends at the first instruction boundary at or past the bound. The longest Z80
    // instructions take 23 T-states, so the overshoot is at most 22.
    EXPECT_LT(m.tstates(), before + 5000 + 23);
}

TEST(Machine, HookStopsTheRunAndIsSkippedOnceOnResume) {
    CpmMachine m;
    m.load_com(kCountLoop);
    int calls = 0;
    m.on_pc(0x100, [&] { return ++calls % 2 == 0; });  // stop on every second visit
    m.run_tstates(100000);
    EXPECT_EQ(m.last_stop(), Stop::Hook);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(m.pc(), 0x100);
    // Visit 1 lets INC A run, visit 2 stops before it, so A is still 1.
    EXPECT_EQ(m.regs().af >> 8, 1);

    // Resuming runs the stopped instruction instead of stopping again.
    m.run_tstates(100000);
    // The stopped INC A runs without a call to the hook (A = 2), visit 3 lets the next one run (A
    // = 3) and visit 4 stops.
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(m.regs().af >> 8, 3);

    m.on_pc(0x100, nullptr);
    m.run_tstates(1000);
    EXPECT_EQ(m.last_stop(), Stop::Bound);
    EXPECT_EQ(calls, 4);
}

TEST(Machine, RunsStopOnlyBetweenWholeInstructions) {
    CpmMachine m;
    // LD IX,1234h repeated: a run bounded inside the DD prefix must finish it.
    std::vector<uint8_t> prog;
    for (int i = 0; i < 100; ++i) prog.insert(prog.end(), {0xDD, 0x21, 0x34, 0x12});
    m.load_com(prog);
    // At 14 T-states an instruction, these 39 runs execute at most 75 of the 100, so the PC stays
    // inside the program.
    for (uint64_t t = 1; t < 40; ++t) {
        m.run_tstates(t);
        EXPECT_EQ((m.pc() - 0x100) % 4, 0) << "stopped at " << m.pc();
    }
}

TEST(Machine, FrameInterruptComesEveryFrameWithinTheIntWindow) {
    testkit::Spectrum48 m(rig::rom_image(rig::z80_binary("rig48.bin")));
    std::vector<uint64_t> entries;
    m.on_pc(0x38, [&] {
        entries.push_back(m.tstates());
        return false;
    });
    m.run_frames(6);
    // The sixth interrupt is only due at the end of the sixth frame, 6 * 69888 = 419328, so the
    // run goes on a little for the CPU to reach 0x38.
    m.run_tstates(100);
    ASSERT_EQ(entries.size(), 6u);
    for (size_t k = 0; k < entries.size(); ++k) {
        const uint64_t frame = (k + 1) * 69888;
        EXPECT_GE(entries[k], frame + 13) << k;  // the IM 1 acknowledge takes 13 T-states
        // The CPU accepts the interrupt only once its current instruction has ended, so the entry
        // may come later than the frame edge plus 13.
        EXPECT_LT(entries[k], frame + 13 + 32) << k;
    }
    EXPECT_EQ(m.peek16(0x8000), 6);
    EXPECT_EQ(m.border(), 5);
}

TEST(Machine, KeyboardMatrixAnswersByHalfRow) {
    testkit::Spectrum48 m(rig::rom_image(rig::z80_binary("rig48.bin")));
    for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE(k);
        m.key_down(testkit::Key(k));
        m.run_tstates(2000);
        for (int row = 0; row < 8; ++row) {
            // Idle rows read 0xBF: bits 5 and 7 high, EAR low with no tape, five keys up. Key 7 is
            // half-row 1, bit 2, so that row reads 0xBB and the others stay 0xBF.
            const uint8_t want = row == k / 5 ? uint8_t(0xBF & ~(1 << (k % 5))) : 0xBF;
            EXPECT_EQ(m.peek(uint16_t(0x9000 + row)), want) << "half-row " << row;
        }
        EXPECT_EQ(m.peek(0x9008), uint8_t(0xBF & ~(1 << (k % 5)))) << "all rows";
        m.key_up(testkit::Key(k));
    }
    // Two keys on different half-rows meet on a read of all rows.
    m.key_down(testkit::Key::CAPS_SHIFT);
    m.key_down(testkit::Key::SPACE);
    m.key_down(testkit::Key::E);
    // The peeks see what the ROM stored in RAM, so it needs time to scan again after each change
    // of keys.
    m.run_tstates(2000);
    EXPECT_EQ(m.peek(0x9000), 0xBE);
    EXPECT_EQ(m.peek(0x9007), 0xBE);
    EXPECT_EQ(m.peek(0x9002), 0xBB);
    // CAPS SHIFT and SPACE both clear bit 0 and E clears bit 2, so the combined read is 0xBF
    // without 0x05.
    EXPECT_EQ(m.peek(0x9008), 0xBA);
    m.release_all_keys();
    m.run_tstates(2000);
    EXPECT_EQ(m.peek(0x9008), 0xBF);
}

TEST(Machine, RejectsRomsOfTheWrongSize) {
    EXPECT_THROW(testkit::Spectrum48(std::vector<uint8_t>(100)), std::invalid_argument);
    // Only the third image is wrong, by a single byte, so checking the first alone would not be
    // enough to throw.
    std::array<std::vector<uint8_t>, 4> roms{std::vector<uint8_t>(0x4000), std::vector<uint8_t>(0x4000),
                                             std::vector<uint8_t>(0x3FFF), std::vector<uint8_t>(0x4000)};
    EXPECT_THROW(testkit::SpectrumPlus3{roms}, std::invalid_argument);
}

}  // namespace
