// The 48K: ROM at 0x0000, RAM from 0x4000, the ULA on every even port.
#include <testkit/spectrum.h>

#include <stdexcept>

namespace testkit {

namespace {
constexpr uint32_t kFrame48 = 69888;  // 312 lines of 224 T-states
}

Spectrum48::Spectrum48(std::vector<uint8_t> rom) : Spectrum(kFrame48, rom), rom_(std::move(rom)), ram_(0xC000, 0) {
    read_page_[0] = rom_.data();
    for (int i = 1; i < 4; ++i) read_page_[i] = write_page_[i] = &ram_[size_t(i - 1) * 0x4000];
}

void Spectrum48::reset() { reset_cpu(); }

uint8_t Spectrum48::port_in(uint16_t port) { return (port & 1) ? 0xFF : ula_in(port); }

void Spectrum48::port_out(uint16_t port, uint8_t v) {
    if (!(port & 1)) ula_out(v);
}

}  // namespace testkit
