// The floppy driver's controller commands, seen through a stand-in for the
// kernel that records each request and answers with chosen result bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ferrule/file.h>

#include "core/imagefile.h"
#include "drives/drvlinux.h"

namespace {

// The request is copied as the driver passed it, before any reply is filled in. Its data pointer
// still refers to the caller's buffer, so tests look at the bytes saved in data instead.
struct Sent {
    floppy_raw_cmd rc;
    std::vector<uint8_t> data;  // what a write or format handed over
};

// A value-initialized Kernel answers every raw command with seven zero bytes, which the driver
// takes as success. The reply stays in force until a test changes it, while fail is used up by one
// command.
struct Kernel {
    std::vector<Sent> commands;
    std::vector<floppy_struct> params;
    unsigned char reply[7] = {};
    unsigned reply_count = 7;
    int fail = 0;  // errno for the next raw command
};
// The hook is a plain function with no context argument, so this pointer is how it reaches the
// running fixture's record.
Kernel *kernel = nullptr;

// Answers as ioctl does, with 0 or with -1 and errno. Geometry requests are recorded apart from
// raw commands, so a test can count commands without allowing for a geometry that went ahead of
// them.
int fake_ioctl(int, unsigned long request, void *arg) {
    if (request == FDSETPRM) {
        kernel->params.push_back(*static_cast<floppy_struct *>(arg));
        return 0;
    }
    if (request != FDRAWCMD) return errno = ENOTTY, -1;
    auto *rc = static_cast<floppy_raw_cmd *>(arg);
    Sent s{*rc, {}};
    // For a write or a format the driver's buffer has to be copied during the call, because the
    // caller may reuse or free it afterwards. Exactly length bytes are read, so the buffer must
    // hold at least that many. For other commands data stays empty.
    if (rc->flags & FD_RAW_WRITE) {
        const auto *p = static_cast<const uint8_t *>(rc->data);
        s.data.assign(p, p + rc->length);
    }
    // Recorded before the failure check, so a command that is made to fail still counts as sent.
    kernel->commands.push_back(s);
    // The exchange clears fail as it reports it, so the next command succeeds again. The reply
    // fields are left untouched on this path.
    if (kernel->fail) return errno = std::exchange(kernel->fail, 0), -1;
    rc->reply_count = uint8_t(kernel->reply_count);
    std::memcpy(rc->reply, kernel->reply, sizeof kernel->reply);
    return 0;
}

class Floppy : public ::testing::Test {
  protected:
    // k is a member that reopen assigns to but never replaces, so the pointer taken here stays
    // good for the whole test.
    void SetUp() override {
        kernel = &k;
        plinth::floppy::ioctl_hook = fake_ioctl;
        reopen();
    }
    // A fresh handle and a kernel that has seen nothing.
    void reopen() {
        // The old handle is closed before k is cleared, so whatever a close might send cannot show
        // up in the new record.
        if (d) { EXPECT_EQ(dsk_close(&d), DSKE_OK); }
        k = Kernel{};
        // A handle as an open of a real drive leaves it (with the room dsk_open
        // keeps past the driver's record); the descriptor only has to be
        // closable.
        auto *lx = static_cast<LINUX_DSK_DRIVER *>(std::calloc(1, plinth::handle_size(&dc_floppy)));
        // calloc leaves the fields not set here at zero, including unit 0 and no double stepping.
        // The fixture does not free the handle itself: it goes to dsk_close, in reopen or in
        // TearDown.
        lx->lx_super.dr_class = &dc_floppy;
        // With a single try, a failing call records a single command. The seek test relies on this
        // when it expects five entries for five reads.
        lx->lx_super.dr_retry_count = 1;
        lx->lx_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // -1 means that no head is forced; 0 or 1 would override the head bit of the commands.
        lx->lx_forcehead = -1;
        // No real cylinder has this number, so the first command must ask for a seek. With 0 here,
        // the cases on cylinder 0 would look as if the heads were already in place.
        lx->lx_cylinder = ~0u;
        d = &lx->lx_super;
        // The command cases change g through a reference, so it is set back to 80 cylinders, 2
        // heads and 9 sectors of 512 bytes each time.
        dsk_std_format(&g, FMT_720K, nullptr, nullptr);
    }
    void TearDown() override {
        // Closing comes first, while the hook and the kernel pointer are still in place for
        // anything the driver does on the way out.
        if (d) { EXPECT_EQ(dsk_close(&d), DSKE_OK); }
        plinth::floppy::ioctl_hook = nullptr;
        kernel = nullptr;
    }
    // The cast is valid only while lx_super stands at the very start of LINUX_DSK_DRIVER, since d
    // points at that member.
    LINUX_DSK_DRIVER *lx() { return reinterpret_cast<LINUX_DSK_DRIVER *>(d); }
    std::vector<uint8_t> cmd(size_t i = 0) {
        // at() throws when fewer commands were sent than the test expects, which fails the test
        // instead of reading past the vector.
        const auto &rc = k.commands.at(i).rc;
        return {rc.cmd, rc.cmd + rc.cmd_count};
    }
    Kernel k;
    DSK_PDRIVER d = nullptr;
    DSK_GEOMETRY g{};
    std::vector<uint8_t> buf = std::vector<uint8_t>(2048);
};

using Bytes = std::vector<uint8_t>;

// One call through the public interface and the command it must become.
struct CommandCase {
    const char *name;
    // The geometry is passed by reference so that a case can alter it just before its call.
    std::function<dsk_err_t(DSK_PDRIVER, DSK_GEOMETRY &, uint8_t *)> call;
    Bytes bytes;
    unsigned flags;  // without FD_RAW_NEED_SEEK, checked apart
    // The physical track, which differs from the cylinder in the command bytes under double
    // stepping or when other IDs are given.
    int track;
    long length;
};

// The expected bytes show how an operation code is built up: 0xE6 is read (0x06) with multi-track
// 0x80, MFM 0x40 and skip 0x20. Clearing one of these gives 0x66, 0xA6 or 0xC6. The second byte is
// the head times 4 plus the unit. In sector transfers the last-sector byte equals the sector
// number, so a command ends after one sector.
TEST_F(Floppy, EachCallIsOneControllerCommand) {
    const CommandCase cases[] = {
        {"read",
         [](auto h, auto &gm, auto b) { return dsk_pread(h, &gm, b, 5, 1, 3); },
         {0xE6, 0x04, 5, 1, 3, 2, 3, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         5,
         512},
        {"read forcing head 0 keeps the expected head",
         [](auto h, auto &gm, auto b) {
             // Only the head bit of the second byte changes, from 0x04 to 0x00. The fourth byte
             // still asks for an ID that says head 1.
             dsk_option_set(h, "HEAD", 0);
             return dsk_pread(h, &gm, b, 5, 1, 3);
         },
         {0xE6, 0x00, 5, 1, 3, 2, 3, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         5,
         512},
        {"double-stepped read",
         [](auto h, auto &gm, auto b) {
             // The heads move to track 40, but the ID on the disc still says cylinder 20, so the
             // command bytes keep 20.
             dsk_option_set(h, "DOUBLESTEP", 1);
             return dsk_pread(h, &gm, b, 20, 0, 1);
         },
         {0xE6, 0x00, 20, 0, 1, 2, 1, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         40,
         512},
        {"double-stepped seek",
         [](auto h, auto &gm, auto) {
             // A seek compares no IDs, so here the doubled number goes into the command itself.
             dsk_option_set(h, "DOUBLESTEP", 1);
             return dsk_pseek(h, &gm, 20, 0);
         },
         {0x0F, 0x00, 40},
         FD_RAW_INTR,
         40,
         0},
        {"1024-byte sector",
         [](auto h, auto &gm, auto b) {
             gm.dg_secsize = 1024;
             return dsk_pread(h, &gm, b, 0, 0, 1);
         },
         {0xE6, 0x00, 0, 0, 1, 3, 1, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         0,
         1024},
        {"128-byte sector",
         [](auto h, auto &gm, auto b) {
             // Size code 0 is the one case where the last byte carries the real length, 128; the
             // larger sizes send 0xFF.
             gm.dg_secsize = 128;
             return dsk_pread(h, &gm, b, 0, 0, 1);
         },
         {0xE6, 0x00, 0, 0, 1, 0, 1, 0x2A, 128},
         FD_RAW_READ | FD_RAW_INTR,
         0,
         128},
        {"FM read",
         [](auto h, auto &gm, auto b) {
             gm.dg_fm = 1;
             return dsk_pread(h, &gm, b, 0, 0, 1);
         },
         {0xA6, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         0,
         512},
        {"FM single-track read",
         [](auto h, auto &gm, auto b) {
             // Both top bits go: 0xE6 without 0x80 and 0x40 is 0x26.
             gm.dg_fm = gm.dg_nomulti = 1;
             return dsk_pread(h, &gm, b, 0, 0, 1);
         },
         {0x26, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         0,
         512},
        {"read without skipping deleted data",
         [](auto h, auto &gm, auto b) {
             gm.dg_noskip = 1;
             return dsk_pread(h, &gm, b, 0, 0, 1);
         },
         {0xC6, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         0,
         512},
        {"read of deleted data with other IDs",
         [](auto h, auto &gm, auto b) {
             // A set flag on entry selects the read-deleted operation, 0x0C in place of 0x06,
             // hence 0xEC. The cylinder, head and sector in the command are the IDs 7, 1 and 0xC1,
             // while the heads go to cylinder 2, side 0. The size code stays at the geometry's 2,
             // and the 256 asked for sets the transfer length.
             int deleted = 1;
             return dsk_xread(h, &gm, b, 2, 0, 7, 1, 0xC1, 256, &deleted);
         },
         {0xEC, 0x00, 7, 1, 0xC1, 2, 0xC1, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         2,
         256},
        {"write",
         [](auto h, auto &gm, auto b) { return dsk_pwrite(h, &gm, b, 4, 0, 9); },
         {0xC5, 0x00, 4, 0, 9, 2, 9, 0x2A, 0xFF},
         FD_RAW_WRITE | FD_RAW_INTR,
         4,
         512},
        {"deleted write",
         [](auto h, auto &gm, auto b) { return dsk_xwrite(h, &gm, b, 4, 1, 4, 1, 9, 512, 1); },
         {0xC9, 0x04, 4, 1, 9, 2, 9, 0x2A, 0xFF},
         FD_RAW_WRITE | FD_RAW_INTR,
         4,
         512},
        // READ ID has no MT or SK bit; a controller that checks them
        // refuses the command.
        {"sector ID",
         [](auto h, auto &gm, auto) {
             DSK_FORMAT id;
             gm.dg_noskip = 1;
             return dsk_psecid(h, &gm, 6, 1, &id);
         },
         {0x4A, 0x04},
         FD_RAW_INTR,
         6,
         0},
        {"FM sector ID",
         [](auto h, auto &gm, auto) {
             DSK_FORMAT id;
             // dg_noskip keeps its default here, the one that gives reads their 0x20 bit, so 0x0A
             // shows that the bit is left out of this command.
             gm.dg_fm = 1;
             return dsk_psecid(h, &gm, 6, 0, &id);
         },
         {0x0A, 0x00},
         FD_RAW_INTR,
         6,
         0},
        {"read on drive B",
         [](auto h, auto &gm, auto b) {
             // Unit 1 with head 1 gives 0x04 + 0x01 = 0x05. The change goes away with the handle,
             // which reopen replaces before the next case.
             reinterpret_cast<LINUX_DSK_DRIVER *>(h)->lx_unit = 1;
             return dsk_pread(h, &gm, b, 2, 1, 4);
         },
         {0xE6, 0x05, 2, 1, 4, 2, 4, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         2,
         512},
        {"track read",
         [](auto h, auto &gm, auto b) { return dsk_ptread(h, &gm, b, 1, 1); },
         {0x62, 0x04, 1, 1, 1, 2, 10, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         1,
         9 * 512},
        {"FM track read with other IDs",
         [](auto h, auto &gm, auto b) {
             gm.dg_fm = 1;
             // A track read names the first sector and, as its last, the base plus the sector
             // count: 0x41 + 9 = 0x4A, just as base 1 gives 10 in the case before.
             gm.dg_secbase = 0x41;
             return dsk_xtread(h, &gm, b, 1, 0, 3, 1);
         },
         {0x22, 0x00, 3, 1, 0x41, 2, 0x4A, 0x2A, 0xFF},
         FD_RAW_READ | FD_RAW_INTR,
         1,
         9 * 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own handle, or options and the remembered cylinder would carry over
        // from the one before.
        reopen();
        // Big enough for the longest transfer in the table, a whole track of nine 512-byte
        // sectors.
        std::vector<uint8_t> track(9 * 512);
        ASSERT_EQ(c.call(d, g, track.data()), DSKE_OK);
        ASSERT_EQ(k.commands.size(), 1u);
        const auto &rc = k.commands[0].rc;
        EXPECT_EQ(cmd(), c.bytes);
        // The seek flag is masked out here and checked by itself below, as it depends on the
        // handle's history and not on the call.
        EXPECT_EQ(rc.flags & ~FD_RAW_NEED_SEEK, c.flags);
        EXPECT_TRUE(rc.flags & FD_RAW_NEED_SEEK);
        EXPECT_EQ(rc.track, c.track);
        EXPECT_EQ(rc.length, c.length);
        EXPECT_EQ(rc.rate, 2);
    }
}

TEST_F(Floppy, FormatSendsOneIdPerSector) {
    // Must match the length of ids, since the driver takes one entry for each sector of the
    // geometry.
    g.dg_sectors = 3;
    const DSK_FORMAT ids[] = {{39, 1, 0xC1, 512}, {39, 1, 0xC3, 1024}, {39, 0, 0xC2, 256}};
    ASSERT_EQ(dsk_pformat(d, &g, 39, 1, ids, 0xE5), DSKE_OK);
    // The operation is 0x0D with the MFM bit 0x40. The size code 2 comes from the geometry, even
    // though two of the three IDs name other sizes.
    EXPECT_EQ(cmd(), (Bytes{0x4D, 0x04, 2, 3, 0x52, 0xE5}));
    // Four bytes for each sector: cylinder, head, sector and size code, where 512, 1024 and 256
    // become 2, 3 and 1. The third ID keeps its head 0 although side 1 is being formatted.
    EXPECT_EQ(k.commands[0].data, (Bytes{39, 1, 0xC1, 2, 39, 1, 0xC3, 3, 39, 0, 0xC2, 1}));
    EXPECT_EQ(k.commands[0].rc.flags, unsigned(FD_RAW_WRITE | FD_RAW_INTR | FD_RAW_NEED_SEEK));
    g.dg_fm = 1;
    ASSERT_EQ(dsk_pformat(d, &g, 39, 1, ids, 0xE5), DSKE_OK);
    EXPECT_EQ(cmd(1)[0], 0x0D);
}

// The flags expected at the end follow the five reads: position unknown, same cylinder on the
// other side, new cylinder, same cylinder after a failure, same cylinder after a success.
TEST_F(Floppy, SeeksOnlyWhenTheCylinderChanges) {
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 3, 0, 1), DSKE_OK);
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 3, 1, 2), DSKE_OK);
    // A failed command leaves the drive where it may not be: seek again.
    k.reply[0] = 0x40, k.reply[1] = 0x04;
    EXPECT_EQ(dsk_pread(d, &g, buf.data(), 4, 0, 1), DSKE_NO_DATA);
    // The reply persists between commands, so it has to be cleared by hand before the repeat can
    // succeed.
    k.reply[0] = 0, k.reply[1] = 0;
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 4, 0, 1), DSKE_OK);
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 4, 0, 2), DSKE_OK);
    std::vector<bool> seeks;
    for (const auto &s : k.commands) seeks.push_back(s.rc.flags & FD_RAW_NEED_SEEK);
    EXPECT_EQ(seeks, (std::vector<bool>{true, false, true, true, false}));
}

// The driver remembers the last geometry it passed on. The write uses the same one as the read, so
// the two calls make a single FDSETPRM.
TEST_F(Floppy, TellsTheKernelEachNewGeometryOnce) {
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 1), DSKE_OK);
    ASSERT_EQ(dsk_pwrite(d, &g, buf.data(), 0, 0, 1), DSKE_OK);
    ASSERT_EQ(k.params.size(), 1u);
    const floppy_struct &p = k.params[0];
    // The size counts sectors for the whole disc: 80 * 2 * 9 = 1440.
    EXPECT_EQ(p.size, 80u * 2 * 9);
    EXPECT_EQ(p.sect, 9u);
    EXPECT_EQ(p.head, 2u);
    EXPECT_EQ(p.track, 80u);
    EXPECT_EQ(p.stretch, 0u);
    EXPECT_EQ(p.gap, 0x2A);
    EXPECT_EQ(p.rate, 2);
    EXPECT_EQ(p.spec1, 0xDF);
    EXPECT_EQ(p.fmt_gap, 0x52);
    EXPECT_EQ(p.name, nullptr);
    dsk_std_format(&g, FMT_1440K, nullptr, nullptr);
    ASSERT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 1), DSKE_OK);
    ASSERT_EQ(k.params.size(), 2u);
    EXPECT_EQ(k.params[1].sect, 18u);
    EXPECT_EQ(k.params[1].rate, 0);
    // The new rate must reach the raw command too, since each command carries a rate of its own.
    EXPECT_EQ(k.commands.back().rc.rate, 0);
    // A seek moves the heads only; the disc's layout does not matter to it.
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    ASSERT_EQ(dsk_pseek(d, &g, 2, 0), DSKE_OK);
    EXPECT_EQ(k.params.size(), 2u);
}

