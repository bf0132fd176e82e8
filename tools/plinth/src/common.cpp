// Error reporting and the progress line.
#include <unistd.h>

#include <cstdio>

#include "commands.h"

int fail(const std::string &file, dsk_err_t err) { return fail(file, dsk_strerror(err)); }

int fail(const std::string &file, const std::string &text) {
    std::fprintf(stderr, "plinth: %s: %s\n", file.c_str(), text.c_str());
    return 1;
}

bool progress_on_terminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {
void show(const char *text) { std::fprintf(stderr, "%s\r", text); }
void clear() { std::fprintf(stderr, "\r%-79.79s\r", ""); }
}  // namespace

ProgressLine::ProgressLine() {
    if (progress_on_terminal()) dsk_reportfunc_set(show, clear);
}

ProgressLine::~ProgressLine() { dsk_reportfunc_set(nullptr, nullptr); }
