/* The public header used from C, linked against the shared library: create
 * a raw image, write, read back, probe, and check the error texts. */
#include <plinth.h>
#include <stdio.h>
#include <string.h>

/* Takes a 180K raw image through its whole life from plain C and ends with exit code 1 at the
   first check that fails. The disc is made, formatted and written through one handle, then probed
   and read through a second, so the bytes compared have been to the file and back. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond);                                          \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

int main(int argc, char **argv) {
    DSK_PDRIVER dsk = NULL;
    DSK_GEOMETRY dg;
    unsigned char buf[512], back[512];
    dsk_ltrack_t t;
    const char *name = argc > 1 ? argv[1] : "c_api.img";

    CHECK(strcmp(dsk_strerror(DSKE_NO_DATA), "No data.") == 0);
    CHECK(dsk_std_format(&dg, FMT_180K, NULL, NULL) == DSKE_OK);
    CHECK(dsk_creat(&dsk, name, "raw", NULL) == DSKE_OK);
    for (t = 0; t < dg.dg_cylinders; t++) CHECK(dsk_ltrack_autoformat(dsk, &dg, t, 0xE5) == DSKE_OK);
    memset(buf, 0xE5, sizeof buf);
    CHECK(dsk_lwrite(dsk, &dg, buf, 0) == DSKE_OK);
    memset(buf, 0x5A, sizeof buf);
    /* The last sector: 40 tracks of 9 sectors are numbered 0 to 359. buf keeps 0x5A from here on
       for the comparison after reopening, a value the 0xE5 filler cannot pass for. */
    CHECK(dsk_lwrite(dsk, &dg, buf, 359) == DSKE_OK);
    CHECK(dsk_close(&dsk) == DSKE_OK);
    CHECK(dsk == NULL);

    CHECK(dsk_open(&dsk, name, NULL, NULL) == DSKE_OK);
    /* Overwrites dg with the geometry probed from the file, so the check below no longer sees what
       dsk_std_format filled in. */
    CHECK(dsk_getgeom(dsk, &dg) == DSKE_OK);
    CHECK(dg.dg_cylinders == 40 && dg.dg_sectors == 9);
    CHECK(dsk_lread(dsk, &dg, back, 359) == DSKE_OK);
    CHECK(memcmp(buf, back, sizeof buf) == 0);
    CHECK(dsk_close(&dsk) == DSKE_OK);
    remove(name);
    puts("ok");
    return 0;
}
