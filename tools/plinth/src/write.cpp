// plinth write: a file's bytes into consecutive logical sectors. The last
// sector keeps whatever the file does not cover.
#include <cstdlib>
#include <string>
#include <vector>

#include <ferrule/file.h>

#include "commands.h"
#include "options.h"

int cmd_write(int argc, char **argv) {
    Options opt;
    if (!parse_options(argc, argv, opt) || opt.json || opt.args.size() != 3) return usage();
    const std::string &name = opt.args[0];
    char *end = nullptr;
    const unsigned long first = std::strtoul(opt.args[1].c_str(), &end, 0);
    if (opt.args[1].empty() || *end) return usage();
    std::vector<uint8_t> data;
    if (!ferrule::read_file(opt.args[2], data)) return fail(opt.args[2], dsk_strerror(DSKE_SYSTEM));

    Disc disc;
    if (dsk_err_t err = dsk_open(disc.out(), name.c_str(), opt.type, opt.compress)) return fail(name, err);
    DSK_GEOMETRY g;
    if (dsk_err_t err = geometry_for(disc.get(), opt, g)) return fail(name, err);
    std::vector<uint8_t> sector(g.dg_secsize);
    for (size_t off = 0, n = 0; off < data.size(); off += g.dg_secsize, ++n) {
        const dsk_lsect_t ls = dsk_lsect_t(first + n);
        const size_t len = std::min<size_t>(g.dg_secsize, data.size() - off);
        if (len < g.dg_secsize) {
            if (dsk_err_t err = dsk_lread(disc.get(), &g, sector.data(), ls)) return fail(name, err);
        }
        std::copy(data.begin() + off, data.begin() + off + len, sector.begin());
        if (dsk_err_t err = dsk_lwrite(disc.get(), &g, sector.data(), ls)) return fail(name, err);
    }
    if (dsk_err_t err = disc.close()) return fail(name, err);
    return 0;
}
