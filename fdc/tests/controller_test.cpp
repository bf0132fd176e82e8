// The controller as a host emulator drives it: only the register calls and
// fdc_tick, against a drive serving sectors from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "765.h"
#include "memdrive.h"

namespace {

using fdctest::MemDisc;
using Bytes = std::vector<uint8_t>;

// Command bytes; the MF flag (0x40) is set as a double-density machine sends it.
constexpr uint8_t kRead = 0x46, kReadDel = 0x4C, kWrite = 0x45, kWriteDel = 0x49, kReadTrack = 0x42, kFormat = 0x4D,
                  kReadId = 0x4A, kSeek = 0x0F, kRecal = 0x07, kSenseInt = 0x08, kSenseDrive = 0x04, kSpecify = 0x03,
                  kScanEq = 0x51, kScanLe = 0x59, kScanHe = 0x5E, kSk = 0x20;

uint8_t pattern(int c, int h, int r, int i) { return static_cast<uint8_t>(c * 7 + h * 13 + r * 31 + i); }

std::vector<int> *irq_log = nullptr;
void on_irq(FDC_PTR, int level) { irq_log->push_back(level); }

class Fdc : public ::testing::Test {
  protected:
    MemDisc disc{40, 2};
    FDC_PTR fdc = fdc_new();
    FDRV_PTR drive = fdctest::memdrive_new(&disc);
    std::vector<int> irqs;

    void SetUp() override {
        ASSERT_NE(fdc, nullptr);
        irq_log = &irqs;
        // Cylinders 0-2, both heads: nine 512-byte sectors R = 1..9 holding a
        // pattern that names the sector and the byte.
        for (int c = 0; c < 3; ++c)
            for (int h = 0; h < 2; ++h) {
                disc.format(c, h, 9, 1, 2, 0);
                for (auto &s : disc.track(c, h).sectors)
                    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = pattern(c, h, s.r, static_cast<int>(i));
            }
        fdc_setdrive(fdc, 0, drive);
        fdc_setisr(fdc, on_irq);
        fdc_set_motor(fdc, 0x01);
    }
    void TearDown() override {
        fdc_destroy(&fdc);
        fd_destroy(&drive);
    }

    uint8_t status() { return fdc_read_ctrl(fdc); }

    // Writes a command the way a driver does: each byte only when the
    // controller asks for one. Returns the main status seen after each byte.
    Bytes send(const Bytes &bytes) {
        Bytes seen;
        for (uint8_t b : bytes) {
            EXPECT_EQ(status() & 0xE0, 0x80) << "controller not asking for a command byte";
            fdc_write_data(fdc, b);
            seen.push_back(status());
        }
        return seen;
    }
    // A read or write command; EOT is R unless given, a single sector as
    // +3DOS asks for one.
    Bytes rw(uint8_t cmd, int unit_head, int c, int h, int r, int n, int dtl = 0xFF, int eot = -1) {
        return send({cmd, static_cast<uint8_t>(unit_head), static_cast<uint8_t>(c), static_cast<uint8_t>(h),
                     static_cast<uint8_t>(r), static_cast<uint8_t>(n), static_cast<uint8_t>(eot < 0 ? r : eot), 0x2A,
                     static_cast<uint8_t>(dtl)});
    }
    // Reads execution bytes while the controller offers them.
    Bytes exec_read() {
        Bytes out;
        while (status() == 0xF0 && out.size() <= 10000) out.push_back(fdc_read_data(fdc));
        return out;
    }
    void exec_write(const Bytes &bytes) {
        for (uint8_t b : bytes) {
            ASSERT_EQ(status(), 0xB0);
            fdc_write_data(fdc, b);
        }
    }
    Bytes results() {
        Bytes out;
        while (status() == 0xD0 && out.size() < 32) out.push_back(fdc_read_data(fdc));
        EXPECT_EQ(status(), 0x80) << "not idle after the result phase";
        return out;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) fdc_tick(fdc);
    }
    Bytes sector(int c, int h, int r) { return disc.find(c, h, r)->data; }
    // kSeek, then SENSE INTERRUPT STATUS to collect its end.
    void seek(int cylinder) {
        send({kSeek, 0, static_cast<uint8_t>(cylinder)});
        send({kSenseInt});
        EXPECT_EQ(results(), (Bytes{0x20, static_cast<uint8_t>(cylinder)}));
    }
    // The disc taken out and put back, as a user swaps discs.
    void swap_disc() {
        fd_eject(drive);
        fdctest::memdrive_insert(drive, &disc);
    }
};

