// plinth formats: the drivers, compressions and formats the library knows.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "layout.h"

namespace {

// The machines whose discs a built-in format describes, where its own
// description does not name them all.
const char *machines(const char *name) {
    static const struct {
        const char *format, *machines;
    } known[] = {
        {"pcw180", "Spectrum +3 (+3DOS), PCW, CPC with +3DOS discs"},
        {"pcw720", "PCW and Spectrum +3 double-sided 80-track discs"},
    };
    // The match is on the exact name, and null tells cmd_formats() to print no extra line for the
    // format.
    for (const auto &k : known)
        if (std::strcmp(k.format, name) == 0) return k.machines;
    return nullptr;
}

}  // namespace

// A number that matches no enumerator falls out of the switch to the last return, so the result
// can go straight to printf's %s.
const char *rate_text(dsk_rate_t r) {
    switch (r) {
        case RATE_HD: return "500 kbit/s";
        case RATE_DD: return "300 kbit/s";
        case RATE_SD: return "250 kbit/s";
        case RATE_ED: return "1 Mbit/s";
    }
    return "unknown rate";
}

int cmd_formats(const Options &) {
    char *name = nullptr;
    std::printf("Types (drivers), in the order detection tries them:\n");
    // No count is asked for: the index climbs until the library refuses it, and the compression
    // and format loops below end the same way.
    for (int i = 0; dsk_driver_enum(i, &name) == DSKE_OK; ++i)
        std::printf("  %-10s %s\n", name, dsk_driver_desc_by_name(name));
    std::printf("Compressions:\n");
    for (int i = 0; dsk_compress_enum(i, &name) == DSKE_OK; ++i)
        std::printf("  %-10s %s\n", name, dsk_compress_desc_by_name(name));
    std::printf("Formats (cylinders x heads x sectors x bytes; sector numbers in hexadecimal):\n");
    DSK_GEOMETRY g;
    dsk_cchar_t fname = nullptr, desc = nullptr;
    for (int i = 0; dsk_std_format(&g, static_cast<dsk_format_t>(i), &fname, &desc) == DSKE_OK; ++i) {
        // Sector numbers are consecutive from the base, so nine sectors from C1 end at C1 + 9 - 1
        // = C9.
        const unsigned last = unsigned(g.dg_secbase + g.dg_sectors - 1);
        std::printf("  %-10s %-30s %3u x %u x %2u x %4u, sectors %02X-%02X, %s, %s\n", fname, desc ? desc : "",
                    unsigned(g.dg_cylinders), unsigned(g.dg_heads), unsigned(g.dg_sectors), unsigned(g.dg_secsize),
                    unsigned(g.dg_secbase), last, rate_text(g.dg_datarate), g.dg_fm ? "FM" : "MFM");
        // The empty name still fills its ten columns, which puts the machines under the
        // description above.
        if (const char *m = machines(fname)) std::printf("  %-10s %s\n", "", m);
    }
    // The tool's own formats continue the same table with their skew added; the loop ends at the
    // first index for which tool_format_at() gives null.
    for (size_t i = 0; const ToolFormat *f = tool_format_at(i); ++i) {
        const DSK_GEOMETRY &t = f->g;
        std::printf("  %-10s %-30s %3u x %u x %2u x %4u, sectors %02X-%02X, %s, %s, skew %u\n", f->name, f->desc,
                    unsigned(t.dg_cylinders), unsigned(t.dg_heads), unsigned(t.dg_sectors), unsigned(t.dg_secsize),
                    unsigned(t.dg_secbase), unsigned(t.dg_secbase + t.dg_sectors - 1), rate_text(t.dg_datarate),
                    t.dg_fm ? "FM" : "MFM", f->p.skew);
    }
    return 0;
}
