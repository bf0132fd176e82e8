// Arbitrary FCB and DMA bytes through the file and search calls, against a
// temporary drive directory. Whatever the bytes, no call may crash or touch
// anything outside the drive: the directory around it must keep exactly
// its one sentinel file, unchanged. Directory FCBs, whose job is to move a
// drive elsewhere, are left out (bit 7 of the drive byte is cleared).
//
// Input: a script of operations. Each starts with a byte: bits 0-4 the call,
// bits 5-6 one of four FCB slots, bit 7 "load the slot's 36 bytes from the
// script first". Some calls take a further byte or block from the script.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cpmint.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSentinel[] = "the file outside the drive";

struct Place {
    std::string root, drive;
    Place() {
        // tmpfs where there is one: partial closes sync, and a disc would make
        // every run slow.
        std::string tmpl = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz_fcb.XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        drive = root + "/drive";
        std::FILE *f = std::fopen((root + "/sentinel").c_str(), "wb");
        if (!f || std::fwrite(kSentinel, 1, sizeof kSentinel, f) != sizeof kSentinel) std::abort();
        std::fclose(f);
    }
    ~Place() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static Place &place() {
        static Place p;
        return p;
    }
};

// Puts write permission back everywhere, so the drive can be emptied.
void writable(const fs::path &p) {
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    if (fs::is_directory(fs::symlink_status(p, ec)))
        for (const auto &e : fs::directory_iterator(p, ec)) writable(e.path());
}

void fresh_drive(const Place &p) {
    writable(p.drive);
    std::error_code ec;
    fs::remove_all(p.drive, ec);
    if (!fs::create_directories(p.drive + "/b", ec)) std::abort();
    fcb_init();
    xlt_umap(15);
    xlt_map(0, (p.drive + "/").c_str());
    xlt_map(1, (p.drive + "/b/").c_str());
    fcb_reset();
    redir_ro_drives = 0;
    redir_cpmuser = 0;
    fcb_multirec(1);
}

void check_outside(const Place &p) {
    DIR *d = ::opendir(p.root.c_str());
    if (!d) std::abort();
    int entries = 0;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name != "drive" && name != "sentinel") std::abort();
        ++entries;
    }
    ::closedir(d);
    char buf[sizeof kSentinel + 1] = {};
    std::FILE *f = std::fopen((p.root + "/sentinel").c_str(), "rb");
    if (!f) std::abort();
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    if (entries != 2 || n != sizeof kSentinel || std::memcmp(buf, kSentinel, n) != 0) std::abort();
    for (int i = 0; i < 16; ++i)
        if (redir_drive_prefix[i][0] && std::strncmp(redir_drive_prefix[i], p.drive.c_str(), p.drive.size()) != 0)
            std::abort();
}

struct Script {
    const uint8_t *p;
    size_t n;
    uint8_t next() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    void take(uint8_t *out, size_t len) {
        for (size_t i = 0; i < len; ++i) out[i] = next();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Place &place = Place::place();
    fresh_drive(place);
    static cpm_byte dma[128 * 128];
    std::memset(dma, 0xE5, sizeof dma);
    cpm_byte fcbs[4][36] = {};
    Script s{data, size};
    for (int ops = 0; s.n && ops < 256; ++ops) {
        const uint8_t op = s.next();
        cpm_byte *fcb = fcbs[(op >> 5) & 3];
        if (op & 0x80) s.take(fcb, 36);
        fcb[0] &= 0x7F;
        switch (op & 0x1F) {
            case 0: fcb_open(fcb, dma); break;
            case 1: fcb_close(fcb); break;
            case 2: fcb_read(fcb, dma); break;
            case 3: fcb_write(fcb, dma); break;
            case 4: fcb_creat(fcb, dma); break;
            case 5: fcb_rename(fcb, dma); break;
            case 6: fcb_randrd(fcb, dma); break;
            case 7: fcb_randwr(fcb, dma); break;
            case 8:
                fcb[35] = 0;  // keep the zero fill to a few megabytes
                fcb_randwz(fcb, dma);
                break;
            case 9: fcb_tell(fcb); break;
            case 10: fcb_stat(fcb); break;
            case 11: fcb_multirec(s.next()); break;
            case 12: fcb_date(fcb); break;
            case 13: fcb_sdate(fcb, dma); break;
            case 14: fcb_trunc(fcb, dma); break;
            case 15: fcb_chmod(fcb, dma); break;
            case 16: fcb_find1(fcb, dma); break;
            case 17: fcb_find2(fcb, dma); break;
            case 18: fcb_unlink(fcb, dma); break;
            case 19: {
                char text[41];
                s.take(reinterpret_cast<uint8_t *>(text), 40);
                text[40] = 0;
                fcb_parse(text, fcb);
                break;
            }
            case 20: s.take(dma, 128); break;
            case 21: fcb_user(s.next()); break;
            case 22: fcb_rodisk(); break;
            case 23: fcb_resro(cpm_word(s.next() * 257)); break;
            case 24: fcb_drive(s.next()); break;
            case 25: fcb_getdpb(dma); break;
            case 26: fcb_getalv(dma, s.next() * 8); break;
            case 27: fcb_dfree(s.next(), dma); break;
            case 28:
                fcb_getlbl(s.next());
                fcb_setlbl(fcb, dma);
                fcb_setpwd(fcb, dma);
                break;
            case 29: fcb_reset(); break;
            default: {  // patch one byte of the FCB, as a program might between calls
                const uint8_t at = s.next();
                fcb[at % 36] = s.next();
                break;
            }
        }
    }
    fcb_deinit();
    check_outside(place);
    return 0;
}
