// Real floppy drives on Linux: the kernel's floppy block device (major 2)
// and its raw-command request, so every disc operation is one uPD765 command
// and discs the kernel's own block layer cannot read (odd sector sizes, IDs
// from 0x41 or 0xC1, FM, deleted data) are reachable sector by sector.
#include "drvlinux.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <vector>

namespace plinth::floppy {
// One pointer for the whole process: setting it redirects the requests of every open handle.
IoctlFn ioctl_hook = nullptr;
}

namespace {

using plinth::floppy::ioctl_hook;

constexpr unsigned kFloppyMajor = 2;

// uPD765 command bits and result bits.
constexpr unsigned char CMD_MT = 0x80, CMD_MFM = 0x40, CMD_SK = 0x20;
// The command bytes carry each optional bit they support already set (0xE6 is MT, MFM and SK over
// opcode 0x06), because mode_bits can only clear bits.
constexpr unsigned char CMD_READ_DATA = 0xE6, CMD_READ_DELETED = 0xEC;
constexpr unsigned char CMD_WRITE_DATA = 0xC5, CMD_WRITE_DELETED = 0xC9;
// READ ID has no MT or SK bit; a controller that checks them refuses it.
constexpr unsigned char CMD_FORMAT = 0x4D, CMD_READ_ID = 0x4A;
constexpr unsigned char CMD_SEEK = 0x0F, CMD_SENSE_DRIVE = 0x04;
// READ TRACK comes in two ready-made bytes because linux_xtread picks by dg_fm alone and does not
// go through mode_bits.
constexpr unsigned char CMD_READ_TRACK_MFM = 0x62, CMD_READ_TRACK_FM = 0x22;
constexpr unsigned char ST0_ABNORMAL = 0x40;
constexpr unsigned char ST2_CONTROL_MARK = 0x40;

// The entry points test the result for null and answer it with DSKE_BAD_POINTER.
LINUX_DSK_DRIVER *self_of(DSK_DRIVER *d) { return plinth::as<LINUX_DSK_DRIVER>(d, dc_floppy); }

// Only ioctl requests pass through here; stat, open and close are real calls even with a hook in
// place. The hook is looked up on each request, so it may change while a handle is open.
int kernel(int fd, unsigned long request, void *arg) {
    return ioctl_hook ? ioctl_hook(fd, request, arg) : ::ioctl(fd, request, arg);
}

// The rate field is the controller's data-rate select code.
unsigned char get_rate(const DSK_GEOMETRY *g) {
    // The codes 0, 1, 2 and 3 select 500, 300, 250 and 1000 kbit/s for MFM. A rate not listed
    // counts as SD.
    switch (g->dg_datarate) {
        case RATE_HD: return 0;
        case RATE_DD: return 1;
        case RATE_ED: return 3;
        default: return 2;
    }
}

// Builds the second command byte: bit 2 is the side, bits 0-1 the unit, so side 1 of unit 1 is
// 0x05. A forced head changes only this physical side; the head number looked for in sector IDs is
// a separate command byte and stays what the caller gave.
unsigned char encode_head(const LINUX_DSK_DRIVER *lx, dsk_phead_t head) {
    const dsk_phead_t h = lx->lx_forcehead >= 0 ? dsk_phead_t(lx->lx_forcehead) : head;
    // The kernel selects and spins up the drive, but sends our command bytes
    // as they are: the controller takes the unit from them, so without it
    // every command on B: would go to A:.
    return uint8_t((h ? 0x04 : 0x00) | (lx->lx_unit & 3));
}

// With double stepping, cylinder 20 of the disc lies at drive track 40. Only the head position is
// doubled; the cylinder in the sector IDs is still 20.
dsk_pcyl_t kernel_track(const LINUX_DSK_DRIVER *lx, dsk_pcyl_t cylinder) {
    return lx->lx_doublestep ? cylinder * 2 : cylinder;
}

// The N byte of commands and sector IDs; linux_secid goes the other way with 128 << N.
unsigned char size_code(size_t secsize) { return dsk_get_psh(secsize); }

// The command byte's MT, MFM and SK bits, cleared as the geometry asks.
unsigned char mode_bits(const DSK_GEOMETRY *g) {
    // Starts with all bits set so that ANDing with a command byte leaves its opcode whole. FM with
    // no skipping gives 0x9F, which turns READ DATA 0xE6 into 0x86. Bits a command lacks stay
    // clear: WRITE DATA 0xC5 has no SK, so dg_noskip does not alter it.
    unsigned char base = 0xFF;
    if (g->dg_noskip) base &= uint8_t(~CMD_SK);
    if (g->dg_fm) base &= uint8_t(~CMD_MFM);
    if (g->dg_nomulti) base &= uint8_t(~CMD_MT);
    return base;
}

// The first matching bit wins, so the order of the tests is the order of precedence. With ST1 =
// 0x04 and ST2 = 0x10 the answer is DSKE_NO_DATA, and the wrong-cylinder bit in ST2 is not
// reached. A bit not tested here, such as ST1 0x80 alone, ends as DSKE_UNKNOWN.
dsk_err_t xlt_error(const unsigned char *st) {
    if (st[0] & 0x08) return DSKE_NOT_READY;
    if (st[0] & 0x10) return DSKE_EQUIPMENT_CHECK;
    if (st[1] & 0x10) return DSKE_OVERRUN;
    if (st[1] & 0x20) return DSKE_DATA_ERROR;
    if (st[1] & 0x04) return DSKE_NO_DATA;
    if (st[1] & 0x02) return DSKE_READ_ONLY;
    if (st[1] & 0x01) return DSKE_NO_ADDRESS_MARK;
    if (st[2] & 0x20) return DSKE_DATA_ERROR;
    if (st[2] & 0x10) return DSKE_SEEK_FAIL;
    if (st[2] & 0x40) return DSKE_NO_DATA;
    if (st[2] & 0x02) return DSKE_SEEK_FAIL;
    if (st[2] & 0x01) return DSKE_NO_ADDRESS_MARK;
    return DSKE_UNKNOWN;
}

// One raw command, built from a cleared record.
struct RawCommand {
    floppy_raw_cmd rc;
    // Fields not filled in later reach the kernel as zero. cmd_count grows with the list, so the
    // number of bytes given is the length of the command sent.
    RawCommand(unsigned flags, std::initializer_list<unsigned char> bytes) {
        std::memset(&rc, 0, sizeof rc);
        rc.flags = flags;
        for (unsigned char b : bytes) rc.cmd[rc.cmd_count++] = b;
    }
    // Stores only the pointer, so the buffer must stay alive until run returns. Commands without a
    // data phase leave this call out.
    void transfer(void *buf, size_t len) {
        rc.data = buf;
        rc.length = long(len);
    }
};

// The kernel keeps its own idea of the disc's geometry (for seeks and the
// block layer); tell it when the caller's differs from the last one sent.
dsk_err_t check_geom(LINUX_DSK_DRIVER *lx, const DSK_GEOMETRY *g) {
    // Only the three counts are compared. A change of rate, gap or sector size alone sends
    // nothing, since each raw command carries those itself.
    if (g->dg_cylinders == lx->lx_geom.dg_cylinders && g->dg_sectors == lx->lx_geom.dg_sectors &&
        g->dg_heads == lx->lx_geom.dg_heads)
        return DSKE_OK;
    floppy_struct fs{};
    // The total over the whole disc: 40 cylinders, 1 head and 9 sectors give 360.
    fs.size = g->dg_cylinders * g->dg_heads * g->dg_sectors;
    fs.sect = g->dg_sectors;
    fs.head = g->dg_heads;
    fs.track = g->dg_cylinders;
    // Double stepping is not announced here; kernel_track applies it to each raw command.
    fs.stretch = 0;
    fs.gap = g->dg_rwgap;
    fs.rate = get_rate(g);
    fs.spec1 = 0xDF;
    fs.fmt_gap = g->dg_fmtgap;
    fs.name = nullptr;
    if (kernel(lx->lx_fd, FDSETPRM, &fs) < 0) return DSKE_SYSTEM;
    // Remembered only after the kernel has accepted it, so a refused geometry is sent again on the
    // next call.
    lx->lx_geom = *g;
    return DSKE_OK;
}

// Sends the command on `cylinder`, seeking there first when the drive was
// last somewhere else, and turns the result bytes into an error code.
dsk_err_t run(LINUX_DSK_DRIVER *lx, const DSK_GEOMETRY *g, RawCommand &cmd, dsk_pcyl_t cylinder) {
    if (cylinder != lx->lx_cylinder) cmd.rc.flags |= FD_RAW_NEED_SEEK;
    // This is the drive's own track for positioning; the cylinder expected in the sector IDs is
    // already among the command bytes.
    cmd.rc.track = int(kernel_track(lx, cylinder));
    cmd.rc.rate = get_rate(g);
    if (kernel(lx->lx_fd, FDRAWCMD, &cmd.rc) < 0) return DSKE_SYSTEM;
    // Stored before the result is judged, so the bytes of a failed command can be read through the
    // ST0 to ST2 options. When the request itself fails they keep the values of an earlier
    // command.
    std::memcpy(lx->lx_status, cmd.rc.reply, sizeof lx->lx_status);
    if (cmd.rc.reply[0] & ST0_ABNORMAL) return xlt_error(cmd.rc.reply);
    lx->lx_cylinder = cylinder;
    return DSKE_OK;
}

// Serves both open and create, as the device must exist already and nothing is written to the disc
// here.
dsk_err_t linux_open(DSK_DRIVER *d, const char *name) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !name) return DSKE_BAD_POINTER;
    // Set before any rejection, so that closing a refused handle does nothing and the disc
    // operations answer DSKE_NOT_READY.
    lx->lx_fd = -1;
    lx->lx_forcehead = -1;
    lx->lx_doublestep = 0;
    if (plinth::held_as_file(d, name)) return DSKE_REJECTED;
    struct stat st {};
    if (::stat(name, &st) != 0 || !S_ISBLK(st.st_mode) || major(st.st_rdev) != kFloppyMajor) return DSKE_REJECTED;
    // Matches no real cylinder, so the first command has to seek.
    lx->lx_cylinder = ~0u;
    lx->lx_unit = minor(st.st_rdev) & 3;  // above the unit: format type, second controller
    // Without blocking, so an empty drive still opens and reports itself
    // through the controller's status.
    lx->lx_fd = ::open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Any failure of the read-write open leads to this second, read-only try; only when that fails
    // too is DSKE_SYSTEM returned.
    if (lx->lx_fd < 0) {
        lx->lx_readonly = 1;
        lx->lx_fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    return lx->lx_fd < 0 ? DSKE_SYSTEM : DSKE_OK;
}

