// Command-line parsing shared by the subcommands: positional arguments and
// the --type, --compress and --format options, and --json.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "plinth.h"

struct Options {
    std::vector<std::string> args;
    const char *type = nullptr;
    const char *compress = nullptr;
    const char *format = nullptr;
    bool json = false;  // --json: only `info` takes it
};

// False on an unknown option or a missing value.
bool parse_options(int argc, char **argv, Options &out);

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
