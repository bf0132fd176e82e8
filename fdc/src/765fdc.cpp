// The uPD765A as a processor sees it: the main status and data registers,
// the terminal-count input and the motor lines, plus the DOR, DRR and DIR of
// PC-style boards. Non-DMA only: the processor moves every byte of the
// execution phase through the data register.
//
// A command goes idle (0x80) -> command bytes (0x90) -> execution (0xF0 when
// the processor reads, 0xB0 when it writes) or straight to the result phase
// (0xD0) -> idle. Delays are counted in fdc_tick() calls; the interrupt line
// never rises at once but after a countdown.
//
// Reads and writes move runs of sectors, one sector at a time through the
// execution buffer: R, R + 1, ... up to EOT, and with MT on from head 0 to
// head 1. Between two sectors the controller waits for the next event: the
// terminal count ends the command normally there, anything else (a register
// access, a tick) carries on with the next sector, or past EOT ends it with
// "end of cylinder". So a host that pulses the terminal count just after a
// sector's last byte, as a DMA controller does during it, sees a normal end
// and no extra sector read, and a host without one (the +3) sees what a real
// chip gives it.
//
// Whatever the emulated program writes, no buffer is overrun:
//  - A size code N of 6 or more moves 8192 bytes, the whole execution
//    buffer; a sector longer than that is cut there with a data error.
//  - READ TRACK takes at most the 8192 bytes of the buffer, whatever length a
//    drive claims to have delivered.
//  - An execution phase of no bytes at all (a FORMAT of no sectors, a sector
//    of DTL 0) ends as soon as it starts.
//  - Out-of-turn data-register accesses are ignored (see 765.h).
#include <cstring>
#include <new>

#include "765i.h"

