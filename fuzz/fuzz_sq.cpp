// Arbitrary bytes as a squeezed image: unpacked through dsk_open, read,
// changed and packed again on close; whatever unpacks must pack and unpack
// back to the same bytes; and the library's table-driven decoder must agree
// with a plain walk of the tree, one bit at a time, on every input.
#include <cstdlib>
#include <utility>

#include "images_fuzz.h"
#include "compress/squeeze.h"

namespace {

// Rewinds before and after, so the stream's position on entry doesn't matter and the next reader
// starts at the top.
std::vector<uint8_t> contents(std::FILE *f) {
    std::vector<uint8_t> out;
    std::rewind(f);
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::rewind(f);
    return out;
}

// The format read the slow, obvious way: the result code and bytes the
// library must give.
std::pair<dsk_err_t, std::vector<uint8_t>> walk_bits(const std::vector<uint8_t> &b) {
    const dsk_err_t bad = DSKE_CORRUPT_COMPRESSED;
    size_t at = 0;
    // Low byte first; -1 when fewer than two bytes are left, which no real word (0 to 65535) can
    // equal.
    auto word = [&]() -> int {
        if (at + 2 > b.size()) return -1;
        at += 2;
        return b[at - 2] | b[at - 1] << 8;
    };
    if (word() != 0xFF76) return {bad, {}};
    const int checksum = word();
    if (checksum < 0) return {bad, {}};
    while (at < b.size() && b[at] != 0) ++at;
    // Steps over the zero that ends the name; a name that runs to the end of the input is corrupt.
    if (at++ >= b.size()) return {bad, {}};
    const int count = word();
    if (count < 0 || count > 514) return {bad, {}};
    std::vector<int> child(size_t(count) * 2);
    for (int &v : child) {
        const int w = word();
        if (w < 0) return {bad, {}};
        // Zero and up is the next node, below zero a leaf: 0xFFFF becomes -1, symbol 0, and -257
        // is symbol 256, the end mark. The range check keeps every later index inside child.
        v = int16_t(uint16_t(w));
        if (v >= count || v < -257) return {bad, {}};
    }
    std::vector<uint8_t> out;
    // The last byte decoded but not yet written, or -1; it waits because a repeat count may
    // follow.
    int held = -1;
    bool repeat = false;
    size_t bit = at * 8;
    // With a count of 0 there is no tree to walk: the output is empty and only a checksum of 0
    // passes.
    for (int node = 0; count > 0;) {
        // Each step uses up a bit, so a tree that loops back on itself still ends here.
        if (bit / 8 >= b.size()) return {bad, {}};
        const int v = child[size_t(node) * 2 + ((b[bit / 8] >> (bit % 8)) & 1)];
        ++bit;
        if (v >= 0) {
            node = v;
            continue;
        }
        node = 0;
        const int sym = -(v + 1);
        if (sym == 256) break;
        if (!repeat && sym == 0x90) {
            repeat = true;
        } else if (!repeat) {
            if (held >= 0) out.push_back(uint8_t(held));
            held = sym;
        } else {
            // The count includes the held byte: 0x41, 0x90, 5 gives five 0x41 in all. A count of 0
            // stands for a literal 0x90, written after any held byte. Either way nothing stays
            // held, so a second repeat straight after is corrupt.
            repeat = false;
            if (sym != 0 && held < 0) return {bad, {}};
            if (sym != 0) out.insert(out.end(), size_t(sym), uint8_t(held));
            if (sym == 0 && held >= 0) out.push_back(uint8_t(held));
            if (sym == 0) out.push_back(0x90);
            held = -1;
        }
    }
    if (held >= 0) out.push_back(uint8_t(held));
    unsigned sum = 0;
    for (uint8_t v : out) sum += v;
    if (uint16_t(sum) != checksum) return {bad, {}};
    return {DSKE_OK, out};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> b(data, data + size);
    if (b.size() >= 2) b[0] = 0x76, b[1] = 0xFF;
    const std::string path = imgfuzz::write_input("image.sq", b.data(), b.size());

    std::FILE *in = std::fopen(path.c_str(), "rb");
    std::FILE *plain = std::tmpfile(), *packed = std::tmpfile(), *again = std::tmpfile();
    // DSKE_SYSTEM here only marks that a file could not be opened, and skips the checks below.
    const dsk_err_t unpacked = in && plain ? plinth::squeeze::unpack(in, plain, nullptr) : DSKE_SYSTEM;
    if (in && plain) {
        const auto [want, bytes] = walk_bits(b);
        // The bytes are compared only on success; after an error just the code has to match.
        if (unpacked != want || (want == DSKE_OK && contents(plain) != bytes)) std::abort();
    }
    if (in && plain && packed && again && unpacked == DSKE_OK) {
        std::rewind(plain);
        if (plinth::squeeze::pack(plain, packed, "F.DSK") != DSKE_OK) std::abort();
        std::rewind(packed);
        if (plinth::squeeze::unpack(packed, again, nullptr) != DSKE_OK) std::abort();
        if (contents(plain) != contents(again)) std::abort();
    }
    for (std::FILE *f : {in, plain, packed, again})
        if (f) std::fclose(f);

    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, path.c_str(), "raw", "sq") == DSKE_OK) {
        imgfuzz::read_logical(d);
        DSK_GEOMETRY g{};
        // A fixed geometry, so that the write is tried even when the probe in read_logical finds
        // none.
        dsk_std_format(&g, FMT_180K, nullptr, nullptr);
        std::vector<unsigned char> sector(512, 0x5A);
        dsk_lwrite(d, &g, sector.data(), 3);
        dsk_close(&d);
    }
    return 0;
}
