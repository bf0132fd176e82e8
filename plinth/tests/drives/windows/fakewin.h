// A stand-in for the Windows calls of the floppy drivers: it plays fdrawcmd,
// a volume device and VWIN32 against one disc held in memory, records every
// request, and fails the requests a test asks it to.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drives/winhost.h"

namespace fakewin {

using Bytes = std::vector<uint8_t>;

// A disc of regular tracks: sectors secbase.. on every track, laid out
// cylinder by cylinder and head by head, as the volume device sees it.
struct Disc {
    unsigned cylinders = 80, heads = 2, sectors = 9, secbase = 1;
    size_t secsize = 512;
    Bytes bytes;
    void make(unsigned c, unsigned h, unsigned s, size_t size, unsigned base = 1);
    size_t offset(unsigned c, unsigned h, unsigned r) const;  // SIZE_MAX when there is no such sector
    uint8_t *sector(unsigned c, unsigned h, unsigned r);      // null when there is no such sector
};

struct Request {
    uint32_t code;
    Bytes in;
};

class Windows {
  public:
    Windows(const Windows &) = delete;
    Windows &operator=(const Windows &) = delete;
    // Puts itself in as the drivers' table, and gives this process a
    // directory of mailslots of its own (in `dir`, for other files too).
    Windows();
    ~Windows();
    std::string dir;

    Disc disc;
    uint32_t version = 0x0A280105;  // what the host's version call returns

    // fdrawcmd
    bool fdrawcmd = true;
    uint32_t fdraw_version = 0x01000000;
    bool drive_in_use = false;  // opening \\.\fdrawN is refused with access denied
    uint8_t result[7] = {};     // what the result-bytes request returns
    uint8_t st3 = 0x28;
    unsigned head_at = 0;  // the cylinder of the last SEEK, as the drive saw it

    // The volume device
    bool volume = true;
    bool writable = true;  // opens for writing succeed
    bool lockable = true;
    bool media_present = true;  // the check-verify request succeeds
    int64_t position = 0;
    size_t short_by = 0;  // the next read delivers this many bytes fewer
    bool position_fails = false;

    // VWIN32
    bool vwin32 = true;
    bool remote_drive = false;
    std::string fstype = "FAT12   ";
    uint16_t media_id_error = 0;  // nonzero: get media ID fails with this code
    int lock_level = 0;           // the lowest lock level granted; 2 grants none
    uint8_t bios_fail = 0;        // nonzero: every BIOS transfer fails with this status
    uint8_t disk_type = 2, change_status = 0;

    // Failure injection: the next request with this code fails with this
    // host error; the codes 'R' and 'W' stand for file reads and writes.
    std::map<uint32_t, uint32_t> fail;

    std::vector<std::string> opened;      // names of successful opens
    std::vector<Request> requests;        // device-control requests, in order
    std::vector<plinth::win::Regs> bios;  // BIOS calls as sent
    std::vector<plinth::win::Regs> dos;   // DOS IOCTLs as sent
    int open_handles = 0;
    uint32_t error = 0;        // the last error
    std::string errors_named;  // texts asked for

    // The requests with this code.
    std::vector<Request> sent(uint32_t code) const;
    std::vector<uint32_t> codes() const;

  private:
    std::string saved_tmp_;
    bool had_tmp_ = false;
};

}  // namespace fakewin
