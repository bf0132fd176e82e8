// A CopyQM encoder written from the format's description, for making test
// images: the 133-byte header balanced to a zero byte sum, the comment, a
// run-length stream and the image checksum.
#pragma once
#include "format_util.h"

namespace fmttest {

struct QmDisc {
    uint16_t secsize = 512, sectors = 9, heads = 2;
    int8_t cylinders = 2;
    uint8_t density = 0;
    uint8_t secbase = 1;
    std::string comment;
};

// The checksum: CRC-32's reflected table, indexed by six bits.
inline uint32_t qm_checksum(const Bytes &image) {
    uint32_t table[64];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32_t c = 0;
    for (uint8_t b : image) c = (c >> 8) ^ table[(b ^ c) & 0x3F];
    return c;
}

// Runs of three or more equal bytes as fill blocks, the rest as literals.
inline Bytes qm_stream(const Bytes &image) {
    Bytes out;
    size_t lit = 0;
    auto flush = [&](size_t end) {
        for (; lit < end;) {
            const size_t n = std::min<size_t>(end - lit, 0x7FFF);
            append16(out, uint16_t(n));
            out.insert(out.end(), image.begin() + long(lit), image.begin() + long(lit + n));
            lit += n;
        }
    };
    for (size_t i = 0; i < image.size();) {
        size_t run = 1;
        while (i + run < image.size() && run < 0x8000 && image[i + run] == image[i]) ++run;
        if (run < 3) {
            ++i;
            continue;
        }
        flush(i);
        append16(out, uint16_t(-int32_t(run)));
        out.push_back(image[i]);
        i += run;
        lit = i;
    }
    flush(image.size());
    return out;
}

inline Bytes qm_header(const QmDisc &q, uint32_t checksum) {
    Bytes h(133, 0);
    h[0] = 'C', h[1] = 'Q', h[2] = 0x14;
    ferrule::put_le16(&h[3], q.secsize);
    ferrule::put_le16(&h[16], q.sectors);
    ferrule::put_le16(&h[18], q.heads);
    h[89] = q.density;
    h[91] = uint8_t(q.cylinders);
    ferrule::put_le32(&h[92], checksum);
    ferrule::put_le16(&h[111], uint16_t(q.comment.size()));
    h[113] = uint8_t(q.secbase - 1);
    uint8_t sum = 0;
    for (uint8_t b : h) sum = uint8_t(sum + b);
    h[132] = uint8_t(-sum);  // an unused byte balances the sum
    return h;
}

inline Bytes qm_file(const QmDisc &q, const Bytes &stream, uint32_t checksum) {
    Bytes out = qm_header(q, checksum);
    out.insert(out.end(), q.comment.begin(), q.comment.end());
    append(out, stream);
    return out;
}

inline Bytes qm_file(const QmDisc &q, const Bytes &image) { return qm_file(q, qm_stream(image), qm_checksum(image)); }

}  // namespace fmttest
