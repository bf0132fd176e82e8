// The files discmint puts on every disc besides the snapshot: the +3 BASIC
// program DISK that +3DOS's Loader runs, and the machine-code loader it calls
// (BOOTER for the machine's own ROM, KICKER for a ROM image of the user's).
// Each is complete with its +3DOS header and written as it stands, apart from
// the patched bytes below.
#pragma once
#include <cstdint>
#include <vector>

namespace discmint {

constexpr int kBooterLen = 447, kKickerLen = 460;
constexpr int kDiskProgramLen = 309;

// Offsets in the files, header included (the code starts at 128).
constexpr int kBooterPaging = 130;  // value for port 7FFDh when the snapshot runs
constexpr int kBooterBase = 131;    // final-stage address, 0: the loader chooses
constexpr int kKickerBase = 130;
constexpr int kKickerFlags = 166;
constexpr uint8_t kKickerPause = 0x01, kKickerNoScreen = 0x02;

constexpr uint16_t kBooterLoad = 25344, kKickerLoad = 32768;

// The DISK program for the standard loader, or for the custom-ROM one.
std::vector<uint8_t> disk_file(bool custom_rom);
std::vector<uint8_t> booter_file();
std::vector<uint8_t> kicker_file();

}  // namespace discmint
