// Opening names that are not image files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plinth.h"

namespace {

// A directory, a device and a pipe are refused by every driver, by name and
// by auto-detection, as a file of no known kind is.
TEST(OpenNonFiles, EveryDriverRefusesThem) {
    const auto dir = std::filesystem::temp_directory_path() / ("plinth-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The pipe holds bytes and has a writer, so that a driver that reads it
    // gets an answer rather than waiting.
    const int keep = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    const std::vector<unsigned char> junk(4096, 0xE5);
    ASSERT_EQ(::write(keep, junk.data(), junk.size()), ssize_t(junk.size()));

    for (const std::string &name : {dir.string(), std::string("/dev/null"), fifo}) {
        for (const char *type : {static_cast<const char *>(nullptr), "dsk", "edsk", "raw", "apridisk", "qm", "cfi", "myz80",
                                 "nanowasp"}) {
            SCOPED_TRACE(name + " as " + (type ? type : "any"));
            DSK_PDRIVER d = reinterpret_cast<DSK_PDRIVER>(1);
            EXPECT_EQ(dsk_open(&d, name.c_str(), type, nullptr), DSKE_REJECTED);
            EXPECT_EQ(d, nullptr);
            if (d) dsk_close(&d);
        }
    }
    ::close(keep);
    std::filesystem::remove_all(dir);
}

}  // namespace
