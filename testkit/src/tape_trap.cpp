// Fast tape loading: when the CPU reaches the ROM's LD-BYTES, the next TAP
// block is handed over at once. The block is walked through the routine's
// own steps (LD-LOOP, LD-FLAG, LD-VERIFY, LD-8-BITS) so that memory, stack,
// registers and flags end as they would after reading that block from a
// real tape, as played by TapeSignal.
#include <testkit/spectrum.h>

#include <ferrule/le.h>

namespace testkit {

namespace {
// The first bytes of LD-BYTES (INC D; EX AF,AF'; DEC D; DI): the trap only
// stands in for the real routine.
constexpr uint8_t kLdBytesStart[4] = {0x14, 0x08, 0x15, 0xF3};
// Return addresses of LD-8-BITS's call to LD-EDGE-2 and of that one's call
// to LD-EDGE-1: the last words every byte read leaves below the stack.
constexpr uint16_t kLd8BitsRet = 0x05CD, kLdEdge2Ret = 0x05E6;
// C, the border colour and EAR level the routine tracks, once the sync
// pulses have passed: blue/yellow border, and a signal that starts low.
constexpr uint8_t kDataEdgeState = 0xFE;

constexpr uint8_t kS = 0x80, kZ = 0x40, kH = 0x10, kPV = 0x04, kN = 0x02, kC = 0x01, kXY = 0x28;

bool even_parity(uint8_t v) {
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return !(v & 1);
}

// F after a logical operation (XOR, OR) leaving v.
uint8_t flags_logic(uint8_t v) { return uint8_t((v & (kS | kXY)) | (v ? 0 : kZ) | (even_parity(v) ? kPV : 0)); }

// F after INC r leaving v, the carry kept.
uint8_t flags_inc(uint8_t v, uint8_t carry) {
    return uint8_t((v & (kS | kXY)) | (v ? 0 : kZ) | ((v & 0x0F) == 0 ? kH : 0) | (v == 0x80 ? kPV : 0) | carry);
}

// F after CP $01 with A = v; bits 3 and 5 come from the operand.
uint8_t flags_cp1(uint8_t v) {
    const uint8_t r = uint8_t(v - 1);
    return uint8_t(kN | (r & kS) | (r ? 0 : kZ) | ((v & 0x0F) == 0 ? kH : 0) | (v == 0x80 ? kPV : 0) |
                   (v == 0 ? kC : 0));
}

struct AF {
    uint8_t a, f;
};
}  // namespace

void Spectrum::insert_tap(std::vector<uint8_t> tap) {
    signal_.stop();
    tape_ = std::move(tap);
    tape_pos_ = 0;
    tape_blocks_ = 0;
}

void Spectrum::play_tap(std::vector<uint8_t> tap) {
    insert_tap({});
    signal_.start(std::move(tap), tape_time());
}

bool Spectrum::tape_finished() const { return tape_pos_ >= tape_.size(); }

bool Spectrum::trap(uint16_t pc) {
    if (pc != kLdBytes || tape_finished() || !tape_rom_paged()) return false;
    for (uint16_t i = 0; i < sizeof kLdBytesStart; ++i)
        if (peek(uint16_t(kLdBytes + i)) != kLdBytesStart[i]) return false;
    return load_block();
}

bool Spectrum::load_block() {
    // The block as it plays: a length word, then flag, data and checksum. A
    // block cut short by the end of the file plays what there is.
    const uint8_t *bytes = nullptr;
    size_t len = 0;
    const size_t left = tape_.size() - tape_pos_;
    if (left >= 2) {
        len = ferrule::le16(&tape_[tape_pos_]);
        if (len > left - 2) len = left - 2;
        bytes = &tape_[tape_pos_ + 2];
    }
    tape_pos_ = left >= 2 ? tape_pos_ + 2 + len : tape_.size();
    ++tape_blocks_;

    Z80Regs r = regs();
    // The routine's first push: SA/LD-RET as its own return address. Data
    // loaded over that stack slot changes where the routine returns to, which
    // loaders that load over their own stack rely on.
    const uint16_t sp = r.sp;
    poke16(uint16_t(sp - 2), kSaLdRet);

    const bool load = r.af & kC;  // clear: VERIFY
    uint16_t de = r.de, ix = r.ix;
    // INC D; EX AF,AF': the other AF holds the wanted flag, LOAD/VERIFY in its
    // carry and "flag byte still to come" as NZ. INC D sets Z only for
    // D = 0xFF: the routine cannot check the flag of a 0xFF00-byte block.
    AF saved{uint8_t(r.af >> 8), flags_inc(uint8_t((de >> 8) + 1), load ? kC : 0)};
    AF cur{};
    uint8_t c = kDataEdgeState, h = 0, l = 0;
    uint8_t b = 0xB0;  // the edge timer's reload after each good byte
    for (size_t i = 0;; ++i) {
        if (i >= len) {
            // No more edges: LD-EDGE-1 runs its timer B out to zero, and LD-8-BITS
            // returns NC with the marker bit still alone in L.
            cur = {0x00, kZ | kH};
            l = 0x01;
            b = 0x00;
            break;
        }
        l = bytes[i];
        h ^= l;
        cur = {uint8_t(de >> 8 | de), flags_logic(uint8_t(de >> 8 | de))};  // LD A,D; OR E
        if (cur.a == 0) {  // that was the checksum: the parity must come out 0
            cur = {h, flags_cp1(h)};
            break;
        }
        std::swap(cur, saved);  // LD-LOOP: EX AF,AF'
        if (!(cur.f & kZ)) {
            // LD-FLAG: RL C; XOR L; RET NZ. Then LD A,C; RRA; LD C,A leaves C as it
            // was, bit 7 cleared, and the LOAD/VERIFY flag back in the carry.
            c = uint8_t(c << 1 | (cur.f & kC));
            cur.a ^= l;
            cur.f = flags_logic(cur.a);
            if (cur.a) break;
            const uint8_t carry = c & 1;
            c >>= 1;
            cur = {c, uint8_t((cur.f & (kS | kZ | kPV)) | (c & kXY) | carry)};
            std::swap(cur, saved);  // INC DE; DEC DE; EX AF,AF'
            continue;
        }
        if (cur.f & kC) {
            poke(ix, l);
        } else {
            cur.a = uint8_t(peek(ix) ^ l);  // LD-VERIFY
            cur.f = flags_logic(cur.a);
            if (cur.a) break;
        }
        ++ix;
        --de;
        std::swap(cur, saved);  // LD-DEC: EX AF,AF'
    }
    poke16(uint16_t(sp - 4), kLd8BitsRet);
    poke16(uint16_t(sp - 6), kLdEdge2Ret);

    r.af = uint16_t(cur.a << 8 | cur.f);
    r.af_ = uint16_t(saved.a << 8 | saved.f);
    r.bc = uint16_t(b << 8 | c);
    r.de = de;
    r.hl = uint16_t(h << 8 | l);
    r.ix = ix;
    r.iff1 = r.iff2 = 0;  // the routine runs under DI
    // Normally to SA/LD-RET, which restores the border, enables interrupts,
    // checks BREAK and returns to the caller with these flags.
    r.pc = peek16(uint16_t(sp - 2));
    r.sp = sp;
    set_regs(r);
    ula_out(0x0F);
    return true;
}

}  // namespace testkit
