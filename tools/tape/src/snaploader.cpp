#include "snaploader.h"

#include <initializer_list>

#include <ferrule/le.h>

namespace tape {

namespace {

// The loader's bytes, laid down in order into room of the long form's size.
class Code {
  public:
    void put(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) put(b);
    }
    void put(uint8_t b) {
        if (n_ < buf_.size()) buf_[n_++] = b;
    }
    void put_word(uint16_t w) { put({uint8_t(w), uint8_t(w >> 8)}); }
    std::vector<uint8_t> bytes() const { return {buf_.begin(), buf_.begin() + long(n_)}; }

  private:
    std::array<uint8_t, kLoaderLong> buf_{};
    size_t n_ = 0;
};

}  // namespace

std::vector<uint8_t> final_loader(const SNA_REGS &r, uint16_t base, bool short_form) {
    Code code;
    code.put({
        0xE1, 0xD1, 0xC1, 0xF1,  // POP HL; POP DE; POP BC; POP AF   (the alternate set)
        0x08, 0xD9,              // EX AF,AF'; EXX
        0xFD, 0xE1, 0xDD, 0xE1,  // POP IY; POP IX
        0xE1, 0xD1, 0xC1,        // POP HL; POP DE; POP BC
        0xF1, 0xD3, 0xFE,        // POP AF; OUT (0xFE),A               (border)
        0xF1, 0xED, 0x47,        // POP AF; LD I,A
        0xF1, 0xED, 0x4F,        // POP AF; LD R,A
        0xF1,                    // POP AF
    });
    if (!short_form) {
        code.put(0x31);  // LD SP,nn
        code.put_word(r.sp);
    }
    const uint8_t im = r.im == 0 ? 0x46 : r.im == 2 ? 0x5E : 0x56;
    code.put({0xED, im});
    code.put((r.iff & SNA_IFF2) ? 0xFB : 0xF3);  // EI or DI
    code.put({0xED, 0x45});                      // RETN
    // Room for the return addresses the ROM's loader pushes below the table
    // while it is still loading.
    code.put({0, 0, 0, 0, 0, 0});

    // R counts on while the loader fetches the instructions after LD R,A: POP
    // AF, the IM, the EI or DI and the RETN, and LD SP,nn in the long form.
    // Setting it that much lower, keeping bit 7 (which the count never
    // touches), leaves the snapshot's own value when the program resumes.
    const unsigned fetches = short_form ? 6 : 7;
    const uint8_t r_set = uint8_t((r.r & 0x80) | ((r.r - fetches) & 0x7F));

    // The first word sits where the ROM's loader pushed its own return
    // address; loading the snapshot overwrites it with the loader's address,
    // so the ROM routine returns here.
    const uint16_t table[14] = {
        base,
        r.hl_,
        r.de_,
        r.bc_,
        r.af_,
        r.iy,
        r.ix,
        r.hl,
        r.de,
        r.bc,
        uint16_t(r.border * 0x101),
        uint16_t(r.i * 0x101),
        uint16_t(r_set * 0x101),
        r.af,
    };
    for (uint16_t w : table) code.put_word(w);
    return code.bytes();
}

std::array<uint8_t, kBasicLength> basic_loader(uint16_t stack) {
    std::array<uint8_t, kBasicLength> prog = {
        // 10 REM, then machine code at PROG+5:
        //   DI; LD SP,stack; LD IX,0x3FE5; LD DE,49179; LD A,0x53; SCF; JP 0x0556
        // The block loads from 0x3FE5 so that its 27 header bytes fall on the
        // ROM and the 48K of memory lands at 0x4000.
        0x00,
        0x0A,
        19,
        0x00,
        0xEA,
        0xF3,
        0x31,
        0x00,
        0x00,
        0xDD,
        0x21,
        0xE5,
        0x3F,
        0x11,
        0x1B,
        0xC0,
        0x3E,
        0x53,
        0x37,
        0xC3,
        0x56,
        0x05,
        0x0D,
        // 20 LET x=kUsr (5+PEEK 23635+256*PEEK 23636): the code above, found
        // through the PROG system variable wherever BASIC starts.
        0x00,
        0x14,
        50,
        0x00,
        0xF1,
        'x',
        '=',
        0xC0,
        '(',
        '5',
        0x0E,
        0x00,
        0x00,
        0x05,
        0x00,
        0x00,
        '+',
        0xBE,
        '2',
        '3',
        '6',
        '3',
        '5',
        0x0E,
        0x00,
        0x00,
        0x53,
        0x5C,
        0x00,
        '+',
        '2',
        '5',
        '6',
        0x0E,
        0x00,
        0x00,
        0x00,
        0x01,
        0x00,
        '*',
        0xBE,
        '2',
        '3',
        '6',
        '3',
        '6',
        0x0E,
        0x00,
        0x00,
        0x54,
        0x5C,
        0x00,
        ')',
        0x0D,
    };
    ferrule::put_le16(prog.data() + 7, stack);
    return prog;
}

}  // namespace tape