namespace {

enum : int {
    MSR_IDLE = 0x80,
    MSR_COMMAND = 0x90,
    MSR_EXEC_READ = 0xF0,   // processor reads the execution bytes
    MSR_EXEC_WRITE = 0xB0,  // processor writes them
    MSR_RESULT = 0xD0,
};

enum : int {
    CMD_READ_TRACK = 2,
    CMD_SPECIFY = 3,
    CMD_SENSE_DRIVE = 4,
    CMD_WRITE_DATA = 5,
    CMD_READ_DATA = 6,
    CMD_RECALIBRATE = 7,
    CMD_SENSE_INT = 8,
    CMD_WRITE_DELETED = 9,
    CMD_READ_ID = 10,
    CMD_READ_DELETED = 12,
    CMD_FORMAT = 13,
    CMD_SEEK = 15,
    CMD_SCAN_EQUAL = 17,
    CMD_SCAN_LOW = 25,
    CMD_SCAN_HIGH = 30,
};

// Pending interrupt kinds (fdc_interrupting).
enum : int { INT_NONE = 0, INT_RESULT = 1, INT_EXEC = 2, INT_SEEK = 4 };

constexpr int kIntDelay = 1000;       // ticks from an event to the interrupt line
constexpr int kMotorDelay = 1333333;  // ticks for a motor to come up to speed or stop

// Command bytes (the first included) for each value of the low five bits;
// 1 for the codes that name no command.
constexpr int bytes_in_cmd[32] = {
    1, 1, 9, 3, 2, 9, 9, 2, 1, 9, 2, 1, 9, 6, 1, 3, 1, 9, 1, 1, 1, 1, 1, 1, 1, 9, 1, 1, 1, 1, 9, 1,
};

// Where a read or write run stands (fdc_run_state).
enum : int {
    RUN_GOING = 0,  // moving a sector; more may follow
    RUN_LAST = 1,   // moving a sector that ends the command: a data error or the other mark
    RUN_NEXT = 2,   // between two sectors; R names the next one
    RUN_EOT = 3,    // the sector at EOT has moved; only the terminal count ends normally now
};

int command(const FDC_765 *fdc) { return fdc->fdc_cmd_id & 0x1F; }
// The MT, MF and SK flags in bits 7, 6 and 5 of the command byte.
int flag_mt(const FDC_765 *fdc) { return (fdc->fdc_cmd_buf[0] >> 7) & 1; }
int flag_mf(const FDC_765 *fdc) { return (fdc->fdc_cmd_buf[0] >> 6) & 1; }
int flag_sk(const FDC_765 *fdc) { return (fdc->fdc_cmd_buf[0] >> 5) & 1; }

bool is_data_run(int cmd) {
    return cmd == CMD_READ_DATA || cmd == CMD_READ_DELETED || cmd == CMD_WRITE_DATA || cmd == CMD_WRITE_DELETED;
}
bool is_write(int cmd) { return cmd == CMD_WRITE_DATA || cmd == CMD_WRITE_DELETED; }

FDRV_PTR cur_drive(const FDC_765 *fdc) { return fdc->fdc_dor_drive[fdc->fdc_curunit & 3]; }

// Bytes of each sector as the command asks for them: 128 << N, or DTL (at
// most the 128 bytes there are) when N is 0. N of 6 or more is held at the
// buffer's 8192 bytes.
int sector_len(const FDC_765 *fdc) {
    const int n = fdc->fdc_cmd_buf[5];
    if (n == 0) return fdc->fdc_cmd_buf[8] < 128 ? fdc->fdc_cmd_buf[8] : 128;
    return n >= 6 ? FDC_EXEC_BUFSIZE : 128 << n;
}

// The whole sector, which a write lays down even when DTL asks for less.
int sector_size(const FDC_765 *fdc) {
    const int n = fdc->fdc_cmd_buf[5];
    return n >= 6 ? FDC_EXEC_BUFSIZE : 128 << n;
}

// A sector longer than the execution buffer cannot move whole.
bool sector_cut(const FDC_765 *fdc) { return fdc->fdc_cmd_buf[5] >= 7; }

// ----------------------------------------------------------- interrupts

void fdc_result_interrupt(FDC_PTR fdc) {
    fdc->fdc_isr_countdown = kIntDelay;
    fdc->fdc_interrupting = INT_RESULT;
}

void fdc_exec_interrupt(FDC_PTR fdc) {
    fdc->fdc_isr_countdown = kIntDelay;
    fdc->fdc_interrupting = INT_EXEC;
}

// Any data-register access releases a result or execution interrupt; only
// SENSE INTERRUPT STATUS releases the end of a seek.
void fdc_clear_pending_interrupt(FDC_PTR fdc) {
    if (fdc->fdc_interrupting > INT_NONE && fdc->fdc_interrupting < INT_SEEK) {
        fdc->fdc_isr_countdown = 0;
        fdc->fdc_interrupting = INT_NONE;
        if (fdc->fdc_isr) fdc->fdc_isr(fdc, 0);
    }
}

// ------------------------------------------------------- drive selection

// A DOR's drive-select bits override the unit bits of every command.
void fdc_dorcheck(FDC_PTR fdc) {
    for (int i = 0; i < 4; ++i)
        fdc->fdc_dor_drive[i] = fdc->fdc_dor < 0 ? fdc->fdc_drive[i] : fdc->fdc_drive[fdc->fdc_dor & 3];
}

void fdc_get_drive(FDC_PTR fdc) {
    const int us = fdc->fdc_cmd_buf[1];
    fdc->fdc_curunit = us & 3;
    fdc->fdc_curhead = (us >> 2) & 1;
    fdc->fdc_st0 = (fdc->fdc_st0 & ~7) | (us & 7);
    fdc->fdc_st3 = (fdc->fdc_st3 & ~7) | (us & 7);
}

void fdc_get_st3(FDC_PTR fdc) {
    fdc->fdc_st3 = (fd_drive_status(cur_drive(fdc)) & 0xF8) | (fdc->fdc_curhead ? 4 : 0) | fdc->fdc_curunit;
}

// ------------------------------------------------------------- results

// A data error ends the command abnormally once its bytes have moved; a
// sector not found is "no data", and a track with no ID at all "missing
// address mark" as well.
void fdc_xlt_error(FDC_PTR fdc, int err) {
    fdc_dprintf(4, "FDC: Error from drive: %d\n", err);
    switch (err) {
        case FDERR_SEEK_FAIL:
            fdc->fdc_st0 |= 0x40;
            fdc->fdc_st2 |= 0x02;
            break;
        case FDERR_NO_ADDRESS_MARK:
            fdc->fdc_st0 |= 0x40;
            fdc->fdc_st1 |= 0x05;
            break;
        case FDERR_NO_DATA:
            fdc->fdc_st0 |= 0x40;
            fdc->fdc_st1 |= 0x04;
            break;
        case FDERR_DATA_ERROR:
            fdc->fdc_st0 |= 0x40;
            fdc->fdc_st1 |= 0x20;
            fdc->fdc_st2 |= 0x20;
            break;
        case FDERR_NO_SECTOR:
            fdc->fdc_st0 |= 0x40;
            fdc->fdc_st1 |= 0x04;
            break;
        case FDERR_NOT_READY: fdc->fdc_st0 |= 0x48; break;
        case FDERR_READ_ONLY:
            fdc->fdc_st0 |= 0x40;
            fdc->fdc_st1 |= 0x02;
            break;
        default: break;
    }
}

// ST0, ST1, ST2, then command bytes 2-5: C, H, R, N for the data commands
// (as a run has moved them on), N, SC, GPL, D for FORMAT TRACK, the ID found
// for READ ID.
void fdc_results_7(FDC_PTR fdc) {
    fdc->fdc_result_buf[0] = static_cast<fdc_byte>(fdc->fdc_st0);
    fdc->fdc_result_buf[1] = static_cast<fdc_byte>(fdc->fdc_st1);
    fdc->fdc_result_buf[2] = static_cast<fdc_byte>(fdc->fdc_st2);
    std::memcpy(fdc->fdc_result_buf + 3, fdc->fdc_cmd_buf + 2, 4);
    fdc->fdc_mainstat = MSR_RESULT;
}

void start_result_phase(FDC_PTR fdc, int len) {
    fdc->fdc_mainstat = MSR_RESULT;
    fdc->fdc_result_pos = 0;
    fdc->fdc_result_len = len;
}

void fdc_end_result_phase(FDC_PTR fdc) {
    fdc->fdc_mainstat = MSR_IDLE;
    if (fdc->fdc_interrupting > INT_NONE && fdc->fdc_interrupting < INT_SEEK) {
        fdc->fdc_interrupting = INT_NONE;
        fdc->fdc_isr_countdown = 0;
    }
    fdc->fdc_cmd_id = -1;
    fdc->fdc_trace = fdc_dprintf_level();
}

// The seven result bytes of a data command, and its result phase.
void finish(FDC_PTR fdc) {
    fdc->fdc_exec_len = 0;
    fdc->fdc_run_state = RUN_GOING;
    fdc_results_7(fdc);
    start_result_phase(fdc, 7);
    fdc_result_interrupt(fdc);
}

void fail(FDC_PTR fdc, int err) {
    fdc_xlt_error(fdc, err);
    finish(fdc);
}

// Moves the run's C, H, R on past the sector just finished, as the chip
// reports them: R + 1, or after EOT record 1 of head 1 (MT from head 0) or
// of the next cylinder. True when the run has passed EOT.
bool advance(FDC_PTR fdc) {
    fdc_byte *c = fdc->fdc_cmd_buf;
    if (c[4] != c[6]) {
        ++c[4];
        return false;
    }
    c[4] = 1;
    if (flag_mt(fdc)) {
        c[3] ^= 1;
        if (fdc->fdc_curhead == 0) {
            fdc->fdc_curhead = 1;
            fdc->fdc_st0 |= 0x04;
            return false;
        }
    }
    ++c[2];
    return true;
}

void fdc_format_end(FDC_PTR fdc) {
    const fdc_byte *c = fdc->fdc_cmd_buf;
    const int err = fd_format_track(cur_drive(fdc), fdc->fdc_curhead, c[3], fdc->fdc_exec_buf, c[5]);
    if (err) fdc_xlt_error(fdc, err);
    fdc_results_7(fdc);
    start_result_phase(fdc, 7);
    fdc_result_interrupt(fdc);
}

// Enters the execution phase, or ends it at once when there is nothing to
// move (a FORMAT of no sectors, an empty track).
void start_execution(FDC_PTR fdc, int mainstat);

// Reads sector R of the run into the buffer and offers it, passing over
// sectors of the other data mark when SK is set.
void read_next(FDC_PTR fdc) {
    FDRV_PTR fd = cur_drive(fdc);
    const fdc_byte *c = fdc->fdc_cmd_buf;
    const int len = sector_len(fdc);
    const int want_deleted = command(fdc) == CMD_READ_DELETED ? 1 : 0;
    for (;;) {
        std::memset(fdc->fdc_exec_buf, 0, static_cast<size_t>(len));
        int flag = want_deleted;
        int err = fd_read_sector_n(fd, c[2], c[3], fdc->fdc_curhead, c[4], c[5], fdc->fdc_exec_buf, len, &flag, 0,
                                   flag_mf(fdc), flag_mt(fdc));
        if (err != FDERR_OK && err != FDERR_DATA_ERROR) return fail(fdc, err);
        fdc->fdc_run_state = RUN_GOING;
        if (flag) {
            if (flag_sk(fdc)) {
                if (advance(fdc)) {
                    fdc->fdc_st0 |= 0x40;
                    fdc->fdc_st1 |= 0x80;
                    return finish(fdc);
                }
                continue;
            }
            fdc->fdc_st2 |= 0x40;
            fdc->fdc_run_state = RUN_LAST;
        }
        if (err == FDERR_DATA_ERROR || sector_cut(fdc)) {
            fdc_xlt_error(fdc, FDERR_DATA_ERROR);
            fdc->fdc_run_state = RUN_LAST;
        }
        fdc->fdc_exec_len = len;
        return start_execution(fdc, MSR_EXEC_READ);
    }
}

// Lays down the sector in the buffer: what arrived, zeros after it.
int write_sector(FDC_PTR fdc) {
    const fdc_byte *c = fdc->fdc_cmd_buf;
    int err = fd_write_sector_n(cur_drive(fdc), c[2], c[3], fdc->fdc_curhead, c[4], c[5], fdc->fdc_exec_buf,
                                sector_size(fdc), fdc->fdc_write_deleted, 0, flag_mf(fdc), flag_mt(fdc));
    if (err == FDERR_OK && sector_cut(fdc)) err = FDERR_DATA_ERROR;
    return err;
}

void next_write(FDC_PTR fdc) {
    fdc->fdc_run_state = RUN_GOING;
    std::memset(fdc->fdc_exec_buf, 0, static_cast<size_t>(sector_size(fdc)));
    fdc->fdc_exec_len = sector_len(fdc);
    start_execution(fdc, MSR_EXEC_WRITE);
}

// The last byte of a run's sector has moved (or, for a write, arrived).
void sector_done(FDC_PTR fdc) {
    ++fdc->fdc_run_done;
    if (is_write(command(fdc))) {
        if (const int err = write_sector(fdc); err != FDERR_OK) return fail(fdc, err);
    }
    if (fdc->fdc_run_state == RUN_LAST) {
        // A data error leaves C, H, R at the bad sector; the other mark ends the
        // run as a normal end would after that sector.
        if (!(fdc->fdc_st1 & 0x20)) advance(fdc);
        return finish(fdc);
    }
    fdc->fdc_exec_len = 0;
    fdc->fdc_run_state = advance(fdc) ? RUN_EOT : RUN_NEXT;
}

// Between two sectors of a run, something other than the terminal count
// happened: the chip goes on by itself.
void carry_on(FDC_PTR fdc) {
    if (fdc->fdc_run_state == RUN_EOT) {
        fdc->fdc_st0 |= 0x40;
        fdc->fdc_st1 |= 0x80;
        finish(fdc);
    } else if (fdc->fdc_run_state == RUN_NEXT) {
        if (is_write(command(fdc)))
            next_write(fdc);
        else
            read_next(fdc);
    }
}

// The terminal count, or a motor stop, during a run: the sector in progress
// counts as moved (a write lays it down with zeros after what arrived), and
// the command ends after it.
void stop_run(FDC_PTR fdc) {
    const int state = fdc->fdc_run_state;
    if (state == RUN_NEXT || state == RUN_EOT) return finish(fdc);
    if (fdc->fdc_exec_pos == 0 && fdc->fdc_run_done > 0) return finish(fdc);
    if (is_write(command(fdc))) {
        if (const int err = write_sector(fdc); err != FDERR_OK) return fail(fdc, err);
    }
    if (!(state == RUN_LAST && (fdc->fdc_st1 & 0x20))) advance(fdc);
    finish(fdc);
}

// READ TRACK's bytes are all out: it has passed EOT, unless a data error
// ends it first.
void track_done(FDC_PTR fdc) {
    if (fdc->fdc_st1 & 0x20) return finish(fdc);
    fdc->fdc_exec_len = 0;
    fdc->fdc_run_state = RUN_EOT;
}

// The last byte moved, the terminal count, or a motor stop, for the commands
// that move no run.
void fdc_end_execution_phase(FDC_PTR fdc) {
    fdc->fdc_mainstat = MSR_RESULT;
    fdc->fdc_result_pos = 0;
    switch (command(fdc)) {
        case CMD_FORMAT: fdc_format_end(fdc); break;
        case CMD_SCAN_EQUAL:
        case CMD_SCAN_LOW:
        case CMD_SCAN_HIGH:
        case CMD_READ_TRACK: finish(fdc); break;
        default:
            // Only the commands above have an execution phase.
            fdc_end_result_phase(fdc);
            break;
    }
}

// The execution phase has run out of bytes.
void bytes_done(FDC_PTR fdc) {
    const int cmd = command(fdc);
    if (is_data_run(cmd))
        sector_done(fdc);
    else if (cmd == CMD_READ_TRACK)
        track_done(fdc);
    else
        fdc_end_execution_phase(fdc);
}

// The terminal count, or a motor stop, during the execution phase.
void cut_short(FDC_PTR fdc) {
    const int cmd = command(fdc);
    if (is_data_run(cmd) || (cmd == CMD_READ_TRACK && fdc->fdc_run_state == RUN_EOT))
        stop_run(fdc);
    else
        fdc_end_execution_phase(fdc);
}

void start_execution(FDC_PTR fdc, int mainstat) {
    fdc_exec_interrupt(fdc);
    fdc->fdc_mainstat = mainstat;
    fdc->fdc_exec_pos = 0;
    if (fdc->fdc_exec_len <= 0) bytes_done(fdc);
}

// ------------------------------------------------------------- commands

void fdc_error(FDC_PTR fdc) {
    fdc_dprintf(2, "Unknown FDC command %d\n", fdc->fdc_cmd_id);
    fdc->fdc_st0 = (fdc->fdc_st0 & 0x3F) | 0x80;
    fdc->fdc_result_buf[0] = static_cast<fdc_byte>(fdc->fdc_st0);
    start_result_phase(fdc, 1);
}

void clear_status(FDC_PTR fdc) {
    fdc->fdc_st0 = fdc->fdc_st1 = fdc->fdc_st2 = 0;
    fdc->fdc_lastidread = 0;
    fdc->fdc_run_done = 0;
    fdc->fdc_run_state = RUN_GOING;
}

void fdc_read(FDC_PTR fdc) {
    clear_status(fdc);
    fdc_get_drive(fdc);
    if (!fdc_isready(fdc, cur_drive(fdc))) return fail(fdc, FDERR_NOT_READY);
    read_next(fdc);
}

void fdc_write(FDC_PTR fdc, bool deleted) {
    fdc->fdc_write_deleted = deleted ? 1 : 0;
    clear_status(fdc);
    fdc_get_drive(fdc);
    FDRV_PTR fd = cur_drive(fdc);
    if (!fdc_isready(fdc, fd)) return fail(fdc, FDERR_NOT_READY);
    if (fd->fd_readonly) return fail(fdc, FDERR_READ_ONLY);
    next_write(fdc);
}

// The track's data from its first sector on, EOT sectors of the command's
// size, as far as the drive delivers them.
void fdc_read_track(FDC_PTR fdc) {
    clear_status(fdc);
    fdc_get_drive(fdc);
    FDRV_PTR fd = cur_drive(fdc);
    const fdc_byte *c = fdc->fdc_cmd_buf;
    fdc->fdc_exec_len = FDC_EXEC_BUFSIZE;
    std::memset(fdc->fdc_exec_buf, 0, sizeof fdc->fdc_exec_buf);
    int err = FDERR_NOT_READY;
    if (fdc_isready(fdc, fd))
        err = fd_read_track(fd, c[2], c[3], fdc->fdc_curhead, fdc->fdc_exec_buf, &fdc->fdc_exec_len);
    // The drive may only shorten the transfer, never lengthen it past the buffer.
    if (fdc->fdc_exec_len > FDC_EXEC_BUFSIZE || fdc->fdc_exec_len < 0)
        fdc->fdc_exec_len = fdc->fdc_exec_len < 0 ? 0 : FDC_EXEC_BUFSIZE;
    const int wanted = c[6] * sector_len(fdc);
    if (fdc->fdc_exec_len > wanted) fdc->fdc_exec_len = wanted;
    if (err) fdc_xlt_error(fdc, err);
    if (err == FDERR_OK || err == FDERR_DATA_ERROR)
        start_execution(fdc, MSR_EXEC_READ);
    else
        finish(fdc);
}

void fdc_specify(FDC_PTR fdc) {
    fdc->fdc_specify[0] = fdc->fdc_cmd_buf[1];
    fdc->fdc_specify[1] = fdc->fdc_cmd_buf[2];
    fdc->fdc_mainstat = MSR_IDLE;
    fdc->fdc_cmd_id = -1;
}

void fdc_sense_drive(FDC_PTR fdc) {
    fdc_get_drive(fdc);
    fdc_get_st3(fdc);
    fdc->fdc_result_buf[0] = static_cast<fdc_byte>(fdc->fdc_st3);
    start_result_phase(fdc, 1);
}

// SEEK and RECALIBRATE complete at once; only their interrupt waits. Until
// SENSE INTERRUPT STATUS collects it, the seek-end status stays pending. The
// controller counts the steps it sends, so a seek past the drive's last
// cylinder ends normally with the count at the target while the head stops
// at the end of its travel.
void seek_to(FDC_PTR fdc, int cylinder) {
    fdc_get_drive(fdc);
    fdc->fdc_lastidread = 0;
    fdc->fdc_mainstat = MSR_IDLE;
    fdc->fdc_cmd_id = -1;
    fdc->fdc_st2 &= ~0x02;
    fdc->fdc_st0 |= 0x20;
    fdc->fdc_isr_countdown = kIntDelay;
    fdc->fdc_interrupting = INT_SEEK;
    FDRV_PTR fd = cur_drive(fdc);
    int &pcn = fdc->fdc_pcn[fdc->fdc_curunit & 3];
    if (!fdc_isready(fdc, fd)) {
        fdc->fdc_st0 |= 0x48;
        pcn = fd ? fd->fd_cylinder : 0;
        return;
    }
    int stop = cylinder;
    if (fd->fd_cylinders > 0 && stop > fd->fd_cylinders - 1) stop = fd->fd_cylinders - 1;
    if (fd_seek_cylinder(fd, stop) != FDERR_OK) {
        fdc->fdc_st2 |= 0x02;
        fdc->fdc_st0 |= 0x40;
        pcn = fd->fd_cylinder;
        return;
    }
    pcn = cylinder;
}

void fdc_recalibrate(FDC_PTR fdc) {
    fdc->fdc_st0 = fdc->fdc_st1 = fdc->fdc_st2 = 0;
    seek_to(fdc, 0);
}

void fdc_seek(FDC_PTR fdc) {
    fdc->fdc_st0 = fdc->fdc_st1 = 0;
    seek_to(fdc, fdc->fdc_cmd_buf[2]);
}

void fdc_sense_int(FDC_PTR fdc) {
    if (fdc->fdc_interrupting != INT_SEEK) {
        fdc->fdc_st0 = 0x80;
        fdc->fdc_result_buf[0] = 0x80;
        fdc_dprintf(7, "SENSE INTERRUPT STATUS: Return 0x80\n");
        start_result_phase(fdc, 1);
    } else {
        fdc->fdc_result_buf[0] = static_cast<fdc_byte>(fdc->fdc_st0);
        fdc->fdc_result_buf[1] = static_cast<fdc_byte>(fdc->fdc_pcn[fdc->fdc_curunit & 3]);
        fdc_dprintf(7, "SENSE INTERRUPT STATUS: Return %02x %02x\n", fdc->fdc_result_buf[0], fdc->fdc_result_buf[1]);
        start_result_phase(fdc, 2);
    }
    fdc->fdc_isr_countdown = 0;
    fdc->fdc_interrupting = INT_NONE;
    if (fdc->fdc_isr) fdc->fdc_isr(fdc, 0);
}

// Each READ ID asks the drive for the next header along the track, so that a
// program reading IDs in a loop sees them pass as the disc turns.
void fdc_read_id(FDC_PTR fdc) {
    fdc->fdc_st0 = fdc->fdc_st1 = fdc->fdc_st2 = 0;
    fdc_get_drive(fdc);
    FDRV_PTR fd = cur_drive(fdc);
    if (!fdc_isready(fdc, fd)) {
        fdc->fdc_st0 |= 0x48;
    } else {
        const int err = fd_read_id(fd, fdc->fdc_curhead, fdc->fdc_lastidread, fdc->fdc_cmd_buf + 2);
        ++fdc->fdc_lastidread;
        // Whatever keeps the drive from giving an ID (no such track, an
        // unformatted one, an image it cannot read) is "missing address mark" in
        // ST1, as a real chip finds no ID on a track it cannot read: a READ ID
        // has no data field for ST2's mark to be missing from. +3 BASIC's FORMAT
        // reads an ID first and takes a blank disc for a broken one otherwise.
        if (err != FDERR_OK) {
            fdc->fdc_st1 |= 0x01;
            fdc->fdc_st0 |= 0x40;
        }
    }
    fdc_results_7(fdc);
    start_result_phase(fdc, 7);
    fdc_result_interrupt(fdc);
}

void fdc_format(FDC_PTR fdc) {
    clear_status(fdc);
    std::memset(fdc->fdc_exec_buf, 0, sizeof fdc->fdc_exec_buf);
    fdc_get_drive(fdc);
    FDRV_PTR fd = cur_drive(fdc);
    int err = FDERR_OK;
    if (!fdc_isready(fdc, fd))
        err = FDERR_NOT_READY;
    else if (fd->fd_readonly)
        err = FDERR_READ_ONLY;
    if (err) {
        fdc_xlt_error(fdc, err);
        fdc_results_7(fdc);
        start_result_phase(fdc, 7);
        fdc_result_interrupt(fdc);
        return;
    }
    fdc->fdc_exec_len = fdc->fdc_cmd_buf[3] * 4;  // C, H, R, N per sector: at most 1020 bytes
    start_execution(fdc, MSR_EXEC_WRITE);
}

void fdc_scan(FDC_PTR fdc) {
    clear_status(fdc);
    fdc_get_drive(fdc);
    FDRV_PTR fd = cur_drive(fdc);
    const fdc_byte *c = fdc->fdc_cmd_buf;
    fdc->fdc_exec_len = sector_len(fdc);
    std::memset(fdc->fdc_exec_buf, 0, static_cast<size_t>(fdc->fdc_exec_len));
    const int err = fd_read_sector(fd, c[2], c[3], fdc->fdc_curhead, c[4], fdc->fdc_exec_buf, fdc->fdc_exec_len,
                                   nullptr, flag_sk(fdc), flag_mf(fdc), flag_mt(fdc));
    if (err) fdc_xlt_error(fdc, err);
    fdc_results_7(fdc);
    if (err == FDERR_OK || err == FDERR_DATA_ERROR) {
        fdc->fdc_st2 |= 0x08;  // "equal" until a byte proves otherwise
        start_execution(fdc, MSR_EXEC_WRITE);
    } else {
        fdc_end_execution_phase(fdc);
    }
}

// One byte from the disc against one from the processor. ST2 holds 0x08
// (scan hit) while the sector still matches; 0xFF on either side matches
// anything. Once the verdict is in, later bytes do not change it.
void fdc_scan_byte(FDC_PTR fdc, fdc_byte disc, fdc_byte cpu) {
    if ((fdc->fdc_st2 & 0x0C) != 0x08) return;
    if (disc == cpu || disc == 0xFF || cpu == 0xFF) return;
    switch (command(fdc)) {
        case CMD_SCAN_EQUAL: fdc->fdc_st2 = (fdc->fdc_st2 & ~0x0C) | 0x04; break;
        case CMD_SCAN_LOW: fdc->fdc_st2 = (fdc->fdc_st2 & ~0x0C) | (disc < cpu ? 0x00 : 0x04); break;
        case CMD_SCAN_HIGH: fdc->fdc_st2 = (fdc->fdc_st2 & ~0x0C) | (disc < cpu ? 0x04 : 0x00); break;
        default: break;
    }
}

bool is_scan(int cmd) { return cmd == CMD_SCAN_EQUAL || cmd == CMD_SCAN_LOW || cmd == CMD_SCAN_HIGH; }

void fdc_execute(FDC_PTR fdc) {
    fdc->fdc_trace = fdc_dprintf_level();
    if (fdc->fdc_trace >= 5) {
        fdc_dprintf(5, "FDC: ");
        for (int i = 0; i <= fdc->fdc_cmd_pos; ++i) fdc_dprintf(5, "%02x ", fdc->fdc_cmd_buf[i]);
        fdc_dprintf(5, "\n");
    }
    fdc_dorcheck(fdc);
    // SENSE INTERRUPT STATUS reports the ST0 a seek left behind, abnormal end
    // included; every other command starts from a clean interrupt code.
    if (command(fdc) != CMD_SENSE_INT) fdc->fdc_st0 &= ~0x40;
    switch (command(fdc)) {
        case CMD_READ_DATA:
        case CMD_READ_DELETED: fdc_read(fdc); break;
        case CMD_WRITE_DATA: fdc_write(fdc, false); break;
        case CMD_WRITE_DELETED: fdc_write(fdc, true); break;
        case CMD_READ_TRACK: fdc_read_track(fdc); break;
        case CMD_SPECIFY: fdc_specify(fdc); break;
        case CMD_SENSE_DRIVE: fdc_sense_drive(fdc); break;
        case CMD_RECALIBRATE: fdc_recalibrate(fdc); break;
        case CMD_SEEK: fdc_seek(fdc); break;
        case CMD_SENSE_INT: fdc_sense_int(fdc); break;
        case CMD_READ_ID: fdc_read_id(fdc); break;
        case CMD_FORMAT: fdc_format(fdc); break;
        case CMD_SCAN_EQUAL:
        case CMD_SCAN_LOW:
        case CMD_SCAN_HIGH: fdc_scan(fdc); break;
        default: fdc_error(fdc); break;
    }
}

// One byte of the execution phase. The chip does not check the direction:
// a read takes the next buffer byte and a write stores there (or, in a scan,
// compares), whichever way the command runs. In non-DMA mode the chip
// interrupts for every byte, so each byte re-arms the interrupt. Between two
// sectors of a run the access first makes the chip go on.
inline fdc_byte exec_byte(FDC_PTR fdc, bool write, fdc_byte in) {
    if (fdc->fdc_exec_len <= 0) [[unlikely]] {
        carry_on(fdc);
        if (!(fdc->fdc_mainstat & FDC_MSR_EXM) || fdc->fdc_exec_len <= 0) {
            if (fdc->fdc_mainstat & FDC_MSR_EXM) fdc_end_execution_phase(fdc);
            return 0xFF;
        }
    }
    if (fdc->fdc_exec_pos < 0 || fdc->fdc_exec_pos >= FDC_EXEC_BUFSIZE) [[unlikely]] {
        fdc_end_execution_phase(fdc);
        return 0xFF;
    }
    fdc_byte &slot = fdc->fdc_exec_buf[fdc->fdc_exec_pos];
    const fdc_byte out = slot;
    if (write) {
        if (is_scan(command(fdc)))
            fdc_scan_byte(fdc, slot, in);
        else
            slot = in;
    }
    ++fdc->fdc_exec_pos;
    if (--fdc->fdc_exec_len == 0) bytes_done(fdc);
    if (fdc->fdc_interrupting != INT_SEEK) {
        fdc->fdc_isr_countdown = kIntDelay;
        if (fdc->fdc_mainstat & FDC_MSR_EXM) fdc->fdc_interrupting = INT_EXEC;
    }
    return out;
}

// Between two sectors of a run, or past EOT: the chip goes on by itself at
// the next access or tick.
inline void settle(FDC_PTR fdc) {
    if (fdc->fdc_run_state >= RUN_NEXT && (fdc->fdc_mainstat & FDC_MSR_EXM) && fdc->fdc_exec_len <= 0) [[unlikely]]
        carry_on(fdc);
}

void fdc_part_reset(FDC_PTR fdc) {
    fdc->fdc_mainstat = MSR_IDLE;
    fdc->fdc_st0 = fdc->fdc_st1 = fdc->fdc_st2 = fdc->fdc_st3 = 0;
    fdc->fdc_curunit = fdc->fdc_curhead = 0;
    fdc->fdc_cmd_id = -1;
    fdc->fdc_cmd_len = fdc->fdc_cmd_pos = 0;
    fdc->fdc_exec_len = fdc->fdc_exec_pos = 0;
    fdc->fdc_result_len = fdc->fdc_result_pos = 0;
    std::memset(fdc->fdc_cmd_buf, 0, sizeof fdc->fdc_cmd_buf);
    std::memset(fdc->fdc_exec_buf, 0, sizeof fdc->fdc_exec_buf);
    std::memset(fdc->fdc_result_buf, 0, sizeof fdc->fdc_result_buf);
    fdc->fdc_run_done = 0;
    fdc->fdc_run_state = RUN_GOING;
    for (FDRV_PTR fd : fdc->fdc_drive)
        if (fd) fd->fd_changed = 0;
}

}  // namespace

