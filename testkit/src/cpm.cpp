// CP/M 2.2 as a program sees it from inside: page zero, the BDOS at the
// address in (6), a BIOS jump table, and nothing else. The BDOS and BIOS are
// the host's; the program's own code runs on the Z80.
#include <testkit/cpm.h>

#include <cctype>
#include <stdexcept>

#include <z80ex/z80ex.h>

namespace testkit {

namespace {
constexpr uint16_t kTpa = 0x100;
constexpr uint16_t kFcb1 = 0x5C, kFcb2 = 0x6C, kTail = 0x80;
constexpr uint32_t kFrameCpm = 80000;  // 50 Hz at 4 MHz, for run_frames only
constexpr int kBiosEntries = 17;       // BOOT to SECTRAN
constexpr int kBiosTrapped = 5;        // BOOT, WBOOT and the console: CONST, CONIN, CONOUT
}  // namespace

CpmMachine::CpmMachine() : Machine(kFrameCpm), ram_(0x10000, 0) {
    for (int i = 0; i < 4; ++i) read_page_[i] = write_page_[i] = &ram_[size_t(i) * 0x4000];
    set_interrupts(false);
    set_trap(0, true);
    set_trap(5, true);
    set_trap(kBdos, true);
    for (int i = 0; i < kBiosTrapped; ++i) set_trap(uint16_t(kBios + 3 * i), true);
    set_bdos(nullptr);
}

void CpmMachine::load_com(std::span<const uint8_t> program) {
    // The stack grows down from just below the BDOS.
    constexpr uint16_t kStackTop = kBdos - 6;
    if (program.size() > size_t(kStackTop - 0x100 - kTpa))
        throw std::length_error("CP/M program of " + std::to_string(program.size()) +
                                " bytes does not fit below the BDOS");
    std::fill(ram_.begin(), ram_.end(), 0);
    ram_[0] = 0xC3;  // JP WBOOT
    poke16(1, uint16_t(kBios + 3));
    ram_[5] = 0xC3;  // JP BDOS; (6) is also the top of the program area
    poke16(6, kBdos);
    for (int i = 0; i < kBiosEntries; ++i) { ram_[size_t(kBios + 3 * i)] = 0xC9; }
    ram_[kBdos] = 0xC9;
    std::copy(program.begin(), program.end(), ram_.begin() + kTpa);
    set_command_tail("");
    reset_cpu();
    Z80Regs r{};
    r.sp = uint16_t(kStackTop - 2);  // holding the return address 0
    r.pc = kTpa;
    set_regs(r);
    exited_ = false;
    console_.clear();
}

void CpmMachine::set_command_tail(std::string_view tail) {
    std::string upper;
    for (char c : tail) upper += char(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() > 126) upper.resize(126);
    // The CCP keeps the space after the command name.
    if (!upper.empty() && upper[0] != ' ') upper.insert(upper.begin(), ' ');
    ram_[kTail] = uint8_t(upper.size());
    for (size_t i = 0; i < 127; ++i) ram_[kTail + 1 + i] = i < upper.size() ? uint8_t(upper[i]) : 0;

    // The first two words become FCBs: drive, 8.3 name with '*' as '?'s.
    auto fill_fcb = [this](uint16_t at, std::string_view word) {
        for (int i = 0; i < 16; ++i) ram_[size_t(at + i)] = 0;
        for (int i = 1; i < 12; ++i) ram_[size_t(at + i)] = ' ';
        if (word.size() >= 2 && word[1] == ':' && word[0] >= 'A' && word[0] <= 'P') {
            ram_[at] = uint8_t(word[0] - 'A' + 1);
            word.remove_prefix(2);
        }
        auto field = [&](std::string_view part, int offset, int width) {
            for (int i = 0; i < width && size_t(i) < part.size(); ++i) {
                if (part[size_t(i)] == '*') {
                    for (int j = i; j < width; ++j) ram_[size_t(at + offset + j)] = '?';
                    return;
                }
                ram_[size_t(at + offset + i)] = uint8_t(part[size_t(i)]);
            }
        };
        const size_t dot = word.find('.');
        field(word.substr(0, dot), 1, 8);
        if (dot != std::string_view::npos) field(word.substr(dot + 1), 9, 3);
    };
    std::string_view rest = upper;
    std::string_view words[2];
    for (auto &w : words) {
        while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        const size_t end = rest.find(' ');
        w = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    fill_fcb(kFcb1, words[0]);
    fill_fcb(kFcb2, words[1]);
}

void CpmMachine::set_bdos(std::function<void(CpmMachine &)> handler) {
    if (handler) {
        bdos_ = std::move(handler);
        return;
    }
    bdos_ = [](CpmMachine &m) {
        if (m.bdos_function() == 0)
            m.exit_program();
        else if (!m.bdos_console())
            m.set_result(0x00FF);
    };
}

bool CpmMachine::run(uint64_t max_tstates) {
    run_tstates(max_tstates);
    return exited_;
}

uint8_t CpmMachine::bdos_function() const { return uint8_t(regs().bc); }
uint16_t CpmMachine::bdos_de() const { return regs().de; }

void CpmMachine::set_result(uint16_t hl) {
    Z80Regs r = regs();
    r.hl = hl;
    r.af = uint16_t((hl & 0xFF) << 8 | (r.af & 0xFF));
    r.bc = uint16_t((hl & 0xFF00) | (r.bc & 0xFF));
    set_regs(r);
}

std::string CpmMachine::dollar_string(uint16_t addr) const {
    std::string s;
    for (size_t n = 0; n < 0x10000 && ram_[addr] != '$'; ++n) s += char(ram_[addr++]);
    return s;
}

bool CpmMachine::bdos_console() {
    const uint8_t e = uint8_t(bdos_de());
    auto next_input = [this]() -> uint8_t {
        if (input_.empty()) return 0x1A;  // nothing typed: end of file
        const uint8_t c = uint8_t(input_.front());
        input_.erase(input_.begin());
        return c;
    };
    switch (bdos_function()) {
        case 1: {  // console input, echoed
            const uint8_t c = next_input();
            console_ += char(c);
            set_result(c);
            return true;
        }
        case 2:
            console_ += char(e);
            set_result(0);
            return true;
        case 6:  // direct console I/O
            if (e == 0xFF)
                set_result(input_.empty() ? 0 : next_input());
            else if (e == 0xFE)
                set_result(input_.empty() ? 0 : 0xFF);
            else if (e == 0xFD)
                set_result(next_input());
            else {
                console_ += char(e);
                set_result(0);
            }
            return true;
        case 9:
            console_ += dollar_string(bdos_de());
            set_result(0);
            return true;
        case 10: {  // read a line into the buffer at DE: size, count, text
            const uint16_t buf = bdos_de();
            const uint8_t room = ram_[buf];
            uint8_t n = 0;
            while (n < room && !input_.empty()) {
                const char c = char(next_input());
                if (c == '\n' || c == '\r') break;
                ram_[uint16_t(buf + 2 + n)] = uint8_t(c);
                console_ += c;
                ++n;
            }
            ram_[uint16_t(buf + 1)] = n;
            console_ += "\r\n";
            set_result(0);
            return true;
        }
        case 11: set_result(input_.empty() ? 0 : 0xFF); return true;
        case 12:
            set_result(0x0022);  // CP/M 2.2
            return true;
        default: return false;
    }
}

bool CpmMachine::trap(uint16_t pc) {
    if (pc == 0) {  // warm boot: the program is done
        exited_ = true;
        end_run();
        return false;
    }
    if (pc == 5 || pc == kBdos) {
        bdos_(*this);
        ret();
        return true;
    }
    // The BIOS: boot and warm boot end the program, the console entries work;
    // the others are a bare RET in memory.
    const int entry = (pc - kBios) / 3;
    Z80Regs r = regs();
    switch (entry) {
        case 0:
        case 1:
            exited_ = true;
            end_run();
            return false;
        case 2: r.af = uint16_t((input_.empty() ? 0 : 0xFF) << 8 | (r.af & 0xFF)); break;
        case 3: {
            const uint8_t c = input_.empty() ? 0x1A : uint8_t(input_.front());
            if (!input_.empty()) input_.erase(input_.begin());
            r.af = uint16_t(c << 8 | (r.af & 0xFF));
            break;
        }
        default: console_ += char(r.bc & 0xFF); break;
    }
    set_regs(r);
    ret();
    return true;
}

}  // namespace testkit