Bytes pattern_bytes(int c, int h, int r, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = pattern(c, h, r, static_cast<int>(i));
    return b;
}

// ------------------------------------------------------------ phases

TEST_F(Fdc, MainStatusFollowsEveryPhase) {
    EXPECT_EQ(status(), 0x80);
    // kRead DATA: command bytes, the processor reads, result, idle.
    EXPECT_EQ(rw(kRead, 0, 0, 0, 1, 2), (Bytes{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xF0}));
    EXPECT_EQ(exec_read().size(), 512u);
    EXPECT_EQ(results().size(), 7u);
    // kWrite DATA: the processor writes.
    EXPECT_EQ(rw(kWrite, 0, 0, 0, 1, 2).back(), 0xB0);
    exec_write(Bytes(512, 0x11));
    EXPECT_EQ(results().size(), 7u);
    // kFormat TRACK takes its IDs in an execution phase too.
    EXPECT_EQ(send({kFormat, 0, 2, 1, 0x2A, 0xE5}), (Bytes{0x90, 0x90, 0x90, 0x90, 0x90, 0xB0}));
    exec_write({0, 0, 1, 2});
    EXPECT_EQ(results().size(), 7u);
    // Commands without an execution phase.
    EXPECT_EQ(send({kSpecify, 0xAF, 0x03}), (Bytes{0x90, 0x90, 0x80}));
    EXPECT_EQ(fdc->fdc_specify[0], 0xAF);
    EXPECT_EQ(fdc->fdc_specify[1], 0x03);
    EXPECT_EQ(send({kSeek, 0, 2}), (Bytes{0x90, 0x90, 0x80}));
    EXPECT_EQ(send({kSenseInt}), (Bytes{0xD0}));
    EXPECT_EQ(results().size(), 2u);
    EXPECT_EQ(send({kSenseDrive, 0}), (Bytes{0x90, 0xD0}));
    EXPECT_EQ(results().size(), 1u);
    EXPECT_EQ(send({kReadId, 0}), (Bytes{0x90, 0xD0}));
    EXPECT_EQ(results().size(), 7u);
    EXPECT_EQ(send({0x1F}), (Bytes{0xD0}));
    EXPECT_EQ(results().size(), 1u);
}

// Bytes the program sends or asks for out of turn never reach a buffer.
TEST_F(Fdc, StrayDataAccessesChangeNothing) {
    EXPECT_EQ(fdc_read_data(fdc), 0xFF);  // idle
    EXPECT_EQ(status(), 0x80);
    send({kSenseDrive});
    EXPECT_EQ(fdc_read_data(fdc), 0xFF);  // half a command
    EXPECT_EQ(status(), 0x90);
    fdc_write_data(fdc, 0x00);
    for (int i = 0; i < 100; ++i) fdc_write_data(fdc, 0x46);  // during the result phase
    EXPECT_EQ(results(), Bytes{0x38});                        // ready, track 0, two-sided, unit 0
    send({kReadId, 0});
    fdc_write_data(fdc, 0x08);
    EXPECT_EQ(results(), (Bytes{0, 0, 0, 0, 0, 1, 2}));
}

// ------------------------------------------------------------- seeks

TEST_F(Fdc, SenseInterruptWithNoSeekPending) {
    EXPECT_EQ(send({kSenseInt}), Bytes{0xD0});
    EXPECT_EQ(results(), Bytes{0x80});
}

