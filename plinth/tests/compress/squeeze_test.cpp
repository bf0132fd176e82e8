// The squeeze codec at byte level, checked against the reference reader.
#include <gtest/gtest.h>

#include "sq_reference.h"
#include "compress/squeeze.h"

using namespace imgtest;

namespace {

struct Stream {
    ferrule::File f{std::tmpfile()};
    Stream() = default;
    explicit Stream(const Bytes &b) {
        if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f.get());
        std::rewind(f.get());
    }
    Bytes bytes() const {
        std::fflush(f.get());
        std::rewind(f.get());
        Bytes out;
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) out.insert(out.end(), buf, buf + n);
        return out;
    }
};

Bytes pack(const Bytes &data, const std::string &name = "TEST.DSK") {
    Stream in(data), out;
    EXPECT_EQ(plinth::squeeze::pack(in.f.get(), out.f.get(), name), DSKE_OK);
    return out.bytes();
}

dsk_err_t unpack(const Bytes &packed, Bytes *data = nullptr, std::string *name = nullptr) {
    Stream in(packed), out;
    const dsk_err_t err = plinth::squeeze::unpack(in.f.get(), out.f.get(), name);
    if (data) *data = out.bytes();
    return err;
}

Bytes pseudo_random(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto &v : b) {
        seed = seed * 1103515245 + 12345;
        v = uint8_t(seed >> 16) & 0x3F;  // skewed, so the codes differ in length
    }
    return b;
}

}  // namespace

TEST(Squeeze, EmptyFileIsOneNodeOfEndOfData) {
    const Bytes packed = pack({}, "E.DSK");
    const SqFile f = read_sq(packed);
    EXPECT_EQ(f.checksum, 0u);
    EXPECT_EQ(f.name, "E.DSK");
    ASSERT_EQ(f.nodes.size(), 1u);
    EXPECT_EQ(f.nodes[0], std::make_pair(-257, -257));
    EXPECT_EQ(f.stream_bytes, 1u);
    EXPECT_EQ(packed.back(), 0);
}

TEST(Squeeze, RunLengthSymbols) {
    struct Row {
        const char *what;
        Bytes data;
        std::vector<unsigned> symbols;
    };
    const Row rows[] = {
        {"300 bytes of 0x41: a full run, then the rest at the end",
         fill(300, 0x41),
         {0x41, 0x90, 255, 0x41, 0x90, 45, 256}},
        {"0x90 bytes are never runs", fill(5, 0x90), {0x90, 0, 0x90, 0, 0x90, 0, 0x90, 0, 0x90, 0, 256}},
        {"three equal bytes stay literal", {7, 7, 7, 8, 8, 8, 8}, {7, 7, 7, 8, 0x90, 4, 256}},
        {"256 bytes: the run after 255 starts afresh", fill(256, 1), {1, 0x90, 255, 1, 256}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const SqFile f = read_sq(pack(r.data));
        EXPECT_EQ(f.symbols, r.symbols);
        EXPECT_EQ(f.data, r.data);
        Bytes back;
        EXPECT_EQ(unpack(pack(r.data), &back), DSKE_OK);
        EXPECT_EQ(back, r.data);
    }
}

TEST(Squeeze, LargerDataRoundTripsThroughBothReaders) {
    Bytes data = pseudo_random(70000, 1);
    const Bytes run = fill(1000, 0xE5);
    data.insert(data.begin() + 5000, run.begin(), run.end());
    const Bytes packed = pack(data, "BIG.DSK");
    EXPECT_LT(packed.size(), data.size());
    EXPECT_EQ(read_sq(packed).data, data);
    Bytes back;
    std::string name;
    ASSERT_EQ(unpack(packed, &back, &name), DSKE_OK);
    EXPECT_EQ(back, data);
    EXPECT_EQ(name, "BIG.DSK");
}

// A file of a few kilobytes can unpack to gigabytes: the unpacker stops at
// its limit, and at once when the program's cancel hook says so.
TEST(Squeeze, UnpackingStopsAtTheLimitOrWhenCancelled) {
    const Bytes packed = pack(fill(300000, 0x00));
    Stream in(packed), out;
    EXPECT_EQ(plinth::squeeze::unpack(in.f.get(), out.f.get(), nullptr, 200000), DSKE_NO_MEMORY);
    EXPECT_LE(out.bytes().size(), 200000u);
    dsk_cancelfunc_set([] { return 1; });
    EXPECT_EQ(unpack(packed), DSKE_CANCELLED);
    dsk_cancelfunc_set(nullptr);
    EXPECT_EQ(unpack(packed), DSKE_OK);
}

TEST(Squeeze, DamagedFilesAreCorrupt) {
    const Bytes good = pack(pseudo_random(2000, 7), "X");
    const size_t table = 2 + 2 + 2;  // magic, checksum, "X" and its zero
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        size_t i = at;
        for (uint8_t v : bytes) b.at(i++) = v;
        return b;
    };
    struct Row {
        const char *what;
        Bytes bytes;
    };
    const Row rows[] = {
        {"checksum off by one", with(2, {uint8_t(good[2] + 1)})},
        {"515 nodes", with(table, {0x03, 0x02})},
        {"a child past the table", with(table + 2, {0x7F, 0x00})},
        {"a leaf past the symbols", with(table + 2, {0xFD, 0xFE})},  // -259
        {"stream cut short", Bytes(good.begin(), good.end() - 10)},
        {"name never ends", Bytes(good.begin(), good.begin() + 5)},
        {"no magic", with(0, {0x76, 0xFE})},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(unpack(r.bytes), DSKE_CORRUPT_COMPRESSED);
    }
}