dsk_err_t linux_close(DSK_DRIVER *d) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx) return DSKE_BAD_POINTER;
    if (lx->lx_fd < 0) return DSKE_OK;
    const int rc = ::close(lx->lx_fd);
    // Cleared even when close reports an error: Linux has released the number by then, and closing
    // it again could hit a file opened since.
    lx->lx_fd = -1;
    return rc ? DSKE_SYSTEM : DSKE_OK;
}

// `cylinder` and `head` say where the drive reads, while `cyl_expected`, `head_expected` and
// `sector` are what the sector's ID must contain. The two sets differ on discs whose IDs do not
// match their physical place.
dsk_err_t linux_xread(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                      dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size,
                      int *deleted) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !g || !buf) return DSKE_BAD_POINTER;
    if (lx->lx_fd < 0) return DSKE_NOT_READY;
    dsk_err_t err = DSKE_OK;
    if ((err = check_geom(lx, g)) != DSKE_OK) return err;
    const unsigned char op = (deleted && *deleted) ? CMD_READ_DELETED : CMD_READ_DATA;
    // After the opcode and head bytes come C, H, R, N, the last sector, the gap and the data
    // length. Giving `sector` as the last sector too keeps the command to one sector. The length
    // byte matters to the controller only when N is 0, so larger sizes are capped at 255 (128
    // stays 128, 512 becomes 255).
    RawCommand cmd(FD_RAW_READ | FD_RAW_INTR,
                   {uint8_t(mode_bits(g) & op), encode_head(lx, head), uint8_t(cyl_expected), uint8_t(head_expected),
                    uint8_t(sector), size_code(g->dg_secsize), uint8_t(sector), g->dg_rwgap,
                    uint8_t(sector_size > 255 ? 255 : sector_size)});
    // `sector_size` sets how many bytes move and must fit the buffer; N comes from the geometry.
    cmd.transfer(buf, sector_size);
    err = run(lx, g, cmd, cylinder);
    // After a failed request lx_status still belongs to an earlier command, so the caller's flag
    // is left alone.
    if (deleted && err != DSKE_SYSTEM) *deleted = (lx->lx_status[2] & ST2_CONTROL_MARK) ? 1 : 0;
    return err;
}