// ---------------------------------------------------------------- public

extern "C" FDC_PTR fdc_new(void) {
    FDC_PTR fdc = new (std::nothrow) FDC_765{};
    if (fdc) fdc_reset(fdc);
    return fdc;
}

extern "C" void fdc_destroy(FDC_PTR *fdc) {
    if (!fdc || !*fdc) return;
    delete *fdc;
    *fdc = nullptr;
}

extern "C" void fdc_reset(FDC_PTR fdc) {
    if (!fdc) return;
    fdc->fdc_interrupting = INT_NONE;
    fdc->fdc_specify[0] = fdc->fdc_specify[1] = 0;
    fdc->fdc_lastidread = 0;
    fdc->fdc_write_deleted = 0;
    fdc->fdc_terminal_count = 0;
    fdc->fdc_isr = nullptr;
    fdc->fdc_isr_countdown = 0;
    fdc->fdc_dor = -1;
    for (int i = 0; i < 4; ++i) {
        fdc->fdc_drive[i] = fdc->fdc_dor_drive[i] = nullptr;
        fdc->fdc_pcn[i] = 0;
    }
    fdc->fdc_trace = fdc_dprintf_level();
    fdc_part_reset(fdc);
}

extern "C" void fdc_write_data(FDC_PTR fdc, fdc_byte value) {
    if (!fdc) return;
    fdc_clear_pending_interrupt(fdc);
    settle(fdc);
    if (fdc->fdc_mainstat & FDC_MSR_EXM) {
        exec_byte(fdc, true, value);
        return;
    }
    // The controller is offering result bytes: a write has nowhere to go.
    if (fdc->fdc_mainstat & FDC_MSR_DIO) return;
    if (fdc->fdc_cmd_id < 0) {
        fdc->fdc_cmd_buf[0] = value;
        fdc->fdc_cmd_id = value;
        fdc->fdc_cmd_pos = 0;
        fdc->fdc_cmd_len = bytes_in_cmd[value & 0x1F] - 1;
        if (fdc->fdc_cmd_len == 0) fdc_execute(fdc);
        fdc->fdc_mainstat |= FDC_MSR_CB;
        return;
    }
    if (fdc->fdc_cmd_len <= 0 || fdc->fdc_cmd_pos + 1 >= FDC_CMD_BUFSIZE) return;
    fdc->fdc_cmd_buf[++fdc->fdc_cmd_pos] = value;
    if (--fdc->fdc_cmd_len == 0) fdc_execute(fdc);
}

