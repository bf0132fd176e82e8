/*
 * Emulates the Z80 and its memory, and hands system calls to host callbacks. load() lays out
 * memory and registers, set_command_tail() then fills in the arguments, and run() steps the CPU
 * until something ends the program. Before a step run() looks at the PC: at a trapped address it
 * calls a handler instead and returns to the caller through ret(). Handlers see the program's
 * state through the register and memory accessors, and end the run with exit_program().
 */
#include "machine.h"

#include <algorithm>
#include <cctype>
#include <new>

#include <z80ex/z80ex.h>

namespace cpmrun {

// Callbacks for z80ex, which passes back the Machine given as user data. Addresses are 16 bits
// wide and ram_ has 0x10000 bytes, so no access needs a bounds check.
struct Bus {
    static Z80EX_BYTE mread(Z80EX_CONTEXT *, Z80EX_WORD addr, int, void *u) {
        return static_cast<Machine *>(u)->ram_[addr];
    }
    static void mwrite(Z80EX_CONTEXT *, Z80EX_WORD addr, Z80EX_BYTE v, void *u) {
        static_cast<Machine *>(u)->ram_[addr] = v;
    }
    // No ports: a CP/M program talks to the machine through the BDOS.
    static Z80EX_BYTE pread(Z80EX_CONTEXT *, Z80EX_WORD, void *) { return 0xFF; }
    static void pwrite(Z80EX_CONTEXT *, Z80EX_WORD, Z80EX_BYTE, void *) {}
    static Z80EX_BYTE intread(Z80EX_CONTEXT *, void *) { return 0xFF; }
};

namespace {
constexpr uint16_t kTpa = 0x100;
constexpr uint16_t kFcb1 = 0x5C, kFcb2 = 0x6C, kTail = 0x80;
// Checking the clock every instruction would cost more than the program.
constexpr int kSliceInstructions = 1 << 16;
}  // namespace

Machine::Machine() : ram_(0x10000, 0) {
    cpu_ =
        z80ex_create(&Bus::mread, this, &Bus::mwrite, this, &Bus::pread, this, &Bus::pwrite, this, &Bus::intread, this);
    if (!cpu_) throw std::bad_alloc();
}

Machine::~Machine() { z80ex_destroy(cpu_); }

// Call this before set_command_tail(), since it clears all RAM and sets an empty tail.
bool Machine::load(std::span<const uint8_t> program) {
    // The stack starts below the BDOS with a return address of 0 on it, so a
    // program may end with RET as with the CCP.
    constexpr uint16_t kStack = kBdos - 6;
    // The stack word sits at 0xFBFE, so at most 0xFBFE - 0x100 = 64254 bytes fit. A refused
    // program leaves the machine untouched.
    if (program.size() > size_t(kStack - 2 - kTpa)) return false;
    std::fill(ram_.begin(), ram_.end(), 0);
    ram_[0] = 0xC3;  // JP WBOOT
    ram_[1] = uint8_t(kBios + 3);
    ram_[2] = uint8_t((kBios + 3) >> 8);
    ram_[5] = 0xC3;  // JP BDOS
    ram_[6] = uint8_t(kBdos);
    ram_[7] = uint8_t(kBdos >> 8);
    // run() traps on the PC, not on this byte, so a program that overwrites it still reaches the
    // handler.
    ram_[kBdos] = 0xC9;
    for (int i = 0; i < kBiosEntries; ++i) {
        const size_t at = size_t(kBios + 3 * i);
        ram_[at] = 0xC9;  // trapped before it runs
    }
    std::copy(program.begin(), program.end(), ram_.begin() + kTpa);
    set_command_tail("");
    z80ex_reset(cpu_);
    // Has to follow the reset, which sets registers itself. The word at this SP is already 0 from
    // the fill, so a final RET lands on address 0 and ends the run.
    set_reg(regSP, kStack - 2);
    set_reg(regPC, kTpa);
    exiting_ = false;
    why_ = End::Exit;
    return true;
}

bool Machine::set_command_tail(const std::string &tail) {
    std::string upper;
    for (char ch : tail) upper += char(std::toupper(static_cast<unsigned char>(ch)));
    if (!upper.empty()) upper.insert(upper.begin(), ' ');  // the CCP keeps the space after the command
    // The size includes the added space, so 126 characters of arguments fit. Nothing has been
    // written yet when this fails.
    if (upper.size() > 127) return false;
    ram_[kTail] = uint8_t(upper.size());
    for (size_t i = 0; i < 127; ++i) ram_[kTail + 1 + i] = i < upper.size() ? uint8_t(upper[i]) : 0;

    // The first two words as FCBs: an optional drive, the 8.3 name, each "*"
    // filling the rest of its field with "?".
    auto fill_fcb = [this](uint16_t at, std::string word) {
        std::fill(ram_.begin() + at, ram_.begin() + at + 16, 0);
        std::fill(ram_.begin() + at + 1, ram_.begin() + at + 12, ' ');
        if (word.size() >= 2 && word[1] == ':' && word[0] >= 'A' && word[0] <= 'P') {
            // 0 stays for the default drive; "B:" gives 2.
            ram_[at] = uint8_t(word[0] - 'A' + 1);
            word.erase(0, 2);
        }
        word = word.substr(0, word.find_first_of("=;<>,|[]"));
        auto field = [&](const std::string &part, int offset, int width) {
            for (int i = 0; i < width && size_t(i) < part.size(); ++i) {
                if (part[size_t(i)] == '*') {
                    // "A*.TXT" becomes A, seven "?" and TXT.
                    std::fill(ram_.begin() + at + offset + i, ram_.begin() + at + offset + width, '?');
                    return;
                }
                ram_[size_t(at + offset + i)] = uint8_t(part[size_t(i)]);
            }
        };
        const size_t dot = word.find('.');
        field(word.substr(0, dot), 1, 8);
        if (dot != std::string::npos) field(word.substr(dot + 1), 9, 3);
    };
    std::string words[2];
    size_t pos = 0;
    for (auto &w : words) {
        pos = upper.find_first_not_of(' ', pos);
        if (pos == std::string::npos) break;
        const size_t end = upper.find(' ', pos);
        w = upper.substr(pos, end - pos);
        // After the last word this is npos, which makes the next search fail and leaves the second
        // FCB blank.
        pos = end;
    }
    fill_fcb(kFcb1, words[0]);
    fill_fcb(kFcb2, words[1]);
    ram_[0x7C] = 0;  // the first FCB's current record
    return true;
}

// The bdos and bios handlers must be set; idle may be empty.
Machine::End Machine::run(const Handlers &h, std::optional<std::chrono::steady_clock::time_point> deadline) {
    bool in_prefix = false;
    for (;;) {
        for (int n = 0; n < kSliceInstructions; ++n) {
            const uint16_t at = pc();
            // z80ex_step() can stop after a prefix byte, with the PC inside an instruction; a trap
            // there would cut the instruction in two.
            if (!in_prefix) {
                if (at == 0) return End::Exit;  // warm boot
                if (at == 5 || at == kBdos) {
                    h.bdos(*this);
                    // Tested before ret(), so the PC stays at the trapped address when the program
                    // ends.
                    if (exiting_) return why_;
                    ret();
                    continue;
                }
                // Just the first byte of a 3-byte slot counts: 0xFF0C is entry 4, 0xFF0D is none.
                if (at >= kBios && at < kBios + 3 * kBiosEntries && (at - kBios) % 3 == 0) {
                    const int entry = (at - kBios) / 3;
                    if (entry <= 1) return End::Exit;  // BOOT, WBOOT
                    h.bios(*this, entry);
                    if (exiting_) return why_;
                    ret();
                    continue;
                }
            }
            z80ex_step(cpu_);
            in_prefix = z80ex_last_op_type(cpu_) != 0;
            // Nothing here raises an interrupt, so a HALT would wait forever.
            if (z80ex_doing_halt(cpu_)) return End::Halt;
        }
        if (h.idle) h.idle();
        // Seen once per slice, so a handler that blocks also delays the time limit.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return End::TimeUp;
    }
}

std::vector<uint8_t> Machine::read(uint16_t addr, size_t len) const {
    std::vector<uint8_t> out(len);
    for (auto &b : out) b = ram_[addr++];
    return out;
}

// `before` must be at least as long as `after`. The comparison is with `before`, not with what RAM
// holds now.
void Machine::write_changed(uint16_t addr, const std::vector<uint8_t> &before, const std::vector<uint8_t> &after) {
    for (size_t i = 0; i < after.size(); ++i, ++addr)
        if (after[i] != before[i]) ram_[addr] = after[i];
}

// r is a Z80_REG_T value, so kBC, kDE and kHL in the header must match the library's numbering.
uint16_t Machine::reg(int r) const { return z80ex_get_reg(cpu_, Z80_REG_T(r)); }
void Machine::set_reg(int r, uint16_t v) { z80ex_set_reg(cpu_, Z80_REG_T(r), v); }
uint16_t Machine::pc() const { return z80ex_get_reg(cpu_, regPC); }
bool Machine::interrupts_enabled() const { return z80ex_get_reg(cpu_, regIFF1) != 0; }

// 0x1234 gives A = 0x34 and B = 0x12; C and the flags keep their values.
void Machine::set_result(uint16_t hl) {
    set_reg(regHL, hl);
    set_a(uint8_t(hl));
    set_reg(regBC, uint16_t((hl & 0xFF00) | (reg(regBC) & 0xFF)));
}

void Machine::set_a(uint8_t a) { set_reg(regAF, uint16_t(a << 8 | (reg(regAF) & 0xFF))); }

// Pops the return address as a Z80 RET does, low byte first; the casts wrap a stack that crosses
// 0xFFFF.
void Machine::ret() {
    const uint16_t sp = reg(regSP);
    set_reg(regPC, uint16_t(ram_[sp] | ram_[uint16_t(sp + 1)] << 8));
    set_reg(regSP, uint16_t(sp + 2));
}

}  // namespace cpmrun