// Works as linux_xread does with the data going the other way; `deleted` is only an input here and
// chooses the data mark written.
dsk_err_t linux_xwrite(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                       dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector, size_t sector_size,
                       int deleted) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !g || !buf) return DSKE_BAD_POINTER;
    if (lx->lx_fd < 0) return DSKE_NOT_READY;
    dsk_err_t err = DSKE_OK;
    if ((err = check_geom(lx, g)) != DSKE_OK) return err;
    const unsigned char op = deleted ? CMD_WRITE_DELETED : CMD_WRITE_DATA;
    RawCommand cmd(FD_RAW_WRITE | FD_RAW_INTR,
                   {uint8_t(mode_bits(g) & op), encode_head(lx, head), uint8_t(cyl_expected), uint8_t(head_expected),
                    uint8_t(sector), size_code(g->dg_secsize), uint8_t(sector), g->dg_rwgap,
                    uint8_t(sector_size > 255 ? 255 : sector_size)});
    // The kernel only reads from the buffer of a write.
    cmd.transfer(const_cast<void *>(buf), sector_size);
    return run(lx, g, cmd, cylinder);
}

dsk_err_t linux_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                     dsk_psect_t sector) {
    // Checked here because dg_secsize is read before linux_xread makes its own check.
    if (!g) return DSKE_BAD_POINTER;
    // Expects IDs that match the physical place: cylinder 5, head 1 looks for C = 5, H = 1. Other
    // discs need linux_xread.
    return linux_xread(d, g, buf, cylinder, head, cylinder, head, sector, g->dg_secsize, nullptr);
}

