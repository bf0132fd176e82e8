/*
 * Builds a +3DOS disc image holding a snapshot and its loader files, from command line to exit
 * code. The arguments become Settings, the snapshot is checked, and only then is an image created
 * at the temporary path Output supplies. Writer puts the loaders and host files on the disc one at
 * a time, a DOS view may follow, and fs_close writes the directory before the commit gives the
 * image its real name. A return before that commit leaves Disc to close the image and the target
 * name unchanged.
 */
#include "discmint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ferrule/file.h>
#include <ferrule/pending.h>
#include <plinth.h>
#include <tape/tape.h>

#include <discmint/fswrite.h>
#include "interrupt.h"
#include "loaders.h"
#include "snapcheck.h"

namespace discmint {

namespace {

constexpr const char *kUsage[] = {
    "",
    "Options are:",
    "  -usr0:      Run snapshot in USR0 mode (default)",
    "  -48basic:   Run snapshot in 48 BASIC mode",
    "  -base addr: Address of 14-byte final loader",
    "  -pause:     Pause after loading (custom ROM only)",
    "  -noscreen:  Leave screen alone while loading (custom ROM only)",
    "  -180:       Write a 180k image (default)",
    "  -720:       Write a 720k image",
    "  -cpmonly:   Write a disc only usable by +3DOS",
    "  -dosonly:   Write a disc only usable by PCDOS",
    "  -type type: Output file type (default=dsk)",
    "  -compress cmp: Output compression (default=none)",
    "  -label lbl: Set disk label (default=none)",
    "  -nostamps:  Omit file date stamps",
};

// What the command line asked for, starting from the defaults. A base of 0 stands for no address
// given and passes the range checks in run. The flags reach the disc only with a custom ROM, and
// usr0 only without one.
struct Settings {
    std::string type = "dsk";
    std::string compress;  // empty: none
    std::string label;
    bool has_label = false;
    bool stamps = true;
    int size = 180;
    bool cpm_only = false, dos_only = false;
    bool usr0 = true;
    uint8_t flags = 0;
    unsigned long base = 0;
    std::vector<std::string> files;
};

// -base takes decimal, or hexadecimal after 0x; it must start with a digit.
bool parse_base(const std::string &v, unsigned long *out) {
    if (v.empty() || v[0] < '0' || v[0] > '9') return false;
    const bool hex = v.size() > 1 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
    const char *digits = v.c_str() + (hex ? 2 : 0);
    // strtoul would itself skip spaces and take a sign, so the first character after any 0x must
    // be a digit. This turns away "0x" alone and "0x-5".
    if (!*digits ||
        !(hex ? std::isxdigit(static_cast<unsigned char>(*digits)) : std::isdigit(static_cast<unsigned char>(*digits))))
        return false;
    char *end = nullptr;
    errno = 0;
    *out = std::strtoul(digits, &end, hex ? 16 : 10);
    // errno catches a number too large for unsigned long, and the test of end catches trailing
    // text such as "16384k".
    return errno == 0 && *end == 0;
}

// False on anything that calls for the usage text.
bool parse_args(int argc, char **argv, Settings &s) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        // After "--" a name may begin with a dash. An empty argument counts as a file name too,
        // and a fourth name is refused.
        if (options_done || arg.empty() || arg[0] != '-') {
            if (s.files.size() == 3) return false;
            s.files.push_back(arg);
            continue;
        }
        // One dash or two are accepted, so -720 and --720 mean the same.
        std::string opt = arg.substr(arg.size() > 1 && arg[1] == '-' ? 2 : 1);
        if (opt == "180")
            s.size = 180;
        else if (opt == "720")
            s.size = 720;
        else if (opt == "nostamps")
            s.stamps = false;
        else if (opt == "cpmonly")
            s.cpm_only = true;
        else if (opt == "dosonly")
            s.dos_only = true;
        else if (opt == "pause")
            s.flags |= kKickerPause;
        else if (opt == "noscreen")
            s.flags |= kKickerNoScreen;
        else if (opt == "usr0")
            s.usr0 = true;
        else if (opt == "48basic")
            s.usr0 = false;
        else {
            std::string value;
            // The value is what follows the first '=', or else the whole next argument, even one
            // that starts with a dash. Thus "-type=dsk" and "-type dsk" agree.
            if (const size_t eq = opt.find('='); eq != std::string::npos) {
                value = opt.substr(eq + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return false;
            }
            // Only the start of opt is compared, because in the '=' form it still carries the
            // value, as in "type=dsk".
            if (opt.compare(0, 4, "type") == 0)
                s.type = value;
            else if (opt.compare(0, 5, "label") == 0) {
                s.label = value;
                s.has_label = true;
            } else if (opt.compare(0, 8, "compress") == 0)
                s.compress = value;
            else if (opt.compare(0, 4, "base") == 0) {
                if (!parse_base(value, &s.base)) return false;
            } else
                return false;
        }
    }
    return s.files.size() >= 2;
}

// The image is written beside its target, without a name there where the
// system allows (see ferrule/pending.h), and renamed into place only when it
// is complete, so a run that fails, is interrupted or is killed leaves no
// half-made disc and no stray file.
class Output {
  public:
    explicit Output(const std::string &final_name) {
        const size_t slash = final_name.rfind('/');
        // "a/b.dsk" splits into "a" and "b.dsk", "/b.dsk" into "/" and "b.dsk", and a bare name
        // has an empty directory.
        const std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : final_name.substr(0, slash);
        const std::string base = slash == std::string::npos ? final_name : final_name.substr(slash + 1);
        // The mode a new file would get.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // umask can only be read by setting it, which is why it is cleared and put back above. A
        // mask of 022 gives mode 0644.
        ok_ = file_.open(dir, base, final_name, 0666 & ~mask);
    }
    bool ok() const { return ok_; }
    const char *temp() const { return file_.path().c_str(); }
    bool commit() { return file_.commit(); }

