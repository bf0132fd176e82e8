// The file, pipe and ppdev transports.
#include "link_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

using namespace linktest;

// Each byte reaches the file once, and only when strobed or sent with tt_send_byte. 0x41 (A) goes
// out on the first strobe, 0x42 (B) is replaced in the latch by 0x43 (C) before a strobe comes,
// and 0x44 (D) needs no strobe, which leaves "old:ACD".
TEST(TetherParfile, StrobeWritesTheLatchedByteOnce) {
    TempDir dir;
    const std::string out = dir.file("printer.txt");
    { std::ofstream(out) << "old:"; }  // output is appended
    TT_PDEV dev = nullptr;
    ASSERT_EQ(tt_open(&dev, out.c_str(), "parfile"), TTERR_OK);
    EXPECT_EQ(tt_send(dev, 0x41), TTERR_OK);
    EXPECT_EQ(tt_sctl(dev, TT_CTL_STROBE), TTERR_OK);
    EXPECT_EQ(tt_sctl(dev, TT_CTL_STROBE), TTERR_OK);    // nothing latched now
    EXPECT_EQ(tt_sctl(dev, TT_CTL_AUTOFEED), TTERR_OK);  // no strobe, no byte
    EXPECT_EQ(tt_send(dev, 0x42), TTERR_OK);
    EXPECT_EQ(tt_sctl(dev, TT_CTL_INIT), TTERR_OK);  // latched but not strobed
    EXPECT_EQ(tt_send(dev, 0x43), TTERR_OK);         // the latch holds the last byte
    EXPECT_EQ(tt_sctl(dev, TT_CTL_STROBE | TT_CTL_INIT), TTERR_OK);
    EXPECT_EQ(tt_send_byte(dev, 0x44), TTERR_OK);  // the file's own strobed send: at once
    // Preset to a nonzero value so that the check below proves the poll stored 0 and did not just
    // leave the variable alone.
    uint32_t w = 0xFFFF;
    EXPECT_EQ(tt_rctl_poll(dev, &w), TTERR_OK);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(tt_flush(dev), TTERR_OK);
    EXPECT_EQ(read_text(out), "old:ACD");
    EXPECT_EQ(tt_close(&dev), TTERR_OK);
    EXPECT_EQ(read_text(out), "old:ACD");
}

TEST(TetherParpipe, BytesReachACommandThatFinishesBeforeCloseReturns) {
    TempDir dir;
    const std::string out = dir.file("piped.bin");
    TT_PDEV dev = nullptr;
    ASSERT_EQ(tt_open(&dev, ("cat > '" + out + "'").c_str(), "parpipe"), TTERR_OK);
    const auto data = pattern(3000, 1);
    // Odd indexes use the one-call send and even ones latch then strobe, so a reordering between
    // the two paths would show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 2) {
            ASSERT_EQ(tt_send_byte(dev, data[i]), TTERR_OK);
        } else {
            ASSERT_EQ(tt_send(dev, data[i]), TTERR_OK);
            ASSERT_EQ(tt_sctl(dev, TT_CTL_STROBE), TTERR_OK);
        }
    }
    // The file is read right after this, so close has to wait for cat to exit; otherwise the
    // output could still be short.
    EXPECT_EQ(tt_close(&dev), TTERR_OK);
    EXPECT_EQ(read_text(out), std::string(data.begin(), data.end()));
}

TEST(TetherParpipe, ACommandThatStopsReadingFailsTheWritesWithoutKillingUs) {
    // Writing to a pipe nobody reads raises SIGPIPE; we must survive it and
    // see the failure as an error.
    TT_PDEV dev = nullptr;
    ASSERT_EQ(tt_open(&dev, "exec true", "parpipe"), TTERR_OK);
    ::usleep(100 * 1000);  // let the command end
    // Early writes may succeed into a buffer, so the loop goes on until one fails. 200000 bytes is
    // more than the 64 KiB a Linux pipe holds by default, and the flush pushes out what a
    // stdio-style buffer might still keep.
    tt_error_t e = TTERR_OK;
    for (int i = 0; i < 200000 && e == TTERR_OK; ++i) e = tt_send_byte(dev, 'x');
    if (e == TTERR_OK) e = tt_flush(dev);
    EXPECT_EQ(e, TTERR_SYSTEM);
    EXPECT_EQ(tt_close(&dev), TTERR_OK);
}

TEST(TetherParport, RefusesWhatIsNotAPpdevPort) {
    TempDir dir;
    const std::string plain = dir.file("plain");
    { std::ofstream(plain) << "x"; }
    const std::string sock = dir.file("sock");
    // Binding is enough to create the socket's entry in the file system; nothing has to listen on
    // it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sun), sizeof sun), 0);
    struct Case {
        std::string path;
        tt_error_t want;
    };
    // Only the missing path is a system error. The others exist but are a regular file, a
    // directory, a character device and a socket.
    const Case cases[] = {
        {dir.file("missing"), TTERR_SYSTEM}, {plain, TTERR_NOT_PARPORT}, {dir.path(), TTERR_NOT_PARPORT},
        {"/dev/null", TTERR_NOT_PARPORT},  // a character device, of the wrong major
        {sock, TTERR_NOT_PARPORT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TT_PDEV dev = nullptr;
        EXPECT_EQ(tt_open(&dev, c.path.c_str(), "parport"), c.want);
        EXPECT_EQ(dev, nullptr);
    }
    ::close(fd);
}
