/*
 * Turns the command line into Options by whittling a list of argument pointers down to the two
 * file names. A request for the version or for help is answered first, then fewer than two
 * arguments are refused, then known options are taken out with their values. Whatever is left
 * before the "--" must not start with a dash, and exactly two names must remain. Format names are
 * looked up in the library's table, which the usage also prints.
 */
#include "options.h"

#include <strings.h>

#include <cstdlib>
#include <vector>

#include <plinth.h>

namespace reeler {
namespace {

bool same(const char *a, const char *b) { return ::strcasecmp(a, b) == 0; }

// "auto" leaves the choice to the library.
const char *name_or_detect(const char *value) { return same(value, "auto") ? nullptr : value; }

// The result is the number dsk_std_format knows the format by, found by counting up until the
// library refuses a number. No match gives -1, which in Options means asking the disc, so the
// caller has to refuse it.
int find_format(const char *name) {
    dsk_cchar_t fname = nullptr;
    DSK_GEOMETRY g;
    for (int n = 0; dsk_std_format(&g, dsk_format_t(n), &fname, nullptr) == DSKE_OK; ++n)
        if (fname && same(fname, name)) return n;
    return -1;
}

}  // namespace

void print_usage(const char *program, std::FILE *err) {
    std::fprintf(err, "Syntax: \n      %s {options} dskfile tapfile\n", program);
    std::fputs("\nOptions are:\n"
               "-type <type>    type of input disc image\n"
               "-side <side>    Force side 0 or side 1 of input\n"
               "-retry <count>  Set number of retries on error\n"
               "-dstep          Double-step when reading\n"
               "-stubborn       Ignore any read errors\n"
               "-format         Force a specified format name\n",
               err);
    std::fputs("\nDefault in-image type is autodetect.\n\n", err);
    std::fputs("\nValid formats are:\n", err);
    dsk_cchar_t name = nullptr, desc = nullptr;
    DSK_GEOMETRY g;
    for (int n = 0; dsk_std_format(&g, dsk_format_t(n), &name, &desc) == DSKE_OK; ++n)
        std::fprintf(err, "   %-10.10s : %s\n", name ? name : "", desc ? desc : "");
}

std::optional<int> parse_command_line(int argc, char **argv, Options &opts, std::FILE *out, std::FILE *err) {
    const char *program = argc > 0 && argv[0] && argv[0][0] ? argv[0] : "reeler";
    // Only the pointers are copied, so erasing entries leaves argv's strings alone and the option
    // values kept in Options stay valid.
    std::vector<char *> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    // Options stand before the first "--"; what follows it is names only.
    auto end_of_options = [&] {
        size_t n = 0;
        while (n < args.size() && std::string(args[n]) != "--") ++n;
        return n;
    };

    // Looked for before the arguments are counted, so that "--version" works on its own.
    for (size_t n = 0, end = end_of_options(); n < end; ++n) {
        if (same(args[n], "--version")) {
            std::fprintf(out, "plinth version %s\n", kLibraryVersion);
            return 0;
        }
    }
    // Help that was asked for is an answer, not an error: standard output,
    // status 0. A command line too short to run still shows it as an error.
    for (size_t n = 0, end = end_of_options(); n < end; ++n) {
        if (same(args[n], "--help")) {
            print_usage(program, out);
            return 0;
        }
    }
    if (args.size() < 2) {
        print_usage(program, err);
        return 1;
    }

    // Each message names the option as the usage spells it.
    auto syntax = [&](const char *option, const char *use) {
        std::fprintf(err, "Syntax error: use '%s %s'\n", option, use);
        return 1;
    };
    // The end is worked out again each time, because erasing an option moves the "--" down.
    for (size_t n = 0; n < end_of_options();) {
        const char *arg = args[n];
        // The option's value, when one follows before the "--".
        const char *value = n + 1 < end_of_options() ? args[n + 1] : nullptr;
        size_t used = 1;
        if (same(arg, "-type") || same(arg, "-comp")) {
            const bool is_type = same(arg, "-type");
            if (!value) return syntax(is_type ? "-type" : "-comp", "<type>");
            (is_type ? opts.type : opts.compress) = name_or_detect(value);
            used = 2;
        } else if (same(arg, "-side")) {
            if (!value || (value[0] != '0' && value[0] != '1')) {
                std::fprintf(err, "Syntax error: use '%s 0' or '%s 1'\n", "-side", "-side");
                return 1;
            }
            opts.side = value[0] - '0';
            used = 2;
        } else if (same(arg, "-retry")) {
            // A missing value counts as 0, as does text strtol finds no number in, so one test
            // refuses both along with negative counts.
            const long count = value ? std::strtol(value, nullptr, 10) : 0;
            if (count <= 0) {
                std::fprintf(err, "Syntax error: use '%s nnn' where nnn is nonzero\n", "-retry");
                return 1;
            }
            opts.retry = unsigned(count);
            used = 2;
        } else if (same(arg, "-format")) {
            if (!value) return syntax("-format", "<format>");
            opts.format = find_format(value);
            if (opts.format < 0) {
                std::fprintf(err, "Format name %s not recognised.\n", value);
                return 1;
            }
            used = 2;
        } else if (same(arg, "-dstep")) {
            opts.double_step = true;
        } else if (same(arg, "-stubborn")) {
            opts.stubborn = true;
        } else if (same(arg, "-noformat")) {
            opts.no_format = true;
        } else {
            // Not a known option: it stays in the list, to be refused below or taken as a file
            // name.
            ++n;
            continue;
        }
        // The index stays put, since the next argument moves into its place: with "-side 1 a b"
        // and n at 0, two entries go and n then stands at "a".
        args.erase(args.begin() + long(n), args.begin() + long(n + used));
    }

    const size_t end = end_of_options();
    for (size_t n = 0; n < end; ++n) {
        if (args[n][0] == '-') {
            std::fprintf(err, "Unknown option: %s\n", args[n]);
            return 1;
        }
    }
    // Only the "--" itself goes, so a file name after it may start with a dash.
    if (end < args.size()) args.erase(args.begin() + long(end));
    if (args.size() != 2) {
        print_usage(program, err);
        return 1;
    }
    opts.dskfile = args[0];
    opts.tapfile = args[1];
    return std::nullopt;
}

}  // namespace reeler
