/*
 * Plays the Windows side of the floppy drivers on a disc held in memory. Constructing a Windows
 * object makes it the live one and installs a table of functions; the drivers' calls then arrive
 * there and act on that object, so only one can be in use at a time. Opening a name yields a
 * handle whose value tells which route it belongs to: controller requests, volume requests with
 * plain reads and writes, or DOS and BIOS calls through register sets. The routes share the same
 * disc bytes, so data written by one can be read back by another. Requests are recorded before
 * they are answered, so refused ones can be examined too.
 */
#include "fakewin.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace fakewin {

using namespace plinth::win;

// Discards the old contents as well as the old shape. The dimensions must be stored before the
// loop, because sector() checks against them. Sectors need at least three bytes for the address,
// and each number is cut to its low eight bits.
void Disc::make(unsigned c, unsigned h, unsigned s, size_t size, unsigned base) {
    cylinders = c, heads = h, sectors = s, secsize = size, secbase = base;
    bytes.assign(size_t(c) * h * s * size, 0);
    // Every sector starts with its own address, so a misplaced transfer shows.
    for (unsigned cc = 0; cc < c; ++cc)
        for (unsigned hh = 0; hh < h; ++hh)
            for (unsigned r = 0; r < s; ++r) {
                uint8_t *p = sector(cc, hh, base + r);
                std::fill(p, p + size, uint8_t(0xE5));
                p[0] = uint8_t(cc), p[1] = uint8_t(hh), p[2] = uint8_t(base + r);
            }
}

// Gives SIZE_MAX for an address outside the disc, and tests r against the base before subtracting,
// so the difference cannot wrap. With 2 heads, 9 sectors of 512 bytes and base 1, cylinder 1, head
// 1, sector 2 is ((1 * 2 + 1) * 9 + 1) * 512 = 14336.
size_t Disc::offset(unsigned c, unsigned h, unsigned r) const {
    if (c >= cylinders || h >= heads || r < secbase || r >= secbase + sectors) return SIZE_MAX;
    return ((size_t(c) * heads + h) * sectors + (r - secbase)) * secsize;
}

// Null when there is no such sector, so callers must test it. The pointer goes stale once make()
// refills the bytes.
uint8_t *Disc::sector(unsigned c, unsigned h, unsigned r) {
    const size_t at = offset(c, h, r);
    return at == SIZE_MAX ? nullptr : &bytes[at];
}

