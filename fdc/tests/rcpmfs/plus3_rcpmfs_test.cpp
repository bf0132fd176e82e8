// The rig's +3 with the real ROMs and a library drive opened on a host
// directory: +3DOS catalogues the host's files, loads one, saves a new one,
// erases one and renames one, and each change is there on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <ferrule/file.h>
#include <ferrule/le.h>
#include <plinth.h>
#include <testkit/roms.h>
#include <testkit/spectrum.h>

#include "765.h"
#include "dskfixture.h"
#include "../plus3fdc.h"

namespace {

using namespace fdcimg;
using testkit::Key;

// Addresses of the Z80 program (fdc/tests/rcpmfs/z80/p3host.asm).
constexpr uint16_t kProgram = 0x8000, kFinish = 0x8003, kCheckpoint = 0x800D, kStep = 0x8010, kCatCount = 0x8011;
// The areas must not overlap: 3000 bytes loaded at 0xA000 end at 0xABB8, below the catalogue
// buffer.
constexpr uint16_t kData = 0x9000, kBack1 = 0xA000, kCatBuf = 0xAF00;
constexpr size_t kSaveLen = 2000, kLen1 = 3000;

// A +3DOS file: the 128-byte header, then the bytes.
Bytes plus3dos_file(const Bytes &data, uint16_t load) {
    // Zero-filled, so header bytes not set below add nothing to the checksum.
    Bytes h(128 + data.size(), 0);
    std::memcpy(h.data(), "PLUS3DOS\x1A\x01\x00", 11);
    // The length counts the header too: 3000 bytes of data are recorded as 3128.
    ferrule::put_le32(&h[11], uint32_t(128 + data.size()));
    h[15] = 3;  // CODE
    ferrule::put_le16(&h[16], uint16_t(data.size()));
    ferrule::put_le16(&h[18], load);
    ferrule::put_le16(&h[20], 0x8000);
    uint8_t sum = 0;
    // Sums bytes 0 to 126 modulo 256 into byte 127, so it has to follow every change to the
    // header.
    for (int i = 0; i < 127; ++i) sum = uint8_t(sum + h[size_t(i)]);
    h[127] = sum;
    std::copy(data.begin(), data.end(), h.begin() + 128);
    return h;
}

// A missing file and an empty one both come back empty, which the size and content checks in the
// test then catch.
Bytes host_file(const std::string &path) {
    Bytes b;
    if (!ferrule::read_file(path, b)) return {};
    return b;
}

void put_host_file(const std::string &path, const Bytes &b) {
    ferrule::File f = ferrule::open_file(path, "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f.get()), b.size());
}

// The results are dereferenced without a check, so TESTKIT_REQUIRE_ROMS has to run first.
std::array<Bytes, 4> plus3_roms() {
    return {*testkit::load_rom("plus3-0.rom"), *testkit::load_rom("plus3-1.rom"), *testkit::load_rom("plus3-2.rom"),
            *testkit::load_rom("plus3-3.rom")};
}

Bytes saved_data() {
    Bytes b(kSaveLen);
    // i * 13 alone repeats every 256 bytes; adding i >> 7 makes byte 256 a 2 where byte 0 is 0, so
    // swapped or repeated records show up.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 13 + (i >> 7));
    return b;
}

TEST(Plus3HostDirectory, DosWorksOnHostFiles) {
    TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom");
    TempDir tmp;
    const std::string dir = tmp.path("plus3");
    std::filesystem::create_directory(dir);
    const std::string ini = "[rcpmfs]\nFormat=pcw180\n";
    put_host_file(dir + "/.plinth.ini", Bytes(ini.begin(), ini.end()));
    const Bytes loadme = plus3dos_file(pattern_bytes(1, 0, 1, kLen1), 0x8000);
    const Bytes oldname = plus3dos_file(pattern_bytes(3, 0, 2, 1500), 0xC000);
    put_host_file(dir + "/loadme.bin", loadme);
    put_host_file(dir + "/eraseme.bin", plus3dos_file(pattern_bytes(2, 0, 5, 300), 0xC000));
    put_host_file(dir + "/oldname.bin", oldname);

    Bytes program;
    ASSERT_TRUE(ferrule::read_file(std::string(FDC_RCPMFS_Z80_DIR) + "/p3host.bin", program));
    FDRV_PTR drive = fd_newldsk();
    // Destroys the drive on every way out, including a failed ASSERT. It is declared before the
    // controller, so the controller goes first.
    struct Owned {
        FDRV_PTR d;
        ~Owned() { fd_destroy(&d); }
    } owned{drive};
    fdl_setfilename(drive, dir.c_str());
    fdl_settype(drive, "rcpmfs");
    fd_setheads(drive, 1);
    fd_setcyls(drive, 40);
    {
        // Plus3Fdc does not own the drive, so leaving this block ends the machine and controller
        // but keeps the drive for the eject below.
        fdctest::Plus3Fdc fdc(drive);
        testkit::SpectrumPlus3 m(plus3_roms());
        m.attach_fdc(&fdc);
        m.run_frames(150);
        ASSERT_TRUE(m.screen_has_text(23, 0, "Drives A: and M: available.")) << m.screen_dump();
        m.press({Key::CAPS_SHIFT, Key::K6});  // down to +3 BASIC
        m.press({Key::ENTER});
        m.run_frames(50);
        ASSERT_TRUE(m.screen_has_text(21, 0, "+3 BASIC")) << m.screen_dump();

        m.write(kProgram, program);
        m.write(kData, saved_data());
        m.type("print usr 32768\n");
        const std::string host = dir + "/";
        constexpr uint64_t kBudget = 3500000ull * 60;

        // Each change is on the host as soon as +3DOS has made it.
        ASSERT_TRUE(m.run_until_pc(kCheckpoint, kBudget)) << "step " << int(m.peek(kStep)) << " bc " << m.regs().bc;
        const Bytes saved = host_file(host + "saved.bin");
        // At least, not exactly: CP/M counts in 128-byte records, so 2128 bytes may take up 17
        // records, or 2176. The exact length is in the header.
        ASSERT_GE(saved.size(), 128 + kSaveLen);
        EXPECT_EQ(std::string(saved.begin(), saved.begin() + 8), "PLUS3DOS");
        EXPECT_EQ(ferrule::le32(&saved[11]), 128 + kSaveLen);
        const Bytes data = saved_data();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), saved.begin() + 128));
        // Still there, which shows that this stop comes after the save and before the erase.
        EXPECT_TRUE(std::filesystem::exists(host + "eraseme.bin"));

