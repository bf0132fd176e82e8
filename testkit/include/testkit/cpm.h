// A bare CP/M 2.2 machine: 64K of RAM, the program at 0x100, the BDOS entry
// at 5 handled by the host, and a jump to 0 (warm boot) ending the run.
#pragma once
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <testkit/machine.h>

namespace testkit {

class CpmMachine : public Machine {
  public:
    // Where the page-zero vectors point: the BDOS entry (also trapped) and the
    // BIOS jump table. The program's stack starts just below the BDOS.
    static constexpr uint16_t kBdos = 0xFE06;
    static constexpr uint16_t kBios = 0xFF00;

    CpmMachine();

    // Clears memory, lays out page zero, copies the program to 0x100 and sets
    // the registers as the CCP leaves them (PC 0x100, a return address of 0 on
    // the stack). Throws std::length_error when the program does not fit.
    void load_com(std::span<const uint8_t> program);
    // The command tail at 0x80 and the two default FCBs at 0x5C and 0x6C, as
    // the CCP fills them from the words after the program name.
    void set_command_tail(std::string_view tail);

    // Called on each BDOS call with the registers as the program left them
    // (function in C, argument in DE or E); the handler sets the results
    // (set_result) and the rig returns to the caller. The default handler
    // serves the console functions (1, 2, 6, 9, 10, 11, 12) and ends the run on
    // function 0; a replacement may call bdos_console() for those.
    void set_bdos(std::function<void(CpmMachine &)> handler);
    // Serves the console functions; false for any other function.
    bool bdos_console();
    // Ends the run after this BDOS call (function 0 does this).
    void exit_program() {
        end_run();
        exited_ = true;
    }

    // True when the program jumped to 0 (or called BDOS function 0); false when
    // max_tstates passed first or a hook stopped the run.
    bool run(uint64_t max_tstates);
    bool exited() const { return exited_; }

    // The BDOS function number and argument of the call being served.
    uint8_t bdos_function() const;
    uint16_t bdos_de() const;
    // A BDOS result word: A = L = low byte, B = H = high byte.
    void set_result(uint16_t hl);
    // The '$'-terminated string at addr (function 9), at most 64K long.
    std::string dollar_string(uint16_t addr) const;

    // What the console functions printed, and what they will read.
    const std::string &console() const { return console_; }
    void clear_console() { console_.clear(); }
    void set_console_input(std::string_view text) { input_ = text; }

  protected:
    bool trap(uint16_t pc) override;

  private:
    std::vector<uint8_t> ram_;
    std::function<void(CpmMachine &)> bdos_;
    std::string console_, input_;
    bool exited_ = false;
};

}  // namespace testkit
