/*
 * Builds complete +3DOS files in memory: a tokenised BASIC program and two machine-code loaders.
 * The program is put together line by line in a byte vector, each Line adding itself at the end,
 * so lines must be appended in rising order. The loaders come ready assembled from arrays. All
 * three pass through with_header, which puts the +3DOS header in front. The program loads one
 * loader by name and calls it at the address it was loaded to.
 */
#include "loaders.h"

#include <string>
#include <string_view>

#include <tape/tape.h>

#include "loader_code.h"  // kBooterCode, kKickerCode: the assembled z80/ sources

namespace discmint {

namespace {

// Tokens of +3 BASIC that the DISK programs use.
enum : uint8_t {
    kAt = 0xAC,
    kCode = 0xAF,
    kUsr = 0xC0,
    INK = 0xD9,
    PAPER = 0xDA,
    BRIGHT = 0xDC,
    kBorder = 0xE7,
    kLoad = 0xEF,
    kPoke = 0xF4,
    kPrint = 0xF5,
    kClear = 0xFD,
};
constexpr uint8_t kUdgA = 0x90, kUdgB = 0x91, kFullBlock = 0x8F;

// Builds a line of tokenised BASIC: numbers are written as their digits
// followed by the hidden five-byte form that the interpreter reads.
class Line {
  public:
    Line &tok(uint8_t t) {
        body_.push_back(t);
        return *this;
    }
    Line &ch(char c) {
        body_.push_back(uint8_t(c));
        return *this;
    }
    // The hidden form is 0Eh, 0, a sign byte of 0, the value low byte first, and 0: 25344 (6300h)
    // gives 0E 00 00 00 63 00. It holds whole numbers up to 65535.
    Line &num(unsigned v) {
        for (char c : std::to_string(v)) body_.push_back(uint8_t(c));
        body_.insert(body_.end(), {0x0E, 0x00, 0x00, uint8_t(v), uint8_t(v >> 8), 0x00});
        return *this;
    }
    Line &str(std::basic_string_view<uint8_t> s) {
        body_.push_back('"');
        body_.insert(body_.end(), s.begin(), s.end());
        body_.push_back('"');
        return *this;
    }
    Line &text(std::string_view s) { return str({reinterpret_cast<const uint8_t *>(s.data()), s.size()}); }
    // BASIC stores the line number high byte first but the length low byte first, and the length
    // counts the closing 0Dh. That byte is added here, so append a Line once.
    void append_to(std::vector<uint8_t> &prog, unsigned number) {
        body_.push_back(0x0D);
        prog.insert(prog.end(),
                    {uint8_t(number >> 8), uint8_t(number), uint8_t(body_.size()), uint8_t(body_.size() >> 8)});
        prog.insert(prog.end(), body_.begin(), body_.end());
    }

  private:
    std::vector<uint8_t> body_;
};

std::vector<uint8_t> with_header(uint8_t type, const std::vector<uint8_t> &data, uint16_t p1, uint16_t p2) {
    std::vector<uint8_t> file(PLUS3DOS_HEADER_LEN);
    plus3dos_header_make(file.data(), type, uint16_t(data.size()), p1, p2);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

}  // namespace

std::vector<uint8_t> disk_file(bool custom_rom) {
    // One below the load address, so that CLEAR keeps BASIC and its stack out of the loader's
    // memory.
    const unsigned clear = custom_rom ? 32767 : 25343;
    const unsigned load = custom_rom ? kKickerLoad : kBooterLoad;
    std::vector<uint8_t> p;
    Line()
        .tok(kBorder)
        .num(7)
        .ch(':')
        .tok(PAPER)
        .num(7)
        .ch(':')
        .tok(INK)
        .num(0)
        .ch(':')
        .tok(kClear)
        .num(clear)
        .append_to(p, 10);
    // The user-defined graphics start at 5B7Ch.
    Line().tok(kPoke).num(23675).ch(',').num(124).ch(':').tok(kPoke).num(23676).ch(',').num(91).append_to(p, 20);
    Line l30;
    l30.tok(kPrint)
        .tok(kAt)
        .num(21)
        .ch(',')
        .num(0)
        .ch(';')
        .tok(BRIGHT)
        .num(1)
        .ch(';')
        .tok(PAPER)
        .num(0)
        .ch(';')
        .tok(INK)
        .num(7)
        .ch(';')
        .text("Snapshot loader           ")
        .ch(';');
    // The 26 characters of text and these six blocks fill the row's 32 columns.
    const uint8_t a[] = {kUdgA}, b[] = {kUdgB}, last[] = {kUdgA, kFullBlock};
    l30.tok(INK).num(2).ch(';').str({a, 1}).ch(';').tok(PAPER).num(6).ch(';').str({b, 1}).ch(';');
    l30.tok(INK).num(4).ch(';').str({a, 1}).ch(';').tok(PAPER).num(5).ch(';').str({b, 1}).ch(';');
    l30.tok(INK).num(0).ch(';').str({last, 2});
    l30.append_to(p, 30);
    Line().tok(kPrint).tok(kAt).num(0).ch(',').num(0).ch(';').append_to(p, 40);
    // Both names have ten characters and both addresses five digits, so either variant comes to
    // kDiskProgramLen bytes.
    Line().tok(kLoad).text(custom_rom ? "kicker.zxb" : "booter.zxb").tok(kCode).num(load).append_to(p, 50);
    Line().tok(kPrint).tok(kUsr).num(load).append_to(p, 60);
    // For a program the parameters are the start line and the offset of the variables: 0 runs it
    // from its first line, and the full size means that no variables follow.
    return with_header(TAPE_TYPE_PROGRAM, p, 0, uint16_t(p.size()));
}

std::vector<uint8_t> booter_file() {
    // The load address in the header can stay 0, as the program's LOAD names its own.
    return with_header(TAPE_TYPE_BYTES, {std::begin(kBooterCode), std::end(kBooterCode)}, 0, 0);
}

std::vector<uint8_t> kicker_file() {
    return with_header(TAPE_TYPE_BYTES, {std::begin(kKickerCode), std::end(kKickerCode)}, 0, 0);
}

static_assert(sizeof kBooterCode == kBooterLen && sizeof kKickerCode == kKickerLen,
              "the loaders' sizes are fixed: the DISK programs and the patched offsets rely on them");

}  // namespace discmint
