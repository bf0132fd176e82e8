/*
 * Drives the controller byte by byte through its status and data registers and gathers what comes
 * back. Most commands go through run(), which lets the main status register decide which way each
 * byte moves; rw_tc() instead counts its execution bytes and calls run() only for the results. The
 * log capture is separate: it hooks the library's error callback and keeps the lines in one list
 * shared by the whole file.
 */
#include "fdchost.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace fdcimg {

FdcHost::FdcHost(FDRV_PTR drive) : fdc_(fdc_new()) {
    if (!fdc_) throw std::bad_alloc();
    fdc_setdrive(fdc_, 0, drive);
    // Bit 0 is the motor of unit 0, the unit the drive was just attached to.
    fdc_set_motor(fdc_, 0x01);
}

FdcHost::~FdcHost() { fdc_destroy(&fdc_); }

void FdcHost::motor(bool on) { fdc_set_motor(fdc_, on ? 0x01 : 0x00); }

Outcome FdcHost::run(const Bytes &command, const Bytes &out) {
    Outcome o;
    for (uint8_t b : command) {
        // The top three bits must read ready, processor to controller, and not executing; anything
        // else means the previous command has not finished.
        if ((fdc_read_ctrl(fdc_) & 0xE0) != 0x80) throw std::logic_error("controller not taking command bytes");
        fdc_write_data(fdc_, b);
    }
    size_t next = 0;
    // Bounded: no phase may outlast the buffer and the result bytes.
    for (int guard = 0; guard < 20000; ++guard) {
        // Status is read again before each byte because any byte can end a phase. 0xF0 is
        // execution with data to read, 0xB0 execution wanting data, 0xD0 a result byte; another
        // value, such as idle 0x80, ends the loop.
        const uint8_t st = fdc_read_ctrl(fdc_);
        if (st == 0xF0) {
            o.data.push_back(fdc_read_data(fdc_));
        } else if (st == 0xB0) {
            fdc_write_data(fdc_, next < out.size() ? out[next] : 0);
            ++next;
        } else if (st == 0xD0) {
            o.result.push_back(fdc_read_data(fdc_));
        } else {
            break;
        }
    }
    return o;
}

Outcome FdcHost::rw(uint8_t cmd, int head, int c, int h, int r, int n, const Bytes &out, int dtl, int eot) {
    // The head goes in bit 2 above the unit number, so head 1 gives 0x04, still unit 0.
    return run({cmd, uint8_t(head << 2), uint8_t(c), uint8_t(h), uint8_t(r), uint8_t(n), uint8_t(eot < 0 ? r : eot),
                0x2A, uint8_t(dtl)},
               out);
}

Outcome FdcHost::rw_tc(uint8_t cmd, int head, int c, int h, int r, int n, int eot, size_t count, const Bytes &out,
                       int dtl) {
    const Bytes command{cmd,        uint8_t(head << 2), uint8_t(c), uint8_t(h),  uint8_t(r),
                        uint8_t(n), uint8_t(eot),       0x2A,       uint8_t(dtl)};
    for (uint8_t b : command) fdc_write_data(fdc_, b);
    Outcome o;
    // No status read between the bytes and the pulse: a DMA transfer does not
    // poll, and the pulse comes with the last byte.
    for (size_t i = 0; i < count; ++i) {
        if (cmd & 0x01)  // the write commands (5, 9) have bit 0 set
            fdc_write_data(fdc_, i < out.size() ? out[i] : 0);
        else
            o.data.push_back(fdc_read_data(fdc_));
    }
    fdc_set_terminal_count(fdc_, 1);
    fdc_set_terminal_count(fdc_, 0);
    // An empty command sends nothing, so run() just collects the result bytes left after the
    // pulse.
    return Outcome{o.data, run({}).result};
}

Bytes FdcHost::seek(int cylinder, int head) {
    if (cylinder < 0)
        run({kRecal, uint8_t(head << 2)});
    else
        run({kSeek, uint8_t(head << 2), uint8_t(cylinder)});
    // Seek and recalibrate have no result phase of their own, so the outcome has to be fetched
    // with this command.
    return run({kSenseInt}).result;
}

Outcome FdcHost::format(int head, int n, const Bytes &id_bytes, uint8_t filler) {
    // Each ID takes four bytes, so 36 bytes format nine sectors; the IDs themselves are sent as
    // execution data.
    return run({kFormat, uint8_t(head << 2), uint8_t(n), uint8_t(id_bytes.size() / 4), 0x52, filler}, id_bytes);
}

uint8_t FdcHost::sense_drive(int head) {
    const Bytes r = run({kSenseDrive, uint8_t(head << 2)}).result;
    return r.empty() ? 0xFF : r[0];
}

Bytes ids(int c, int h, int count, int first, int n) {
    Bytes b;
    for (int i = 0; i < count; ++i) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(h));
        b.push_back(uint8_t(first + i));
        b.push_back(uint8_t(n));
    }
    return b;
}

namespace {

// The callback gets no context pointer, so the lines live here. Keep one LogCapture alive at a
// time: a second clears the first's lines and unhooks the callback when it ends.
std::vector<std::string> captured;

__attribute__((format(printf, 2, 0))) void capture(int, const char *format, va_list args) {
    char buf[8192];
    // Longer messages are cut to 8191 characters plus the terminator.
    std::vsnprintf(buf, sizeof buf, format, args);
    captured.emplace_back(buf);
}

}  // namespace

LogCapture::LogCapture(int level) : old_level_(fdc_get_error_level()) {
    captured.clear();
    fdc_set_error_function(capture);
    fdc_set_error_level(level);
}

LogCapture::~LogCapture() {
    fdc_set_error_function(nullptr);
    fdc_set_error_level(old_level_);
    captured.clear();
}

const std::vector<std::string> &LogCapture::lines() const { return captured; }

bool LogCapture::has(const std::string &text) const {
    for (const std::string &l : captured)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() { captured.clear(); }

}  // namespace fdcimg
