// Drive-level calls: select, user number, the login and read-only vectors,
// the disc parameter block, the allocation vector and free space.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cpmint.h"

namespace {

// One parameter block for every drive: 2K blocks, 4096 of them, and as many
// directory entries as the host has file slots. A fixed medium, so CP/M
// never checks the directory for a changed disc.
cpm_byte exdpb[17] = {
    0x80, 0x00,     // SPT
    4,    15,   0,  // BSH, BLM, EXM
    0xFF, 0x0F,     // DSM 4095
    0xFF, 0x03,     // DRM, 1023 until a host query answers
    0xFF, 0xFF,     // AL0, AL1
    0x00, 0x80,     // CKS
    0x00, 0x00,     // OFF
    2,    3,        // PSH, PHM: 512-byte sectors
};

const char *mapped(int drive) {
    return drive >= 0 && drive < 16 && redir_drive_prefix[drive][0] ? redir_drive_prefix[drive] : nullptr;
}

}  // namespace

extern "C" {

cpm_word fcb_reset(void) {
    redir_l_drives = 0;
    redir_cpmdrive = 0;
    return 0;
}

cpm_word fcb_drive(cpm_byte drive) {
    if (!mapped(drive)) return 0x04FF;
    redir_cpmdrive = drive;
    redir_log_drv(drive);
    return 0;
}

cpm_word fcb_getdrv(void) { return cpm_word(redir_cpmdrive); }

cpm_word fcb_user(cpm_byte code) {
    if (code != 0xFF) redir_cpmuser = code & 0x0F;
    return cpm_word(redir_cpmuser);
}

cpm_word fcb_logvec(void) { return redir_l_drives; }
cpm_word fcb_rovec(void) { return redir_ro_drives; }

cpm_word fcb_rodisk(void) {
    if (redir_cpmdrive >= 0 && redir_cpmdrive < 16) redir_ro_drives = cpm_word(redir_ro_drives | 1u << redir_cpmdrive);
    return 0;
}

cpm_word fcb_resro(cpm_word mask) {
    redir_ro_drives = cpm_word(redir_ro_drives & ~mask);
    return 0;
}

cpm_word fcb_sync(cpm_byte) {
    ::sync();
    return 0;
}

cpm_word fcb_purge(void) {
    ::sync();
    return 0;
}

cpm_word fcb_getdpb(cpm_byte *dpb) {
    struct statvfs vfs;
    // A host without a fixed number of file slots (btrfs) answers 0: that is
    // no answer, and not a directory of one entry.
    if (const char *prefix = mapped(redir_cpmdrive); prefix && ::statvfs(prefix, &vfs) == 0 && vfs.f_files) {
        const cpm_word drm = vfs.f_files > 0xFFFF ? 0xFFFF : cpm_word(vfs.f_files);
        exdpb[7] = cpm_byte(drm);
        exdpb[8] = cpm_byte(drm >> 8);
    }
    std::memcpy(dpb, exdpb, sizeof exdpb);
    return sizeof exdpb;
}

cpm_word fcb_getalv(cpm_byte *alv, int len) {
    const int n = std::clamp(len, 0, 1024);
    std::memset(alv, 0xFF, size_t(n / 2));
    std::memset(alv + n / 2, 0, size_t(n - n / 2));
    return cpm_word(n);
}

cpm_word fcb_dfree(cpm_byte drive, cpm_byte *dma) {
    struct statvfs vfs;
    const char *prefix = mapped(drive);
    if (!prefix || ::statvfs(prefix, &vfs) != 0) return 0x01FF;
    const unsigned long long records = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize / 128;
    redir_wr24(dma, dword(std::min<unsigned long long>(records, 4194303)));
    return 0;
}

}  // extern "C"
