// The image-backed drives in the rig's +3, with the real ROMs: +3DOS
// catalogues a disc that already holds files, loads two of them and saves a
// third, through the DSK-file drive and through the library drive (on a DSK
// file, a gzip-compressed one and a raw image). The saved file must then be
// in the image file on the host.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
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

using Plus3Controller = fdctest::Plus3Fdc;

// Addresses of the Z80 program (fdc/tests/images/z80/p3files.asm).
constexpr uint16_t kProgram = 0x8000, kFinish = 0x8003, kStep = 0x8010, kCatCount = 0x8011;
constexpr uint16_t kData = 0x9000, kBack1 = 0xA000, kBack2 = 0xAC00, kCatBuf = 0xAF00;
constexpr size_t kSaveLen = 2000, kLen1 = 3000, kLen2 = 700;

// ------------------------------------------------------------ the disc

// The +3 format: 40 tracks of nine 512-byte sectors from 1, one reserved
// track, 1K blocks, the directory in blocks 0 and 1.
struct Plus3File {
    std::string name, ext;  // 8 and 3 characters, space-padded
    uint16_t load;
    Bytes data;
};

constexpr int kSectorsPerTrack = 9;

// Cylinder and sector of logical sector `ls` of the data area.
void locate(int ls, int *cyl, int *sec) {
    *cyl = 1 + ls / kSectorsPerTrack;
    *sec = ls % kSectorsPerTrack + 1;
}

Bytes plus3dos_header(const Plus3File &f) {
    Bytes h(128, 0);
    std::memcpy(h.data(), "PLUS3DOS\x1A\x01\x00", 11);
    ferrule::put_le32(&h[11], uint32_t(128 + f.data.size()));
    h[15] = 3;  // CODE
    ferrule::put_le16(&h[16], uint16_t(f.data.size()));
    ferrule::put_le16(&h[18], f.load);
    ferrule::put_le16(&h[20], 0x8000);
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = uint8_t(sum + h[size_t(i)]);
    h[127] = sum;
    return h;
}

// Makes a +3 disc image holding `files`, through Plinth.
void make_plus3_disc(const std::string &path, const char *type, const char *compress,
                     const std::vector<Plus3File> &files) {
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_creat(&d, path.c_str(), type, compress), DSKE_OK);
    DSK_GEOMETRY g;
    ASSERT_EQ(dsk_std_format(&g, FMT_180K, nullptr, nullptr), DSKE_OK);
    for (dsk_pcyl_t c = 0; c < 40; ++c) ASSERT_EQ(dsk_ptrack_autoformat(d, &g, c, 0, 0xE5), DSKE_OK);
    Bytes boot{0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52};
    boot.resize(512, 0);
    ASSERT_EQ(dsk_pwrite(d, &g, boot.data(), 0, 0, 1), DSKE_OK);

    Bytes dir(2048, 0xE5);
    int block = 2;
    for (size_t i = 0; i < files.size(); ++i) {
        const Plus3File &f = files[i];
        const Bytes header = plus3dos_header(f);
        Bytes bytes(header.size() + f.data.size());
        std::copy(header.begin(), header.end(), bytes.begin());
        std::copy(f.data.begin(), f.data.end(), bytes.begin() + long(header.size()));
        const size_t records = (bytes.size() + 127) / 128;
        bytes.resize((bytes.size() + 1023) / 1024 * 1024, 0x1A);
        uint8_t *e = &dir[i * 32];
        std::memset(e, 0, 32);
        std::memcpy(e + 1, (f.name + std::string(8, ' ')).data(), 8);
        std::memcpy(e + 9, (f.ext + std::string(3, ' ')).data(), 3);
        e[15] = uint8_t(records);
        for (size_t k = 0; k < bytes.size() / 1024; ++k) {
            e[16 + k] = uint8_t(block);
            for (int half = 0; half < 2; ++half) {
                int cyl, sec;
                locate(block * 2 + half, &cyl, &sec);
                ASSERT_EQ(
                    dsk_pwrite(d, &g, &bytes[k * 1024 + size_t(half) * 512], dsk_pcyl_t(cyl), 0, dsk_psect_t(sec)),
                    DSKE_OK);
            }
            ++block;
        }
    }
    for (int ls = 0; ls < 4; ++ls) {
        int cyl, sec;
        locate(ls, &cyl, &sec);
        ASSERT_EQ(dsk_pwrite(d, &g, &dir[size_t(ls) * 512], dsk_pcyl_t(cyl), 0, dsk_psect_t(sec)), DSKE_OK);
    }
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
}

