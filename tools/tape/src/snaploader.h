// The code that brings a 48K snapshot back to life from tape: a BASIC
// program whose machine code loads the whole snapshot in one block through
// the ROM, and the final loader, placed inside the snapshot's own memory,
// that restores every register and returns into the program.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include <tape/tape.h>

namespace tape {

// Lengths of the two forms of the final loader. The short form leaves out
// LD SP,nn and fits exactly below the snapshot's stack, where the pops
// themselves leave SP at its value.
constexpr unsigned kLoaderLong = 65, kLoaderShort = 62;
// Where the register table starts in each form.
constexpr unsigned kTableLong = 37, kTableShort = 34;

// The final loader for the snapshot's registers, to stand at `base`.
std::vector<uint8_t> final_loader(const SNA_REGS &regs, uint16_t base, bool short_form);

// The 77-byte BASIC program; `stack` is where its machine code puts SP
// before it jumps into the ROM's loader (just above the table's first word).
constexpr unsigned kBasicLength = 77;
std::array<uint8_t, kBasicLength> basic_loader(uint16_t stack);

}  // namespace tape