extern "C" fdc_byte fdc_read_data(FDC_PTR fdc) {
    if (!fdc) return 0xFF;
    fdc_clear_pending_interrupt(fdc);
    // Past the last sector, a read that did not ask the status first still
    // gets the first result byte.
    settle(fdc);
    if (fdc->fdc_mainstat & FDC_MSR_EXM) {
        if (fdc->fdc_trace >= 7) [[unlikely]]
            fdc_dprintf(7, "fdc_interrupting=%d\n", fdc->fdc_interrupting);
        const fdc_byte v = exec_byte(fdc, false, 0);
        if (fdc->fdc_trace >= 5) [[unlikely]] {
            fdc_dprintf(5, "FDC: Read main data register, value = ");
            fdc_dprintf(5, "%c:%02x\n", fdc->fdc_isr_countdown ? 'E' : 'e', v);
        }
        return v;
    }
    // Nothing to offer while idle or taking command bytes.
    if (fdc->fdc_result_len <= 0 || fdc->fdc_result_pos < 0 || fdc->fdc_result_pos >= FDC_RESULT_BUFSIZE) return 0xFF;
    const fdc_byte v = fdc->fdc_result_buf[fdc->fdc_result_pos++];
    --fdc->fdc_result_len;
    if (fdc->fdc_trace >= 5) {
        fdc_dprintf(5, "FDC: Read main data register, value = ");
        fdc_dprintf(5, "R:%02x  (%d remaining)\n", v, fdc->fdc_result_len);
    }
    if (fdc->fdc_result_len == 0) fdc_end_result_phase(fdc);
    return v;
}

