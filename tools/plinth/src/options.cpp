/*
 * Turns a subcommand's arguments into Options and format names into disc geometries. parse_options
 * offers getopt_long just the options whose bits the Command sets, stores their values, counts the
 * positional names and last of all checks the type, compression and format names, so that a
 * command starts with names known to exist. Misuse found on the way is reported at once and gives
 * 2, while -1 means go on. Formats are looked up in the library's list first and then in the
 * tool's own, both for that check and when geometry_for needs the geometry.
 */
#include "options.h"

#include "layout.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Asks for entries 0, 1, 2 and so on until the enumerator answers something other than DSKE_OK,
// and joins them with commas for an error message.
std::string names_of(dsk_err_t (*next)(int, char **)) {
    std::string list;
    char *name = nullptr;
    for (int i = 0; next(i, &name) == DSKE_OK; ++i) list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

using Enum = dsk_err_t (*)(int, char **);
constexpr Enum driver_at = dsk_driver_enum;
constexpr Enum compression_at = dsk_compress_enum;

// The match is exact, upper and lower case included.
bool listed(dsk_err_t (*next)(int, char **), const char *want) {
    char *name = nullptr;
    for (int i = 0; next(i, &name) == DSKE_OK; ++i)
        if (std::strcmp(name, want) == 0) return true;
    return false;
}

std::string format_names() {
    std::string list;
    dsk_cchar_t fname = nullptr;
    DSK_GEOMETRY g;
    for (int i = 0; dsk_std_format(&g, static_cast<dsk_format_t>(i), &fname, nullptr) == DSKE_OK; ++i)
        if (fname) list += (list.empty() ? "" : ", ") + std::string(fname);
    for (size_t i = 0; const ToolFormat *f = tool_format_at(i); ++i) list += std::string(", ") + f->name;
    return list;
}

// Names given to --type, --from, --compress and --format must exist.
int check_names(const char *cmd, const Options &o) {
    for (const char *type : {o.type, o.from})
        if (type && !listed(driver_at, type))
            return misuse(cmd, std::string("unknown type '") + type + "'; the types are " + names_of(driver_at));
    if (o.compress && !listed(compression_at, o.compress))
        return misuse(cmd, std::string("unknown compression '") + o.compress + "'; the compressions are " +
                               names_of(compression_at));
    if (o.format && !format_by_name(o.format))
        return misuse(cmd, std::string("unknown format '") + o.format + "'; the formats are " + format_names());
    return -1;
}

}  // namespace

int misuse(const char *command, const std::string &text) {
    if (command)
        std::fprintf(stderr, "plinth: %s: %s\n", command, text.c_str());
    else
        std::fprintf(stderr, "plinth: %s\n", text.c_str());
    std::fputs("Try 'plinth --help'.\n", stderr);
    return 2;
}

