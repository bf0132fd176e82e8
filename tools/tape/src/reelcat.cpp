// reelcat: lists the header and headerless blocks of TAP and ZXT files by
// name, in a long directory style, or as the +3's own tape catalogue shows
// them.
#include <cerrno>
#include <cstring>
#include <string>

#include <ferrule/file.h>
#include <tape/tape.h>

#include "blocks.h"
#include "tools.h"

namespace tape {
namespace {

enum class Style { Names, Long, Plus3 };

struct Listing {
    Style style = Style::Names;
    bool heading = false;  // more than one file: each gets its name first
    const ToolIo &io;
};

// Control codes and top-bit bytes in a name are shown as octal escapes, so a
// loader named with colour codes still lists on one readable line.
void print_name(std::FILE *out, const TAPE_HEADER &h) {
    for (uint8_t c : h.name) {
        if (c >= 0x20 && c < 0x7F)
            std::fputc(c, out);
        else
            std::fprintf(out, "\\0%o", unsigned(c));
    }
}

const char *long_type(uint8_t type) {
    switch (type) {
        case TAPE_TYPE_PROGRAM: return "BASIC  ";
        case TAPE_TYPE_NUMBERS: return "Numeric";
        case TAPE_TYPE_CHARACTERS: return "String ";
        case TAPE_TYPE_BYTES: return "Bytes  ";
        default: return "Unknown";
    }
}

// An array's header carries the name byte of the array's variable in the
// high byte of parameter 1 (the low byte is unused and usually 0). Its low
// five bits are the letter; the top bits only tell numbers from characters.
char array_letter(const TAPE_HEADER &h) { return char(0x60 | ((h.param1 >> 8) & 0x1F)); }

void print_header(const Listing &l, const uint8_t bytes[TAPE_HEADER_LEN]) {
    TAPE_HEADER h;
    tape_header_decode(bytes, &h);
    std::FILE *out = l.io.out;
    switch (l.style) {
        case Style::Names: print_name(out, h); break;
        case Style::Long:
            std::fprintf(out, "-r--r--r-- %s %5u ", long_type(h.type), unsigned(h.length));
            print_name(out, h);
            break;
        case Style::Plus3:
            switch (h.type) {
                case TAPE_TYPE_PROGRAM:
                    std::fputs("Program: ", out);
                    print_name(out, h);
                    if (h.param1 <= 32767) std::fprintf(out, " LINE %d ", int(h.param1));
                    break;
                case TAPE_TYPE_NUMBERS:
                    std::fputs("Number array: ", out);
                    print_name(out, h);
                    std::fprintf(out, " DATA %c()", array_letter(h));
                    break;
                case TAPE_TYPE_CHARACTERS:
                    std::fputs("Character array: ", out);
                    print_name(out, h);
                    std::fprintf(out, " DATA %c()$", array_letter(h));
                    break;
                case TAPE_TYPE_BYTES:
                    std::fputs("Bytes: ", out);
                    print_name(out, h);
                    std::fprintf(out, " CODE %u,%u", unsigned(h.param1), unsigned(h.length));
                    break;
                default:
                    std::fputs("Unknown: ", out);
                    print_name(out, h);
                    std::fprintf(out, " Type=%u Length=%u", unsigned(h.type), unsigned(h.length));
                    break;
            }
            break;
    }
    std::fputc('\n', out);
}

void print_headerless(const Listing &l, const BlockStart &b) {
    std::FILE *out = l.io.out;
    const bool snap = b.is_snapshot();
    switch (l.style) {
        case Style::Names: std::fputs(snap ? "[Headerless .SNA snapshot]\n" : "[Headerless]\n", out); break;
        case Style::Long:
            std::fputs("-r--r--r-- ", out);
            if (snap)
                std::fprintf(out, "Snap    %5u (Headerless .SNA snapshot)\n", b.length);
            else
                std::fprintf(out, "[0x%02x]  %5u (Headerless block)\n", unsigned(b.flag), b.length);
            break;
        case Style::Plus3:
            if (snap)
                std::fputs("Headerless block: .SNA snapshot\n", out);
            else
                std::fprintf(out, "Headerless block: Type=%u length=%u\n", unsigned(b.flag), b.length);
            break;
    }
}

// Reads the rest of a block after its flag (payload and checksum) and notes
// a checksum that does not match. False when the tape ends or fails first.
bool check_block(const Listing &l, std::FILE *f, const BlockStart &b) {
    if (b.length < 2) return pass_bytes(f, long(b.length) - 1);  // no room for a checksum
    uint8_t sum = b.flag;
    if (!pass_bytes(f, long(b.length) - 2, &sum)) return false;
    const int stored = std::fgetc(f);
    if (stored == EOF) return false;
    if (uint8_t(stored) != sum)
        std::fprintf(l.io.out, "[Bad checksum: 0x%02x, should be 0x%02x]\n", unsigned(stored), unsigned(sum));
    return true;
}

void check_header(const Listing &l, const uint8_t header[TAPE_HEADER_LEN + 1]) {
    uint8_t sum = TAP_FLAG_HEADER;
    for (int n = 0; n < TAPE_HEADER_LEN; ++n) sum ^= header[n];
    if (sum != header[TAPE_HEADER_LEN])
        std::fprintf(l.io.out, "[Bad checksum: 0x%02x, should be 0x%02x]\n", unsigned(header[TAPE_HEADER_LEN]),
                     unsigned(sum));
}

// False when the tape ends inside a block or cannot be read.
bool list_blocks(const Listing &l, std::FILE *f, long remaining) {
    BlockStart b;
    // The remaining length only ever ends a listing by reaching 0 exactly; a
    // ZXT's length counts its own header, so such a file is read to its end.
    while (remaining != 0) {
        Start s = read_block_start(f, b);
        if (s != Start::Block) return s == Start::End;
        if (b.length == 0) return true;
        if (!b.is_header()) {
            print_headerless(l, b);
            if (!check_block(l, f, b)) return false;
            remaining -= long(b.length) + 2;
            continue;
        }
        // A run of headers: each is listed, and the data block after the last
        // one is passed over unlisted.
        for (;;) {
            uint8_t header[TAPE_HEADER_LEN + 1];
            if (std::fread(header, 1, sizeof header, f) != sizeof header) return false;
            print_header(l, header);
            check_header(l, header);
            remaining -= TAPE_HEADER_LEN + 4;
            s = read_block_start(f, b);
            if (s != Start::Block) return s == Start::End;
            if (!b.is_header()) break;
            std::fputs("[No data block follows header]\n", l.io.out);
        }
        if (b.length == 0) return true;
        if (!check_block(l, f, b)) return false;
        remaining -= long(b.length) + 2;
    }
    return true;
}

// 0, or 1 when the file cannot be opened or read to its end.
int list_file(const Listing &l, const std::string &prog, const char *name) {
    long length = 0;
    ferrule::File f{tape_file_open(name, "rb", nullptr, &length)};
    if (!f) {
        std::fprintf(l.io.err, "Couldn't open %s: %s\n", name, std::strerror(errno));
        return 1;
    }
    if (l.heading) std::fprintf(l.io.out, "\n%s:\n", name);
    if (list_blocks(l, f.get(), length)) return 0;
    std::fflush(l.io.out);
    std::fprintf(l.io.err, "%s: %s: %s\n", prog.c_str(), name, short_read_reason(f.get()).c_str());
    return 1;
}

// One pass over the arguments: sets the style, and returns the number of
// files after calling `each` for every one.
int scan(int argc, char **argv, Style &style, bool &version, bool &help,
         const std::function<void(const char *)> &each) {
    int files = 0;
    scan_words(
        argc, argv,
        [&](const char *a) {
            if (a[1] == 'l' || a[1] == 'L') style = Style::Long;
            if (a[1] == '3') style = Style::Plus3;
            if (is_version_option(a)) version = true;
            if (is_help_option(a)) help = true;
            return true;
        },
        [&](const char *a) {
            ++files;
            each(a);
        });
    return files;
}

}  // namespace

int reelcat_main(int argc, char **argv, const ToolIo &io) {
    const std::string prog = program_name(argc, argv, "reelcat");
    Listing l{Style::Names, false, io};
    bool version = false, help = false;
    const int files = scan(argc, argv, l.style, version, help, [](const char *) {});
    if (version) {
        print_version(io.out, "reelcat");
        return 0;
    }
    if (help || files == 0) {
        std::fprintf(help ? io.out : io.err, "Syntax: %s { -l | -3 } tapfile tapfile ...\n", prog.c_str());
        return help ? 0 : 1;
    }
    l.heading = files > 1;
    int status = 0;
    scan(argc, argv, l.style, version, help, [&](const char *name) { status |= list_file(l, prog, name); });
    return status;
}

}  // namespace tape
