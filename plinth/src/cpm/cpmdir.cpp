/*
 * Converts raw CP/M directory entries to host terms (file names, byte counts, attributes, DOS
 * dates) and back, and derives a filesystem's layout from a boot sector or a disc geometry. The
 * layout comes first: the params_from_ functions pass a Params through usable() before returning
 * it, while set_param() leaves that check to its caller. The entry helpers then take block number
 * width and extent folding from that Params. Names go through a strict pair, entry_name() and
 * host_name(), or through an escaping pair that also carries bytes the strict one refuses.
 */
#include "cpmdir.h"

#include <cstring>
#include <vector>

#include "ferrule/cpmname.h"
#include "ferrule/le.h"

namespace plinth::cpm {

namespace {

using ferrule::cpm::name_char;
using ferrule::cpm::upper;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// One field (name or type) of an entry, bit 7 dropped, trailing blanks cut;
// false when it holds a character no host name should, or a blank inside.
bool field_text(const uint8_t *p, unsigned len, std::string &out) {
    // Padding has to go first, or name_char() would refuse it. On failure `out` may be left part
    // filled; host_name() then returns nothing.
    unsigned used = len;
    while (used > 0 && (p[used - 1] & 0x7F) == ' ') --used;
    for (unsigned i = 0; i < used; ++i) {
        const unsigned c = p[i] & 0x7F;
        if (!name_char(c)) return false;
        out += lower(char(c));
    }
    return true;
}

// `v` must be below 100: 59 gives 5 << 4 | 9 = 0x59.
unsigned bcd(unsigned v) { return (v / 10) << 4 | (v % 10); }

bool power_of_two(unsigned v) { return v && !(v & (v - 1)); }

}  // namespace

// The sector size is tested before it divides, so 0 is refused without a division by zero. At most
// 65536 blocks keeps the highest number, 65535, within an entry's two-byte pointers, and
// totalblocks > dirblocks leaves at least one block for data.
bool Params::usable(uint32_t sector_bytes) const {
    return power_of_two(blocksize) && blocksize >= 1024 && blocksize <= 16384 && sector_bytes >= 128 &&
           blocksize % sector_bytes == 0 && dirblocks >= 1 && entries() <= 8192 && totalblocks > dirblocks &&
           totalblocks <= 65536 && (version == 2 || version == 3);
}

namespace {

// The usual translation table: each logical sector `skew` on from the last,
// moving on by one past a place already taken.
std::vector<unsigned> skew_table(unsigned sectors, unsigned skew) {
    // `sectors` must not be 0, which both callers check. Nine sectors with skew 3 give 0 3 6, then
    // 0 is taken so 1 4 7, then 2 5 8. The search for a free place ends because one is still left
    // whenever it starts.
    std::vector<unsigned> table(sectors);
    std::vector<bool> taken(sectors, false);
    unsigned at = 0;
    for (unsigned k = 0; k < sectors; ++k) {
        while (taken[at]) at = (at + 1) % sectors;
        table[k] = at;
        taken[at] = true;
        at = (at + skew) % sectors;
    }
    return table;
}

}  // namespace

// System tracks are not translated. With 9 sectors, skew 3 and one system track, sector 10 is
// place 1 of its track, table[1] is 3, and the result is 9 + 3 = 12.
uint32_t Params::physical(uint32_t ls) const {
    if (skew <= 1 || sectors == 0 || ls < systracks * sectors) return ls;
    const unsigned want = ls % sectors;
    return ls - want + skew_table(sectors, skew)[want];
}

// Searches the same table backwards, so it undoes physical(): with those numbers 12 is place 3,
// found at k = 1, giving 10.
uint32_t Params::logical(uint32_t ls) const {
    if (skew <= 1 || sectors == 0 || ls < systracks * sectors) return ls;
    const auto table = skew_table(sectors, skew);
    const unsigned at = ls % sectors;
    for (unsigned k = 0; k < sectors; ++k)
        if (table[k] == at) return ls - at + k;
    return ls;
}

// The extent bits under exm() count full 16K units before the last one, 128 records each. With
// exm() 1, an extent byte of 1 and 5 records mean 133 records, 17024 bytes.
uint32_t covered_bytes(CEntry e, const Params &p) {
    uint32_t bytes = (uint32_t(e[15]) + (e[12] & p.exm()) * 128u) * 128u;
    // Byte 13 says how much of the last record is used, 0 meaning the whole of it: 3 records with
    // 10 here make 384 - 118 = 266 bytes. An entry without records stays at 0 instead of wrapping
    // round.
    if (e[13] && e[13] < 128) bytes = bytes >= 128u - e[13] ? bytes - (128u - e[13]) : 0;
    return bytes < p.entry_bytes() ? bytes : p.entry_bytes();
}

// `i` must be below p.pointers(), or the read runs past the entry's 32 bytes.
unsigned block(CEntry e, const Params &p, unsigned i) { return p.wide() ? ferrule::le16(&e[16 + 2 * i]) : e[16 + i]; }

// `b` must be below totalblocks: with one-byte pointers a larger number would lose its upper bits.
void set_block(Entry e, const Params &p, unsigned i, unsigned b) {
    if (p.wide())
        ferrule::put_le16(&e[16 + 2 * i], uint16_t(b));
    else
        e[16 + i] = uint8_t(b);
}

unsigned attributes(CEntry e) {
    return (e[9] & 0x80 ? kReadOnly : 0) | (e[10] & 0x80 ? kSystem : 0) | (e[11] & 0x80 ? kArchive : 0);
}

// Compares the place among the file's entries, not the raw extent: with exm() 1, extents 2 and 3
// are both entry 1, so an entry still matches after it grows into its second 16K.
bool matches(CEntry e, const Params &p, unsigned user, const uint8_t name[kNameLen], unsigned index) {
    if (e[USER] != user) return false;
    for (unsigned i = 0; i < kNameLen; ++i)
        if ((e[NAME + i] & 0x7F) != (name[i] & 0x7F)) return false;
    return index_in_file(e, p) == index;
}

// Extent bytes are left out, so the several entries of one long file compare equal; the driver's
// rename relies on that to carry them along.
bool same_name(CEntry a, CEntry b) {
    if (a[0] != b[0]) return false;
    for (unsigned i = 1; i < 12; ++i)
        if ((a[i] & 0x7F) != (b[i] & 0x7F)) return false;
    return true;
}

void fill_entry(Entry e, unsigned user, const uint8_t name[11], unsigned attrs, unsigned ext, uint8_t s1, uint8_t rc) {
    // Clearing first leaves unused block pointers at 0. The attribute bits must follow the name
    // copy, which would overwrite them.
    std::memset(e.data(), 0, kEntrySize);
    e[0] = uint8_t(user);
    std::memcpy(&e[1], name, 11);
    if (attrs & kReadOnly) e[9] |= 0x80;
    if (attrs & kSystem) e[10] |= 0x80;
    if (attrs & kArchive) e[11] |= 0x80;
    // Extent 35 is stored as 3 here and 1 in byte 14; extent() puts them together again.
    e[12] = uint8_t(ext & 0x1F);
    e[13] = s1;
    e[14] = uint8_t(ext / 32);
    e[15] = rc;
}

bool entry_name(const std::string &host, unsigned &user, uint8_t name[11]) {
    std::string rest = host;
    user = 0;
    // The length test leaves at least one character after the prefix. "05..foo" gives user 5 and
    // "foo"; "16..foo" is refused. `user` is written even when the call fails.
    if (rest.size() > 4 && rest[0] >= '0' && rest[0] <= '9' && rest[1] >= '0' && rest[1] <= '9' &&
        rest.compare(2, 2, "..") == 0) {
        user = unsigned(rest[0] - '0') * 10 + unsigned(rest[1] - '0');
        if (user > 15) return false;
        rest.erase(0, 4);
    }
    return ferrule::cpm::entry_name(rest, name);
}

std::optional<std::string> host_name(CEntry e) {
    if (!is_file(e)) return std::nullopt;
    std::string out;
    if (e[0]) {
        out += char('0' + e[0] / 10);
        out += char('0' + e[0] % 10);
        out += "..";
    }
    std::string base, type;
    // The masking in field_text() keeps attribute bits out of the name, so changing attributes
    // never changes the host name.
    if (!field_text(&e[1], 8, base) || !field_text(&e[9], 3, type) || base.empty()) return std::nullopt;
    out += base;
    if (!type.empty()) out += "." + type;
    return out;
}

namespace {

// Host names carry CP/M's capitals in lower case, so a small letter in an
// entry (some programs make them) is escaped too.
bool escaped(unsigned c) { return c == '%' || (c >= 'a' && c <= 'z') || !name_char(c); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void escape_field(const uint8_t *p, unsigned len, std::string &out) {
    unsigned used = len;
    while (used > 0 && (p[used - 1] & 0x7F) == ' ') --used;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < used; ++i) {
        const unsigned c = p[i] & 0x7F;
        // A small letter must not come out plain, since "a" already stands for a capital A: an
        // entry's "a" becomes "%61".
        if (escaped(c)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += lower(char(c));
        }
    }
}

// One field of an escaped host name into `len` bytes, blank-padded.
bool unescape_field(const std::string &text, uint8_t *out, unsigned len) {
    unsigned n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned c = uint8_t(text[i]);
        // Decodes only what escape_field() would have escaped. A real "%41" in an entry is written
        // "%2541", and "%25" gives the percent sign back, leaving "41" as text.
        if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0 &&
            escaped(unsigned(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])))) {
            // Not put through upper(), so "%61" restores the small letter.
            c = unsigned(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else if (!name_char(c)) {
            return false;
        } else {
            c = uint8_t(upper(char(c)));
        }
        // Counts decoded bytes, so "%20" takes one place; a field too long is refused, not cut.
        if (n == len) return false;
        out[n++] = uint8_t(c);
    }
    while (n < len) out[n++] = ' ';
    return true;
}

}  // namespace