// The file `name`.`ext` as found in the image's directory: its +3DOS header
// and bytes, read back through Plinth. Empty when it is not there.
Bytes find_plus3_file(const std::string &path, const std::string &name, const std::string &ext) {
    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, path.c_str(), nullptr, nullptr) != DSKE_OK) return {};
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    auto read_ls = [&](int ls, uint8_t *buf) {
        int cyl, sec;
        locate(ls, &cyl, &sec);
        return dsk_pread(d, &g, buf, dsk_pcyl_t(cyl), 0, dsk_psect_t(sec)) == DSKE_OK;
    };
    Bytes dir(2048), file;
    bool ok = true;
    for (int ls = 0; ls < 4; ++ls) ok = ok && read_ls(ls, &dir[size_t(ls) * 512]);
    const std::string want = (name + std::string(8, ' ')).substr(0, 8) + (ext + std::string(3, ' ')).substr(0, 3);
    for (size_t i = 0; ok && i < 64; ++i) {
        const uint8_t *e = &dir[i * 32];
        if (e[0] != 0 || std::string(e + 1, e + 12) != want || e[12] != 0) continue;
        for (int k = 16; k < 32 && e[k]; ++k) {
            Bytes half(512);
            for (int h = 0; h < 2; ++h) {
                ok = ok && read_ls(e[k] * 2 + h, half.data());
                file.insert(file.end(), half.begin(), half.end());
            }
        }
        file.resize(size_t(e[15]) * 128);
    }
    dsk_close(&d);
    return ok ? file : Bytes{};
}

// -------------------------------------------------------------- the run

std::array<Bytes, 4> plus3_roms() {
    return {*testkit::load_rom("plus3-0.rom"), *testkit::load_rom("plus3-1.rom"), *testkit::load_rom("plus3-2.rom"),
            *testkit::load_rom("plus3-3.rom")};
}

Bytes saved_data() {
    Bytes b(kSaveLen);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 13 + (i >> 7));
    return b;
}

const std::vector<Plus3File> &disc_files() {
    static const std::vector<Plus3File> files{
        {"LOADME", "BIN", 0x8000, pattern_bytes(1, 0, 1, kLen1)},
        {"SECOND", "BIN", 0xC000, pattern_bytes(2, 1, 7, kLen2)},
    };
    return files;
}

// Boots the +3 with `drive` as A:, runs the program and checks what +3DOS
// saw. The drive is destroyed on the way out, so its image is closed.
void run_plus3(FDRV_PTR drive) {
    struct Owned {
        FDRV_PTR d;
        ~Owned() { fd_destroy(&d); }
    } owned{drive};
    Bytes program;
    ASSERT_TRUE(ferrule::read_file(std::string(FDC_IMAGES_Z80_DIR) + "/p3files.bin", program));
    fd_setheads(drive, 1);
    fd_setcyls(drive, 40);
    {
        Plus3Controller fdc(drive);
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
        ASSERT_TRUE(m.run_until_pc(kFinish, 3500000ull * 60)) << "step " << int(m.peek(kStep));
        const uint16_t bc = m.regs().bc;
        ASSERT_EQ(bc, 0) << "step " << (bc >> 8) << " failed with +3DOS error " << (bc & 0xFF);

        // The catalogue: the cleared first entry, then the files by name with
        // their sizes in K (header included).
        ASSERT_EQ(m.peek(kCatCount), 3);
        const Bytes cat = m.read(kCatBuf + 13, 26);
        EXPECT_EQ(std::string(cat.begin(), cat.begin() + 11), "LOADME  BIN");
        EXPECT_EQ(ferrule::le16(&cat[11]), 4);
        EXPECT_EQ(std::string(cat.begin() + 13, cat.begin() + 24), "SECOND  BIN");
        EXPECT_EQ(ferrule::le16(&cat[24]), 1);
        // Both files loaded whole.
        EXPECT_EQ(m.read(kBack1, kLen1), disc_files()[0].data);
        EXPECT_EQ(m.read(kBack2, kLen2), disc_files()[1].data);
    }
}

// The saved file, as the image on the host now holds it.
void expect_saved_in(const std::string &path) {
    const Bytes file = find_plus3_file(path, "SAVED", "BIN");
    ASSERT_GE(file.size(), 128 + kSaveLen) << "SAVED.BIN not found in " << path;
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "PLUS3DOS");
    EXPECT_EQ(ferrule::le32(&file[11]), 128 + kSaveLen);
    EXPECT_EQ(ferrule::le16(&file[16]), kSaveLen);
    EXPECT_EQ(ferrule::le16(&file[18]), kData);
    const Bytes data = saved_data();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 128));
}

