// The CP/M 2.2 machine cpmrun runs a program on: a Z80 with 64K of RAM, page
// zero as the CCP leaves it, and the BDOS and BIOS served by the host at
// trapped addresses.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct _z80_cpu_context;

namespace cpmrun {

class Machine {
  public:
    // Where page zero points: the BDOS entry (the top of the program area) and
    // the BIOS jump table; the disc parameter block and allocation vector the
    // BDOS hands out live between them.
    static constexpr uint16_t kBdos = 0xFC06;
    static constexpr uint16_t kDpb = 0xFC10;
    static constexpr uint16_t kAlv = 0xFD00;
    static constexpr uint16_t kAlvSize = 512;  // one bit per block of 4096
    static constexpr uint16_t kBios = 0xFF00;
    static constexpr int kBiosEntries = 17;

    Machine();
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Lays out page zero and the program at 0x100; false when it does not fit
    // below the BDOS.
    bool load(std::span<const uint8_t> program);
    // The command tail at 0x80 and the default FCBs at 0x5C and 0x6C, as the
    // CCP fills them from the words after the program name; false when the
    // tail is longer than the 127 bytes it has.
    bool set_command_tail(const std::string &tail);

    // Exit: warm boot or BDOS 0. InputEnded: the console was read again after
    // the ^Z that marks the end of piped input.
    enum class End { Exit, Halt, TimeUp, InputEnded };
    struct Handlers {
        std::function<void(Machine &)> bdos;       // registers as the program left them
        std::function<void(Machine &, int)> bios;  // entry number 0-16
        std::function<void()> idle;                // now and then, for output flushing
    };
    End run(const Handlers &h, std::optional<std::chrono::steady_clock::time_point> deadline);
    // Ends the run after the call being served.
    void exit_program(End why = End::Exit) {
        exiting_ = true;
        why_ = why;
    }

    uint8_t peek(uint16_t a) const { return ram_[a]; }
    void poke(uint16_t a, uint8_t v) { ram_[a] = v; }
    // Blocks of memory; addresses wrap at 64K as on the Z80.
    std::vector<uint8_t> read(uint16_t addr, size_t len) const;
    // Writes back only the bytes that differ from `before`, so that two
    // overlapping blocks handed to one call both keep their changes.
    void write_changed(uint16_t addr, const std::vector<uint8_t> &before, const std::vector<uint8_t> &after);

    uint16_t reg(int r) const;
    void set_reg(int r, uint16_t v);
    uint8_t c() const { return uint8_t(reg(kBC)); }
    uint8_t e() const { return uint8_t(reg(kDE)); }
    uint16_t de() const { return reg(kDE); }
    // A BDOS result: HL, with A = L and B = H.
    void set_result(uint16_t hl);
    void set_a(uint8_t a);
    uint16_t pc() const;
    bool interrupts_enabled() const;

    static constexpr int kBC = 1, kDE = 2, kHL = 3;

  private:
    void ret();
    std::vector<uint8_t> ram_;
    _z80_cpu_context *cpu_ = nullptr;
    bool exiting_ = false;
    End why_ = End::Exit;
    friend struct Bus;
};

}  // namespace cpmrun
