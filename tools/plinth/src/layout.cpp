#include "layout.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "stored.h"
#include "volume.h"

namespace cpm = plinth::cpm;

namespace {

// What +3 and PCW machines take for a boot sector without a specification:
// +3DOS reads such a disc as its own 180K format, and a PCW's 720K drive
// reads a two-sided 80-track disc as the 720K one.
constexpr uint8_t kPlus3Spec[10] = {0x00, 0x00, 40, 9, 2, 1, 3, 2, 0x2A, 0x52};
constexpr uint8_t kPcw720Spec[10] = {0x03, 0x81, 80, 9, 2, 1, 4, 4, 0x2A, 0x52};

// The 8-inch single-sided, single-density disc of CP/M 2.2 (IBM 3740): 77
// tracks of 26 FM sectors of 128 bytes, two system tracks, 1K blocks, 64
// directory entries and the sectors of each track six apart.
ToolFormat eight_inch() {
    ToolFormat f{"ibm3740", "8-inch CP/M single density", {}, {}};
    f.g.dg_sidedness = SIDES_ALT;
    f.g.dg_cylinders = 77;
    f.g.dg_heads = 1;
    f.g.dg_sectors = 26;
    f.g.dg_secbase = 1;
    f.g.dg_secsize = 128;
    f.g.dg_datarate = RATE_HD;  // FM at the 8-inch drive's 500 kHz clock
    f.g.dg_rwgap = 0x07;
    f.g.dg_fmtgap = 0x1B;
    f.g.dg_fm = 1;
    f.p.blocksize = 1024;
    f.p.dirblocks = 2;
    f.p.systracks = 2;
    f.p.totalblocks = 243;
    f.p.version = 2;
    f.p.secsize = 128;
    f.p.sectors = 26;
    f.p.skew = 6;
    return f;
}

const ToolFormat kToolFormats[] = {eight_inch()};

uint64_t bytes_of(const DSK_GEOMETRY &g) { return uint64_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors * g.dg_secsize; }

std::string shape(const DSK_GEOMETRY &g) {
    return std::to_string(g.dg_cylinders) + " cylinder" + (g.dg_cylinders == 1 ? "" : "s") + ", " +
           std::to_string(g.dg_heads) + " side" + (g.dg_heads == 1 ? "" : "s") + ", " + std::to_string(g.dg_sectors) +
           " sectors of " + std::to_string(g.dg_secsize) + " bytes";
}

std::vector<uint8_t> boot_sector(DSK_PDRIVER dsk, const DSK_GEOMETRY &g) {
    std::vector<uint8_t> boot(g.dg_secsize);
    if (g.dg_secsize < 10 || dsk_lread(dsk, &g, boot.data(), 0) != DSKE_OK) boot.clear();
    return boot;
}

// The layout of a disc of geometry `g`: the CPC formats by their sector
// numbers, then the boot sector's own specification (`own` is then set),
// then the standard layouts of a boot sector without one.
std::optional<cpm::Params> layout_of(const DSK_GEOMETRY &g, const std::vector<uint8_t> &boot, bool &own) {
    own = false;
    if (auto p = cpm::params_from_geometry(g)) return p;
    if (boot.size() >= 10)
        if (auto p = cpm::params_from_spec(boot.data(), g)) {
            own = true;
            return p;
        }
    for (const uint8_t *spec : {kPlus3Spec, kPcw720Spec})
        if (auto p = cpm::params_from_spec(spec, g)) return p;
    return std::nullopt;
}

// The tracks and sides an image with track records holds; false for
// drivers that keep none.
bool held_tracks(DSK_PDRIVER dsk, dsk_pcyl_t &cylinders, dsk_phead_t &heads) {
    DSK_TRACK_RECORD tr;
    DSK_SECTOR_RECORD *raw = nullptr;
    const dsk_err_t err = dsk_ptrack_record(dsk, 0, 0, &tr, &raw);
    std::free(raw);
    if (err == DSKE_UNSUPPORTED || err == DSKE_BAD_POINTER) return false;
    stored_extent(dsk, cylinders, heads);
    return cylinders > 0;
}

// The bytes a raw image holds, in whole 128-byte records: the first record
// that cannot be read, found by halving.
uint64_t raw_bytes(DSK_PDRIVER dsk) {
    DSK_GEOMETRY g{};
    g.dg_sidedness = SIDES_ALT;
    g.dg_cylinders = 1u << 24;
    g.dg_heads = 1;
    g.dg_sectors = 1;
    g.dg_secbase = 0;
    g.dg_secsize = 128;
    g.dg_datarate = RATE_SD;
    unsigned retries = 1;
    dsk_get_retry(dsk, &retries);
    dsk_set_retry(dsk, 1);
    uint8_t buf[128];
    uint32_t lo = 0, hi = 1u << 24;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (dsk_pread(dsk, &g, buf, mid, 0, 0) == DSKE_OK)
            lo = mid + 1;
        else
            hi = mid;
    }
    dsk_set_retry(dsk, retries);
    return uint64_t(lo) * 128;
}

