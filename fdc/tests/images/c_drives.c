/* The image-backed drives as a C host sees them: the header compiles as C
 * with Plinth beside it, and the records are the same size as in C++. */
#include <765.h>

size_t fdc_c_sizeof_dsk_drive(void);
size_t fdc_c_sizeof_plinth_drive(void);
int fdc_c_drives_check(void);

size_t fdc_c_sizeof_dsk_drive(void) { return sizeof(DSK_FLOPPY_DRIVE); }
size_t fdc_c_sizeof_plinth_drive(void) { return sizeof(PLINTH_FLOPPY_DRIVE); }

/* Both kinds start empty and take a name. */
int fdc_c_drives_check(void) {
    FDRV_PTR dsk = fd_newdsk();
    FDRV_PTR lib = fd_newldsk();
    int ok = dsk && lib;
    if (ok) {
        fdd_setfilename(dsk, "a.dsk");
        fdl_setfilename(lib, "b.dsk");
        ok = fdd_getfilename(dsk)[0] == 'a' && fdl_getfilename(lib)[0] == 'b' && fdl_gettype(lib) == NULL &&
             !fd_isready(dsk) && !fd_isready(lib);
    }
    fd_destroy(&dsk);
    fd_destroy(&lib);
    return ok && dsk == NULL && lib == NULL;
}
