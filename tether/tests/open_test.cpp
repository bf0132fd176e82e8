// Opening, closing and the dispatch of the driver primitives.
#include "link_support.h"
#include "tt.h"

#include <gtest/gtest.h>

#include <cstring>

// C linkage lets these names link with functions compiled as C; the last test calls both.
extern "C" int tt_c_header_check(const char *filename);
extern "C" size_t tt_c_sizeof_device(void);

using namespace linktest;

// Tables are compared by address, so a lookup has to return the driver's own table and not an
// equal copy. A null name selects parfile, while an unknown one gives null.
TEST(TetherOpen, DriverTableInItsOrderWithParfileFirst) {
    EXPECT_EQ(tt_clazz(nullptr), &ttv_parfile);
    const char *names[] = {"parfile", "parpipe", "parport", "parsocket"};
    const TT_VTBL *tables[] = {&ttv_parfile, &ttv_parpipe, &ttv_parport, &ttv_parsocket};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(tt_clazz(names[i]), tables[i]);
        EXPECT_STREQ(tables[i]->ttv_drvname, names[i]);
    }
    EXPECT_EQ(tt_clazz("parallel"), nullptr);
}

TEST(TetherOpen, NullDriverNameOpensParfileAndUnknownDriverIsRefused) {
    TempDir dir;
    TT_PDEV dev = nullptr;
    ASSERT_EQ(tt_open(&dev, dir.file("out").c_str(), nullptr), TTERR_OK);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->ttd_clazz, &ttv_parfile);
    EXPECT_STREQ(dev->ttd_filename, dir.file("out").c_str());
    TT_CABLE cable = -1;
    EXPECT_EQ(tt_get_cable(dev, &cable), TTERR_OK);
    EXPECT_EQ(cable, TT_CABLE_NORMAL);
    EXPECT_EQ(tt_get_cable(dev, nullptr), TTERR_BAD_PARAM);
    EXPECT_EQ(tt_close(&dev), TTERR_OK);
    // Close takes the address of the pointer so that it can clear it, which keeps the caller from
    // using a freed device.
    EXPECT_EQ(dev, nullptr);

    dev = reinterpret_cast<TT_PDEV>(&dir);  // stale: must be cleared
    EXPECT_EQ(tt_open(&dev, dir.file("out").c_str(), "parallel"), TTERR_NO_DRIVER);
    EXPECT_EQ(dev, nullptr);
    // A failed driver open leaves the pointer null too.
    dev = reinterpret_cast<TT_PDEV>(&dir);
    // The directory "missing" was never created, so the driver cannot create the file inside it.
    EXPECT_EQ(tt_open(&dev, dir.file("missing/out").c_str(), "parfile"), TTERR_SYSTEM);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(tt_open(nullptr, "x", nullptr), TTERR_BAD_PARAM);
}

TEST(TetherOpen, EveryCallRefusesANullDevice) {
    uint8_t b = 0;
    uint32_t w = 0;
    TT_CABLE c = 0;
    TT_PDEV none = nullptr;
    // Close has two null cases: no pointer variable at all, and a variable that holds null.
    EXPECT_EQ(tt_close(nullptr), TTERR_BAD_PARAM);
    EXPECT_EQ(tt_close(&none), TTERR_BAD_PARAM);
    // Collected in an array so that a failure names its index: "call 7" is tt_send, counting from
    // 0.
    const tt_error_t results[] = {
        tt_isend(nullptr, 1),          tt_isctl(nullptr, 1),       tt_flush(nullptr),
        tt_irecv_poll(nullptr, &b),    tt_irecv_wait(nullptr, &b), tt_irctl_poll(nullptr, &w),
        tt_irctl_wait(nullptr, &w),    tt_send(nullptr, 1),        tt_sctl(nullptr, 1),
        tt_send_byte(nullptr, 1),      tt_recv_poll(nullptr, &b),  tt_recv_wait(nullptr, &b),
        tt_rctl_poll(nullptr, &w),     tt_rctl_wait(nullptr, &w),  tt_set_cable(nullptr, 1),
        tt_get_cable(nullptr, &c),     tt_lsend(nullptr, 1, 1),    tt_lrecv_poll(nullptr, 1, &b),
        tt_lrecv_wait(nullptr, 0, &b),
    };
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], TTERR_BAD_PARAM) << "call " << i;
}

