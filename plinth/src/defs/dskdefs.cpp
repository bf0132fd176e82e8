// Loading the definition files once per process, and the formats they
// define as indices 23 and up of dsk_std_format.
#include "dskdefs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <new>

#include <ferrule/file.h>

namespace plinth {

namespace {

// Lives for the whole process: dsk_std_format hands out its texts.
FormatDefinitions &process_definitions() {
    static FormatDefinitions *defs = new FormatDefinitions;
    return *defs;
}

// A file that is missing, or is not a plain file, defines nothing.
dsk_err_t read_file_if_there(FormatDefinitions &defs, const std::string &path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return DSKE_OK;
    ferrule::File f = ferrule::open_file(path, "r");
    if (!f) return DSKE_OK;
    try {
        return read_definitions(f.get(), defs);
    } catch (const std::bad_alloc &) { return DSKE_NO_MEMORY; }
}

}  // namespace

dsk_err_t load_definitions(FormatDefinitions &defs, const std::string &shared, const std::string &user) {
    if (defs.state >= 2) return DSKE_OK;
    if (defs.state == 0) {
        if (dsk_err_t err = read_file_if_there(defs, shared); err != DSKE_OK) return err;
        defs.state = 1;
    }
    if (dsk_err_t err = read_file_if_there(defs, user); err != DSKE_OK) return err;
    defs.state = 2;
    return DSKE_OK;
}

dsk_err_t load_definitions() {
    FormatDefinitions &defs = process_definitions();
    if (defs.state >= 2) return DSKE_OK;
    return load_definitions(defs, shared_definitions_path(), user_definitions_path());
}

dsk_err_t defined_format(unsigned index, DSK_GEOMETRY *geom, dsk_cchar_t *name, dsk_cchar_t *desc) {
    for (const DefinedFormat &f : process_definitions().formats) {
        if (index--) continue;
        if (geom) *geom = f.geom;
        if (name) *name = f.name.c_str();
        if (desc) *desc = f.desc.c_str();
        return DSKE_OK;
    }
    return DSKE_BAD_FORMAT;
}

}  // namespace plinth
