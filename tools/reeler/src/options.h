// reeler's command line: options in any case and in any position before a
// "--", each removed with its value, leaving the two file names.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

namespace reeler {

struct Options {
    const char *type = nullptr;      // input driver; null detects
    const char *compress = nullptr;  // compression; null detects
    int side = -1;                   // forced head, or -1
    unsigned retry = 1;
    bool double_step = false;
    bool stubborn = false;   // go on after transient read errors
    bool no_format = false;  // the target disc is already formatted
    int format = -1;         // a standard format to use, or -1 to ask the disc
    std::string dskfile, tapfile;
};

// The library version that --version names.
inline constexpr const char *kLibraryVersion = "1.1.12";

// Fills `opts` from argv. Empty when the run should go on; otherwise the
// exit status, with the usage, version or syntax error already printed.
// The option values point into argv.
std::optional<int> parse_command_line(int argc, char **argv, Options &opts, std::FILE *out, std::FILE *err);

void print_usage(const char *program, std::FILE *err);

}  // namespace reeler