// The text options are kept as pointers into the strings of argv, so those must outlive `out`. A
// return of 0 or 2 can leave `out` partly filled.
int parse_options(const Command &cmd, int argc, char **argv, Options &out) {
    static const option all[] = {
        {"type", required_argument, nullptr, 't'},   {"compress", required_argument, nullptr, 'c'},
        {"format", required_argument, nullptr, 'f'}, {"json", no_argument, nullptr, 'j'},
        {"from", required_argument, nullptr, 'F'},   {"help", no_argument, nullptr, 'h'},
        {"user", required_argument, nullptr, 'u'},   {"force", no_argument, nullptr, 'o'},
        {"keep-header", no_argument, nullptr, 'k'},  {"plus3dos", no_argument, nullptr, '3'},
        {"basic", required_argument, nullptr, 'B'},  {"code", required_argument, nullptr, 'C'},
        {"whole", no_argument, nullptr, 'w'},
    };
    // Runs in step with `all`: entry i holds the bit that allows option i, so a new option goes at
    // the same place in both. The 0 marks --help, which every command takes; --plus3dos, --basic
    // and --code share one bit.
    static const unsigned bits[] = {OPT_TYPE, OPT_COMPRESS, OPT_FORMAT,      OPT_JSON,     OPT_FROM,     0,
                                    OPT_USER, OPT_FORCE,    OPT_KEEP_HEADER, OPT_PLUS3DOS, OPT_PLUS3DOS, OPT_PLUS3DOS,
                                    OPT_WHOLE};
    std::vector<option> longs;
    std::string shorts = "h";
    for (size_t i = 0; i < std::size(all); ++i)
        if (!bits[i] || (cmd.options & bits[i])) longs.push_back(all[i]);
    longs.push_back(option{nullptr, 0, nullptr, 0});
    // Only these four and -h have a short form. The letters of the other options are just codes
    // for the switch below.
    if (cmd.options & OPT_TYPE) shorts += "t:";
    if (cmd.options & OPT_COMPRESS) shorts += "c:";
    if (cmd.options & OPT_FORMAT) shorts += "f:";
    if (cmd.options & OPT_USER) shorts += "u:";

    // getopt's own messages then begin "plinth:".
    std::vector<char *> args(argv, argv + argc);
    static char program[] = "plinth";
    args[0] = program;
    args.push_back(nullptr);
    // In GNU getopt 0, unlike 1, also resets the scanner's inner state.
    optind = 0;
    opterr = 1;
    for (int c; (c = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), nullptr)) != -1;) {
        switch (c) {
            case 't': out.type = optarg; break;
            case 'c': out.compress = optarg; break;
            case 'f': out.format = optarg; break;
            case 'F': out.from = optarg; break;
            case 'j': out.json = true; break;
            case 'u': {
                char *end = nullptr;
                const unsigned long u = std::strtoul(optarg, &end, 10);
                // "" is caught by the first test and "7x" by the second; "-1" wraps round to a
                // huge number and fails the third.
                if (!*optarg || *end || u > 15)
                    return misuse(cmd.name, std::string("user '") + optarg + "' is not a number from 0 to 15");
                out.user = unsigned(u);
                break;
            }
            case 'o': out.force = true; break;
            case 'k': out.keep_header = true; break;
            case 'w': out.whole = true; break;
            case '3': out.plus3dos = true; break;
            // Neither --basic nor --code sets plus3dos, so a command must look at all three
            // fields.
            case 'B': out.basic = optarg; break;
            case 'C': out.code = optarg; break;
            case 'h': std::printf("Usage: plinth %s %s\n%s", cmd.name, cmd.synopsis, cmd.help); return 0;
            // getopt has already printed what was wrong, so only the hint is added.
            default: std::fputs("Try 'plinth --help'.\n", stderr); return 2;
        }
    }
    // getopt_long has moved the positional names behind the options, in `args` and not in the
    // caller's argv, so they are read from there.
    for (int i = optind; i < argc; ++i) out.args.emplace_back(args[size_t(i)]);
    if (out.args.size() < cmd.min_args) {
        // "IMAGE SECTOR FILE" with one given: "missing SECTOR".
        std::string names = cmd.arg_names;
        // Each turn cuts one word and its space off the front. When no space is left, find gives
        // npos, npos + 1 wraps to 0 and the last word stays.
        for (size_t i = 0; i < out.args.size(); ++i) names = names.substr(std::min(names.size(), names.find(' ') + 1));
        return misuse(cmd.name, "missing " + names.substr(0, names.find(' ')));
    }
    if (out.args.size() > cmd.max_args) return misuse(cmd.name, "unexpected argument '" + out.args[cmd.max_args] + "'");
    return check_names(cmd.name, out);
}

// A standard format hides one of the tool's own with the same name. Standard entries without a
// name are passed over.
std::optional<DSK_GEOMETRY> format_by_name(const std::string &name) {
    DSK_GEOMETRY g;
    dsk_cchar_t fname = nullptr;
    for (int i = 0; dsk_std_format(&g, static_cast<dsk_format_t>(i), &fname, nullptr) == DSKE_OK; ++i)
        if (fname && name == fname) return g;
    if (const ToolFormat *f = tool_format(name)) return f->g;
    return std::nullopt;
}

dsk_err_t geometry_for(DSK_PDRIVER dsk, const Options &opt, DSK_GEOMETRY &geom) {
    // A format named by the user wins, and the disc is then not asked at all.
    if (opt.format) {
        auto g = format_by_name(opt.format);
        if (!g) return DSKE_BAD_FORMAT;
        geom = *g;
        return DSKE_OK;
    }
    return dsk_getgeom(dsk, &geom);
}