extern "C" fdc_byte fdc_read_ctrl(FDC_PTR fdc) {
    if (!fdc) return 0;
    settle(fdc);
    if (fdc->fdc_trace >= 5) fdc_dprintf(5, "FDC: Read main status: %02x\n", fdc->fdc_mainstat & 0xFF);
    return static_cast<fdc_byte>(fdc->fdc_mainstat);
}

extern "C" void fdc_set_terminal_count(FDC_PTR fdc, fdc_byte value) {
    if (!fdc) return;
    if (value != fdc->fdc_terminal_count) fdc_dprintf(5, "FDC terminal count becomes %d\n", value);
    fdc->fdc_terminal_count = value;
    if (value && (fdc->fdc_mainstat & FDC_MSR_EXM)) {
        fdc_dprintf(5, "FDC: Comand stopped by terminal count\n");
        cut_short(fdc);
    }
}

extern "C" void fdc_set_motor(FDC_PTR fdc, fdc_byte running) {
    if (!fdc) return;
    settle(fdc);  // a run between sectors goes on while the motor still turns
    fdc_dorcheck(fdc);
    fdc_dprintf(3, "FDC: Setting motor states to %d %d %d %d\n", running & 1, (running >> 1) & 1, (running >> 2) & 1,
                (running >> 3) & 1);
    // What matters is the drive the current unit reaches (through the DOR's
    // select bits when there is one).
    FDRV_PTR cur = cur_drive(fdc);
    const int before = cur ? cur->fd_motor : 0;
    for (int i = 0; i < 4; ++i)
        if (FDRV_PTR fd = fdc->fdc_drive[i]) fd->fd_motor = (running >> i) & 1;
    const int now = cur ? cur->fd_motor : 0;
    if (now == before) return;
    fdc_dprintf(5, "FDC: queued interrupt for drive motor change.\n");
    fdc->fdc_isr_countdown = kMotorDelay;
    if (now)
        fdc->fdc_st0 &= ~0x08;
    else
        fdc->fdc_st0 |= 0x08;
    fdc_get_st3(fdc);
    // Only a transfer can be cut short: stopping the motor while command bytes
    // or result bytes are on their way must not run a half-received write, or
    // run a finished one a second time.
    if (!now && (fdc->fdc_mainstat & 0xF0) != MSR_IDLE) {
        fdc_dprintf(5, "FDC: Motor stopped during command.\n");
        fdc->fdc_st0 |= 0xC0;
        if (fdc->fdc_mainstat & FDC_MSR_EXM) cut_short(fdc);
    }
}

