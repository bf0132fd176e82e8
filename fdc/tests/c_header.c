/* The public header as a C program sees it: it must compile as C and give
 * the same record layout as in C++. */
#include <765.h>

int fdc_c_header_check(void);
size_t fdc_c_sizeof_fdc(void);
size_t fdc_c_sizeof_drive(void);

size_t fdc_c_sizeof_fdc(void) { return sizeof(FDC_765); }
size_t fdc_c_sizeof_drive(void) { return sizeof(NC9_FLOPPY_DRIVE); }

/* A controller with a generic drive, driven from C: SENSE DRIVE STATUS of
 * unit 1 reports the unit and nothing else. */
int fdc_c_header_check(void) {
    FDC_PTR fdc = fdc_new();
    FDRV_PTR fd = fd_new();
    int ok;
    if (!fdc || !fd) return 0;
    fdc_setdrive(fdc, 1, fd);
    fdc_write_data(fdc, 0x04);
    fdc_write_data(fdc, 0x01);
    ok = fdc_read_ctrl(fdc) == 0xD0 && fdc_read_data(fdc) == 0x01 && fdc_read_ctrl(fdc) == 0x80;
    fdc_destroy(&fdc);
    fd_destroy(&fd);
    return ok && fdc == NULL && fd == NULL;
}