  private:
    ferrule::PendingFile file_;
    bool ok_ = false;
};

// Closes the disc on the early returns of run. It is declared after Output there, so it is
// destroyed first and the image is closed while its pending file still exists.
struct Disc {
    FS_DISC *fs = nullptr;
    ~Disc() {
        if (fs) fs_close(&fs);
    }
};

// Puts files on the disc under user 0. Names are the eleven directory characters, space-padded and
// without a dot, so "SNAPSHOTSNA" is shown as SNAPSHOT.SNA. A Writer borrows both the disc and the
// stream and closes neither.
class Writer {
  public:
    Writer(FS_DISC *fs, std::FILE *out) : fs_(fs), out_(out) {}

    dsk_err_t data(const char *name, const std::vector<uint8_t> &bytes) {
        return write(name, [&](FS_FILE *f) {
            for (uint8_t b : bytes)
                if (const dsk_err_t e = fs_putc(b, f)) return e;
            return dsk_err_t(DSKE_OK);
        });
    }

    dsk_err_t host_file(const char *name, const std::string &path) {
        // The host file is opened before write creates the directory entry, so a missing file adds
        // no entry to the disc.
        ferrule::File in = ferrule::open_file(path, "rb");
        if (!in) return DSKE_SYSTEM;
        return write(name, [&](FS_FILE *f) {
            // An int, so that a byte of 0xFF stays distinct from EOF.
            int c;
            while ((c = std::fgetc(in.get())) != EOF)
                if (const dsk_err_t e = fs_putc(uint8_t(c), f)) return e;
            // A read error is a failure of the copy, not the end of the file.
            return std::ferror(in.get()) ? dsk_err_t(DSKE_SYSTEM) : dsk_err_t(DSKE_OK);
        });
    }

  private:
    // Shared frame of data and host_file: create the entry, let copy send the bytes, close. The
    // close runs even when copy fails, since it frees the file, and its own result counts because
    // the last buffered bytes are written there. When both fail, the copy's error is returned.
    template <typename Copy> dsk_err_t write(const char *name, Copy copy) {
        std::fprintf(out_, "Writing %-8.8s.%-3.3s\n", name, name + 8);
        std::fflush(out_);
        FS_FILE *f = nullptr;
        dsk_err_t e = fs_file_create(fs_, &f, 0, name);
        if (e) return e;
        e = copy(f);
        const int copy_errno = errno;  // the text of a host failure is errno's
        const dsk_err_t closed = fs_file_close(&f);
        // Closing may change errno, and the message for DSKE_SYSTEM is made from it later.
        if (e) errno = copy_errno;
        return e ? e : closed;
    }

    FS_DISC *fs_;
    std::FILE *out_;
};

// The progress callbacks receive no stream of their own, so run leaves it here before hooking them
// up.
std::FILE *report_stream = nullptr;

// The carriage return without a newline lets the next message overwrite this one.
void report(const char *msg) {
    std::fprintf(report_stream, "%s\r", msg);
    std::fflush(report_stream);
}

// Blanks the progress line with 79 spaces and returns the cursor to its start.
void report_end() {
    std::fprintf(report_stream, "\r%-79.79s\r", "");
    std::fflush(report_stream);
}

}  // namespace

