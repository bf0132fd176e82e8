// Command-line parsing shared by the subcommands (GNU getopt_long, so options
// may come before or after the names and take "--opt=VALUE" or "--opt VALUE"),
// and the opening of images with errors a person can act on.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "plinth.h"

// The options a subcommand accepts.
enum : unsigned {
    OPT_TYPE = 1,
    OPT_COMPRESS = 2,
    OPT_FORMAT = 4,
    OPT_JSON = 8,
    OPT_FROM = 16,
    OPT_USER = 32,
    OPT_FORCE = 64,
    OPT_KEEP_HEADER = 128,
    OPT_PLUS3DOS = 256,  // --plus3dos, --basic, --code
    OPT_WHOLE = 512,
};

struct Options {
    std::vector<std::string> args;
    const char *type = nullptr;
    const char *compress = nullptr;
    const char *format = nullptr;
    const char *from = nullptr;  // convert: the source's type
    bool json = false;
    unsigned user = 0;            // the CP/M user of the files named
    bool force = false;           // replace what is there
    bool keep_header = false;     // get: keep the +3DOS header
    bool whole = false;           // get: every record, past a +3DOS header's length
    bool plus3dos = false;        // put: add a +3DOS header
    const char *basic = nullptr;  // ... of a BASIC program starting at this line
    const char *code = nullptr;   // ... of CODE loading at this address
};

struct Command {
    const char *name;
    int (*run)(const Options &);
    unsigned options;      // OPT_ bits
    const char *synopsis;  // after "plinth NAME "
    const char *summary;   // one line for the command list
    const char *help;      // the rest of "plinth NAME --help"
    size_t min_args, max_args;
    const char *arg_names;  // the positional names, for "missing X"
};

// Parses argv (argv[0] is the command's name). Returns -1 to go on, else the
// status to exit with: 0 after --help, 2 on misuse (already reported).
int parse_options(const Command &cmd, int argc, char **argv, Options &out);

// "plinth: COMMAND: text" and the hint to ask for help; returns 2.
int misuse(const char *command, const std::string &text);

// The geometry of a standard or defined format by its name.
std::optional<DSK_GEOMETRY> format_by_name(const std::string &name);

// The geometry --format names, else what the disc reports.
dsk_err_t geometry_for(DSK_PDRIVER dsk, const Options &opt, DSK_GEOMETRY &geom);

// An open disc that closes itself; close() reports the result when it matters
// (a compressed image is packed then).
class Disc {
  public:
    Disc() = default;
    Disc(const Disc &) = delete;
    Disc &operator=(const Disc &) = delete;
    ~Disc() {
        if (h_) dsk_close(&h_);
    }
    DSK_PDRIVER *out() { return &h_; }
    DSK_PDRIVER get() const { return h_; }
    dsk_err_t close() { return h_ ? dsk_close(&h_) : DSKE_OK; }

  private:
    DSK_PDRIVER h_ = nullptr;
};
