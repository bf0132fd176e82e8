// plinth create: a new image with every track of a format laid down, and
// the disc specification in the boot sector of formats that carry one.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "interrupt.h"
#include "layout.h"

int cmd_create(const Options &opt) {
    const std::string &name = opt.args[0];
    if (name == "-") return misuse("create", "cannot create standard output; name an image file");
    DSK_GEOMETRY g = *format_by_name(opt.format ? opt.format : "pcw180");
    const OutputKind kind = kind_from_name(name);
    // Images with sector headers by default, when the library has them.
    const char *type = opt.type ? opt.type : kind.type ? kind.type : dsk_driver_desc_by_name("dsk") ? "dsk" : "raw";
    const char *compress = opt.compress ? opt.compress : kind.compress;

    ProgressLine progress;
    Output out;
    if (!out.make(name, type)) return fail(name, out.error());
    Disc disc;
    if (dsk_err_t err = dsk_creat(disc.out(), out.temp().c_str(), type, compress)) return fail(name, err);
    const dsk_ltrack_t tracks = g.dg_cylinders * g.dg_heads;
    for (dsk_ltrack_t t = 0; t < tracks && !interrupted(); ++t) {
        char text[80];
        std::snprintf(text, sizeof text, "Formatting track %u of %u", unsigned(t + 1), unsigned(tracks));
        dsk_report(text);
        if (dsk_err_t err = dsk_ltrack_autoformat(disc.get(), &g, t, 0xE5)) {
            dsk_report_end();
            return fail(name, err);
        }
    }
    dsk_report_end();
    // The disc specification, so that the disc reads back as the format it
    // was made as; the rest of the boot sector stays formatted space.
    if (const auto spec = format_spec(opt.format ? opt.format : "pcw180", g); spec && !interrupted()) {
        std::vector<uint8_t> boot(g.dg_secsize, 0xE5);
        std::copy(spec->begin(), spec->end(), boot.begin());
        if (dsk_err_t err = dsk_lwrite(disc.get(), &g, boot.data(), 0)) return fail(name, err);
    }
    if (dsk_err_t err = disc.close()) return fail(name, err);
    if (interrupted()) return fail(name, "interrupted; nothing written");
    if (!out.commit()) return fail(name, std::strerror(errno));
    return 0;
}
