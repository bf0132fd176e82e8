// cpmrun: runs a CP/M 2.2 program (CP/M 3 with --cpm3) on an emulated Z80,
// with host directories as its drives.
//
//   cpmrun [-d A=DIR]... [--list FILE] [--punch FILE] [--cpm3]
//          [--max-seconds N] PROGRAM[.COM] [ARGS...]
//
// Exit status: 0 when the program ends (warm boot or BDOS function 0), 1 on
// a usage or start-up error, 2 when it runs out of time or halts, 3 when it
// reads the console again after the end of its input.
#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ferrule/file.h>

#include "bdos.h"
#include "console.h"
#include "fcbhost.h"
#include "machine.h"

namespace {

const char kUsage[] =
    "usage: cpmrun [-d A=DIR]... [--list FILE] [--punch FILE] [--cpm3] [--max-seconds N] PROGRAM[.COM] [ARGS...]\n";

int fail(const std::string &what) {
    std::fprintf(stderr, "cpmrun: %s\n", what.c_str());
    return 1;
}

bool is_dir(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool lower_equal(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// PROGRAM as the CCP takes a command: the file itself when it exists, else
// the one whose name is PROGRAM, or PROGRAM.COM when PROGRAM has no type, in
// any case ("m80" finds M80.COM, "M80" finds m80.com).
std::string find_program(const std::string &name) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return name;
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const bool typed = base.find('.') != std::string::npos;
    std::unique_ptr<DIR, int (*)(DIR *)> d{::opendir(dir.c_str()), ::closedir};
    if (!d || base.empty()) return name;
    std::string plain, with_com;
    while (const dirent *e = ::readdir(d.get())) {
        const std::string n = e->d_name;
        if (plain.empty() && lower_equal(n, base)) plain = n;
        if (!typed && with_com.empty() && lower_equal(n, base + ".com")) with_com = n;
    }
    const std::string found = typed ? plain : !with_com.empty() ? with_com : plain;
    if (found.empty()) return name;
    return slash == std::string::npos ? found : dir + found;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

}  // namespace

int main(int argc, char **argv) {
    static const option kOptions[] = {
        {"drive", required_argument, nullptr, 'd'}, {"max-seconds", required_argument, nullptr, 's'},
        {"list", required_argument, nullptr, 'l'},  {"punch", required_argument, nullptr, 'p'},
        {"cpm3", no_argument, nullptr, '3'},        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},     {nullptr, 0, nullptr, 0},
    };
    fcb_init();
    xlt_umap(15);  // the library's default drive P: only the drives asked for exist here
    std::optional<double> max_seconds;
    std::string list_name, punch_name;
    bool cpm3 = false;
    int opt;
    // "+": options end at the program name, so its arguments may start with "-".
    while ((opt = getopt_long(argc, argv, "+d:h", kOptions, nullptr)) != -1) {
        switch (opt) {
            case 'd': {
                const std::string arg = optarg;
                const char letter = char(arg.size() >= 2 ? arg[0] & ~0x20 : 0);
                if (arg.size() < 3 || arg[1] != '=' || letter < 'A' || letter > 'P') {
                    std::fputs(kUsage, stderr);
                    return fail("-d wants a drive letter A to P, '=' and a directory: " + arg);
                }
                std::string dir = arg.substr(2);
                if (!is_dir(dir)) return fail(dir + ": not a directory");
                if (dir.back() != '/') dir += '/';
                if (dir.size() > 255) return fail(dir + ": name too long for a drive");
                if (!xlt_map(letter - 'A', dir.c_str())) return fail(std::string("drive ") + letter + ": mapped twice");
                break;
            }
            case 's': {
                char *end = nullptr;
                const double s = std::strtod(optarg, &end);
                if (!*optarg || *end || !(s > 0)) {
                    std::fputs(kUsage, stderr);
                    return fail(std::string("--max-seconds wants a positive number: ") + optarg);
                }
                max_seconds = s;
                break;
            }
            case 'l': list_name = optarg; break;
            case 'p': punch_name = optarg; break;
            case '3': cpm3 = true; break;
            case 'h': std::fputs(kUsage, stdout); return 0;
            case 'V': std::printf("cpmrun (Ferrule) %s\n", FERRULE_VERSION); return 0;
            default: std::fputs(kUsage, stderr); return 1;
        }
    }
    if (optind >= argc) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (!xlt_getcwd(0)[0]) xlt_map(0, "./");
    fcb_reset();
    fcb_drive(0);

    const std::string program = find_program(argv[optind]);
    std::vector<uint8_t> image;
    if (!ferrule::read_file(program, image)) return fail(program + ": " + std::strerror(errno));
    std::string tail;
    for (int i = optind + 1; i < argc; ++i) tail += std::string(i > optind + 1 ? " " : "") + argv[i];

    cpmrun::Machine machine;
    if (!machine.load(image)) return fail(program + ": too large for the program area");
    if (!machine.set_command_tail(tail)) return fail("arguments longer than the 127 characters of a CP/M command line");

    // The printer and punch files are the user's to name; made or emptied
    // now, as a shell redirection would. Both names may be the same file.
    File list{nullptr, std::fclose}, punch{nullptr, std::fclose};
    auto open_output = [](const std::string &name, File &f) {
        f.reset(std::fopen(name.c_str(), "wb"));
        return f != nullptr;
    };
    if (!list_name.empty() && !open_output(list_name, list)) return fail(list_name + ": " + std::strerror(errno));
    bool shared = false;
    if (!punch_name.empty()) {
        // The same file under two names gets one stream, so neither device
        // writes over the other's bytes.
        struct stat a, b;
        if (list && ::stat(punch_name.c_str(), &b) == 0 && ::fstat(fileno(list.get()), &a) == 0 &&
            a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            shared = true;
        else if (!open_output(punch_name, punch))
            return fail(punch_name + ": " + std::strerror(errno));
    }
    const cpmrun::Outputs outputs{list.get(), shared ? list.get() : punch.get()};

    cpmrun::Machine::End end;
    {
        cpmrun::Console con;
        cpmrun::Bdos bdos(con, outputs, cpm3);
        cpmrun::Machine::Handlers h;
        h.bdos = [&](cpmrun::Machine &m) { bdos.call(m); };
        h.bios = [&](cpmrun::Machine &m, int entry) { bdos.bios(m, entry); };
        // Printer and punch output reach their files as the program runs, so
        // a run cut short by a signal keeps what it printed.
        h.idle = [&] {
            con.flush();
            for (std::FILE *f : {outputs.list, outputs.punch})
                if (f) std::fflush(f);
        };
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (max_seconds)
            deadline =
                std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(*max_seconds));
        end = machine.run(h, deadline);
    }
    fcb_deinit();
    int status = 0;
    for (auto [f, name] : {std::pair{&list, &list_name}, std::pair{&punch, &punch_name}}) {
        if (!*f) continue;
        const bool bad = std::ferror(f->get()) != 0;
        if (std::fclose(f->release()) != 0 || bad) status = fail(*name + ": could not write all of the output");
    }
    char where[16];
    std::snprintf(where, sizeof where, "%04X", machine.pc());
    switch (end) {
        case cpmrun::Machine::End::Exit: return status;
        case cpmrun::Machine::End::InputEnded: std::fputs("cpmrun: end of input\n", stderr); return 3;
        case cpmrun::Machine::End::TimeUp:
            std::fprintf(stderr, "cpmrun: %s: still running after %g seconds (PC %s); stopped\n", program.c_str(),
                         *max_seconds, where);
            return 2;
        case cpmrun::Machine::End::Halt:
            std::fprintf(stderr, "cpmrun: %s: HALT at %s with interrupts %s; nothing can wake it, stopped\n",
                         program.c_str(), where, machine.interrupts_enabled() ? "on" : "off");
            return 2;
    }
    return 2;
}
