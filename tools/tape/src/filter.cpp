/*
 * Carries a converter from its command line to an exit status. Options go to the Filter one by
 * one, the first two operands name the input and output, and filter_convert then runs once on two
 * open streams. The input is opened before the output, so a missing input leaves the output file
 * untouched. A failed open, conversion or final write is reported on stderr and gives status 1.
 */
#include "filter.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <ferrule/file.h>

#include "output.h"
#include "tools.h"

namespace tape {

int filter_main(int argc, char **argv, Filter &filter) {
    const std::string prog = program_name(argc, argv, filter.builtin_name());
    const char *in_name = nullptr;
    const char *out_name = nullptr;
    int status = 0;  // of a run that ends among the options
    // Returning false ends the run with `status`, so each such path sets it first: 0 after help or
    // version, 1 after a refused option.
    const auto option = [&](const char *a) {
        if (::strcasecmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "-H") == 0) {
            filter.help(stdout, prog);
            std::fputc('\n', stdout);
            status = 0;
            return false;
        }
        if (is_version_option(a)) {
            print_version(stdout, filter.builtin_name());
            status = 0;
            return false;
        }
        // "--size=5=6" gives long_flag true, name "size" and value "5=6", as only the first '='
        // splits. Without an '=' the value stays empty, so the filter sees "--size" and "--size="
        // alike.
        const bool long_flag = a[1] == '-';
        const char *rest = a + (long_flag ? 2 : 1);
        const char *eq = std::strchr(rest, '=');
        std::string name, value;
        try {
            name.assign(rest, eq ? size_t(eq - rest) : std::strlen(rest));
            if (eq) value.assign(eq + 1);
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "%s: Out of memory while parsing arguments.\n", prog.c_str());
            return true;
        }
        if (const char *msg = filter.filter_option(long_flag, name, value)) {
            std::fprintf(stderr, "%s: %s.\n", prog.c_str(), msg);
            status = 1;
            return false;
        }
        return true;
    };
    const auto operand = [&](const char *a) {
        if (!in_name)
            in_name = a;
        else if (!out_name)
            out_name = a;
        else
            std::fprintf(stderr, "%s: This program takes two filenames, so '%s' is ignored.\n", prog.c_str(), a);
    };
    if (!scan_words(argc, argv, option, operand)) return status;

    ferrule::File in_file;
    std::FILE *in = stdin;
    if (in_name) {
        in_file = ferrule::open_file(in_name, "rb");
        // A directory opens for reading and fails only at the first read.
        struct stat st;
        if (in_file && ::fstat(::fileno(in_file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
            in_file.reset();
            // Set after the reset, since closing the file may change errno; the report below
            // covers this case and a failed open alike.
            errno = EISDIR;
        }
        if (!in_file) {
            print_host_error(stderr, in_name);
            return 1;
        }
        in = in_file.get();
    }
    OutputFile out_file;
    std::FILE *out = stdout;
    const std::string shown_out = out_name ? out_name : "<stdout>";
    if (out_name) {
        if (!out_file.open(out_name)) {
            print_host_error(stderr, out_name);
            return 1;
        }
        out = out_file.stream();
    }

    const char *msg = filter.filter_convert(in, out, stderr);
    in_file.reset();
    if (msg) {
        // The output file is dropped unwritten: the sibling goes, and a file
        // that stood under that name before is left as it was.
        std::fprintf(stderr, "%s: %s\n", prog.c_str(), msg);
        return 1;
    }
    // Writes to stdout are buffered, so a full disk or closed pipe may show only at the flush;
    // ferror also catches a write that failed earlier.
    const bool done = out_name ? out_file.commit() : std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!done) {
        print_host_error(stderr, shown_out);
        return 1;
    }
    return 0;
}

}  // namespace tape
