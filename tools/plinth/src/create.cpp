// plinth create: a new image with every track of a format laid down.
#include <cstdio>
#include <string>

#include "commands.h"
#include "options.h"

int cmd_create(int argc, char **argv) {
    Options opt;
    if (!parse_options(argc, argv, opt) || opt.json || opt.args.size() != 1) return usage();
    const std::string &name = opt.args[0];
    const char *format = opt.format ? opt.format : "pcw180";
    const auto g0 = format_by_name(format);
    if (!g0) return fail(name, std::string("unknown format ") + format);
    DSK_GEOMETRY g = *g0;
    // Images with sector headers by default, when the library has them.
    const char *type = opt.type ? opt.type : dsk_driver_desc_by_name("dsk") ? "dsk" : "raw";

    ProgressLine progress;
    Disc disc;
    if (dsk_err_t err = dsk_creat(disc.out(), name.c_str(), type, opt.compress)) return fail(name, err);
    const dsk_ltrack_t tracks = g.dg_cylinders * g.dg_heads;
    for (dsk_ltrack_t t = 0; t < tracks; ++t) {
        char text[80];
        std::snprintf(text, sizeof text, "Formatting track %u of %u", unsigned(t + 1), unsigned(tracks));
        dsk_report(text);
        if (dsk_err_t err = dsk_ltrack_autoformat(disc.get(), &g, t, 0xE5)) {
            dsk_report_end();
            return fail(name, err);
        }
    }
    dsk_report_end();
    if (dsk_err_t err = disc.close()) return fail(name, err);
    return 0;
}