extern "C" void fdc_tick(FDC_PTR fdc) {
    if (!fdc) return;
    settle(fdc);
    if (fdc->fdc_isr_countdown <= 0) return;
    if (--fdc->fdc_isr_countdown == 0 && fdc->fdc_isr) fdc->fdc_isr(fdc, 1);
}

extern "C" void fdc_write_dor(FDC_PTR fdc, int value) {
    if (!fdc) return;
    int old = fdc->fdc_dor;
    fdc->fdc_dor = value;
    fdc_dorcheck(fdc);
    if (value < 0) return;
    if (old < 0) old = ~value;  // the first value written changes every bit
    if ((old ^ value) & 0xF0) fdc_set_motor(fdc, static_cast<fdc_byte>((value >> 4) & 0x0F));
    if ((old ^ value) & 0x04) {
        if (!(value & 0x04)) {
            fdc_part_reset(fdc);
        } else {
            // Leaving reset looks like a ready change on every drive.
            fdc->fdc_st0 = (fdc->fdc_st0 & 0x3F) | 0xC0;
            fdc->fdc_result_buf[0] = static_cast<fdc_byte>(fdc->fdc_st0);
            start_result_phase(fdc, 1);
            fdc_result_interrupt(fdc);
        }
    }
}

extern "C" void fdc_write_drr(FDC_PTR fdc, fdc_byte value) {
    if (!fdc) return;
    for (FDRV_PTR fd : fdc->fdc_drive) fd_set_datarate(fd, value);
}

