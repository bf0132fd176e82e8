// Real floppy drives on Windows NT at controller level, through the fdrawcmd
// kernel driver: every disc operation is one device-control request whose
// parameter block is laid out as the uPD765 command. Where fdrawcmd is not
// installed the class declines every name, and drive letters go on to the
// Win32 floppy driver.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include <ferrule/le.h>

#include "core/drv.h"
#include "drvwin.h"
#include "winhost.h"

namespace {

using namespace plinth::win;

// Runs disc operations in a common pattern: check the pointers, let drive_of find the record and
// refuse a closed drive, build the command's parameters, send them through control and turn a
// failure into a library error with host_error. Reads, writes, ID reads and formatting also bring
// the data rate and head position into line first; the record keeps the last geometry and cylinder
// so that needless requests are left out. Plain reads and writes are the extended ones with the
// expected ID set to the physical place. The HEAD and DOUBLESTEP options change where the drive
// goes, not the IDs it looks for.
typedef struct {
    DSK_DRIVER nt_super;
    DSK_GEOMETRY nt_geom;   // last applied: its data rate is the drive's
    Handle nt_drive;        // INVALID_HANDLE when closed
    int32_t nt_forcehead;   // -1: the head of each call; 0 or 1: always this head
    int32_t nt_doublestep;  // step twice per cylinder (40-track disc, 80-track drive)
    uint32_t nt_cylinder;   // where the head is; ~0 until the first seek
} NTWDM_DSK_DRIVER;

constexpr char kControlDevice[] = "\\\\.\\fdrawcmd";
constexpr char kDrivePrefix[] = "\\\\.\\fdraw";
// Compared with the upper 16 bits of the version reported: 0x0100000B would pass, 0x01010000 would
// not.
constexpr uint32_t kVersionMajor = 0x0100;

// fdrawcmd's device-control codes.
constexpr uint32_t IOCTL_GET_VERSION = 0x0022E220;
constexpr uint32_t IOCTL_SET_DATA_RATE = 0x0022E410;
constexpr uint32_t IOCTL_GET_RESULT = 0x0022E404;
constexpr uint32_t IOCTL_SEEK = 0x0022E03C;
constexpr uint32_t IOCTL_READ_DATA = 0x0022E01A;
constexpr uint32_t IOCTL_READ_DELETED = 0x0022E032;
// Windows keeps the transfer method in the low two bits of a control code. The two sector writes
// end in 1, which makes the second buffer data for the driver to take; the sector and track reads
// end in 2, which makes it data for the driver to fill.
constexpr uint32_t IOCTL_WRITE_DATA = 0x0022E015;
constexpr uint32_t IOCTL_WRITE_DELETED = 0x0022E025;
constexpr uint32_t IOCTL_FORMAT_TRACK = 0x0022E034;
constexpr uint32_t IOCTL_READ_ID = 0x0022E028;
constexpr uint32_t IOCTL_SENSE_DRIVE = 0x0022E010;
constexpr uint32_t IOCTL_READ_TRACK = 0x0022E00A;

// The first byte of each block carries the command's MT, MFM and SK bits.
constexpr uint8_t FLAG_MT = 0x80, FLAG_MFM = 0x40, FLAG_SK = 0x20;

// The result phase: ST0, ST1, ST2, then the C, H, R, N of the last sector.
constexpr size_t kResultBytes = 7;

// Callers turn a null result into DSKE_BAD_POINTER before they touch the record.
NTWDM_DSK_DRIVER *self_of(DSK_DRIVER *d) { return plinth::as<NTWDM_DSK_DRIVER>(d, dc_ntwdm); }

// The returned byte count is dropped, so success is judged by the return value alone and the small
// result buffers are zeroed by the callers beforehand.
bool control(Handle h, uint32_t code, const void *in, uint32_t inlen, void *out = nullptr, uint32_t outlen = 0) {
    uint32_t got = 0;
    return api().device_io_control(h, code, in, inlen, out, outlen, &got);
}

// Must follow the failed request directly, since a later system call may replace the last error.
dsk_err_t host_error() { return floppy_error(api().last_error()); }

// Every rate without a case of its own, RATE_SD among them, gets code 2.
uint8_t rate_code(const DSK_GEOMETRY *g) {
    switch (g->dg_datarate) {
        case RATE_HD: return 0;
        case RATE_DD: return 1;
        case RATE_ED: return 3;
        default: return 2;
    }
}

// A forced head wins over the caller's, and any non-zero head becomes 1. Only the side selected
// changes: with HEAD set to 1, a plain read of head 0 uses side 1 but still looks for IDs with H =
// 0.
uint8_t head_select(const NTWDM_DSK_DRIVER *nt, dsk_phead_t head) {
    return (nt->nt_forcehead >= 0 ? nt->nt_forcehead : int32_t(head)) ? 1 : 0;
}

// With double stepping, cylinder 39 of a 40-track disc lies at step position 78. The result is one
// byte, so cylinders up to 127 fit when doubled and up to 255 otherwise.
uint8_t drive_cylinder(const NTWDM_DSK_DRIVER *nt, dsk_pcyl_t cylinder) {
    return uint8_t(nt->nt_doublestep ? cylinder * 2 : cylinder);
}

// The drive keeps one data rate until told another; a change of geometry may
// bring one.
dsk_err_t check_rate(NTWDM_DSK_DRIVER *nt, const DSK_GEOMETRY *g) {
    const DSK_GEOMETRY &last = nt->nt_geom;
    // Only these four fields decide whether the rate is sent again. The gaps, flags and sector
    // size need no check here because each command takes them from the geometry it is given.
    if (g->dg_cylinders == last.dg_cylinders && g->dg_heads == last.dg_heads && g->dg_sectors == last.dg_sectors &&
        g->dg_datarate == last.dg_datarate)
        return DSKE_OK;
    const uint8_t rate = rate_code(g);
    if (!control(nt->nt_drive, IOCTL_SET_DATA_RATE, &rate, 1)) return host_error();
    // Stored only after the drive took the rate, so a failed request is tried again on the next
    // call.
    nt->nt_geom = *g;
    return DSKE_OK;
}

dsk_err_t seek_to(NTWDM_DSK_DRIVER *nt, dsk_pcyl_t cylinder) {
    const uint8_t cyl = drive_cylinder(nt, cylinder);
    if (!control(nt->nt_drive, IOCTL_SEEK, &cyl, 1)) return host_error();
    // Holds the caller's cylinder, not the doubled step position, because seek_if_moved compares
    // it with the caller's next number.
    nt->nt_cylinder = cylinder;
    return DSKE_OK;
}

// Saves a seek when successive commands stay on one cylinder, as when a track is read sector by
// sector.
dsk_err_t seek_if_moved(NTWDM_DSK_DRIVER *nt, dsk_pcyl_t cylinder) {
    return cylinder == nt->nt_cylinder ? DSKE_OK : seek_to(nt, cylinder);
}

// Rate and position for a command on `cylinder`.
dsk_err_t prepare(NTWDM_DSK_DRIVER *nt, const DSK_GEOMETRY *g, dsk_pcyl_t cylinder) {
    // The rate comes first, and the head does not move if the drive refuses it.
    dsk_err_t err = check_rate(nt, g);
    return err ? err : seek_if_moved(nt, cylinder);
}

// Two of the geometry fields are negative and FM excludes MFM, so each flag is set when its field
// is zero: a geometry with all three at zero gives 0xE0.
uint8_t mode_flags(const DSK_GEOMETRY *g) {
    return uint8_t((g->dg_nomulti ? 0 : FLAG_MT) | (g->dg_fm ? 0 : FLAG_MFM) | (g->dg_noskip ? 0 : FLAG_SK));
}

// The read/write block: flags, head select, then the sector's ID (C, H, R,
// N), end of track, gap and data length.
struct Block {
    uint8_t b[9];
};

// The cylinder and head expected in the ID are separate from the physical ones, so sectors whose
// IDs disagree with their place on the disc can still be reached. The physical cylinder is absent
// because prepare has already moved there.
Block rw_block(const NTWDM_DSK_DRIVER *nt, const DSK_GEOMETRY *g, dsk_phead_t head, dsk_pcyl_t cyl_expected,
               dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size) {
    // For sector 5 of 512 bytes the block ends in R = 5, N = 2, end of track 6, the gap, and data
    // length 255. The length is one byte, so larger sizes are capped, and the controller heeds it
    // only when N is 0; a 128-byte sector passes 128.
    return {{mode_flags(g), head_select(nt, head), uint8_t(cyl_expected), uint8_t(head_expected), uint8_t(sector),
             dsk_get_psh(sector_size), uint8_t(sector + 1), g->dg_rwgap,
             uint8_t(sector_size > 255 ? 255 : sector_size)}};
}

// "a:" names the first drive; fdrawcmd's own device names pass unchanged.
bool drive_device(const char *name, char *device, size_t cap) {
    const size_t len = std::strlen(name);
    if (len == 2 && name[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
        // The letter becomes a number counted from zero, in either case: "B:" gives unit 1, so the
        // name ends in "fdraw1".
        std::snprintf(device, cap, "%s%u", kDrivePrefix,
                      unsigned(std::tolower(static_cast<unsigned char>(name[0])) - 'a'));
        return true;
    }
    const size_t plen = sizeof kDrivePrefix - 1;
    // A digit must follow the prefix. That keeps out the control device, whose name starts the
    // same way but goes on with "cmd".
    if (len <= plen || std::strncmp(name, kDrivePrefix, plen) != 0 ||
        !std::isdigit(static_cast<unsigned char>(name[plen])))
        return false;
    std::snprintf(device, cap, "%s", name);
    return true;
}

// fdrawcmd answers to its control device with its version; only major
// version 1.0 speaks the blocks built here.
bool fdrawcmd_present() {
    const Handle h =
        api().create_file(kControlDevice, W_GENERIC_READ | W_GENERIC_WRITE, W_FILE_SHARE_READ, W_OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE) return false;
    // Starts at zero so that a reply which fills in nothing cannot match the wanted version.
    uint8_t version[4] = {};
    const bool ok = control(h, IOCTL_GET_VERSION, nullptr, 0, version, sizeof version) &&
                    ferrule::le32(version) >> 16 == kVersionMajor;
    api().close_handle(h);
    return ok;
}

dsk_err_t ntwdm_open(DSK_DRIVER *d, const char *name) {
    NTWDM_DSK_DRIVER *nt = self_of(d);
    if (!nt || !name) return DSKE_BAD_POINTER;
    // Set before any early return, so that a close after a declined open finds no handle and does
    // nothing.
    nt->nt_drive = INVALID_HANDLE;
    nt->nt_forcehead = -1;
    nt->nt_doublestep = 0;
    char device[64];
    // The length test comes first because drive_device copies with snprintf, which would cut a
    // longer name short and could open another device than the one asked for. Names of up to 63
    // characters fit with their terminator.
    if (std::strlen(name) >= sizeof device || !drive_device(name, device, sizeof device)) return DSKE_REJECTED;
    if (!fdrawcmd_present()) return DSKE_REJECTED;
    // No real cylinder equals this, so the first command on a new handle has to seek.
    nt->nt_cylinder = ~0u;
    // Share mode 0 keeps other programs from opening the drive while this handle lives, so nobody
    // else moves the head behind nt_cylinder through this device.
    nt->nt_drive = api().create_file(device, W_GENERIC_READ | W_GENERIC_WRITE, 0, W_OPEN_EXISTING, 0);
    // Access denied is reported as a system error, while every other failure declines the name.
    if (nt->nt_drive == INVALID_HANDLE)
        return api().last_error() == W_ERROR_ACCESS_DENIED ? DSKE_SYSTEM : DSKE_REJECTED;
    return DSKE_OK;
}

dsk_err_t ntwdm_close(DSK_DRIVER *d) {
    NTWDM_DSK_DRIVER *nt = self_of(d);
    if (!nt) return DSKE_BAD_POINTER;
    // Closing twice, or after a failed open, succeeds without a system call.
    if (nt->nt_drive == INVALID_HANDLE) return DSKE_OK;
    const bool ok = api().close_handle(nt->nt_drive);
    nt->nt_drive = INVALID_HANDLE;
    return ok ? DSKE_OK : DSKE_SYSTEM;
}

// The handle of a slot that talks to the drive, or the error to return.
dsk_err_t drive_of(DSK_DRIVER *d, NTWDM_DSK_DRIVER **nt) {
    *nt = self_of(d);
    // A wrong handle and a closed drive get different errors; on either, callers must not go on to
    // use the record.
    if (!*nt) return DSKE_BAD_POINTER;
    return (*nt)->nt_drive == INVALID_HANDLE ? DSKE_NOT_READY : DSKE_OK;
}

dsk_err_t ntwdm_xread(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                      dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size,
                      int *deleted) {
    NTWDM_DSK_DRIVER *nt = nullptr;
    if (!g || !buf) return DSKE_BAD_POINTER;
    dsk_err_t err = drive_of(d, &nt);
    if (err || (err = prepare(nt, g, cylinder))) return err;
    std::vector<uint8_t> data;
    if (!take_buffer(&data, sector_size)) return DSKE_NO_MEMORY;
    const Block blk = rw_block(nt, g, head, cyl_expected, head_expected, sector, sector_size);
    // A null pointer or a zero flag asks for ordinary sectors; a non-zero one selects the command
    // for sectors with a deleted data mark.
    const uint32_t code = (deleted && *deleted) ? IOCTL_READ_DELETED : IOCTL_READ_DATA;
    // The error is kept rather than returned at once, so that the copy below still runs. Errors
    // before this point leave the caller's buffer untouched.
    if (!control(nt->nt_drive, code, blk.b, sizeof blk.b, data.data(), uint32_t(data.size()))) err = host_error();
    // What came is handed over even when the data field failed its CRC.
    std::memcpy(buf, data.data(), data.size());
    return err;
}

dsk_err_t ntwdm_xwrite(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                       dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size,
                       int deleted) {
    NTWDM_DSK_DRIVER *nt = nullptr;
    if (!g || !buf) return DSKE_BAD_POINTER;
    dsk_err_t err = drive_of(d, &nt);
    if (err || (err = prepare(nt, g, cylinder))) return err;
    std::vector<uint8_t> data;
    if (!take_buffer(&data, sector_size)) return DSKE_NO_MEMORY;
    std::memcpy(data.data(), buf, sector_size);
    const Block blk = rw_block(nt, g, head, cyl_expected, head_expected, sector, sector_size);
    const uint32_t code = deleted ? IOCTL_WRITE_DELETED : IOCTL_WRITE_DATA;
    // The sector travels to the drive in the request's second buffer.
    if (!control(nt->nt_drive, code, blk.b, sizeof blk.b, data.data(), uint32_t(data.size()))) return host_error();
    return DSKE_OK;
}

dsk_err_t ntwdm_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                     dsk_psect_t sector) {
    if (!g) return DSKE_BAD_POINTER;
    // The physical cylinder and head double as the expected ID, and the null flag pointer asks for
    // ordinary data.
    return ntwdm_xread(d, g, buf, cylinder, head, cylinder, head, sector, g->dg_secsize, nullptr);
}

dsk_err_t ntwdm_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                      dsk_psect_t sector) {
    if (!g) return DSKE_BAD_POINTER;
    return ntwdm_xwrite(d, g, buf, cylinder, head, cylinder, head, sector, g->dg_secsize, 0);
}

