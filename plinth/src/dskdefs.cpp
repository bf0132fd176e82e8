// Format definition files. Nothing is read yet: only the built-in table exists.
#include "dskdefs.h"

namespace plinth {

dsk_err_t load_definitions() { return DSKE_OK; }

dsk_err_t defined_format(unsigned, DSK_GEOMETRY *, dsk_cchar_t *, dsk_cchar_t *) {
    return DSKE_BAD_FORMAT;
}

}  // namespace plinth