// Several rows set more than one bit to pin down which wins. ST0 comes before ST1: 0x48 with 0x30
// is not ready, not an overrun. Within ST1 the order is 0x10, 0x20, 0x04, 0x02, 0x01, so 0x24 is a
// data error; within ST2 it is 0x20, 0x10, 0x40, 0x02, 0x01, so 0x50 is a seek failure. Reordering
// the driver's checks breaks these rows.
TEST_F(Floppy, ResultBytesBecomeErrorCodes) {
    struct Case {
        uint8_t st0, st1, st2;
        dsk_err_t err;
    };
    const Case cases[] = {
        {0x00, 0x00, 0x00, DSKE_OK},
        {0x20, 0x00, 0x00, DSKE_OK},
        {0x48, 0x30, 0x00, DSKE_NOT_READY},
        {0x50, 0x10, 0x00, DSKE_EQUIPMENT_CHECK},
        {0x40, 0x30, 0x00, DSKE_OVERRUN},
        {0x40, 0x24, 0x00, DSKE_DATA_ERROR},
        {0x40, 0x05, 0x00, DSKE_NO_DATA},
        {0x40, 0x03, 0x00, DSKE_READ_ONLY},
        {0x40, 0x01, 0x00, DSKE_NO_ADDRESS_MARK},
        {0x40, 0x00, 0x30, DSKE_DATA_ERROR},
        {0x40, 0x00, 0x50, DSKE_SEEK_FAIL},
        {0x40, 0x00, 0x40, DSKE_NO_DATA},
        {0x40, 0x00, 0x03, DSKE_SEEK_FAIL},
        {0x40, 0x00, 0x01, DSKE_NO_ADDRESS_MARK},
        {0x40, 0x00, 0x00, DSKE_UNKNOWN},
        {0xC0, 0x00, 0x00, DSKE_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.st0) << " " << int(c.st1) << " " << int(c.st2));
        // 0x99 matches no status value in the table, so an option that reads the wrong reply byte
        // is noticed.
        k.reply[0] = c.st0, k.reply[1] = c.st1, k.reply[2] = c.st2, k.reply[3] = 0x99;
        EXPECT_EQ(dsk_pread(d, &g, buf.data(), 1, 0, 1), c.err);
        // The raw bytes stay readable whatever the outcome.
        int v = -1;
        EXPECT_EQ(dsk_option_get(d, "ST0", &v), DSKE_OK);
        EXPECT_EQ(v, c.st0);
        EXPECT_EQ(dsk_option_get(d, "ST2", &v), DSKE_OK);
        EXPECT_EQ(v, c.st2);
        EXPECT_EQ(dsk_option_get(d, "ST3", &v), DSKE_OK);
        EXPECT_EQ(v, 0x99);
    }
    // This time the request itself fails, so there are no result bytes to interpret and the driver
    // reports a system error.
    k.fail = EIO;
    EXPECT_EQ(dsk_pread(d, &g, buf.data(), 1, 0, 1), DSKE_SYSTEM);
}

