// Little-endian fields of the disc, tape and snapshot formats. Every reader
// decodes bytes through these; nothing is ever overlaid with a struct.
#pragma once
#include <cstdint>

namespace ferrule {

inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le24(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
inline uint32_t le32(const uint8_t *p) { return le24(p) | uint32_t(p[3]) << 24; }
inline uint64_t le64(const uint8_t *p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
inline void put_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_le24(uint8_t *p, uint32_t v) {
    put_le16(p, uint16_t(v));
    p[2] = uint8_t(v >> 16);
}
inline void put_le32(uint8_t *p, uint32_t v) {
    put_le24(p, v);
    p[3] = uint8_t(v >> 24);
}

// Big-endian, for the remote-call packets and the link socket protocol.
inline uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void put_be16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void put_be32(uint8_t *p, uint32_t v) {
    put_be16(p, uint16_t(v >> 16));
    put_be16(p + 2, uint16_t(v));
}

}  // namespace ferrule