std::string escaped_host_name(CEntry e) {
    std::string out;
    escape_field(&e[1], 8, out);
    std::string type;
    escape_field(&e[9], 3, type);
    // escaped_entry_name() refuses an empty base; this decodes to one blank, and padding restores
    // the rest.
    if (out.empty()) out = "%20";  // a name of blanks alone
    if (!type.empty()) out += "." + type;
    return out;
}

bool escaped_entry_name(const std::string &host, unsigned &user, uint8_t name[11]) {
    std::string rest = host;
    user = 0;
    if (rest.size() > 4 && rest[0] >= '0' && rest[0] <= '9' && rest[1] >= '0' && rest[1] <= '9' &&
        rest.compare(2, 2, "..") == 0) {
        user = unsigned(rest[0] - '0') * 10 + unsigned(rest[1] - '0');
        if (user > 15) return false;
        rest.erase(0, 4);
    }
    // The first full stop is the separator, because one inside a field is written "%2E".
    const size_t dot = rest.find('.');
    const std::string base = rest.substr(0, dot);
    const std::string type = dot == std::string::npos ? "" : rest.substr(dot + 1);
    if (base.empty() || (dot != std::string::npos && type.empty())) return false;
    return unescape_field(base, name, 8) && unescape_field(type, name + 8, 3);
}

