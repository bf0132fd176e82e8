// Files plinth put onto a blank +3 disc, read by the rig's +3 with its real
// ROMs: "Loader" runs the BASIC program DISK, which loads the CODE file
// DATA, so both +3DOS headers and every byte must be as +3DOS wants them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <ferrule/child.h>
#include <ferrule/file.h>
#include <testkit/roms.h>
#include <testkit/spectrum.h>

#include "765.h"
#include "plus3fdc.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes plus3_rom(int n) { return *testkit::load_rom("plus3-" + std::to_string(n) + ".rom"); }

TEST(Plus3ReadsPut, LoaderRunsBasicThatLoadsCode) {
    TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("plinth-plus3-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Cleanup {
        std::filesystem::path d;
        ~Cleanup() { std::filesystem::remove_all(d); }
    } cleanup{dir};

    // 10 LOAD "data" CODE: the address comes from DATA's header.
    const Bytes disk = {0x00, 0x0A, 0x09, 0x00, 0xEF, '"', 'd', 'a', 't', 'a', '"', 0xAF, 0x0D};
    Bytes data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 8));
    ASSERT_TRUE(ferrule::write_file_atomic((dir / "disk").string(), disk));
    ASSERT_TRUE(ferrule::write_file_atomic((dir / "data").string(), data));
    const std::string img = (dir / "p3.dsk").string(), tool = PLINTH_TOOL;
    for (const std::string &args :
         {"create " + img + " --format pcw180", "put --basic 10 " + img + " " + (dir / "disk").string(),
          "put --code 30000 " + img + " " + (dir / "data").string()}) {
        const auto r = ferrule::run_command(tool + " " + args + " 2>&1");
        ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
    }

    FDRV_PTR drive = fd_newldsk();
    fdl_setfilename(drive, img.c_str());
    fd_setheads(drive, 1);
    fd_setcyls(drive, 40);
    {
        auto fdc = std::make_unique<fdctest::Plus3Fdc>(drive);
        testkit::SpectrumPlus3 m{{plus3_rom(0), plus3_rom(1), plus3_rom(2), plus3_rom(3)}};
        m.attach_fdc(fdc.get());
        m.run_frames(150);
        ASSERT_TRUE(m.screen_has_text(23, 0, "Drives A: and M: available.")) << m.screen_dump();
        m.press({testkit::Key::ENTER});  // Loader
        for (int i = 0; i < 1500 && m.read(30000, data.size()) != data; ++i) m.run_frames(1);
        EXPECT_EQ(m.read(30000, data.size()), data) << m.screen_dump();
        m.attach_fdc(nullptr);
    }
    fd_destroy(&drive);
}

}  // namespace
