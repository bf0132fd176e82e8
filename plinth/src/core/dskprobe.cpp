// Working out a disc's geometry: the driver's own answer first, else the
// first track's sector headers and the boot sector, by a fixed chain of tests.
#include <algorithm>
#include <cstring>
#include <vector>

#include <ferrule/le.h>

#include "drv.h"

using ferrule::le16;
using ferrule::le24;

namespace {

// Fills in a geometry from the driver's own answer or, failing that, by probing the disc. The
// probe looks for a sector header on the first track under one recording mode after another, then
// picks a path by the sector number and size it finds: a CPC row, the Acorn and BBC checks, or the
// boot-sector tests. The same geom serves as the working guess for reads and as the result, so it
// changes along the way and counts only when DSKE_OK comes back.
void load_row(DSK_GEOMETRY *geom, dsk_format_t row) { dsk_std_format(geom, row, nullptr, nullptr); }

// Gap lengths by sectors per track, shared by the BPB and label tests.
void apply_gap_rule(DSK_GEOMETRY *geom) {
    switch (geom->dg_sectors) {
        case 8:
            geom->dg_rwgap = 0x2A;
            geom->dg_fmtgap = 0x50;
            break;
        case 10:
            geom->dg_rwgap = 0x0C;
            geom->dg_fmtgap = 0x17;
            break;
        case 15:
        case 18:
            geom->dg_rwgap = 0x1B;
            geom->dg_fmtgap = 0x50;
            break;
        // Nine sectors land here and get 0x2A and 0x52, the same gaps as the 180k row.
        default:
            geom->dg_rwgap = 0x2A;
            geom->dg_fmtgap = 0x52;
            break;
    }
}

// Sector sizes a controller can write: 128 << N for N up to 6.
bool valid_secsize(uint32_t size) {
    for (uint32_t s = 128; s <= 8192; s <<= 1)
        if (size == s) return true;
    return false;
}

// A raw image cut after its last used sector is still a disc; a boot sector
// that claims more than this many times the file's bytes is not.
constexpr uint64_t kMaxSizeOverFile = 128;

// An unknown file size, given as 0, turns the check off. With a 1024-byte file, a claim of 80 x 2
// x 9 x 512 = 737280 bytes gives 737280 / 128 = 5760, which is above 1024, so the claim is
// refused. Dividing the claim avoids overflow from multiplying the file size.
bool beyond_file(DSK_PDRIVER self, const DSK_GEOMETRY *geom) {
    const uint64_t file = plinth::known_image_size(self);
    const uint64_t claimed = uint64_t(geom->dg_cylinders) * geom->dg_heads * geom->dg_sectors * geom->dg_secsize;
    return file != 0 && claimed / kMaxSizeOverFile > file;
}

// A never-written +3 disc: 40 cylinders, 1 head, 9 x 512, gaps 0x2A/0x52.
constexpr unsigned char default_plus3_spec[10] = {0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};

// Reads a logical sector into a buffer large enough for both the sector and
// the 512 bytes the boot-sector tests look at.
dsk_err_t read_sector(DSK_PDRIVER self, const DSK_GEOMETRY *geom, std::vector<unsigned char> &buf, dsk_lsect_t sector) {
    // The zero fill also clears what an earlier test read into the same buffer.
    buf.assign(std::max<size_t>(512, geom->dg_secsize), 0);
    return dsk_lread(self, geom, buf.data(), sector);
}

dsk_err_t probe_256(DSK_PDRIVER self, DSK_GEOMETRY *geom, std::vector<unsigned char> &buf) {
    // Set only when the header was found with the BBC100 row loaded, which has 1 head and 10
    // sectors.
    if (geom->dg_fm) {
        // BBC DFS: the catalogue's second sector holds the disc's sector count.
        dsk_err_t err = read_sector(self, geom, buf, 1);
        if (err != DSKE_OK) return err;
        // A ten-bit count, high bits first: bytes 0x01 and 0x90 give 256 + 144 = 400 sectors, and
        // 400 / (1 x 10) = 40 cylinders. A count of 800 gives 80.
        unsigned count = (buf[6] & 3) * 256 + buf[7];
        if (count != 400 && count != 800) return DSKE_BAD_FORMAT;
        geom->dg_cylinders = count / (geom->dg_heads * geom->dg_sectors);
        return DSKE_OK;
    }
    // Acorn ADFS: the free space map ends with the disc's sector count.
    load_row(geom, FMT_ACORN160);
    if (read_sector(self, geom, buf, 0) != DSKE_OK) return DSKE_BAD_FORMAT;
    // The count is in 256-byte sectors, so 640 of them make 163840 bytes, the 160k row.
    switch (le24(&buf[252])) {
        case 640: load_row(geom, FMT_ACORN160); return DSKE_OK;
        case 1280: load_row(geom, FMT_ACORN320); return DSKE_OK;
        case 2560:
        case 2720: load_row(geom, FMT_ACORN640); return DSKE_OK;
        default: return DSKE_BAD_FORMAT;
    }
}

dsk_err_t probe_1024(DSK_PDRIVER self, DSK_GEOMETRY *geom, std::vector<unsigned char> &buf) {
    // Loading a row overwrites the rate, so the one at which the header was really read is saved
    // and put back.
    const dsk_rate_t rate = geom->dg_datarate;
    load_row(geom, rate == RATE_HD ? FMT_ACORN1600 : FMT_ACORN800);
    geom->dg_datarate = rate;
    if (read_sector(self, geom, buf, 0) == DSKE_OK) {
        static constexpr unsigned char adfs_e[4] = {0x0A, 0x05, 0x02, 0x02};
        // At RATE_HD a readable first sector is enough. Otherwise the disc must show a count of
        // 3200, which at 256 bytes each is 819200, the same as 80 x 2 x 5 x 1024, or the four
        // marker bytes.
        if (rate == RATE_HD || le24(&buf[252]) == 3200 || std::memcmp(&buf[4], adfs_e, 4) == 0) return DSKE_OK;
    }
    // Not ADFS: a 1024-byte PC-98 style disc counts its sectors from 1.
    geom->dg_secbase = 1;
    // A disc numbered from 1 has no sector 0, so a failed first read is not final. Apart from the
    // sector base, the geometry stays that of the Acorn row.
    if (read_sector(self, geom, buf, 0) == DSKE_OK && buf[0] == 0xFD && buf[1] == 0xFF && buf[2] == 0xFF)
        return DSKE_OK;
    return DSKE_BAD_FORMAT;
}

dsk_err_t probe_boot_sector(DSK_PDRIVER self, DSK_GEOMETRY *geom, std::vector<unsigned char> &buf) {
    dsk_err_t err = read_sector(self, geom, buf, 0);
    if (err != DSKE_OK) return err;
    const dsk_rate_t rate = geom->dg_datarate;
    // Order matters: the type-byte test looks at a single byte and takes even 0x00 as a 160k disc,
    // so it must come after the stricter tests.
    for (auto test : {dg_bpb2geom, dg_spec2geom, dg_label2geom, dg_typebyte2geom}) {
        err = test(geom, buf.data());
        // An oversized claim is treated as a mismatch, which gives the next test its turn.
        if (err == DSKE_OK && beyond_file(self, geom)) err = DSKE_BAD_FORMAT;
        if (err != DSKE_BAD_FORMAT) break;
    }
    // The tests set a rate of their own; the one in force when the sector was read is restored.
    geom->dg_datarate = rate;
    return err;
}

}  // namespace

