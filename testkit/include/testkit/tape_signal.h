// A TAP file played as the signal a tape recorder sends to the EAR socket,
// with the ROM saver's standard timings: pilot tone, two sync pulses, two
// pulses a bit, and a second of silence after each block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit {

class TapeSignal {
  public:
    // Pulse lengths in T-states of a 3.5 MHz Spectrum, whatever machine
    // plays the tape (a +3 runs at 3.5469 MHz and counts more of its own).
    static constexpr uint32_t kClock = 3500000;
    static constexpr uint32_t kPilot = 2168, kSync1 = 667, kSync2 = 735, kZero = 855, kOne = 1710;
    static constexpr uint32_t kHeaderPilots = 8063, kDataPilots = 3223;  // flag below 0x80, or not
    static constexpr uint32_t kPause = 3500000;

    // Starts playing at T-state `now`.
    void start(std::vector<uint8_t> tap, uint64_t now);
    void stop();
    // The level at T-state t; t never goes back.
    bool level(uint64_t t);
    bool playing() const { return phase_ != Phase::Done; }

  private:
    enum class Phase { Pilot, Sync1, Sync2, Data, Pause, Done };
    void begin_block();
    void next_pulse();

    std::vector<uint8_t> tap_;
    size_t pos_ = 0;  // of the block playing, at its length word
    size_t len_ = 0;  // bytes in it after the length word
    size_t byte_ = 0;
    int bit_ = 0, half_ = 0;
    uint32_t pilots_ = 0;
    Phase phase_ = Phase::Done;
    uint64_t edge_at_ = 0;  // when the current pulse ends
    bool level_ = false;
};

}  // namespace testkit
