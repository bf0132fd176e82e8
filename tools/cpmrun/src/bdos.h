// The BDOS and BIOS calls of a CP/M program: the console on the host's
// terminal, every file and drive call through fcbhost.
#pragma once
#include <cstdint>
#include <cstdio>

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
    Bdos(Console &con, Outputs out) : con_(con), out_(out) {}
    void call(Machine &m);
    void bios(Machine &m, int entry);

  private:
    // A call on the FCB at DE and the DMA buffer, each copied out of the
    // machine's memory and back, so that blocks that wrap past 0xFFFF are
    // whole for the redirector.
    template <typename F> uint16_t with_fcb(Machine &m, size_t dma_len, F f);

    void device(std::FILE *f, uint8_t c);

    Console &con_;
    Outputs out_;
    uint16_t dma_ = 0x80;
};

}  // namespace cpmrun
