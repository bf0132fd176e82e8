/*
 * Serves a Disc in memory through the library's driver interface, so that tests can choose the
 * sectors and errors and count the calls. open() puts the disc in current, t_open copies that
 * pointer into the new handle, and the slots that work on the disc reach it through disc_of. The
 * disc itself is not copied, so it has to outlive the handle. Calls are counted before a failure
 * is decided, so refused calls count too. Reads and sector IDs need the disc's rate and mode;
 * writes and formats do not check them.
 */
#include "testdriver.h"

#include <algorithm>
#include <cstring>

namespace testdrv {

Disc *current = nullptr;

namespace {

// base has to come first, as the slots cast a DSK_DRIVER pointer to this type. dc_selfsize gives
// the full size so that there is room for disc.
struct TestDriver {
    DSK_DRIVER base;
    Disc *disc;
};

Disc *disc_of(DSK_DRIVER *d) {
    if (!d || (d->dr_class != &dc_test && d->dr_class != &dc_test_nosecid)) return nullptr;
    return reinterpret_cast<TestDriver *>(d)->disc;
}

bool header_readable(const Disc &disc, const DSK_GEOMETRY *g) {
    return g->dg_datarate == disc.rate && bool(g->dg_fm) == disc.fm;
}

dsk_err_t t_open(DSK_DRIVER *d, const char *) {
    reinterpret_cast<TestDriver *>(d)->disc = current;
    return DSKE_OK;
}
dsk_err_t t_close(DSK_DRIVER *) { return DSKE_OK; }

// A forced error wins over unreadable headers, and those over a missing sector.
dsk_err_t t_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    Disc *disc = disc_of(d);
    ++disc->reads;
    if (disc->fail_with) return disc->fail_with;
    if (!header_readable(*disc, g)) return DSKE_NO_ADDRESS_MARK;
    Sector *sec = disc->find(c, h, s);
    if (!sec) return DSKE_NO_DATA;
    // Zeroing first covers a sector shorter than asked: 256 bytes read as 512 end in 256 zeros. A
    // longer one is cut.
    std::memset(buf, 0, g->dg_secsize);
    std::memcpy(buf, sec->data.data(), std::min<size_t>(g->dg_secsize, sec->data.size()));
    return DSKE_OK;
}

dsk_err_t t_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    Disc *disc = disc_of(d);
    ++disc->writes;
    if (disc->fail_with) return disc->fail_with;
    Sector *sec = disc->find(c, h, s);
    if (!sec) return DSKE_NO_DATA;
    auto *p = static_cast<const unsigned char *>(buf);
    sec->data.assign(p, p + g->dg_secsize);
    return DSKE_OK;
}

dsk_err_t t_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT *f,
                   unsigned char filler) {
    Disc *disc = disc_of(d);
    ++disc->formats;
    if (disc->fail_with) return disc->fail_with;
    // Creates the track if it is not there. Sector sizes come from f, which needs dg_sectors
    // entries.
    auto &track = disc->tracks[{c, h}];
    track.clear();
    for (dsk_psect_t i = 0; i < g->dg_sectors; ++i)
        track.push_back({f[i], std::vector<unsigned char>(f[i].fmt_secsize, filler)});
    return DSKE_OK;
}

// Returns the first header on the track each time, with no rotation, and ignores fail_with.
dsk_err_t t_secid(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, DSK_FORMAT *out) {
    Disc *disc = disc_of(d);
    ++disc->secids;
    if (!header_readable(*disc, g)) return DSKE_NO_ADDRESS_MARK;
    auto it = disc->tracks.find({c, h});
    if (it == disc->tracks.end() || it->second.empty()) return DSKE_NO_ADDRESS_MARK;
    *out = it->second.front().id;
    return DSKE_OK;
}

dsk_err_t t_status(DSK_DRIVER *d, const DSK_GEOMETRY *, dsk_phead_t, unsigned char *st) {
    Disc *disc = disc_of(d);
    ++disc->statuses;
    *st = (*st & disc->status_and) | disc->status_or;
    return DSKE_OK;
}

}  // namespace

void Disc::add_track(dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t base, unsigned count, unsigned size, unsigned char fill) {
    auto &track = tracks[{c, h}];
    track.clear();
    for (unsigned i = 0; i < count; ++i)
        track.push_back({DSK_FORMAT{c, h, base + i, size}, std::vector<unsigned char>(size, fill)});
}

// Compares only the sector number in the ID; with duplicates the first on the track wins.
Sector *Disc::find(dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    auto it = tracks.find({c, h});
    if (it == tracks.end()) return nullptr;
    for (auto &sec : it->second)
        if (sec.id.fmt_sector == s) return &sec;
    return nullptr;
}

// The null dc_getgeom leaves the geometry to the library's probing, and null option slots make
// option calls answer DSKE_NO_OPTION.
const DRV_CLASS dc_test = {
    .dc_selfsize = sizeof(TestDriver),
    .dc_drvname = "test",
    .dc_description = "Test driver",
    .dc_open = t_open,
    .dc_creat = t_open,
    .dc_close = t_close,
    .dc_read = t_read,
    .dc_write = t_write,
    .dc_format = t_format,
    .dc_getgeom = nullptr,
    .dc_secid = t_secid,
    .dc_xseek = nullptr,
    .dc_status = t_status,
    .dc_xread = nullptr,
    .dc_xwrite = nullptr,
    .dc_tread = nullptr,
    .dc_xtread = nullptr,
    .dc_option_enum = nullptr,
    .dc_option_set = nullptr,
    .dc_option_get = nullptr,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};

const DRV_CLASS dc_test_nosecid = {
    .dc_selfsize = sizeof(TestDriver),
    .dc_drvname = "test-nosecid",
    .dc_description = "Test driver",
    .dc_open = t_open,
    .dc_creat = t_open,
    .dc_close = t_close,
    .dc_read = t_read,
    .dc_write = t_write,
    .dc_format = nullptr,
    .dc_getgeom = nullptr,
    .dc_secid = nullptr,
    .dc_xseek = nullptr,
    .dc_status = nullptr,
    .dc_xread = nullptr,
    .dc_xwrite = nullptr,
    .dc_tread = nullptr,
    .dc_xtread = nullptr,
    .dc_option_enum = nullptr,
    .dc_option_set = nullptr,
    .dc_option_get = nullptr,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};

DSK_PDRIVER open(Disc &disc, const DRV_CLASS &cls) {
    current = &disc;
    DSK_PDRIVER h = nullptr;
    if (plinth::construct_handle(&h, &cls, "test", false) != DSKE_OK) return nullptr;
    return h;
}

}  // namespace testdrv
