/*
 * Builds source discs, runs reeler in this process, and checks or carries out the tape it writes.
 * The data goes from make_disc through run_reeler to a TAP file, which decode splits, verifies and
 * turns into a list of commands, and replay applies to a disc image that read_disc can compare
 * with the source. Discs are handled through libdsk. The disc builders and readers report failure
 * by false or an empty vector, while the tape functions throw std::runtime_error at the first
 * thing out of place.
 */
#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <ferrule/file.h>
#include <ferrule/le.h>

#include "reeler.h"

namespace reelertest {

TempDir::TempDir() {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/reeler-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Bytes read_bytes(const std::string &path) {
    Bytes b;
    ferrule::read_file(path, b);
    return b;
}

void write_bytes(const std::string &path, const Bytes &bytes) {
    ferrule::File f = ferrule::open_file(path, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        throw std::runtime_error("cannot write " + path);
}

Bytes pattern_sector(unsigned ls, size_t size) {
    Bytes b(size);
    // Adding i >> 8 makes the two halves of a 512-byte sector differ: 256 * 13 is a multiple of
    // 256, so without it byte 256 would equal byte 0. For sector 1, byte 0 is 7 and byte 256 is 8.
    // Sectors 256 apart get the same contents.
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(ls * 7 + i * 13 + (i >> 8));
    return b;
}

DSK_GEOMETRY std_geometry(dsk_format_t f) {
    DSK_GEOMETRY g{};
    dsk_std_format(&g, f, nullptr, nullptr);
    return g;
}

// Formats the whole disc first and then writes the sectors, since a sector must exist before it
// can be written. The first failure stops both loops, and the result is true only if the image
// also closes without error.
bool make_disc(const std::string &path, const DSK_GEOMETRY &geom, const SectorFill &fill, const char *type,
               const char *compress, unsigned interleave) {
    DSK_GEOMETRY g = geom;
    DSK_PDRIVER d = nullptr;
    if (dsk_creat(&d, path.c_str(), type, compress) != DSKE_OK) return false;
    bool ok = true;
    for (dsk_ltrack_t t = 0; ok && t < g.dg_cylinders * g.dg_heads; ++t) {
        if (interleave <= 1) {
            ok = dsk_ltrack_autoformat(d, &g, t, 0xE5) == DSKE_OK;
            continue;
        }
        dsk_pcyl_t c;
        dsk_phead_t h;
        ok = dg_lt2pt(&g, t, &c, &h) == DSKE_OK;
        std::vector<DSK_FORMAT> headers(g.dg_sectors);
        std::vector<bool> taken(g.dg_sectors, false);
        unsigned pos = 0;
        // Sector IDs are dealt out in rising order, `interleave` places apart, and a place already
        // taken moves on to the next free one. With 9 sectors and interleave 2 the places are 0,
        // 2, 4, 6, 8, 1, 3, 5, 7, so from base 1 the track reads 1, 6, 2, 7, 3, 8, 4, 9, 5. With
        // an even count the step comes back to a taken place, which is where the inner loop is
        // needed.
        for (unsigned i = 0; i < g.dg_sectors; ++i, pos = (pos + interleave) % g.dg_sectors) {
            while (taken[pos]) pos = (pos + 1) % g.dg_sectors;
            taken[pos] = true;
            headers[pos] = {c, h, g.dg_secbase + i, g.dg_secsize};
        }
        ok = ok && dsk_lformat(d, &g, t, headers.data(), 0xE5) == DSKE_OK;
    }
    for (dsk_lsect_t ls = 0; ok && ls < g.dg_cylinders * g.dg_heads * g.dg_sectors; ++ls) {
        const Bytes b = fill(ls, g.dg_secsize);
        // Formatting has already filled the sector with 0xE5, so writing it again would change
        // nothing.
        if (std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0xE5; })) continue;
        ok = dsk_lwrite(d, &g, b.data(), ls) == DSKE_OK;
    }
    // The close comes first in the expression so that it runs even when an earlier step failed.
    return dsk_close(&d) == DSKE_OK && ok;
}

// Gives the sector IDs in the order the track's records list them, or an empty vector if the image
// or the track cannot be read.
std::vector<unsigned> sector_order(const std::string &path, dsk_pcyl_t cyl, dsk_phead_t head) {
    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, path.c_str(), nullptr, nullptr) != DSKE_OK) return {};
    DSK_TRACK_RECORD track{};
    DSK_SECTOR_RECORD *records = nullptr;
    std::vector<unsigned> order;
    if (dsk_ptrack_record(d, cyl, head, &track, &records) == DSKE_OK)
        for (uint32_t k = 0; k < track.dt_sectors; ++k) order.push_back(records[k].ds_sector);
    std::free(records);
    dsk_close(&d);
    return order;
}

