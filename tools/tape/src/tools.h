// Entry points of the tape programs. Each takes its command line and the
// streams for listings and messages, and returns the exit status; the
// programs' main() only passes stdout and stderr.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "filter.h"

namespace tape {

struct ToolIo {
    std::FILE *out;  // listings and notes
    std::FILE *err;  // errors and warnings
};

// The name a program calls itself in messages: the first word of its command
// line, or `builtin` when that is missing or empty.
std::string program_name(int argc, char **argv, const char *builtin);

int reelcat_main(int argc, char **argv, const ToolIo &io);
int reeladd_main(int argc, char **argv, const ToolIo &io);
int reelsplit_main(int argc, char **argv, const ToolIo &io);
int reelpick_main(int argc, char **argv, const ToolIo &io);

// The two filter programs, run by filter_main().
std::unique_ptr<Filter> make_thawreel();
std::unique_ptr<Filter> make_headstrip();

// One pass over a command line: each word before a "--" that starts with "-"
// goes to `option`, every other word to `operand` ("--" itself to neither).
// An option that returns false ends the pass, which then returns false.
bool scan_words(int argc, char **argv, const std::function<bool(const char *)> &option,
                const std::function<void(const char *)> &operand);

// The host's message for the last failed call on `name`, as perror() writes it.
void print_host_error(std::FILE *err, const std::string &name);

// "--version": the program's own name, the suite and its version.
bool is_version_option(const char *word);
// "--help" in any case, as the filter programs take it: the usage goes to
// standard output and the program exits with status 0.
bool is_help_option(const char *word);
void print_version(std::FILE *out, const char *builtin);

// A load or base address: "0x"/"0X" or "&" before hexadecimal digits, else
// decimal. Null with `address` set, or "No base address supplied" (empty, or
// not starting with a digit or "&") or "Invalid base address supplied".
const char *parse_address(const std::string &text, unsigned long &address);

}  // namespace tape
