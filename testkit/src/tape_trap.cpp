// Fast tape loading: when the CPU reaches the ROM's LD-BYTES, the next TAP
// block is handed over at once, with the memory, registers and flags that
// the routine itself would leave after reading that block off a real tape.
#include <testkit/spectrum.h>

#include <ferrule/le.h>

namespace testkit {

namespace {
// The first bytes of LD-BYTES (INC D; EX AF,AF'; DEC D; DI): the trap only
// stands in for the real routine.
constexpr uint8_t kLdBytesStart[4] = {0x14, 0x08, 0x15, 0xF3};

constexpr uint8_t kFlagS = 0x80, kFlagZ = 0x40, kFlagH = 0x10, kFlagPV = 0x04, kFlagN = 0x02, kFlagC = 0x01;

bool even_parity(uint8_t v) {
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  return !(v & 1);
}

// F after XOR L with a non-zero result (a flag or verify mismatch).
uint8_t flags_xor(uint8_t a) {
  return uint8_t((a & (kFlagS | 0x28)) | (a ? 0 : kFlagZ) | (even_parity(a) ? kFlagPV : 0));
}

// F after the closing CP $01 on the parity byte.
uint8_t flags_cp1(uint8_t a) {
  const uint8_t r = uint8_t(a - 1);
  uint8_t f = kFlagN;
  f |= r & kFlagS;
  if (r == 0) f |= kFlagZ;
  if ((a & 0x0F) < 1) f |= kFlagH;
  if ((a ^ 1) & (a ^ r) & 0x80) f |= kFlagPV;
  if (a < 1) f |= kFlagC;
  return f;  // bits 3 and 5 come from the operand, 1
}
}  // namespace

void Spectrum::insert_tap(std::vector<uint8_t> tap) {
  tape_ = std::move(tap);
  tape_pos_ = 0;
  tape_blocks_ = 0;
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
  const uint8_t* bytes = nullptr;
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
  const uint8_t wanted_flag = uint8_t(r.af >> 8);
  const bool load = r.af & kFlagC;  // clear: VERIFY
  uint16_t de = r.de, ix = r.ix;
  // INC D sets Z only for D = 0xFF, and the ROM then takes the flag byte for
  // data: the routine cannot check the flag of a block of 0xFF00 bytes or more.
  bool flag_pending = (de >> 8) != 0xFF;
  uint8_t parity = 0, last = uint8_t(r.hl), a = 0, f = 0;
  for (size_t i = 0;;) {
    if (i >= len) {
      // No more edges: LD-EDGE-2 times out and returns NC (A 0, Z and H set).
      a = 0;
      f = kFlagZ | kFlagH;
      break;
    }
    last = bytes[i++];
    parity ^= last;
    if (de == 0) {
      // That was the checksum: success when everything XORs to zero.
      a = parity;
      f = flags_cp1(parity);
      break;
    }
    if (flag_pending) {
      if (last != wanted_flag) {
        a = uint8_t(wanted_flag ^ last);
        f = flags_xor(a);
        break;
      }
      flag_pending = false;
      continue;
    }
    if (load) {
      poke(ix, last);
    } else if (peek(ix) != last) {
      a = uint8_t(peek(ix) ^ last);
      f = flags_xor(a);
      break;
    }
    ++ix;
    --de;
  }

  r.af = uint16_t(a << 8 | f);
  r.af_ = uint16_t(wanted_flag << 8 | kFlagZ | (load ? kFlagC : 0));
  r.hl = uint16_t(parity << 8 | last);
  r.de = de;
  r.ix = ix;
  r.bc = uint16_t(0xB0 << 8 | (r.bc & 0xFF));  // B: the edge timer's reload
  r.iff1 = r.iff2 = 0;                          // the routine runs under DI
  // SA/LD-RET restores the border, enables interrupts, checks BREAK and
  // returns to the caller with these flags, as after a real load.
  r.pc = kSaLdRet;
  set_regs(r);
  ula_out(0x0F);
  return true;
}

}  // namespace testkit
