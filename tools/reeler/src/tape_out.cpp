/*
 * Writes the tape: a BASIC program and the machine code it runs, then commands, buffered and
 * flushed as pairs of header and data. write_loader goes first, as its blocks head the tape. add
 * flushes only when a command does not fit, so the last block reaches the file through finish.
 */
#include "tape_out.h"

#include <cerrno>
#include <cstring>

#include <tape/tape.h>

namespace reeler {
namespace {

// 10 kClear kVal "23999": kLoad "" kCode : kRandomize kUsr kVal "18432": kStop
// The line numbers of a BASIC program are big-endian, its lengths not.
constexpr uint8_t kBasic[] = {
    0x00, 0x0A, 28,  0x00, 0xFD, 0xB0, '"', '2', '3', '9', '9', '9', '"', ':', 0xEF, '"',
    '"',  0xAF, ':', 0xF9, 0xC0, 0xB0, '"', '1', '8', '4', '3', '2', '"', ':', 0xE2, 0x0D,
};
// The line's length byte, 28, is these 32 bytes less the 4 of line number and length, so an edit
// to the text must change both.
static_assert(sizeof kBasic == 32);

bool write_header(std::FILE *tape, uint8_t type, const char name[10], uint16_t length, uint16_t param1,
                  uint16_t param2) {
    TAPE_HEADER h{};
    h.type = type;
    std::memcpy(h.name, name, 10);
    h.length = length;
    h.param1 = param1;
    h.param2 = param2;
    uint8_t bytes[TAPE_HEADER_LEN];
    tape_header_encode(&h, bytes);
    return tap_write_block(tape, bytes, TAPE_HEADER_LEN, TAP_FLAG_HEADER) == nullptr;
}

}  // namespace

bool write_loader(std::FILE *tape) {
    // The program starts itself at line 1, the first line there is.
    return write_header(tape, TAPE_TYPE_PROGRAM, "reeler    ", sizeof kBasic, 1, sizeof kBasic) &&
           tap_write_block(tape, kBasic, sizeof kBasic, TAP_FLAG_DATA) == nullptr &&
           write_header(tape, TAPE_TYPE_BYTES, "reeler.mc3", kLoaderSize, kLoaderAddress, 0) &&
           tap_write_block(tape, kLoaderCode, kLoaderSize, TAP_FLAG_DATA) == nullptr;
}

bool CommandTape::add(std::span<const uint8_t> command) {
    if (command.size() >= kBlockMax) {  // no block could hold it with its L
        errno = E2BIG;
        return false;
    }
    // One byte stays free for the L: 41535 bytes of commands and the L fill a block of 41536
    // exactly.
    if (buffer_.size() + command.size() > kBlockMax - 1) {
        buffer_.push_back(kNextBlock);
        if (!write_block()) return false;
    }
    buffer_.insert(buffer_.end(), command.begin(), command.end());
    return true;
}

bool CommandTape::finish() {
    // If the buffer already holds 41535 bytes, add ends that block with an L and the Q goes alone
    // into the next.
    const uint8_t end = kEnd;
    return add({&end, 1}) && write_block();
}

bool CommandTape::write_block() {
    char name[10];
    std::memset(name, ' ', sizeof name);
    name[0] = char(name_);
    if (!write_header(tape_, kBlockType, name, uint16_t(buffer_.size()), kBlockAddress, 0) ||
        tap_write_block(tape_, buffer_.data(), unsigned(buffer_.size()), TAP_FLAG_DATA) != nullptr)
        return false;
    buffer_.clear();
    ++name_;
    ++blocks_;
    return true;
}

}  // namespace reeler