dsk_err_t ntwdm_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head, const DSK_FORMAT *headers,
                       unsigned char filler) {
    NTWDM_DSK_DRIVER *nt = nullptr;
    if (!g || !headers) return DSKE_BAD_POINTER;
    dsk_err_t err = drive_of(d, &nt);
    if (err || (err = check_rate(nt, g))) return err;
    // Flags, head select, N, sectors, gap, filler, then C, H, R, N a sector.
    std::vector<uint8_t> blk;
    // Six bytes of header and four for each sector: nine sectors make a block of 42 bytes.
    if (!take_buffer(&blk, 6 + 4 * size_t(g->dg_sectors))) return DSKE_NO_MEMORY;
    blk[0] = g->dg_fm ? 0 : FLAG_MFM;
    blk[1] = head_select(nt, head);
    blk[2] = dsk_get_psh(g->dg_secsize);
    blk[3] = uint8_t(g->dg_sectors);
    blk[4] = g->dg_fmtgap;
    blk[5] = filler;
    for (size_t i = 0; i < g->dg_sectors; ++i) {
        // The entries follow the caller's order, which becomes the order of the sectors on the
        // track. Entry 2 starts at byte 14.
        uint8_t *id = &blk[6 + 4 * i];
        id[0] = uint8_t(headers[i].fmt_cylinder);
        id[1] = uint8_t(headers[i].fmt_head);
        id[2] = uint8_t(headers[i].fmt_sector);
        id[3] = dsk_get_psh(headers[i].fmt_secsize);
    }
    // The seek waits until the block is complete, so running out of memory leaves the head where
    // it was.
    if ((err = seek_if_moved(nt, cylinder))) return err;
    return control(nt->nt_drive, IOCTL_FORMAT_TRACK, blk.data(), uint32_t(blk.size())) ? DSKE_OK : host_error();
}

