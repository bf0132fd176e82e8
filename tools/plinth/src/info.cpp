// plinth info: what the library makes of an image.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "trackids.h"

namespace {

const char *sides_name(dsk_sides_t s) {
    switch (s) {
        case SIDES_ALT: return "alt";
        case SIDES_OUTBACK: return "outback";
        case SIDES_OUTOUT: return "outout";
    }
    return "?";
}

const char *rate_name(dsk_rate_t r) {
    switch (r) {
        case RATE_HD: return "HD";
        case RATE_DD: return "DD";
        case RATE_SD: return "SD";
        case RATE_ED: return "ED";
    }
    return "?";
}

// One track's headers: just the record number where cylinder, head and size
// are what the geometry expects, all four fields otherwise.
std::string describe(const std::vector<DSK_FORMAT> &ids, const DSK_GEOMETRY &g, dsk_pcyl_t c, dsk_phead_t h) {
    std::string out;
    for (const DSK_FORMAT &id : ids) {
        char buf[64];
        if (id.fmt_cylinder == c && id.fmt_head == h && id.fmt_secsize == g.dg_secsize)
            std::snprintf(buf, sizeof buf, " %02X", unsigned(id.fmt_sector));
        else
            std::snprintf(buf, sizeof buf, " %02X[c%u h%u %u]", unsigned(id.fmt_sector), unsigned(id.fmt_cylinder),
                          unsigned(id.fmt_head), unsigned(id.fmt_secsize));
        out += buf;
    }
    return out;
}

}  // namespace

int cmd_info(int argc, char **argv) {
    Options opt;
    if (!parse_options(argc, argv, opt) || opt.args.size() != 1) return usage();
    const std::string &name = opt.args[0];
    Disc disc;
    if (dsk_err_t err = dsk_open(disc.out(), name.c_str(), opt.type, opt.compress)) return fail(name, err);
    DSK_PDRIVER dsk = disc.get();

    std::printf("Image:       %s\n", name.c_str());
    std::printf("Driver:      %s (%s)\n", dsk_driver_name(dsk), dsk_driver_desc(dsk));
    const char *cname = dsk_compress_name(dsk);
    std::printf("Compression: %s\n", cname ? (std::string(cname) + " (" + dsk_compress_desc(dsk) + ")").c_str()
                                           : dsk_compress_desc(dsk));
    char *comment = nullptr;
    if (dsk_get_comment(dsk, &comment) == DSKE_OK && comment) std::printf("Comment:     %s\n", comment);

    DSK_GEOMETRY g;
    if (dsk_err_t err = geometry_for(dsk, opt, g)) {
        std::fflush(stdout);
        return fail(name, opt.format ? std::string("unknown format ") + opt.format : dsk_strerror(err));
    }
    std::printf("Geometry:    %u cylinder%s, %u head%s, %u sectors of %u bytes, first sector %u\n",
                unsigned(g.dg_cylinders), g.dg_cylinders == 1 ? "" : "s", unsigned(g.dg_heads),
                g.dg_heads == 1 ? "" : "s", unsigned(g.dg_sectors), unsigned(g.dg_secsize), unsigned(g.dg_secbase));
    std::printf("             sides %s, data rate %s, %s, gaps 0x%02X/0x%02X%s%s\n", sides_name(g.dg_sidedness),
                rate_name(g.dg_datarate), g.dg_fm ? "FM" : "MFM", g.dg_rwgap, g.dg_fmtgap,
                g.dg_nomulti ? ", no multi-track" : "", g.dg_noskip ? ", reads deleted data" : "");

    bool titled = false;
    std::vector<DSK_FORMAT> ids;
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h) {
            dsk_err_t err = DSKE_OK;
            const Ids found = track_ids(dsk, g, c, h, ids, err);
            if (found == Ids::Unsupported) return 0;  // the driver cannot read headers
            if (!titled) std::printf("Sector headers:\n");
            titled = true;
            std::printf("  track %2u head %u:%s%s%s\n", unsigned(c), unsigned(h), describe(ids, g, c, h).c_str(),
                        found == Ids::Found ? "" : " ", found == Ids::Found ? "" : dsk_strerror(err));
        }
    return 0;
}
