// A real client: the controller in a +3 with the real ROMs, and +3DOS doing
// the work. A Z80 program calls +3DOS through its jump table to format the
// disc, save a file, catalogue the disc and load the file back; afterwards
// the disc in memory must hold what a +3 would have written.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <ferrule/file.h>
#include <ferrule/le.h>
#include <testkit/roms.h>
#include <testkit/spectrum.h>

#include "765.h"
#include "memdrive.h"
#include "plus3fdc.h"

namespace {

using fdctest::MemDisc;
using testkit::Key;
using Bytes = std::vector<uint8_t>;

// A memory drive that outlives the controller it is attached to.
struct OwnedDrive {
    FDRV_PTR drive;
    ~OwnedDrive() { fd_destroy(&drive); }
};

// The controller in the +3 with a memory drive behind it. The drive is the
// first base, so it goes after the controller.
class Plus3Controller : private OwnedDrive, public fdctest::Plus3Fdc {
  public:
    explicit Plus3Controller(MemDisc *disc) : OwnedDrive{fdctest::memdrive_new(disc)}, Plus3Fdc(OwnedDrive::drive) {}
};

// Addresses of the Z80 program (fdc/tests/z80/plus3dos.asm).
constexpr uint16_t kProgram = 0x8000, kFinish = 0x8003, kStep = 0x8010, kCatCount = 0x8011;
constexpr uint16_t kData = 0x9000, kBack = 0xA000, kCatBuf = 0xAC00;
constexpr size_t kLength = 3000;

Bytes program() {
    Bytes bytes;
    EXPECT_TRUE(ferrule::read_file(std::string(FDC_Z80_DIR) + "/plus3dos.bin", bytes));
    return bytes;
}

// The +3 format: one reserved track, 1K blocks of two 512-byte sectors with
// no skew, the directory in blocks 0 and 1.
Bytes block(MemDisc &disc, int b) {
    Bytes out;
    for (int i = 0; i < 2; ++i) {
        const int ls = b * 2 + i;
        const fdctest::Sector *s = disc.find(1 + ls / 9, 0, ls % 9 + 1);
        if (!s) return {};
        out.insert(out.end(), s->data.begin(), s->data.end());
    }
    return out;
}

std::array<Bytes, 4> plus3_roms() {
    return {*testkit::load_rom("plus3-0.rom"), *testkit::load_rom("plus3-1.rom"), *testkit::load_rom("plus3-2.rom"),
            *testkit::load_rom("plus3-3.rom")};
}

// Boots to the menu and enters +3 BASIC.
void start_basic(testkit::SpectrumPlus3 &m) {
    m.run_frames(150);
    // With a controller answering, the ROM calls the machine a +3 and finds
    // drive A:.
    ASSERT_TRUE(m.screen_has_text(7, 7, "128 +3")) << m.screen_dump();
    ASSERT_TRUE(m.screen_has_text(23, 0, "Drives A: and M: available.")) << m.screen_dump();
    m.press({Key::CAPS_SHIFT, Key::K6});
    m.press({Key::ENTER});
    m.run_frames(50);
    ASSERT_TRUE(m.screen_has_text(21, 0, "+3 BASIC")) << m.screen_dump();
}

TEST(Plus3Dos, FormatSaveCatalogueAndLoadThroughTheRom) {
    TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom");
    MemDisc disc(40, 1);  // unformatted
    Plus3Controller fdc(&disc);
    testkit::SpectrumPlus3 m(plus3_roms());
    m.attach_fdc(&fdc);
    start_basic(m);
    if (HasFatalFailure()) return;

    Bytes data(kLength);
    for (size_t i = 0; i < kLength; ++i) data[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
    m.write(kProgram, program());
    m.write(kData, data);
    m.type("print usr 32768\n");
    ASSERT_TRUE(m.run_until_pc(kFinish, 3500000ull * 120)) << "step " << int(m.peek(kStep));
    const uint16_t bc = m.regs().bc;
    ASSERT_EQ(bc, 0) << "step " << (bc >> 8) << " failed with +3DOS error " << (bc & 0xFF);
    m.run_frames(20);
    EXPECT_TRUE(m.screen_has_text(1, 0, "0 ")) << m.screen_dump();

    // The file came back whole.
    EXPECT_EQ(m.read(kBack, kLength), data);

    // The catalogue lists it: name, type and size in K (header and 3000 bytes
    // take four 1K blocks).
    ASSERT_EQ(m.peek(kCatCount), 2);  // the cleared first entry and the file
    const Bytes entry = m.read(kCatBuf + 13, 13);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 11), "TESTFILEBIN");
    EXPECT_EQ(ferrule::le16(&entry[11]), 4);

