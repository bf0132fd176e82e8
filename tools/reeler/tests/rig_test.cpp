// reeler's tapes loaded for real: the rig's +3 with the real ROMs loads the
// tape through the ROM (the rig serves each block as LD-BYTES asks), the
// test presses the keys the loader asks for, and the loader formats and
// writes a blank image in drive A: through the real +3DOS and the emulated
// controller. The image must then hold the source disc sector for sector.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include <testkit/roms.h>
#include <testkit/spectrum.h>

#include "765.h"
#include "plus3fdc.h"
#include "support.h"

namespace {

using namespace reelertest;
using testkit::Key;

constexpr uint64_t kSecond = 3500000;

std::array<Bytes, 4> plus3_roms() {
  return {*testkit::load_rom("plus3-0.rom"), *testkit::load_rom("plus3-1.rom"),
          *testkit::load_rom("plus3-2.rom"), *testkit::load_rom("plus3-3.rom")};
}

// A blank image: a DSK file with no tracks, as the library creates it.
void make_blank(const std::string& path) {
  DSK_PDRIVER d = nullptr;
  ASSERT_EQ(dsk_creat(&d, path.c_str(), "dsk", nullptr), DSKE_OK);
  ASSERT_EQ(dsk_close(&d), DSKE_OK);
}

struct Outcome {
  std::vector<std::string> lines;  // every text the loader's rows showed, in order
  std::string screen;              // the screen at the end
  bool back_in_basic = false;
};

// Boots the +3 with the library drive on `image` as A:, loads `tap` from the
// start-up menu's Loader, answers the drive prompt with `key`, and runs
// until BASIC reports the loader's STOP (or `limit` seconds pass).
Outcome run_tape(const Bytes& tap, const std::string& image, int heads, int cyls, Key key = Key::A,
                 int limit = 600) {
  Outcome out;
  FDRV_PTR drive = fd_newldsk();
  fdl_setfilename(drive, image.c_str());
  fd_setheads(drive, heads);
  fd_setcyls(drive, cyls);
  {
    fdctest::Plus3Fdc fdc(drive);
    testkit::SpectrumPlus3 m(plus3_roms());
    m.attach_fdc(&fdc);
    m.run_frames(150);
    m.insert_tap(tap);
    m.press({Key::ENTER});  // Loader
    std::set<std::string> seen;
    auto watch = [&] {
      for (int row = 0; row < 8; ++row) {
        std::string line = m.screen_text(row);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty() && (out.lines.empty() || out.lines.back() != line) && !seen.count(line + "@" + std::to_string(row))) {
          out.lines.push_back(line);
        }
        seen.insert(line + "@" + std::to_string(row));
      }
    };
    bool pressed = false;
    for (uint64_t t = 0; t < limit * kSecond; t += m.frame_tstates()) {
      m.run_frames(1);
      watch();
      if (!pressed && m.screen_has_text(2, 0, "Press A to write to A:")) {
        m.press({key});
        pressed = true;
      }
      if (m.screen_text(23).find("STOP statement") != std::string::npos) {
        out.back_in_basic = true;
        break;
      }
    }
    out.screen = m.screen_dump();
  }
  fd_destroy(&drive);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

#define REQUIRE_PLUS3_ROMS() TESTKIT_REQUIRE_ROMS("plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom")

TEST(Rig, Explore180k) {
  REQUIRE_PLUS3_ROMS();
  TempDir dir;
  const DSK_GEOMETRY g = std_geometry(FMT_180K);
  ASSERT_TRUE(make_disc(dir / "src.dsk", g, [](unsigned ls, size_t size) {
    if (ls == 0) { Bytes b(size, 0); const uint8_t spec[] = {0, 0, 40, 9, 2, 1, 3, 2, 0x2A, 0x52}; std::copy(spec, spec + 10, b.begin()); return b; }
    if (ls % 5 == 0) return Bytes(size, 0xE5);
    if (ls % 5 == 1) return Bytes(size, uint8_t(ls));
    return pattern_sector(ls, size);
  }));
  const Result r = reeler({dir / "src.dsk", dir / "src.tap"});
  ASSERT_EQ(r.status, 0) << r.err;
  make_blank(dir / "dst.dsk");
  const Outcome o = run_tape(read_bytes(dir / "src.tap"), dir / "dst.dsk", 1, 40);
  std::printf("%s\n---\n%s\n", joined(o.lines).c_str(), o.screen.c_str());
  EXPECT_TRUE(o.back_in_basic);
  EXPECT_EQ(read_disc(dir / "dst.dsk", g), read_disc(dir / "src.dsk", g));
}

}  // namespace
