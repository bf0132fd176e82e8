// The CP/M 3 directory of a +3DOS disc as it lies in memory: 32-byte entries
// for files, the disc label and date stamps, and the disc parameters that the
// ten-byte disc specification in the boot sector implies. Shared by the code
// that writes discs and the code that reads them back.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>

namespace cpmdir {

constexpr int kEntrySize = 32;
constexpr uint8_t kFree = 0xE5;
constexpr uint8_t kLabel = 0x20;
constexpr uint8_t kStamps = 0x21;
constexpr uint8_t kMaxUser = 15;
constexpr int kNameLen = 11;        // 8 + 3, space-padded
constexpr int kLogicalExtent = 16384;
constexpr int kRecord = 128;

// Byte offsets inside an entry.
enum : int { kUser = 0, kName = 1, kEX = 12, kS1 = 13, kS2 = 14, kRC = 15, kAlloc = 16 };

// The CP/M layout a disc specification describes.
struct Params {
  unsigned sector_size;
  unsigned sectors_per_track;
  unsigned total_tracks;     // both sides counted
  unsigned reserved_tracks;
  int block_size;
  int dir_blocks;
  int dir_entries;
  int dsm;                   // highest block number
  int exm;                   // extent mask

  bool wide_blocks() const { return dsm >= 256; }  // two-byte block numbers
  int alloc_slots() const { return wide_blocks() ? 8 : 16; }
  int sectors_per_block() const { return block_size / int(sector_size); }
  // Logical sector of the first sector of block `b`.
  unsigned block_sector(int b) const {
    return reserved_tracks * sectors_per_track + unsigned(b * sectors_per_block());
  }
};

// Works the parameters out of the ten specification bytes; nothing when they
// describe no usable layout (no data blocks, a directory larger than the disc,
// a block smaller than a sector).
std::optional<Params> params_from_spec(std::span<const uint8_t, 10> spec);

// The extent number an entry holds: S2 x 32 + EX.
inline int extent_number(const uint8_t* e) { return (e[kS2] & 0x3F) * 32 + (e[kEX] & 0x1F); }

// True when `e` is an entry of user `user`, named `name` (bit 7 of every
// character ignored on both sides), holding logical extent `extent`.
bool entry_matches(const Params& p, const uint8_t* e, uint8_t user, const uint8_t* name, int extent);

// Allocation slot `i` of an entry (0 when free).
int alloc_get(const Params& p, const uint8_t* e, int i);
void alloc_set(const Params& p, uint8_t* e, int i, int block);

// A 4-byte date stamp: day number (day 1 is 1 January 1978), hour and minute
// in BCD. All zero when the time cannot be had or is before 1978.
void stamp_from_time(const std::tm* local, uint8_t out[4]);
void stamp_now(uint8_t out[4]);
// DOS time and date words of a stamp, with no time-zone shift.
void stamp_to_dos(const uint8_t stamp[4], uint16_t* dos_time, uint16_t* dos_date);

// The date-stamp entry that serves entry `index` (every fourth entry, 3, 7,
// ...), and the offset of `index`'s ten bytes inside it.
inline int stamp_entry_of(int index) { return index | 3; }
inline int stamp_slot_offset(int index) { return 1 + 10 * (index & 3); }

}  // namespace cpmdir
