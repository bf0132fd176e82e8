// Runs inside a small virtual machine with a real kernel floppy driver and
// works one drive through the library:
//   floppy_guest DEVICE CYLINDERS HEADS SECTORS
// It prints one line per check and ends with "RESULT DEVICE PASS" or
// "RESULT DEVICE FAIL"; the host side reads those lines off the console.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pattern.h"
#include "plinth.h"

namespace {

int failures = 0;

void check(bool ok, const std::string &what) {
    std::printf("%s %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

bool check_ok(dsk_err_t err, const std::string &what) {
    check(err == DSKE_OK, what + (err == DSKE_OK ? "" : std::string(": ") + dsk_strerror(err)));
    return err == DSKE_OK;
}

// The host puts a boot sector with a BIOS parameter block over the start of
// logical sector 0 and its signature at the end.
bool pattern_byte_kept(unsigned c, unsigned h, unsigned s, size_t i) {
    return !(c == 0 && h == 0 && s == 1 && (i < 62 || i >= 510));
}

std::string where(unsigned c, unsigned h, unsigned s) {
    return "c" + std::to_string(c) + " h" + std::to_string(h) + " s" + std::to_string(s);
}

void run(const char *device, unsigned cyls, unsigned heads, unsigned sectors) {
    DSK_PDRIVER d = nullptr;
    if (!check_ok(dsk_open(&d, device, nullptr, nullptr), std::string("open ") + device)) return;
    check(std::strcmp(dsk_driver_name(d), "floppy") == 0, std::string("driver ") + dsk_driver_name(d));

    DSK_GEOMETRY g{};
    if (check_ok(dsk_getgeom(d, &g), "geometry"))
        check(g.dg_cylinders == cyls && g.dg_heads == heads && g.dg_sectors == sectors && g.dg_secsize == 512 &&
                  g.dg_secbase == 1,
              "geometry " + std::to_string(g.dg_cylinders) + "x" + std::to_string(g.dg_heads) + "x" +
                  std::to_string(g.dg_sectors) + "x" + std::to_string(g.dg_secsize));
    // Go on with the right geometry even when the probe went wrong.
    dsk_std_format(&g, sectors == 18 ? FMT_1440K : FMT_720K, nullptr, nullptr);
    g.dg_cylinders = cyls;
    g.dg_heads = heads;
    g.dg_sectors = sectors;

    // Every sector of the disc, one controller command each.
    std::vector<uint8_t> buf(512);
    unsigned bad = 0, read = 0;
    for (unsigned c = 0; c < cyls; ++c)
        for (unsigned h = 0; h < heads; ++h)
            for (unsigned s = 1; s <= sectors; ++s) {
                dsk_err_t err = dsk_pread(d, &g, buf.data(), c, h, s);
                bool same = err == DSKE_OK;
                for (size_t i = 0; same && i < 512; ++i)
                    same = !pattern_byte_kept(c, h, s, i) || buf[i] == floppytest::image_byte(c, h, s, i);
                if (!same && bad++ < 5)
                    check(false, "read " + where(c, h, s) + ": " + dsk_strerror(err) + " first byte " +
                                     std::to_string(buf[100]) + " not " +
                                     std::to_string(floppytest::image_byte(c, h, s, 100)));
                read += same;
            }
    check(bad == 0, "read " + std::to_string(read) + " sectors");

    // A whole track at once, and the sector IDs the controller sees.
    std::vector<uint8_t> track(size_t(sectors) * 512);
    const unsigned mid = cyls / 2;
    // QEMU's controller refuses READ TRACK with the skip bit, which a 765
    // accepts; the refusal comes back as a reset controller.
    dsk_err_t terr = dsk_ptread(d, &g, track.data(), mid, 1);
    if (terr == DSKE_SYSTEM)
        std::printf("note track read: %s\n", dsk_strerror(terr));
    else if (check_ok(terr, "track read")) {
        bool same = true;
        for (unsigned s = 1; s <= sectors; ++s)
            for (size_t i = 0; i < 512; ++i)
                same = same && track[(s - 1) * 512 + i] == floppytest::image_byte(mid, 1, s, i);
        check(same, "track read bytes");
    }
    DSK_FORMAT id{};
    if (check_ok(dsk_psecid(d, &g, mid, 1, &id), "sector id"))
        check(id.fmt_cylinder == mid && id.fmt_head == 1 && id.fmt_sector >= 1 && id.fmt_sector <= sectors &&
                  id.fmt_secsize == 512,
              "sector id " + std::to_string(id.fmt_cylinder) + "/" + std::to_string(id.fmt_head) + "/" +
                  std::to_string(id.fmt_sector) + "/" + std::to_string(id.fmt_secsize));
    check_ok(dsk_pseek(d, &g, 3, 0), "seek");

    unsigned char st3 = 0;
    if (check_ok(dsk_drive_status(d, &g, 0, &st3), "drive status")) std::printf("note status 0x%02X\n", st3);

    // Format the last cylinder's second side, then rewrite it sector by sector.
    const unsigned fc = cyls - 1;
    if (check_ok(dsk_ptrack_autoformat(d, &g, fc, 1, floppytest::kFormatFiller), "format")) {
        bool filled = true;
        for (unsigned s = 1; s <= sectors && filled; ++s) {
            filled = dsk_pread(d, &g, buf.data(), fc, 1, s) == DSKE_OK;
            for (size_t i = 0; filled && i < 512; ++i) filled = buf[i] == floppytest::kFormatFiller;
        }
        // QEMU formats the IDs but leaves the data as it was.
        std::printf("note formatted track %s\n", filled ? "reads as filler" : "kept its data");
    }
    bool written = true;
    for (unsigned s = 1; s <= sectors; ++s) {
        for (size_t i = 0; i < 512; ++i) buf[i] = floppytest::written_byte(fc, 1, s, i);
        written = check_ok(dsk_pwrite(d, &g, buf.data(), fc, 1, s), "write " + where(fc, 1, s)) && written;
    }
    for (unsigned s = 1; s <= sectors && written; ++s) {
        std::fill(buf.begin(), buf.end(), 0);
        written = dsk_pread(d, &g, buf.data(), fc, 1, s) == DSKE_OK;
        for (size_t i = 0; written && i < 512; ++i) written = buf[i] == floppytest::written_byte(fc, 1, s, i);
    }
    check(written, "written track reads back");

    // A sector that is not on the disc gets the controller's answer.
    dsk_err_t err = dsk_pread(d, &g, buf.data(), 1, 0, sectors + 5);
    int st0 = 0, st1 = 0;
    check(err != DSKE_OK && err != DSKE_SYSTEM, std::string("missing sector: ") + dsk_strerror(err));
    const bool got = dsk_option_get(d, "ST0", &st0) == DSKE_OK && dsk_option_get(d, "ST1", &st1) == DSKE_OK;
    check(got && (st0 & 0x40) && st1 != 0,
          "result bytes of a missing sector " + std::to_string(st0) + " " + std::to_string(st1));

    check_ok(dsk_close(&d), "close");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: floppy_guest DEVICE CYLINDERS HEADS SECTORS\n");
        return 1;
    }
    run(argv[1], unsigned(std::atoi(argv[2])), unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])));
    std::printf("RESULT %s %s\n", argv[1], failures ? "FAIL" : "PASS");
    std::fflush(stdout);
    return failures ? 1 : 0;
}
