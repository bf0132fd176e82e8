// The drive model: dispatch defaults, the generic drive, the 9256 proxy and
// the life cycle of a drive record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "765.h"
#include "memdrive.h"

extern "C" int fdc_c_header_check(void);
extern "C" size_t fdc_c_sizeof_fdc(void);
extern "C" size_t fdc_c_sizeof_drive(void);

namespace {

using fdctest::MemDisc;

// Every dispatch call on a missing drive and on the all-empty table of the
// generic drive answers the fixed default.
TEST(Drive, DispatchDefaultsForNullAndGenericDrives) {
    FDRV_PTR generic = fd_new();
    ASSERT_NE(generic, nullptr);
    for (FDRV_PTR fd : {static_cast<FDRV_PTR>(nullptr), generic}) {
        SCOPED_TRACE(fd ? "generic" : "null");
        fdc_byte buf[16] = {};
        int len = 16, del = 0;
        EXPECT_EQ(fd_seek_cylinder(fd, 3), FDERR_NOT_READY);
        EXPECT_EQ(fd_read_id(fd, 0, 0, buf), FDERR_NOT_READY);
        EXPECT_EQ(fd_read_sector(fd, 0, 0, 0, 1, buf, 16, &del, 0, 1, 0), FDERR_NOT_READY);
        EXPECT_EQ(fd_read_track(fd, 0, 0, 0, buf, &len), FDERR_NOT_READY);
        EXPECT_EQ(fd_write_sector(fd, 0, 0, 0, 1, buf, 16, 0, 0, 1, 0), FDERR_NOT_READY);
        EXPECT_EQ(fd_format_track(fd, 0, 1, buf, 0xE5), FDERR_NOT_READY);
        EXPECT_EQ(fd_drive_status(fd), 0);
        EXPECT_EQ(fd_isready(fd), 0);
        EXPECT_EQ(fd_changed(fd), 0);
        fd_reset(fd);
        fd_set_datarate(fd, 1);
        fd_eject(fd);
    }
    // The eject above set the generic drive's change latch.
    EXPECT_EQ(fd_changed(generic), 1);
    EXPECT_EQ(generic->fd_cylinder, 0);
    fd_destroy(&generic);
}

TEST(Drive, NewDriveIsEmptyAndTooSmallRecordsAreRefused) {
    EXPECT_EQ(fd_inew(sizeof(FLOPPY_DRIVE) - 1), nullptr);
    EXPECT_EQ(fd_inew(0), nullptr);
    FDRV_PTR fd = fd_inew(sizeof(FLOPPY_DRIVE) + 64);
    ASSERT_NE(fd, nullptr);
    EXPECT_NE(fd->fd_vtable, nullptr);
    EXPECT_EQ(fd_gettype(fd), FD_TYPE_PLAIN);
    EXPECT_EQ(
        fd_getheads(fd) | fd_getcyls(fd) | fd_getreadonly(fd) | fd_getmotor(fd) | fd_getcurcyl(fd) | fd->fd_changed, 0);
    fd_settype(fd, FD_TYPE_WP_MEDIUM);
    fd_setheads(fd, 2);
    fd_setcyls(fd, 80);
    fd_setreadonly(fd, 1);
    EXPECT_EQ(fd_gettype(fd), 3);
    EXPECT_EQ(fd_getheads(fd), 2);
    EXPECT_EQ(fd_getcyls(fd), 80);
    EXPECT_EQ(fd_getreadonly(fd), 1);
    fd_destroy(&fd);
    EXPECT_EQ(fd, nullptr);
    fd_destroy(&fd);  // already null: nothing happens
    fd_destroy(nullptr);
}

TEST(Drive, ProxyStandsInForAnotherDrive) {
    FDRV_PTR proxy = fd_newnc9(nullptr);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(fd_gettype(proxy), FD_TYPE_PROXY);
    EXPECT_EQ(fd_drive_status(proxy), 0x20);
    EXPECT_EQ(fd_seek_cylinder(proxy, 4), FDERR_NOT_READY);

    // A write-protected drive at track 0 with no medium shows 0x50; the proxy
    // adds ready.
    MemDisc disc(40, 1);
    FDRV_PTR real = fdctest::memdrive_new(nullptr);
    fd_setcyls(real, 40);
    fd_setreadonly(real, 1);
    ASSERT_EQ(fd_drive_status(real), 0x50);
    fd9_setproxy(proxy, real);
    EXPECT_EQ(fd9_getproxy(proxy), real);
    EXPECT_EQ(fd_drive_status(proxy), 0x70);

    // Seeking the proxy moves the other drive's head, not its own.
    fdctest::memdrive_insert(real, &disc);
    real->fd_motor = 1;
    EXPECT_EQ(fd_seek_cylinder(proxy, 7), FDERR_OK);
    EXPECT_EQ(fd_getcurcyl(real), 7);
    EXPECT_EQ(fd_getcurcyl(proxy), 0);
    EXPECT_EQ(fd_seek_cylinder(proxy, 40), FDERR_SEEK_FAIL);

    // Nothing else passes through: the proxy is never ready and moves no data.
    fdc_byte buf[4];
    EXPECT_EQ(fd_isready(proxy), 0);
    EXPECT_EQ(fd_read_id(proxy, 0, 0, buf), FDERR_NOT_READY);

    // Destroying the proxy leaves the drive it stood for alone.
    fd_destroy(&proxy);
    EXPECT_EQ(proxy, nullptr);
    EXPECT_EQ(fd_getcurcyl(real), 7);
    fd_destroy(&real);
}

TEST(Drive, ProxyAccessIgnoresOtherKinds) {
    FDRV_PTR plain = fd_new();
    FDRV_PTR other = fd_new();
    const FLOPPY_DRIVE before = *plain;
    fd9_setproxy(plain, other);
    EXPECT_EQ(fd9_getproxy(plain), nullptr);
    EXPECT_EQ(std::memcmp(&before, plain, sizeof before), 0);
    EXPECT_EQ(fd9_getproxy(nullptr), nullptr);
    fd9_setproxy(nullptr, other);
    fd_destroy(&plain);
    fd_destroy(&other);
}

// A kind with its own eject, destroy and change slots, counting the calls.
struct Calls {
    std::string order;
    int changed_answer = 0;
};
Calls calls;

const FLOPPY_DRIVE_VTABLE counting_vtbl = {
    .fdv_seek_cylinder = nullptr,
    .fdv_read_id = nullptr,
    .fdv_read_sector =
        [](FDRV_PTR, int, int, int, int r, fdc_byte *, int, int *, int, int, int) {
            calls.order += "S" + std::to_string(r);
            return fd_err_t(FDERR_OK);
        },
    .fdv_read_track = nullptr,
    .fdv_write_sector =
        [](FDRV_PTR, int, int, int, int r, fdc_byte *, int, int, int, int, int) {
            calls.order += "W" + std::to_string(r);
            return fd_err_t(FDERR_OK);
        },
    .fdv_format_track = nullptr,
    .fdv_drive_status = nullptr,
    .fdv_isready = nullptr,
    .fdv_eject = [](FDRV_PTR fd) { calls.order += fd->fd_changed ? "E1" : "E0"; },
    .fdv_set_datarate = [](FDRV_PTR, fdc_byte rate) { calls.order += "R" + std::to_string(rate); },
    .fdv_reset = [](FDRV_PTR) { calls.order += "Z"; },
    .fdv_destroy = [](FDRV_PTR) { calls.order += "D"; },
    .fdv_changed = [](FDRV_PTR) { return calls.changed_answer; },
    .fdv_read_sector_n = nullptr,
    .fdv_write_sector_n = nullptr,
};

TEST(Drive, SlotsRunInOrderAndEjectAlwaysLatchesTheChange) {
    calls = {};
    FDRV_PTR fd = fd_new();
    fd->fd_vtable = &counting_vtbl;
    fd_set_datarate(fd, 2);
    // A kind without the size-code slots gets the sector calls without N.
    fdc_byte buf[4];
    EXPECT_EQ(fd_read_sector_n(fd, 0, 0, 0, 5, 2, buf, 4, nullptr, 0, 1, 0), FDERR_OK);
    EXPECT_EQ(fd_write_sector_n(fd, 0, 0, 0, 6, 2, buf, 4, 0, 0, 1, 0), FDERR_OK);
    EXPECT_EQ(fd_read_sector_n(nullptr, 0, 0, 0, 5, 2, buf, 4, nullptr, 0, 1, 0), FDERR_NOT_READY);
    fd_reset(fd);
    fd_eject(fd);  // slot sees the latch still clear, then it is set
    EXPECT_EQ(fd->fd_changed, 1);
    calls.changed_answer = 0;
    EXPECT_EQ(fd_changed(fd), 0);  // the kind's own answer wins over the latch
    fd_destroy(&fd);               // ejects before the destroy slot
    EXPECT_EQ(calls.order, "R2S5W6ZE0E1D");
    EXPECT_EQ(fd, nullptr);
}

TEST(Drive, PublicHeaderCompilesAsCWithTheSameLayout) {
    EXPECT_EQ(fdc_c_sizeof_fdc(), sizeof(FDC_765));
    EXPECT_EQ(fdc_c_sizeof_drive(), sizeof(NC9_FLOPPY_DRIVE));
    EXPECT_EQ(fdc_c_header_check(), 1);
}

}  // namespace
