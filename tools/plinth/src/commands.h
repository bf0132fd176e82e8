// The subcommands of the `plinth` tool. Each takes its own argv (argv[0] is
// the subcommand's name) and returns the exit status.
#pragma once
#include <string>

#include "plinth.h"

int cmd_info(int argc, char **argv);
int cmd_formats(int argc, char **argv);
int cmd_create(int argc, char **argv);
int cmd_write(int argc, char **argv);
int cmd_convert(int argc, char **argv);

// Prints the usage text to stderr and returns 1.
int usage();

// "plinth: FILE: text" on stderr; returns 1.
int fail(const std::string &file, dsk_err_t err);
int fail(const std::string &file, const std::string &text);

// Installs progress hooks that draw a line on stderr, only when it is a
// terminal; the guard removes them again.
struct ProgressLine {
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;
};
bool progress_on_terminal();
