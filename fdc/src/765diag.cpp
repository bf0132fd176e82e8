// The library's diagnostic sink. One process-wide function and threshold:
// the messages come from deep inside drive operations that carry no handle
// of the host's, and the whole library runs on the host's one thread.
#include <cstdio>

#include "765i.h"

namespace {

fdcore_error_function_t sink = nullptr;
int threshold = 1;

}  // namespace

extern "C" fdcore_error_function_t fdc_set_error_function(fdcore_error_function_t fn) {
    fdcore_error_function_t old = sink;
    sink = fn;
    return old;
}

extern "C" void fdc_set_error_level(int max_level) { threshold = max_level; }
extern "C" int fdc_get_error_level(void) { return threshold; }
extern "C" int fdc_dprintf_enabled(int level) { return level <= threshold; }
extern "C" int fdc_dprintf_level(void) { return threshold; }

extern "C" void fdc_dprintf(int level, const char *format, ...) {
    if (level > threshold) return;
    va_list args;
    va_start(args, format);
    if (sink)
        sink(level, format, args);
    else
        std::vfprintf(stderr, format, args);
    va_end(args);
}