void put_stamp(uint8_t *out, std::time_t t) {
    const long long secs = t < 0 ? 0 : static_cast<long long>(t);
    // 1 January 1978 is day 2922 of Unix time, so it becomes day 1. Earlier times get day 0 but
    // keep their hour and minute.
    const long long day = secs / 86400 - 2921;
    ferrule::put_le16(out, uint16_t(day < 0 ? 0 : day > 0xFFFF ? 0xFFFF : day));
    const long long in_day = secs % 86400;
    out[2] = uint8_t(bcd(unsigned(in_day / 3600)));
    out[3] = uint8_t(bcd(unsigned(in_day / 60 % 60)));
}

void stamp_from_time(const std::tm *t, uint8_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!t) return;
    const int year = t->tm_year + 1900;
    if (year > 1977) {
        // Counts four-year cycles from 1976, a leap year; the extra 1 is that year's leap day. 1
        // January 1978 gives 0 + 730 + 1 + 0 - 730 = 1, the numbering put_stamp() uses.
        const int day = 1461 * ((year - 1976) / 4) + 365 * (year % 4) + (year % 4 ? 1 : 0) + t->tm_yday - 730;
        ferrule::put_le16(out, uint16_t(day));
    }
    out[2] = uint8_t(bcd(unsigned(t->tm_hour)));
    out[3] = uint8_t(bcd(unsigned(t->tm_min)));
}

// Uses the local clock, unlike put_stamp(). If the time cannot be had or converted, the stamp is
// all zero.
void stamp_now(uint8_t out[4]) {
    const std::time_t now = std::time(nullptr);
    std::tm local;
    stamp_from_time(now == std::time_t(-1) ? nullptr : localtime_r(&now, &local), out);
}

