// remote_image NAME OUT: reads a 180K disc (40 tracks of 9 512-byte sectors)
// through the remote driver, every sector in order, into the file OUT; then
// writes the last sector with the bytes 0..255 twice, so that a check can
// see a write reach the served image. Exit status 0 when every call
// succeeded. The Wine check runs it against comhost.exe.
#include <cstdio>
#include <vector>

#include "plinth.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s NAME OUT\n", argv[0]);
        return 2;
    }
    DSK_GEOMETRY g;
    dsk_cchar_t fname = nullptr, fdesc = nullptr;
    dsk_std_format(&g, FMT_180K, &fname, &fdesc);
    DSK_PDRIVER disc = nullptr;
    if (dsk_err_t err = dsk_open(&disc, argv[1], "remote", nullptr)) {
        std::fprintf(stderr, "remote_image: open %s: %s\n", argv[1], dsk_strerror(err));
        return 1;
    }
    std::FILE *out = std::fopen(argv[2], "wb");
    const dsk_lsect_t sectors = g.dg_cylinders * g.dg_heads * g.dg_sectors;
    std::vector<unsigned char> buf(g.dg_secsize);
    dsk_err_t err = out ? DSKE_OK : DSKE_SYSTEM;
    for (dsk_lsect_t s = 0; s < sectors && err == DSKE_OK; ++s) {
        err = dsk_lread(disc, &g, buf.data(), s);
        if (err == DSKE_OK && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) err = DSKE_SYSTEM;
    }
    if (err == DSKE_OK) {
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i);
        err = dsk_lwrite(disc, &g, buf.data(), sectors - 1);
    }
    if (out && std::fclose(out) != 0 && err == DSKE_OK) err = DSKE_SYSTEM;
    const dsk_err_t closed = dsk_close(&disc);
    if (err == DSKE_OK) err = closed;
    if (err) std::fprintf(stderr, "remote_image: %s\n", dsk_strerror(err));
    return err ? 1 : 0;
}
