// The +3: four ROMs and eight RAM banks paged through 0x7FFD and 0x1FFD, the
// disc controller at 0x2FFD/0x3FFD and the sound chip's register file.
#include <testkit/spectrum.h>

#include <stdexcept>

namespace testkit {

namespace {
constexpr uint32_t kFrame128 = 70908;  // 311 lines of 228 T-states
constexpr uint32_t kClock128 = 3546900;
constexpr uint32_t kFdcTick = 3500;  // 1 ms at 3.5 MHz

// The banks at 0x0000, 0x4000, 0x8000 and 0xC000 in the four all-RAM
// configurations (0x1FFD bit 0 set, bits 1-2 the configuration).
constexpr int kAllRam[4][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5, 6, 3}, {4, 7, 6, 3}};

// 7FFD: bit 0-2 bank at 0xC000, bit 3 shadow screen (bank 7), bit 4 ROM low
// bit, bit 5 locks paging until reset.
constexpr uint8_t kLock = 0x20;

std::span<const uint8_t> rom3(const std::array<std::vector<uint8_t>, 4> &roms) {
    for (const auto &r : roms)
        if (r.size() != 0x4000) throw std::invalid_argument("a +3 ROM is 16384 bytes");
    return roms[3];
}
}  // namespace

FdcPort::~FdcPort() = default;

SpectrumPlus3::SpectrumPlus3(std::array<std::vector<uint8_t>, 4> roms)
    : Spectrum(kFrame128, rom3(roms), kClock128), roms_(std::move(roms)), ram_(8 * 0x4000, 0) {
    set_tick_period(kFdcTick);
    map();
}

void SpectrumPlus3::reset() {
    p7ffd_ = p1ffd_ = 0;
    map();
    reset_cpu();
    if (fdc_) fdc_->motor(false);
}

std::span<uint8_t> SpectrumPlus3::bank(int n) { return {&ram_[size_t(n & 7) * 0x4000], 0x4000}; }

int SpectrumPlus3::rom_paged() const {
    if (p1ffd_ & 1) return -1;
    return (p1ffd_ >> 1 & 2) | (p7ffd_ >> 4 & 1);
}

const uint8_t *SpectrumPlus3::screen_bank() const { return &ram_[size_t((p7ffd_ & 0x08) ? 7 : 5) * 0x4000]; }

void SpectrumPlus3::map() {
    if (p1ffd_ & 1) {
        const int *banks = kAllRam[p1ffd_ >> 1 & 3];
        for (int i = 0; i < 4; ++i) read_page_[i] = write_page_[i] = bank(banks[i]).data();
        return;
    }
    read_page_[0] = roms_[size_t(rom_paged())].data();
    write_page_[0] = nullptr;
    read_page_[1] = write_page_[1] = bank(5).data();
    read_page_[2] = write_page_[2] = bank(2).data();
    read_page_[3] = write_page_[3] = bank(p7ffd_ & 7).data();
}

void SpectrumPlus3::write_7ffd(uint8_t v) {
    if (p7ffd_ & kLock) return;
    p7ffd_ = v;
    map();
}

void SpectrumPlus3::write_1ffd(uint8_t v) {
    // The lock freezes the paging bits; the motor and printer strobe still
    // follow the port.
    const uint8_t paging = (p7ffd_ & kLock) ? (p1ffd_ & 0x07) : (v & 0x07);
    const bool motor_was = motor_on();
    p1ffd_ = uint8_t((v & 0xF8) | paging);
    map();
    if (fdc_ && motor_was != motor_on()) fdc_->motor(motor_on());
}

void SpectrumPlus3::attach_fdc(FdcPort *port) {
    fdc_ = port;
    if (fdc_) fdc_->motor(motor_on());
}

void SpectrumPlus3::tick() {
    if (fdc_) fdc_->tick();
}

// Partial decoding as on the +3's gate array: A1 low for every port below,
// A15/A14 for 0x7FFD and the sound chip, A15-A12 for 0x1FFD to 0x3FFD.
uint8_t SpectrumPlus3::port_in(uint16_t port) {
    if (!(port & 1)) return ula_in(port);
    if ((port & 0xF002) == 0x2000) return fdc_ ? fdc_->read_status() : 0xFF;
    if ((port & 0xF002) == 0x3000) return fdc_ ? fdc_->read_data() : 0xFF;
    if ((port & 0xC002) == 0xC000) return ay_reg_ < 16 ? ay_[ay_reg_] : 0xFF;
    return 0xFF;
}

void SpectrumPlus3::port_out(uint16_t port, uint8_t v) {
    if (!(port & 1)) ula_out(v);
    if ((port & 0xC002) == 0x4000)
        write_7ffd(v);
    else if ((port & 0xF002) == 0x1000)
        write_1ffd(v);
    else if ((port & 0xF002) == 0x3000) {
        if (fdc_) fdc_->write_data(v);
    } else if ((port & 0xC002) == 0xC000)
        ay_reg_ = v;
    else if ((port & 0xC002) == 0x8000) {
        if (ay_reg_ < 16) ay_[ay_reg_] = v;
    }
}

}  // namespace testkit