struct Named {
    std::string name, desc;
    DSK_GEOMETRY g;
};

// The first format, built in or defined, whose discs are `bytes` long.
std::optional<Named> format_of_size(uint64_t bytes) {
    DSK_GEOMETRY g;
    dsk_cchar_t name = nullptr, desc = nullptr;
    for (int i = 0; dsk_std_format(&g, static_cast<dsk_format_t>(i), &name, &desc) == DSKE_OK; ++i)
        if (name && bytes_of(g) == bytes) return Named{name, desc ? desc : "", g};
    for (const ToolFormat &f : kToolFormats)
        if (bytes_of(f.g) == bytes) return Named{f.name, f.desc, f.g};
    return std::nullopt;
}

// The first format whose tracks are what the image with track records
// holds: as many cylinders and sides, and track 0 with as many sectors of
// the same size from the same number.
std::optional<Named> format_of_tracks(DSK_PDRIVER dsk) {
    dsk_pcyl_t cylinders = 0;
    dsk_phead_t heads = 0;
    if (!held_tracks(dsk, cylinders, heads)) return std::nullopt;
    StoredTrack t;
    if (read_stored(dsk, 0, 0, false, t) != DSKE_OK || t.sectors.empty()) return std::nullopt;
    dsk_psect_t first = t.sectors[0].ds_sector;
    for (const DSK_SECTOR_RECORD &r : t.sectors) first = std::min(first, r.ds_sector);
    auto fits = [&](const DSK_GEOMETRY &g) {
        return g.dg_cylinders == cylinders && g.dg_heads == heads && g.dg_sectors == t.sectors.size() &&
               g.dg_secsize == record_size(t.sectors[0]) && g.dg_secbase == first;
    };
    DSK_GEOMETRY g;
    dsk_cchar_t name = nullptr, desc = nullptr;
    for (int i = 0; dsk_std_format(&g, static_cast<dsk_format_t>(i), &name, &desc) == DSKE_OK; ++i)
        if (name && fits(g)) return Named{name, desc ? desc : "", g};
    for (const ToolFormat &f : kToolFormats)
        if (fits(f.g)) return Named{f.name, f.desc, f.g};
    return std::nullopt;
}

// The layout format `name` gives: its definition's CP/M keys, else what
// its discs show.
std::optional<cpm::Params> layout_of_format(DSK_PDRIVER dsk, const std::string &name, const DSK_GEOMETRY &g,
                                            std::string &why) {
    if (auto p = defined_params(name, g, why)) return p;
    if (!why.empty()) return std::nullopt;
    if (const ToolFormat *f = tool_format(name)) return f->p;
    bool own = false;
    return layout_of(g, boot_sector(dsk, g), own);
}

const char *kNoLayout =
    "no CP/M filesystem recognised (neither a +3, PCW or CPC format nor a disc specification in the boot sector)";

}  // namespace

const ToolFormat *tool_format(const std::string &name) {
    for (const ToolFormat &f : kToolFormats)
        if (name == f.name) return &f;
    return nullptr;
}

const ToolFormat *tool_format_at(size_t index) {
    return index < std::size(kToolFormats) ? &kToolFormats[index] : nullptr;
}

std::optional<std::string> raw_format_by_size(DSK_PDRIVER dsk) {
    if (std::string(dsk_driver_name(dsk)) != "raw") return std::nullopt;
    if (auto f = format_of_size(raw_bytes(dsk))) return f->name;
    return std::nullopt;
}

