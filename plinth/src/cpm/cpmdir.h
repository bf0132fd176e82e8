// CP/M 2 and 3 directories: the parameters of a filesystem, the 32-byte
// entry (user, name, type, attributes, extent bytes, allocation), how host
// file names become entry names and back, CP/M 3 date stamps, and the
// parameters a disc's boot sector or geometry implies. Nothing here touches
// a disc or a host file. The host-files driver, the disc writer of discmint
// and the file commands of the plinth tool all build on it; it stays out of
// the shared library's exports.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "plinth.h"

namespace plinth::cpm {

constexpr unsigned kEntrySize = 32;
constexpr uint8_t kFree = 0xE5;
constexpr uint8_t kLabel = 0x20;
constexpr uint8_t kStamps = 0x21;
constexpr uint8_t kMaxUser = 15;
constexpr unsigned kNameLen = 11;  // 8 + 3, space-padded
constexpr unsigned kRecord = 128;
constexpr uint32_t kLogicalExtent = 16384;

// Byte offsets inside an entry.
enum : unsigned { USER = 0, NAME = 1, EX = 12, S1 = 13, S2 = 14, RC = 15, ALLOC = 16 };

// Bit 7 of type bytes 1, 2 and 3.
constexpr unsigned kReadOnly = 1, kSystem = 2, kArchive = 4;

struct Params {
    unsigned blocksize = 1024;
    unsigned dirblocks = 2;
    unsigned totalblocks = 175;
    unsigned systracks = 1;
    unsigned version = 3;
    // Where the blocks lie: after `systracks` tracks of `sectors` sectors of
    // `secsize` bytes, counted in logical sectors.
    unsigned secsize = 512;
    unsigned sectors = 9;
    // CP/M's sector translation on the tracks after the system tracks: a
    // track's logical sectors lie `skew` places apart (0 or 1: in order).
    unsigned skew = 0;

