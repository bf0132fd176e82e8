// The key=value syntax of definition files: parsing, writing, and reading a
// whole file of "[name]" sections.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dskdefs.h"

namespace plinth {

namespace {

constexpr size_t kMaxLine = 159;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The line without its end and its comment.
std::string clean_line(std::string line) {
    if (size_t at = line.find_first_of("\r\n"); at != std::string::npos) line.erase(at);
    if (size_t at = line.find_first_of(";#"); at != std::string::npos) line.erase(at);
    return line;
}

// Leading digits, as atoi reads them; anything else counts as 0.
long number(const std::string &v) { return std::strtol(v.c_str(), nullptr, 10); }

// "A value of 0 leaves the field" applies to the value the field can hold:
// fmtgap=256 stores 0 in a byte, so it must leave the gap too, or what the
// writer puts out would not read back.
template <class Field> void set_unless_zero(Field &field, const std::string &v) {
    if (const Field n = Field(number(v))) field = n;
}

// "y" or "n" in either case, and nothing else: -1 otherwise.
int yes_no(const std::string &v) {
    if (v.size() != 1) return -1;
    const char c = char(std::tolower(static_cast<unsigned char>(v[0])));
    return c == 'y' ? 1 : c == 'n' ? 0 : -1;
}

bool is(const std::string &key, const char *name) { return strcasecmp(key.c_str(), name) == 0; }

}  // namespace

DSK_GEOMETRY definition_base() {
    // Standard format 0, "pcw180"; dsk_std_format cannot be asked here, as it
    // loads the definitions first.
    return DSK_GEOMETRY{SIDES_ALT, 40, 1, 9, 1, 512, RATE_SD, 0x2A, 0x52, 0, 0, 0};
}

void parse_geometry_line(const char *text, DSK_GEOMETRY *g, std::string *desc) {
    if (!text || !g) return;
    const std::string line = clean_line(text);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    std::string key = line.substr(0, eq);
    if (size_t at = key.find_first_of(" \t"); at != std::string::npos) key.erase(at);
    size_t from = eq + 1;
    while (from < line.size() && blank(line[from])) ++from;
    if (is(key, "description")) {
        if (desc) *desc = line.substr(from);
        return;
    }
    // Blanks before a comment are not part of a word or number.
    size_t to = line.size();
    while (to > from && blank(line[to - 1])) --to;
    const std::string value = line.substr(from, to - from);

    if (is(key, "sidedness") || is(key, "sides")) {
        if (is(value, "alt"))
            g->dg_sidedness = SIDES_ALT;
        else if (is(value, "outback"))
            g->dg_sidedness = SIDES_OUTBACK;
        else if (is(value, "outout"))
            g->dg_sidedness = SIDES_OUTOUT;
    } else if (is(key, "cylinders")) {
        set_unless_zero(g->dg_cylinders, value);
    } else if (is(key, "heads")) {
        set_unless_zero(g->dg_heads, value);
    } else if (is(key, "sectors")) {
        set_unless_zero(g->dg_sectors, value);
    } else if (is(key, "secbase")) {
        g->dg_secbase = dsk_psect_t(number(value));
    } else if (is(key, "secsize")) {
        set_unless_zero(g->dg_secsize, value);
    } else if (is(key, "datarate")) {
        if (is(value, "hd"))
            g->dg_datarate = RATE_HD;
        else if (is(value, "dd"))
            g->dg_datarate = RATE_DD;
        else if (is(value, "sd"))
            g->dg_datarate = RATE_SD;
        else if (is(value, "ed"))
            g->dg_datarate = RATE_ED;
    } else if (is(key, "rwgap")) {
        set_unless_zero(g->dg_rwgap, value);
    } else if (is(key, "fmtgap")) {
        set_unless_zero(g->dg_fmtgap, value);
    } else if (is(key, "fm")) {
        if (int yn = yes_no(value); yn >= 0) g->dg_fm = yn;
    } else if (is(key, "multitrack")) {
        if (int yn = yes_no(value); yn >= 0) g->dg_nomulti = !yn;
    } else if (is(key, "skipdeleted")) {
        if (int yn = yes_no(value); yn >= 0) g->dg_noskip = !yn;
    }
}

void write_geometry(std::FILE *fp, const DSK_GEOMETRY *g, const char *desc) {
    if (!fp || !g) return;
    if (desc) std::fprintf(fp, "description=%s\n", desc);
    switch (g->dg_sidedness) {
        case SIDES_OUTBACK: std::fputs("sides=outback\n", fp); break;
        case SIDES_OUTOUT: std::fputs("sides=outout\n", fp); break;
        default: std::fputs("sides=alt\n", fp); break;
    }
    std::fprintf(fp, "cylinders=%d\n", int(g->dg_cylinders));
    std::fprintf(fp, "heads=%d\n", int(g->dg_heads));
    std::fprintf(fp, "sectors=%d\n", int(g->dg_sectors));
    std::fprintf(fp, "secbase=%d\n", int(g->dg_secbase));
    std::fprintf(fp, "secsize=%ld\n", long(g->dg_secsize));
    switch (g->dg_datarate) {
        case RATE_HD: std::fputs("datarate=HD\n", fp); break;
        case RATE_DD: std::fputs("datarate=DD\n", fp); break;
        case RATE_ED: std::fputs("datarate=ED\n", fp); break;
        default: std::fputs("datarate=SD\n", fp); break;
    }
    std::fprintf(fp, "rwgap=%d\n", int(g->dg_rwgap));
    std::fprintf(fp, "fmtgap=%d\n", int(g->dg_fmtgap));
    std::fprintf(fp, "fm=%c\n", g->dg_fm ? 'Y' : 'N');
    std::fprintf(fp, "multitrack=%c\n", g->dg_nomulti ? 'N' : 'Y');
    std::fprintf(fp, "skipdeleted=%c\n", g->dg_noskip ? 'N' : 'Y');
}

dsk_err_t read_definitions(std::FILE *fp, FormatDefinitions &defs) {
    if (!fp) return DSKE_BAD_POINTER;
    // Whole lines, each cut to the longest a definition line may be: the
    // rest of an over-long line is dropped, never read as a line of its own.
    std::vector<std::string> lines;
    std::string cur;
    for (int c; (c = std::getc(fp)) != EOF;) {
        if (c == '\n') {
            lines.push_back(clean_line(cur.substr(0, kMaxLine)));
            cur.clear();
        } else if (cur.size() <= kMaxLine) {
            cur.push_back(char(c));
        }
    }
    if (std::ferror(fp)) return DSKE_SYSTEM;
    if (!cur.empty()) lines.push_back(clean_line(cur.substr(0, kMaxLine)));

    std::forward_list<DefinedFormat> read;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &head = lines[i];
        if (head.empty() || head[0] != '[' || (head.size() > 1 && head[1] == '-')) continue;
        const size_t close = head.find(']');
        DefinedFormat f{head.substr(1, close == std::string::npos ? close : close - 1), definition_base(), {}};
        for (size_t j = i + 1; j < lines.size() && (lines[j].empty() || lines[j][0] != '['); ++j)
            parse_geometry_line(lines[j].c_str(), &f.geom, &f.desc);
        read.push_front(std::move(f));
    }
    defs.formats.splice_after(defs.formats.before_begin(), read);
    return DSKE_OK;
}

}  // namespace plinth
