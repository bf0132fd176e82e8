// plinth write: a file's bytes into consecutive logical sectors. The last
// sector keeps whatever the file does not cover. An image file is changed
// in a copy renamed into place, so a sector that cannot be written (one a
// DSK track lacks, say) leaves the image as it was.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ferrule/file.h>

#include "commands.h"
#include "files.h"
#include "rewrite.h"

int cmd_write(const Options &opt) {
    const std::string &name = opt.args[0];
    char *end = nullptr;
    errno = 0;
    const unsigned long first = std::strtoul(opt.args[1].c_str(), &end, 0);
    if (opt.args[1].empty() || *end || opt.args[1][0] == '-' || errno)
        return misuse("write", "SECTOR '" + opt.args[1] + "' is not a sector number");
    std::vector<uint8_t> data;
    if (opt.args[2] == "-") return misuse("write", "FILE '-' is not taken; name a file");
    if (!ferrule::read_file(opt.args[2], data)) return fail(opt.args[2], std::strerror(errno));

    EditLock lock;
    if (int status = lock.take(name)) return status;
    Disc disc;
    TempFile unused;
    if (int status = open_image(disc, unused, name, opt.type, opt.compress, opt, true)) return status;
    DSK_GEOMETRY g;
    if (dsk_err_t err = geometry_for(disc.get(), opt, g)) return fail(name, err);
    const unsigned long total = static_cast<unsigned long>(g.dg_cylinders) * g.dg_heads * g.dg_sectors;
    const unsigned long count = (data.size() + g.dg_secsize - 1) / g.dg_secsize;
    if (first >= total || count > total - first) {
        const unsigned long last = first >= total ? first : first + count - 1;
        return fail(name,
                    "sector " + std::to_string(last) + " is past the end (" + std::to_string(total) + " sectors)");
    }
    return change_image(disc, name, [&](DSK_PDRIVER d) {
        std::vector<uint8_t> sector(g.dg_secsize);
        for (size_t off = 0, n = 0; off < data.size(); off += g.dg_secsize, ++n) {
            const dsk_lsect_t ls = dsk_lsect_t(first + n);
            const size_t len = std::min<size_t>(g.dg_secsize, data.size() - off);
            if (len < g.dg_secsize)
                if (dsk_err_t err = dsk_lread(d, &g, sector.data(), ls)) return err;
            std::copy(data.begin() + long(off), data.begin() + long(off + len), sector.begin());
            if (dsk_err_t err = dsk_lwrite(d, &g, sector.data(), ls)) return err;
        }
        return DSKE_OK;
    });
}
