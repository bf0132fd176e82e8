// The controller as a host emulator drives it, with one drive in unit 0:
// command bytes in, execution bytes in or out, result bytes out, only
// through the register calls. Also a capture of the library's diagnostics.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "765.h"

namespace fdcimg {

using Bytes = std::vector<uint8_t>;

// Command bytes with MF set, as a double-density machine sends them.
constexpr uint8_t kRead = 0x46, kReadDel = 0x4C, kWrite = 0x45, kWriteDel = 0x49, kReadTrack = 0x42, kFormat = 0x4D,
                  kReadId = 0x4A, kSeek = 0x0F, kRecal = 0x07, kSenseInt = 0x08, kSenseDrive = 0x04, kSk = 0x20;

struct Outcome {
    Bytes data;    // execution bytes the processor read
    Bytes result;  // result bytes
    bool operator==(const Outcome &) const = default;
};

class FdcHost {
  public:
    // Attaches `drive` (not owned) to unit 0 and starts its motor.
    explicit FdcHost(FDRV_PTR drive);
    ~FdcHost();
    FdcHost(const FdcHost &) = delete;
    FdcHost &operator=(const FdcHost &) = delete;

    FDC_PTR fdc() const { return fdc_; }
    void motor(bool on);

    // Runs one command to its end. An execution phase that reads is read out
    // whole; one that writes takes `out` (zeros once it runs out).
    Outcome run(const Bytes &command, const Bytes &out = {});
    // kRead/kWrite-style commands: command byte, head, C, H, R, N, EOT, GPL, DTL.
    // EOT is R unless given: one sector, as +3DOS asks for it.
    Outcome rw(uint8_t cmd, int head, int c, int h, int r, int n, const Bytes &out = {}, int dtl = 0xFF, int eot = -1);
    // The same, moving exactly `count` execution bytes and then pulsing the
    // terminal count, as a host with a DMA controller ends a transfer.
    Outcome rw_tc(uint8_t cmd, int head, int c, int h, int r, int n, int eot, size_t count, const Bytes &out = {},
                  int dtl = 0xFF);
    // kSeek (or RECALIBRATE for cylinder < 0), then SENSE INTERRUPT STATUS:
    // its two result bytes.
    Bytes seek(int cylinder, int head = 0);
    Outcome read_id(int head = 0) { return run({kReadId, uint8_t(head << 2)}); }
    Outcome format(int head, int n, const Bytes &ids, uint8_t filler = 0xE5);
    uint8_t sense_drive(int head = 0);

  private:
    FDC_PTR fdc_;
};

// Format IDs for sectors first.. of size code n on (c, h).
Bytes ids(int c, int h, int count, int first, int n);

// Collects every diagnostic line up to `level` while alive.
class LogCapture {
  public:
    explicit LogCapture(int level = 0);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    const std::vector<std::string> &lines() const;
    bool has(const std::string &text) const;  // some line contains `text`
    void clear();

  private:
    int old_level_;
};

}  // namespace fdcimg
