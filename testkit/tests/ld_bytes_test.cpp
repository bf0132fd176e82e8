// The tape trap stands in for LD-BYTES. Each case calls the ROM routine as
// kLoad and VERIFY do, once with the block played as a real signal through
// the routine itself and once through the trap: both must leave the same
// registers and memory, and those must be what the table says.
#include <testkit/spectrum.h>
#include <testkit/tape.h>

#include "rig.h"

namespace {

using testkit::Spectrum;
using testkit::Z80Regs;

constexpr uint16_t kCaller = 0x8000;  // where LD-BYTES returns to
constexpr uint16_t kDest = 0x9000;
const std::vector<uint8_t> kData{0x10, 0x20, 0x30, 0x40, 0x50};
const std::vector<uint8_t> kUntouched{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

struct Case {
    const char *name;
    uint8_t want_flag;
    uint16_t length;  // DE on entry
    bool load;        // carry on entry: kLoad, else VERIFY
    bool bad_checksum;
    int differ_at;  // VERIFY: memory differs here (-1: nowhere)
    // What the routine leaves.
    bool carry;
    uint16_t de, ix;
    std::vector<uint8_t> memory;  // at kDest afterwards
};

const Case kCases[] = {
    {"loads", 0xFF, 5, true, false, -1, true, 0, kDest + 5, {0x10, 0x20, 0x30, 0x40, 0x50, 0xEE}},
    {"other flag", 0x00, 5, true, false, -1, false, 5, kDest, kUntouched},
    {"bad checksum", 0xFF, 5, true, true, -1, false, 0, kDest + 5, {0x10, 0x20, 0x30, 0x40, 0x50, 0xEE}},
    // The checksum byte (EFh) is taken for data, then the tape goes quiet.
    {"block too short", 0xFF, 8, true, false, -1, false, 2, kDest + 6, {0x10, 0x20, 0x30, 0x40, 0x50, 0xEF}},
    // The fourth byte is taken for the checksum; the rest is lost.
    {"block too long", 0xFF, 3, true, false, -1, false, 0, kDest + 3, {0x10, 0x20, 0x30, 0xEE, 0xEE, 0xEE}},
    {"verifies", 0xFF, 5, false, false, -1, true, 0, kDest + 5, {0x10, 0x20, 0x30, 0x40, 0x50, 0xEE}},
    {"verify fails", 0xFF, 5, false, false, 2, false, 3, kDest + 2, {0x10, 0x20, 0x31, 0x40, 0x50, 0xEE}},
    // With D = FFh the routine skips the flag check and stores the flag and
    // the checksum too, until the tape goes quiet.
    {"length FFxxh", 0x00, 0xFF00, true, false, -1, false, 0xFEF9, kDest + 7, {0xFF, 0x10, 0x20, 0x30, 0x40, 0x50}},
};

// What LD-BYTES leaves when it returns into SA/LD-RET.
struct Result {
    Z80Regs regs;
    std::vector<uint8_t> stack;  // the eight bytes below SP and the two above
    std::vector<uint8_t> dest;
};

class LdBytes : public ::testing::Test {
  protected:
    void SetUp() override {
        TESTKIT_REQUIRE_ROMS("48.rom");
        m = std::make_unique<testkit::Spectrum48>(*testkit::load_rom("48.rom"));
        m->run_frames(100);
        booted = m->regs();
    }

    // Calls LD-BYTES with `regs` changed by `setup`, the caller's return
    // address on the stack, and the tape played or inserted.
    Result call(const std::vector<uint8_t> &tap, bool played, const std::function<void(Z80Regs &)> &setup) {
        Z80Regs r = booted;
        r.sp = uint16_t(booted.sp - 2);
        r.pc = Spectrum::kLdBytes;
        setup(r);
        for (int i = -8; i < 2; ++i) m->poke(uint16_t(booted.sp + i), 0xEE);
        m->set_regs(r);
        m->poke16(r.sp, kCaller);
        if (played)
            m->play_tap(tap);
        else
            m->insert_tap(tap);
        EXPECT_TRUE(m->run_until_pc(Spectrum::kSaLdRet, 20'000'000)) << (played ? "played" : "trapped");
        return {m->regs(), m->read(uint16_t(booted.sp - 8), 10), m->read(kDest, 6)};
    }

    static void expect_same(const Result &trapped, const Result &played) {
        const Z80Regs &t = trapped.regs;
        const Z80Regs &p = played.regs;
        EXPECT_EQ(t.af, p.af);
        EXPECT_EQ(t.bc, p.bc);
        EXPECT_EQ(t.de, p.de);
        EXPECT_EQ(t.hl, p.hl);
        EXPECT_EQ(t.af_, p.af_);
        EXPECT_EQ(t.ix, p.ix);
        EXPECT_EQ(t.sp, p.sp);
        EXPECT_EQ(t.pc, p.pc);
        EXPECT_EQ(t.iff1, p.iff1);
        EXPECT_EQ(trapped.stack, played.stack);
        EXPECT_EQ(trapped.dest, played.dest);
    }

    std::unique_ptr<testkit::Spectrum48> m;
    Z80Regs booted{};
};

TEST_F(LdBytes, TrapLeavesWhatTheRomRoutineLeaves) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        auto tap = testkit::tap_block(0xFF, kData);
        if (c.bad_checksum) tap.back() ^= 1;
        std::vector<uint8_t> before = kUntouched;
        if (!c.load) {
            before.assign(kData.begin(), kData.end());
            before.push_back(0xEE);
            if (c.differ_at >= 0) before[size_t(c.differ_at)] ^= 0x01;
        }
        auto setup = [&](Z80Regs &r) {
            r.af = uint16_t(c.want_flag << 8 | (c.load ? 0x01 : 0x00));
            r.de = c.length;
            r.ix = kDest;
        };
        Result results[2];
        for (bool played : {true, false}) {
            m->write(kDest, before);
            results[played ? 0 : 1] = call(tap, played, setup);
        }
        expect_same(results[1], results[0]);

        const Z80Regs &r = results[1].regs;
        EXPECT_EQ(r.af & 0x01, c.carry ? 1 : 0);
        EXPECT_EQ(r.de, c.de);
        EXPECT_EQ(r.ix, c.ix);
        EXPECT_EQ(results[1].dest, c.memory);
        EXPECT_EQ(r.iff1, 0);

        // SA/LD-RET then hands the flags to the caller with interrupts back on.
        ASSERT_TRUE(m->run_until_pc(kCaller, 1000));
        EXPECT_EQ(m->regs().af, r.af);
        EXPECT_EQ(m->regs().sp, booted.sp);
        EXPECT_EQ(m->regs().iff1, 1);
        EXPECT_EQ(m->border(), 7);
    }
}

