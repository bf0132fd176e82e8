// plinth convert: every track of a disc the library can open, copied into a
// new image of another type or compression. Where the source reports sector
// headers and the target records them, each track keeps its IDs, sizes,
// order, deleted-data marks and controller status; otherwise the sectors go
// across by number in the layout of the geometry.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "trackids.h"

namespace {

struct Converter {
    DSK_PDRIVER src, dst;
    std::string src_name;
    DSK_GEOMETRY g;
    bool dst_ids;           // the target records sector headers
    unsigned unreadable = 0;

    void warn(dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s, dsk_err_t err) {
        std::fprintf(stderr, "plinth: %s: cylinder %u head %u sector %u: %s\n", src_name.c_str(), unsigned(c),
                     unsigned(h), unsigned(s), dsk_strerror(err));
        ++unreadable;
    }

    // The source's headers for the track, at whichever rate and mode it was
    // recorded in; the geometry that found them comes back in `tg`.
    Ids find_ids(dsk_pcyl_t c, dsk_phead_t h, DSK_GEOMETRY &tg, std::vector<DSK_FORMAT> &ids, dsk_err_t &err) {
        Ids result = Ids::Unformatted;
        for (int attempt = 0; attempt < 4; ++attempt) {
            tg = g;
            if (attempt == 1) tg.dg_datarate = tg.dg_datarate == RATE_HD ? RATE_SD : RATE_HD;
            if (attempt == 2) tg.dg_datarate = RATE_ED;
            if (attempt == 3) tg.dg_fm = !tg.dg_fm;
            result = track_ids(src, tg, c, h, ids, err);
            if (result != Ids::Unformatted) return result;
        }
        tg = g;
        return result;
    }

