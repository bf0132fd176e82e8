// The packets two linked programs exchange over a stream socket: a type
// byte, then a payload whose size the type fixes. Numbers are big-endian.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ttsp {

enum : uint8_t {
    RESULT = 0,   // 4 bytes: the tt_error_t answer to a request
    CONNECT = 1,  // 4 bytes: 0
    HANGUP = 2,   // 4 bytes: 0
    EMPTY = 3,    // nothing
    DATA = 8,     // 1 byte: the data lines
    LINES = 9,    // 4 bytes: the line word
    CABLE = 10,   // 4 bytes: the cable type
    // every other type is a block: a 2-byte length, then that many bytes
};

// Bytes after the type byte, up to and including a block's length.
inline size_t head_size(uint8_t type) {
    switch (type) {
        case RESULT:
        case CONNECT:
        case HANGUP:
        case LINES:
        case CABLE: return 4;
        case EMPTY: return 0;
        case DATA: return 1;
        default: return 2;
    }
}

inline bool is_block(uint8_t type) { return head_size(type) == 2; }

// The longest packet head: type and four bytes.
constexpr size_t kMaxHead = 5;

}  // namespace ttsp