TEST(Squeeze, RepeatWithNothingToRepeatIsCorrupt) {
    // One node: left is 0x90, right is end of data; the stream 0x90 0x90 ...
    // asks to repeat before any byte was seen.
    const Bytes b = {0x76, 0xFF, 0, 0, 0, 1, 0, 0x6F, 0xFF, 0xFF, 0xFE, 0x00};
    EXPECT_EQ(unpack(b), DSKE_CORRUPT_COMPRESSED);
}

// Symbols counted along a Fibonacci series give a tree as deep as it can
// be: codes far longer than the decoder's table step, which must go on a bit
// at a time from where the step ends.
TEST(Squeeze, CodesLongerThanATableStep) {
    Bytes data;
    uint64_t a = 1, b = 1;
    for (uint8_t sym = 1; sym <= 18; ++sym) {
        // No run is ever four long: each byte stays one symbol.
        for (uint64_t i = 0; i < a; ++i) data.push_back(sym);
        const uint64_t next = a + b;
        a = b;
        b = next;
    }
    for (size_t i = 1; i < data.size(); i += 2) std::swap(data[i], data[(i * 7919) % data.size()]);
    const Bytes packed = pack(data, "DEEP");
    const SqFile f = read_sq(packed);
    ASSERT_EQ(f.data, data);
    Bytes back;
    ASSERT_EQ(unpack(packed, &back), DSKE_OK);
    EXPECT_TRUE(back == data);
    // Cut anywhere in the code stream, the end-of-data code is never reached.
    const size_t stream = packed.size() - f.stream_bytes;
    for (size_t len = stream; len < packed.size(); ++len)
        ASSERT_EQ(unpack(Bytes(packed.begin(), packed.begin() + long(len))), DSKE_CORRUPT_COMPRESSED) << len;
}

// A node table may loop back on itself; the walk then only ends at a leaf
// or at the end of the stream, however many bits that takes.
TEST(Squeeze, LoopingTreeWalksBitByBit) {
    // Node 0: left is node 1, right is the end of data. Node 1: left is node
    // 0, right is symbol 'A'.
    const Bytes head = {0x76, 0xFF, 'A', 0, 0, 2, 0, 1, 0, 0xFF, 0xFE, 0, 0, 0xBE, 0xFF};
    struct Row {
        const char *what;
        Bytes stream;
        dsk_err_t result;
    };
    const Row rows[] = {
        // 0 0 ... (a whole number of loops), 0 1 ('A'), then 1 (end).
        {"long loop, then A",
         [] {
             Bytes b(300, 0x00);
             b.push_back(0x06);
             return b;
         }(),
         DSKE_OK},
        {"loop to the end of the stream", Bytes(300, 0x00), DSKE_CORRUPT_COMPRESSED},
        {"A, then the stream ends", {0x02}, DSKE_CORRUPT_COMPRESSED},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Bytes f = head, back;
        f.insert(f.end(), r.stream.begin(), r.stream.end());
        ASSERT_EQ(unpack(f, &back), r.result);
        if (r.result == DSKE_OK) { EXPECT_EQ(back, Bytes{'A'}); }
    }
}

TEST(Squeeze, StoredNames) {
    const std::pair<const char *, const char *> rows[] = {
        {"GAME.DQK", "GAME.DSK"}, {"disc.sq", "disc.sq"},           {"DISC.SQ", "DISC"},
        {"game.dqk", "game.dsk"}, {"dir/sub/GAME.DQK", "GAME.DSK"}, {"A.SQ.DQK", "A"},
    };
    for (auto [file, stored] : rows) EXPECT_EQ(plinth::squeeze::stored_name(file), stored) << file;
}