namespace {

// The table's functions receive no context of their own, so they find their state here. It is null
// outside the lifetime of a Windows object.
Windows *live = nullptr;

enum Kind : uintptr_t { CONTROL = 1, DRIVE, VOLUME, VOLUME_READ_ONLY, VWIN };

// The handle is just the kind plus an offset, which keeps it apart from null and lets kind() get
// it back by subtraction. Two opens of the same kind give equal handles, so only their number can
// be tracked.
Handle handle(Kind k) { return reinterpret_cast<Handle>(0x1000 + uintptr_t(k)); }
Kind kind(Handle h) { return Kind(reinterpret_cast<uintptr_t>(h) - 0x1000); }

// fdrawcmd's codes, as the drivers send them.
enum : uint32_t {
    FD_VERSION = 0x0022E220,
    FD_RATE = 0x0022E410,
    FD_SEEK = 0x0022E03C,
    FD_READ = 0x0022E01A,
    FD_READ_DELETED = 0x0022E032,
    FD_WRITE = 0x0022E015,
    FD_WRITE_DELETED = 0x0022E025,
    FD_FORMAT = 0x0022E034,
    FD_READ_ID = 0x0022E028,
    FD_SENSE = 0x0022E010,
    FD_READ_TRACK = 0x0022E00A,
    FD_RESULT = 0x0022E404,
};

// A planned failure is used up by the first request with its code, so a driver that tries again
// gets through.
bool failed(uint32_t code) {
    auto it = live->fail.find(code);
    if (it == live->fail.end()) return false;
    live->error = it->second;
    live->fail.erase(it);
    return true;
}

// Always returns false, so a caller can set the error and fail in a single return statement or at
// the end of an || test.
bool refuse(uint32_t error) {
    live->error = error;
    return false;
}

Handle fake_create_file(const char *name, uint32_t access, uint32_t, uint32_t, uint32_t) {
    Windows &w = *live;
    const std::string n = name;
    Handle h = INVALID_HANDLE;
    // The exact name has to be tested first, because it also begins with the prefix that the next
    // branch accepts for drives.
    if (n == "\\\\.\\fdrawcmd" && w.fdrawcmd) {
        h = handle(CONTROL);
    } else if (n.rfind("\\\\.\\fdraw", 0) == 0 && w.fdrawcmd) {
        if (w.drive_in_use) return refuse(W_ERROR_ACCESS_DENIED), INVALID_HANDLE;
        h = handle(DRIVE);
    } else if (n == "\\\\.\\A:" && w.volume) {
        // Write access to a protected volume is denied, but a second open for reading only
        // succeeds. The kind of handle remembers which was granted, and fake_write_file refuses
        // the read-only one.
        if ((access & W_GENERIC_WRITE) && !w.writable) return refuse(W_ERROR_ACCESS_DENIED), INVALID_HANDLE;
        h = handle(access & W_GENERIC_WRITE ? VOLUME : VOLUME_READ_ONLY);
    } else if (n == "\\\\.\\vwin32" && w.vwin32) {
        h = handle(VWIN);
    }
    if (h == INVALID_HANDLE) return refuse(W_ERROR_FILE_NOT_FOUND), INVALID_HANDLE;
    // Only opens that succeed are listed and counted; open_handles should be back at its old value
    // once a driver has closed everything.
    w.opened.push_back(n);
    ++w.open_handles;
    return h;
}

bool fake_close_handle(Handle) {
    --live->open_handles;
    return true;
}

// For writes the data to store comes in through out, the same buffer that reads fill. Requests act
// on the cylinder of the last seek, so a missing seek shows up as a wrong or refused transfer.
bool fdraw_request(uint32_t code, const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t outlen) {
    Windows &w = *live;
    Disc &d = w.disc;
    const unsigned head = inlen > 1 ? in[1] & 1 : 0;
    switch (code) {
        case FD_RATE: return true;
        case FD_SEEK: w.head_at = in[0]; return true;
        case FD_READ:
        case FD_READ_DELETED:
        case FD_WRITE:
        case FD_WRITE_DELETED: {
            uint8_t *s = d.sector(w.head_at, head, in[4]);
            // The sector is looked up where the heads really are, and the cylinder and head in the
            // ID must then agree with that place. After a seek to 40, a request for cylinder 20 is
            // refused.
            if (!s || in[2] != w.head_at || in[3] != head) return refuse(W_ERROR_FLOPPY_ID_MARK_NOT_FOUND);
            // The shorter of buffer and sector is moved, so neither is overrun when their sizes
            // differ.
            const size_t n = std::min<size_t>(outlen, d.secsize);
            if (code == FD_READ || code == FD_READ_DELETED)
                std::memcpy(out, s, n);
            else
                std::memcpy(s, out, n);
            return true;
        }
        case FD_FORMAT: {
            // Fills the current track with the filler byte from the request. The sector IDs sent
            // along are not looked at, so the disc keeps its layout.
            for (unsigned r = 0; r < d.sectors; ++r)
                if (uint8_t *s = d.sector(w.head_at, head, d.secbase + r)) std::memset(s, in[5], d.secsize);
            return true;
        }
        case FD_READ_ID:
            if (outlen < 7) return refuse(W_ERROR_INVALID_FUNCTION);
            out[0] = out[1] = out[2] = 0;
            // Reports the first sector of the track every time; the disc does not turn between
            // requests.
            out[3] = uint8_t(w.head_at), out[4] = uint8_t(head), out[5] = uint8_t(d.secbase);
            out[6] = dsk_get_psh(d.secsize);
            return true;
        case FD_SENSE: out[0] = w.st3; return true;
        case FD_READ_TRACK:
            // Stops before a sector that would not fit whole in the buffer, so no part of a sector
            // is copied.
            for (unsigned r = 0; r < d.sectors && (r + 1) * d.secsize <= outlen; ++r)
                if (uint8_t *s = d.sector(w.head_at, head, d.secbase + r))
                    std::memcpy(out + r * d.secsize, s, d.secsize);
            return true;
        case FD_RESULT: std::memcpy(out, w.result, std::min<size_t>(outlen, 7)); return true;
        default: return refuse(W_ERROR_INVALID_FUNCTION);
    }
}

bool volume_request(uint32_t code, const uint8_t *in, uint8_t *out, uint32_t outlen) {
    Windows &w = *live;
    Disc &d = w.disc;
    switch (code) {
        // A lockable volume gives true at once; otherwise refuse sets the error and supplies the
        // false.
        case W_FSCTL_LOCK_VOLUME: return w.lockable || refuse(W_ERROR_ACCESS_DENIED);
        case W_FSCTL_UNLOCK_VOLUME:
        case W_FSCTL_DISMOUNT_VOLUME: return true;
        case W_IOCTL_DISK_CHECK_VERIFY: return w.media_present || refuse(W_ERROR_NOT_READY);
        case W_IOCTL_DISK_GET_DRIVE_GEOMETRY: {
            if (outlen < kDiskGeometryBytes) return refuse(122);
            std::memset(out, 0, kDiskGeometryBytes);
            // Six 32-bit fields, written low byte first whatever the host's byte order. The second
            // is the high half of a 64-bit cylinder count and the third is left at zero, which
            // puts heads at byte 12, sectors at 16 and the sector size at 20.
            const uint32_t fields[] = {d.cylinders, 0, 0, d.heads, d.sectors, uint32_t(d.secsize)};
            for (size_t i = 0; i < 6; ++i)
                for (size_t b = 0; b < 4; ++b) out[4 * i + b] = uint8_t(fields[i] >> (8 * b));
            return true;
        }
        case W_IOCTL_DISK_FORMAT_TRACKS: {
            // Only the low bytes of the starting cylinder and head are read, and one track is
            // formatted whatever range the request gives.
            const unsigned cyl = in[4], head = in[12];
            for (unsigned r = 0; r < d.sectors; ++r)
                if (uint8_t *s = d.sector(cyl, head, d.secbase + r)) std::memset(s, 0xF6, d.secsize);
            return true;
        }
        default: return refuse(W_ERROR_INVALID_FUNCTION);
    }
}

bool fake_device_io_control(Handle h, uint32_t code, const void *in, uint32_t inlen, void *out, uint32_t outlen,
                            uint32_t *returned) {
    Windows &w = *live;
    const auto *p = static_cast<const uint8_t *>(in);
    // Recorded ahead of the failure check, so sent() and codes() include requests that fail. With
    // a null input the range is empty and its length is ignored.
    w.requests.push_back({code, Bytes(p, p + (p ? inlen : 0))});
    if (returned) *returned = 0;
    // Planned failures go by code alone and come before the handle is looked at, so they work on
    // every route.
    if (failed(code)) return false;
    auto *o = static_cast<uint8_t *>(out);
    switch (kind(h)) {
        case CONTROL:
            // The control handle answers nothing but the version query, as four bytes, low byte
            // first.
            if (code != FD_VERSION || outlen < 4) return refuse(W_ERROR_INVALID_FUNCTION);
            for (int b = 0; b < 4; ++b) o[b] = uint8_t(w.fdraw_version >> (8 * b));
            return true;
        case DRIVE: return fdraw_request(code, p, inlen, o, outlen);
        case VOLUME:
        case VOLUME_READ_ONLY: return volume_request(code, p, o, outlen);
        default: return refuse(W_ERROR_INVALID_FUNCTION);
    }
}

bool fake_set_file_pointer(Handle, int64_t offset) {
    // Unlike the failures planned by code, this one stays until the test clears the flag. An
    // offset past the end is accepted, and later transfers then move nothing.
    if (live->position_fails || offset < 0) return refuse(87) /* invalid parameter */;
    live->position = offset;
    return true;
}

bool fake_read_file(Handle, void *buf, uint32_t len, uint32_t *got) {
    Windows &w = *live;
    *got = 0;
    // Plain reads have no control code, so the letter R is their key in the table of failures, as
    // W is for writes.
    if (failed('R')) return false;
    const int64_t size = int64_t(w.disc.bytes.size());
    int64_t n = std::min<int64_t>(len, std::max<int64_t>(0, size - w.position));
    // Shortens a single read: with 512 bytes asked for and available and short_by at 100, 412
    // arrive and the call still succeeds. Reading at the end of the disc likewise succeeds with
    // zero bytes.
    n = std::max<int64_t>(0, n - int64_t(std::exchange(w.short_by, 0)));
    // The test also keeps the index from going past the vector when the position is at or beyond
    // the end.
    if (n) std::memcpy(buf, &w.disc.bytes[size_t(w.position)], size_t(n));
    w.position += n;
    *got = uint32_t(n);
    return true;
}

bool fake_write_file(Handle h, const void *buf, uint32_t len, uint32_t *put) {
    Windows &w = *live;
    *put = 0;
    // Comes before the planned failure is looked up, so a refused write does not use that up.
    if (kind(h) == VOLUME_READ_ONLY) return refuse(W_ERROR_ACCESS_DENIED);
    if (failed('W')) return false;
    const int64_t size = int64_t(w.disc.bytes.size());
    // The disc never grows: a write across its end is cut short, and the caller learns of it only
    // from the count.
    const int64_t n = std::min<int64_t>(len, std::max<int64_t>(0, size - w.position));
    if (n) std::memcpy(&w.disc.bytes[size_t(w.position)], buf, size_t(n));
    w.position += n;
    *put = uint32_t(n);
    return true;
}

uint32_t fake_last_error() { return live->error; }
uint32_t fake_version() { return live->version; }

void fake_error_text(uint32_t error, char *buf, size_t cap) {
    std::snprintf(buf, cap, "host error %u", unsigned(error));
    // Texts are appended without a separator, so tests can search for any error the driver asked
    // to have named.
    live->errors_named += buf;
}

uint8_t ah(const Regs *r) { return uint8_t(r->eax >> 8); }

// Changes bits 8 to 15 only: 0x0201 with 0x04 becomes 0x0401.
void set_ah(Regs *r, uint8_t v) { r->eax = (r->eax & ~0xFF00u) | uint32_t(v) << 8; }

// True means only that the call was delivered. The DOS result is in the carry flag, which is
// cleared on success and otherwise left as it came, so the caller must set it beforehand to notice
// a failure.
bool dos_ioctl(Regs *r, void *buffer) {
    Windows &w = *live;
    // Stored before the registers are changed, so the record shows what the driver asked and not
    // the answer.
    w.dos.push_back(*r);
    const uint32_t ax = r->eax & 0xFFFF, cx = r->ecx & 0xFFFF;
    if (ax == 0x4409) {
        r->edx = w.remote_drive ? 0x1000 : 0;
    } else if (ax == 0x440D && cx == 0x0866) {
        if (w.media_id_error) {
            r->eax = w.media_id_error;
            return true;
        }
        auto *m = static_cast<uint8_t *>(buffer);
        // The reply is 25 bytes long with the file system name in its last eight, 17 to 24.
        // Filling it with spaces first pads shorter names.
        std::memset(m, ' ', 25);
        std::memcpy(m + 17, w.fstype.data(), std::min<size_t>(8, w.fstype.size()));
    } else if (ax == 0x440D && cx == 0x084A) {
        // The lock level asked for is in bits 8 to 15 of ebx. With lock_level at 2, a request for
        // level 1 is refused and one for level 2 is granted.
        if (int((r->ebx >> 8) & 0xFF) < w.lock_level) {
            r->eax = 5;
            return true;
        }
    } else if (!(ax == 0x440D && cx == 0x086A)) {
        r->eax = 1;
        return true;
    }
    r->flags &= ~CARRY_FLAG;
    return true;
}

// Reports in the same way as dos_ioctl: true for a call that was delivered, with the outcome in AH
// and the carry flag.
bool bios_call(Regs *r, void *buffer) {
    Windows &w = *live;
    w.bios.push_back(*r);
    Disc &d = w.disc;
    const uint8_t fn = ah(r);
    const unsigned cyl = (r->ecx >> 8) & 0xFF, sec = r->ecx & 0xFF, head = (r->edx >> 8) & 0xFF;
    uint8_t status = 0;
    switch (fn) {
        case 0x02:
        case 0x03: {
            uint8_t *s = d.sector(cyl, head, sec);
            // A planned BIOS failure is tested before the disc is touched, so a failed write
            // leaves the sector as it was. It stays in force for later calls until the test clears
            // it.
            if (w.bios_fail)
                status = w.bios_fail;
            else if (!s)
                status = 0x04;
            else if (fn == 0x02)
                std::memcpy(buffer, s, d.secsize);
            else
                std::memcpy(s, buffer, d.secsize);
            break;
        }
        // Formatting only reports a status here; the disc bytes do not change.
        case 0x05: status = w.bios_fail; break;
        case 0x15:
            // AH carries the disk type here, so the call returns early; at the shared ending a
            // nonzero value would be taken for an error.
            set_ah(r, w.disk_type);
            r->flags &= ~CARRY_FLAG;
            return true;
        case 0x16: status = w.change_status; break;
        default: status = 0x01; break;
    }
    set_ah(r, status);
    if (!status) r->flags &= ~CARRY_FLAG;
    return true;
}

bool fake_vwin32(Handle h, uint32_t code, Regs *regs, void *buffer, AddressIn) {
    if (kind(h) != VWIN) return refuse(W_ERROR_INVALID_FUNCTION);
    if (code == VWIN32_DOS_IOCTL) return dos_ioctl(regs, buffer);
    if (code == VWIN32_INT13) return bios_call(regs, buffer);
    return refuse(W_ERROR_INVALID_FUNCTION);
}

// Has static storage, so the pointer given to set_api stays good. Its functions hold no state and
// look up live on each call.
const Api table = {
    .create_file = fake_create_file,
    .close_handle = fake_close_handle,
    .device_io_control = fake_device_io_control,
    .set_file_pointer = fake_set_file_pointer,
    .read_file = fake_read_file,
    .write_file = fake_write_file,
    .last_error = fake_last_error,
    .version = fake_version,
    .error_text = fake_error_text,
    .vwin32 = fake_vwin32,
};

}  // namespace

