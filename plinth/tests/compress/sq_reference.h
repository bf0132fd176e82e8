// A squeeze reader written for the tests from the format alone, sharing
// nothing with the library's packer: header, node table, code bits (least
// significant first, 0 = left), then the 0x90 run-length expansion.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "../images/image_util.h"

namespace imgtest {

// Keeps the result of each stage as well as the raw header fields, so a test can check the symbols
// apart from the bytes they expand to.
struct SqFile {
    unsigned checksum = 0;
    std::string name;
    // A child of zero or more is a node index; a negative one is a leaf for symbol -child - 1, so
    // -257 stands for 256, end of data.
    std::vector<std::pair<int, int>> nodes;
    size_t stream_bytes = 0;        // bytes of the code bit stream
    std::vector<unsigned> symbols;  // decoded, end-of-data included
    Bytes data;                     // after run-length expansion
};

inline SqFile read_sq(const Bytes &b) {
    SqFile f;
    size_t at = 0;
    auto need = [&](size_t n) {
        if (at + n > b.size()) throw std::runtime_error("squeeze file ends early");
    };
    auto word = [&]() {
        need(2);
        const unsigned v = b[at] | b[at + 1] << 8;
        at += 2;
        return v;
    };
    if (word() != 0xFF76) throw std::runtime_error("no squeeze magic");
    f.checksum = word();
    for (;;) {
        need(1);
        if (b[at] == 0) break;
        f.name.push_back(char(b[at++]));
    }
    ++at;
    const unsigned count = word();
    for (unsigned i = 0; i < count; ++i) {
        // The cast restores the sign: the word 0xFEFF becomes -257, a leaf. Declarators are
        // evaluated in order, so the left child is read first.
        const int l = int16_t(word()), r = int16_t(word());
        f.nodes.emplace_back(l, r);
    }
    f.stream_bytes = b.size() - at;
    // With no nodes there are no symbols, so the data stays empty and the checksum has to be 0.
    if (count) {
        size_t bit = 0;
        int node = 0;
        for (;;) {
            // This check also ends a walk round a looping table, since each step uses up one bit.
            if (at + bit / 8 >= b.size()) throw std::runtime_error("code stream ends early");
            const int one = (b[at + bit / 8] >> (bit % 8)) & 1;
            ++bit;
            const int next = one ? f.nodes.at(size_t(node)).second : f.nodes.at(size_t(node)).first;
            if (next >= 0) {
                node = next;
                continue;
            }
            f.symbols.push_back(unsigned(-next - 1));
            if (f.symbols.back() == 256) break;
            node = 0;
        }
    }
    for (size_t i = 0; i < f.symbols.size() && f.symbols[i] != 256; ++i) {
        const unsigned s = f.symbols[i];
        if (s != 0x90) {
            f.data.push_back(uint8_t(s));
            continue;
        }
        const unsigned n = f.symbols.at(++i);
        if (n == 0) {
            f.data.push_back(0x90);
        } else {
            if (f.data.empty()) throw std::runtime_error("repeat with nothing before it");
            // The count includes the byte already written, hence n - 1: 0x41, 0x90, 45 gives 45
            // bytes in all.
            f.data.insert(f.data.end(), n - 1, f.data.back());
        }
    }
    unsigned sum = 0;
    for (uint8_t v : f.data) sum = (sum + v) & 0xFFFF;
    if (sum != f.checksum) throw std::runtime_error("checksum mismatch");
    return f;
}

}  // namespace imgtest