dsk_err_t ntwdm_secid(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head, DSK_FORMAT *result) {
    NTWDM_DSK_DRIVER *nt = nullptr;
    if (!g || !result) return DSKE_BAD_POINTER;
    dsk_err_t err = drive_of(d, &nt);
    if (err || (err = prepare(nt, g, cylinder))) return err;
    // Only the MFM bit applies, since reading an ID involves neither a second side nor skipped
    // sectors.
    const uint8_t in[2] = {uint8_t(g->dg_fm ? 0 : FLAG_MFM), head_select(nt, head)};
    uint8_t out[kResultBytes] = {};
    if (!control(nt->nt_drive, IOCTL_READ_ID, in, sizeof in, out, sizeof out)) return host_error();
    result->fmt_cylinder = out[3];
    result->fmt_head = out[4];
    result->fmt_sector = out[5];
    // Inverse of the size code: N = 2 gives 512. The mask keeps the shift below 32, beyond which
    // it would be undefined, whatever byte the disc holds.
    result->fmt_secsize = 128u << (out[6] & 0x1F);
    return DSKE_OK;
}

// Always sends the seek, even to the cylinder already recorded, unlike the commands that go
// through prepare. The geometry is only tested for null.
dsk_err_t ntwdm_xseek(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t) {
    NTWDM_DSK_DRIVER *nt = nullptr;
    if (!g) return DSKE_BAD_POINTER;
    const dsk_err_t err = drive_of(d, &nt);
    return err ? err : seek_to(nt, cylinder);
}