TEST_F(Fdc, SeekEndsAtOnceAndInterruptsAfterTheDelay) {
    irqs.clear();
    EXPECT_EQ(send({kSeek, 0x04, 5}).back(), 0x80);  // head 1, unit 0
    EXPECT_EQ(fd_getcurcyl(drive), 5);
    ticks(999);
    EXPECT_TRUE(irqs.empty());
    ticks(1);
    EXPECT_EQ(irqs, std::vector<int>{1});
    // Data accesses do not release a seek interrupt; only SENSE INTERRUPT does.
    fdc_read_data(fdc);
    EXPECT_EQ(irqs, std::vector<int>{1});
    send({kSenseInt});
    EXPECT_EQ(irqs, (std::vector<int>{1, 0}));
    EXPECT_EQ(results(), (Bytes{0x24, 5}));  // seek end, head 1, unit 0
    send({kSenseInt});
    EXPECT_EQ(results(), Bytes{0x80});
}

TEST_F(Fdc, SeekAndRecalibrateResults) {
    struct Case {
        const char *what;
        Bytes cmd;
        Bytes sense;
        int cylinder;
    };
    fdc_setdrive(fdc, 2, fd_new());  // a drive with no medium
    const Case cases[] = {
        {"seek", {kSeek, 0, 3}, {0x20, 3}, 3},
        {"recalibrate", {kRecal, 0}, {0x20, 0}, 0},
        // The head stops at the drive's last cylinder; the controller counts on.
        {"beyond the last cylinder", {kSeek, 0, 60}, {0x20, 60}, 39},
        {"unit without a drive", {kSeek, 1, 5}, {0x69, 0}, 39},
        {"drive without a medium", {kRecal, 2}, {0x6A, 0}, 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        send(c.cmd);
        send({kSenseInt});
        EXPECT_EQ(results(), c.sense);
        EXPECT_EQ(fd_getcurcyl(drive), c.cylinder);
    }
    FDRV_PTR empty = fdc_getdrive(fdc, 2);
    fd_destroy(&empty);
}

// ---------------------------------------------------------- reading

TEST_F(Fdc, ReadDataLengthComesFromNOrDtl) {
    disc.format(1, 0, 2, 1, 6, 0x66);  // 8192-byte sectors
    disc.format(2, 0, 1, 1, 7, 0x77);  // a 16384-byte sector: more than the buffer
    disc.format(3, 0, 2, 1, 0, 0x33);  // 128-byte sectors
    struct Case {
        int c, n, dtl;
        size_t bytes;
        Bytes result;
    };
    const Case cases[] = {
        // One sector with EOT = R and no terminal count: end of cylinder.
        {0, 2, 0xFF, 512, {0x40, 0x80, 0, 1, 0, 1, 2}},
        {0, 2, 0x80, 512, {0x40, 0x80, 0, 1, 0, 1, 2}},  // DTL counts only when N is 0
        {3, 0, 0x40, 64, {0x40, 0x80, 0, 4, 0, 1, 0}},
        {3, 0, 0xFF, 128, {0x40, 0x80, 0, 4, 0, 1, 0}},  // no more than the sector holds
        {0, 1, 0xFF, 0, {0x40, 0x04, 0, 0, 0, 1, 1}},    // IDs with N = 2 only: no data
        {1, 6, 0xFF, 8192, {0x40, 0x80, 0, 2, 0, 1, 6}},
        {2, 7, 0xFF, 8192, {0x40, 0x20, 0x20, 2, 0, 1, 7}},  // cut at the buffer size
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "c=" << c.c << " n=" << c.n << " dtl=" << c.dtl);
        seek(c.c);
        rw(kRead, 0, c.c, 0, 1, c.n, c.dtl);
        const Bytes got = exec_read();
        ASSERT_EQ(got.size(), c.bytes);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), sector(c.c, 0, 1).begin()));
        EXPECT_EQ(results(), c.result);
    }
}