dsk_err_t linux_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                      dsk_psect_t sector) {
    if (!g) return DSKE_BAD_POINTER;
    return linux_xwrite(d, g, buf, cylinder, head, cylinder, head, sector, g->dg_secsize, 0);
}

// Formats one track. `headers` must hold dg_sectors entries, and their order is the order of the
// sectors on the track, so interleave and unusual IDs are up to the caller.
dsk_err_t linux_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head, const DSK_FORMAT *headers,
                       unsigned char filler) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !g || !headers) return DSKE_BAD_POINTER;
    if (lx->lx_fd < 0) return DSKE_NOT_READY;
    dsk_err_t err = DSKE_OK;
    if ((err = check_geom(lx, g)) != DSKE_OK) return err;
    // The controller fetches one C, H, R, N quadruple per sector as it goes.
    std::vector<unsigned char> ids;
    try {
        // Nine sectors take 36 bytes. Running out of memory becomes an error code, so that no
        // exception leaves through the driver table.
        ids.resize(size_t(g->dg_sectors) * 4);
    } catch (const std::bad_alloc &) { return DSKE_NO_MEMORY; }
    for (size_t i = 0; i < g->dg_sectors; ++i) {
        ids[i * 4 + 0] = uint8_t(headers[i].fmt_cylinder);
        ids[i * 4 + 1] = uint8_t(headers[i].fmt_head);
        ids[i * 4 + 2] = uint8_t(headers[i].fmt_sector);
        ids[i * 4 + 3] = size_code(headers[i].fmt_secsize);
    }
    RawCommand cmd(FD_RAW_WRITE | FD_RAW_INTR,
                   {uint8_t(mode_bits(g) & CMD_FORMAT), encode_head(lx, head), size_code(g->dg_secsize),
                    uint8_t(g->dg_sectors), g->dg_fmtgap, filler});
    cmd.transfer(ids.data(), ids.size());
    return run(lx, g, cmd, cylinder);
}

