// The BDOS and BIOS calls of a CP/M program: the console on the host's
// terminal, every file and drive call through fcbhost.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "console.h"
#include "machine.h"

namespace cpmrun {

// Where the printer (list device) and the punch write: a file, or the
// console when none is given.
struct Outputs {
    std::FILE *list = nullptr;
    std::FILE *punch = nullptr;
};

class Bdos {
  public:
    // With `cpm3`, the BDOS reports version 3.1 and serves the CP/M 3 calls
    // of bdos3.cpp.
    Bdos(Console &con, Outputs out, bool cpm3 = false);
    void call(Machine &m);
    void bios(Machine &m, int entry);

  private:
    // A CP/M 3 call; false when the function is not one of them.
    bool call3(Machine &m, uint16_t &r);
    // An extended error under CP/M 3's error modes: shown unless the
    // program asked for errors returned only, and the program ended in the
    // default mode, as the BDOS does. False when the program goes on.
    bool extended_error(Machine &m, uint8_t function, uint16_t r);
    // Parse filename: the text at `text` into the FCB at `fcb_at`.
    uint16_t parse(Machine &m, uint16_t text, uint16_t fcb_at);
    // The system control block as the program may read it, and the fields of
    // it a program may change taken back.
    void scb_fill();
    void scb_take(unsigned offset);
    // The clock the program sees: the host's, moved by its set-date calls.
    std::time_t now() const { return std::time(nullptr) + clock_shift_; }

    // A call on the FCB at DE and the DMA buffer, each copied out of the
    // machine's memory and back, so that blocks that wrap past 0xFFFF are
    // whole for the redirector.
    template <typename F> uint16_t with_fcb(Machine &m, size_t dma_len, F f);

    void device(std::FILE *f, uint8_t c);

    Console &con_;
    Outputs out_;
    uint16_t dma_ = 0x80;

    // CP/M 3 state.
    bool cpm3_;
    uint8_t delimiter_ = '$';
    uint16_t console_mode_ = 0;
    uint8_t error_mode_ = 0;  // 0xFF return, 0xFE show and return, else show and end
    uint16_t return_code_ = 0;
    std::time_t clock_shift_ = 0;
    std::array<uint8_t, 0x64> scb_{};
};

template <typename F> uint16_t Bdos::with_fcb(Machine &m, size_t dma_len, F f) {
    const uint16_t at = m.de();
    const std::vector<uint8_t> fcb0 = m.read(at, 36), dma0 = m.read(dma_, dma_len);
    std::vector<uint8_t> fcb = fcb0, dma = dma0;
    const uint16_t r = f(fcb.data(), dma.data());
    m.write_changed(dma_, dma0, dma);
    m.write_changed(at, fcb0, fcb);
    return r;
}

}  // namespace cpmrun
