// plinth map: the rows of the picture, read from the image's stored records
// where it keeps them (DSK, Extended DSK), else through the sector headers
// its driver reports and a read of each sector.
#include "map.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "files.h"
#include "interrupt.h"
#include "options.h"
#include "stored.h"
#include "trackids.h"

namespace {

// End of cylinder (ST1 0x80) alone leaves a sector's data good.
constexpr uint8_t ST1_DATA_ERROR = 0x20, ST1_NO_DATA = 0x04, ST1_MISSING_AM = 0x01;
// The controller sets ST1 0x20 for a CRC error in either the ID or the data field, and ST2 0x20
// for the data field alone; kind_of() takes either as Crc.
constexpr uint8_t ST2_CONTROL_MARK = 0x40, ST2_DATA_CRC = 0x20, ST2_MISSING_DAM = 0x01;

// map_kind() indexes this by the enumerator's value, so the rows must stay in the order of
// CellKind.
const MapKind kKinds[kCellKinds] = {
    {"good", "GOOD", {0x3C, 0xB0, 0x4C}},
    {"crc", "CRC ERROR (DATA OR ID)", {0xE0, 0x30, 0x30}},
    {"deleted", "DELETED DATA", {0x30, 0x60, 0xE0}},
    {"weak", "WEAK COPIES", {0xA0, 0x40, 0xC0}},
    {"gap", "GAP DATA", {0x20, 0xB8, 0xC0}},
    {"short", "STORED SHORT", {0xF0, 0x98, 0x20}},
    {"nodata", "NO DATA OR ADDRESS MARK", {0x40, 0x40, 0x40}},
    {"unformatted", "UNFORMATTED", {0xC8, 0xC8, 0xC8}},
};

// What a stored sector holds; the rarer, the more telling, first.
CellKind kind_of(const DSK_SECTOR_RECORD &s) {
    // A missing mark outranks everything else: ST1 0x04 together with ST2 0x40 gives NoData, not
    // Deleted.
    if ((s.ds_st1 & (ST1_MISSING_AM | ST1_NO_DATA)) || (s.ds_st2 & ST2_MISSING_DAM)) return CellKind::NoData;
    // Tested before the CRC bits, so a sector with three copies and ST2 0x20 shows as Weak.
    if (s.ds_copies > 1) return CellKind::Weak;
    if ((s.ds_st2 & ST2_DATA_CRC) || (s.ds_st1 & ST1_DATA_ERROR)) return CellKind::Crc;
    if (s.ds_st2 & ST2_CONTROL_MARK) return CellKind::Deleted;
    const uint32_t size = record_size(s);
    // For a 512-byte sector, 600 stored bytes give Gap and 256 give Short.
    if (s.ds_stored > size) return CellKind::Gap;
    if (s.ds_stored < size) return CellKind::Short;
    return CellKind::Good;
}

// Takes everything from the stored records and reads no sector through the driver.
std::vector<MapRow> stored_rows(DSK_PDRIVER dsk) {
    dsk_pcyl_t cyls = 0;
    dsk_phead_t heads = 0;
    stored_extent(dsk, cyls, heads);
    std::vector<MapRow> rows;
    StoredTrack st;
    for (dsk_pcyl_t c = 0; c < cyls; ++c)
        for (dsk_phead_t h = 0; h < heads; ++h) {
            MapRow row{c, h, {}};
            if (read_stored(dsk, c, h, false, st) == DSKE_OK)
                for (const DSK_SECTOR_RECORD &s : st.sectors)
                    row.cells.push_back({kind_of(s), s.ds_sector, s.ds_stored});
            // A track that fails or holds no sectors still gets its row, without cells, so no
            // track drops out of the picture.
            rows.push_back(std::move(row));
        }
    return rows;
}

// A sector read whole, deleted data taken as it comes.
CellKind read_kind(DSK_PDRIVER dsk, const DSK_GEOMETRY &g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT &id,
                   bool by_header) {
    DSK_GEOMETRY rg = g;
    rg.dg_noskip = 1;
    // At least one byte, so that data() is a usable pointer even for a header that gives size 0.
    std::vector<unsigned char> buf(std::max<size_t>(id.fmt_secsize, 1));
    int deleted = 0;
    // Starting from DSKE_UNSUPPORTED when there is no real header sends both cases through the
    // same fallback to dsk_pread.
    dsk_err_t err = by_header ? dsk_xread(dsk, &rg, buf.data(), c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector,
                                          id.fmt_secsize, &deleted)
                              : DSKE_UNSUPPORTED;
    if (err == DSKE_UNSUPPORTED) err = dsk_pread(dsk, &rg, buf.data(), c, h, id.fmt_sector);
    if (err == DSKE_OK) return deleted ? CellKind::Deleted : CellKind::Good;
    // Other errors become a cell too, so one unreadable sector does not end the map.
    return err == DSKE_DATA_ERROR ? CellKind::Crc : CellKind::NoData;
}

std::vector<MapRow> read_rows(DSK_PDRIVER dsk, const DSK_GEOMETRY &g) {
    std::vector<MapRow> rows;
    std::vector<DSK_FORMAT> ids;
    // Ctrl-C is noticed between cylinders and leaves the rows incomplete; cmd_map checks again
    // before it writes.
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders && !interrupted(); ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h) {
            MapRow row{c, h, {}};
            dsk_err_t err = DSKE_OK;
            const Ids found = track_ids(dsk, g, c, h, ids, err);
            if (found == Ids::Unsupported) {
                // `ids` is reused from track to track, so it is emptied before headers are made up
                // from the geometry: a first number of 1 and 9 sectors give 1 to 9.
                ids.clear();
                for (dsk_psect_t i = 0; i < g.dg_sectors; ++i)
                    ids.push_back(DSK_FORMAT{c, h, g.dg_secbase + i, g.dg_secsize});
            }
            if (found == Ids::Found || found == Ids::Unsupported)
                for (const DSK_FORMAT &id : ids)
                    row.cells.push_back(
                        {read_kind(dsk, g, c, h, id, found == Ids::Found), id.fmt_sector, uint32_t(id.fmt_secsize)});
            rows.push_back(std::move(row));
        }
    return rows;
}

