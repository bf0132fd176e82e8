/* Tape and file-header formats of the ZX Spectrum and the +3: TAP block
 * streams, the 17-byte tape header, the 128-byte +3DOS file header, ZXT files
 * (a TAP stream behind a +3DOS header), 48K .SNA snapshots and the ten-byte
 * +3 disc specification. Every multi-byte field is little-endian.
 *
 * The three file routines hold no state between calls. */
#ifndef TAPE_TAPE_H
#define TAPE_TAPE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* TAP block: length N (2 bytes, counts flag + payload + checksum), flag,
 * payload of N - 2 bytes, checksum (XOR of flag and payload). */
#define TAP_FLAG_HEADER 0x00
#define TAP_FLAG_DATA 0xFF
#define TAP_FLAG_SNAPSHOT 0x53 /* 'S': a whole .SNA file as the payload */

#define TAPE_HEADER_LEN 17      /* payload of a header block */
#define TAP_HEADER_BLOCK_LEN 19 /* a header block is exactly this length with flag 0 */

#define TAPE_TYPE_PROGRAM 0
#define TAPE_TYPE_NUMBERS 1
#define TAPE_TYPE_CHARACTERS 2
#define TAPE_TYPE_BYTES 3

/* The decoded 17 bytes of a tape header. The name keeps its raw bytes: it is
 * space-padded and may hold control codes or zero bytes. */
typedef struct TAPE_HEADER {
    uint8_t type;
    uint8_t name[10];
    uint16_t length; /* payload length of the data block that follows */
    uint16_t param1; /* autostart line (>= 32768: none) or load address */
    uint16_t param2; /* program length without its variables */
} TAPE_HEADER;

void tape_header_decode(const uint8_t bytes[TAPE_HEADER_LEN], TAPE_HEADER *header);
void tape_header_encode(const TAPE_HEADER *header, uint8_t bytes[TAPE_HEADER_LEN]);

/* +3DOS file header: "PLUS3DOS" 0x1A, issue 1, version 0, file length
 * (header included) at 11, the +3 BASIC header (type, length, param1, param2,
 * one spare byte) at 15..22, zeros, and at 127 the sum of bytes 0..126. */
#define PLUS3DOS_HEADER_LEN 128

/* Zeroes the header and puts the signature, issue and version. */
void plus3dos_header_init(uint8_t header[PLUS3DOS_HEADER_LEN]);
/* Sets the file length (bytes 11..14) and the checksum (byte 127). */
void plus3dos_header_finish(uint8_t header[PLUS3DOS_HEADER_LEN], uint32_t file_length);
/* The whole header of a file holding `length` data bytes. */
void plus3dos_header_make(uint8_t header[PLUS3DOS_HEADER_LEN], uint8_t type, uint16_t length, uint16_t param1,
                          uint16_t param2);
uint8_t plus3dos_checksum(const uint8_t header[PLUS3DOS_HEADER_LEN]);

/* A ZXT header: bytes 15..22 read "TAPEFILE"; the file length counts the 128
 * header bytes and every TAP byte. */
void zxt_header_make(uint8_t header[PLUS3DOS_HEADER_LEN], uint32_t file_length);

/* Reads the first 128 bytes of the file at `path` into `header` (or a local
 * buffer when it is null). -1: the file cannot be opened; 0: too short, or no
 * "PLUS3DOS" 0x1A signature, or a bad checksum; 1: a valid header. */
int plus3dos_header_check(const char *path, uint8_t *header);

/* Opens a TAP or ZXT file with `mode` ("rb" or "r+b"). A ZXT is positioned
 * after its header and its length is the header's file length; anything else
 * is a plain TAP from offset 0 whose length is the file size. `zxt` and
 * `length` are filled when not null. Null (errno set) when the file cannot
 * be opened, is a directory, or its size cannot be had. */
FILE *tape_file_open(const char *path, const char *mode, int *zxt, long *length);

/* Writes one block. Null on success, else "Cannot write to output file". */
const char *tap_write_block(FILE *stream, const uint8_t *payload, unsigned count, uint8_t flag);

/* 48K snapshot: a 27-byte register header, then 48K of RAM from 0x4000. The
 * PC is the word on top of the stack. */
#define SNA_HEADER_LEN 27
#define SNA_RAM_LEN 49152
#define SNA_LEN 49179       /* header + RAM */
#define SNA_BLOCK_LEN 49181 /* TAP length field of a snapshot block */
#define SNA_IFF2 0x04       /* bit of byte 19 */

typedef struct SNA_REGS {
    uint8_t i, r;
    uint16_t hl_, de_, bc_, af_; /* the alternate set */
    uint16_t hl, de, bc, iy, ix, af, sp;
    uint8_t iff; /* byte 19: bit 2 is IFF2 */
    uint8_t im;  /* 0, 1 or 2 */
    uint8_t border;
} SNA_REGS;

void sna_regs_decode(const uint8_t bytes[SNA_HEADER_LEN], SNA_REGS *regs);
void sna_regs_encode(const SNA_REGS *regs, uint8_t bytes[SNA_HEADER_LEN]);

/* The disc specification in the first ten bytes of a +3 or PCW boot sector. */
#define PLUS3_SPEC_LEN 10

typedef struct PLUS3_DISC_SPEC {
    uint8_t disc_type;   /* 0: single-sided, at most 42 cylinders; 3: any other */
    uint8_t sidedness;   /* bits 0-1: 0 single, 1 alternate, 2 out and back; bit 7: 80-track */
    uint8_t tracks;      /* per side */
    uint8_t sectors;     /* per track */
    uint8_t size_code;   /* sector size = 128 << size_code */
    uint8_t reserved;    /* system tracks */
    uint8_t block_shift; /* CP/M block = 128 << block_shift */
    uint8_t dir_blocks;
    uint8_t rw_gap;
    uint8_t format_gap;
} PLUS3_DISC_SPEC;

void plus3_spec_decode(const uint8_t bytes[PLUS3_SPEC_LEN], PLUS3_DISC_SPEC *spec);
void plus3_spec_encode(const PLUS3_DISC_SPEC *spec, uint8_t bytes[PLUS3_SPEC_LEN]);

/* The two formats written here: the +3's own 180k disc and the 720k disc. */
extern const uint8_t plus3_spec_180k[PLUS3_SPEC_LEN];
extern const uint8_t plus3_spec_720k[PLUS3_SPEC_LEN];

#ifdef __cplusplus
}
#endif

#endif
