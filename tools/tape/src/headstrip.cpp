// headstrip: copies a file that begins with a +3DOS header without that
// header, exactly as many data bytes as the header's file length gives.
#include <cstring>

#include <ferrule/le.h>
#include <tape/tape.h>

#include "filter.h"
#include "tools.h"

namespace tape {
namespace {

class Headstrip : public Filter {
  public:
    const char *builtin_name() const override { return "headstrip"; }
    void help(std::FILE *out, const std::string &) const override {
        std::fputs("Syntax: headstrip infile outfile", out);
    }
    const char *filter_option(bool, const std::string &, const std::string &) override { return "No options."; }
    const char *filter_convert(std::FILE *in, std::FILE *out, std::FILE *) override {
        uint8_t h[PLUS3DOS_HEADER_LEN];
        if (std::fread(h, 1, sizeof h, in) != sizeof h || std::memcmp(h, "PLUS3DOS\x1A", 9) != 0 ||
            plus3dos_checksum(h) != h[127])
            return "No +3DOS header on input file.";
        // A length below 128 wraps round to a count larger than any input, so
        // the copy runs to the end and fails.
        uint32_t left = ferrule::le32(h + 11) - PLUS3DOS_HEADER_LEN;
        uint8_t buf[65536];
        while (left > 0) {
            const size_t want = left < sizeof buf ? left : sizeof buf;
            const size_t got = std::fread(buf, 1, want, in);
            if (got > 0 && std::fwrite(buf, 1, got, out) != got) return "Cannot write to output file.";
            if (got < want) return "Unexpected end-of-file on input file.";
            left -= uint32_t(got);
        }
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<Filter> make_headstrip() { return std::make_unique<Headstrip>(); }

}  // namespace tape