Windows::Windows() {
    disc.make(80, 2, 9, 512);
    // Set before the table is installed, since most of its functions use live without testing it.
    live = this;
    set_api(&table);
    // Worked out before TMP is replaced, because that variable can decide the system's temporary
    // directory. mkdtemp writes the final name over the X characters in place, so it needs a
    // modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "plinth-win-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir = pattern;
    // Copied now, since setenv may invalidate the pointer from getenv. The flag tells a variable
    // that was unset from one that was empty, so the destructor can restore either.
    if (const char *tmp = std::getenv("TMP")) saved_tmp_ = tmp, had_tmp_ = true;
    ::setenv("TMP", dir.c_str(), 1);
}

Windows::~Windows() {
    // The reverse of the constructor's order: the table is withdrawn first, so no call through it
    // can find live null.
    set_api(nullptr);
    live = nullptr;
    if (had_tmp_)
        ::setenv("TMP", saved_tmp_.c_str(), 1);
    else
        ::unsetenv("TMP");
    std::error_code ec;
    // Taking an error_code keeps a failed removal from throwing out of the destructor. When no
    // directory was made there is nothing to remove.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// Returns copies in the order sent, so the result remains usable after further requests.
std::vector<Request> Windows::sent(uint32_t code) const {
    std::vector<Request> out;
    for (const Request &r : requests)
        if (r.code == code) out.push_back(r);
    return out;
}

// The bare sequence of codes, for checking the order of requests across all kinds of handle.
std::vector<uint32_t> Windows::codes() const {
    std::vector<uint32_t> out;
    for (const Request &r : requests) out.push_back(r.code);
    return out;
}

}  // namespace fakewin
