// The CP/M Squeeze format: Huffman coding over a run-length code that uses
// 0x90 as its marker.
//
//   0  magic 0x76 0xFF
//   2  16-bit sum of every unpacked byte
//   4  stored file name, zero-terminated
//      node count (at most 514), then per node its left and right child as
//      signed 16-bit values: >= 0 another node, v < 0 the leaf of symbol -(v+1)
//      the code bits, least significant bit of each byte first
//
// Symbols 0-255 are bytes of the run-length stream, 256 ends the data. A run
// of n equal bytes b (4 <= n <= 255, b != 0x90) is b 0x90 n; a literal 0x90
// is 0x90 0x00.
#pragma once
#include <cstdio>
#include <string>

#include "plinth.h"

namespace plinth::squeeze {

constexpr unsigned kMagic = 0xFF76;
constexpr unsigned kMaxNodes = 514;
constexpr unsigned kEndOfData = 256;

// Unpacks `in` (positioned at the magic) into `out`; the stored name comes
// back through `name` when given. DSKE_CORRUPT_COMPRESSED for anything that
// does not decode, DSKE_SYSTEM when `out` refuses a byte, DSKE_NO_MEMORY
// past `limit` bytes, DSKE_CANCELLED when the cancel hook says so.
dsk_err_t unpack(std::FILE *in, std::FILE *out, std::string *name, uint64_t limit = UINT64_MAX);

// Packs all of `in` (read twice: counting, then coding) into `out`.
dsk_err_t pack(std::FILE *in, std::FILE *out, const std::string &name);

// The name a new squeezed file stores: the base name of `filename`, cut at
// the first ".SQ", with ".DQK" or ".dqk" turned back into ".DSK" or ".dsk".
std::string stored_name(const std::string &filename);

}  // namespace plinth::squeeze
