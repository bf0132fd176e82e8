// thawreel: turns a 48K snapshot into a tape (TAP or ZXT) that a Spectrum
// loads with kLoad "" and that resumes the snapshot with every register as it
// was.
#include <cctype>
#include <cstring>

#include <ferrule/le.h>
#include <tape/tape.h>

#include "filter.h"
#include "snaploader.h"
#include "tools.h"

namespace tape {
namespace {

// The options only record their choices in the fields; filter_convert reads them afterwards, so
// the order of the options does not matter except that a later one overrides an earlier one of its
// kind.
class Thawreel : public Filter {
  public:
    const char *builtin_name() const override { return "thawreel"; }

    void help(std::FILE *out, const std::string &prog) const override {
        std::fprintf(out,
                     "Syntax: %s { options } { infile.SNA { outfile.TAP }}\n\n"
                     "Options are:\n"
                     "--base=ADDR: The address of an area of %d bytes which will be overwritten\n"
                     "             by the loader (decimal, or hexadecimal after 0x or &). If not\n"
                     "             specified, the area just below the Z80 stack will be used.\n"
                     "--name=NAME: The filename to use for the BASIC loader.\n"
                     "--tap:       Output in .TAP format (default)\n"
                     "--zxt:       Output in .ZXT format\n"
                     "--version:   Show the program's version\n",
                     prog.c_str(), int(kLoaderLong));
    }

    const char *filter_option(bool, const std::string &name, const std::string &value) override {
        // Only the first letter decides, in either case, so any shortening of an option works. An
        // empty name becomes 0 and falls through to the default.
        switch (std::tolower(static_cast<unsigned char>(name.empty() ? 0 : name[0]))) {
            case 'b': return set_base(value);
            case 'n': {
                char padded[11];
                // Pads with spaces or cuts to exactly ten characters, the fixed width of a tape
                // name. The eleventh byte is for snprintf's terminator and is not copied.
                std::snprintf(padded, sizeof padded, "%-10.10s", value.c_str());
                std::memcpy(name_, padded, 10);
                return nullptr;
            }
            case 't': zxt_ = false; return nullptr;
            case 'z': zxt_ = true; return nullptr;
            default: return "Unrecognised option";
        }
    }

    const char *filter_convert(std::FILE *in, std::FILE *out, std::FILE *err) override;

  private:
    // Checks only the form of the address; whether the loader fits there is decided in
    // filter_convert.
    const char *set_base(const std::string &v) {
        if (const char *msg = parse_address(v, base_)) return msg;
        have_base_ = true;
        return nullptr;
    }

    bool have_base_ = false;
    unsigned long base_ = 0;
    bool zxt_ = false;
    // INK 7, PAPER 0, BRIGHT 1 and ".sna": the name shows up white on black.
    uint8_t name_[10] = {0x10, 0x07, 0x11, 0x00, 0x13, 0x01, '.', 's', 'n', 'a'};
};

// Patches the final loader into the snapshot image in memory, then writes three blocks: the tape
// header, the BASIC program and the whole snapshot. Returns null on success, otherwise the message
// to show.
const char *Thawreel::filter_convert(std::FILE *in, std::FILE *out, std::FILE *err) {
    std::vector<uint8_t> sna(SNA_LEN);
    if (std::fread(sna.data(), 1, sna.size(), in) != sna.size()) return "Premature EOF on SNA file";
    SNA_REGS r;
    sna_regs_decode(sna.data(), &r);

    long base;
    bool short_form;
    if (!have_base_) {
        // With SP at 0x8000 the base is 0x7FC2, 62 bytes lower. Signed arithmetic lets a small SP
        // give a negative base, which the range check below refuses, where an unsigned one would
        // wrap round.
        base = long(r.sp) - long(kLoaderShort);
        short_form = true;
        std::fprintf(err, "Automatically placing loader code at 0x%x\n", unsigned(base));
    } else {
        base = long(base_);
        // An address given by hand that happens to be 62 below SP gets the short form too, since
        // the pops then end at the right place; elsewhere SP must be loaded explicitly.
        short_form = base == long(r.sp) - long(kLoaderShort);
    }
    const long size = short_form ? kLoaderShort : kLoaderLong;
    // Below 0x4000 lies the ROM, which the snapshot does not contain. At the top the long form may
    // start at 0xFFBD at the latest. The check also keeps the copy below inside `sna`, so it must
    // come first.
    if (base < 0x4000 || base >= 0xFFFF - size)
        return "Loader code will not fit; specify a different address with --base.";

    const std::vector<uint8_t> loader = final_loader(r, uint16_t(base), short_form);
    // The memory image follows the snapshot's header and begins with address 0x4000, so base
    // 0x7FC2 lies 0x3FC2 bytes into it. What the program had there is lost.
    std::memcpy(sna.data() + SNA_HEADER_LEN + (base - 0x4000), loader.data(), loader.size());
    const unsigned table = short_form ? kTableShort : kTableLong;
    // For base 0x7FC2 in the short form this is 0x7FC2 + 34 + 2 = 0x7FE6.
    const auto basic = basic_loader(uint16_t(base + table + 2));

    TAPE_HEADER h{};
    h.type = TAPE_TYPE_PROGRAM;
    std::memcpy(h.name, name_, 10);
    h.length = kBasicLength;
    h.param1 = 0;  // autostart at the first line
    // Equal to the length, which says that no variables are saved after the program.
    h.param2 = kBasicLength;
    uint8_t header[TAPE_HEADER_LEN];
    tape_header_encode(&h, header);

    if (zxt_) {
        uint8_t zh[PLUS3DOS_HEADER_LEN];
        // The header is written before the blocks, so the total is worked out in advance. Each
        // block adds four bytes to its payload (length, flag, checksum): 128 + 21 + 81 + 49183 =
        // 49413. A change to the blocks below must be made here too.
        const uint32_t length = PLUS3DOS_HEADER_LEN + (TAPE_HEADER_LEN + 4) + (kBasicLength + 4) + (SNA_LEN + 4);
        zxt_header_make(zh, length);
        if (std::fwrite(zh, 1, sizeof zh, out) != sizeof zh) return "Cannot write to output file";
    }
    if (const char *e = tap_write_block(out, header, TAPE_HEADER_LEN, TAP_FLAG_HEADER)) return e;
    if (const char *e = tap_write_block(out, basic.data(), kBasicLength, TAP_FLAG_DATA)) return e;
    return tap_write_block(out, sna.data(), SNA_LEN, TAP_FLAG_SNAPSHOT);
}

}  // namespace

std::unique_ptr<Filter> make_thawreel() { return std::make_unique<Thawreel>(); }

}  // namespace tape
