#include "reeler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <ferrule/file.h>
#include <plinth.h>

#include "discspec.h"
#include "options.h"
#include "playtime.h"
#include "tape_out.h"

namespace reeler {
namespace {

// Progress lines from the library, shown only on a terminal.
void report(const char *message) {
    std::printf("%s\r", message);
    std::fflush(stdout);
}

void report_end() {
    std::printf("\r%-79.79s\r", "");
    std::fflush(stdout);
}

// The largest sector a U command stands for: the loader builds it in a
// scratch area of this size. Larger uniform sectors go as W.
constexpr size_t kUniformMax = 2048;

struct Disc {
    DSK_PDRIVER d = nullptr;
    Disc() = default;
    Disc(const Disc &) = delete;
    Disc &operator=(const Disc &) = delete;
    ~Disc() {
        if (d) dsk_close(&d);
    }
};

// A failed run: the phase it failed in and the library's text, taken when
// the error happened (a system error's text depends on errno).
struct Failure {
    const char *phase = nullptr;
    std::string text;
};

class Converter {
  public:
    Converter(const Options &opts, CommandTape &tape, std::FILE *err) : opts_(opts), tape_(tape), err_(err) {}

    // Reads the disc and adds its commands; false with failure() filled.
    bool run();
    const Failure &failure() const { return failure_; }

  private:
    bool fail(dsk_err_t err) {
        failure_ = {phase_, dsk_strerror(err)};
        return false;
    }
    bool add(std::span<const uint8_t> command) { return tape_.add(command) || fail(DSKE_SYSTEM); }
    bool geometry(DSK_GEOMETRY &g);
    bool spec(const DSK_GEOMETRY &g, std::vector<uint8_t> &buf);
    bool track(const DSK_GEOMETRY &g, unsigned t, std::vector<uint8_t> &buf);
    void follow_source_order(const DSK_GEOMETRY &g, unsigned t, std::span<uint8_t> headers);

    const Options &opts_;
    CommandTape &tape_;
    std::FILE *err_;
    Disc disc_;
    const char *phase_ = "Opening";
    Failure failure_;
};

bool Converter::run() {
    dsk_err_t err = dsk_open(&disc_.d, opts_.dskfile.c_str(), opts_.type, opts_.compress);
    if (!err) err = dsk_set_retry(disc_.d, opts_.retry);
    if (!err && opts_.side >= 0) err = dsk_option_set(disc_.d, "HEAD", opts_.side);
    if (!err && opts_.double_step) err = dsk_option_set(disc_.d, "DOUBLESTEP", 1);
    if (err) return fail(err);

    DSK_GEOMETRY g{};
    if (!geometry(g)) return false;
    std::vector<uint8_t> buf;
    try {
        buf.resize(g.dg_secsize + 8);
    } catch (const std::bad_alloc &) { return fail(DSKE_NO_MEMORY); }
    if (!spec(g, buf)) return false;
    for (unsigned t = 0; t < g.dg_cylinders * g.dg_heads; ++t)
        if (!track(g, t, buf)) return false;
    return true;
}

bool Converter::geometry(DSK_GEOMETRY &g) {
    dsk_err_t err;
    if (opts_.format < 0) {
        phase_ = "Identifying disc";
        err = dsk_getgeom(disc_.d, &g);
    } else {
        err = dsk_std_format(&g, dsk_format_t(opts_.format), nullptr, nullptr);
    }
    if (err) return fail(err);
    // Track numbers, sector indexes and the specification's fields are one
    // byte each on tape, and a sector's W must fit a block with its L.
    const bool fits = g.dg_heads >= 1 && g.dg_heads <= 2 && g.dg_cylinders >= 1 && g.dg_cylinders <= 255 &&
                      g.dg_cylinders * g.dg_heads <= 256 && g.dg_sectors >= 1 && g.dg_sectors <= 255 &&
                      g.dg_secsize >= 128 && g.dg_secsize <= 0x8000;
    return fits || fail(DSKE_UNSUITABLE_DISC);
}

bool Converter::spec(const DSK_GEOMETRY &g, std::vector<uint8_t> &buf) {
    SpecCommand x;
    bool found = false;
    if (opts_.format < 0 && g.dg_secbase == 1 && dsk_pread(disc_.d, &g, buf.data() + 1, 0, 0, 1) == DSKE_OK)
        found = spec_from_boot_sector(buf.data() + 1, g.dg_secsize, x);
    if (!found) x = spec_from_geometry(g);
    return add(x);
}

bool Converter::track(const DSK_GEOMETRY &g, unsigned t, std::vector<uint8_t> &buf) {
    if (!opts_.no_format) {
        std::vector<uint8_t> f{kFormat, uint8_t(t)};
        for (unsigned i = 0; i < g.dg_sectors; ++i) {
            dsk_pcyl_t c;
            dsk_phead_t h;
            dsk_psect_t s;
            const dsk_err_t err = dg_ls2ps(&g, t * g.dg_sectors + i, &c, &h, &s);
            if (err) return fail(err);
            f.insert(f.end(), {uint8_t(c), uint8_t(h), uint8_t(s), dsk_get_psh(g.dg_secsize)});
        }
        follow_source_order(g, t, std::span(f).subspan(2));
        if (!add(f)) return false;
    }
    // The sector is read after its three command bytes, so a W goes out as it
    // stands.
    uint8_t *const data = buf.data() + 3;
    for (unsigned i = 0; i < g.dg_sectors; ++i) {
        phase_ = "Reading";
        const dsk_err_t err = dsk_lread(disc_.d, &g, data, t * g.dg_sectors + i);
        if (err && !(opts_.stubborn && DSK_TRANSIENT_ERROR(err))) return fail(err);
        if (err) std::fprintf(err_, "\r%-79.79s\rIgnored read error: %s\n", "", dsk_strerror(err));
        phase_ = "Writing";
        const bool uniform = std::all_of(data, data + g.dg_secsize, [&](uint8_t b) { return b == data[0]; });
        // Formatting fills a sector with 0xE5; on a disc that is not formatted
        // here, the old contents must be overwritten.
        if (uniform && data[0] == 0xE5 && !opts_.no_format) continue;
        if (uniform && g.dg_secsize <= kUniformMax) {
            if (!add(std::initializer_list<uint8_t>{kUniform, uint8_t(t), uint8_t(i), data[0]})) return false;
            continue;
        }
        buf[0] = kWrite;
        buf[1] = uint8_t(t);
        buf[2] = uint8_t(i);
        if (!add({buf.data(), g.dg_secsize + 3})) return false;
    }
    return true;
}

// Puts the F command's sector headers (C H R N, in sector-number order) in
// the order the source track has them, where the image records that order
// and the track holds exactly these sector numbers: a CPC data disc laid
// out 1:2 (C1 C6 C2 C7 ...) loads at its own speed, and protection that
// times its sectors still finds them where they were. The +3's format call
// lays the headers out as listed. Anything else (a driver that cannot say,
// a missing, extra or repeated sector) keeps sector-number order; asking a
// real drive for IDs one by one could skip some and invent an order.
void Converter::follow_source_order(const DSK_GEOMETRY &g, unsigned t, std::span<uint8_t> headers) {
    const unsigned n = g.dg_sectors;
    dsk_pcyl_t c;
    dsk_phead_t h;
    dsk_psect_t first;
    if (dg_ls2ps(&g, t * n, &c, &h, &first) != DSKE_OK) return;
    DSK_TRACK_RECORD track{};
    DSK_SECTOR_RECORD *records = nullptr;
    const dsk_err_t err = dsk_ptrack_record(disc_.d, c, h, &track, &records);
    const std::unique_ptr<DSK_SECTOR_RECORD, decltype(&std::free)> owned(records, &std::free);
    if (err != DSKE_OK || track.dt_sectors != n) return;
    std::vector<uint8_t> order;  // positions of the headers in sector-number order
    std::vector<bool> seen(n, false);
    for (unsigned k = 0; k < n; ++k) {
        const unsigned index = unsigned(records[k].ds_sector) - g.dg_secbase;
        if (records[k].ds_sector < g.dg_secbase || index >= n || seen[index]) return;
        seen[index] = true;
        order.push_back(uint8_t(index));
    }
    const std::vector<uint8_t> plain(headers.begin(), headers.end());
    for (unsigned k = 0; k < n; ++k) std::copy_n(plain.begin() + order[k] * 4, 4, headers.begin() + k * 4);
}

// True when both names lead to one file: the finished tape would be renamed
// over the disc it was read from.
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// New files get the modes the user's umask allows, as fopen would give them.
void set_default_mode(std::FILE *f) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(::fileno(f), 0666 & ~mask);
}

}  // namespace

