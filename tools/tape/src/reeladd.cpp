// reeladd: appends host files to a TAP or ZXT tape, each as a header block
// and a data block, so that a Spectrum can kLoad them by name.
//
// The tape is rewritten through a sibling file renamed into place at the
// end: a run that fails half-way leaves the old tape as it was, and a member
// whose copy broke off leaves no partial block behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ferrule/file.h>
#include <ferrule/le.h>
#include <tape/tape.h>

#include "output.h"
#include "tools.h"

namespace tape {
namespace {

struct Settings {
    bool new_tape = false;
    bool headerless = false;
    uint16_t address = 0;  // load address of members without a +3DOS header
};

// What a member contributes: its tape header and where its data starts.
struct Member {
    TAPE_HEADER header{};
    long data_offset = 0;
};

// The largest member a block's 16-bit length field can carry, with its flag
// and checksum.
constexpr long kMaxLength = 65533;

// The member's name on tape: its base name, cut or padded to ten bytes.
void tape_name(const char *path, uint8_t name[10]) {
    const char *slash = std::strrchr(path, '/');
    char padded[11];
    std::snprintf(padded, sizeof padded, "%-10.10s", slash && slash[1] ? slash + 1 : path);
    std::memcpy(name, padded, 10);
}

bool too_large(const char *name, long length, const ToolIo &io) {
    if (length <= kMaxLength) return false;
    std::fprintf(io.err, "File %s is too large for a tape block (%ld bytes, at most %ld).\n", name, length, kMaxLength);
    return true;
}

bool describe_member(const char *name, const Settings &s, Member &m, const ToolIo &io) {
    struct stat st;
    // A directory opens for reading but fails at the first read.
    const bool dir = ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
    uint8_t p3[PLUS3DOS_HEADER_LEN];
    const int check = dir ? -1 : plus3dos_header_check(name, p3);
    if (dir) errno = EISDIR;
    if (check < 0) {
        print_host_error(io.err, name);
        return false;
    }
    if (check == 1) {
        m.header.type = p3[15];
        m.header.length = ferrule::le16(p3 + 16);
        m.header.param1 = ferrule::le16(p3 + 18);
        m.header.param2 = ferrule::le16(p3 + 20);
        m.data_offset = PLUS3DOS_HEADER_LEN;
    } else {
        if (::stat(name, &st) != 0) {
            print_host_error(io.err, name);
            return false;
        }
        m.header.type = TAPE_TYPE_BYTES;
        m.header.length = uint16_t(st.st_size);
        m.header.param1 = s.address;
        m.header.param2 = 32768;  // as the ROM's SAVE ... kCode leaves it
        m.data_offset = 0;
    }
    if (too_large(name, check == 1 ? long(m.header.length) : long(st.st_size), io)) return false;
    tape_name(name, m.header.name);
    return true;
}

// Appends one member at the tape's current position; `pos` advances by what
// was written for good. Messages about the member go to io.err; false when
// the member was not appended.
bool append_member(std::FILE *t, const char *name, const Settings &s, long &pos, bool &wrote, const ToolIo &io) {
    Member m;
    if (!describe_member(name, s, m, io)) return false;
    ferrule::File in = ferrule::open_file(name, "rb");
    if (!in) {
        std::fprintf(io.err, "Failed to open %s: %s.\n", name, std::strerror(errno));
        return false;
    }
    wrote = true;
    if (!s.headerless) {
        uint8_t block[TAPE_HEADER_LEN + 4] = {TAP_HEADER_BLOCK_LEN, 0, TAP_FLAG_HEADER};
        tape_header_encode(&m.header, block + 3);
        uint8_t sum = TAP_FLAG_HEADER;
        for (int n = 0; n < TAPE_HEADER_LEN; ++n) sum ^= block[3 + n];
        block[sizeof block - 1] = sum;
        if (std::fwrite(block, 1, sizeof block, t) != sizeof block) {
            std::fprintf(io.err, "Header write failed for %s.\n", name);
            return false;
        }
        pos += sizeof block;
    }
    uint8_t head[3];
    ferrule::put_le16(head, uint16_t(m.header.length + 2));
    head[2] = TAP_FLAG_DATA;
    bool ok = std::fwrite(head, 1, 3, t) == 3;
    uint8_t sum = TAP_FLAG_DATA;
    if (ok && std::fseek(in.get(), m.data_offset, SEEK_SET) != 0) {
        std::fprintf(io.err, "Unexpected End-Of-File or error on file %s.\n", name);
        return false;
    }
    for (unsigned n = 0; ok && n < m.header.length; ++n) {
        const int c = std::fgetc(in.get());
        if (c == EOF) {
            std::fprintf(io.err, "Unexpected End-Of-File or error on file %s: %s.\n", name,
                         std::ferror(in.get()) ? std::strerror(errno) : "the file ends early");
            return false;
        }
        sum ^= uint8_t(c);
        ok = std::fputc(c, t) != EOF;
    }
    if (ok) ok = std::fputc(sum, t) != EOF;
    if (!ok) {
        std::fprintf(io.err, "Write fail while copying %s.\n", name);
        return false;
    }
    pos += long(m.header.length) + 4;
    std::fprintf(io.out, "File %s appended OK\n", name);
    return true;
}

bool copy_stream(std::FILE *from, std::FILE *to) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, from)) > 0)
        if (std::fwrite(buf, 1, n, to) != n) return false;
    return !std::ferror(from);
}

