// ZX Spectrum 48K and +3 as tests see them: keyboard, border, screen, the
// tape loader served from a TAP file, and the +3's disc controller ports.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <testkit/machine.h>
#include <testkit/tape_signal.h>

namespace testkit {

// The 40 keys, numbered by half-row (port address bits A8..A15) and bit.
enum class Key : uint8_t {
    CAPS_SHIFT,
    Z,
    X,
    C,
    V,
    A,
    S,
    D,
    F,
    G,
    Q,
    W,
    E,
    R,
    T,
    K1,
    K2,
    K3,
    K4,
    K5,
    K0,
    K9,
    K8,
    K7,
    K6,
    P,
    O,
    I,
    U,
    Y,
    ENTER,
    L,
    K,
    J,
    H,
    SPACE,
    SYMBOL_SHIFT,
    M,
    N,
    B,
};

// What a 48K and a +3 have in common.
class Spectrum : public Machine {
  public:
    static constexpr int kRows = 24, kCols = 32;
    // The 48K ROM's LD-BYTES and the SA/LD-RET ending it shares with SA-BYTES.
    static constexpr uint16_t kLdBytes = 0x0556, kSaLdRet = 0x053F;

    // The keyboard matrix as port 0xFE reads it.
    void key_down(Key k);
    void key_up(Key k);
    void release_all_keys();
    // Presses and releases keys for each character, running the machine a few
    // frames for each so that the ROM's keyboard scan sees every press:
    // a-z and 0-9 their key, A-Z with CAPS SHIFT, ' ' SPACE, '\n' ENTER, and the
    // symbols printed in red on the keys with SYMBOL SHIFT ('`' for the pound
    // sign, '\b' for DELETE). In BASIC's K mode a letter key gives its keyword,
    // as on the real machine. Throws std::invalid_argument for other characters.
    void type(std::string_view text);
    // Holds the keys together for `frames` frames, then releases them and lets
    // `after` frames pass.
    void press(std::initializer_list<Key> keys, int frames = 3, int after = 6);

    uint8_t border() const { return border_; }

    // The tape: each call of the ROM's LD-BYTES routine takes the next block at
    // once, leaving memory, stack, registers and flags as the routine does
    // after reading that block (a wrong flag or checksum, a block too short or
    // too long included). With no tape, or when it has run out, the ROM's own
    // routine runs and waits for a signal that never comes, as on the real
    // machine.
    void insert_tap(std::vector<uint8_t> tap);
    bool tape_finished() const;
    size_t tape_blocks_served() const { return tape_blocks_; }
    // Plays a TAP as a real signal on EAR (bit 6 of port 0xFE) from now on,
    // for loaders that time the edges themselves; the ROM's LD-BYTES then runs
    // as written, at the speed of a real tape. Ejects any tape of insert_tap.
    void play_tap(std::vector<uint8_t> tap);
    bool tape_playing() const { return signal_.playing(); }

    // A 48K snapshot (27-byte header and 48K of RAM from 0x4000). The machine
    // resumes as the snapshot's loaders do, by RETN from the stack. Throws
    // std::invalid_argument on a file of the wrong size.
    void load_sna(std::span<const uint8_t> sna);

    // Text on the screen in character cells, matched against the ROM font at
    // 0x3D00 (characters 0x20 to 0x7F, 0x7F being the copyright sign); a cell
    // drawn in inverse also matches.
    bool screen_has_text(int row, int col, std::string_view text) const;
    std::string screen_text(int row) const;  // 32 chars, '?' where no glyph fits
    std::string screen_dump() const;         // all 24 rows, one a line
    // The displayed bitmap (6144 bytes in the Spectrum's interleaved order)
    // and attributes (768).
    std::span<const uint8_t> screen_memory() const;
    // The screen as a 256x192 RGB picture with its border, for looking at.
    bool write_screen_ppm(const std::string &path) const;

  protected:
    // clock_hz: the CPU's clock, which a played tape's pulses (timed for a
    // 3.5 MHz machine) are scaled to, as they are in real time.
    Spectrum(uint32_t frame_len, std::span<const uint8_t> font_rom, uint32_t clock_hz = 3500000);
    uint8_t ula_in(uint16_t port);
    void ula_out(uint8_t v) { border_ = v & 7; }
    // True when the 48K ROM's LD-BYTES is where the CPU runs it now.
    virtual bool tape_rom_paged() const = 0;
    virtual const uint8_t *screen_bank() const = 0;
    bool trap(uint16_t pc) override;

  private:
    bool load_block();
    char glyph_at(int row, int col) const;

    uint64_t tape_time() const;  // now(), in the tape's 3.5 MHz T-states

    uint32_t clock_hz_;
    std::array<uint8_t, 8> rows_{};  // bits set for keys down, one byte a half-row
    uint8_t border_ = 7;
    std::vector<uint8_t> font_;  // 96 glyphs of 8 bytes
    std::vector<uint8_t> tape_;
    size_t tape_pos_ = 0;
    size_t tape_blocks_ = 0;
    TapeSignal signal_;
};

class Spectrum48 : public Spectrum {
  public:
    explicit Spectrum48(std::vector<uint8_t> rom);  // 16K; throws std::invalid_argument otherwise
    void reset();

  protected:
    uint8_t port_in(uint16_t port) override;
    void port_out(uint16_t port, uint8_t v) override;
    bool tape_rom_paged() const override { return true; }
    const uint8_t *screen_bank() const override { return ram_.data(); }

  private:
    std::vector<uint8_t> rom_;
    std::vector<uint8_t> ram_;  // 48K from 0x4000
};

// The +3 floppy controller as the machine sees it; the FDC issue implements
// it with its uPD765.
class FdcPort {
  public:
    virtual ~FdcPort();
    virtual uint8_t read_status() = 0;       // port 0x2FFD
    virtual uint8_t read_data() = 0;         // port 0x3FFD
    virtual void write_data(uint8_t v) = 0;  // port 0x3FFD
    virtual void motor(bool on) = 0;         // bit 3 of 0x1FFD
    virtual void tick() {}                   // every 3500 T-states (about 1 ms)
};

class SpectrumPlus3 : public Spectrum {
  public:
    // ROMs 0 to 3, 16K each; throws std::invalid_argument otherwise.
    explicit SpectrumPlus3(std::array<std::vector<uint8_t>, 4> roms);
    void reset();

    // Not owned; null detaches (the ports then float to 0xFF).
    void attach_fdc(FdcPort *port);

    uint8_t port_7ffd() const { return p7ffd_; }
    uint8_t port_1ffd() const { return p1ffd_; }
    // 0..3, or -1 in an all-RAM configuration.
    int rom_paged() const;
    bool motor_on() const { return (p1ffd_ & 0x08) != 0; }
    // RAM bank n (0..7), 16K.
    std::span<uint8_t> bank(int n);
    // Pages as an OUT to 0x7FFD or 0x1FFD would (the lock bit included).
    void write_7ffd(uint8_t v);
    void write_1ffd(uint8_t v);

  protected:
    uint8_t port_in(uint16_t port) override;
    void port_out(uint16_t port, uint8_t v) override;
    void tick() override;
    bool tape_rom_paged() const override { return rom_paged() == 3; }
    const uint8_t *screen_bank() const override;

  private:
    void map();

    std::array<std::vector<uint8_t>, 4> roms_;
    std::vector<uint8_t> ram_;  // 8 banks of 16K
    uint8_t p7ffd_ = 0, p1ffd_ = 0;
    uint8_t ay_reg_ = 0;
    std::array<uint8_t, 16> ay_{};
    FdcPort *fdc_ = nullptr;
};

}  // namespace testkit