    // The disc: the specification in the first sector, ...
    const Bytes spec(disc.find(0, 0, 1)->data.begin(), disc.find(0, 0, 1)->data.begin() + 10);
    EXPECT_EQ(spec, (Bytes{0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52}));
    // ... every track formatted with sectors 1-9, ...
    for (int c = 0; c < 40; ++c) {
        const auto &t = disc.track(c, 0);
        ASSERT_EQ(t.sectors.size(), 9u) << "track " << c;
        EXPECT_EQ(t.sectors[8].r, 9);
        EXPECT_EQ(t.sectors[8].c, c);
    }
    // ... a directory with one entry for the file and nothing else, ...
    Bytes dir = block(disc, 0), dir2 = block(disc, 1);
    dir.insert(dir.end(), dir2.begin(), dir2.end());
    ASSERT_EQ(dir.size(), 2048u);
    EXPECT_EQ(dir[0], 0);  // user 0
    EXPECT_EQ(std::string(dir.begin() + 1, dir.begin() + 12), "TESTFILEBIN");
    EXPECT_EQ(dir[12], 0);  // extent 0
    const int records = dir[15];
    EXPECT_EQ(records, (128 + 3000 + 127) / 128);
    std::vector<int> blocks;
    for (int i = 16; i < 32 && dir[i]; ++i) blocks.push_back(dir[i]);
    ASSERT_EQ(blocks.size(), 4u);
    for (size_t i = 32; i < dir.size(); i += 32) EXPECT_EQ(dir[i], 0xE5) << "entry " << i / 32;

    // ... and the file in its blocks: a +3DOS header, then the bytes.
    Bytes file;
    for (int b : blocks) {
        EXPECT_GE(b, 2);
        const Bytes bytes = block(disc, b);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    ASSERT_GE(file.size(), 128 + kLength);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "PLUS3DOS");
    EXPECT_EQ(file[8], 0x1A);
    EXPECT_EQ(ferrule::le32(&file[11]), 128 + kLength);
    EXPECT_EQ(file[15], 3);  // CODE
    EXPECT_EQ(ferrule::le16(&file[16]), kLength);
    EXPECT_EQ(ferrule::le16(&file[18]), kData);
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + file[static_cast<size_t>(i)]);
    EXPECT_EQ(file[127], sum);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 128));
}

}  // namespace

namespace {

// The same road from BASIC: FORMAT, SAVE, CAT, then LOAD after the program
// is gone.
TEST(Plus3Dos, BasicFormatSaveCatAndLoad) {
    TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom");
    MemDisc disc(40, 1);  // unformatted
    Plus3Controller fdc(&disc);
    testkit::SpectrumPlus3 m(plus3_roms());
    m.attach_fdc(&fdc);
    start_basic(m);
    if (HasFatalFailure()) return;
    // Types a command, waits, and returns the screen; a key then clears the
    // report, with time for the editor to come back before the next key.
    auto command = [&m](const std::string &line, int frames) {
        m.type(line + "\n");
        m.run_frames(frames);
        const std::string screen = m.screen_dump();
        m.press({Key::ENTER});
        m.run_frames(40);
        return screen;
    };
    auto shows = [](const std::string &screen, const std::string &text) {
        return screen.find(text) != std::string::npos;
    };

    std::string s = command("format \"a:\"", 600);
    EXPECT_TRUE(shows(s, "0 OK, 0:1")) << s;
    m.type("10 print \"saved and loaded\"\n");
    m.run_frames(25);
    s = command("save \"greeting\"", 300);
    EXPECT_TRUE(shows(s, "0 OK, 0:1")) << s;
    s = command("cat", 300);
    EXPECT_TRUE(shows(s, "GREETING.      1K")) << s;
    EXPECT_TRUE(shows(s, "172K free")) << s;
    m.type("10\n");  // the line is deleted again
    m.run_frames(25);
    EXPECT_FALSE(shows(m.screen_dump(), "PRINT")) << m.screen_dump();
    s = command("load \"greeting\"", 300);
    EXPECT_TRUE(shows(s, "0 OK, 0:1")) << s;
    s = command("run", 100);
    EXPECT_TRUE(shows(s, "saved and loaded")) << s;
    EXPECT_TRUE(shows(s, "0 OK, 10:1")) << s;
}

}  // namespace
