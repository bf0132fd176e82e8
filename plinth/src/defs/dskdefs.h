// Disc formats defined in the shared "plinthrc" and the user's ".plinthrc".
//
// A definition file is plain text: "[name]" starts a format ("[-name]" is a
// disabled one), the key=value lines after it change the geometry of
// standard format 0, and ";" or "#" start comments. Keys: description,
// sides (or sidedness), cylinders, heads, sectors, secbase, secsize,
// datarate, rwgap, fmtgap, fm, multitrack, skipdeleted.
#pragma once
#include <cstdio>
#include <forward_list>
#include <string>

#include "plinth.h"

namespace plinth {

struct DefinedFormat {
    std::string name;
    DSK_GEOMETRY geom;
    std::string desc;
};

struct FormatDefinitions {
    std::forward_list<DefinedFormat> formats;  // the most recently read first
    int state = 0;                             // 0: nothing read; 1: the shared file handled; 2: both
};

// The geometry every definition starts from (standard format 0).
DSK_GEOMETRY definition_base();

// Applies one key=value line to `geom` and, when given, `desc`. Lines that
// are not key=value, unknown keys and unusable values change nothing.
void parse_geometry_line(const char *line, DSK_GEOMETRY *geom, std::string *desc);

// Writes `geom` (and `desc` when not null) as key=value lines that
// parse_geometry_line reads back to the same geometry.
void write_geometry(std::FILE *fp, const DSK_GEOMETRY *geom, const char *desc);

// Reads every definition of `fp` onto the front of `defs`; nothing is added
// when reading fails.
dsk_err_t read_definitions(std::FILE *fp, FormatDefinitions &defs);

// The loading steps with the two files named: the shared one once, then the
// user's; a missing file counts as empty.
dsk_err_t load_definitions(FormatDefinitions &defs, const std::string &shared, const std::string &user);

// Where this installation looks. POSIX: PLINTH_SHARE_DIR/plinthrc and
// $HOME/.plinthrc (empty when there is no home directory). Windows: the
// rules of dskdefs_paths.h over the registry and the shell.
std::string shared_definitions_path();
std::string user_definitions_path();

// Reads the two definition files once per process; later calls do nothing.
dsk_err_t load_definitions();

// The defined format at position `index` (0 = the most recently read).
dsk_err_t defined_format(unsigned index, DSK_GEOMETRY *geom, dsk_cchar_t *name, dsk_cchar_t *desc);

}  // namespace plinth