// READ TRACK reads the sectors in the order they pass the head, from the
// index hole, whatever their IDs say.
dsk_err_t ntwdm_xtread(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                       dsk_pcyl_t cyl_expected, dsk_phead_t head_expected) {
    NTWDM_DSK_DRIVER *nt = nullptr;
    if (!g || !buf) return DSKE_BAD_POINTER;
    dsk_err_t err = drive_of(d, &nt);
    if (err || (err = prepare(nt, g, cylinder))) return err;
    std::vector<uint8_t> data;
    // The caller's buffer must hold the whole track: nine sectors of 512 bytes need 4608.
    if (!take_buffer(&data, size_t(g->dg_sectors) * g->dg_secsize)) return DSKE_NO_MEMORY;
    // SK is masked out, so the skip setting of the geometry has no effect here. The sector number
    // starts at the geometry's base and end of track is base plus count: nine sectors from 1 give
    // 10.
    const Block blk = {{uint8_t(mode_flags(g) & (FLAG_MT | FLAG_MFM)), head_select(nt, head), uint8_t(cyl_expected),
                        uint8_t(head_expected), uint8_t(g->dg_secbase), dsk_get_psh(g->dg_secsize),
                        uint8_t(g->dg_sectors + g->dg_secbase), g->dg_rwgap, 0xFF}};
    if (!control(nt->nt_drive, IOCTL_READ_TRACK, blk.b, sizeof blk.b, data.data(), uint32_t(data.size())))
        err = host_error();
    // As with single sectors, the data is copied even when the request failed, and the error is
    // returned beside it.
    std::memcpy(buf, data.data(), data.size());
    return err;
}

