// The tape trap stands in for LD-BYTES: each case calls the ROM routine as
// LOAD and VERIFY do and checks what it hands back to the caller.
#include <testkit/spectrum.h>
#include <testkit/tape.h>

#include "rig.h"

namespace {

constexpr uint16_t kCaller = 0x8000;  // where LD-BYTES returns to
constexpr uint16_t kDest = 0x9000;
const std::vector<uint8_t> kData{0x10, 0x20, 0x30, 0x40, 0x50};

struct Case {
  const char* name;
  uint8_t want_flag;
  uint16_t length;     // DE on entry
  bool load;           // carry on entry: LOAD, else VERIFY
  bool bad_checksum;
  int differ_at;       // VERIFY: memory differs here (-1: nowhere)
  // What the routine leaves.
  bool carry;
  uint16_t de, ix;
  std::vector<uint8_t> memory;  // at kDest afterwards
};

const std::vector<uint8_t> kUntouched{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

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
};

TEST(LdBytes, HandsOverOneBlockAsTheRomRoutineWould) {
  TESTKIT_REQUIRE_ROMS("48.rom");
  testkit::Spectrum48 m(*testkit::load_rom("48.rom"));
  m.run_frames(100);
  const testkit::Z80Regs booted = m.regs();

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto block = testkit::tap_block(0xFF, kData);
    if (c.bad_checksum) block.back() ^= 1;
    // A second block shows that exactly one was used.
    const auto next = testkit::tap_block(0x00, kData);
    block.insert(block.end(), next.begin(), next.end());
    m.insert_tap(block);

    std::vector<uint8_t> before = kUntouched;
    if (!c.load) {
      before.assign(kData.begin(), kData.end());
      before.push_back(0xEE);
      if (c.differ_at >= 0) before[size_t(c.differ_at)] ^= 0x01;
    }
    m.write(kDest, before);

    testkit::Z80Regs r = booted;
    r.af = uint16_t(c.want_flag << 8 | (c.load ? 0x01 : 0x00));
    r.de = c.length;
    r.ix = kDest;
    r.sp = uint16_t(booted.sp - 2);
    r.pc = testkit::Spectrum::kLdBytes;
    m.set_regs(r);
    m.poke16(r.sp, kCaller);

    ASSERT_TRUE(m.run_until_pc(kCaller, 10000));
    const auto out = m.regs();
    EXPECT_EQ(out.af & 0x01, c.carry ? 1 : 0);
    EXPECT_EQ(out.de, c.de);
    EXPECT_EQ(out.ix, c.ix);
    EXPECT_EQ(out.sp, booted.sp);
    EXPECT_EQ(out.iff1, 1);  // SA/LD-RET enabled interrupts again
    EXPECT_EQ(m.read(kDest, 6), c.memory);
    EXPECT_EQ(m.tape_blocks_served(), 1u);
    EXPECT_FALSE(m.tape_finished());
    EXPECT_EQ(m.border(), 7);  // restored from BORDCR
  }
}

TEST(LdBytes, WithTheTapeRunOutTheRomWaitsForASignal) {
  TESTKIT_REQUIRE_ROMS("48.rom");
  testkit::Spectrum48 m(*testkit::load_rom("48.rom"));
  m.run_frames(100);
  m.insert_tap(testkit::tap_block(0xFF, kData));
  testkit::Z80Regs r = m.regs();
  const uint16_t sp = r.sp;
  for (int call = 0; call < 2; ++call) {
    r.af = 0xFF01;
    r.de = 5;
    r.ix = kDest;
    r.sp = uint16_t(sp - 2);
    r.pc = testkit::Spectrum::kLdBytes;
    m.set_regs(r);
    m.poke16(r.sp, kCaller);
    EXPECT_EQ(m.run_until_pc(kCaller, 5 * 69888), call == 0) << "call " << call;
    r = m.regs();
  }
  EXPECT_TRUE(m.tape_finished());
  EXPECT_EQ(m.tape_blocks_served(), 1u);
}

}  // namespace
