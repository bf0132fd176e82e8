// Value encodings of the remote-call packets, and the CRC of the serial
// framing.
#include <array>
#include <cstring>

#include "rpc.h"

namespace plinth::rpc {

namespace {

// Writes the low `width` bytes of `value`, highest first, then moves the cursor on and shrinks
// `left`. Too little room fails before a byte is written.
dsk_err_t put_be(unsigned char **cur, size_t *left, uint32_t value, size_t width) {
    if (!cur || !*cur || !left || *left < width) return DSKE_BAD_RPC_PACKET;
    // Bits above the width are dropped without an error: 0x12345 at width 2 is stored as 23 45.
    for (size_t i = 0; i < width; ++i) (*cur)[i] = uint8_t(value >> (8 * (width - 1 - i)));
    *cur += width;
    *left -= width;
    return DSKE_OK;
}

// Counterpart of put_be. On failure the cursor, `left` and `*value` all stay as they were.
dsk_err_t get_be(const unsigned char **cur, size_t *left, uint32_t *value, size_t width) {
    if (!cur || !*cur || !left || *left < width) return DSKE_BAD_RPC_PACKET;
    uint32_t v = 0;
    // Bytes 12 34 give 0x12 and then 0x1234.
    for (size_t i = 0; i < width; ++i) v = v << 8 | (*cur)[i];
    *value = v;
    *cur += width;
    *left -= width;
    return DSKE_OK;
}

// For each byte value, its CRC as the table-driven update wants it.
constexpr std::array<uint16_t, 256> crc_table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i << 8;
        // Bits shifted past bit 15 stay in `v`, but the test ignores them and the final cast drops
        // them. For i = 1, 0x0100 reaches 0x8000 after seven shifts; the eighth gives 0x11021,
        // stored as 0x1021.
        for (int bit = 0; bit < 8; ++bit) v = (v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1;
        t[i] = uint16_t(v);
    }
    return t;
}();

}  // namespace

dsk_err_t rpc_put16(unsigned char **cur, size_t *left, uint32_t value) { return put_be(cur, left, value, 2); }
dsk_err_t rpc_put32(unsigned char **cur, size_t *left, uint32_t value) { return put_be(cur, left, value, 4); }

dsk_err_t rpc_putbytes(unsigned char **cur, size_t *left, const void *bytes, size_t count) {
    // Room for count and block is tested together, so a short buffer never gets a count without
    // its bytes. Testing the 0xFFFF limit first also keeps `2 + count` from wrapping.
    if (count > 0xFFFF || !left || *left < 2 + count || (count && !bytes)) return DSKE_BAD_RPC_PACKET;
    if (dsk_err_t e = rpc_put16(cur, left, uint32_t(count))) return e;
    // memcpy must not be given a null pointer, even for zero bytes.
    if (count) std::memcpy(*cur, bytes, count);
    *cur += count;
    *left -= count;
    return DSKE_OK;
}

// The terminating NUL is counted and sent, so an empty string travels as count 1 and a null
// pointer as count 0; rpc_getstr tells them apart by that.
dsk_err_t rpc_putstr(unsigned char **cur, size_t *left, const char *text) {
    return text ? rpc_putbytes(cur, left, text, std::strlen(text) + 1) : rpc_putbytes(cur, left, nullptr, 0);
}

dsk_err_t rpc_putgeom(unsigned char **cur, size_t *left, const DSK_GEOMETRY *g) {
    if (!g || !left || *left < kGeomBytes) return DSKE_BAD_RPC_PACKET;
    // The order is the wire format: rpc_getgeom picks the fields out by position.
    const uint32_t fields[] = {uint32_t(g->dg_sidedness),
                               g->dg_cylinders,
                               g->dg_heads,
                               g->dg_sectors,
                               g->dg_secbase,
                               g->dg_secsize,
                               uint32_t(g->dg_datarate),
                               g->dg_rwgap,
                               g->dg_fmtgap,
                               uint32_t(g->dg_fm),
                               uint32_t(g->dg_nomulti),
                               uint32_t(g->dg_noskip)};
    for (uint32_t f : fields) rpc_put16(cur, left, f);
    return DSKE_OK;
}

dsk_err_t rpc_putfmt(unsigned char **cur, size_t *left, const DSK_FORMAT *f) {
    if (!f || !left || *left < kFmtBytes) return DSKE_BAD_RPC_PACKET;
    for (uint32_t v : {f->fmt_cylinder, f->fmt_head, f->fmt_sector, f->fmt_secsize}) rpc_put16(cur, left, v);
    return DSKE_OK;
}

