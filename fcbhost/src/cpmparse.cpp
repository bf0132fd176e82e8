// The CP/M 3 parse call: "du:name.typ;password" into an FCB.
#include <cstring>

#include "cpmint.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// The "du" before the colon: at most one drive letter and two digits of
// user number, in any order. False when it is not one.
bool parse_drive_user(const char *txt, size_t len, cpm_byte *fcb) {
    int letters = 0, digits = 0, user = 0;
    char letter = 0;
    for (size_t i = 0; i < len; ++i) {
        const char c = txt[i];
        if (is_digit(c)) {
            if (++digits > 2) return false;
            user = user * 10 + (c - '0');
        } else if (is_letter(c)) {
            if (++letters > 1) return false;
            letter = upper(c);
        } else {
            return false;
        }
    }
    // The letter is required but the digits are not, so "b:" passes and "3:" fails; users run 0 to
    // 15 and drives A to P.
    if (!letters || user + 1 > 16 || letter > 'P') return false;
    // Stored one up, so that 0 means no user was given: "3b:" leaves 4 here and 2 in the drive
    // byte.
    fcb[13] = cpm_byte(user + 1);
    fcb[FCB_DR] = cpm_byte(letter - 'A' + 1);
    return true;
}

// The test of c comes first because strchr would also find the string's closing NUL.
bool delimiter(char c) { return c && std::strchr("\t ,/:<=>[]|", c); }

}  // namespace

extern "C" cpm_word fcb_parse(const char *txt, cpm_byte *fcb) {
    std::memset(fcb, 0, 36);
    size_t at = 0;
    // A prefix has one to three characters, so only a colon at offsets 1 to 3 ends one; any other
    // is left to the main loop as a delimiter.
    for (size_t i = 0; i < 4 && txt[i]; ++i)
        if (i > 0 && txt[i] == ':') {
            const size_t colon = std::strchr(txt, ':') - txt;
            if (!parse_drive_user(txt, colon, fcb)) return 0xFFFF;
            at = colon + 1;
            break;
        }

    struct Field {
        int offset, width;
    };
    static constexpr Field kFields[3] = {{1, 8}, {9, 3}, {16, 8}};  // name, type, password
    int field = 0, used = 0;
    for (;; ++at) {
        const char c = txt[at];
        if (c == 0 || c == '\r') break;
        if (delimiter(c)) return cpm_word(at);
        if (c == '.' || c == ';') {
            const int next = c == '.' ? 1 : 2;
            // Fields only move forward: in "a.b.c" the second dot stops the parse at offset 3.
            if (field >= next) return cpm_word(at);
            field = next;
            used = 0;
            continue;
        }
        // An overlong field is refused, not cut: a ninth name character fails.
        if (used == kFields[field].width) return 0xFFFF;
        fcb[kFields[field].offset + used++] = cpm_byte(upper(c));
        if (field == 2) fcb[26] = cpm_byte(used);
    }
    // Still zero from the memset when no name character was stored, as for "b:" or ".typ".
    if (fcb[1] == 0) return 0xFFFF;
    return 0;
}
