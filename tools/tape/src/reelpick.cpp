// reelpick: lists the named files on a TAP or ZXT tape and extracts those
// whose names match a pattern, each into a host file with a +3DOS header.
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <ferrule/file.h>
#include <ferrule/le.h>
#include <tape/tape.h>

#include "blocks.h"
#include "safename.h"
#include "tools.h"

namespace tape {
namespace {

using Name = std::array<uint8_t, 10>;

// A pattern is ten characters, cut or padded with spaces: "?" takes any one
// character and "*" the rest of the name, padding included.
Name make_pattern(const char *word) {
    char padded[11];
    std::snprintf(padded, sizeof padded, "%-10.10s", word);
    Name p;
    std::memcpy(p.data(), padded, 10);
    return p;
}

// On a match, `pattern` has become the name itself.
bool match(Name &pattern, const Name &name) {
    for (size_t n = 0; n < pattern.size(); ++n) {
        if (pattern[n] == '*') {
            pattern[n] = name[n];
            if (n + 1 < pattern.size()) pattern[n + 1] = '*';
        } else if (pattern[n] == '?') {
            pattern[n] = name[n];
        }
        if (pattern[n] != name[n]) return false;
    }
    return true;
}

const char *type_word(uint8_t type) {
    switch (type) {
        case TAPE_TYPE_PROGRAM: return "Program: ";
        case TAPE_TYPE_NUMBERS: return "Number array: ";
        case TAPE_TYPE_CHARACTERS: return "Character array:";
        case TAPE_TYPE_BYTES: return "Bytes: ";
        default: return "Data: ";
    }
}

// Copies the data block's payload behind a +3DOS header made from the tape
// header, into a new file that never replaces one (see create_unused).
// `copied` counts the payload bytes taken from the tape.
enum class Extract { Done, OutputFailed, TapeEnded };

Extract extract(std::FILE *f, const uint8_t h[TAPE_HEADER_LEN + 1], const BlockStart &data, const std::string &name,
                unsigned &copied, const ToolIo &io) {
    copied = 0;
    std::string path;
    ferrule::File out = create_unused("", name, path);
    if (!out) {
        std::fprintf(io.err, "File creation failed for %s: %s.\n", path.c_str(), std::strerror(errno));
        return Extract::OutputFailed;
    }
    uint8_t p3[PLUS3DOS_HEADER_LEN];
    plus3dos_from_tape_header(p3, h);
    p3[22] = h[TAPE_HEADER_LEN];  // the header block's checksum
    plus3dos_header_finish(p3, uint32_t(data.payload()) + PLUS3DOS_HEADER_LEN);
    if (std::fwrite(p3, 1, sizeof p3, out.get()) != sizeof p3) {
        std::fprintf(io.err, "Header write failed for %s: %s.\n", path.c_str(), std::strerror(errno));
        return Extract::OutputFailed;
    }
    switch (copy_payload(f, out.get(), data.payload(), copied)) {
        case Copy::Done: break;
        case Copy::WriteFailed:
            std::fprintf(io.err, "Write fail while copying %s: %s.\n", path.c_str(), std::strerror(errno));
            return Extract::OutputFailed;
        case Copy::ShortRead: return Extract::TapeEnded;
    }
    if (std::fclose(out.release()) != 0) {
        std::fprintf(io.err, "Write fail while copying %s: %s.\n", path.c_str(), std::strerror(errno));
        return Extract::OutputFailed;
    }
    if (data.length >= 2 && std::fgetc(f) == EOF) return Extract::TapeEnded;  // the checksum
    return Extract::Done;
}

// The tape ended (or failed) inside a block: what was read stays listed and
// extracted, and the run fails.
int tape_ended(const char *tape, std::FILE *f, const ToolIo &io) {
    std::fprintf(io.err, "Unexpected End-Of-File or error on TAP: %s: %s.\n", tape, short_read_reason(f).c_str());
    return 1;
}

}  // namespace

int reelpick_main(int argc, char **argv, const ToolIo &io) {
    if (argc < 2 || is_help_option(argv[1])) {
        std::fputs("Syntax: REELPICK tapfile member member ... \n", argc < 2 ? io.err : io.out);
        return argc < 2 ? 1 : 0;
    }
    if (is_version_option(argv[1])) {
        print_version(io.out, "reelpick");
        return 0;
    }
    const char *tape = argv[1];
    ferrule::File f{tape_file_open(tape, "rb", nullptr, nullptr)};
    if (!f) {
        std::fprintf(io.err, "Can't open %s: %s\n", tape, std::strerror(errno));
        return 1;
    }
    std::vector<Name> patterns;
    for (int n = 2; n < argc; ++n) patterns.push_back(make_pattern(argv[n]));

    int status = 0;
    for (;;) {
        BlockStart b;
        const Start s = read_block_start(f.get(), b);
        if (s == Start::Cut) return tape_ended(tape, f.get(), io);
        // A length of 0 ends the tape, as it does for the lister.
        if (s == Start::End || b.length == 0) break;
        if (!b.is_header()) {
            if (!pass_bytes(f.get(), long(b.length) - 1)) return tape_ended(tape, f.get(), io);
            continue;
        }
        uint8_t h[TAPE_HEADER_LEN + 1];
        if (std::fread(h, 1, sizeof h, f.get()) != sizeof h) return tape_ended(tape, f.get(), io);
        Name name;
        std::memcpy(name.data(), h + 1, 10);
        char shown[11];
        std::snprintf(shown, sizeof shown, "%-10.10s", reinterpret_cast<const char *>(name.data()));
        std::fprintf(io.out, "%s%s", type_word(h[0]), shown);
        BlockStart data;
        const Start ds = read_block_start(f.get(), data);
        if (ds != Start::Block || data.length == 0) {
            std::fputs("\n", io.out);
            if (ds == Start::Cut) return tape_ended(tape, f.get(), io);
            break;
        }

        const Name *matched = nullptr;
        Name p;
        for (const Name &pattern : patterns) {
            p = pattern;
            if (match(p, name)) {
                matched = &p;
                break;
            }
        }
        if (!matched) {
            std::fputs("\n", io.out);
            if (!pass_bytes(f.get(), long(data.length) - 1)) return tape_ended(tape, f.get(), io);
            continue;
        }
        // The pattern now spells the tape name; as C text a zero byte ends it.
        std::string out(reinterpret_cast<const char *>(matched->data()),
                        strnlen(reinterpret_cast<const char *>(matched->data()), 10));
        while (!out.empty() && out.back() == ' ') out.pop_back();
        unsigned copied = 0;
        switch (extract(f.get(), h, data, out, copied, io)) {
            case Extract::Done: std::fputs("  - extracted\n", io.out); break;
            case Extract::TapeEnded: std::fputs("\n", io.out); return tape_ended(tape, f.get(), io);
            case Extract::OutputFailed:
                // Reading goes on after the block that could not be written, so
                // that the tape's other members are still found.
                std::fputs("\n", io.out);
                status = 1;
                if (!pass_bytes(f.get(), long(data.length) - 1 - long(copied))) return tape_ended(tape, f.get(), io);
                break;
        }
    }
    return status;
}

}  // namespace tape