bool find_layout(DSK_PDRIVER dsk, const Options &opt, DiscLayout &out, std::string &why) {
    out.guess.clear();
    if (opt.format) {
        const auto g = format_by_name(opt.format);
        if (!g) {
            why = dsk_strerror(DSKE_BAD_FORMAT);
            return false;
        }
        out.g = *g;
        const auto p = layout_of_format(dsk, opt.format, out.g, why);
        if (!p && why.empty()) why = kNoLayout;
        if (!p) return false;
        out.p = *p;
        return true;
    }
    const dsk_err_t geo = dsk_getgeom(dsk, &out.g);
    if (std::string(dsk_driver_name(dsk)) == "raw") {
        // A raw image says nothing but its length; a length that is not the
        // probed geometry's may well be another format's.
        const uint64_t bytes = raw_bytes(dsk);
        if (geo != DSKE_OK || bytes != bytes_of(out.g)) {
            if (auto f = format_of_size(bytes)) {
                std::string ignored;
                if (auto p = layout_of_format(dsk, f->name, f->g, ignored)) {
                    out.g = f->g;
                    out.p = *p;
                    out.guess = "its " + std::to_string(bytes) + " bytes are the size of format " + f->name + " (" +
                                shape(f->g) + "); read as " + f->name;
                    return true;
                }
            }
            if (geo == DSKE_OK)
                out.guess = "its " + std::to_string(bytes) + " bytes are no format's; read as " + shape(out.g);
        }
    }
    if (geo != DSKE_OK) {
        // Sector headers no probe knows (the 8-inch disc's 128-byte ones)
        // may still be a known format's, track for track.
        if (auto f = format_of_tracks(dsk)) {
            std::string ignored;
            if (auto p = layout_of_format(dsk, f->name, f->g, ignored)) {
                out.g = f->g;
                out.p = *p;
                out.guess = "its tracks are those of format " + f->name + " (" + shape(f->g) + "); read as " + f->name;
                return true;
            }
        }
        why = dsk_strerror(geo);
        return false;
    }
    bool own = false;
    auto p = layout_of(out.g, boot_sector(dsk, out.g), own);
    dsk_pcyl_t cylinders = 0;
    dsk_phead_t heads = 0;
    // A specification in the boot sector is the disc's own word; otherwise
    // the tracks the image holds may well say more than the probe did.
    if (!own && held_tracks(dsk, cylinders, heads) && (cylinders != out.g.dg_cylinders || heads != out.g.dg_heads)) {
        DSK_GEOMETRY held = out.g;
        held.dg_cylinders = cylinders;
        held.dg_heads = heads;
        const std::string was = shape(out.g);
        bool own_held = false;
        if (auto q = layout_of(held, boot_sector(dsk, held), own_held)) {
            out.g = held;
            p = q;
        }
        out.guess = "the image holds " + std::to_string(cylinders) + " cylinders and " + std::to_string(heads) +
                    " side" + (heads == 1 ? "" : "s") + " where its first track suggests " + was + "; read as " +
                    shape(out.g);
    }
    if (!p) {
        why = kNoLayout;
        return false;
    }
    out.p = *p;
    return true;
}

std::optional<std::array<uint8_t, 10>> format_spec(const std::string &name, const DSK_GEOMETRY &g) {
    std::array<uint8_t, 10> spec{};
    if (name == "pcw180" || name == "pcw720") {
        const uint8_t *from = name == "pcw180" ? kPlus3Spec : kPcw720Spec;
        std::copy(from, from + 10, spec.begin());
        return spec;
    }
    std::string why;
    const auto p = defined_params(name, g, why);
    if (!p) return std::nullopt;
    // What the specification can say: sector numbers from 1, sizes and
    // blocks as powers of two, and the blocks filling the disc after the
    // system tracks.
    auto shift = [](unsigned v) {
        unsigned s = 0;
        while ((128u << s) < v) ++s;
        return (128u << s) == v ? s : 99u;
    };
    const unsigned psh = shift(unsigned(g.dg_secsize)), bsh = shift(p->blocksize);
    if (g.dg_secbase != 1 || psh > 5 || bsh > 7 || g.dg_cylinders > 255 || g.dg_sectors > 255 || g.dg_heads > 2 ||
        p->systracks > 255 || p->dirblocks > 255 || (g.dg_heads == 2 && g.dg_sidedness == SIDES_OUTOUT))
        return std::nullopt;
    spec = {uint8_t(g.dg_heads == 2 ? 3 : 0),
            uint8_t((g.dg_heads == 1                   ? 0
                     : g.dg_sidedness == SIDES_OUTBACK ? 2
                                                       : 1) |
                    (g.dg_cylinders > 50 ? 0x80 : 0) | (g.dg_datarate == RATE_HD ? 0x40 : 0)),
            uint8_t(g.dg_cylinders),
            uint8_t(g.dg_sectors),
            uint8_t(psh),
            uint8_t(p->systracks),
            uint8_t(bsh),
            uint8_t(p->dirblocks),
            uint8_t(g.dg_rwgap),
            uint8_t(g.dg_fmtgap)};
    const auto back = cpm::params_from_spec(std::span<const uint8_t, 10>(spec));
    if (!back || back->totalblocks != p->totalblocks) return std::nullopt;
    return spec;
}