TEST_F(LdBytes, DataLoadedOverItsReturnAddressRedirectsTheRoutine) {
    // The block covers the stack slot where LD-BYTES put SA/LD-RET: the routine
    // returns straight to the loaded address, interrupts still off.
    const std::vector<uint8_t> data{0x00, 0x80, 0x11, 0x22};  // 8000h, then over the caller's address
    const auto tap = testkit::tap_block(0xFF, data);
    auto setup = [&](Z80Regs &r) {
        r.af = 0xFF01;
        r.de = uint16_t(data.size());
        r.ix = uint16_t(booted.sp - 4);  // SP on entry is booted.sp - 2
    };
    Result results[2];
    for (bool played : {true, false}) {
        SCOPED_TRACE(played ? "played" : "trapped");
        Z80Regs r = booted;
        r.sp = uint16_t(booted.sp - 2);
        r.pc = Spectrum::kLdBytes;
        setup(r);
        m->set_regs(r);
        m->poke16(r.sp, 0x1234);
        if (played)
            m->play_tap(tap);
        else
            m->insert_tap(tap);
        ASSERT_TRUE(m->run_until_pc(0x8000, 20'000'000));
        results[played ? 0 : 1] = {m->regs(), m->read(uint16_t(booted.sp - 8), 10), m->read(kDest, 6)};
        EXPECT_EQ(m->regs().sp, uint16_t(booted.sp - 2));
        EXPECT_EQ(m->regs().iff1, 0);
        EXPECT_EQ(m->peek16(uint16_t(booted.sp - 2)), 0x2211);
    }
    expect_same(results[1], results[0]);
}

TEST_F(LdBytes, WithTheTapeRunOutTheRomWaitsForASignal) {
    auto setup = [](Z80Regs &r) {
        r.af = 0xFF01;
        r.de = 5;
        r.ix = kDest;
    };
    call(testkit::tap_block(0xFF, kData), false, setup);
    EXPECT_TRUE(m->tape_finished());

    Z80Regs r = booted;
    r.sp = uint16_t(booted.sp - 2);
    r.pc = Spectrum::kLdBytes;
    setup(r);
    m->set_regs(r);
    EXPECT_FALSE(m->run_until_pc(Spectrum::kSaLdRet, 5 * 69888));
    EXPECT_EQ(m->tape_blocks_served(), 1u);
}

}  // namespace
