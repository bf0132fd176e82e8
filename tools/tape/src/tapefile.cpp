// The +3DOS header check, the TAP/ZXT opener and the block writer that every
// tape tool uses.
#include <tape/tape.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <ferrule/le.h>

namespace {

constexpr char kSignature[] = "PLUS3DOS\x1A";  // nine bytes
constexpr char kTapefile[] = "TAPEFILE";       // bytes 15..22 of a ZXT

}  // namespace

extern "C" {

// Adds bytes 0 to 126 and keeps the low eight bits. Byte 127 stays out of the sum because it holds
// the result, so the function serves both to fill a header in and to verify one.
uint8_t plus3dos_checksum(const uint8_t header[PLUS3DOS_HEADER_LEN]) {
    unsigned sum = 0;
    for (int n = 0; n < PLUS3DOS_HEADER_LEN - 1; ++n) sum += header[n];
    return uint8_t(sum);
}

void plus3dos_header_init(uint8_t header[PLUS3DOS_HEADER_LEN]) {
    std::memset(header, 0, PLUS3DOS_HEADER_LEN);
    std::memcpy(header, kSignature, 9);
    header[9] = 1;   // issue
    header[10] = 0;  // version
}

// Has to be the last step in building a header: the checksum covers the length and whatever the
// caller put from byte 15 on, so a later change to those bytes makes the header invalid until this
// runs again.
void plus3dos_header_finish(uint8_t header[PLUS3DOS_HEADER_LEN], uint32_t file_length) {
    ferrule::put_le32(header + 11, file_length);
    header[127] = plus3dos_checksum(header);
}

void plus3dos_header_make(uint8_t header[PLUS3DOS_HEADER_LEN], uint8_t type, uint16_t length, uint16_t param1,
                          uint16_t param2) {
    plus3dos_header_init(header);
    header[15] = type;
    ferrule::put_le16(header + 16, length);
    ferrule::put_le16(header + 18, param1);
    ferrule::put_le16(header + 20, param2);
    // The stored length counts the header as well: 6912 bytes of data give 7040.
    plus3dos_header_finish(header, uint32_t(length) + PLUS3DOS_HEADER_LEN);
}

void zxt_header_make(uint8_t header[PLUS3DOS_HEADER_LEN], uint32_t file_length) {
    plus3dos_header_init(header);
    std::memcpy(header + 15, kTapefile, 8);
    plus3dos_header_finish(header, file_length);
}

// Returns 1 for a valid header, 0 for a file that is too short or does not match, and -1 when the
// file cannot be opened, with errno left by fopen. A null `header` means the caller wants only the
// verdict; after 0 a caller's buffer may be only partly filled.
int plus3dos_header_check(const char *path, uint8_t *header) {
    uint8_t local[PLUS3DOS_HEADER_LEN];
    if (!header) header = local;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    const size_t got = std::fread(header, 1, PLUS3DOS_HEADER_LEN, f);
    std::fclose(f);
    if (got < PLUS3DOS_HEADER_LEN || std::memcmp(header, kSignature, 9) != 0) return 0;
    // Issue and version are not looked at: discs written by later DOS issues
    // carry the same layout.
    return plus3dos_checksum(header) == header[127] ? 1 : 0;
}

// The file must exist and be readable whatever `mode` says, because the header check opens it for
// reading first. `zxt` and `length` may be null and are set only on success.
FILE *tape_file_open(const char *path, const char *mode, int *zxt, long *length) {
    uint8_t header[PLUS3DOS_HEADER_LEN];
    const int check = plus3dos_header_check(path, header);
    if (check < 0) return nullptr;
    // The check result is tested first because a short file leaves these header bytes unset.
    const bool is_zxt = check == 1 && std::memcmp(header + 15, kTapefile, 8) == 0;
    long len;
    if (is_zxt) {
        // Taken from the header, so it can exceed the real file size. Like the size of a plain TAP
        // it is counted from the start of the file, the 128 header bytes included.
        len = long(ferrule::le32(header + 11));
    } else {
        struct stat st;
        if (::stat(path, &st) != 0) return nullptr;
        len = long(st.st_size);
    }
    std::FILE *f = std::fopen(path, mode);
    if (!f) return nullptr;
    // A directory opens for reading on most hosts and only fails at the first
    // read, which would look like an empty tape.
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        // Set after fclose, which may change errno itself.
        errno = EISDIR;
        return nullptr;
    }
    if (is_zxt && std::fseek(f, PLUS3DOS_HEADER_LEN, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    if (zxt) *zxt = is_zxt ? 1 : 0;
    if (length) *length = len;
    return f;
}

// Writes one block: a two-byte length, the flag, the payload and a checksum. The length counts
// flag and checksum too, so `count` may be at most 65533 to fit in 16 bits. Returns null or a
// message, and a failure can leave part of the block written.
const char *tap_write_block(FILE *stream, const uint8_t *payload, unsigned count, uint8_t flag) {
    static const char kFail[] = "Cannot write to output file";
    uint8_t head[3];
    ferrule::put_le16(head, uint16_t(count + 2));
    head[2] = flag;
    if (std::fwrite(head, 1, 3, stream) != 3) return kFail;
    uint8_t sum = flag;
    // XOR over flag and payload, so that XORing the finished block from flag to checksum gives
    // zero.
    for (unsigned n = 0; n < count; ++n) sum ^= payload[n];
    if (count && std::fwrite(payload, 1, count, stream) != count) return kFail;
    if (std::fputc(sum, stream) == EOF) return kFail;
    return nullptr;
}

}  // extern "C"
