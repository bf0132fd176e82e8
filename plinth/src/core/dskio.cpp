// The physical sector and track calls: pointer checks, the read-only rule,
// then the driver's slot inside the retry loop.
#include <cstdlib>

#include "drv.h"

using namespace plinth;

namespace {

// The order matters: dr_class is read only once self is known not to be null. The last argument
// stands for whatever else the call needs, a buffer or a format list.
bool bad(const DSK_DRIVER *self, const void *geom, const void *p) { return !self || !geom || !p || !self->dr_class; }

// Reads a track sector by sector for classes without a track slot.
template <class ReadSector> dsk_err_t track_by_sectors(const DSK_GEOMETRY *geom, void *buf, ReadSector read) {
    auto *out = static_cast<unsigned char *>(buf);
    for (dsk_psect_t s = 0; s < geom->dg_sectors; ++s) {
        // Sector s of the loop counts from 0, while the number passed on starts at dg_secbase.
        // With dg_secbase 1 and 512-byte sectors, s = 2 reads sector 3 to offset 1024. The
        // caller's buffer must hold dg_sectors * dg_secsize bytes.
        dsk_err_t err = read(out + size_t(s) * geom->dg_secsize, geom->dg_secbase + s);
        // The first failure ends the track; sectors read before it stay in the buffer.
        if (err != DSKE_OK) return err;
    }
    return DSKE_OK;
}

}  // namespace

extern "C" {

dsk_err_t dsk_pread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                    dsk_psect_t sector) {
    // The checks and retries are in read_sector, which dsk_lread also uses, so both calls answer
    // alike.
    return read_sector(self, geom, buf, cylinder, head, sector);
}

dsk_err_t dsk_xread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                    dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size,
                    int *deleted) {
    if (bad(self, geom, buf)) return DSKE_BAD_POINTER;
    auto slot = self->dr_class->dc_xread;
    if (!slot) return DSKE_UNSUPPORTED;
    // A dr_retry_count of 0 never reaches the driver and gives DSKE_UNKNOWN. The deleted pointer
    // is not among those checked above; it goes to the slot as given.
    return with_retry(self, [&] {
        return slot(self, geom, buf, cylinder, head, cyl_expected, head_expected, sector, sector_size, deleted);
    });
}

dsk_err_t dsk_pwrite(DSK_PDRIVER self, const DSK_GEOMETRY *geom, const void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                     dsk_psect_t sector) {
    if (bad(self, geom, buf)) return DSKE_BAD_POINTER;
    // Tested before the slot is looked up, so a read-only handle gives DSKE_READ_ONLY even when
    // its class has no write slot.
    if (is_read_only(self)) return DSKE_READ_ONLY;
    auto slot = self->dr_class->dc_write;
    if (!slot) return DSKE_UNSUPPORTED;
    return with_retry(self, [&] {
        dsk_err_t err = slot(self, geom, buf, cylinder, head, sector);
        // Set only when the driver reports success; a failed write leaves the flag as it was.
        if (err == DSKE_OK) self->dr_dirty = 1;
        return err;
    });
}

dsk_err_t dsk_xwrite(DSK_PDRIVER self, const DSK_GEOMETRY *geom, const void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                     dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size,
                     int deleted) {
    if (bad(self, geom, buf)) return DSKE_BAD_POINTER;
    if (is_read_only(self)) return DSKE_READ_ONLY;
    auto slot = self->dr_class->dc_xwrite;
    if (!slot) return DSKE_UNSUPPORTED;
    return with_retry(self, [&] {
        dsk_err_t err =
            slot(self, geom, buf, cylinder, head, cyl_expected, head_expected, sector, sector_size, deleted);
        if (err == DSKE_OK) self->dr_dirty = 1;
        return err;
    });
}

dsk_err_t dsk_pformat(DSK_PDRIVER self, DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                      const DSK_FORMAT *format, unsigned char filler) {
    if (bad(self, geom, format)) return DSKE_BAD_POINTER;
    if (is_read_only(self)) return DSKE_READ_ONLY;
    auto slot = self->dr_class->dc_format;
    if (!slot) return DSKE_UNSUPPORTED;
    // The slot gets geom without const, unlike in the read and write calls, so a driver may change
    // the caller's geometry while formatting.
    dsk_err_t err = with_retry(self, [&] { return slot(self, geom, cylinder, head, format, filler); });
    if (err == DSKE_OK) self->dr_dirty = 1;
    return err;
}

// Builds one entry per sector in ascending order, without interleave: dg_secbase 1 and 9 sectors
// give numbers 1 to 9. The caller owns the list and releases it with free. Room for at least one
// entry is requested, because calloc of nothing may return null, which would pass for a lack of
// memory.
dsk_err_t dsk_make_formatlist(const DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head, DSK_FORMAT **list) {
    if (!geom || !list) return DSKE_BAD_POINTER;
    *list = static_cast<DSK_FORMAT *>(std::calloc(geom->dg_sectors ? geom->dg_sectors : 1, sizeof(DSK_FORMAT)));
    if (!*list) return DSKE_NO_MEMORY;
    for (dsk_psect_t i = 0; i < geom->dg_sectors; ++i)
        (*list)[i] = DSK_FORMAT{cylinder, head, geom->dg_secbase + i, geom->dg_secsize};
    return DSKE_OK;
}

dsk_err_t dsk_ptrack_autoformat(DSK_PDRIVER self, DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                                unsigned char filler) {
    if (!geom) return DSKE_BAD_POINTER;
    DSK_FORMAT *raw = nullptr;
    dsk_err_t err = dsk_make_formatlist(geom, cylinder, head, &raw);
    if (err != DSKE_OK) return err;
    // Owns the list from here on, so it is freed whether the format succeeds or fails.
    CPtr<DSK_FORMAT> list{raw};
    return dsk_pformat(self, geom, cylinder, head, list.get(), filler);
}

dsk_err_t dsk_ptread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head) {
    if (bad(self, geom, buf)) return DSKE_BAD_POINTER;
    if (auto slot = self->dr_class->dc_tread)
        return with_retry(self, [&] { return slot(self, geom, buf, cylinder, head); });
    // Here the retry count applies to each sector: with a count of 3 every sector gets up to three
    // tries, whereas the track slot above gets three for the whole track.
    return track_by_sectors(
        geom, buf, [&](unsigned char *p, dsk_psect_t s) { return dsk_pread(self, geom, p, cylinder, head, s); });
}

dsk_err_t dsk_xtread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                     dsk_pcyl_t cyl_expected, dsk_phead_t head_expected) {
    if (bad(self, geom, buf)) return DSKE_BAD_POINTER;
    if (auto slot = self->dr_class->dc_xtread)
        return with_retry(self, [&] { return slot(self, geom, buf, cylinder, head, cyl_expected, head_expected); });
    // Headers that match the physical address need no x-call; a driver
    // without x-reads can still serve the common case.
    if (cyl_expected == cylinder && head_expected == head && !self->dr_class->dc_xread)
        return dsk_ptread(self, geom, buf, cylinder, head);
    // The deleted mark of each sector is dropped, as this call has no way to return it. When the
    // class has no dc_xread and the expected headers differ from the physical address, dsk_xread
    // gives DSKE_UNSUPPORTED on the first sector.
    return track_by_sectors(geom, buf, [&](unsigned char *p, dsk_psect_t s) {
        int deleted = 0;
        return dsk_xread(self, geom, p, cylinder, head, cyl_expected, head_expected, s, geom->dg_secsize, &deleted);
    });
}

}  // extern "C"