    unsigned dsm() const { return totalblocks - 1; }  // highest block number
    unsigned sectors_per_block() const { return blocksize / secsize; }
    // Logical sector of the first sector of block `b`.
    uint32_t block_sector(unsigned b) const { return systracks * sectors + b * sectors_per_block(); }
    unsigned entries() const { return blocksize / kEntrySize * dirblocks; }
    bool wide() const { return totalblocks > 256; }  // two-byte block numbers past block 255
    unsigned pointers() const { return wide() ? 8 : 16; }
    uint32_t entry_bytes() const { return blocksize * pointers(); }
    unsigned exm() const {
        const unsigned units = blocksize / (wide() ? 2048 : 1024);
        return units ? units - 1 : 0;
    }
    // The logical sector of the disc that CP/M sector `ls` lies in, after
    // the sector translation.
    uint32_t physical(uint32_t ls) const;
    // The reverse: the CP/M sector that disc sector `ls` holds.
    uint32_t logical(uint32_t ls) const;
    // Sizes a CP/M BDOS can work with, on sectors of `sector_bytes` bytes.
    bool usable(uint32_t sector_bytes) const;
};

using Entry = std::span<uint8_t, kEntrySize>;
using CEntry = std::span<const uint8_t, kEntrySize>;

inline Entry entry_at(uint8_t *p) { return Entry{p, kEntrySize}; }
inline CEntry entry_at(const uint8_t *p) { return CEntry{p, kEntrySize}; }

inline bool is_file(CEntry e) { return e[USER] <= kMaxUser; }
// Logical extent number, in 16K units: S2 x 32 + EX.
inline unsigned extent(CEntry e) { return (e[EX] & 0x1Fu) + 32u * (e[S2] & 0x3Fu); }
// The entry's place among its file's entries.
inline unsigned index_in_file(CEntry e, const Params &p) { return extent(e) / (p.exm() + 1); }
// Bytes the entry says it holds (never more than it can address).
uint32_t covered_bytes(CEntry e, const Params &p);
unsigned block(CEntry e, const Params &p, unsigned i);
unsigned attributes(CEntry e);
bool same_name(CEntry a, CEntry b);  // user, name and type, attributes aside
// True when `e` is an entry of user `user` named `name` (bit 7 of every
// character ignored on both sides) and is the file's entry number `index`.
bool matches(CEntry e, const Params &p, unsigned user, const uint8_t name[kNameLen], unsigned index);

// Host file name <-> user number and the 11 name bytes. A host name is
// "name.typ" with an optional "UU.." user prefix for users 1 to 15; names a
// CP/M program could not use are refused, and so is every entry name that
// would not give a plain file name of this form, so an entry can never name
// a path outside its directory or a hidden file.
bool entry_name(const std::string &host, unsigned &user, uint8_t name[11]);
std::optional<std::string> host_name(CEntry e);

// The same for names that real discs carry but host_name() refuses: every
// byte of the name or type (bit 7 dropped) that no host name should hold
// (control bytes, 0x7F, a blank inside a field, the full stop, the slashes
// and CP/M's delimiters and wildcards), a small letter (host names show
// capitals in lower case) and the escape character "%" itself, is written
// "%XX" in hexadecimal, so that every file entry has a host name.
// The user number is not part of it. escaped_entry_name() turns such a name,
// with the optional "UU.." prefix, back; a "%XX" that stands for a byte never
// escaped is taken as it is.
std::string escaped_host_name(CEntry e);
bool escaped_entry_name(const std::string &host, unsigned &user, uint8_t name[11]);

// The entries of a file of `size` bytes whose blocks `next_block()` hands
// out in turn (or that start at `first_block` and follow each other); calls
// `add` once per entry (at least one), in order.
template <class NextBlock, class Add>
void file_entries_with(const Params &p, unsigned user, const uint8_t name[11], unsigned attrs, uint64_t size,
                       NextBlock next_block, Add add);
template <class Add>
void file_entries(const Params &p, unsigned user, const uint8_t name[11], unsigned attrs, uint64_t size,
                  unsigned first_block, Add add) {
    file_entries_with(
        p, user, name, attrs, size, [&first_block] { return first_block++; }, add);
}

// CP/M 3 date stamp: day number from 1 January 1978, then hour and minute in
// BCD, all in UTC.
void put_stamp(uint8_t *out, std::time_t t);
// The same from a broken-down local time; all zero without one, a day of 0
// before 1978.
void stamp_from_time(const std::tm *local, uint8_t out[4]);
void stamp_now(uint8_t out[4]);
// DOS time and date words of a stamp, with no time-zone shift.
void stamp_to_dos(const uint8_t stamp[4], uint16_t *dos_time, uint16_t *dos_date);
// The date-stamp entry that serves entry `index` (every fourth entry, 3, 7,
// ...), and the offset of `index`'s ten bytes inside it.
inline unsigned stamp_entry_of(unsigned index) { return index | 3; }
inline unsigned stamp_slot_offset(unsigned index) { return 1 + 10 * (index & 3); }

// The layout the ten-byte disc specification of a +3 or PCW boot sector
// describes, geometry included; nothing when it describes no usable layout.
std::optional<Params> params_from_spec(std::span<const uint8_t, 10> spec);
// A boot sector's specification, when it is one and it agrees with the
// disc's geometry.
std::optional<Params> params_from_spec(const uint8_t *boot, const DSK_GEOMETRY &g);
// One key of a parameter file ("blocksize", "dirblocks", "totalblocks" and
// "version" when not 0, "systracks" and "skew" any value); false for any
// other key.
bool set_param(Params &p, const std::string &key, unsigned value);
// The formats known by their geometry alone (the CPC system and data discs).
std::optional<Params> params_from_geometry(const DSK_GEOMETRY &g);

void fill_entry(Entry e, unsigned user, const uint8_t name[11], unsigned attrs, unsigned ext, uint8_t s1, uint8_t rc);
void set_block(Entry e, const Params &p, unsigned i, unsigned block);

template <class NextBlock, class Add>
void file_entries_with(const Params &p, unsigned user, const uint8_t name[11], unsigned attrs, uint64_t size,
                       NextBlock next_block, Add add) {
    const uint64_t blocks = (size + p.blocksize - 1) / p.blocksize;
    const uint64_t count = blocks ? (blocks + p.pointers() - 1) / p.pointers() : 1;
    uint64_t left = size;
    for (uint64_t k = 0; k < count; ++k) {
        uint8_t e[kEntrySize];
        const uint64_t n = left < p.entry_bytes() ? left : p.entry_bytes();
        const unsigned r = unsigned((n + 127) / 128);
        const unsigned unit = r ? (r - 1) / 128 : 0;
        // The byte count of the last record belongs to the file's last
        // entry: on an earlier one it would cut a full entry short.
        const uint8_t s1 = k + 1 == count ? uint8_t(size & 0x7F) : 0;
        fill_entry(Entry{e}, user, name, attrs, unsigned(k * (p.exm() + 1) + unit), s1,
                   uint8_t(r ? r - 128 * unit : 0));
        const unsigned nblocks = unsigned((n + p.blocksize - 1) / p.blocksize);
        for (unsigned i = 0; i < nblocks; ++i) set_block(Entry{e}, p, i, next_block());
        left -= n;
        add(CEntry{e});
    }
}

}  // namespace plinth::cpm