int run(int argc, char **argv, std::FILE *out, std::FILE *err) {
    const char *prog = argc > 0 && argv[0] ? argv[0] : "discmint";
    auto usage = [prog](std::FILE *to) {
        std::fprintf(to, "Syntax: %s {options} snafile dskfile {romfile}\n", prog);
        for (const char *line : kUsage) std::fprintf(to, "%s\n", line);
    };
    // Asked for by name, help and the version go to standard output. Neither
    // word is a valid option of the historical command line, so no command
    // line that worked before changes meaning.
    const auto asked = [&](const char *word) {
        // The search ends at "--", so a file named --help can still be given after it.
        for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
            if (std::strcmp(argv[i], word) == 0) return true;
        return false;
    };
    if (asked("--version")) {
        std::fprintf(out, "discmint (Ferrule) %s\n", FERRULE_VERSION);
        return 0;
    }
    if (asked("--help")) {
        usage(out);
        return 0;
    }
    Settings s;
    if (!parse_args(argc, argv, s)) {
        usage(err);
        return 1;
    }
    const std::string &snafile = s.files[0];
    const std::string &dskfile = s.files[1];
    const bool custom_rom = s.files.size() == 3;
    if (s.cpm_only && s.dos_only) std::fprintf(err, "-cpmonly and -dosonly both present; -cpmonly takes priority\n");

    // The progress line is for people watching: only on a terminal.
    report_stream = out;
    const bool terminal = ::isatty(::fileno(out)) == 1;
    // The hook is global to Plinth, so Unhook clears it on every return from here on. Being
    // declared before image and disc, it is destroyed after them, and a close in Disc can still
    // report progress.
    dsk_reportfunc_set(terminal ? report : nullptr, terminal ? report_end : nullptr);
    struct Unhook {
        ~Unhook() { dsk_reportfunc_set(nullptr, nullptr); }
    } unhook;

    if (const auto problem = snapshot_problem(snafile, s.base)) {
        std::fputs(problem->c_str(), err);
        return 1;
    }

    Output image(dskfile);
    Disc disc;
    dsk_err_t e = image.ok() ? DSKE_OK : DSKE_SYSTEM;
    if (!e)
        e = fs_create(&disc.fs, image.temp(), s.type.c_str(), s.compress.empty() ? nullptr : s.compress.c_str(),
                      s.size == 180 ? plus3_spec_180k : plus3_spec_720k, s.stamps);
    // A label is a directory entry that goes with date stamps, so -label has no effect together
    // with -nostamps.
    if (!e && s.stamps && s.has_label) {
        char label[12];
        fs_make_label_name(s.label.c_str(), label);
        e = fs_set_label(disc.fs, label);
    }
    if (e) {
        std::fprintf(err, "Can't create %s: %s\n", dskfile.c_str(), fs_strerror(e));
        return 1;
    }

    Writer w(disc.fs, out);
    auto fatal = [&](const char *name, dsk_err_t code) {
        std::fprintf(err, "Cannot write %-8.8s.%-3.3s: %s\n", name, name + 8, fs_strerror(code));
        return 1;
    };
    if (custom_rom) {
        // The loader is 14 bytes long, so 0x7FF2 is the last address that keeps it below 0x8000:
        // 0x7FF2 + 13 = 0x7FFF. The limit without a custom ROM ends at 0xBFFF in the same way.
        if (s.base != 0 && (s.base < 0x4000 || s.base > 0x7FF2)) {
            std::fprintf(err, "Final-stage loader must be between 16384 and 32754 (0x4000-0x7FF2).\n");
            return 1;
        }
        if ((e = w.data("DISK       ", disk_file(true)))) return fatal("DISK       ", e);
        std::vector<uint8_t> kicker = kicker_file();
        // The address is stored low byte first: 0x7FF2 becomes F2 then 7F. The booter takes it in
        // the same order.
        kicker[kKickerBase] = uint8_t(s.base);
        kicker[kKickerBase + 1] = uint8_t(s.base >> 8);
        kicker[kKickerFlags] = s.flags;
        w.data("KICKER  ZXB", kicker);
        if ((e = w.host_file("CUSTOM  ROM", s.files[2]))) return fatal("CUSTOM  ROM", e);
    } else {
        if (s.base != 0 && (s.base < 0x4000 || s.base > 0xBFF2)) {
            std::fprintf(err, "Final-stage loader must be between 16384 and 49138 (0x4000-0xBFF2).\n");
            return 1;
        }
        if ((e = w.data("DISK       ", disk_file(false)))) return fatal("DISK       ", e);
        std::vector<uint8_t> booter = booter_file();
        booter[kBooterPaging] = s.usr0 ? 0x10 : 0x30;
        booter[kBooterBase] = uint8_t(s.base);
        booter[kBooterBase + 1] = uint8_t(s.base >> 8);
        w.data("BOOTER  ZXB", booter);
    }
    if ((e = w.host_file("SNAPSHOTSNA", snafile))) return fatal("SNAPSHOTSNA", e);

    // The DOS view is built from the CP/M directory, so it must wait until the last file is
    // closed. When both -only options are given this step is skipped, which is how -cpmonly wins.
    if (!s.cpm_only && (e = fs_dos_sync(disc.fs, s.size, s.dos_only)))
        std::fprintf(err, "Cannot do DOS sync on %s: %s\n", dskfile.c_str(), fs_strerror(e));
    e = fs_close(&disc.fs);
    // Tested after the close and before the commit, so an interrupt noticed here leaves any
    // earlier disc of that name in place.
    if (!e && interrupted()) {
        std::fprintf(err, "Interrupted; %s is as it was\n", dskfile.c_str());
        return 1;
    }
    // The commit must follow fs_close, because the directory reaches the image only at the close.
    if (!e && !image.commit()) e = DSKE_SYSTEM;
    if (e) {
        std::fprintf(err, "Cannot close %s: %s\n", dskfile.c_str(), fs_strerror(e));
        return 1;
    }
    return 0;
}

}  // namespace discmint