TEST_F(Fdc, ReadDataErrorsAndTheirStatusBits) {
    disc.find(0, 1, 3)->data_error = true;
    disc.find(0, 0, 4)->c = 9;  // an ID from another cylinder
    disc.track(1, 0) = {};      // unformatted
    struct Case {
        const char *what;
        int unit_head, c, h, r;
        size_t bytes;
        Bytes result;
    };
    const Case cases[] = {
        // The data of a bad sector still reach the processor; then the command
        // ends abnormally, C, H, R naming the bad sector.
        {"data error", 0x04, 0, 1, 3, 512, {0x44, 0x20, 0x20, 0, 1, 3, 2}},
        {"no such record", 0x00, 0, 0, 12, 0, {0x40, 0x04, 0x00, 0, 0, 12, 2}},
        {"wrong cylinder in ID", 0x00, 0, 0, 4, 0, {0x40, 0x04, 0x00, 0, 0, 4, 2}},
        {"unit without a drive", 0x01, 0, 0, 1, 0, {0x49, 0x00, 0x00, 0, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rw(kRead, c.unit_head, c.c, c.h, c.r, 2);
        EXPECT_EQ(exec_read().size(), c.bytes);
        EXPECT_EQ(results(), c.result);
    }
    seek(1);
    rw(kRead, 0, 1, 0, 1, 2);
    EXPECT_EQ(results(), (Bytes{0x40, 0x05, 0x00, 1, 0, 1, 2}));  // no ID at all: missing address mark
}

TEST_F(Fdc, DeletedDataMarks) {
    disc.find(0, 0, 2)->deleted = true;
    struct Case {
        const char *what;
        uint8_t cmd;
        int r, eot;
        int data_from;  // record whose data arrive
        Bytes result;
    };
    const Case cases[] = {
        {"READ DATA of a normal sector", kRead, 1, 1, 1, {0x40, 0x80, 0, 1, 0, 1, 2}},
        // The other mark ends the run after its sector, normally.
        {"READ DATA of a deleted sector", kRead, 2, 9, 2, {0x00, 0, 0x40, 0, 0, 3, 2}},
        {"READ DATA skips a deleted sector", kRead | kSk, 2, 3, 3, {0x40, 0x80, 0, 1, 0, 1, 2}},
        {"READ DELETED of a deleted sector", kReadDel, 2, 2, 2, {0x40, 0x80, 0, 1, 0, 1, 2}},
        {"READ DELETED of a normal sector", kReadDel, 1, 9, 1, {0x00, 0, 0x40, 0, 0, 2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rw(c.cmd, 0, 0, 0, c.r, 2, 0xFF, c.eot);
        EXPECT_EQ(exec_read(), sector(0, 0, c.data_from));
        EXPECT_EQ(results(), c.result);
    }
    // Skipping the sector at EOT moves nothing.
    rw(kRead | kSk, 0, 0, 0, 2, 2);
    EXPECT_EQ(exec_read(), Bytes{});
    EXPECT_EQ(results(), (Bytes{0x40, 0x80, 0, 1, 0, 1, 2}));
    // kWrite DELETED DATA marks the sector; kWrite DATA clears the mark again.
    rw(kWriteDel, 0, 0, 0, 5, 2);
    exec_write(Bytes(512, 0xDD));
    results();
    EXPECT_TRUE(disc.find(0, 0, 5)->deleted);
    rw(kWrite, 0, 0, 0, 5, 2);
    exec_write(Bytes(512, 0xAA));
    results();
    EXPECT_FALSE(disc.find(0, 0, 5)->deleted);
    EXPECT_EQ(sector(0, 0, 5), Bytes(512, 0xAA));
}

TEST_F(Fdc, ReadTrackDeliversTheTrackWithinTheBuffer) {
    rw(kReadTrack, 0x04, 0, 1, 1, 2, 0xFF, 9);
    const Bytes got = exec_read();
    ASSERT_EQ(got.size(), 9u * 512);
    EXPECT_TRUE(std::equal(got.begin() + 512, got.begin() + 1024, sector(0, 1, 2).begin()));
    EXPECT_EQ(results(), (Bytes{0x44, 0x80, 0, 0, 1, 1, 2}));
    // EOT sectors' worth, no more.
    rw(kReadTrack, 0, 0, 0, 1, 2, 0xFF, 2);
    EXPECT_EQ(exec_read().size(), 1024u);
    results();
    // A drive claiming more than the buffer holds still yields 8192 bytes at most.
    disc.lie_about_track_length = true;
    for (int claim : {100000, -5}) {
        SCOPED_TRACE(claim);
        disc.claimed_track_length = claim;
        rw(kReadTrack, 0, 0, 0, 1, 2, 0xFF, 0xFF);
        EXPECT_EQ(exec_read().size(), claim < 0 ? 0u : 8192u);
        EXPECT_EQ(results().size(), 7u);
    }
}

// --------------------------------------------------------- writing

TEST_F(Fdc, WriteDataReachesTheSector) {
    seek(1);
    rw(kWrite, 0x04, 1, 1, 7, 2);
    const Bytes data = pattern_bytes(9, 9, 9, 512);
    exec_write(data);
    EXPECT_EQ(results(), (Bytes{0x44, 0x80, 0, 2, 1, 1, 2}));
    EXPECT_EQ(sector(1, 1, 7), data);
    EXPECT_EQ(disc.writes, 1);
}

TEST_F(Fdc, WriteProtectionRefusesBeforeTheExecutionPhase) {
    fd_setreadonly(drive, 1);
    const Bytes before = sector(0, 0, 1);
    EXPECT_EQ(rw(kWrite, 0, 0, 0, 1, 2).back(), 0xD0);
    EXPECT_EQ(results(), (Bytes{0x40, 0x02, 0x00, 0, 0, 1, 2}));
    EXPECT_EQ(send({kFormat, 0, 2, 9, 0x52, 0xE5}).back(), 0xD0);
    EXPECT_EQ(results(), (Bytes{0x40, 0x02, 0x00, 2, 9, 0x52, 0xE5}));
    EXPECT_EQ(sector(0, 0, 1), before);
    EXPECT_EQ(disc.writes + disc.formats, 0);
    // Not ready comes before write protection.
    fdc_set_motor(fdc, 0);
    EXPECT_EQ(rw(kWriteDel, 0, 0, 0, 1, 2).back(), 0xD0);
    EXPECT_EQ(results()[0], 0x48);
}

TEST_F(Fdc, TerminalCountEndsTheTransfer) {
    // A write cut short writes what arrived, then zeros; C, H, R name the
    // sector after it.
    rw(kWrite, 0, 0, 0, 3, 2, 0xFF, 9);
    exec_write(Bytes(100, 0x5A));
    fdc_set_terminal_count(fdc, 1);
    EXPECT_EQ(status(), 0xD0);
    EXPECT_EQ(results(), (Bytes{0, 0, 0, 0, 0, 4, 2}));
    Bytes want(512, 0);
    std::fill(want.begin(), want.begin() + 100, 0x5A);
    EXPECT_EQ(sector(0, 0, 3), want);
    EXPECT_EQ(disc.writes, 1);
    // The input acts when it is set: a level left high does not stop the next
    // command.
    rw(kRead, 0, 0, 0, 4, 2, 0xFF, 9);
    EXPECT_EQ(status(), 0xF0);
    fdc_set_terminal_count(fdc, 0);
    for (int i = 0; i < 10; ++i) fdc_read_data(fdc);
    fdc_set_terminal_count(fdc, 1);
    EXPECT_EQ(results(), (Bytes{0, 0, 0, 0, 0, 5, 2}));
    fdc_set_terminal_count(fdc, 0);
}

// A program that reads the result bytes straight after the data, without
// asking the status in between, still gets all seven.
TEST_F(Fdc, ResultBytesFollowTheDataWithoutAStatusRead) {
    rw(kRead, 0, 0, 0, 1, 2);
    for (int i = 0; i < 512; ++i) fdc_read_data(fdc);
    Bytes res;
    for (int i = 0; i < 7; ++i) res.push_back(fdc_read_data(fdc));
    EXPECT_EQ(res, (Bytes{0x40, 0x80, 0, 1, 0, 1, 2}));
    EXPECT_EQ(status(), 0x80);
}

TEST_F(Fdc, MotorStopCutsATransferButNotAFinishedCommand) {
    rw(kRead, 0, 0, 0, 1, 2);
    for (int i = 0; i < 10; ++i) fdc_read_data(fdc);
    fdc_set_motor(fdc, 0);
    const Bytes res = results();
    ASSERT_EQ(res.size(), 7u);
    EXPECT_EQ(res[0] & 0xC8, 0xC8);  // abnormal end, not ready

    fdc_set_motor(fdc, 1);
    rw(kWrite, 0, 0, 0, 2, 2);
    exec_write(Bytes(512, 0x42));
    EXPECT_EQ(disc.writes, 1);
    fdc_set_motor(fdc, 0);  // past EOT: the write is not run again
    EXPECT_EQ(disc.writes, 1);
    EXPECT_EQ(results(), (Bytes{0x40, 0x80, 0, 1, 0, 1, 2}));
}

TEST_F(Fdc, FormatLaysDownTheIds) {
    seek(4);
    send({kFormat, 0x04, 1, 3, 0x52, 0xE5});
    exec_write({4, 1, 0x41, 1, 4, 1, 0x43, 1, 4, 1, 0x42, 1});
    EXPECT_EQ(results(), (Bytes{0x04, 0, 0, 1, 3, 0x52, 0xE5}));
    const auto &secs = disc.track(4, 1).sectors;
    ASSERT_EQ(secs.size(), 3u);
    EXPECT_EQ(secs[1].r, 0x43);
    EXPECT_EQ(secs[2].data, Bytes(256, 0xE5));
    // A format of no sectors ends as soon as it starts.
    EXPECT_EQ(send({kFormat, 0, 2, 0, 0x52, 0xE5}).back(), 0xD0);
    EXPECT_EQ(results().size(), 7u);
    EXPECT_TRUE(disc.track(4, 0).formatted);
    EXPECT_TRUE(disc.track(4, 0).sectors.empty());
}

// ------------------------------------------------------------- IDs

TEST_F(Fdc, ReadIdWalksTheTrackUntilAnotherCommand) {
    for (int r = 1; r <= 3; ++r) {
        send({kReadId, 0x04});
        EXPECT_EQ(results(), (Bytes{0x04, 0, 0, 0, 1, static_cast<uint8_t>(r), 2}));
    }
    EXPECT_EQ(disc.read_id_indices, (std::vector<int>{0, 1, 2}));
    // SENSE commands and kSpecify leave the count alone; the others restart it.
    send({kSenseInt});
    results();
    send({kSpecify, 0, 0});
    send({kReadId, 0});
    results();
    const std::vector<Bytes> restarts = {
        {kRead, 0, 0, 0, 1, 2, 1, 0x2A, 0xFF},
        {kWrite, 0, 0, 0, 1, 2, 1, 0x2A, 0xFF},
        {kFormat, 0, 2, 0, 0x52, 0xE5},
        {kSeek, 0, 0},
        {kRecal, 0},
        {kScanEq, 0, 0, 0, 1, 2, 1, 0x2A, 1},
        {kReadTrack, 0, 0, 0, 1, 2, 1, 0x2A, 0xFF},
    };
    for (const Bytes &cmd : restarts) {
        SCOPED_TRACE(cmd[0]);
        disc.read_id_indices.clear();
        send(cmd);
        fdc_set_terminal_count(fdc, 1);
        fdc_set_terminal_count(fdc, 0);
        results();
        send({kReadId, 0});
        results();
        EXPECT_EQ(disc.read_id_indices, std::vector<int>{0});
    }
    // An unformatted track, or one the drive does not have, has no ID to give:
    // missing address mark, in ST1.
    disc.track(0, 0) = {};
    send({kReadId, 0});
    EXPECT_EQ(results(), (Bytes{0x40, 0x01, 0x00, 0, 0, 1, 2}));
    MemDisc single(40, 1);
    fdctest::memdrive_insert(drive, &single);
    send({kReadId, 0x04});
    const Bytes res = results();
    EXPECT_EQ(Bytes(res.begin(), res.begin() + 3), (Bytes{0x44, 0x01, 0x00}));
    // Whatever else keeps the drive from giving an ID ends the same way.
    fdctest::memdrive_insert(drive, &disc);
    for (int err : {FDERR_NO_DATA, FDERR_DATA_ERROR, FDERR_NO_SECTOR, FDERR_READ_ONLY, -42}) {
        SCOPED_TRACE(err);
        disc.read_id_error = err;
        send({kReadId, 0});
        const Bytes r = results();
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 3), (Bytes{0x40, 0x01, 0x00}));
    }
}

// -------------------------------------------------------------- scans

TEST_F(Fdc, ScanComparesTheSectorWithTheProcessorBytes) {
    auto &s = disc.find(0, 0, 1)->data;
    s.assign(512, 0x50);
    struct Case {
        const char *what;
        uint8_t cmd;
        uint8_t first, rest;  // the processor's first byte and all the others
        uint8_t st2;
    };
    const Case cases[] = {
        {"equal, all wildcards", kScanEq, 0xFF, 0xFF, 0x08},
        {"equal, all equal", kScanEq, 0x50, 0x50, 0x08},
        {"equal, one differs", kScanEq, 0x51, 0x50, 0x04},
        {"low or equal, disc lower", kScanLe, 0x60, 0x00, 0x00},
        {"low or equal, disc higher", kScanLe, 0x40, 0x50, 0x04},
        {"high or equal, disc higher", kScanHe, 0x40, 0xFF, 0x00},
        {"high or equal, disc lower", kScanHe, 0x60, 0x50, 0x04},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The length byte of a scan is taken as DTL: 0xFF for the whole sector.
        rw(c.cmd, 0, 0, 0, 1, 2);
        Bytes cpu(512, c.rest);
        cpu[0] = c.first;
        exec_write(cpu);
        const Bytes res = results();
        EXPECT_EQ(res[2] & 0x0C, c.st2);
        EXPECT_EQ(res[0] & 0xC0, 0);
    }
    // A missing sector ends the scan with no execution phase.
    EXPECT_EQ(rw(kScanEq, 0, 0, 0, 12, 2).back(), 0xD0);
    EXPECT_EQ(results()[1], 0x04);
}

// --------------------------------------------------- invalid commands

TEST_F(Fdc, InvalidCommandsGiveOneByteAndNoInterrupt) {
    for (uint8_t cmd : {0x1F, 0x00, 0x01, 0x0B, 0x0E, 0x10, 0x12, 0x18, 0x1A, 0x1D, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(cmd));
        send({kSenseInt});
        results();
        irqs.clear();
        EXPECT_EQ(send({cmd}), Bytes{0xD0});
        const Bytes res = results();
        ASSERT_EQ(res.size(), 1u);
        EXPECT_EQ(res[0] & 0xC0, 0x80);
        ticks(2000);
        EXPECT_TRUE(irqs.empty());
    }
}

// ---------------------------------------------------------- interrupts

TEST_F(Fdc, ResultAndExecutionInterruptsRiseLateAndFallOnAccess) {
    disc.format(3, 0, 1, 1, 0, 0x33);
    seek(3);
    send({kSenseInt});
    results();
    irqs.clear();
    rw(kRead, 0, 3, 0, 1, 0, 4);  // four bytes
    ticks(1000);
    EXPECT_EQ(irqs, std::vector<int>{1});  // first byte ready
    fdc_read_data(fdc);
    EXPECT_EQ(irqs, (std::vector<int>{1, 0}));
    for (int i = 0; i < 3; ++i) {
        ticks(1000);  // each byte raises it again
        fdc_read_data(fdc);
    }
    EXPECT_EQ(irqs, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
    ticks(1000);  // the result phase
    EXPECT_EQ(irqs.back(), 1);
    EXPECT_EQ(results().size(), 7u);
    EXPECT_EQ(irqs.back(), 0);
    ticks(5000);
    EXPECT_EQ(irqs.back(), 0);
}

// ---------------------------------------------------- PC-style registers

TEST_F(Fdc, DorResetAndDriveSelect) {
    fdc_setdrive(fdc, 1, nullptr);
    swap_disc();
    // Reset held low: everything stops, the change latch is cleared.
    rw(kRead, 0, 0, 0, 1, 2);
    fdc_write_dor(fdc, 0x18);
    EXPECT_EQ(status(), 0x80);
    EXPECT_EQ(fd_changed(drive), 0);
    EXPECT_EQ(fd_getmotor(drive), 1);
    irqs.clear();
    // Released: one result byte and an interrupt 1000 ticks later.
    fdc_write_dor(fdc, 0x1C);
    EXPECT_EQ(status(), 0xD0);
    ticks(999);
    EXPECT_TRUE(irqs.empty());
    ticks(1);
    EXPECT_EQ(irqs, std::vector<int>{1});
    EXPECT_EQ(results(), Bytes{0xC0});

    // The DOR selects drive 0 whatever unit the command names.
    send({kSenseDrive, 0x01});
    EXPECT_EQ(results(), Bytes{0x39});
    // The motor bits follow the DOR.
    fdc_write_dor(fdc, 0x0C);
    EXPECT_EQ(fd_getmotor(drive), 0);
    // No DOR: the command's unit bits choose again.
    fdc_write_dor(fdc, -1);
    send({kSenseDrive, 0x01});
    EXPECT_EQ(results(), Bytes{0x01});
}

TEST_F(Fdc, DirChangeLine) {
    EXPECT_EQ(fdc_read_dir(fdc), 0);  // no DOR
    fdc_write_dor(fdc, 0x1C);
    results();
    EXPECT_EQ(fdc_read_dir(fdc), 0);
    swap_disc();
    EXPECT_EQ(fdc_read_dir(fdc), 0x80);
    EXPECT_EQ(fdc_read_dir(fdc), 0x80);  // reading does not clear it
    fdc_write_dor(fdc, 0x18);            // a controller reset does
    fdc_write_dor(fdc, 0x1C);
    results();
    EXPECT_EQ(fdc_read_dir(fdc), 0);
    fdctest::memdrive_insert(drive, nullptr);
    EXPECT_EQ(fdc_read_dir(fdc), 0x80);  // not ready
    fdc_write_dor(fdc, 0x0C);
    EXPECT_EQ(fdc_read_dir(fdc), 0);  // motor off
    fdc_write_dor(fdc, 0x2D);
    results();
    EXPECT_EQ(fdc_read_dir(fdc), 0);  // unit 1 has no drive
}

TEST_F(Fdc, SenseDriveStatusReportsLinesHeadAndUnit) {
    seek(2);
    fd_setreadonly(drive, 1);
    send({kSenseDrive, 0x04});
    EXPECT_EQ(results(), Bytes{0x6C});  // write protect, ready, two-sided, head 1
    EXPECT_EQ(fdc_readst3(fdc), 0x6C);
    EXPECT_EQ(fdc_getunit(fdc), 0);
    EXPECT_EQ(fdc_gethead(fdc), 1);
}

TEST_F(Fdc, FullResetForgetsDrivesAndCallback) {
    fdc_reset(fdc);
    EXPECT_EQ(fdc_getdrive(fdc, 0), nullptr);
    EXPECT_EQ(fdc_getisr(fdc), nullptr);
    EXPECT_EQ(status(), 0x80);
    EXPECT_EQ(fdc_getdrive(fdc, 4), nullptr);
    fdc_setdrive(fdc, -1, drive);  // ignored
    FDC_PTR none = nullptr;
    EXPECT_EQ(fdc_getisr(none), nullptr);
    fdc_destroy(&none);
}

// -------------------------------------------------------- diagnostics

std::string *captured = nullptr;
void capture(int level, const char *fmt, va_list args) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    *captured += std::to_string(level) + ":" + buf;
}

TEST_F(Fdc, DiagnosticsReachTheHostUpToItsLevel) {
    std::string log;
    captured = &log;
    EXPECT_EQ(fdc_get_error_level(), 1);  // the default shows problems only
    EXPECT_EQ(fdc_set_error_function(capture), nullptr);
    send({0x1F});
    results();
    EXPECT_EQ(log, "");
    fdc_set_error_level(2);
    send({0x1F});
    results();
    EXPECT_EQ(log, "2:Unknown FDC command 31\n");
    log.clear();
    fdc_set_error_level(5);
    send({kSpecify, 0x12, 0x34});
    EXPECT_NE(log.find("5:FDC: 5:03 5:12 5:34 5:\n"), std::string::npos) << log;
    fdc_set_error_level(1);
    EXPECT_EQ(fdc_set_error_function(nullptr), capture);
}

}  // namespace
