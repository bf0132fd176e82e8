// Squeeze packing and unpacking over stdio streams.
#include "squeeze.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <ferrule/le.h>

#include "compress.h"

namespace plinth::squeeze {

namespace {

constexpr uint8_t kRleMark = 0x90;
constexpr unsigned kMaxRun = 255;
constexpr unsigned kSymbols = 257;
// Weight cells: tree nodes first (made downward from the top), then one cell
// per symbol, so a scan from cell 0 prefers nodes on equal weights.
constexpr unsigned kNodeCells = kMaxNodes;
constexpr unsigned kCells = kNodeCells + kSymbols;

class Reader {
  public:
    explicit Reader(std::FILE *f) : f_(f) {}
    int get() {
        if (pos_ == len_ && !fill()) return -1;
        return buf_[pos_++];
    }
    // The bytes buffered and not yet taken, without taking them.
    std::span<const uint8_t> ahead() const { return {buf_.data() + pos_, len_ - pos_}; }
    void skip(size_t n) { pos_ += n; }
    // Up to `max` bytes at once; an empty span at the end of the stream.
    std::span<const uint8_t> take(size_t max) {
        if (pos_ == len_ && !fill()) return {};
        const size_t n = std::min(max, len_ - pos_);
        pos_ += n;
        return {buf_.data() + pos_ - n, n};
    }
    bool failed() const { return std::ferror(f_) != 0; }

  private:
    bool fill() {
        len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
        pos_ = 0;
        return len_ != 0;
    }
    std::FILE *f_;
    std::array<uint8_t, 65536> buf_;
    size_t pos_ = 0, len_ = 0;
};

// Collects output bytes with their running sum; `ok` drops to false at the
// first byte the stream refuses.
class Writer {
  public:
    explicit Writer(std::FILE *f) : f_(f) {}
    void put(uint8_t b) {
        buf_[len_++] = b;
        if (len_ == buf_.size()) flush();
    }
    // Direct filling: at least `n` free bytes from the pointer returned
    // (flushing first where needed), up to end(); then done() with the
    // pointer past the last byte filled.
    uint8_t *room(size_t n) {
        if (buf_.size() - len_ < n) flush();
        return buf_.data() + len_;
    }
    const uint8_t *end() const { return buf_.data() + buf_.size(); }
    void done(const uint8_t *filled_to) { len_ = size_t(filled_to - buf_.data()); }
    bool flush() {
        // Summed a buffer at a time, which the compiler turns into vector adds.
        uint32_t s = 0;
        for (size_t i = 0; i < len_; ++i) s += buf_[i];
        sum_ = uint16_t(sum_ + s);
        written_ += len_;
        if (ok_ && written_ > limit_) {
            ok_ = false;
            error_ = DSKE_NO_MEMORY;
        } else if (ok_ && len_ && cancel_requested()) {
            ok_ = false;
            error_ = DSKE_CANCELLED;
        }
        if (len_ && ok_ && std::fwrite(buf_.data(), 1, len_, f_) != len_) ok_ = false;
        len_ = 0;
        return ok_;
    }
    // Stops writing past `limit` bytes in all.
    void limit(uint64_t limit) { limit_ = limit; }
    bool ok() const { return ok_; }
    // Why the writer stopped: the ceiling, a cancel, or the stream.
    dsk_err_t error() const { return error_; }
    // Of the bytes flushed so far.
    uint16_t sum() const { return sum_; }

  private:
    std::FILE *f_;
    std::array<uint8_t, 65536> buf_;
    size_t len_ = 0;
    uint16_t sum_ = 0;
    bool ok_ = true;
    uint64_t written_ = 0, limit_ = UINT64_MAX;
    dsk_err_t error_ = DSKE_SYSTEM;
};

class RunEncoder {
  public:
    template <class Emit> void put(uint8_t b, Emit &&emit) {
        if (int(b) == cur_) {
            if (++run_ == kMaxRun) {
                flush(emit);
                cur_ = -1;
            }
            return;
        }
        flush(emit);
        cur_ = b;
        run_ = 1;
    }
    template <class Emit> void finish(Emit &&emit) {
        flush(emit);
        cur_ = -1;
        emit(kEndOfData);
    }

