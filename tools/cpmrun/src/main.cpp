// cpmrun: runs a CP/M 2.2 program on an emulated Z80, with host directories
// as its drives.
//
//   cpmrun [-d A=DIR]... [--max-seconds N] PROGRAM.COM [ARGS...]
//
// Exit status: 0 when the program ends (warm boot or BDOS function 0), 1 on
// a usage or start-up error, 2 when it runs out of time or halts.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <ferrule/file.h>

#include "bdos.h"
#include "console.h"
#include "fcbhost.h"
#include "machine.h"

namespace {

const char kUsage[] = "usage: cpmrun [-d A=DIR]... [--max-seconds N] PROGRAM.COM [ARGS...]\n";

int fail(const std::string &what) {
    std::fprintf(stderr, "cpmrun: %s\n", what.c_str());
    return 1;
}

bool is_dir(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// PROGRAM as given, or with .com or .COM added when it names no file.
std::string find_program(const std::string &name) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 || name.find('.', name.rfind('/') + 1) != std::string::npos) return name;
    for (const char *ext : {".com", ".COM"})
        if (::stat((name + ext).c_str(), &st) == 0) return name + ext;
    return name;
}

}  // namespace

int main(int argc, char **argv) {
    static const option kOptions[] = {
        {"drive", required_argument, nullptr, 'd'},
        {"max-seconds", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    fcb_init();
    xlt_umap(15);  // the library's default drive P: only the drives asked for exist here
    std::optional<double> max_seconds;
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

    cpmrun::Machine::End end;
    {
        cpmrun::Console con;
        cpmrun::Bdos bdos(con);
        cpmrun::Machine::Handlers h;
        h.bdos = [&](cpmrun::Machine &m) { bdos.call(m); };
        h.bios = [&](cpmrun::Machine &m, int entry) { bdos.bios(m, entry); };
        h.idle = [&] { con.flush(); };
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (max_seconds)
            deadline =
                std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(*max_seconds));
        end = machine.run(h, deadline);
    }
    fcb_deinit();
    char where[16];
    std::snprintf(where, sizeof where, "%04X", machine.pc());
    switch (end) {
        case cpmrun::Machine::End::Exit: return 0;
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