extern "C" {

// Needs 512 readable bytes. The three opening signs only admit a sector to the test; the fields
// must still hold up on their own.
dsk_err_t dg_bpb2geom(DSK_GEOMETRY *geom, const unsigned char *b) {
    if (!geom || !b) return DSKE_BAD_POINTER;
    const bool jump = b[0] == 0xE9 || b[0] == 0xEB;
    const bool bpb_only = b[11] == 0x00 && b[12] == 0x02 && b[21] >= 0xF8 && b[27] == 0;
    const bool zero_start = b[0] == 0 && b[1] == 0 && b[2] == 0;
    if (!jump && !bpb_only && !zero_start) return DSKE_BAD_FORMAT;
    // These values are left for dg_typebyte2geom, which maps them to its 1200F, 720F and 1440F
    // rows.
    if (b[511] == 0x0C || b[511] == 0x48 || b[511] == 0x90) return DSKE_BAD_FORMAT;  // CP/M-86
    geom->dg_secsize = le16(&b[11]);
    if (!valid_secsize(geom->dg_secsize)) return DSKE_BAD_FORMAT;
    geom->dg_secbase = 1;
    geom->dg_heads = le16(&b[26]);
    geom->dg_sectors = le16(&b[24]);
    if (geom->dg_heads == 0 || geom->dg_sectors == 0) return DSKE_BAD_FORMAT;
    // A total of 1440 sectors with 2 heads and 9 sectors gives 80 cylinders. A total below one
    // full cylinder gives 0 and is refused.
    geom->dg_cylinders = le16(&b[19]) / geom->dg_heads / geom->dg_sectors;
    if (geom->dg_cylinders == 0) return DSKE_BAD_FORMAT;
    geom->dg_datarate = geom->dg_sectors < 12 ? RATE_SD : RATE_HD;
    apply_gap_rule(geom);
    geom->dg_fm = 0;
    geom->dg_nomulti = 0;
    return DSKE_OK;
}

dsk_err_t dg_spec2geom(DSK_GEOMETRY *geom, const unsigned char *b) {
    if (!geom || !b) return DSKE_BAD_POINTER;
    const unsigned char *spec = b;
    // Ten 0xE5 bytes are format filler, not a specification, so the default one stands in.
    if (std::all_of(b, b + 10, [](unsigned char c) { return c == 0xE5; })) {
        spec = default_plus3_spec;
    } else if (b[0] == 0xE9 || b[0] == 0xEA) {
        // A PCW boot sector that jumps over its specification.
        if (std::memcmp(b + 43, "CP/M", 4) != 0 || std::memcmp(b + 51, "DSK", 3) != 0 ||
            std::memcmp(b + 124, "CP/M", 4) != 0)
            return DSKE_BAD_FORMAT;
        spec = b + 128;
    }
    if (spec[0] != 0 && spec[0] != 3) return DSKE_BAD_FORMAT;
    // Only the low two bits choose the sides; 0x40 in the same byte selects the rate. So 0x41
    // means two alternating heads at RATE_HD.
    switch (spec[1] & 3) {
        case 0:
            geom->dg_heads = 1;
            geom->dg_sidedness = SIDES_ALT;
            break;
        case 1:
            geom->dg_heads = 2;
            geom->dg_sidedness = SIDES_ALT;
            break;
        case 2:
            geom->dg_heads = 2;
            geom->dg_sidedness = SIDES_OUTBACK;
            break;
        default: return DSKE_BAD_FORMAT;
    }
    geom->dg_cylinders = spec[2];
    geom->dg_sectors = spec[3];
    if (geom->dg_cylinders == 0 || geom->dg_sectors == 0) return DSKE_BAD_FORMAT;
    // The limit keeps the size within what a controller can write: code 2 gives 128 << 2 = 512,
    // code 6 gives 8192.
    if ((spec[4] & 0x1F) > 6) return DSKE_BAD_FORMAT;
    geom->dg_secbase = 1;
    geom->dg_secsize = 128u << (spec[4] & 0x1F);
    geom->dg_datarate = (spec[1] & 0x40) ? RATE_HD : RATE_SD;
    geom->dg_fm = 0;
    geom->dg_nomulti = 0;
    geom->dg_rwgap = spec[8];
    geom->dg_fmtgap = spec[9];
    return DSKE_OK;
}

dsk_err_t dg_label2geom(DSK_GEOMETRY *geom, const unsigned char *b) {
    if (!geom || !b) return DSKE_BAD_POINTER;
    // Zero bytes pass as well as printable ones, so a blank sector gets through here and fails on
    // its zero sector size below.
    for (int i = 0; i < 8; ++i)
        if (b[i] != 0 && (b[i] < 0x20 || b[i] > 0x7E)) return DSKE_BAD_FORMAT;
    geom->dg_secsize = le16(&b[14]);
    geom->dg_secbase = 1;
    geom->dg_heads = b[22];
    geom->dg_sectors = le16(&b[16]);
    geom->dg_cylinders = le16(&b[18]);
    if (!valid_secsize(geom->dg_secsize) || geom->dg_heads == 0 || geom->dg_sectors == 0 || geom->dg_cylinders == 0)
        return DSKE_BAD_FORMAT;
    geom->dg_datarate = geom->dg_sectors <= 11 ? RATE_SD : RATE_HD;
    apply_gap_rule(geom);
    geom->dg_fm = 0;
    geom->dg_nomulti = 0;
    return DSKE_OK;
}

dsk_err_t dg_typebyte2geom(DSK_GEOMETRY *geom, const unsigned char *b) {
    if (!geom || !b) return DSKE_BAD_POINTER;
    dsk_format_t row;
    switch (b[511]) {
        case 0x00: row = FMT_160K; break;
        case 0x01: row = FMT_320K; break;
        case 0x0C: row = FMT_1200F; break;
        case 0x10:
        case 0x40: row = FMT_360K; break;
        case 0x11: row = FMT_720K; break;
        case 0x48: row = FMT_720F; break;
        case 0x90: row = FMT_1440F; break;
        default: return DSKE_BAD_FORMAT;
    }
    load_row(geom, row);
    return DSKE_OK;
}

dsk_err_t dsk_probe_geom(DSK_PDRIVER self, DSK_GEOMETRY *geom) {
    if (!self || !geom || !self->dr_class) return DSKE_BAD_POINTER;
    *geom = DSK_GEOMETRY{};
    load_row(geom, FMT_180K);
    std::vector<unsigned char> buf;

    // Look for a header at SD, then HD, then DD, then in FM.
    DSK_FORMAT fmt{};
    dsk_err_t err = dsk_lsecid(self, geom, 0, &fmt);
    // Only a missing address mark leads to the next mode; any other error ends the search with
    // that answer.
    if (err == DSKE_NO_ADDRESS_MARK) {
        geom->dg_datarate = RATE_HD;
        err = dsk_lsecid(self, geom, 0, &fmt);
    }
    if (err == DSKE_NO_ADDRESS_MARK) {
        geom->dg_datarate = RATE_DD;
        err = dsk_lsecid(self, geom, 0, &fmt);
    }
    if (err == DSKE_NO_ADDRESS_MARK) {
        load_row(geom, FMT_BBC100);
        err = dsk_lsecid(self, geom, 0, &fmt);
    }
    // A driver that cannot read headers goes straight to the boot sector, read with the geometry
    // loaded so far.
    if (err == DSKE_UNSUPPORTED) return probe_boot_sector(self, geom, buf);
    if (err != DSKE_OK) return err;

    // The top two bits of the sector number tell the CPC formats apart: 0x41 gives 0x40, 0xC1
    // gives 0xC0, and an ordinary 1 gives 0 and goes on to the size.
    if ((fmt.fmt_sector & 0xC0) == 0x40) {
        load_row(geom, FMT_CPCSYS);
        return DSKE_OK;
    }
    if ((fmt.fmt_sector & 0xC0) == 0xC0) {
        load_row(geom, FMT_CPCDATA);
        return DSKE_OK;
    }
    switch (fmt.fmt_secsize) {
        case 256: return probe_256(self, geom, buf);
        case 1024: return probe_1024(self, geom, buf);
        case 512: return probe_boot_sector(self, geom, buf);
        default: return DSKE_BAD_FORMAT;
    }
}

dsk_err_t dsk_getgeom(DSK_PDRIVER self, DSK_GEOMETRY *geom) {
    if (!self || !geom || !self->dr_class) return DSKE_BAD_POINTER;
    *geom = DSK_GEOMETRY{};
    if (auto slot = self->dr_class->dc_getgeom) {
        dsk_err_t err = plinth::no_throw([&] { return slot(self, geom); });
        // These two codes mean the driver has no answer of its own. The probe resets geom, so
        // nothing the driver wrote carries over.
        if (err != DSKE_REJECTED && err != DSKE_UNSUPPORTED) return err;
    }
    return dsk_probe_geom(self, geom);
}

}  // extern "C"
