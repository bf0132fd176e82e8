// Whatever an emulated program does to the controller's ports: each input is
// a script of register accesses, ticks, terminal-count and DOR writes, motor
// changes and disc swaps, run against a drive holding a formatted disc.
#include <cstdint>
#include <cstdlib>

#include "765.h"
#include "memdrive.h"

namespace {

// The controller's own bookkeeping must stay inside its buffers.
void check(const FDC_765 *f) {
    if (f->fdc_cmd_pos < 0 || f->fdc_cmd_pos >= FDC_CMD_BUFSIZE) std::abort();
    if (f->fdc_result_pos < 0 || f->fdc_result_pos > FDC_RESULT_BUFSIZE) std::abort();
    if (f->fdc_result_len < 0 || f->fdc_result_pos + f->fdc_result_len > FDC_RESULT_BUFSIZE) std::abort();
    if ((f->fdc_mainstat & FDC_MSR_EXM) &&
        (f->fdc_exec_pos < 0 || f->fdc_exec_len < 0 || f->fdc_exec_pos + f->fdc_exec_len > FDC_EXEC_BUFSIZE))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fdctest::MemDisc disc(42, 2);
    for (int c = 0; c < 4; ++c)
        for (int h = 0; h < 2; ++h) disc.format(c, h, 9, 1 + c, c == 3 ? 6 : 2, 0xE5);
    disc.find(1, 0, 3)->deleted = true;
    disc.find(2, 1, 4)->data_error = true;
    FDC_PTR fdc = fdc_new();
    FDRV_PTR a = fdctest::memdrive_new(&disc);
    FDRV_PTR b = fd_newnc9(a);
    fdc_setdrive(fdc, 0, a);
    fdc_setdrive(fdc, 1, b);
    fdc_set_motor(fdc, 0x01);

    for (size_t i = 0; i < size; ++i) {
        const uint8_t op = data[i];
        const uint8_t arg = i + 1 < size ? data[i + 1] : 0;
        switch (op >> 5) {
            case 0:  // data register writes are the bulk of any script
            case 1:
                fdc_write_data(fdc, arg);
                ++i;
                break;
            case 2:  // a command byte with MF set, in one byte of script
                fdc_write_data(fdc, static_cast<fdc_byte>((op & 0x1F) | 0x40));
                break;
            case 3:
                for (int n = (op & 0x1F) + 1; n > 0; --n) fdc_read_data(fdc);
                fdc_read_ctrl(fdc);
                break;
            case 4:
                for (int n = (op & 0x1F) * 64; n >= 0; --n) fdc_tick(fdc);
                break;
            case 5: fdc_set_terminal_count(fdc, op & 1); break;
            case 6:
                fdc_write_dor(fdc, op & 0x10 ? -1 : arg);
                ++i;
                break;
            default:
                switch (op & 7) {
                    case 0:
                        fdc_set_motor(fdc, arg);
                        ++i;
                        break;
                    case 1:
                        fdc_write_drr(fdc, arg);
                        ++i;
                        break;
                    case 2: fdc_read_dir(fdc); break;
                    case 3: fd_eject(a); break;
                    case 4: fdctest::memdrive_insert(a, &disc); break;
                    case 5: fd_setreadonly(a, !fd_getreadonly(a)); break;
                    case 6:
                        fdc_setdrive(fdc, arg & 3, arg & 4 ? a : nullptr);
                        ++i;
                        break;
                    default:
                        fdc_reset(fdc);
                        fdc_setdrive(fdc, 0, a);
                        break;
                }
                break;
        }
        check(fdc);
    }
    // Drain whatever the script left half done.
    for (int n = 0; n < 9000 && (fdc_read_ctrl(fdc) & 0x70); ++n) {
        if (fdc_read_ctrl(fdc) & FDC_MSR_DIO)
            fdc_read_data(fdc);
        else
            fdc_write_data(fdc, 0);
        check(fdc);
    }
    fdc_destroy(&fdc);
    fd_destroy(&b);
    fd_destroy(&a);
    return 0;
}
