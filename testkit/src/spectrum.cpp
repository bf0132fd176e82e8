// Keyboard, border and snapshot loading, common to the 48K and the +3.
#include <testkit/spectrum.h>

#include <stdexcept>

#include <ferrule/le.h>

namespace testkit {

namespace {
struct Typed {
    Key key;
    Key shift;
    bool shifted;
};

// The symbols printed in red on the keys, reached with SYMBOL SHIFT.
constexpr struct {
    char c;
    Key key;
} kSymbols[] = {
    {'!', Key::K1}, {'@', Key::K2}, {'#', Key::K3}, {'$', Key::K4}, {'%', Key::K5}, {'&', Key::K6}, {'\'', Key::K7},
    {'(', Key::K8}, {')', Key::K9}, {'_', Key::K0}, {'<', Key::R},  {'>', Key::T},  {';', Key::O},  {'"', Key::P},
    {'^', Key::H},  {'-', Key::J},  {'+', Key::K},  {'=', Key::L},  {':', Key::Z},  {'`', Key::X},  {'?', Key::C},
    {'/', Key::V},  {'*', Key::B},  {',', Key::N},  {'.', Key::M},
};

Key letter_key(char lower) {
    static constexpr Key kLetters[26] = {Key::A, Key::B, Key::C, Key::D, Key::E, Key::F, Key::G, Key::H, Key::I,
                                         Key::J, Key::K, Key::L, Key::M, Key::N, Key::O, Key::P, Key::Q, Key::R,
                                         Key::S, Key::T, Key::U, Key::V, Key::W, Key::X, Key::Y, Key::Z};
    return kLetters[lower - 'a'];
}

Typed typed(char c) {
    static constexpr Key kDigits[10] = {Key::K0, Key::K1, Key::K2, Key::K3, Key::K4,
                                        Key::K5, Key::K6, Key::K7, Key::K8, Key::K9};
    if (c >= 'a' && c <= 'z') return {letter_key(c), Key::CAPS_SHIFT, false};
    if (c >= 'A' && c <= 'Z') return {letter_key(char(c - 'A' + 'a')), Key::CAPS_SHIFT, true};
    if (c >= '0' && c <= '9') return {kDigits[c - '0'], Key::CAPS_SHIFT, false};
    if (c == ' ') return {Key::SPACE, Key::CAPS_SHIFT, false};
    if (c == '\n') return {Key::ENTER, Key::CAPS_SHIFT, false};
    if (c == '\b') return {Key::K0, Key::CAPS_SHIFT, true};  // DELETE
    for (const auto &s : kSymbols)
        if (s.c == c) return {s.key, Key::SYMBOL_SHIFT, true};
    throw std::invalid_argument(std::string("no Spectrum key types '") + c + "'");
}
}  // namespace

Spectrum::Spectrum(uint32_t frame_len, std::span<const uint8_t> font_rom, uint32_t clock_hz)
    : Machine(frame_len), clock_hz_(clock_hz) {
    if (font_rom.size() != 0x4000) throw std::invalid_argument("a Spectrum ROM is 16384 bytes");
    font_.assign(font_rom.begin() + 0x3D00, font_rom.end());
    set_trap(kLdBytes, true);
}

void Spectrum::key_down(Key k) {
    const auto n = unsigned(k);
    rows_[n / 5] |= uint8_t(1u << (n % 5));
}

void Spectrum::key_up(Key k) {
    const auto n = unsigned(k);
    rows_[n / 5] &= uint8_t(~(1u << (n % 5)));
}

void Spectrum::release_all_keys() { rows_.fill(0); }

uint64_t Spectrum::tape_time() const { return now() * TapeSignal::kClock / clock_hz_; }

uint8_t Spectrum::ula_in(uint16_t port) {
    // Each low address line A8..A15 selects a half-row; a key down pulls its
    // bit low. Bits 5 and 7 float high, EAR (bit 6) reads low with no tape.
    uint8_t keys = 0;
    const uint8_t select = uint8_t(~(port >> 8));
    for (int r = 0; r < 8; ++r)
        if (select & (1 << r)) keys |= rows_[size_t(r)];
    const uint8_t ear = signal_.playing() && signal_.level(tape_time()) ? 0x40 : 0x00;
    return uint8_t(0xA0 | ear | (~keys & 0x1F));
}

void Spectrum::press(std::initializer_list<Key> keys, int frames, int after) {
    for (Key k : keys) key_down(k);
    run_frames(frames);
    for (Key k : keys) key_up(k);
    run_frames(after);
}

void Spectrum::type(std::string_view text) {
    // The ROM takes a new key on the first scan that sees it, but only counts
    // a key as released after five quiet interrupts: hence the longer gap.
    for (char c : text) {
        const Typed t = typed(c);
        if (t.shifted)
            press({t.shift, t.key}, 3, 7);
        else
            press({t.key}, 3, 7);
    }
}

void Spectrum::load_sna(std::span<const uint8_t> sna) {
    constexpr size_t kHeader = 27, kRam = 0xC000;
    if (sna.size() != kHeader + kRam)
        throw std::invalid_argument("48K snapshot: " + std::to_string(sna.size()) + " bytes, expected " +
                                    std::to_string(kHeader + kRam));
    const uint8_t *h = sna.data();
    if (h[25] > 2)
        throw std::invalid_argument("48K snapshot: interrupt mode " + std::to_string(h[25]) + ", expected 0 to 2");
    for (size_t i = 0; i < kRam; ++i) poke(uint16_t(0x4000 + i), h[kHeader + i]);
    Z80Regs r{};
    r.i = h[0];
    r.hl_ = ferrule::le16(h + 1);
    r.de_ = ferrule::le16(h + 3);
    r.bc_ = ferrule::le16(h + 5);
    r.af_ = ferrule::le16(h + 7);
    r.hl = ferrule::le16(h + 9);
    r.de = ferrule::le16(h + 11);
    r.bc = ferrule::le16(h + 13);
    r.iy = ferrule::le16(h + 15);
    r.ix = ferrule::le16(h + 17);
    r.iff2 = (h[19] & 0x04) ? 1 : 0;
    r.r = h[20];
    r.af = ferrule::le16(h + 21);
    r.sp = ferrule::le16(h + 23);
    r.im = h[25];
    ula_out(h[26]);
    // The saver pushed the PC; RETN pops it and copies IFF2 back to IFF1.
    r.pc = peek16(r.sp);
    r.sp = uint16_t(r.sp + 2);
    r.iff1 = r.iff2;
    set_regs(r);
}

}  // namespace testkit
