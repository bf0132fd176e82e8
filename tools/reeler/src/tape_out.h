// What reeler writes: the loader blocks at the head of the tape, and the
// command stream cut into blocks the +3 loads one at a time.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace reeler {

// Command letters of the stream.
enum Command : uint8_t {
    kSpec = 'X',     // 10-byte disc specification
    kFormat = 'F',   // logical track, then C H R N for each sector
    kWrite = 'W',    // logical track, sector index, the sector's bytes
    kUniform = 'U',  // logical track, sector index, the byte that fills it
    kNextBlock = 'L',
    kEnd = 'Q',
};

// Where command blocks load on the +3, and so their largest size.
inline constexpr uint16_t kBlockAddress = 24000;
inline constexpr size_t kBlockMax = 0x10000 - kBlockAddress;  // 41536
// Tape header type of a command block.
inline constexpr uint8_t kBlockType = 0x44;

// The loader program the BASIC block runs: where it loads, and its bytes.
inline constexpr uint16_t kLoaderAddress = 18432;
inline constexpr size_t kLoaderSize = 1314;
extern const uint8_t kLoaderCode[kLoaderSize];

// Blocks 1 to 4: the BASIC program and the loader. False when a write fails.
bool write_loader(std::FILE *tape);

// Collects commands and writes them out as blocks "0", "1", ... A command
// never straddles two blocks: one that does not fit, with room left for the
// L that ends the block, starts the next one.
class CommandTape {
  public:
    explicit CommandTape(std::FILE *tape) : tape_(tape) { buffer_.reserve(kBlockMax); }

    // False when a block could not be written (errno says why).
    bool add(std::span<const uint8_t> command);
    // Q, and the last block.
    bool finish();
    // Blocks written so far.
    unsigned blocks() const { return blocks_; }

  private:
    bool write_block();

    std::FILE *tape_;
    std::vector<uint8_t> buffer_;
    uint8_t name_ = '0';
    unsigned blocks_ = 0;
};

}  // namespace reeler
