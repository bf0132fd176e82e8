// A Z80 with its memory and ports, driven in T-states. The concrete machines
// (CP/M, Spectrum 48K, Spectrum +3) map memory and answer ports; this class
// runs the CPU, raises the frame interrupt and calls the PC hooks.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

struct _z80_cpu_context;

namespace testkit {

struct Z80Regs {
    uint16_t af, bc, de, hl, af_, bc_, de_, hl_, ix, iy, sp, pc;
    uint8_t i, r, iff1, iff2, im;
};

// Why the last run_* call returned: its T-state bound, the PC it waited for,
// a hook that returned true, or the machine's own end (CP/M's jump to 0).
enum class Stop { Bound, Reached, Hook, Ended };

class Machine {
  public:
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;
    virtual ~Machine();

    // Runs n frames (or until a hook stops the run).
    void run_frames(int n);
    // Runs until the PC arrives at `pc` (before that instruction runs). When the
    // PC is already there, the instruction runs first and the next arrival
    // counts. False when max_tstates pass first or a hook stops the run.
    bool run_until_pc(uint16_t pc, uint64_t max_tstates);
    // Runs for about `n` T-states (whole instructions).
    void run_tstates(uint64_t n);
    Stop last_stop() const { return stop_; }

    Z80Regs regs() const;
    void set_regs(const Z80Regs &r);
    uint16_t pc() const;
    void set_pc(uint16_t pc);

    // Through the current memory map; writes to ROM are ignored as on the real
    // machine.
    uint8_t peek(uint16_t addr) const;
    void poke(uint16_t addr, uint8_t v);
    uint16_t peek16(uint16_t addr) const;
    void poke16(uint16_t addr, uint16_t v);
    // A block to or from memory; addresses wrap at 64K.
    void write(uint16_t addr, const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> read(uint16_t addr, size_t len) const;

    uint64_t tstates() const { return tstates_; }
    uint32_t frame_tstates() const { return frame_len_; }

    // Called before each instruction at that PC; return true to stop the run
    // (run_* then returns). An empty function removes the hook. When a run
    // resumes at the PC where a hook stopped it, that hook is not called again
    // for the first instruction.
    void on_pc(uint16_t pc, std::function<bool()> hook);

    // Pops the return address as RET does (for traps that finish a routine).
    void ret();

  protected:
    explicit Machine(uint32_t frame_len);

    // Each 16K page of the address space reads from read_page_[n] and writes to
    // write_page_[n]; a null write page is ROM.
    uint8_t *read_page_[4] = {};
    uint8_t *write_page_[4] = {};

    virtual uint8_t port_in(uint16_t /*port*/) { return 0xFF; }
    virtual void port_out(uint16_t /*port*/, uint8_t /*v*/) {}
    // A machine's own trap at a PC marked with set_trap(); return true when it
    // changed the PC (the instruction there is then not run).
    virtual bool trap(uint16_t /*pc*/) { return false; }
    // Called each time tstates() passes a multiple of the tick period.
    virtual void tick() {}
    // Called when the run should end for the machine's own reason (CP/M's
    // jump to 0).
    void end_run() { ended_ = true; }

    // The T-state now, inside the instruction running (for port timing).
    uint64_t now() const;
    void set_trap(uint16_t pc, bool on);
    void set_tick_period(uint32_t t) {
        tick_len_ = t;
        next_tick_ = tstates_ + t;
    }
    void set_interrupts(bool on) { interrupts_ = on; }
    void reset_cpu();
    _z80_cpu_context *cpu() const { return cpu_; }

  private:
    enum : uint8_t { kHook = 1, kTrap = 2 };
    Stop run(uint64_t until, int target_pc);
    void step();

    _z80_cpu_context *cpu_ = nullptr;
    uint64_t tstates_ = 0;
    uint32_t frame_len_;
    uint64_t next_frame_;
    uint64_t frame_start_ = 0;
    bool int_pending_ = false;
    bool interrupts_ = true;
    uint32_t tick_len_ = 0;
    uint64_t next_tick_ = 0;
    bool in_prefix_ = false;
    bool ended_ = false;
    int resume_pc_ = -1;  // the PC a hook stopped at, skipped once on resume
    Stop stop_ = Stop::Bound;
    std::vector<uint8_t> marks_;
    std::unordered_map<uint16_t, std::function<bool()>> hooks_;

    friend struct Z80Callbacks;
};

}  // namespace testkit
