#include "snapcheck.h"

#include <cstdio>

#include <ferrule/file.h>
#include <tape/tape.h>

namespace discmint {

namespace {

constexpr unsigned kFinalLen = 14;    // the final-stage routine
constexpr unsigned kBelowStack = 16;  // where the loaders put it by default

// `before`, then `value` as 0x and four hexadecimal digits, then `after`.
std::string with_hex(const char *before, unsigned value, const char *after) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", value);
    return std::string(before) + hex + after;
}

}  // namespace

std::optional<std::string> resume_problem(uint16_t sp, unsigned long base) {
    // A snapshot resumes by RETN through the word at SP, so both its bytes
    // must be the snapshot's own memory, 4000h to FFFFh. Below 4000h the
    // address comes from the ROM (or, with a custom ROM, from the ROM image)
    // and SP = FFFFh takes its high byte from 0000h: either way the program
    // jumps somewhere it never was, and the +3 typically resets to its menu.
    // SP = 0 is no "empty stack at the top" either: whatever saved the
    // snapshot pushed the PC onto the stack, so SP can be at most FFFEh.
    if (sp < 0x4000 || sp == 0xFFFF)
        return with_hex("Snapshot's stack pointer (", sp, ") must be between 16384 and 65534 (0x4000-0xFFFE).\n");
    if (base == 0) {
        // Left to itself a loader puts the routine 16 bytes below SP whenever
        // SP is low enough for it to run there; from 4000h to 400Fh that is in
        // the ROM, where the routine cannot be written.
        if (sp < 0x4000 + kBelowStack)
            return with_hex("Final-stage loader will not fit below the stack at ", sp,
                            "; specify an address with -base.\n");
        return std::nullopt;
    }
    // The routine restores SP and returns through the word there: it must not
    // cover that word itself.
    if (base < sp + 2ul && sp < base + kFinalLen)
        return with_hex("Final-stage loader at ", unsigned(base),
                        " would overwrite the snapshot's return address; specify a different address with -base.\n");
    return std::nullopt;
}

std::optional<std::string> snapshot_problem(const std::string &path, unsigned long base) {
    uint8_t header[SNA_HEADER_LEN];
    {
        ferrule::File in = ferrule::open_file(path, "rb");
        if (!in || std::fread(header, 1, sizeof header, in.get()) != sizeof header) return std::nullopt;
    }
    SNA_REGS regs;
    sna_regs_decode(header, &regs);
    return resume_problem(regs.sp, base);
}

}  // namespace discmint
