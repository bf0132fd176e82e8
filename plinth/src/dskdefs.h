// Disc formats defined in the shared "plinthrc" and the user's ".plinthrc".
#pragma once
#include "plinth.h"

namespace plinth {

// Reads the two definition files once per process; later calls do nothing.
dsk_err_t load_definitions();

// The defined format at position `index` (0 = the most recently read).
dsk_err_t defined_format(unsigned index, DSK_GEOMETRY *geom, dsk_cchar_t *name, dsk_cchar_t *desc);

}  // namespace plinth