TEST_F(Floppy, SectorIdsAndDeletedMarksComeFromTheResult) {
    // The ID sits in the last four bytes: cylinder 39, head 1, sector 0xC5 and size code 3, which
    // is 128 << 3 = 1024. The 0x04 in ST0 is only the head bit and must not count as an error.
    const unsigned char reply[7] = {0x04, 0, 0, 39, 1, 0xC5, 3};
    std::memcpy(k.reply, reply, 7);
    DSK_FORMAT id{};
    ASSERT_EQ(dsk_psecid(d, &g, 39, 1, &id), DSKE_OK);
    EXPECT_EQ(id.fmt_cylinder, 39u);
    EXPECT_EQ(id.fmt_head, 1u);
    EXPECT_EQ(id.fmt_sector, 0xC5u);
    EXPECT_EQ(id.fmt_secsize, 1024u);

    // Without skipping, a read lands on a deleted sector, reads it and marks it.
    std::memset(k.reply, 0, sizeof k.reply);
    // ST0 is zero here, so the command succeeded and 0x40 in ST2 is only a mark. The same bit
    // after a failed command means no data, as the error table has it.
    k.reply[2] = 0x40;
    int deleted = 0;
    ASSERT_EQ(dsk_xread(d, &g, buf.data(), 0, 0, 0, 0, 1, 512, &deleted), DSKE_OK);
    EXPECT_EQ(deleted, 1);
    // The flag is written on success either way, so the 1 left by the previous read has to come
    // back as 0.
    k.reply[2] = 0;
    ASSERT_EQ(dsk_xread(d, &g, buf.data(), 0, 0, 0, 0, 1, 512, &deleted), DSKE_OK);
    EXPECT_EQ(deleted, 0);
}

