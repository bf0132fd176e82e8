// discmint on arbitrary snapshot bytes and options. The first byte picks
// flags, the next two a -base value; then up to four NUL-ended option
// texts (only those starting with "-"), and the rest is the snapshot (and,
// with flag 0x40, the first 16K of it the ROM image). Every file name is a
// fixed one inside a fresh temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "discmint.h"

namespace {

bool write_all(const std::string &path, const uint8_t *data, size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    char tmpl[] = "/tmp/fuzz_discmint.XXXXXX";
    if (!::mkdtemp(tmpl)) return 0;
    const std::string dir = tmpl;
    const uint8_t flags = data[0];
    std::vector<std::string> args{"discmint"};
    static const char *const kFlags[] = {"-720", "-cpmonly", "-dosonly", "-nostamps", "-48basic", "-pause"};
    for (int i = 0; i < 6; ++i)
        if (flags & (1 << i)) args.push_back(kFlags[i]);
    if (flags & 0x80) args.push_back("-base=" + std::to_string(data[1] | data[2] << 8));
    size_t at = 3;
    for (int n = 0; n < 4 && at < size && data[at] == '-'; ++n) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        args.emplace_back(reinterpret_cast<const char *>(data + at), end - at);
        at = end + 1;
    }
    if (at > size) at = size;
    const bool rom = flags & 0x40;
    const std::string sna = dir + "/in.sna", dsk = dir + "/out.dsk", romfile = dir + "/in.rom";
    if (write_all(sna, data + at, size - at) &&
        (!rom || write_all(romfile, data + at, std::min<size_t>(size - at, 16384)))) {
        args.insert(args.end(), {sna, dsk});
        if (rom) args.push_back(romfile);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::FILE *out = std::fopen("/dev/null", "w");
        std::FILE *err = std::fopen("/dev/null", "w");
        if (out && err) discmint::run(int(argv.size() - 1), argv.data(), out, err);
        if (out) std::fclose(out);
        if (err) std::fclose(err);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