// Reports whichever sector ID the controller meets next, so repeated calls can return different
// sectors. `result` is untouched on failure.
dsk_err_t linux_secid(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head, DSK_FORMAT *result) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !g || !result) return DSKE_BAD_POINTER;
    if (lx->lx_fd < 0) return DSKE_NOT_READY;
    dsk_err_t err = DSKE_OK;
    if ((err = check_geom(lx, g)) != DSKE_OK) return err;
    RawCommand cmd(FD_RAW_INTR, {uint8_t(mode_bits(g) & CMD_READ_ID), encode_head(lx, head)});
    if ((err = run(lx, g, cmd, cylinder)) != DSKE_OK) return err;
    // Result bytes 0 to 2 are the status; C, H, R and N follow, and run leaves them in the command
    // record.
    result->fmt_cylinder = cmd.rc.reply[3];
    result->fmt_head = cmd.rc.reply[4];
    result->fmt_sector = cmd.rc.reply[5];
    // N = 2 gives 512. The mask keeps the shift count below 32.
    result->fmt_secsize = 128u << (cmd.rc.reply[6] & 0x1F);
    return DSKE_OK;
}

dsk_err_t linux_xseek(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t cylinder, dsk_phead_t head) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !g) return DSKE_BAD_POINTER;
    if (lx->lx_fd < 0) return DSKE_NOT_READY;
    // The seek flag is set outright, so the drive is positioned even when lx_cylinder already
    // matches. The third byte is the physical track, doubled when double stepping, unlike the ID
    // cylinder other commands carry.
    RawCommand cmd(FD_RAW_INTR | FD_RAW_NEED_SEEK,
                   {CMD_SEEK, encode_head(lx, head), uint8_t(kernel_track(lx, cylinder))});
    return run(lx, g, cmd, cylinder);
}

// Reads a track's sectors with one command. The buffer must hold dg_sectors * dg_secsize bytes,
// 4608 for nine sectors of 512.
dsk_err_t linux_xtread(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head,
                       dsk_pcyl_t cyl_expected, dsk_phead_t head_expected) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !g || !buf) return DSKE_BAD_POINTER;
    if (lx->lx_fd < 0) return DSKE_NOT_READY;
    dsk_err_t err = DSKE_OK;
    if ((err = check_geom(lx, g)) != DSKE_OK) return err;
    RawCommand cmd(FD_RAW_READ | FD_RAW_INTR,
                   {g->dg_fm ? CMD_READ_TRACK_FM : CMD_READ_TRACK_MFM, encode_head(lx, head), uint8_t(cyl_expected),
                    uint8_t(head_expected), uint8_t(g->dg_secbase), size_code(g->dg_secsize),
                    uint8_t(g->dg_sectors + g->dg_secbase), g->dg_rwgap, 0xFF});
    cmd.transfer(buf, size_t(g->dg_sectors) * g->dg_secsize);
    return run(lx, g, cmd, cylinder);
}

dsk_err_t linux_tread(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t cylinder, dsk_phead_t head) {
    return linux_xtread(d, g, buf, cylinder, head, cylinder, head);
}