TEST_F(Floppy, DriveStatusIsStatusRegister3) {
    // This command's only result is the first reply byte, not the fourth, where the ST3 option
    // looks after a read.
    k.reply[0] = 0x6C;  // write protected, two-sided, head 1 (a 765 may leave ready clear)
    unsigned char st3 = 0;
    ASSERT_EQ(dsk_drive_status(d, &g, 1, &st3), DSKE_OK);
    EXPECT_EQ(st3, 0x6C);
    ASSERT_EQ(k.commands.size(), 1u);
    EXPECT_EQ(cmd(), (Bytes{0x04, 0x04}));
    // The command has no interrupt: waiting for one would end in a time-out.
    EXPECT_EQ(k.commands[0].rc.flags, 0u);
    EXPECT_TRUE(k.params.empty());
}

// The listing order is part of what is tested, because callers walk the options by index until
// DSKE_NO_OPTION. Index 6, one past the last, must already give that error.
TEST_F(Floppy, Options) {
    std::vector<std::string> names;
    char *name = nullptr;
    for (int i = 0; dsk_option_name(d, i, &name) == DSKE_OK; ++i) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"HEAD", "DOUBLESTEP", "ST0", "ST1", "ST2", "ST3"}));
    EXPECT_EQ(dsk_option_name(d, 6, &name), DSKE_NO_OPTION);

    struct Set {
        const char *name;
        int value;
        dsk_err_t err;
    };
    // The entries run in order on one handle, so later ones see what earlier ones set. Names must
    // match exactly, in case and in length. The status options exist but cannot be set, which is a
    // different error from an unknown name.
    for (const Set &s :
         {Set{"HEAD", -1, DSKE_OK}, Set{"HEAD", 1, DSKE_OK}, Set{"HEAD", 2, DSKE_BAD_OPTION_VALUE},
          Set{"HEAD", -2, DSKE_BAD_OPTION_VALUE}, Set{"DOUBLESTEP", 1, DSKE_OK},
          Set{"DOUBLESTEP", -1, DSKE_BAD_OPTION_VALUE}, Set{"ST1", 0, DSKE_BAD_OPTION_VALUE},
          Set{"ST4", 0, DSKE_NO_OPTION}, Set{"head", 0, DSKE_NO_OPTION}, Set{"HEADS", 0, DSKE_NO_OPTION}})
        EXPECT_EQ(dsk_option_set(d, s.name, s.value), s.err) << s.name << " " << s.value;
    int v = 0;
    EXPECT_EQ(dsk_forcehead_get(d, &v), DSKE_OK);
    // HEAD was last accepted as 1, so the refused 2 and -2 must have left it alone.
    EXPECT_EQ(v, 1);
    EXPECT_EQ(dsk_option_get(d, "DOUBLESTEP", &v), DSKE_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(dsk_option_get(d, "ST4", &v), DSKE_NO_OPTION);
}