// Only `s` is lowered, so `tail` must be in lower case: 'GAME.PNG' matches '.png'.
bool ends_with(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    // Keeps s.size() - n below from wrapping round.
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

}  // namespace

const MapKind &map_kind(CellKind k) { return kKinds[unsigned(k)]; }

int cmd_map(const Options &opt) {
    const std::string &name = opt.args[0], &out_name = opt.args[1];
    const bool svg = ends_with(out_name, ".svg");
    if (!svg && !ends_with(out_name, ".png")) return misuse("map", "OUT must end in .png or .svg");
    if (!svg && !map_png_supported()) return fail(out_name, "this plinth was built without PNG pictures; use .svg");
    Disc disc;
    TempFile copy;
    if (int status = open_image(disc, copy, name, opt.type, opt.compress, opt, false)) return status;
    DSK_TRACK_RECORD probe;
    DSK_SECTOR_RECORD *none = nullptr;
    // Only DSKE_UNSUPPORTED means that the driver keeps no records; another error on track 0 still
    // counts as keeping them.
    const bool records = dsk_ptrack_record(disc.get(), 0, 0, &probe, &none) != DSKE_UNSUPPORTED;
    std::free(none);
    std::vector<MapRow> rows;
    if (records && !opt.format) {
        rows = stored_rows(disc.get());
    } else {
        DSK_GEOMETRY g{};
        if (dsk_err_t err = geometry_for(disc.get(), opt, g)) return fail(name, err);
        rows = read_rows(disc.get(), g);
    }
    // Comes before the output is made, so incomplete rows are never drawn.
    if (interrupted()) return fail(out_name, "interrupted; nothing written");
    Output out;
    if (!out.make(out_name)) return fail(out_name, std::strerror(errno));
    const bool written = svg ? write_map_svg(out.temp(), rows, name) : write_map_png(out.temp(), rows);
    // commit() runs only after a full write. EIO stands in when errno is 0, which would otherwise
    // read as success.
    if (!written || !out.commit()) return fail(out_name, std::strerror(errno ? errno : EIO));
    return 0;
}