int reeler_main(int argc, char **argv, std::FILE *out, std::FILE *err) {
    Options opts;
    if (const auto status = parse_command_line(argc, argv, opts, out, err)) return *status;
    if (same_file(opts.dskfile, opts.tapfile)) {
        std::fprintf(err, "%s: %s: the tape would replace the disc it is made from\n",
                     argc > 0 && argv[0] ? argv[0] : "reeler", opts.tapfile.c_str());
        return 1;
    }

    // Phase "Opening": the loader goes out first. The tape is written beside
    // its final name and renamed into place once it is whole.
    ferrule::AtomicFile tape(opts.tapfile);
    if (!tape.stream()) return DSKE_SYSTEM;
    set_default_mode(tape.stream());
    if (!write_loader(tape.stream())) return DSKE_SYSTEM;
    if (::isatty(::fileno(stdout))) dsk_reportfunc_set(report, report_end);

    CommandTape commands(tape.stream());
    Failure failure;
    {
        Converter conv(opts, commands, err);
        if (!conv.run()) failure = conv.failure();
    }
    // Even after an error the tape ends with what was collected and a Q, so
    // that it still loads.
    bool whole = commands.finish();
    if (!whole && !failure.phase) failure = {"Writing", dsk_strerror(DSKE_SYSTEM)};
    std::fprintf(out, "\r%37s\r", "");
    std::fflush(out);
    if (whole && !tape.commit()) {
        whole = false;
        if (!failure.phase) failure = {"Writing", dsk_strerror(DSKE_SYSTEM)};
    }
    dsk_reportfunc_set(nullptr, nullptr);
    // The tape loads even after an error; either way, say how long it plays.
    std::vector<uint8_t> written;
    if (whole && ferrule::read_file(opts.tapfile, written)) {
        std::fprintf(out, "Tape playing time at the ROM's speed: %s\n",
                     playing_time_text(tap_playing_seconds(written)).c_str());
        std::fflush(out);
    }
    if (failure.phase) {
        std::fprintf(err, "\n%s: %s\n", failure.phase, failure.text.c_str());
        return 1;
    }
    return 0;
}

}  // namespace reeler