dsk_err_t rpc_get16(const unsigned char **cur, size_t *left, uint16_t *value) {
    uint32_t v;
    if (dsk_err_t e = get_be(cur, left, &v, 2)) return e;
    *value = uint16_t(v);
    return DSKE_OK;
}

// Goes through the unsigned form, so FF FF comes back as -1.
dsk_err_t rpc_get16s(const unsigned char **cur, size_t *left, int16_t *value) {
    uint16_t v;
    if (dsk_err_t e = rpc_get16(cur, left, &v)) return e;
    *value = int16_t(v);
    return DSKE_OK;
}

dsk_err_t rpc_get32(const unsigned char **cur, size_t *left, uint32_t *value) { return get_be(cur, left, value, 4); }

// Hands out a pointer into the packet, not a copy, so it is good only while the packet buffer is.
// A zero count yields a null pointer.
dsk_err_t rpc_getbytes(const unsigned char **cur, size_t *left, const unsigned char **bytes, size_t *count) {
    // Works on copies, so a count larger than what is left does not consume the count either.
    const unsigned char *c = cur ? *cur : nullptr;
    size_t l = left ? *left : 0;
    uint16_t n;
    if (dsk_err_t e = rpc_get16(&c, &l, &n)) return e;
    if (n > l) return DSKE_BAD_RPC_PACKET;
    *bytes = n ? c : nullptr;
    *count = n;
    *cur = c + n;
    *left = l - n;
    return DSKE_OK;
}

dsk_err_t rpc_getstr(const unsigned char **cur, size_t *left, const char **text) {
    const unsigned char *c = cur ? *cur : nullptr;
    size_t l = left ? *left : 0;
    const unsigned char *bytes;
    size_t n;
    if (dsk_err_t e = rpc_getbytes(&c, &l, &bytes, &n)) return e;
    // Only the last byte is tested; a NUL earlier in the block simply ends the text sooner for its
    // reader.
    if (n && bytes[n - 1] != 0) return DSKE_BAD_RPC_PACKET;
    *text = reinterpret_cast<const char *>(bytes);
    *cur = c;
    *left = l;
    return DSKE_OK;
}

// A packet that ends midway leaves `*g` untouched, but the cursor has already passed the fields
// that were read.
dsk_err_t rpc_getgeom(const unsigned char **cur, size_t *left, DSK_GEOMETRY *g) {
    uint16_t f[12];
    for (auto &v : f)
        if (dsk_err_t e = rpc_get16(cur, left, &v)) return e;
    // The enumerations cannot hold other values.
    if (f[0] > SIDES_OUTOUT || f[6] > RATE_ED) return DSKE_BAD_RPC_PACKET;
    g->dg_sidedness = dsk_sides_t(f[0]);
    g->dg_cylinders = f[1];
    g->dg_heads = f[2];
    g->dg_sectors = f[3];
    g->dg_secbase = f[4];
    g->dg_secsize = f[5];
    g->dg_datarate = dsk_rate_t(f[6]);
    g->dg_rwgap = dsk_gap_t(f[7]);
    g->dg_fmtgap = dsk_gap_t(f[8]);
    g->dg_fm = f[9];
    g->dg_nomulti = f[10];
    g->dg_noskip = f[11];
    return DSKE_OK;
}

dsk_err_t rpc_getfmt(const unsigned char **cur, size_t *left, DSK_FORMAT *fmt) {
    uint16_t f[4];
    for (auto &v : f)
        if (dsk_err_t e = rpc_get16(cur, left, &v)) return e;
    *fmt = DSK_FORMAT{f[0], f[1], f[2], f[3]};
    return DSKE_OK;
}

// The register's high byte, combined with the new byte, picks the table entry, and the cast
// discards it from the shifted register. From 0, byte 01 gives 0x1021; a following 00 gives 0x2100
// ^ crc_table[0x10] = 0x3331.
uint16_t crc16_add(uint16_t crc, unsigned char byte) { return uint16_t(crc << 8) ^ crc_table[byte ^ (crc >> 8)]; }

// Starts from 0, so an empty block yields 0 and leading zero bytes leave the result unchanged.
uint16_t crc16(const unsigned char *bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) crc = crc16_add(crc, bytes[i]);
    return crc;
}

}  // namespace plinth::rpc
