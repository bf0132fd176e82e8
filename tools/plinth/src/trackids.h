// A track's sector headers as the disc lays them out, for listing and
// copying tracks.
#pragma once
#include <vector>

#include "plinth.h"

enum class Ids { Found, Unformatted, Unsupported, Failed };

// The headers of track (c, h) in their order from the index hole. Unformatted
// when the track has no headers, Unsupported when the driver cannot read
// them; err holds the library's last result.
Ids track_ids(DSK_PDRIVER src, const DSK_GEOMETRY &g, dsk_pcyl_t c, dsk_phead_t h, std::vector<DSK_FORMAT> &ids,
              dsk_err_t &err);