extern "C" fdc_byte fdc_read_dir(FDC_PTR fdc) {
    if (!fdc) return 0;
    fdc_dorcheck(fdc);
    if (fdc->fdc_dor < 0) {
        fdc_dprintf(6, "fdc_read_dir: changeline=0 (no DOR)\n");
        return 0;
    }
    const int unit = fdc->fdc_dor & 3;
    FDRV_PTR fd = fdc->fdc_drive[unit];
    if (!fd) {
        fdc_dprintf(6, "fdc_read_dir: changeline=0 (no drive %d)\n", unit);
        return 0;
    }
    if (!fd->fd_motor) {
        fdc_dprintf(6, "fdc_read_dir: changeline=0 (motor off)\n");
        return 0;
    }
    if (!fd_isready(fd)) {
        fdc_dprintf(6, "fdc_read_dir: changeline=1 (drive not ready)\n");
        return 0x80;
    }
    if (fd_changed(fd)) {
        fdc_dprintf(6, "fdc_read_dir: changeline=1\n");
        return 0x80;
    }
    fdc_dprintf(6, "fdc_read_dir: changeline=0\n");
    return 0;
}

extern "C" fdc_byte fdc_readst0(FDC_PTR fdc) { return fdc ? static_cast<fdc_byte>(fdc->fdc_st0) : 0; }
extern "C" fdc_byte fdc_readst1(FDC_PTR fdc) { return fdc ? static_cast<fdc_byte>(fdc->fdc_st1) : 0; }
extern "C" fdc_byte fdc_readst2(FDC_PTR fdc) { return fdc ? static_cast<fdc_byte>(fdc->fdc_st2) : 0; }
extern "C" fdc_byte fdc_readst3(FDC_PTR fdc) { return fdc ? static_cast<fdc_byte>(fdc->fdc_st3) : 0; }
extern "C" int fdc_getunit(FDC_PTR fdc) { return fdc ? fdc->fdc_curunit : 0; }
extern "C" int fdc_gethead(FDC_PTR fdc) { return fdc ? fdc->fdc_curhead : 0; }

extern "C" void fdc_setisr(FDC_PTR fdc, FDC_ISR isr) {
    if (fdc) fdc->fdc_isr = isr;
}

extern "C" FDC_ISR fdc_getisr(FDC_PTR fdc) { return fdc ? fdc->fdc_isr : nullptr; }

// The unit map is rebuilt at once so that it never points at a drive the host
// has just taken away (and perhaps destroyed).
extern "C" void fdc_setdrive(FDC_PTR fdc, int unit, FDRV_PTR drive) {
    if (!fdc || unit < 0 || unit > 3) return;
    fdc->fdc_drive[unit] = drive;
    fdc_dorcheck(fdc);
}

extern "C" FDRV_PTR fdc_getdrive(FDC_PTR fdc, int unit) {
    if (!fdc || unit < 0 || unit > 3) return nullptr;
    return fdc->fdc_drive[unit];
}

extern "C" int fdc_isready(FDC_PTR fdc, FDRV_PTR drive) {
    const int ready = fd_isready(drive) ? 1 : 0;
    if (fdc) {
        if (ready)
            fdc->fdc_st3 |= 0x20;
        else
            fdc->fdc_st3 &= ~0x20;
    }
    return ready;
}
