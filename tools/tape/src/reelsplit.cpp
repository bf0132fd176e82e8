// reelsplit: takes a TAP or ZXT tape apart into host files, one per data
// block. A block behind a header becomes a file named after the header with a
// +3DOS header in front, ready to copy onto a +3 disc; a block without one
// becomes a raw BlockN file.
#include <cerrno>
#include <cstring>
#include <string>

#include <ferrule/file.h>
#include <ferrule/le.h>
#include <tape/tape.h>

#include "blocks.h"
#include "safename.h"
#include "tools.h"

namespace tape {
namespace {

struct Splitter {
    Splitter(const ToolIo &io_, std::string dir_, std::string tape_)
        : io(io_), dir(std::move(dir_)), tape(std::move(tape_)) {}

    const ToolIo &io;
    std::string dir;      // empty: the current directory
    std::string tape;     // the tape's name, for messages
    std::string pending;  // file name from the last header, if any
    bool have_pending = false;
    uint8_t p3[PLUS3DOS_HEADER_LEN]{};
    int headerless = 0, unnamed = 0;
    std::string current;  // the file being written

    // The name of the file for the header just read: its ten name bytes as C
    // text (so a zero byte ends it), trailing spaces removed.
    void take_header(const uint8_t h[TAPE_HEADER_LEN + 1]) {
        char padded[11];
        std::snprintf(padded, sizeof padded, "%-10.10s", reinterpret_cast<const char *>(h + 1));
        pending = padded;
        while (!pending.empty() && pending.back() == ' ') pending.pop_back();
        have_pending = true;
        plus3dos_from_tape_header(p3, h);
    }

    // Opens the output for a data block, or reports why not (false: the run
    // ends). No output replaces an existing file; see create_unused.
    bool open_output(const BlockStart &b, ferrule::File &out) {
        plus3dos_header_finish(p3, uint32_t(b.payload()) + PLUS3DOS_HEADER_LEN);
        const bool named = have_pending && !pending.empty();
        const char *note = "Writing";
        std::string name = pending;
        if (named) {
            // A name that opens with a control code (or a top-bit byte) is a
            // loader dressed up with colour codes; it has no usable host name.
            if (uint8_t(name[0]) < 32 || uint8_t(name[0]) >= 128) name = "unnamed." + std::to_string(++unnamed);
        } else {
            const bool snap = b.is_snapshot();
            name = "Block" + std::to_string(++headerless) + (snap ? ".sna" : "");
            note = snap ? "Writing snapshot" : "Writing headerless";
        }
        out = create_unused(dir, name, current);
        std::fprintf(io.out, "%s %s\n", note, current.c_str());
        if (!out || (named && std::fwrite(p3, 1, sizeof p3, out.get()) != sizeof p3)) {
            print_host_error(io.err, current);
            return false;
        }
        return true;
    }

    int cut_short(const char *message, std::FILE *f) {
        std::fprintf(io.err, "%s: %s: %s\n", message, tape.c_str(), short_read_reason(f).c_str());
        return 1;
    }

    int run(std::FILE *f, long remaining) {
        BlockStart b;
        while (remaining > 0) {
            const Start s = read_block_start(f, b);
            if (s == Start::End) break;
            if (s == Start::Cut) return cut_short("Unexpected EOF", f);
            if (b.length == 0) break;  // the end of the tape, as the lister takes it
            if (b.is_header()) {
                uint8_t h[TAPE_HEADER_LEN + 1];
                if (std::fread(h, 1, sizeof h, f) != sizeof h) return cut_short("Unexpected EOF", f);
                take_header(h);  // a header straight after a header replaces it
            } else {
                ferrule::File out;
                if (!open_output(b, out)) return 1;
                unsigned copied = 0;
                switch (copy_payload(f, out.get(), b.payload(), copied)) {
                    case Copy::Done: break;
                    case Copy::WriteFailed: print_host_error(io.err, current); return 1;
                    case Copy::ShortRead: return cut_short("Error reading TAP file", f);
                }
                if (std::fclose(out.release()) != 0) {
                    print_host_error(io.err, current);
                    return 1;
                }
                if (b.length >= 2 && std::fgetc(f) == EOF) return cut_short("Error reading TAP file", f);
                have_pending = false;
            }
            remaining -= long(b.length) + 2;
        }
        return 0;
    }
};

}  // namespace

int reelsplit_main(int argc, char **argv, const ToolIo &io) {
    const std::string prog = program_name(argc, argv, "reelsplit");
    if (argc < 2 || is_help_option(argv[1])) {
        std::fprintf(argc < 2 ? io.err : io.out, "Syntax: %s tapfile { <output-dir> }\n", prog.c_str());
        return argc < 2 ? 1 : 0;
    }
    if (is_version_option(argv[1])) {
        print_version(io.out, "reelsplit");
        return 0;
    }
    Splitter s(io, argc > 2 ? argv[2] : "", argv[1]);
    if (argc > 2) std::fprintf(io.out, "Output directory is %s\n", argv[2]);
    long length = 0;
    ferrule::File f{tape_file_open(argv[1], "rb", nullptr, &length)};
    if (!f) {
        std::fprintf(io.err, "Can't open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return s.run(f.get(), length);
}

}  // namespace tape
