// The 48K on its real ROM: boot, typing, loading a tape, snapshots and
// reading the screen.
#include <testkit/spectrum.h>
#include <testkit/tape.h>

#include "rig.h"

namespace {

using testkit::Key;
using testkit::Spectrum48;

constexpr int kBootFrames = 100;  // the ROM's RAM check and start-up take 90

std::vector<uint8_t> hello_program() {
    // 10 kBorder 2: kPrint "HELLO TAP"
    std::vector<uint8_t> body{testkit::token::kBorder};
    const auto two = testkit::basic_number(2);
    body.insert(body.end(), two.begin(), two.end());
    const std::string print = ":\xF5\"HELLO TAP\"";
    body.insert(body.end(), print.begin(), print.end());
    return testkit::tap_program("hello", testkit::basic_line(10, body), 10);
}

struct Booted48 : ::testing::Test {
    void SetUp() override {
        TESTKIT_REQUIRE_ROMS("48.rom");
        m = std::make_unique<Spectrum48>(*testkit::load_rom("48.rom"));
        m->run_frames(kBootFrames);
    }
    std::unique_ptr<Spectrum48> m;
};

TEST_F(Booted48, BootsToTheCopyrightLine) {
    EXPECT_TRUE(m->screen_has_text(23, 0, "\x7F 1982 Sinclair Research Ltd")) << m->screen_dump();
    EXPECT_EQ(m->border(), 7);
}

TEST_F(Booted48, LoadFromTapeRunsTheBasicProgram) {
    m->insert_tap(hello_program());
    m->type("j\"\"\n");  // kLoad ""
    m->run_frames(50);
    EXPECT_TRUE(m->tape_finished());
    EXPECT_EQ(m->tape_blocks_served(), 2u);
    EXPECT_TRUE(m->screen_has_text(1, 0, "Program: hello")) << m->screen_dump();
    EXPECT_TRUE(m->screen_has_text(2, 0, "HELLO TAP")) << m->screen_dump();
    EXPECT_TRUE(m->screen_has_text(23, 0, "0 OK, 10:2")) << m->screen_dump();
    EXPECT_EQ(m->border(), 2);
}

TEST_F(Booted48, LoadFromAPlayedTapeRunsTheBasicProgram) {
    // The same tape as a real signal, read edge by edge by the ROM: about ten
    // seconds of tape, header pilot tone included.
    m->type("j\"\"\n");
    m->play_tap(hello_program());
    for (int second = 0; second < 15 && m->tape_playing(); ++second) m->run_frames(50);
    EXPECT_FALSE(m->tape_playing());
    m->run_frames(10);
    EXPECT_EQ(m->tape_blocks_served(), 0u);
    EXPECT_TRUE(m->screen_has_text(2, 0, "HELLO TAP")) << m->screen_dump();
    EXPECT_TRUE(m->screen_has_text(23, 0, "0 OK, 10:2")) << m->screen_dump();
}

TEST_F(Booted48, TypingReachesEveryLetterAndDigit) {
    m->type("p\"the quick brown fox jumps over the lazy dog 0123456789 (;=+-*/?)\"\n");
    m->run_frames(10);
    EXPECT_EQ(m->screen_text(0), "the quick brown fox jumps over t") << m->screen_dump();
    EXPECT_TRUE(m->screen_has_text(1, 0, "he lazy dog 0123456789 (;=+-*/?)")) << m->screen_dump();
    EXPECT_TRUE(m->screen_has_text(23, 0, "0 OK, 0:1"));
}

TEST_F(Booted48, ScreenCellsMatchTheRomFontPlainOrInverse) {
    // Row 5, column 3: 'A' in inverse; column 4: a pattern no glyph has.
    const uint16_t cell = 0x4000 + 5 * 32 + 3;  // rows 0-7 of the screen's top third
    for (int line = 0; line < 8; ++line) {
        m->poke(uint16_t(cell + line * 256), uint8_t(~m->peek(uint16_t(0x3D00 + ('A' - 0x20) * 8 + line))));
        m->poke(uint16_t(cell + 1 + line * 256), uint8_t(0x81 + line));
    }
    EXPECT_TRUE(m->screen_has_text(5, 3, "A"));
    EXPECT_EQ(m->screen_text(5).substr(3, 2), "A?");
    EXPECT_FALSE(m->screen_has_text(5, 4, "?"));  // not the font's question mark
    EXPECT_FALSE(m->screen_has_text(23, 30, "abc"));
    EXPECT_FALSE(m->screen_has_text(24, 0, " "));
}

TEST_F(Booted48, SnapshotResumesByRetn) {
    // At A000h: LD A,4; OUT (FEh),A; JR $. The saved PC sits on the stack.
    std::vector<uint8_t> sna(27 + 0xC000, 0);
    const uint8_t code[] = {0x3E, 0x04, 0xD3, 0xFE, 0x18, 0xFE};
    std::copy(std::begin(code), std::end(code), sna.begin() + 27 + 0x6000);
    const uint8_t header[27] = {0x3F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,        // I, HL', DE', kBc', AF'
                                0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x3A, 0x5C, 0x12, 0x34,  // HL, DE, kBc, IY, IX
                                0x04, 0x55, 0x01, 0x02, 0xFE, 0xFF, 0x01, 0x01};  // IFF2, R, AF, SP, IM, border
    std::copy(std::begin(header), std::end(header), sna.begin());
    sna[27 + 0xFFFE - 0x4000] = 0x00;  // PC A000h
    sna[27 + 0xFFFF - 0x4000] = 0xA0;
    m->load_sna(sna);
    const auto r = m->regs();
    EXPECT_EQ(r.pc, 0xA000);
    EXPECT_EQ(r.sp, 0x0000);  // popped from FFFEh, wrapping
    EXPECT_EQ(r.i, 0x3F);
    EXPECT_EQ(r.hl_, 0x2211);
    EXPECT_EQ(r.af_, 0x8877);
    EXPECT_EQ(r.hl, 0xAA99);
    EXPECT_EQ(r.bc, 0xEEDD);
    EXPECT_EQ(r.iy, 0x5C3A);
    EXPECT_EQ(r.ix, 0x3412);
    EXPECT_EQ(r.af, 0x0201);
    EXPECT_EQ(r.r, 0x55);
    EXPECT_EQ(r.iff1, 1);
    EXPECT_EQ(r.iff2, 1);
    EXPECT_EQ(r.im, 1);
    EXPECT_EQ(m->border(), 1);
    m->run_frames(1);
    EXPECT_EQ(m->border(), 4);

    EXPECT_THROW(m->load_sna(std::span(sna).first(sna.size() - 1)), std::invalid_argument);
    sna[25] = 3;
    EXPECT_THROW(m->load_sna(sna), std::invalid_argument);
}

}  // namespace
