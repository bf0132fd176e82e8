// The CPU loop shared by every machine: whole instructions from libz80ex, the
// frame interrupt held for its first 32 T-states as the ULA holds /INT, the
// periodic tick, and PC hooks checked only between complete instructions
// (never after a DD/FD/CB/ED prefix alone).
#include <testkit/machine.h>

#include <array>
#include <cstdint>
#include <new>

#include <z80ex/z80ex.h>

namespace testkit {

namespace {
// Reads of an unmapped page see a floating bus.
const auto kOpenBus = [] {
    std::array<uint8_t, 0x4000> page;
    page.fill(0xFF);
    return page;
}();
// /INT stays low this long after the frame starts; a CPU with interrupts
// disabled for the whole window misses that frame's interrupt.
constexpr uint64_t kIntLength = 32;

// Lets a caller pass a huge count to mean no limit; without the clamp the sum would wrap to a
// bound already behind the clock and the run would return at once.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
}  // namespace

// The top two address bits pick one of four 16K pages and the low 14 the byte in it: 0x8123 is
// page 2, offset 0x0123.
struct Z80Callbacks {
    static Z80EX_BYTE mread(Z80EX_CONTEXT *, Z80EX_WORD addr, int, void *u) {
        auto *m = static_cast<Machine *>(u);
        return m->read_page_[addr >> 14][addr & 0x3FFF];
    }
    static void mwrite(Z80EX_CONTEXT *, Z80EX_WORD addr, Z80EX_BYTE v, void *u) {
        auto *m = static_cast<Machine *>(u);
        // A page without a write pointer, such as ROM, drops the write.
        if (uint8_t *p = m->write_page_[addr >> 14]) p[addr & 0x3FFF] = v;
    }
    static Z80EX_BYTE pread(Z80EX_CONTEXT *, Z80EX_WORD port, void *u) {
        return static_cast<Machine *>(u)->port_in(port);
    }
    static void pwrite(Z80EX_CONTEXT *, Z80EX_WORD port, Z80EX_BYTE v, void *u) {
        static_cast<Machine *>(u)->port_out(port, v);
    }
    // Nothing drives the data bus during the acknowledge, so IM 2 reads 0xFF.
    static Z80EX_BYTE intread(Z80EX_CONTEXT *, void *) { return 0xFF; }
};

// The CPU core keeps `this` as the user pointer for its callbacks, so it depends on the object
// staying at this address.
Machine::Machine(uint32_t frame_len) : frame_len_(frame_len), next_frame_(frame_len), marks_(0x10000, 0) {
    for (int i = 0; i < 4; ++i) {
        // Never written through: write_page_ stays null for the open bus.
        read_page_[i] = const_cast<uint8_t *>(kOpenBus.data());
    }
    cpu_ = z80ex_create(&Z80Callbacks::mread, this, &Z80Callbacks::mwrite, this, &Z80Callbacks::pread, this,
                        &Z80Callbacks::pwrite, this, &Z80Callbacks::intread, this);
    if (!cpu_) throw std::bad_alloc();
}

Machine::~Machine() { z80ex_destroy(cpu_); }

// Clears the CPU and what belongs to its current instruction. The clock and the frame and tick
// schedules run on, so time does not jump back.
void Machine::reset_cpu() {
    z80ex_reset(cpu_);
    in_prefix_ = false;
    int_pending_ = false;
    resume_pc_ = -1;
}

void Machine::step() {
    tstates_ += uint64_t(z80ex_step(cpu_));
    in_prefix_ = z80ex_last_op_type(cpu_) != 0;
    if (tstates_ >= next_frame_) {
        // Taken from the schedule, not from tstates_, so an overrunning instruction does not shift
        // later frames: with a frame of 70908, finishing at 70912 gives a start of 70908 and a
        // next boundary of 141816.
        frame_start_ = next_frame_;
        next_frame_ += frame_len_;
        int_pending_ = interrupts_;
    }
    if (int_pending_ && !in_prefix_) {
        if (tstates_ - frame_start_ < kIntLength) {
            // Zero means the CPU did not accept the interrupt, for instance after DI; the request
            // then stays pending for the next step. Otherwise the result is the time the
            // acknowledge took.
            if (int t = z80ex_int(cpu_)) {
                tstates_ += uint64_t(t);
                int_pending_ = false;
            }
        } else {
            int_pending_ = false;
        }
    }
    // A loop, so that an instruction crossing several short periods still gets a tick for each. A
    // period of 0 turns ticks off.
    while (tick_len_ && tstates_ >= next_tick_) {
        next_tick_ += tick_len_;
        tick();
    }
}

// Steps until the clock reaches `until` or something stops it sooner, and keeps the reason in
// stop_. At each address the target is tested first, then the hook, then the trap. A target of -1
// matches no 16-bit PC.
Stop Machine::run(uint64_t until, int target_pc) {
    ended_ = false;
    // A hook that stopped the previous run may have left PC on its own address. Skipping it once,
    // on the first instruction only, lets this run move on instead of stopping there again.
    const int skip_hook = resume_pc_;
    resume_pc_ = -1;
    bool first = true;
    // A run only ever stops between whole instructions.
    while (tstates_ < until || in_prefix_) {
        if (!in_prefix_) {
            const uint16_t pc = z80ex_get_reg(cpu_, regPC);
            // The starting address does not count, so running until the current PC means until the
            // next arrival there.
            if (!first && pc == target_pc) return stop_ = Stop::Reached;
            if (const uint8_t mark = marks_[pc]) {
                if ((mark & kHook) && !(first && pc == skip_hook)) {
                    // A copy, so that the hook may replace or remove itself.
                    std::function<bool()> hook = hooks_[pc];
                    if (hook()) {
                        resume_pc_ = pc;
                        return stop_ = Stop::Hook;
                    }
                }
                // True means the trap did the work and set PC itself, so nothing is stepped and
                // the loop looks at the new PC. On false the instruction in memory runs, unless
                // the run was ended.
                if ((mark & kTrap) && trap(pc)) {
                    first = false;
                    if (ended_) return stop_ = Stop::Ended;
                    continue;
                }
                if (ended_) return stop_ = Stop::Ended;
            }
        }
        first = false;
        step();
    }
    return stop_ = Stop::Bound;
}

void Machine::run_frames(int n) {
    if (n > 0) run(saturating_add(tstates_, uint64_t(n) * frame_len_), -1);
}

bool Machine::run_until_pc(uint16_t pc, uint64_t max_tstates) {
    return run(saturating_add(tstates_, max_tstates), pc) == Stop::Reached;
}

void Machine::run_tstates(uint64_t n) { run(saturating_add(tstates_, n), -1); }

Z80Regs Machine::regs() const {
    auto g = [this](Z80_REG_T r) { return uint16_t(z80ex_get_reg(cpu_, r)); };
    Z80Regs r{};
    r.af = g(regAF);
    r.bc = g(regBC);
    r.de = g(regDE);
    r.hl = g(regHL);
    r.af_ = g(regAF_);
    r.bc_ = g(regBC_);
    r.de_ = g(regDE_);
    r.hl_ = g(regHL_);
    r.ix = g(regIX);
    r.iy = g(regIY);
    r.sp = g(regSP);
    r.pc = g(regPC);
    r.i = uint8_t(g(regI));
    // The core keeps bit 7 of R apart, because the refresh count changes only the low seven bits;
    // set_regs splits the value again.
    r.r = uint8_t((g(regR) & 0x7F) | (g(regR7) & 0x80));
    r.iff1 = uint8_t(g(regIFF1));
    r.iff2 = uint8_t(g(regIFF2));
    r.im = uint8_t(g(regIM));
    return r;
}

void Machine::set_regs(const Z80Regs &r) {
    auto s = [this](Z80_REG_T reg, unsigned v) { z80ex_set_reg(cpu_, reg, Z80EX_WORD(v)); };
    s(regAF, r.af);
    s(regBC, r.bc);
    s(regDE, r.de);
    s(regHL, r.hl);
    s(regAF_, r.af_);
    s(regBC_, r.bc_);
    s(regDE_, r.de_);
    s(regHL_, r.hl_);
    s(regIX, r.ix);
    s(regIY, r.iy);
    s(regSP, r.sp);
    s(regPC, r.pc);
    s(regI, r.i);
    s(regR, r.r & 0x7F);
    s(regR7, r.r & 0x80);
    s(regIFF1, r.iff1 ? 1 : 0);
    s(regIFF2, r.iff2 ? 1 : 0);
    s(regIM, r.im > 2 ? 2 : r.im);
}

uint16_t Machine::pc() const { return z80ex_get_reg(cpu_, regPC); }
void Machine::set_pc(uint16_t pc) { z80ex_set_reg(cpu_, regPC, pc); }

uint8_t Machine::peek(uint16_t addr) const { return read_page_[addr >> 14][addr & 0x3FFF]; }
void Machine::poke(uint16_t addr, uint8_t v) {
    if (uint8_t *p = write_page_[addr >> 14]) p[addr & 0x3FFF] = v;
}
uint16_t Machine::peek16(uint16_t addr) const { return uint16_t(peek(addr) | peek(uint16_t(addr + 1)) << 8); }
void Machine::poke16(uint16_t addr, uint16_t v) {
    poke(addr, uint8_t(v));
    poke(uint16_t(addr + 1), uint8_t(v >> 8));
}
// Goes through poke, so bytes aimed at a read-only page are lost, and the address wraps from
// 0xFFFF to 0.
void Machine::write(uint16_t addr, const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes) poke(addr++, b);
}
std::vector<uint8_t> Machine::read(uint16_t addr, size_t len) const {
    std::vector<uint8_t> out(len);
    for (auto &b : out) b = peek(addr++);
    return out;
}

// The mark lets run test one byte per instruction instead of searching hooks_. Both must change
// together: a mark without a function would make run call an empty std::function, which throws.
void Machine::on_pc(uint16_t pc, std::function<bool()> hook) {
    if (hook) {
        hooks_[pc] = std::move(hook);
        marks_[pc] |= kHook;
    } else {
        hooks_.erase(pc);
        marks_[pc] &= uint8_t(~kHook);
    }
}

// tstates_ moves only after a step returns, so a port callback in mid-instruction needs the core's
// own count added to get the exact time.
uint64_t Machine::now() const { return tstates_ + uint64_t(z80ex_op_tstate(cpu_)); }

void Machine::set_trap(uint16_t pc, bool on) {
    if (on)
        marks_[pc] |= kTrap;
    else
        marks_[pc] &= uint8_t(~kTrap);
}

// Does what a Z80 RET does, so a trap can stand in for a whole subroutine: PC comes from the stack
// and SP goes up by 2.
void Machine::ret() {
    const uint16_t sp = z80ex_get_reg(cpu_, regSP);
    z80ex_set_reg(cpu_, regPC, peek16(sp));
    z80ex_set_reg(cpu_, regSP, uint16_t(sp + 2));
}

}  // namespace testkit