namespace {

// A driver whose status lines follow a script, one value per poll, and that
// has no other operation: the library's own waiting loop and its refusals.
struct Scripted {
    // Must stay the first member, because the code casts between TT_PDEV and Scripted pointers.
    TT_DEVICE base;
    // Borrowed from ScriptedDevice::values, not owned by this record.
    const uint32_t *script;
    size_t len, pos;
    tt_error_t end;  // what a poll past the script answers
};

// Past the end of the script neither pos nor *w changes, so pos counts the values handed out and
// leaves out failed polls.
tt_error_t scripted_poll(TT_PDEV dev, uint32_t *w) {
    auto *s = reinterpret_cast<Scripted *>(dev);
    if (s->pos == s->len) return s->end;
    *w = s->script[s->pos++];
    return TTERR_OK;
}

// ttv_datasize covers the whole Scripted record and not just its TT_DEVICE part, since the fields
// after base are written through the pointer tt_alloc returns. The null entries are the operations
// the tests expect to be refused or handled by the library itself.
const TT_VTBL scripted_driver = {
    .ttv_datasize = sizeof(Scripted),
    .ttv_drvname = "scripted",
    .ttv_drvdesc = "Status lines from a script",
    .ttv_open = nullptr,
    .ttv_close = nullptr,
    .ttv_flush = nullptr,
    .ttv_send = nullptr,
    .ttv_send_byte = nullptr,
    .ttv_recv_poll = nullptr,
    .ttv_recv_wait = nullptr,
    .ttv_sctl = nullptr,
    .ttv_rctl_poll = scripted_poll,
    .ttv_rctl_wait = nullptr,
    .ttv_set_cable = nullptr,
    .ttv_get_cable = nullptr,
};

// Owns the device and the script it reads. The device keeps a raw pointer into values, so values
// must not grow or be reassigned once the constructor has run. pos is not set here: the poll
// counts rely on tt_alloc returning it as 0.
struct ScriptedDevice {
    explicit ScriptedDevice(std::vector<uint32_t> v, tt_error_t end = TTERR_SYSTEM) : values(std::move(v)) {
        dev = tt_alloc(&scripted_driver, "script");
        auto *s = reinterpret_cast<Scripted *>(dev);
        s->script = values.data();
        s->len = values.size();
        s->end = end;
    }
    ~ScriptedDevice() { tt_free(dev); }
    size_t polls() const { return reinterpret_cast<Scripted *>(dev)->pos; }
    std::vector<uint32_t> values;
    TT_PDEV dev;
};

}  // namespace

TEST(TetherOpen, MissingOperationsAnswerUnsupported) {
    // The script can be empty because none of these calls should get as far as a status poll.
    ScriptedDevice s({});
    uint8_t b = 0;
    EXPECT_EQ(tt_flush(s.dev), TTERR_UNSUPPORTED);
    EXPECT_EQ(tt_isend(s.dev, 1), TTERR_UNSUPPORTED);
    EXPECT_EQ(tt_send_byte(s.dev, 1), TTERR_UNSUPPORTED);
    EXPECT_EQ(tt_recv_poll(s.dev, &b), TTERR_UNSUPPORTED);
    EXPECT_EQ(tt_recv_wait(s.dev, &b), TTERR_UNSUPPORTED);
    EXPECT_EQ(tt_lsend(s.dev, 0, 1), TTERR_UNSUPPORTED);
    // No cable operation: the record holds whatever the caller chose.
    TT_CABLE c = 0;
    EXPECT_EQ(tt_set_cable(s.dev, 7), TTERR_OK);
    EXPECT_EQ(tt_get_cable(s.dev, &c), TTERR_OK);
    EXPECT_EQ(c, 7);
}