TEST_F(Floppy, RefusesWithoutADeviceOrWithAnotherHandle) {
    ::close(lx()->lx_fd);
    // Marks the handle as having no device, and keeps the close in TearDown from closing the same
    // descriptor number a second time.
    lx()->lx_fd = -1;
    DSK_FORMAT id;
    unsigned char st3;
    EXPECT_EQ(dsk_pread(d, &g, buf.data(), 0, 0, 1), DSKE_NOT_READY);
    EXPECT_EQ(dsk_psecid(d, &g, 0, 0, &id), DSKE_NOT_READY);
    EXPECT_EQ(dsk_pseek(d, &g, 0, 0), DSKE_NOT_READY);
    EXPECT_EQ(dsk_drive_status(d, &g, 0, &st3), DSKE_NOT_READY);
    // The refusals come before any request is made, not from an ioctl that failed.
    EXPECT_TRUE(k.commands.empty());

    // A slot given a handle of another class.
    DSK_DRIVER other{};
    EXPECT_EQ(dc_floppy.dc_read(&other, &g, buf.data(), 0, 0, 1), DSKE_BAD_POINTER);
    // The descriptor is still -1 here, yet the null ID list is what gets reported, so the pointer
    // check comes before the device check.
    EXPECT_EQ(dc_floppy.dc_format(d, &g, 0, 0, nullptr, 0xE5), DSKE_BAD_POINTER);
}

