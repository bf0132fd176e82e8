// The +3: paging, the disc controller ports and the tape trap on stand-in
// ROMs; the start-up menu, +3 BASIC and the Loader on the real ones.
#include <testkit/spectrum.h>
#include <testkit/tape.h>

#include "rig.h"

namespace {

using testkit::Key;
using testkit::SpectrumPlus3;

// ROM n is filled with 0xA0 + n, RAM bank n starts with 0x10 + n: a peek at
// the start of each page then tells what is mapped there.
std::array<std::vector<uint8_t>, 4> marked_roms() {
    std::array<std::vector<uint8_t>, 4> roms;
    for (size_t n = 0; n < 4; ++n) roms[n].assign(0x4000, uint8_t(0xA0 + n));
    return roms;
}

TEST(Plus3, PagingThrough7ffdAnd1ffd) {
    struct Case {
        uint8_t p7ffd, p1ffd;
        std::array<uint8_t, 4> pages;
    };
    const Case cases[] = {
        {0x00, 0x00, {0xA0, 0x15, 0x12, 0x10}},
        {0x10, 0x00, {0xA1, 0x15, 0x12, 0x10}},
        {0x00, 0x04, {0xA2, 0x15, 0x12, 0x10}},
        {0x17, 0x04, {0xA3, 0x15, 0x12, 0x17}},
        {0x03, 0x00, {0xA0, 0x15, 0x12, 0x13}},
        {0x00, 0x01, {0x10, 0x11, 0x12, 0x13}},  // the four all-RAM configurations
        {0x00, 0x03, {0x14, 0x15, 0x16, 0x17}},
        {0x00, 0x05, {0x14, 0x15, 0x16, 0x13}},
        {0x00, 0x07, {0x14, 0x17, 0x16, 0x13}},
        {0x10, 0x07, {0x14, 0x17, 0x16, 0x13}},  // the ROM bits do not matter then
    };
    SpectrumPlus3 m(marked_roms());
    for (int n = 0; n < 8; ++n) m.bank(n)[0] = uint8_t(0x10 + n);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "7FFD " << int(c.p7ffd) << " 1FFD " << int(c.p1ffd));
        m.write_7ffd(c.p7ffd);
        m.write_1ffd(c.p1ffd);
        for (int page = 0; page < 4; ++page) EXPECT_EQ(m.peek(uint16_t(page * 0x4000)), c.pages[size_t(page)]) << page;
    }

    // Writes reach RAM in every page of an all-RAM configuration, never a ROM.
    m.write_1ffd(0x01);
    m.poke(0x0001, 0x77);
    EXPECT_EQ(m.bank(0)[1], 0x77);
    m.write_1ffd(0x00);
    m.write_7ffd(0x00);
    m.poke(0x0001, 0x66);
    EXPECT_EQ(m.peek(0x0001), 0xA0);
    EXPECT_EQ(m.bank(0)[1], 0x77);

    // The lock bit freezes paging until reset; the motor still answers.
    m.write_7ffd(0x24);  // bank 4, locked
    m.write_7ffd(0x01);
    m.write_1ffd(0x09);
    EXPECT_EQ(m.peek(0xC000), 0x14);
    EXPECT_EQ(m.peek(0x0000), 0xA0);
    EXPECT_TRUE(m.motor_on());
    m.reset();
    m.write_7ffd(0x01);
    EXPECT_EQ(m.peek(0xC000), 0x11);
}

TEST(Plus3, ShadowScreenIsBank7) {
    SpectrumPlus3 m(marked_roms());
    m.bank(5)[0] = 0x55;
    m.bank(7)[0] = 0x77;
    EXPECT_EQ(m.screen_memory()[0], 0x55);
    m.write_7ffd(0x08);
    EXPECT_EQ(m.screen_memory()[0], 0x77);
}

struct FakeFdc : testkit::FdcPort {
    uint8_t read_status() override { return 0x80; }
    uint8_t read_data() override { return 0x55; }
    void write_data(uint8_t v) override { written.push_back(v); }
    void motor(bool on) override { motor_calls.push_back(on); }
    void tick() override { ++ticks; }
    std::vector<uint8_t> written;
    std::vector<bool> motor_calls;
    int ticks = 0;
};

std::array<std::vector<uint8_t>, 4> ports_roms() {
    const auto code = rig::z80_binary("ports3.bin");
    return {rig::rom_image(code, 0), rig::rom_image(code, 1), rig::rom_image(code, 2), rig::rom_image(code, 3)};
}