TEST(TetherOpen, WaitingPollsUntilTheLinesDifferFromTheLastRead) {
    // The last read was 0x100; the wait skips the repeats and the polls'
    // intermediate updates of the record do not move its reference.
    ScriptedDevice s({0x100, 0x100, 0x300});
    s.dev->ttd_lastrctl = 0x100;
    uint32_t w = 0;
    EXPECT_EQ(tt_irctl_wait(s.dev, &w), TTERR_OK);
    EXPECT_EQ(w, 0x300u);
    // Two repeats of 0x100 and then 0x300 make three polls, so the wait stopped at the first value
    // that differed.
    EXPECT_EQ(s.polls(), 3u);
    EXPECT_EQ(s.dev->ttd_lastrctl, 0x300u);

    // A poll error ends the wait and is returned.
    ScriptedDevice failing({0, 0}, TTERR_NOT_OPEN);
    EXPECT_EQ(tt_irctl_wait(failing.dev, &w), TTERR_NOT_OPEN);
    // Both zeros match the last read of a new device, so the wait polls a third time. That poll
    // gives the error and uses up no script value, which leaves the count at 2.
    EXPECT_EQ(failing.polls(), 2u);

    // Many equal polls: the wait keeps going (sleeping now and then).
    std::vector<uint32_t> many(1000, 0);
    // After 1000 zeros equal to the last read, this value ends the wait, and tt_lrecv_wait with
    // side 0 decodes it as 1. The result variable starts at 9, so a value that was never stored
    // would be noticed.
    many.push_back(0x1000);
    ScriptedDevice slow(many);
    uint8_t v = 9;
    EXPECT_EQ(tt_lrecv_wait(slow.dev, 0, &v), TTERR_OK);
    EXPECT_EQ(v, 1);
}

TEST(TetherOpen, AParportDeviceCannotReadDataLines) {
    // Allocated without being opened, so the test needs no parallel port. For the same reason it
    // is released with tt_free and not tt_close.
    TT_PDEV dev = tt_alloc(&ttv_parport, "/dev/parport0");
    ASSERT_NE(dev, nullptr);
    uint8_t b = 0;
    EXPECT_EQ(tt_recv_wait(dev, &b), TTERR_UNSUPPORTED);
    EXPECT_EQ(tt_recv_poll(dev, &b), TTERR_UNSUPPORTED);
    tt_free(dev);
}

// The calls go straight through each driver's table, past the tt_ functions that would pick the
// table from the device. This way the driver's own check of the device is what has to refuse.
TEST(TetherOpen, DriversRefuseDevicesOfAnotherDriver) {
    TempDir dir;
    TT_PDEV dev = nullptr;
    ASSERT_EQ(tt_open(&dev, dir.file("out").c_str(), "parfile"), TTERR_OK);
    uint32_t w = 0;
    uint8_t b = 0;
    for (const TT_VTBL *t : {&ttv_parport, &ttv_parsocket}) {
        SCOPED_TRACE(t->ttv_drvname);
        EXPECT_EQ(t->ttv_send(dev, 1), TTERR_BAD_PARAM);
        EXPECT_EQ(t->ttv_sctl(dev, 1), TTERR_BAD_PARAM);
        EXPECT_EQ(t->ttv_rctl_wait(dev, &w), TTERR_BAD_PARAM);
        // A refused close must leave the device untouched; the tt_close after the loop still has
        // to succeed on it.
        EXPECT_EQ(t->ttv_close(dev), TTERR_BAD_PARAM);
    }
    EXPECT_EQ(ttv_parsocket.ttv_recv_poll(dev, &b), TTERR_BAD_PARAM);
    EXPECT_EQ(ttv_parpipe.ttv_close(dev), TTERR_BAD_PARAM);
    ASSERT_EQ(tt_close(&dev), TTERR_OK);

    // The opposite direction: a socket device given to the file and pipe drivers. It is only
    // allocated, so nothing tries to reach the address.
    TT_PDEV sock = tt_alloc(&ttv_parsocket, "unix:S:/nowhere");
    EXPECT_EQ(ttv_parfile.ttv_send(sock, 1), TTERR_BAD_PARAM);
    EXPECT_EQ(ttv_parpipe.ttv_sctl(sock, 1), TTERR_BAD_PARAM);
    EXPECT_EQ(ttv_parfile.ttv_flush(sock), TTERR_BAD_PARAM);
    tt_free(sock);
}

TEST(TetherOpen, CProgramUsesTheHeader) {
    TempDir dir;
    // Different sizes would mean that C and C++ callers lay out the device record differently and
    // would read each other's fields wrongly.
    EXPECT_EQ(tt_c_sizeof_device(), sizeof(TT_DEVICE));
    EXPECT_TRUE(tt_c_header_check(dir.file("c.out").c_str()));
    // The check's return value alone is not enough; the byte it sent must also have reached the
    // file.
    EXPECT_EQ(read_text(dir.file("c.out")), "C");
}