dsk_err_t ntwdm_tread(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head) {
    return ntwdm_xtread(d, g, buf, cylinder, head, cylinder, head);
}

// SENSE DRIVE STATUS: ST3 straight from the drive.
dsk_err_t ntwdm_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t head, unsigned char *result) {
    NTWDM_DSK_DRIVER *nt = nullptr;
    if (!g || !result) return DSKE_BAD_POINTER;
    const dsk_err_t err = drive_of(d, &nt);
    if (err) return err;
    const uint8_t in = head_select(nt, head);
    uint8_t st3 = 0;
    // The status goes to a local first, so a failure leaves the caller's byte unchanged.
    if (!control(nt->nt_drive, IOCTL_SENSE_DRIVE, &in, 1, &st3, 1)) return host_error();
    *result = st3;
    return DSKE_OK;
}

// "ST3" is answered but not listed.
constexpr const char *option_names[] = {"HEAD", "DOUBLESTEP", "ST0", "ST1", "ST2", "ST3"};
// Enumeration stops here, one short of the table, so the unlisted name has to stay last.
constexpr int kListedOptions = 5;

// The position found is what the set and get switches work on, so reordering the names means
// changing their cases too. The match is exact, including case.
int option_index(const char *name) {
    for (int i = 0; i < int(std::size(option_names)); ++i)
        if (std::strcmp(name, option_names[i]) == 0) return i;
    return -1;
}