    bool has_track(dsk_pcyl_t c, dsk_phead_t h) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            DSK_GEOMETRY tg = g;
            if (attempt == 1) tg.dg_datarate = tg.dg_datarate == RATE_HD ? RATE_SD : RATE_HD;
            if (attempt == 2) tg.dg_datarate = RATE_ED;
            if (attempt == 3) tg.dg_fm = !tg.dg_fm;
            DSK_FORMAT id;
            if (dsk_psecid(src, &tg, c, h, &id) == DSKE_OK) return true;
        }
        return false;
    }

    // A never-written disc probes as the smallest format its boot sector
    // allows; a source that reports sector headers shows how far it goes.
    void extend_to_source() {
        DSK_FORMAT id;
        if (dsk_psecid(src, &g, 0, 0, &id) == DSKE_UNSUPPORTED) return;
        if (g.dg_heads < 2 && has_track(0, 1)) g.dg_heads = 2;
        while (g.dg_cylinders < 255) {
            bool more = false;
            for (dsk_phead_t h = 0; h < g.dg_heads && !more; ++h) more = has_track(g.dg_cylinders, h);
            if (!more) break;
            ++g.dg_cylinders;
        }
    }

    dsk_err_t copy_sector(const DSK_GEOMETRY &tg, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT &id, bool exact) {
        std::vector<unsigned char> buf(std::max<size_t>(id.fmt_secsize, 1), 0xE5);
        int deleted = 0;
        DSK_GEOMETRY rg = tg;
        rg.dg_noskip = 1;  // deleted data is copied, not skipped
        dsk_err_t err = exact ? dsk_xread(src, &rg, buf.data(), c, h, id.fmt_cylinder, id.fmt_head,
                                          id.fmt_sector, id.fmt_secsize, &deleted)
                              : dsk_pread(src, &rg, buf.data(), c, h, id.fmt_sector);
        if (err == DSKE_UNSUPPORTED && exact) err = dsk_pread(src, &rg, buf.data(), c, h, id.fmt_sector);
        // A CRC error still delivers the bytes; the status goes across below.
        if (err != DSKE_OK && err != DSKE_DATA_ERROR) {
            warn(c, h, id.fmt_sector, err);
            return DSKE_OK;
        }
        int st1 = 0, st2 = 0;
        if (dsk_option_get(src, "ST1", &st1) == DSKE_OK && dsk_option_get(src, "ST2", &st2) == DSKE_OK) {
            dsk_option_set(dst, "ST1", st1);
            dsk_option_set(dst, "ST2", st2);
        }
        if (dst_ids)
            return dsk_xwrite(dst, &tg, buf.data(), c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector,
                              id.fmt_secsize, deleted);
        return dsk_pwrite(dst, &tg, buf.data(), c, h, id.fmt_sector);
    }

    dsk_err_t copy_track(dsk_pcyl_t c, dsk_phead_t h) {
        DSK_GEOMETRY tg = g;
        std::vector<DSK_FORMAT> ids;
        dsk_err_t err = DSKE_OK;
        Ids found = find_ids(c, h, tg, ids, err);
        if (found == Ids::Failed) {
            std::fprintf(stderr, "plinth: %s: cylinder %u head %u: %s\n", src_name.c_str(), unsigned(c),
                         unsigned(h), dsk_strerror(err));
            ++unreadable;
            found = Ids::Unformatted;
        }
        // A target that cannot record headers takes the geometry's layout.
        const bool exact = found == Ids::Found && dst_ids;
        if (!exact && !(found == Ids::Unformatted && dst_ids)) {
            ids.resize(tg.dg_sectors);
            for (dsk_psect_t i = 0; i < tg.dg_sectors; ++i)
                ids[i] = DSK_FORMAT{c, h, tg.dg_secbase + i, tg.dg_secsize};
        }
        DSK_GEOMETRY fg = tg;
        fg.dg_sectors = dsk_psect_t(ids.size());
        // An unformatted track stays one: a track with no sectors.
        const DSK_FORMAT none{};
        if ((err = dsk_pformat(dst, &fg, c, h, ids.empty() ? &none : ids.data(), 0xE5)) != DSKE_OK) return err;
        for (const DSK_FORMAT &id : ids)
            if ((err = copy_sector(fg, c, h, id, exact)) != DSKE_OK) return err;
        return DSKE_OK;
    }
};

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int cmd_convert(int argc, char **argv) {
    Options opt;
    if (!parse_options(argc, argv, opt) || opt.args.size() != 2) return usage();
    const std::string &src_name = opt.args[0], &dst_name = opt.args[1];
    if (same_file(src_name, dst_name)) return fail(dst_name, "is the file being converted");
    // Extended DSK records every layout a source can have.
    const char *type = opt.type ? opt.type : dsk_driver_desc_by_name("edsk") ? "edsk" : "raw";

    ProgressLine progress;
    Disc src;
    if (dsk_err_t err = dsk_open(src.out(), src_name.c_str(), nullptr, nullptr)) return fail(src_name, err);
    DSK_GEOMETRY g;
    if (opt.format && !format_by_name(opt.format)) return fail(src_name, std::string("unknown format ") + opt.format);
    if (dsk_err_t err = geometry_for(src.get(), opt, g)) return fail(src_name, err);

    Disc dst;
    if (dsk_err_t err = dsk_creat(dst.out(), dst_name.c_str(), type, opt.compress)) return fail(dst_name, err);
    DSK_FORMAT probe;
    Converter conv{src.get(), dst.get(), src_name, g,
                   dsk_psecid(dst.get(), &g, 0, 0, &probe) != DSKE_UNSUPPORTED};
    if (!opt.format) conv.extend_to_source();
    g = conv.g;

    const unsigned tracks = unsigned(g.dg_cylinders * g.dg_heads);
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h) {
            char text[80];
            std::snprintf(text, sizeof text, "Converting track %u of %u", unsigned(c * g.dg_heads + h + 1), tracks);
            dsk_report(text);
            if (dsk_err_t err = conv.copy_track(c, h)) {
                dsk_report_end();
                char where[64];
                std::snprintf(where, sizeof where, "cylinder %u head %u: ", unsigned(c), unsigned(h));
                return fail(dst_name, where + std::string(dsk_strerror(err)));
            }
        }
    dsk_report_end();
    if (dsk_err_t err = dst.close()) return fail(dst_name, err);
    if (conv.unreadable) return fail(src_name, std::to_string(conv.unreadable) + " unreadable, copied as blank");
    return 0;
}