  private:
    template <class Emit> void flush(Emit &emit) {
        if (cur_ < 0 || run_ == 0) return;
        if (run_ > 3 && cur_ != kRleMark) {
            emit(unsigned(cur_));
            emit(kRleMark);
            emit(run_);
        } else {
            for (unsigned i = 0; i < run_; ++i) {
                emit(unsigned(cur_));
                if (cur_ == kRleMark) emit(0);
            }
        }
        run_ = 0;
    }
    int cur_ = -1;
    unsigned run_ = 0;
};

struct BitBuffer {
    uint64_t bits;
    unsigned count;
};

// A byte at a time, near a buffer's end. Out of line, and by value, so that
// the decoder's loop keeps its registers for the usual case.
[[gnu::noinline]] BitBuffer refill_bytes(Reader &r, BitBuffer b) {
    while (b.count <= 56) {
        const auto bytes = r.take((64 - b.count) / 8);
        if (bytes.empty()) break;
        for (uint8_t byte : bytes) {
            b.bits |= uint64_t(byte) << b.count;
            b.count += 8;
        }
    }
    return b;
}

// Tops up a bit buffer (least significant bit first) to 57 bits or more
// while the stream lasts. The decoder keeps the buffer in locals rather than
// in an object: its output stores could otherwise alias them.
inline void refill(Reader &r, uint64_t &bits, unsigned &count) {
    if (const auto ahead = r.ahead(); ahead.size() >= 8) {
        // Eight bytes in one load, of which the whole bytes that fit count.
        const uint64_t word = uint64_t(ferrule::le32(ahead.data())) | uint64_t(ferrule::le32(ahead.data() + 4)) << 32;
        const unsigned take = (63 - count) / 8;
        count += take * 8;
        bits = (bits | word << (count - take * 8)) & ((uint64_t(1) << count) - 1);
        r.skip(take);
        return;
    }
    const BitBuffer b = refill_bytes(r, {bits, count});
    bits = b.bits;
    count = b.count;
}

// The decoder looks up this many bits at a time: a code no longer than that
// (nearly every code of a disc image) is one table step, and a longer one
// goes on from the node the step ends at, a bit at a time. The walk is the
// same as a bit-at-a-time walk from the root, so any tree a file holds
// (loops included) decodes as that walk would.
constexpr unsigned kLookupBits = 11;

struct Step {
    int16_t value;  // < 0: the leaf of symbol -(value + 1); else the node reached
    uint8_t bits;   // bits the step takes
};

// child[2n] and child[2n + 1] are node n's left and right child.
std::vector<Step> lookup_table(const std::vector<int> &child) {
    std::vector<Step> table(size_t(1) << kLookupBits);
    struct At {
        int node;
        unsigned depth, path;
    };
    std::vector<At> todo = {{0, 0, 0}};
    while (!todo.empty()) {
        const At at = todo.back();
        todo.pop_back();
        for (unsigned bit = 0; bit < 2; ++bit) {
            const int v = child[size_t(at.node) * 2 + bit];
            const unsigned depth = at.depth + 1, path = at.path | bit << at.depth;
            if (v < 0 || depth == kLookupBits) {
                // Every index whose low `depth` bits are this path.
                for (size_t i = path; i < table.size(); i += size_t(1) << depth)
                    table[i] = Step{int16_t(v), uint8_t(depth)};
            } else {
                todo.push_back({v, depth, path});
            }
        }
    }
    return table;
}

// Decodes symbols until end of data and expands the run-length code on the
// way. A byte goes out at once; a repeat count n that follows adds n - 1
// more. Only a byte that came as itself can be repeated: not the start, not
// a run, not a 0x90 that came as 0x90 0.
dsk_err_t decode(Reader &r, const std::vector<int> &child, Writer &w) {
    const std::vector<Step> table = lookup_table(child);
    uint64_t bits = 0;
    unsigned count = 0;
    constexpr uint64_t kMask = (uint64_t(1) << kLookupBits) - 1;
    // One symbol writes at most a whole run, or a held byte and the marker.
    constexpr size_t kMost = kMaxRun + 1;
    uint8_t last = 0;
    bool repeatable = false, repeat = false;
    uint8_t *out = w.room(kMost);
    const uint8_t *const limit = w.end() - kMost;
    for (;;) {
        if (out > limit) {
            w.done(out);
            out = w.room(kMost);
            if (!w.ok()) return w.error();
        }
        if (count < kLookupBits) refill(r, bits, count);
        int v = 0;  // the root, when the stream's last bits are too few to look up
        if (count >= kLookupBits) {
            const Step step = table[bits & kMask];
            bits >>= step.bits;
            count -= step.bits;
            v = step.value;
        }
        while (v >= 0) {
            if (count == 0) {
                refill(r, bits, count);
                if (count == 0) return DSKE_CORRUPT_COMPRESSED;
            }
            v = child[size_t(v) * 2 + (bits & 1)];
            bits >>= 1;
            --count;
        }
        const unsigned sym = unsigned(-(v + 1));
        if (sym == kEndOfData) break;
        if (!repeat) {
            if (sym == kRleMark) {
                repeat = true;
            } else {
                last = uint8_t(sym);
                *out++ = last;
                repeatable = true;
            }
            continue;
        }
        repeat = false;
        if (sym != 0) {
            if (!repeatable) return DSKE_CORRUPT_COMPRESSED;  // a repeat of nothing
            std::memset(out, last, sym - 1);
            out += sym - 1;
        } else {
            *out++ = kRleMark;
        }
        repeatable = false;
    }
    w.done(out);
    return DSKE_OK;
}

int read16(Reader &r) {
    const int lo = r.get(), hi = r.get();
    if (lo < 0 || hi < 0) return -1;
    return lo | hi << 8;
}

bool write16(std::FILE *f, unsigned v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    return std::fwrite(b, 1, 2, f) == 2;
}

// Reads every byte of `in` through the run-length encoder.
template <class Emit> bool encode_stream(std::FILE *in, Emit &&emit, uint16_t *sum) {
    Reader r(in);
    RunEncoder rle;
    uint16_t s = 0;
    for (int c; (c = r.get()) >= 0;) {
        s = uint16_t(s + c);
        rle.put(uint8_t(c), emit);
    }
    rle.finish(emit);
    if (sum) *sum = s;
    return !r.failed();
}

struct Tree {
    unsigned count = 0;                           // nodes made
    std::array<int, kNodeCells> left{}, right{};  // child cells
    unsigned root = 0;                            // cell of the last node made
};

// Pairs the two lightest cells until one remains; on equal weights the
// lower cell wins.
Tree build_tree(const std::array<uint64_t, kSymbols> &counts) {
    std::array<uint64_t, kCells> w{};
    unsigned live = 0;
    for (unsigned s = 0; s < kSymbols; ++s) {
        w[kNodeCells + s] = counts[s];
        if (counts[s]) ++live;
    }
    Tree t;
    unsigned next = kNodeCells - 1;
    if (live == 1) {
        unsigned only = 0;
        while (!w[only]) ++only;
        t.left[next] = t.right[next] = int(only);
        t.count = 1;
        t.root = next;
        return t;
    }
    auto lightest = [&](unsigned skip) {
        unsigned best = kCells;
        for (unsigned i = 0; i < kCells; ++i)
            if (w[i] && i != skip && (best == kCells || w[i] < w[best])) best = i;
        return best;
    };
    for (; live >= 2; --live) {
        const unsigned a = lightest(kCells), b = lightest(a);
        t.left[next] = int(a);
        t.right[next] = int(b);
        w[next] = w[a] + w[b];
        w[a] = w[b] = 0;
        t.root = next--;
        ++t.count;
    }
    return t;
}

using Code = std::vector<uint8_t>;  // bits from the root down

void assign_codes(const Tree &t, unsigned cell, Code &path, std::array<Code, kSymbols> &codes,
                  std::array<bool, kSymbols> &done) {
    if (cell >= kNodeCells) {
        const unsigned sym = cell - kNodeCells;
        if (!done[sym]) codes[sym] = path, done[sym] = true;
        return;
    }
    path.push_back(0);
    assign_codes(t, unsigned(t.left[cell]), path, codes, done);
    path.back() = 1;
    assign_codes(t, unsigned(t.right[cell]), path, codes, done);
    path.pop_back();
}

}  // namespace

dsk_err_t unpack(std::FILE *in, std::FILE *out, std::string *name, uint64_t limit) {
    Reader r(in);
    if (read16(r) != int(kMagic)) return DSKE_CORRUPT_COMPRESSED;
    const int checksum = read16(r);
    if (checksum < 0) return DSKE_CORRUPT_COMPRESSED;
    std::string stored;
    for (int c; (c = r.get()) != 0;) {
        if (c < 0) return DSKE_CORRUPT_COMPRESSED;
        stored.push_back(char(c));
    }
    const int count = read16(r);
    if (count < 0 || unsigned(count) > kMaxNodes) return DSKE_CORRUPT_COMPRESSED;
    std::vector<int> child(size_t(count) * 2);
    for (int &v : child) {
        const int raw = read16(r);
        if (raw < 0) return DSKE_CORRUPT_COMPRESSED;
        v = int16_t(uint16_t(raw));
        // A child must name a node of the table or one of the 257 symbols.
        if (v >= count || v < -int(kSymbols)) return DSKE_CORRUPT_COMPRESSED;
    }

    Writer w(out);
    w.limit(limit);
    if (count > 0)
        if (dsk_err_t err = decode(r, child, w); err != DSKE_OK) return err;
    if (!w.flush()) return w.error();
    if (w.sum() != checksum) return DSKE_CORRUPT_COMPRESSED;
    if (name) *name = std::move(stored);
    return DSKE_OK;
}

dsk_err_t pack(std::FILE *in, std::FILE *out, const std::string &name) {
    std::array<uint64_t, kSymbols> counts{};
    uint16_t sum = 0;
    if (!encode_stream(
            in, [&](unsigned sym) { ++counts[sym]; }, &sum))
        return DSKE_SYSTEM;
    std::rewind(in);

    const Tree t = build_tree(counts);
    std::array<Code, kSymbols> codes;
    std::array<bool, kSymbols> done{};
    Code path;
    assign_codes(t, t.root, path, codes, done);

    // Nodes are written from the root (position 0) to the first made.
    auto child_value = [&](int cell) {
        return cell >= int(kNodeCells) ? -(cell - int(kNodeCells) + 1) : cell - int(t.root);
    };
    bool ok = write16(out, kMagic) && write16(out, sum) &&
              std::fwrite(name.c_str(), 1, name.size() + 1, out) == name.size() + 1 && write16(out, t.count);
    for (unsigned cell = t.root; ok && cell < kNodeCells; ++cell)
        ok = write16(out, uint16_t(child_value(t.left[cell]))) && write16(out, uint16_t(child_value(t.right[cell])));
    if (!ok) return DSKE_SYSTEM;

    Writer w(out);
    unsigned byte = 0, bits = 0;
    auto emit = [&](unsigned sym) {
        for (uint8_t bit : codes[sym]) {
            byte |= unsigned(bit) << bits;
            if (++bits == 8) {
                w.put(uint8_t(byte));
                byte = bits = 0;
            }
        }
    };
    if (!encode_stream(in, emit, nullptr)) return DSKE_SYSTEM;
    if (bits) w.put(uint8_t(byte));
    return w.flush() ? DSKE_OK : DSKE_SYSTEM;
}

std::string stored_name(const std::string &filename) {
    std::string name = filename.substr(filename.find_last_of('/') + 1);
    if (size_t at = name.find(".SQ"); at != std::string::npos) name.erase(at);
    if (size_t at = name.find(".DQK"); at != std::string::npos) name.replace(at, 4, ".DSK");
    if (size_t at = name.find(".dqk"); at != std::string::npos) name.replace(at, 4, ".dsk");
    return name;
}

}  // namespace plinth::squeeze
