// Whatever a DSK file holds: each input is a drive setting, a script of
// controller commands and the bytes of the image, which the DSK-file drive
// opens and the commands then read, write and format through the
// controller's registers. After every sector write, no byte of the file
// outside the track written may have changed.
//
// Input: [setting] [script length] [script ...] [image ...]
//   setting bits 0-1 drive type, 2 two heads, 3 eighty cylinders, 4 and 5
//   put the DSK or Extended DSK signature over the image's first bytes, 6 the
//   write-protect switch.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "765.h"

namespace {

// The controller's bookkeeping stays inside its buffers.
void check(const FDC_765 *f) {
    if (f->fdc_cmd_pos < 0 || f->fdc_cmd_pos >= FDC_CMD_BUFSIZE) std::abort();
    if (f->fdc_result_len < 0 || f->fdc_result_pos + f->fdc_result_len > FDC_RESULT_BUFSIZE) std::abort();
    if ((f->fdc_mainstat & FDC_MSR_EXM) &&
        (f->fdc_exec_pos < 0 || f->fdc_exec_len < 0 || f->fdc_exec_pos + f->fdc_exec_len > FDC_EXEC_BUFSIZE))
        std::abort();
}

// Every message is formatted, as a host would, and then dropped.
__attribute__((format(printf, 2, 0))) void quiet(int, const char *format, va_list args) {
    char buf[8192];
    std::vsnprintf(buf, sizeof buf, format, args);
}

// Size codes for reads and writes: mostly the common 128 to 1024 bytes, and
// up to 16K one time in sixteen. Every byte moves through the instrumented
// registers, so the large ones are kept for when they matter.
uint8_t size_code(uint8_t n) { return (n & 0x70) == 0x70 ? uint8_t(n & 7) : uint8_t(n & 3); }

struct Script {
    const uint8_t *p;
    size_t n;
    uint8_t next() {
        if (!n) return 0;
        --n;
        return *p++;
    }
};

// Sends a command and moves every byte of its execution and result phases.
// The bookkeeping is checked at every change of phase and every 256 bytes.
void run(FDC_PTR fdc, const uint8_t *cmd, size_t len, uint8_t fill) {
    for (size_t i = 0; i < len; ++i) fdc_write_data(fdc, cmd[i]);
    check(fdc);
    uint8_t last = 0;
    for (int guard = 0; guard < 20000; ++guard) {
        const uint8_t st = fdc_read_ctrl(fdc);
        if (st != last || (guard & 0xFF) == 0) check(fdc);
        last = st;
        if (st == 0xF0 || st == 0xD0)
            fdc_read_data(fdc);
        else if (st == 0xB0)
            fdc_write_data(fdc, uint8_t(fill + guard));
        else
            break;
    }
    check(fdc);
}

// Images that formats have grown past any real disc's size are written
// without the check: copying them twice per write would slow the whole run.
// A write grows a file by one track at most.
constexpr off_t kCheckedSize = off_t(1) << 20;

// The file's bytes, into one of two buffers kept for the whole run: no
// allocation or page faults per write.
struct Snapshot {
    uint8_t *bytes;
    size_t size;
};

Snapshot file_bytes(int fd, int which) {
    static uint8_t *buffers[2] = {new uint8_t[size_t(kCheckedSize) * 2], new uint8_t[size_t(kCheckedSize) * 2]};
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size > kCheckedSize * 2) std::abort();
    const size_t n = size_t(st.st_size);
    if (n && pread(fd, buffers[which], n, 0) != ssize_t(n)) std::abort();
    return Snapshot{buffers[which], n};
}

