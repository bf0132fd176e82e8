// Field-by-field codecs of the tape header, the .SNA register header and the
// +3 disc specification.
#include <tape/tape.h>

#include <cstring>

#include <ferrule/le.h>

using ferrule::le16;
using ferrule::put_le16;

extern "C" {

// In the field order of plus3_spec_decode: 0x28 is 40 tracks of 9 sectors, each 128 << 2 = 512
// bytes, so 40 * 9 * 512 = 184320 bytes, or 180K.
const uint8_t plus3_spec_180k[PLUS3_SPEC_LEN] = {0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};
// Sidedness 0x81 sets bit 7 for 80 tracks and 1 in the low bits for alternating sides: 2 * 80 * 9
// * 512 = 737280 bytes, or 720K.
const uint8_t plus3_spec_720k[PLUS3_SPEC_LEN] = {0x03, 0x81, 0x50, 0x09, 0x02, 0x02, 0x04, 0x04, 0x2A, 0x52};

// The name is copied as ten raw bytes with no terminator, so it must not be handled as a C string.
void tape_header_decode(const uint8_t bytes[TAPE_HEADER_LEN], TAPE_HEADER *header) {
    header->type = bytes[0];
    std::memcpy(header->name, bytes + 1, 10);
    header->length = le16(bytes + 11);
    header->param1 = le16(bytes + 13);
    header->param2 = le16(bytes + 15);
}

void tape_header_encode(const TAPE_HEADER *header, uint8_t bytes[TAPE_HEADER_LEN]) {
    bytes[0] = header->type;
    std::memcpy(bytes + 1, header->name, 10);
    put_le16(bytes + 11, header->length);
    put_le16(bytes + 13, header->param1);
    put_le16(bytes + 15, header->param2);
}

// The fields are picked out one by one because the words lie at odd offsets and the struct's order
// differs from the file's: r comes second in SNA_REGS but at byte 20 here. Nothing is
// range-checked, so im and border may hold any byte value.
void sna_regs_decode(const uint8_t b[SNA_HEADER_LEN], SNA_REGS *r) {
    r->i = b[0];
    r->hl_ = le16(b + 1);
    r->de_ = le16(b + 3);
    r->bc_ = le16(b + 5);
    r->af_ = le16(b + 7);
    r->hl = le16(b + 9);
    r->de = le16(b + 11);
    r->bc = le16(b + 13);
    r->iy = le16(b + 15);
    r->ix = le16(b + 17);
    r->iff = b[19];
    r->r = b[20];
    r->af = le16(b + 21);
    r->sp = le16(b + 23);
    r->im = b[25];
    r->border = b[26];
}

// Uses the same offsets as sna_regs_decode, and iff goes back as a whole byte, not just its IFF2
// bit, so decoding and encoding returns the same 27 bytes. A change to one offset must be made in
// both.
void sna_regs_encode(const SNA_REGS *r, uint8_t b[SNA_HEADER_LEN]) {
    b[0] = r->i;
    put_le16(b + 1, r->hl_);
    put_le16(b + 3, r->de_);
    put_le16(b + 5, r->bc_);
    put_le16(b + 7, r->af_);
    put_le16(b + 9, r->hl);
    put_le16(b + 11, r->de);
    put_le16(b + 13, r->bc);
    put_le16(b + 15, r->iy);
    put_le16(b + 17, r->ix);
    b[19] = r->iff;
    b[20] = r->r;
    put_le16(b + 21, r->af);
    put_le16(b + 23, r->sp);
    b[25] = r->im;
    b[26] = r->border;
}

// Every field is one byte, so byte order plays no part. The values are passed on unchecked; a
// caller that shifts by size_code or block_shift must check their range first.
void plus3_spec_decode(const uint8_t b[PLUS3_SPEC_LEN], PLUS3_DISC_SPEC *s) {
    s->disc_type = b[0];
    s->sidedness = b[1];
    s->tracks = b[2];
    s->sectors = b[3];
    s->size_code = b[4];
    s->reserved = b[5];
    s->block_shift = b[6];
    s->dir_blocks = b[7];
    s->rw_gap = b[8];
    s->format_gap = b[9];
}

void plus3_spec_encode(const PLUS3_DISC_SPEC *s, uint8_t b[PLUS3_SPEC_LEN]) {
    b[0] = s->disc_type;
    b[1] = s->sidedness;
    b[2] = s->tracks;
    b[3] = s->sectors;
    b[4] = s->size_code;
    b[5] = s->reserved;
    b[6] = s->block_shift;
    b[7] = s->dir_blocks;
    b[8] = s->rw_gap;
    b[9] = s->format_gap;
}

}  // extern "C"
