// Compression registry and the open/commit/abort steps around the drivers.
// No compression class is registered yet: every file opens uncompressed.
#include "compress.h"

#include <cstdlib>
#include <cstring>

namespace plinth {

// Finds compression classes by name in a null-terminated table, for opening and creating images
// and for the public name and description queries. With just the terminator in the table, each
// lookup fails, so no call here ever produces a compression state.
static const COMPRESS_CLASS *const comp_registry[] = {nullptr};

static const COMPRESS_CLASS *find_comp(const char *name) {
    for (auto *cc = comp_registry; *cc; ++cc)
        if (std::strcmp((*cc)->cc_name, name) == 0) return *cc;
    return nullptr;
}

dsk_err_t comp_open(COMPRESS_DATA **cd, const char *filename, const char *type) {
    if (!cd || !filename) return DSKE_BAD_POINTER;
    *cd = nullptr;
    if (type && !find_comp(type)) return DSKE_NO_DRIVER;
    // A null type also ends here: rejection says no class claimed the file, while an unknown type
    // gives DSKE_NO_DRIVER.
    return DSKE_REJECTED;
}

dsk_err_t comp_creat(COMPRESS_DATA **cd, const char *filename, const char *type) {
    if (cd) *cd = nullptr;
    // Without a type, success comes with a null state, and even a null cd is accepted.
    if (!type) return DSKE_OK;
    if (!cd || !filename) return DSKE_BAD_POINTER;
    return DSKE_NO_DRIVER;
}

dsk_err_t comp_commit(COMPRESS_DATA **cd) {
    // A null state is an error, so callers must skip this for uncompressed discs.
    if (!cd || !*cd) return DSKE_BAD_POINTER;
    return DSKE_OK;
}

dsk_err_t comp_abort(COMPRESS_DATA **cd) {
    if (!cd || !*cd) return DSKE_BAD_POINTER;
    return DSKE_OK;
}

}  // namespace plinth

using namespace plinth;

extern "C" {

dsk_err_t dsk_compress_enum(int index, char **name) {
    if (!name) return DSKE_BAD_POINTER;
    *name = nullptr;
    // Walking to the terminator makes a negative or too large index end in DSKE_NO_DRIVER with a
    // null name.
    for (int i = 0; comp_registry[i]; ++i)
        if (i == index) {
            *name = const_cast<char *>(comp_registry[i]->cc_name);
            return DSKE_OK;
        }
    return DSKE_NO_DRIVER;
}

const char *dsk_compress_name(DSK_PDRIVER self) {
    if (!self) return "(null)";
    // Null means uncompressed, unlike the "(null)" text for a missing handle or name.
    if (!self->dr_compress) return nullptr;
    const COMPRESS_CLASS *cc = self->dr_compress->cd_class;
    return cc && cc->cc_name ? cc->cc_name : "(null)";
}

const char *dsk_compress_desc(DSK_PDRIVER self) {
    if (!self) return "(null)";
    if (!self->dr_compress) return "Not compressed";
    const COMPRESS_CLASS *cc = self->dr_compress->cd_class;
    return cc && cc->cc_description ? cc->cc_description : "(null)";
}

const char *dsk_compress_desc_by_name(const char *name) {
    // find_comp hands the name to strcmp, so null must stop here.
    const COMPRESS_CLASS *cc = name ? find_comp(name) : nullptr;
    return cc ? cc->cc_description : nullptr;
}

}  // extern "C"
