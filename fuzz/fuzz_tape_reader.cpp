// Arbitrary bytes as a TAP file and as the tape inside a ZXT file, listed in
// every style, split and picked apart in a scratch directory.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <tape/tape.h>

#include "tools.h"

namespace {

std::string g_dir;  // scratch: the tape in tape/, everything written in work/
std::string g_cwd;
std::FILE *g_null;

void write(const std::string &path, const uint8_t *data, size_t size, const uint8_t *head, size_t head_size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (head_size) std::fwrite(head, 1, head_size, f);
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

template <typename Main> void call(Main m, std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const tape::ToolIo io{g_null, g_null};
    m(int(args.size()), argv.data(), io);
}

void run_all(const std::string &tape) {
    call(tape::reelcat_main, {"reelcat", tape});
    call(tape::reelcat_main, {"reelcat", "-l", tape});
    call(tape::reelcat_main, {"reelcat", "-3", tape, tape});
    call(tape::reelsplit_main, {"reelsplit", tape, g_dir + "/work"});
    // reelpick writes where it runs; the corpus paths need the old directory.
    if (::chdir((g_dir + "/work").c_str()) != 0) std::abort();
    call(tape::reelpick_main, {"reelpick", tape, "*", "A?B*"});
    if (::chdir(g_cwd.c_str()) != 0) std::abort();
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(g_dir + "/work", ec))
        std::filesystem::remove_all(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/fuzz_tape.XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::filesystem::create_directory(g_dir + "/tape");
    std::filesystem::create_directory(g_dir + "/work");
    g_cwd = std::filesystem::current_path().string();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    g_null = std::fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string tape = g_dir + "/tape/in.tap";
    write(tape, data, size, nullptr, 0);
    run_all(tape);
    uint8_t zxt[PLUS3DOS_HEADER_LEN];
    // The header's length is taken from the first bytes, so that it may fall
    // short of the file or run past it.
    zxt_header_make(zxt, size >= 2 ? uint32_t(data[0] | data[1] << 8) : 128);
    write(tape, data, size, zxt, sizeof zxt);
    run_all(tape);
    return 0;
}
