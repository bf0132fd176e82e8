/*
 * Turns specification, directory and stamp bytes into plain numbers and back. The Params worked
 * out from a specification settle how wide block numbers are and how many extents an entry spans,
 * and the entry and allocation functions depend on both. The stamp functions need no Params, and
 * nothing here keeps state between calls.
 */
#include <discmint/cpmdir.h>

namespace cpmdir {

std::optional<Params> params_from_spec(std::span<const uint8_t, 10> spec) {
  if (spec[4] > 5 || spec[6] < 3 || spec[6] > 7) return std::nullopt;
  Params p{};
  p.sector_size = 128u << spec[4];
  p.sectors_per_track = spec[3];
  p.total_tracks = unsigned(spec[2]) * ((spec[1] & 3) ? 2u : 1u);
  p.reserved_tracks = spec[5];
  p.block_size = 128 << spec[6];
  // This has to precede the dsm sum: a block smaller than a sector would make sectors_per_block()
  // zero, and the sum divides by it.
  if (p.block_size < int(p.sector_size) || p.total_tracks <= p.reserved_tracks || p.sectors_per_track == 0)
    return std::nullopt;
  p.dir_blocks = spec[7];
  p.dir_entries = p.dir_blocks * p.block_size / kEntrySize;
  // Blocks count from 0, hence the 1 taken off: 39 usable tracks of 9 sectors, 2 to a block, give
  // 351 / 2 = 175 blocks and dsm 174.
  p.dsm = int((p.total_tracks - p.reserved_tracks) * p.sectors_per_track) / p.sectors_per_block() - 1;
  if (p.dsm < p.dir_blocks) return std::nullopt;
  // With one-byte numbers, sixteen 2K blocks reach 32K, two extents, so the mask is 1. Wide
  // numbers with 1K blocks give -1, raised to 0 below.
  p.exm = (p.dsm >= 256 ? p.block_size / 2048 : p.block_size / 1024) - 1;
  if (p.exm < 0) p.exm = 0;
  return p;
}

bool entry_matches(const Params& p, const uint8_t* e, uint8_t user, const uint8_t* name, int extent) {
  if (e[kUser] != user) return false;
  for (int i = 0; i < kNameLen; ++i)
    if ((e[kName + i] & 0x7F) != (name[i] & 0x7F)) return false;
  // With mask 1, entries numbered 2 and 3 both match extent 1.
  return extent_number(e) / (p.exm + 1) == extent;
}

int alloc_get(const Params& p, const uint8_t* e, int i) {
  if (p.wide_blocks()) return e[kAlloc + 2 * i] | e[kAlloc + 2 * i + 1] << 8;
  return e[kAlloc + i];
}

void alloc_set(const Params& p, uint8_t* e, int i, int block) {
  if (p.wide_blocks()) {
    e[kAlloc + 2 * i] = uint8_t(block);
    e[kAlloc + 2 * i + 1] = uint8_t(block >> 8);
  } else {
    e[kAlloc + i] = uint8_t(block);
  }
}

namespace {
uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
}  // namespace

void stamp_from_time(const std::tm* t, uint8_t out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (!t) return;
  const int year = t->tm_year + 1900;
  if (year > 1977) {
    // 1 January 1978 gives 0 + 730 + 1 + 0 - 730 = 1; 1 January 1980 gives 1461 - 730 = 731.
    const int day = 1461 * ((year - 1976) / 4) + 365 * (year % 4) + (year % 4 ? 1 : 0) + t->tm_yday - 730;
    out[0] = uint8_t(day);
    out[1] = uint8_t(day >> 8);
  }
  out[2] = bcd(t->tm_hour);
  out[3] = bcd(t->tm_min);
}

void stamp_now(uint8_t out[4]) {
  const std::time_t now = std::time(nullptr);
  std::tm local;
  stamp_from_time(now == std::time_t(-1) ? nullptr : localtime_r(&now, &local), out);
}

void stamp_to_dos(const uint8_t stamp[4], uint16_t* dos_time, uint16_t* dos_date) {
  const long day = stamp[0] | stamp[1] << 8;
  // Day 1 becomes 2922, the number of days from 1970 to 1978.
  const std::time_t secs =
      std::time_t((day + 2921) * 86400L + from_bcd(stamp[2]) * 3600L + from_bcd(stamp[3]) * 60L);
  std::tm t;
  *dos_time = *dos_date = 0;
  // DOS dates start in 1980; an earlier stamp (or none) has no DOS date.
  if (!gmtime_r(&secs, &t) || t.tm_year + 1900 < 1980 || t.tm_year + 1900 > 2107) return;
  *dos_time = uint16_t(t.tm_hour * 2048 + t.tm_min * 32);
  *dos_date = uint16_t((t.tm_year + 1900 - 1980) * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
}

}  // namespace cpmdir