TEST(Plus3, ControllerPortsReachTheAttachedFdc) {
    SpectrumPlus3 m(ports_roms());
    FakeFdc fdc;
    m.attach_fdc(&fdc);
    m.run_tstates(35000);
    EXPECT_EQ(fdc.written, std::vector<uint8_t>{0x42});
    EXPECT_EQ(m.peek(0x8000), 0x55);  // data
    EXPECT_EQ(m.peek(0x8001), 0x80);  // main status
    EXPECT_EQ(fdc.motor_calls, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(m.peek(0x8002), 1);  // ROM 1 after 7FFDh = 13h
    EXPECT_EQ(m.peek(0x8003), 3);  // ROM 3 with 1FFDh bit 2
    EXPECT_EQ(m.bank(3)[0], 0xC3);
    EXPECT_GE(fdc.ticks, 10);
    EXPECT_LE(fdc.ticks, 11);

    SpectrumPlus3 bare(ports_roms());  // nothing attached: the bus floats
    bare.run_tstates(35000);
    EXPECT_EQ(bare.peek(0x8000), 0xFF);
    EXPECT_EQ(bare.peek(0x8001), 0xFF);
}

TEST(Plus3, TapeTrapOnlyWhenRom3IsPaged) {
    // Every ROM starts LD-BYTES as the real one does and returns at once from
    // SA/LD-RET, so only the trap can load anything.
    std::array<std::vector<uint8_t>, 4> roms;
    for (auto &rom : roms) {
        rom.assign(0x4000, 0x00);
        rom[SpectrumPlus3::kSaLdRet] = 0xC9;
        const uint8_t start[] = {0x14, 0x08, 0x15, 0xF3, 0xC9};
        std::copy(std::begin(start), std::end(start), rom.begin() + SpectrumPlus3::kLdBytes);
    }
    SpectrumPlus3 m(roms);
    const std::vector<uint8_t> data{1, 2, 3};
    for (int rom = 0; rom < 4; ++rom) {
        SCOPED_TRACE(rom);
        m.insert_tap(testkit::tap_block(0xFF, data));
        m.write_7ffd(uint8_t((rom & 1) << 4));
        m.write_1ffd(uint8_t((rom & 2) << 1));
        testkit::Z80Regs r{};
        r.af = 0xFF01;
        r.de = 3;
        r.ix = 0x8000;
        r.sp = 0x9000;
        r.pc = SpectrumPlus3::kLdBytes;
        m.set_regs(r);
        m.poke16(0x9000, 0x7000);
        ASSERT_TRUE(m.run_until_pc(0x7000, 1000));
        EXPECT_EQ(m.tape_blocks_served(), rom == 3 ? 1u : 0u);
        EXPECT_EQ(m.regs().af & 1, rom == 3 ? 1 : 0);
    }
}

// On the real ROMs.

constexpr int kBootFrames = 120;  // to the menu, with time to spare

struct BootedPlus3 : ::testing::Test {
    void SetUp() override {
        TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom");
        m = std::make_unique<SpectrumPlus3>(rig::plus3_roms());
        m->run_frames(kBootFrames);
    }
    std::unique_ptr<SpectrumPlus3> m;
};

TEST_F(BootedPlus3, BootsToTheStartUpMenu) {
    // The title names the model (+2A here, with no disc controller attached).
    EXPECT_TRUE(m->screen_has_text(7, 7, "128 ")) << m->screen_dump();
    EXPECT_TRUE(m->screen_has_text(8, 8, "Loader")) << m->screen_dump();
    EXPECT_TRUE(m->screen_has_text(9, 8, "+3 BASIC"));
    EXPECT_TRUE(m->screen_has_text(10, 8, "Calculator"));
    EXPECT_TRUE(m->screen_has_text(11, 8, "48 BASIC"));
    EXPECT_TRUE(m->screen_has_text(22, 0,
                                   "\x7F"
                                   "1982, 1986, 1987 Amstrad Plc."));
}

TEST_F(BootedPlus3, EnterOnLoaderLoadsFromTape) {
    // 10 kPrint "FROM THE LOADER"
    const std::string body = "\xF5\"FROM THE LOADER\"";
    const std::vector<uint8_t> bytes(body.begin(), body.end());
    m->insert_tap(testkit::tap_program("loaded", testkit::basic_line(10, bytes), 10));
    m->press({Key::ENTER});
    m->run_frames(100);
    EXPECT_TRUE(m->tape_finished());
    EXPECT_TRUE(m->screen_has_text(1, 0, "Program: loaded")) << m->screen_dump();
    EXPECT_TRUE(m->screen_has_text(2, 0, "FROM THE LOADER")) << m->screen_dump();
    EXPECT_TRUE(m->screen_has_text(21, 0, "Loader")) << m->screen_dump();
}

TEST_F(BootedPlus3, CursorDownAndEnterReachPlus3Basic) {
    m->press({Key::CAPS_SHIFT, Key::K6});
    m->press({Key::ENTER});
    m->run_frames(50);
    EXPECT_TRUE(m->screen_has_text(21, 0, "+3 BASIC")) << m->screen_dump();
    m->type("print 6*7\n");
    m->run_frames(20);
    EXPECT_TRUE(m->screen_has_text(1, 0, "42 ")) << m->screen_dump();
    EXPECT_EQ(m->rom_paged() >= 0, true);
}

}  // namespace
