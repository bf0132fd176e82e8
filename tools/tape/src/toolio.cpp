/*
 * Splits command lines into options and operands, recognises the common options, reads addresses
 * and words messages for the tape programs. The functions keep no state of their own and answer
 * through return values, callbacks or the stream they are given. What they share is errno, so
 * print_host_error has to follow the failed call directly.
 */
#include "tools.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tape {

std::string program_name(int argc, char **argv, const char *builtin) {
    if (argc > 0 && argv[0] && argv[0][0]) return argv[0];
    return builtin;
}

bool scan_words(int argc, char **argv, const std::function<bool(const char *)> &option,
                const std::function<void(const char *)> &operand) {
    bool options = true;
    for (int n = 1; n < argc; ++n) {
        const char *a = argv[n];
        if (options && std::strcmp(a, "--") == 0) {
            // Only the first "--" is swallowed; a second one is passed on as an operand.
            options = false;
        } else if (options && a[0] == '-') {
            if (!option(a)) return false;
        } else {
            operand(a);
        }
    }
    return true;
}

void print_host_error(std::FILE *err, const std::string &name) {
    // Saved first, because the calls below may change errno.
    const int e = errno;
    std::fprintf(err, "%s: %s\n", name.c_str(), std::strerror(e));
}

bool is_version_option(const char *word) { return std::strcmp(word, "--version") == 0; }

bool is_help_option(const char *word) { return ::strcasecmp(word, "--help") == 0; }

void print_version(std::FILE *out, const char *builtin) {
    std::fprintf(out, "%s (Ferrule) %s\n", builtin, FERRULE_VERSION);
}

const char *parse_address(const std::string &v, unsigned long &address) {
    if (v.empty() || !(std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '&'))
        return "No base address supplied";
    int radix = 10;
    size_t skip = 0;
    if (v[0] == '&') {
        radix = 16, skip = 1;
    } else if (v.size() > 1 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        radix = 16, skip = 2;
    }
    const char *digits = v.c_str() + skip;
    // strtoul would skip blanks and accept a sign, so the first character is checked here and
    // "0x-1" is refused.
    if (!(radix == 16 ? std::isxdigit(static_cast<unsigned char>(*digits))
                      : std::isdigit(static_cast<unsigned char>(*digits))))
        return "Invalid base address supplied";
    char *end = nullptr;
    errno = 0;
    const unsigned long a = std::strtoul(digits, &end, radix);
    // Refuses trailing characters, as in "12x", and values too large for the type; `address` then
    // keeps its old value.
    if (*end || errno == ERANGE) return "Invalid base address supplied";
    address = a;
    return nullptr;
}

}  // namespace tape