        // The same address is awaited three times; this second stop falls between the erase and
        // the rename.
        ASSERT_TRUE(m.run_until_pc(kCheckpoint, kBudget)) << "step " << int(m.peek(kStep)) << " bc " << m.regs().bc;
        EXPECT_FALSE(std::filesystem::exists(host + "eraseme.bin"));
        EXPECT_TRUE(std::filesystem::exists(host + "oldname.bin"));

        ASSERT_TRUE(m.run_until_pc(kCheckpoint, kBudget)) << "step " << int(m.peek(kStep)) << " bc " << m.regs().bc;
        EXPECT_FALSE(std::filesystem::exists(host + "oldname.bin"));
        // The whole file is compared, header included, so the rename must not have touched its
        // contents.
        EXPECT_EQ(host_file(host + "newname.bin"), oldname);

        ASSERT_TRUE(m.run_until_pc(kFinish, kBudget)) << "step " << int(m.peek(kStep));
        const uint16_t bc = m.regs().bc;
        ASSERT_EQ(bc, 0) << "step " << (bc >> 8) << " failed with +3DOS error " << (bc & 0xFF);

        // The catalogue lists the host files by name with their sizes in K.
        ASSERT_EQ(m.peek(kCatCount), 4);
        // A file fresh from the host shows the archive attribute.
        Bytes cat = m.read(kCatBuf + 13, 39);
        // Entries are 13 bytes: 11 of name and type, then 2 of size. The attribute is the top bit
        // of the last type letter, at 10, 13 + 10 and 26 + 10, and is cleared so that the names
        // compare as plain text.
        for (size_t at : {10, 23, 36}) {
            EXPECT_EQ(cat[at] & 0x80, 0x80);
            cat[at] &= 0x7F;
        }
        // The files later erased and renamed appear under their first names and the saved one is
        // absent, so the catalogue shows the directory before any change.
        EXPECT_EQ(std::string(cat.begin(), cat.begin() + 11), "ERASEME BIN");
        EXPECT_EQ(std::string(cat.begin() + 13, cat.begin() + 24), "LOADME  BIN");
        // Header and data make 3128 bytes, which need four 1K blocks.
        EXPECT_EQ(ferrule::le16(&cat[24]), 4);
        EXPECT_EQ(std::string(cat.begin() + 26, cat.begin() + 37), "OLDNAME BIN");
        // Only the data is compared, since +3DOS keeps the header out of what it loads.
        EXPECT_EQ(m.read(kBack1, kLen1), pattern_bytes(1, 0, 1, kLen1));
    }
    fd_eject(drive);  // closes the disc

    // Closed, the directory holds what +3DOS left and nothing else.
    std::vector<std::string> names;
    // Directory iteration has no fixed order, hence the sort; the dot sorts before letters and
    // puts .plinth.ini first.
    for (auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".plinth.ini", "loadme.bin", "newname.bin", "saved.bin"}));
    // Loading must leave the host's copy as it was, byte for byte.
    EXPECT_EQ(host_file(dir + "/loadme.bin"), loadme);
}

}  // namespace
