// CP/M 2 and 3 directory entries: the parameters of a filesystem, the
// 32-byte entry (user, name, type, attributes, extent bytes, allocation),
// how host file names become entry names and back, and the parameters a
// disc's boot sector or geometry implies. Nothing here touches a disc or a
// host file.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "plinth.h"

namespace plinth::cpm {

constexpr unsigned ENTRY_SIZE = 32;
constexpr uint8_t FREE = 0xE5;
constexpr uint8_t LABEL = 0x20;
constexpr uint8_t STAMPS = 0x21;

// Bit 7 of type bytes 1, 2 and 3.
constexpr unsigned READ_ONLY = 1, SYSTEM = 2, ARCHIVE = 4;

struct Params {
    unsigned blocksize = 1024;
    unsigned dirblocks = 2;
    unsigned totalblocks = 175;
    unsigned systracks = 1;
    unsigned version = 3;

    unsigned entries() const { return blocksize / ENTRY_SIZE * dirblocks; }
    bool wide() const { return totalblocks >= 256; }  // two-byte block numbers
    unsigned pointers() const { return wide() ? 8 : 16; }
    uint32_t entry_bytes() const { return blocksize * pointers(); }
    unsigned exm() const {
        const unsigned units = blocksize / (wide() ? 2048 : 1024);
        return units ? units - 1 : 0;
    }
    // Sizes a CP/M BDOS can work with, on sectors of `secsize` bytes.
    bool usable(uint32_t secsize) const;
};

using Entry = std::span<uint8_t, ENTRY_SIZE>;
using CEntry = std::span<const uint8_t, ENTRY_SIZE>;

inline bool is_file(CEntry e) { return e[0] <= 15; }
// Logical extent number, in 16K units.
inline unsigned extent(CEntry e) { return (e[12] & 0x1Fu) + 32u * e[14]; }
// The entry's place among its file's entries.
inline unsigned index_in_file(CEntry e, const Params &p) { return extent(e) / (p.exm() + 1); }
// Bytes the entry says it holds (never more than it can address).
uint32_t covered_bytes(CEntry e, const Params &p);
unsigned block(CEntry e, const Params &p, unsigned i);
unsigned attributes(CEntry e);
bool same_name(CEntry a, CEntry b);  // user, name and type, attributes aside

// Host file name <-> user number and the 11 name bytes. A host name is
// "name.typ" with an optional "UU.." user prefix for users 1 to 15; names a
// CP/M program could not use are refused, and so is every entry name that
// would not give a plain file name of this form, so an entry can never name
// a path outside its directory or a hidden file.
bool entry_name(const std::string &host, unsigned &user, uint8_t name[11]);
std::optional<std::string> host_name(CEntry e);

// The entries of a file of `size` bytes whose blocks start at `first_block`;
// calls `add` once per entry (at least one), in order.
template <class Add>
void file_entries(const Params &p, unsigned user, const uint8_t name[11], unsigned attrs, uint64_t size,
                  unsigned first_block, Add add);

// CP/M 3 date stamp: day number from 1 January 1978, then hour and minute in
// BCD, all in UTC.
void put_stamp(uint8_t *out, std::time_t t);

// The +3/PCW boot sector's disc specification, when it is one and it agrees
// with the disc's geometry.
std::optional<Params> params_from_spec(const uint8_t *boot, const DSK_GEOMETRY &g);
// The formats known by their geometry alone (the CPC system and data discs).
std::optional<Params> params_from_geometry(const DSK_GEOMETRY &g);

void fill_entry(Entry e, unsigned user, const uint8_t name[11], unsigned attrs, unsigned ext, uint8_t s1,
                uint8_t rc);
void set_block(Entry e, const Params &p, unsigned i, unsigned block);

template <class Add>
void file_entries(const Params &p, unsigned user, const uint8_t name[11], unsigned attrs, uint64_t size,
                  unsigned first_block, Add add) {
    const uint64_t blocks = (size + p.blocksize - 1) / p.blocksize;
    const uint64_t count = blocks ? (blocks + p.pointers() - 1) / p.pointers() : 1;
    uint64_t left = size;
    unsigned next = first_block;
    for (uint64_t k = 0; k < count; ++k) {
        uint8_t e[ENTRY_SIZE];
        const uint64_t n = left < p.entry_bytes() ? left : p.entry_bytes();
        const unsigned r = unsigned((n + 127) / 128);
        const unsigned unit = r ? (r - 1) / 128 : 0;
        // The byte count of the last record belongs to the file's last
        // entry: on an earlier one it would cut a full entry short.
        const uint8_t s1 = k + 1 == count ? uint8_t(size & 0x7F) : 0;
        fill_entry(Entry{e}, user, name, attrs, unsigned(k * (p.exm() + 1) + unit), s1,
                   uint8_t(r ? r - 128 * unit : 0));
        const unsigned nblocks = unsigned((n + p.blocksize - 1) / p.blocksize);
        for (unsigned i = 0; i < nblocks; ++i) set_block(Entry{e}, p, i, next++);
        left -= n;
        add(CEntry{e});
    }
}

}  // namespace plinth::cpm