#define REQUIRE_PLUS3_ROMS() TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom")

TEST(Plus3Images, DskFileDrive) {
    REQUIRE_PLUS3_ROMS();
    TempDir tmp;
    const std::string path = tmp.path("files.dsk");
    make_plus3_disc(path, "dsk", nullptr, disc_files());
    FDRV_PTR drive = fd_newdsk();
    fdd_setfilename(drive, path.c_str());
    run_plus3(drive);
    if (HasFatalFailure()) return;
    expect_saved_in(path);
}

TEST(Plus3Images, LibraryDrive) {
    REQUIRE_PLUS3_ROMS();
    struct Case {
        const char *file;
        const char *type;
        const char *compress;
    };
    const Case cases[] = {
        {"files.dsk", "dsk", nullptr},
        {"files.dsk.gz", "dsk", "gz"},
        {"files.img", "raw", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TempDir tmp;
        const std::string path = tmp.path(c.file);
        make_plus3_disc(path, c.type, c.compress, disc_files());
        if (c.compress) {
            uint8_t magic[2] = {};
            ferrule::File f = ferrule::open_file(path, "rb");
            ASSERT_TRUE(f && std::fread(magic, 1, 2, f.get()) == 2);
            ASSERT_EQ((Bytes{magic[0], magic[1]}), (Bytes{0x1F, 0x8B}));
        }
        FDRV_PTR drive = fd_newldsk();
        fdl_setfilename(drive, path.c_str());  // type and compression found by the library
        run_plus3(drive);
        if (HasFatalFailure()) return;
        expect_saved_in(path);
    }
}

// One READ DATA for sectors 2 to 5, as a protected loader sends it: the
// +3 has no terminal count, so the run goes to EOT and ends there with "end
// of cylinder", every sector delivered.
TEST(Plus3Images, OneReadDataMovesARunOfSectors) {
    REQUIRE_PLUS3_ROMS();
    Bytes program;
    ASSERT_TRUE(ferrule::read_file(std::string(FDC_IMAGES_Z80_DIR) + "/p3run.bin", program));
    constexpr uint16_t kCount = 0x8010, kResult = 0x8012, kCommand = 0x8019, kBuffer = 0x9000;
    Bytes want;
    for (int r = 2; r <= 5; ++r) {
        const Bytes s = pattern_bytes(0, 0, r, 512);
        want.insert(want.end(), s.begin(), s.end());
    }
    for (bool library : {false, true}) {
        SCOPED_TRACE(library ? "library drive" : "DSK-file drive");
        TempDir tmp;
        const std::string path = tmp.path("run.dsk");
        ASSERT_TRUE(write_bytes(path, build(plain_disc(true, 40, 1, 9, 1, 2))));
        FDRV_PTR drive = library ? fd_newldsk() : fd_newdsk();
        struct Owned {
            FDRV_PTR d;
            ~Owned() { fd_destroy(&d); }
        } owned{drive};
        if (library)
            fdl_setfilename(drive, path.c_str());
        else
            fdd_setfilename(drive, path.c_str());
        fd_setheads(drive, 1);
        fd_setcyls(drive, 40);
        Plus3Controller fdc(drive);
        testkit::SpectrumPlus3 m(plus3_roms());
        m.attach_fdc(&fdc);
        m.run_frames(150);
        m.press({Key::CAPS_SHIFT, Key::K6});  // down to +3 BASIC
        m.press({Key::ENTER});
        m.run_frames(50);
        ASSERT_TRUE(m.screen_has_text(21, 0, "+3 BASIC")) << m.screen_dump();
        m.write(kProgram, program);
        m.write(kCommand, Bytes{0x46, 0x00, 0, 0, 2, 2, 5, 0x2A, 0xFF});
        m.type("print usr 32768\n");  // short enough to be over when the line is in
        m.run_frames(10);
        ASSERT_TRUE(m.screen_has_text(1, 0, "2048")) << m.screen_dump();
        EXPECT_EQ(ferrule::le16(m.read(kCount, 2).data()), want.size());
        EXPECT_TRUE(m.read(kBuffer, want.size()) == want);
        EXPECT_EQ(m.read(kResult, 7), (Bytes{0x40, 0x80, 0x00, 1, 0, 1, 2}));
    }
}

}  // namespace