int usage(const std::string &prog, const ToolIo &io, bool asked = false) {
    std::fprintf(asked ? io.out : io.err, "Syntax: %s { -N } { -H } { -a addr } tapfile member member ... \n",
                 prog.c_str());
    return asked ? 0 : 1;
}

}  // namespace

int reeladd_main(int argc, char **argv, const ToolIo &io) {
    const std::string prog = program_name(argc, argv, "reeladd");
    Settings s;
    int n = 1;
    for (; n < argc && argv[n][0] == '-'; ++n) {
        if (is_version_option(argv[n])) {
            print_version(io.out, "reeladd");
            return 0;
        }
        if (is_help_option(argv[n])) return usage(prog, io, true);
        switch (argv[n][1]) {
            case 'N': s.new_tape = true; break;
            case 'H': s.headerless = true; break;
            case 'a': {
                if (n + 1 >= argc) return usage(prog, io);
                unsigned long a = 0;
                const char *msg = parse_address(argv[++n], a);
                if (!msg && a > 0xFFFF) msg = "Invalid base address supplied";
                if (msg) {
                    std::fprintf(io.err, "%s: %s: %s.\n", prog.c_str(), argv[n], msg);
                    return 1;
                }
                s.address = uint16_t(a);
                break;
            }
            default: return usage(prog, io);
        }
    }
    if (argc - n < 2) return usage(prog, io);
    const char *tape_name = argv[n++];

    // The tape is built in a sibling and takes the old one's place only at the
    // end: a new tape starts empty, an old one with what it holds.
    int zxt = 0;
    long pos = 0;
    struct stat st {};
    ferrule::File old;
    if (!s.new_tape) {
        old.reset(tape_file_open(tape_name, "r+b", &zxt, &pos));
        if (!old || ::fstat(::fileno(old.get()), &st) != 0) {
            print_host_error(io.err, tape_name);
            return 1;
        }
    } else if (::stat(tape_name, &st) != 0) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        st.st_mode = 0666 & ~mask;
    }
    ferrule::AtomicFile work(real_path(tape_name));
    std::FILE *t = work.stream();
    if (!t || (old && (std::fseek(old.get(), 0, SEEK_SET) != 0 || !copy_stream(old.get(), t))) ||
        ::fchmod(::fileno(t), st.st_mode & 07777) != 0) {
        if (s.new_tape)
            std::fprintf(io.err, "Failed to create %s: %s\n", tape_name, std::strerror(errno));
        else
            print_host_error(io.err, tape_name);
        return 1;
    }
    old.reset();
    // Appending goes at the end the ZXT header gives; one that points into the
    // header itself or past the file would leave the tape broken.
    if (zxt && (pos < PLUS3DOS_HEADER_LEN || pos > long(st.st_size))) {
        std::fprintf(io.err, "%s: %s: the ZXT header gives a length of %ld bytes, but the file holds %lld\n",
                     prog.c_str(), tape_name, pos, static_cast<long long>(st.st_size));
        return 1;
    }

    bool wrote = false;
    int status = 0;
    for (; n < argc; ++n) {
        if (std::fseek(t, pos, SEEK_SET) != 0 || !append_member(t, argv[n], s, pos, wrote, io)) status = 1;
    }
    // A new tape that got nothing is not made: the old file, if any, stays.
    if (s.new_tape && pos == 0) return 1;
    if (!wrote) return status;  // nothing was touched

    // A member that broke off mid-copy left bytes past the end of the tape.
    if (wrote && (std::fflush(t) != 0 || ::ftruncate(::fileno(t), pos) != 0)) {
        std::fprintf(io.err, "Failed to close %s\n", tape_name);
        return 3;
    }
    if (zxt) {
        uint8_t header[PLUS3DOS_HEADER_LEN];
        if (std::fseek(t, 0, SEEK_SET) != 0 || std::fread(header, 1, sizeof header, t) != sizeof header) {
            std::fprintf(io.err, "Failed to reread .ZXT header\n");
            return 3;
        }
        plus3dos_header_finish(header, uint32_t(pos));
        if (std::fseek(t, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, t) != sizeof header) {
            std::fprintf(io.err, "Failed to write .ZXT header\n");
            return 3;
        }
    }
    if (!work.commit()) {
        std::fprintf(io.err, "Failed to close %s\n", tape_name);
        return 3;
    }
    return status;
}

}  // namespace tape
