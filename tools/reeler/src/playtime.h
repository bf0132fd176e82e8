// How long a TAP file plays: the time the ROM's saver would take to send it,
// which is the time a +3 takes to load it.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace reeler {

// T-states of a 3.5 MHz Spectrum for the whole tape: each block's pilot
// tone (longer before a header), its two sync pulses, two pulses for every
// bit of its flag, data and checksum, and a second's pause after it.
uint64_t tap_playing_tstates(std::span<const uint8_t> tap);
double tap_playing_seconds(std::span<const uint8_t> tap);

// "49 s", "10 min 3 s": whole seconds, rounded.
std::string playing_time_text(double seconds);

}  // namespace reeler
