// The subcommands of the `plinth` tool. Each gets its parsed options and
// returns the exit status: 0 done, 1 failed, 2 misused.
#pragma once
#include <string>

#include "options.h"
#include "plinth.h"

int cmd_info(const Options &opt);
int cmd_formats(const Options &opt);
int cmd_create(const Options &opt);
int cmd_write(const Options &opt);
int cmd_convert(const Options &opt);
int cmd_map(const Options &opt);
int cmd_ls(const Options &opt);
int cmd_get(const Options &opt);
int cmd_put(const Options &opt);
int cmd_rm(const Options &opt);
int cmd_read(const Options &opt);

// "plinth: FILE: text" on stderr; returns 1.
int fail(const std::string &file, dsk_err_t err);
int fail(const std::string &file, const std::string &text);

// The type and compression an output name asks for by its extension, where
// the options give none: ".dsk" is Extended DSK, ".img" and ".raw" raw, a
// driver's own name that driver; a trailing ".gz" or ".sq" compresses.
struct OutputKind {
    const char *type;  // null: the extension does not say
    const char *compress;
};
OutputKind kind_from_name(const std::string &name);

// A data rate as people name it: "250 kbit/s".
const char *rate_text(dsk_rate_t r);

// Installs progress hooks that draw a line on stderr, only when it is a
// terminal; the guard removes them again.
struct ProgressLine {
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;
};
bool progress_on_terminal();