// All or nothing: one unreadable sector empties the result, so a caller can tell a failed read by
// the size and never compares a partial disc.
std::vector<Bytes> read_disc(const std::string &path, const DSK_GEOMETRY &g) {
    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, path.c_str(), nullptr, nullptr) != DSKE_OK) return {};
    std::vector<Bytes> out;
    for (dsk_lsect_t ls = 0; ls < g.dg_cylinders * g.dg_heads * g.dg_sectors; ++ls) {
        Bytes b(g.dg_secsize);
        if (dsk_lread(d, &g, b.data(), ls) != DSKE_OK) {
            out.clear();
            break;
        }
        out.push_back(std::move(b));
    }
    dsk_close(&d);
    return out;
}

namespace {

std::string slurp(std::FILE *f) {
    std::string s;
    // The stream has just been written and stands at its end. C also requires a reposition between
    // writing and reading.
    std::rewind(f);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
}

[[noreturn]] void bad(const std::string &what) { throw std::runtime_error(what); }

}  // namespace

Result run_reeler(const std::vector<std::string> &args) {
    std::vector<std::string> words{"reeler"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers go into the strings of `words`, so that vector must not change until
    // reeler_main has returned.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ferrule::File out{std::tmpfile()}, err{std::tmpfile()};
    Result r;
    r.status = reeler::reeler_main(int(words.size()), argv.data(), out.get(), err.get());
    r.out = slurp(out.get());
    r.err = slurp(err.get());
    return r;
}

// Each piece keeps its two length bytes, so join_blocks can simply concatenate and a block's flag
// is at index 2. A length of 19 gives a piece of 21 bytes.
std::vector<Bytes> split_tap(const Bytes &tap) {
    std::vector<Bytes> blocks;
    for (size_t pos = 0; pos < tap.size();) {
        if (tap.size() - pos < 2) bad("a block's length is cut off");
        const size_t n = ferrule::le16(&tap[pos]);
        // Compared by subtraction, which cannot wrap because the check above guarantees at least
        // two bytes from pos.
        if (tap.size() - pos - 2 < n) bad("a block runs past the end of the tape");
        blocks.emplace_back(tap.begin() + long(pos), tap.begin() + long(pos + 2 + n));
        pos += 2 + n;
    }
    return blocks;
}

Bytes join_blocks(const std::vector<Bytes> &blocks) {
    Bytes tap;
    for (const Bytes &b : blocks) tap.insert(tap.end(), b.begin(), b.end());
    return tap;
}

namespace {

// One block's flag and payload, its checksum checked.
struct Block {
    uint8_t flag;
    Bytes payload;
};

Block open_block(const Bytes &raw, size_t number) {
    // The least a block can hold is two length bytes, a flag and a checksum; its payload is then
    // empty.
    if (raw.size() < 4) bad("block " + std::to_string(number) + " is too short");
    uint8_t sum = 0;
    // The checksum is the XOR of the flag and payload, so taking it in as well must give 0. The
    // length bytes are not covered.
    for (size_t i = 2; i < raw.size(); ++i) sum ^= raw[i];
    if (sum != 0) bad("block " + std::to_string(number) + " has a bad checksum");
    return {raw[2], Bytes(raw.begin() + 3, raw.end() - 1)};
}

// The payload is a type byte, ten characters of name and three little-endian words. `name` must
// come padded with spaces to ten characters, as it is compared whole.
void expect_header(const Block &b, size_t number, uint8_t type, const std::string &name, uint16_t length,
                   uint16_t param1, uint16_t param2) {
    const std::string where = "block " + std::to_string(number) + ": ";
    if (b.flag != 0 || b.payload.size() != 17) bad(where + "not a header");
    if (b.payload[0] != type) bad(where + "type " + std::to_string(b.payload[0]));
    if (std::string(b.payload.begin() + 1, b.payload.begin() + 11) != name)
        bad(where + "name '" + std::string(b.payload.begin() + 1, b.payload.begin() + 11) + "'");
    if (ferrule::le16(&b.payload[11]) != length) bad(where + "data length");
    if (ferrule::le16(&b.payload[13]) != param1 || ferrule::le16(&b.payload[15]) != param2) bad(where + "parameters");
}

}  // namespace

Tape decode(const Bytes &tap) {
    const std::vector<Bytes> raw = split_tap(tap);
    std::vector<Block> blocks;
    for (size_t n = 0; n < raw.size(); ++n) blocks.push_back(open_block(raw[n], n + 1));
    // Six is the program, the loader and one command block, each a header followed by its data;
    // the pairing also makes the count even.
    if (blocks.size() < 6 || blocks.size() % 2) bad("the tape has " + std::to_string(blocks.size()) + " blocks");
    expect_header(blocks[0], 1, 0, "reeler    ", 32, 1, 32);
    if (blocks[1].flag != 0xFF || blocks[1].payload.size() != 32) bad("block 2 is not the BASIC program");
    expect_header(blocks[2], 3, 3, "reeler.mc3", 1314, 18432, 0);
    if (blocks[3].flag != 0xFF || blocks[3].payload.size() != 1314) bad("block 4 is not the loader");

    Tape tape;
    for (size_t n = 4; n < blocks.size(); n += 2) {
        const size_t k = tape.blocks.size();
        const Bytes &data = blocks[n + 1].payload;
        // The command headers give 24000 as their first parameter, and 24000 + 41536 = 65536, the
        // end of a 16-bit address space.
        if (data.empty() || data.size() > 41536) bad("command block of " + std::to_string(data.size()) + " bytes");
        // Command blocks are named by one character counting up from '0', so a missing, repeated
        // or misplaced block fails here. The eleventh would be ':', the character after '9'.
        expect_header(blocks[n], n + 1, 0x44, std::string(1, char('0' + k)) + std::string(9, ' '),
                      uint16_t(data.size()), 24000, 0);
        if (blocks[n + 1].flag != 0xFF) bad("command block " + std::to_string(k) + " is no data block");
        tape.blocks.push_back(data);
    }

    // The stream: lengths of F and W follow from the last X.
    size_t sectors = 0, secsize = 0;
    // The sector count and size are kept from block to block, so a later block may use F and W
    // without an X of its own. A command itself may not cross from one block into the next.
    for (size_t k = 0; k < tape.blocks.size(); ++k) {
        const Bytes &b = tape.blocks[k];
        const bool last = k + 1 == tape.blocks.size();
        size_t pos = 0;
        auto need = [&](size_t n) {
            if (b.size() - pos < n) bad("a command straddles the end of block " + std::to_string(k));
        };
        for (bool ended = false; !ended;) {
            if (pos >= b.size()) bad("block " + std::to_string(k) + " ends without L or Q");
            Command c;
            c.op = char(b[pos]);
            switch (c.op) {
                case 'X':
                    // One letter and ten bytes of specification. With 9 sectors and size code 2,
                    // an F then takes 2 + 4 * 9 = 38 bytes and a W takes 3 + 512 = 515.
                    need(11);
                    c.bytes.assign(b.begin() + long(pos + 1), b.begin() + long(pos + 11));
                    sectors = c.bytes[3];
                    secsize = size_t(128) << c.bytes[4];
                    pos += 11;
                    break;
                case 'F':
                    if (!sectors) bad("F before X");
                    need(2 + 4 * sectors);
                    c.track = b[pos + 1];
                    c.bytes.assign(b.begin() + long(pos + 2), b.begin() + long(pos + 2 + 4 * sectors));
                    pos += 2 + 4 * sectors;
                    break;
                case 'W':
                    if (!secsize) bad("W before X");
                    need(3 + secsize);
                    c.track = b[pos + 1];
                    c.index = b[pos + 2];
                    c.bytes.assign(b.begin() + long(pos + 3), b.begin() + long(pos + 3 + secsize));
                    pos += 3 + secsize;
                    break;
                case 'U':
                    need(4);
                    c.track = b[pos + 1];
                    c.index = b[pos + 2];
                    c.filler = b[pos + 3];
                    pos += 4;
                    break;
                case 'L':
                case 'Q':
                    pos += 1;
                    ended = true;
                    // Q must end the last block and L each block before it.
                    if ((c.op == 'Q') != last) bad(std::string(1, c.op) + " ends block " + std::to_string(k));
                    if (pos != b.size()) bad("bytes after the end of block " + std::to_string(k));
                    break;
                default: bad("unknown command " + std::to_string(b[pos]) + " in block " + std::to_string(k));
            }
            // L and Q are kept in the list too; replay passes over them.
            tape.commands.push_back(std::move(c));
        }
    }
    return tape;
}

DSK_GEOMETRY spec_geometry(const Bytes &spec) {
    DSK_GEOMETRY g{};
    // The low two bits of byte 1 give the sides: 0 is one head, 2 is two heads out and back, 1 and
    // 3 are two heads alternating. So 0x81 means two alternating heads.
    g.dg_heads = (spec[1] & 3) ? 2 : 1;
    g.dg_sidedness = (spec[1] & 3) == 2 ? SIDES_OUTBACK : SIDES_ALT;
    g.dg_cylinders = spec[2];
    g.dg_sectors = spec[3];
    g.dg_secsize = 128u << spec[4];
    // The CPC's two formats number their sectors from 0x41 and 0xC1.
    g.dg_secbase = spec[0] == 1 ? 0x41 : spec[0] == 2 ? 0xC1 : 1;
    g.dg_datarate = RATE_SD;
    g.dg_rwgap = spec[8];
    g.dg_fmtgap = spec[9];
    return g;
}

void replay(const Tape &tape, const std::string &path, bool existing) {
    DSK_PDRIVER d = nullptr;
    // check throws on an error, and this closes the image on the way out. After the normal close
    // at the end dsk_close has set d to null, so nothing is closed twice.
    struct Closer {
        DSK_PDRIVER &d;
        ~Closer() {
            if (d) dsk_close(&d);
        }
    } closer{d};
    DSK_GEOMETRY g{};
    auto check = [](dsk_err_t e, const char *what) {
        if (e != DSKE_OK) bad(std::string(what) + ": " + dsk_strerror(e));
    };
    if (existing) check(dsk_open(&d, path.c_str(), nullptr, nullptr), "open");
    for (const Command &c : tape.commands) {
        dsk_pcyl_t cyl = 0;
        dsk_phead_t head = 0;
        // Track numbers are logical and depend on the heads and sidedness in g, so an X has to
        // come before the first of these commands.
        if (c.op == 'F' || c.op == 'W' || c.op == 'U') check(dg_lt2pt(&g, c.track, &cyl, &head), "track");
        switch (c.op) {
            case 'X':
                g = spec_geometry(c.bytes);
                // Only the first X creates an image, and none does when an existing one was
                // opened. A later X just changes the geometry.
                if (!d) check(dsk_creat(&d, path.c_str(), "dsk", nullptr), "create");
                break;
            case 'F': {
                std::vector<DSK_FORMAT> fmt;
                // Four bytes a sector: cylinder, head, sector ID and size code, where code 2 means
                // 512 bytes.
                for (size_t i = 0; i < c.bytes.size(); i += 4)
                    fmt.push_back({c.bytes[i], c.bytes[i + 1], c.bytes[i + 2], 128u << c.bytes[i + 3]});
                check(dsk_pformat(d, &g, cyl, head, fmt.data(), 0xE5), "format");
                break;
            }
            // The index counts from 0 and is added to the base to give the sector ID, so it does
            // not depend on where the sector lies round the track.
            case 'W': check(dsk_pwrite(d, &g, c.bytes.data(), cyl, head, g.dg_secbase + c.index), "write"); break;
            case 'U': {
                const Bytes fill(g.dg_secsize, c.filler);
                check(dsk_pwrite(d, &g, fill.data(), cyl, head, g.dg_secbase + c.index), "write");
                break;
            }
            default: break;
        }
    }
    // Closed here and not left to Closer so that a failing close is reported. Without an image, as
    // when no X came, there is nothing to close.
    if (d) check(dsk_close(&d), "close");
}

}  // namespace reelertest
