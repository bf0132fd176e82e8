// Arbitrary sectors written to a host directory presented as a CP/M disc.
// Directory sectors become host file changes; whatever the entries say,
// nothing may appear outside the directory, and the directory may hold
// nothing but plain files.
//
// Input: a byte choosing the disc's parameters, then records of one
// operation byte, a two-byte sector number and one sector of data.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plinth.h"

namespace {

const char *const kIni[] = {
    "[rcpmfs]\n",
    "[rcpmfs]\nVersion=2\n",
    "[rcpmfs]\nFormat=cpcdata\nSysTracks=0\nTotalBlocks=180\nVersion=2\n",
    // Two-byte block numbers.
    "[rcpmfs]\nFormat=pcw720\nBlockSize=2048\nDirBlocks=4\nTotalBlocks=355\n",
};

std::string root, disc;

void put(const std::string &name, size_t size, unsigned char fill) {
    std::FILE *f = std::fopen((disc + "/" + name).c_str(), "wb");
    if (!f) std::abort();
    std::vector<unsigned char> b(size, fill);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Names in `dir`, "." and ".." aside.
std::vector<std::string> names(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = ::opendir(dir.c_str());
    if (!d) std::abort();
    while (const dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.emplace_back(e->d_name);
    ::closedir(d);
    return out;
}

void setup_once() {
    if (!root.empty()) return;
    char tmpl[] = "/tmp/fuzz-rcpmfs-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    root = tmpl;
    disc = root + "/disc";
    if (::mkdir(disc.c_str(), 0777) != 0) std::abort();
    std::atexit([] {
        for (const std::string &n : names(disc)) ::unlink((disc + "/" + n).c_str());
        ::rmdir(disc.c_str());
        ::rmdir(root.c_str());
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    setup_once();
    for (const std::string &n : names(disc)) ::unlink((disc + "/" + n).c_str());
    const char *ini = kIni[data[0] % 4];
    if (std::FILE *f = std::fopen((disc + "/.plinth.ini").c_str(), "w")) {
        std::fputs(ini, f);
        std::fclose(f);
    }
    put("a.txt", 3000, 'a');
    put("05..b.com", 200, 'b');
    put("big.dat", 20000, 'c');

    DSK_PDRIVER dsk = nullptr;
    if (dsk_open(&dsk, disc.c_str(), "rcpmfs", nullptr) != DSKE_OK) std::abort();
    DSK_GEOMETRY g;
    dsk_getgeom(dsk, &g);
    const size_t secsize = g.dg_secsize;
    const size_t total = size_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors;
    std::vector<uint8_t> buf(secsize);
    for (size_t at = 1; at + 3 <= size;) {
        const uint8_t op = data[at];
        // Mostly the first sectors of the data area: the directory.
        size_t sector = size_t(data[at + 1] | data[at + 2] << 8);
        sector = (op & 0x40) ? sector % total : (data[0] % 4 == 2 ? 0 : data[0] % 4 == 3 ? 36 : 9) + sector % 8;
        at += 3;
        const size_t n = std::min(secsize, size - at);
        std::fill(buf.begin(), buf.end(), 0xE5);
        std::memcpy(buf.data(), data + at, n);
        at += n;
        switch (op & 3) {
            case 0:
            case 1: dsk_lwrite(dsk, &g, buf.data(), dsk_lsect_t(sector)); break;
            case 2: dsk_lread(dsk, &g, buf.data(), dsk_lsect_t(sector)); break;
            case 3: {
                dsk_pcyl_t c;
                dsk_phead_t h;
                dsk_psect_t s;
                DSK_FORMAT header{};  // the driver lays out the track from the geometry
                if (dg_ls2ps(&g, dsk_lsect_t(sector), &c, &h, &s) == DSKE_OK)
                    dsk_pformat(dsk, &g, c, h, &header, buf[0]);
                break;
            }
        }
    }
    dsk_close(&dsk);

    const std::vector<std::string> outside = names(root);
    if (outside.size() != 1 || outside[0] != "disc") std::abort();
    for (const std::string &n : names(disc)) {
        struct stat st;
        if (::lstat((disc + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
        if (n[0] == '.' && n != ".plinth.ini" && n != ".plinth.boot") std::abort();
    }
    return 0;
}
