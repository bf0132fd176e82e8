// A driver class for the library's own tests: sectors served from memory,
// failures on demand and a count of the calls that reach each slot.
#pragma once
#include <map>
#include <tuple>
#include <vector>

#include "core/drv.h"

namespace testdrv {

struct Sector {
    DSK_FORMAT id;
    std::vector<unsigned char> data;
};

// What the test disc holds and how it misbehaves. One instance per test.
struct Disc {
    // Track (cylinder, head) -> sectors in the order they lie on the track.
    std::map<std::pair<dsk_pcyl_t, dsk_phead_t>, std::vector<Sector>> tracks;
    // Headers can be read only at this rate and recording mode.
    dsk_rate_t rate = RATE_SD;
    bool fm = false;
    bool has_secid = true;
    // When set, every read, write and format returns this error.
    dsk_err_t fail_with = DSKE_OK;
    int reads = 0, writes = 0, formats = 0, secids = 0, statuses = 0;
    unsigned char status_or = 0, status_and = 0xFF;

    // A track of `count` sectors numbered from `base`, each filled with `fill`.
    void add_track(dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t base, unsigned count, unsigned size,
                   unsigned char fill = 0xE5);
    Sector *find(dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s);
};

extern Disc *current;  // the disc the next opened handle serves
extern const DRV_CLASS dc_test;
extern const DRV_CLASS dc_test_nosecid;  // the same disc, without a sector-ID slot

// Opens a handle of `cls` on `disc`.
DSK_PDRIVER open(Disc &disc, const DRV_CLASS &cls = dc_test);

}  // namespace testdrv
