/*
 * Runs the programs under test as child processes and builds the tape, +3DOS and snapshot bytes
 * they are fed or compared with. A run sends its output to files in a TempDir of its own and reads
 * them back once the child has ended. The builders stack: a header is a payload wrapped by
 * tap_block, and a ZXT file or snapshot is a header with bytes appended. Helpers that cannot do
 * their work throw, which ends the test that called them.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <ferrule/file.h>
#include <tape/tape.h>

namespace tapetest {

// mkdtemp overwrites the X's in place, so it needs a writable string, and path_ takes the finished
// name.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tapetest.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// The error_code overload keeps a failed removal from throwing out of a destructor, which would
// end the test program.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {
std::string slurp(const std::string &path) {
    const Bytes b = read_bytes(path);
    return std::string(b.begin(), b.end());
}
}  // namespace

// Files rather than pipes take the output, so a child can write any amount while the parent just
// waits.
Result run(const std::string &exe, const std::string &name, const std::vector<std::string> &args,
           const std::string &cwd, const std::string &input) {
    TempDir io;
    const std::string out = io / "out", err = io / "err";
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before the chdir, so a relative input path counts from the caller's directory,
        // not from `cwd`.
        const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child leaves through _exit, which skips destructors and stdio flushing that belong
        // to the parent. A program that cannot be started therefore shows as status 127, not as an
        // exception.
        if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(name.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    // A child killed by a signal reports as in a shell: signal 11 gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

std::string shell(const std::string &command, int *status) {
    std::FILE *p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int st = ::pclose(p);
    // Unlike run(), a death by signal is reported as -1.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
}

Bytes read_bytes(const std::string &path) {
    Bytes b;
    if (!ferrule::read_file(path, b)) throw std::runtime_error("cannot read " + path);
    return b;
}

void write_bytes(const std::string &path, const Bytes &bytes) {
    ferrule::File f = ferrule::open_file(path, "wb");
    // Empty input skips fwrite but still creates or truncates the file.
    if (!f || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()))
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    // Directory order is unspecified; sorting by bytes puts capitals before lower case.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes tap_block(uint8_t flag, const Bytes &payload) {
    // The length counts flag and checksum too, low byte first: payload {4} with flag 0xFF gives 03
    // 00 FF 04 FB. Payloads over 65533 bytes would overflow it.
    Bytes b = {uint8_t(payload.size() + 2), uint8_t((payload.size() + 2) >> 8), flag};
    uint8_t sum = flag;
    for (uint8_t c : payload) sum ^= c;
    b.insert(b.end(), payload.begin(), payload.end());
    b.push_back(sum);
    return b;
}

Bytes tap_header(uint8_t type, std::string_view name, uint16_t length, uint16_t param1, uint16_t param2) {
    Bytes h = {type};
    // The view's own size decides, so a zero byte inside a name is kept.
    for (size_t n = 0; n < 10; ++n) h.push_back(n < name.size() ? uint8_t(name[n]) : ' ');
    for (uint16_t w : {length, param1, param2}) {
        h.push_back(uint8_t(w));
        h.push_back(uint8_t(w >> 8));
    }
    return tap_block(0x00, h);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &c : b) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so the byte comes from bits 16 to 23.
        // Equal arguments give equal bytes.
        c = uint8_t(x >> 16);
    }
    return b;
}

Bytes plus3dos_file(uint8_t type, uint16_t length, uint16_t param1, uint16_t param2, const Bytes &data) {
    Bytes b(PLUS3DOS_HEADER_LEN);
    plus3dos_header_make(b.data(), type, length, param1, param2);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes zxt_file(const Bytes &tap) {
    Bytes b(PLUS3DOS_HEADER_LEN);
    // The stored length includes the header itself.
    zxt_header_make(b.data(), uint32_t(tap.size() + PLUS3DOS_HEADER_LEN));
    b.insert(b.end(), tap.begin(), tap.end());
    return b;
}

Bytes snapshot(uint16_t sp, uint8_t im, bool iff2) {
    SNA_REGS r{};
    // Values differ between register pairs so that a swapped pair shows up in a comparison.
    r.i = 0x3F;
    r.r = 0x25;
    r.hl_ = 0x1122, r.de_ = 0x3344, r.bc_ = 0x5566, r.af_ = 0x7788;
    r.hl = 0x99AA, r.de = 0xBBCC, r.bc = 0xDDEE, r.iy = 0x5C3A, r.ix = 0x0F1E, r.af = 0x2D4B;
    r.sp = sp;
    r.iff = iff2 ? SNA_IFF2 : 0;
    r.im = im;
    r.border = 5;
    Bytes b(SNA_HEADER_LEN);
    sna_regs_encode(&r, b.data());
    const Bytes ram = pattern(SNA_RAM_LEN, 7);
    b.insert(b.end(), ram.begin(), ram.end());
    return b;
}

}  // namespace tapetest