// SENSE DRIVE STATUS answers with ST3 at once and raises no interrupt.
dsk_err_t linux_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t head, unsigned char *result) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !g || !result) return DSKE_BAD_POINTER;
    if (lx->lx_fd < 0) return DSKE_NOT_READY;
    // Sent without run, which would take the single result byte for ST0: bit 6 of ST3 means write
    // protected and would pass for an abnormal end. It also leaves lx_status and the known
    // cylinder as they were.
    RawCommand cmd(0, {CMD_SENSE_DRIVE, encode_head(lx, head)});
    cmd.rc.rate = get_rate(g);
    if (kernel(lx->lx_fd, FDRAWCMD, &cmd.rc) < 0) return DSKE_SYSTEM;
    *result = cmd.rc.reply[0];
    return DSKE_OK;
}

// Positions matter: linux_option_set and linux_option_get switch on them, and entries from 2 on
// map to lx_status. A new name must be matched in both.
constexpr const char *option_names[] = {"HEAD", "DOUBLESTEP", "ST0", "ST1", "ST2", "ST3"};

// The comparison is case-sensitive: "head" is not found.
int option_index(const char *name) {
    for (int i = 0; i < int(std::size(option_names)); ++i)
        if (std::strcmp(name, option_names[i]) == 0) return i;
    return -1;
}

// Callers count up from 0 until DSKE_NO_OPTION, here at 6. The name returned is a constant that
// must be neither changed nor freed.
dsk_err_t linux_option_enum(DSK_DRIVER *d, int index, char **name) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !name) return DSKE_BAD_POINTER;
    if (index < 0 || index >= int(std::size(option_names))) return DSKE_NO_OPTION;
    *name = const_cast<char *>(option_names[index]);
    return DSKE_OK;
}

dsk_err_t linux_option_set(DSK_DRIVER *d, const char *name, int value) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !name) return DSKE_BAD_POINTER;
    switch (option_index(name)) {
        case 0:
            // -1 ends the forcing and gives each call its own head again.
            if (value < -1 || value > 1) return DSKE_BAD_OPTION_VALUE;
            lx->lx_forcehead = value;
            return DSKE_OK;
        case 1:
            if (value < 0 || value > 1) return DSKE_BAD_OPTION_VALUE;
            lx->lx_doublestep = value;
            return DSKE_OK;
        case -1: return DSKE_NO_OPTION;
        default: return DSKE_BAD_OPTION_VALUE;  // the result bytes are read only
    }
}

dsk_err_t linux_option_get(DSK_DRIVER *d, const char *name, int *value) {
    LINUX_DSK_DRIVER *lx = self_of(d);
    if (!lx || !name) return DSKE_BAD_POINTER;
    const int index = option_index(name);
    if (index < 0) return DSKE_NO_OPTION;
    // A null `value` only asks whether the option exists.
    if (!value) return DSKE_OK;
    switch (index) {
        case 0: *value = lx->lx_forcehead; break;
        case 1: *value = lx->lx_doublestep; break;
        // ST1 has index 3 and so reads lx_status[1].
        default: *value = lx->lx_status[index - 2]; break;
    }
    return DSKE_OK;
}

}  // namespace

// The functions above are reached through this table. Null entries are operations this driver does
// not provide. Designated initializers must keep the member order of DRV_CLASS in C++.
extern "C" const DRV_CLASS dc_floppy = {
    .dc_selfsize = sizeof(LINUX_DSK_DRIVER),
    .dc_drvname = "floppy",
    .dc_description = "Linux floppy driver",
    .dc_open = linux_open,
    .dc_creat = linux_open,
    .dc_close = linux_close,
    .dc_read = linux_read,
    .dc_write = linux_write,
    .dc_format = linux_format,
    .dc_getgeom = nullptr,
    .dc_secid = linux_secid,
    .dc_xseek = linux_xseek,
    .dc_status = linux_status,
    .dc_xread = linux_xread,
    .dc_xwrite = linux_xwrite,
    .dc_tread = linux_tread,
    .dc_xtread = linux_xtread,
    .dc_option_enum = linux_option_enum,
    .dc_option_set = linux_option_set,
    .dc_option_get = linux_option_get,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};