// Auto-detection asks the floppy driver first: it must let image files and
// names that are not there go on to the other drivers.
TEST(FloppyOpen, DeclinesWhatIsNotAFloppyDevice) {
    // Runs without the fixture, so no hook is installed and the names go to the real file system.
    const std::string dir = ::testing::TempDir();
    const std::string image = dir + "/floppy-open.img";
    ASSERT_TRUE(ferrule::write_file_atomic(image, std::vector<uint8_t>(9 * 512, 0xE5)));
    DSK_PDRIVER d = nullptr;
    // A regular file, a missing name, a character device that is no floppy, and a directory. All
    // must give the same DSKE_REJECTED, which lets detection go on.
    for (const std::string &name : {image, dir + "/no-such-device", std::string("/dev/null"), dir})
        EXPECT_EQ(dsk_open(&d, name.c_str(), "floppy", nullptr), DSKE_REJECTED) << name;
    ASSERT_EQ(dsk_open(&d, image.c_str(), nullptr, nullptr), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(d), "raw");
    EXPECT_EQ(dsk_close(&d), DSKE_OK);
    std::filesystem::remove(image);

    EXPECT_STREQ(dsk_driver_desc_by_name("floppy"), "Linux floppy driver");
    char *name = nullptr;
    // Index 0 is the first driver in the list, which ties the order described above to the
    // registry.
    ASSERT_EQ(dsk_driver_enum(0, &name), DSKE_OK);
    EXPECT_STREQ(name, "floppy");
}

}  // namespace
