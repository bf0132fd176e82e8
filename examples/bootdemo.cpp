// bootdemo IMAGE PNG PC: puts a +3 disc image in drive A: of the emulated
// +3 (the suite's test rig, with the real ROMs and the uPD765 emulation
// behind a Plinth-backed drive), chooses "Loader" on the start-up menu, waits
// until the snapshot on the disc runs at PC (hexadecimal) with the 48 BASIC
// ROM paged in, lets it run for two seconds, and saves the screen as a PNG.
// Exits 77 when the ROMs are not there.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <plinth.h>
#include <testkit/png.h>
#include <testkit/roms.h>
#include <testkit/spectrum.h>

#include "765.h"
#include "plus3fdc.h"  // the +3's wiring of the controller, shared with the tests

namespace {

int fail(const std::string &msg) {
    std::fprintf(stderr, "bootdemo: %s\n", msg.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE PNG PC\n", argc ? argv[0] : "bootdemo");
        return 1;
    }
    const std::string image = argv[1], png = argv[2];
    const auto pc = uint16_t(std::strtoul(argv[3], nullptr, 16));
    if (const std::string missing = testkit::missing_roms({"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"});
        !missing.empty()) {
        fail(missing);
        return 77;  // nothing to boot with: a skip, for the suite's run of the demo
    }

    DSK_PDRIVER dsk = nullptr;
    DSK_GEOMETRY geom;
    dsk_err_t e = dsk_open(&dsk, image.c_str(), nullptr, nullptr);
    if (!e) e = dsk_getgeom(dsk, &geom);
    if (dsk) dsk_close(&dsk);
    if (e) return fail(image + ": " + dsk_strerror(e));

    FDRV_PTR drive = fd_newldsk();
    fdl_setfilename(drive, image.c_str());
    fd_setheads(drive, int(geom.dg_heads));
    fd_setcyls(drive, int(geom.dg_cylinders));
    int status = 0;
    {
        fdctest::Plus3Fdc fdc(drive);
        testkit::SpectrumPlus3 m({*testkit::load_rom("plus3-0.rom"), *testkit::load_rom("plus3-1.rom"),
                                  *testkit::load_rom("plus3-2.rom"), *testkit::load_rom("plus3-3.rom")});
        m.attach_fdc(&fdc);
        m.run_frames(150);
        m.on_pc(pc, [&] { return m.rom_paged() == 3; });
        m.press({testkit::Key::ENTER});  // "Loader", the menu's first line
        int frames = 0;
        while (frames < 3000 && m.last_stop() != testkit::Stop::Hook) {
            m.run_frames(1);
            ++frames;
        }
        m.on_pc(pc, {});
        if (m.last_stop() != testkit::Stop::Hook) {
            status = fail("the snapshot never ran; the screen shows:\n" + m.screen_dump());
        } else {
            std::printf("+3 booted %s from the Loader; the snapshot ran at %04X after %.1f s of emulated time\n",
                        image.c_str(), pc, frames / 50.0);
            m.run_frames(100);
            if (!testkit::write_screen_png(m, png)) status = fail("cannot write " + png);
        }
        m.attach_fdc(nullptr);
    }
    fd_destroy(&drive);
    return status;
}