dsk_err_t ntwdm_option_enum(DSK_DRIVER *d, int index, char **name) {
    if (!self_of(d) || !name) return DSKE_BAD_POINTER;
    if (index < 0 || index >= kListedOptions) return DSKE_NO_OPTION;
    *name = const_cast<char *>(option_names[index]);
    return DSKE_OK;
}

dsk_err_t ntwdm_option_set(DSK_DRIVER *d, const char *name, int value) {
    NTWDM_DSK_DRIVER *nt = self_of(d);
    if (!nt || !name) return DSKE_BAD_POINTER;
    switch (option_index(name)) {
        case 0:
            // -1 ends the forcing and returns to the head given in each call.
            if (value < -1 || value > 1) return DSKE_BAD_OPTION_VALUE;
            nt->nt_forcehead = value;
            return DSKE_OK;
        case 1:
            if (value < 0 || value > 1) return DSKE_BAD_OPTION_VALUE;
            nt->nt_doublestep = value;
            return DSKE_OK;
        case -1: return DSKE_NO_OPTION;
        default: return DSKE_BAD_OPTION_VALUE;  // the status bytes are read only
    }
}

dsk_err_t ntwdm_option_get(DSK_DRIVER *d, const char *name, int *value) {
    NTWDM_DSK_DRIVER *nt = self_of(d);
    if (!nt || !name) return DSKE_BAD_POINTER;
    const int index = option_index(name);
    if (index < 0) return DSKE_NO_OPTION;
    // Without a place for the value, the call only tells whether the option exists, and the drive
    // is not asked.
    if (!value) return DSKE_OK;
    switch (index) {
        case 0: *value = nt->nt_forcehead; return DSKE_OK;
        case 1: *value = nt->nt_doublestep; return DSKE_OK;
        // Sent without an input block, so no head is selected here, whereas ntwdm_status passes
        // one.
        case 5: {
            uint8_t st3 = 0;
            if (!control(nt->nt_drive, IOCTL_SENSE_DRIVE, nullptr, 0, &st3, 1)) return DSKE_SYSTEM;
            *value = st3;
            return DSKE_OK;
        }
        default: {
            uint8_t result[kResultBytes] = {};
            if (!control(nt->nt_drive, IOCTL_GET_RESULT, nullptr, 0, result, sizeof result)) return DSKE_SYSTEM;
            *value = result[index - 2];
            return DSKE_OK;
        }
    }
}

}  // namespace

// Creating is the same as opening, since the drive is there either way. The size given must be
// that of the full record, because self_of hands it out as one.
extern "C" const DRV_CLASS dc_ntwdm = {
    .dc_selfsize = sizeof(NTWDM_DSK_DRIVER),
    .dc_drvname = "ntwdm",
    .dc_description = "NT WDM floppy driver",
    .dc_open = ntwdm_open,
    .dc_creat = ntwdm_open,
    .dc_close = ntwdm_close,
    .dc_read = ntwdm_read,
    .dc_write = ntwdm_write,
    .dc_format = ntwdm_format,
    .dc_getgeom = nullptr,
    .dc_secid = ntwdm_secid,
    .dc_xseek = ntwdm_xseek,
    .dc_status = ntwdm_status,
    .dc_xread = ntwdm_xread,
    .dc_xwrite = ntwdm_xwrite,
    .dc_tread = ntwdm_tread,
    .dc_xtread = ntwdm_xtread,
    .dc_option_enum = ntwdm_option_enum,
    .dc_option_set = ntwdm_option_set,
    .dc_option_get = ntwdm_option_get,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};
