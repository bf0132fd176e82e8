// Conversions between logical and physical addresses for each sidedness.
#include <cstring>

#include "plinth.h"

namespace {

// C callers can store any integer in the enum field; reading it as the enum
// type would be undefined for values outside it, so read the bits.
int sidedness(const DSK_GEOMETRY *geom) {
    static_assert(sizeof(dsk_sides_t) == sizeof(int));
    int v;
    std::memcpy(&v, &geom->dg_sidedness, sizeof v);
    return v;
}

}  // namespace

extern "C" {

dsk_err_t dg_lt2pt(const DSK_GEOMETRY *geom, dsk_ltrack_t track, dsk_pcyl_t *cyl, dsk_phead_t *head) {
    if (!geom) return DSKE_BAD_POINTER;
    if (geom->dg_heads == 0) return DSKE_DIVIDE_BY_ZERO;
    if (uint64_t(track) >= uint64_t(geom->dg_heads) * geom->dg_cylinders) return DSKE_BAD_PARAMETER;
    dsk_pcyl_t c = 0;
    dsk_phead_t h = 0;
    switch (sidedness(geom)) {
        case SIDES_ALT:
            h = track % geom->dg_heads;
            c = track / geom->dg_heads;
            break;
        case SIDES_OUTBACK:
            if (geom->dg_heads > 2) return DSKE_BAD_PARAMETER;
            if (track < geom->dg_cylinders) {
                c = track;
            } else {
                h = 1;
                c = 2 * geom->dg_cylinders - track - 1;
            }
            break;
        case SIDES_OUTOUT:
            h = track / geom->dg_cylinders;
            c = track % geom->dg_cylinders;
            break;
        default: break;
    }
    if (cyl) *cyl = c;
    if (head) *head = h;
    return DSKE_OK;
}

dsk_err_t dg_pt2lt(const DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head, dsk_ltrack_t *track) {
    if (!geom) return DSKE_BAD_POINTER;
    if (geom->dg_heads == 0) return DSKE_DIVIDE_BY_ZERO;
    if (head >= geom->dg_heads || cyl >= geom->dg_cylinders) return DSKE_BAD_PARAMETER;
    dsk_ltrack_t t = 0;
    switch (sidedness(geom)) {
        case SIDES_ALT: t = cyl * geom->dg_heads + head; break;
        case SIDES_OUTBACK:
            if (geom->dg_heads > 2) return DSKE_BAD_PARAMETER;
            t = head == 0 ? cyl : 2 * geom->dg_cylinders - cyl - 1;
            break;
        case SIDES_OUTOUT: t = cyl + head * geom->dg_cylinders; break;
        default: break;
    }
    if (track) *track = t;
    return DSKE_OK;
}

dsk_err_t dg_ls2ps(const DSK_GEOMETRY *geom, dsk_lsect_t lsect, dsk_pcyl_t *cyl, dsk_phead_t *head,
                   dsk_psect_t *sector) {
    if (!geom) return DSKE_BAD_POINTER;
    if (geom->dg_sectors == 0 || geom->dg_heads == 0) return DSKE_DIVIDE_BY_ZERO;
    if (uint64_t(lsect) >= uint64_t(geom->dg_heads) * geom->dg_cylinders * geom->dg_sectors) return DSKE_BAD_PARAMETER;
    if (sector) *sector = lsect % geom->dg_sectors + geom->dg_secbase;
    const dsk_ltrack_t track = lsect / geom->dg_sectors;
    if (sidedness(geom) == SIDES_ALT) {
        // The common layout, worked out here: a whole-disc read calls this
        // once a sector, and the track is known to be in range already. Two
        // heads (nearly every disc) need no division.
        const dsk_phead_t heads = geom->dg_heads;
        if (cyl) *cyl = heads == 2 ? track >> 1 : track / heads;
        if (head) *head = heads == 2 ? track & 1 : track % heads;
        return DSKE_OK;
    }
    return dg_lt2pt(geom, track, cyl, head);
}

dsk_err_t dg_ps2ls(const DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head, dsk_psect_t sector, dsk_lsect_t *lsect) {
    dsk_ltrack_t track = 0;
    dsk_err_t err = dg_pt2lt(geom, cyl, head, &track);
    if (err != DSKE_OK) return err;
    if (sector < geom->dg_secbase || uint64_t(sector) >= uint64_t(geom->dg_secbase) + geom->dg_sectors)
        return DSKE_BAD_POINTER;
    if (lsect) *lsect = track * geom->dg_sectors + sector - geom->dg_secbase;
    return DSKE_OK;
}

}  // extern "C"