// Where the track under the head lies in the file, worked out here from the
// DSK and Extended DSK layouts: [*from, *to). False when the image has no
// such track, so that nothing at all may change.
bool track_extent(FDRV_PTR drive, int head, size_t *from, size_t *to) {
    const auto *d = reinterpret_cast<const DSK_FLOPPY_DRIVE *>(drive);
    const uint8_t *disc = d->fdd_disk_header;
    const bool extended = std::memcmp(disc, "EXTENDED", 8) == 0;
    int cyl = fd_getcurcyl(drive);
    const int type = fd_gettype(drive);
    if ((type == 1 || type == 3) && fd_getcyls(drive) > 79 && disc[0x30] <= 43) cyl /= 2;
    if (head > 0 && disc[0x31] < 2) return false;
    const int index = disc[0x31] > 1 ? cyl * 2 + head : cyl;
    size_t off = 256, size = 0;
    if (extended) {
        if (index >= 204) return false;
        for (int i = 0; i < index; ++i) off += size_t(disc[0x34 + i]) * 256;
        size = size_t(disc[0x34 + index]) * 256;
    } else {
        size = size_t(disc[0x32] | disc[0x33] << 8);
        off += size_t(index) * size;
    }
    *from = off;
    *to = off + size;
    return true;
}

// A write command, then the check that only its track changed.
void write_and_check(FDC_PTR fdc, FDRV_PTR drive, int mfd, const uint8_t *cmd, uint8_t fill) {
    fdc_isready(fdc, drive);  // opens the image, so that its header is known
    struct stat st;
    if (fstat(mfd, &st) != 0 || st.st_size > kCheckedSize) return run(fdc, cmd, 9, fill);
    const Snapshot before = file_bytes(mfd, 0);
    size_t from = 0, to = 0;
    const bool has_track = track_extent(drive, (cmd[1] >> 2) & 1, &from, &to);
    run(fdc, cmd, 9, fill);
    const Snapshot after = file_bytes(mfd, 1);
    // A truncated image may grow, but not past the track written.
    const size_t old = before.size;
    if (after.size < old) std::abort();
    if (!has_track) from = to = old;
    if (after.size > old && after.size > to) std::abort();
    const size_t a = std::min(from, old), b = std::min(to, old);
    if (std::memcmp(before.bytes, after.bytes, a) != 0) std::abort();
    if (std::memcmp(before.bytes + b, after.bytes + b, old - b) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    fdc_set_error_function(quiet);
    fdc_set_error_level(4);  // the drive's messages and traces, not the per-byte ones
    const uint8_t setting = data[0];
    size_t script_len = data[1];
    if (script_len > size - 2) script_len = size - 2;
    Script script{data + 2, script_len};
    const uint8_t *image = data + 2 + script_len;
    const size_t image_len = size - 2 - script_len;

    // The image lives in memory; the drive opens it by a name like any file.
    const int mfd = memfd_create("fdcdsk", 0);
    if (mfd < 0) return 0;
    if (image_len && write(mfd, image, image_len) != ssize_t(image_len)) {
        close(mfd);
        return 0;
    }
    if (setting & 0x30) {
        const char *sig = (setting & 0x20) ? "EXTENDED" : "MV - CPC";
        if (pwrite(mfd, sig, 8, 0) != 8) {
            close(mfd);
            return 0;
        }
    }
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", mfd);

    FDRV_PTR drive = fd_newdsk();
    FDC_PTR fdc = fdc_new();
    fd_settype(drive, setting & 3);
    fd_setheads(drive, (setting & 4) ? 2 : 1);
    fd_setcyls(drive, (setting & 8) ? 80 : 40);
    fd_setreadonly(drive, (setting >> 6) & 1);
    fdd_setfilename(drive, name);
    fdc_setdrive(fdc, 0, drive);
    fdc_set_motor(fdc, 1);

    while (script.n) {
        const uint8_t op = script.next();
        const uint8_t head = uint8_t((op >> 2) & 4);  // the head bit of the unit byte
        uint8_t cmd[9];
        switch (op & 15) {
            case 0:
            case 1: {  // READ DATA / READ DELETED DATA, with SK and MT from the op
                const uint8_t c = script.next(), r = script.next(), n = script.next();
                const uint8_t code = (op & 1) ? 0x0C : 0x06;
                const uint8_t bytes[9] = {
                    uint8_t(code | 0x40 | (op & 0xA0)),          head, c, uint8_t(head >> 2), r, size_code(n), r, 0x2A,
                    (n & 0x80) ? uint8_t(n << 1) : uint8_t(0xFF)};
                std::memcpy(cmd, bytes, 9);
                run(fdc, cmd, 9, 0);
                break;
            }
            case 2:
            case 3: {  // WRITE DATA / WRITE DELETED DATA
                const uint8_t c = script.next(), r = script.next(), n = script.next();
                const uint8_t code = (op & 1) ? 0x09 : 0x05;
                const uint8_t bytes[9] = {
                    uint8_t(code | 0x40), head, c, uint8_t(head >> 2), r, size_code(n), r, 0x2A, 0xFF};
                std::memcpy(cmd, bytes, 9);
                write_and_check(fdc, drive, mfd, cmd, n);
                break;
            }
            case 4: {  // READ TRACK
                const uint8_t c = script.next();
                const uint8_t bytes[9] = {0x42, head, c, uint8_t(head >> 2), 1, 2, 9, 0x2A, 0xFF};
                std::memcpy(cmd, bytes, 9);
                run(fdc, cmd, 9, 0);
                break;
            }
            case 5:
            case 6: {  // READ ID, a few times round
                const uint8_t bytes[2] = {0x4A, head};
                for (int i = 0; i <= (op >> 5); ++i) run(fdc, bytes, 2, 0);
                break;
            }
            case 7: {  // SEEK, then SENSE INTERRUPT STATUS
                const uint8_t bytes[3] = {0x0F, head, script.next()};
                run(fdc, bytes, 3, 0);
                const uint8_t sense = 0x08;
                run(fdc, &sense, 1, 0);
                break;
            }
            case 8: {  // FORMAT TRACK: IDs C H R N from a seed byte
                const uint8_t n = script.next(), sc = script.next(), seed = script.next();
                const uint8_t bytes[6] = {0x4D, head, uint8_t(n & 7), uint8_t(sc & 31), 0x52, seed};
                uint8_t ids[31 * 4];
                for (int i = 0; i < 31; ++i) {
                    ids[4 * i] = uint8_t(seed & 0x0F);
                    ids[4 * i + 1] = uint8_t(head >> 2);
                    ids[4 * i + 2] = uint8_t(seed + i);
                    ids[4 * i + 3] = uint8_t((n >> 4) & 7);
                }
                for (size_t i = 0; i < 6; ++i) fdc_write_data(fdc, bytes[i]);
                for (int i = 0; i < (sc & 31) * 4 && (fdc_read_ctrl(fdc) == 0xB0); ++i) fdc_write_data(fdc, ids[i]);
                run(fdc, nullptr, 0, 0);
                break;
            }
            case 9: {  // SENSE DRIVE STATUS
                const uint8_t bytes[2] = {0x04, head};
                run(fdc, bytes, 2, 0);
                break;
            }
            case 10: {  // SCAN EQUAL
                const uint8_t c = script.next(), r = script.next();
                const uint8_t bytes[9] = {0x51, head, c, uint8_t(head >> 2), r, 2, r, 0x2A, 0xFF};
                run(fdc, bytes, 9, 0xFF);
                break;
            }
            case 11:  // the disc out and in again
                fdd_setfilename(drive, name);
                break;
            case 12:  // motor off and on
                fdc_set_motor(fdc, (op >> 4) & 1);
                break;
            case 13:  // terminal count in the middle of a transfer
                fdc_set_terminal_count(fdc, 1);
                fdc_set_terminal_count(fdc, 0);
                break;
            case 14: fd_drive_status(drive); break;
            default:  // a fresh empty image under the same name
                if ((op & 0xF0) == 0xF0) fdd_new_dsk(drive);
                break;
        }
        check(fdc);
    }
    fdc_destroy(&fdc);
    fd_destroy(&drive);
    close(mfd);
    return 0;
}