void stamp_to_dos(const uint8_t stamp[4], uint16_t *dos_time, uint16_t *dos_date) {
    auto from_bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 15); };
    const long day = ferrule::le16(stamp);
    // Adds back the 2921 that put_stamp() takes off. gmtime_r() then merely splits the sum into
    // fields, so the stamp's own hour comes through: day 731 is 1 January 1980, date word 33.
    const std::time_t secs = std::time_t((day + 2921) * 86400L + from_bcd(stamp[2]) * 3600L + from_bcd(stamp[3]) * 60L);
    std::tm t;
    *dos_time = *dos_date = 0;
    // DOS dates start in 1980; an earlier stamp (or none) has no DOS date.
    if (!gmtime_r(&secs, &t) || t.tm_year + 1900 < 1980 || t.tm_year + 1900 > 2107) return;
    *dos_time = uint16_t(t.tm_hour * 2048 + t.tm_min * 32);
    *dos_date = uint16_t((t.tm_year + 1900 - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
}

std::optional<Params> params_from_spec(std::span<const uint8_t, 10> spec) {
    // Byte 1's low bits: 0 one side, else two; byte 4 the sector size as a
    // shift of 128, byte 6 the block size likewise.
    if (spec[4] > 5 || spec[6] < 3 || spec[6] > 7 || spec[3] == 0) return std::nullopt;
    Params p;
    p.secsize = 128u << spec[4];
    p.sectors = spec[3];
    p.systracks = spec[5];
    p.blocksize = 128u << spec[6];
    p.dirblocks = spec[7];
    const unsigned tracks = unsigned(spec[2]) * ((spec[1] & 3) ? 2u : 1u);
    // Equal would leave no data tracks, and fewer would wrap the unsigned subtraction below.
    if (tracks <= p.systracks) return std::nullopt;
    // A part block at the end is dropped: 40 tracks less 1, of 9 sectors of 512 bytes, hold 175.5
    // blocks of 1K, so 175.
    p.totalblocks = (tracks - p.systracks) * p.sectors * p.secsize / p.blocksize;
    if (!p.usable(p.secsize)) return std::nullopt;
    return p;
}

std::optional<Params> params_from_spec(const uint8_t *boot, const DSK_GEOMETRY &g) {
    // Byte 0 is the format type (0 to 3); a boot sector that is not a
    // specification starts with something else, often 0xE5 or code.
    if (boot[0] > 3) return std::nullopt;
    const unsigned heads = (boot[1] & 3) ? 2 : 1;
    // The shift is bounded before it is used.
    if (boot[2] != g.dg_cylinders || boot[3] != g.dg_sectors || boot[4] > 5 || (128u << boot[4]) != g.dg_secsize ||
        heads != g.dg_heads)
        return std::nullopt;
    auto p = params_from_spec(std::span<const uint8_t, 10>(boot, 10));
    // The ten-byte overload leaves the default version 3; a layout read from a boot sector is
    // taken as version 2.
    if (p) p->version = 2;
    return p;
}

// A 0 for the first four keys keeps the current value yet still returns true, so the key counts as
// known. No range is checked: call usable() once the keys are in.
bool set_param(Params &p, const std::string &key, unsigned v) {
    if (key == "blocksize") {
        if (v) p.blocksize = v;
    } else if (key == "dirblocks") {
        if (v) p.dirblocks = v;
    } else if (key == "totalblocks") {
        if (v) p.totalblocks = v;
    } else if (key == "version") {
        if (v) p.version = v;
    } else if (key == "systracks") {
        p.systracks = v;
    } else if (key == "skew") {
        p.skew = v;
    } else {
        return false;
    }
    return true;
}

std::optional<Params> params_from_geometry(const DSK_GEOMETRY &g) {
    // CPC system discs keep two tracks for the system; data discs none. Both
    // have 1K blocks and 64 directory entries.
    if (g.dg_secsize != 512 || g.dg_sectors != 9 || g.dg_heads != 1) return std::nullopt;
    // Block size and directory blocks stay at their defaults, 1024 and 2, which make the 64
    // entries.
    Params p;
    p.version = 2;
    if (g.dg_secbase == 0x41)
        p.systracks = 2;
    else if (g.dg_secbase == 0xC1)
        p.systracks = 0;
    else
        return std::nullopt;
    if (g.dg_cylinders <= p.systracks) return std::nullopt;
    // 40 cylinders give 171 blocks with two system tracks and 180 with none.
    p.totalblocks = unsigned((g.dg_cylinders - p.systracks) * 9u * 512u / p.blocksize);
    p.secsize = 512;
    p.sectors = 9;
    if (!p.usable(g.dg_secsize)) return std::nullopt;
    return p;
}

}  // namespace plinth::cpm
