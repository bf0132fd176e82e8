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

// A directory, a device and a pipe are refused by every image driver, by name
// and by auto-detection, as a file of no known kind is; a directory is
// detected as a host directory presented as a CP/M disc.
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
        for (const char *type :
             {static_cast<const char *>(nullptr), "dsk", "edsk", "raw", "apridisk", "qm", "cfi", "myz80", "nanowasp"}) {
            SCOPED_TRACE(name + " as " + (type ? type : "any"));
            if (name == dir.string() && !type) continue;  // a directory is a disc of rcpmfs, below
            DSK_PDRIVER d = reinterpret_cast<DSK_PDRIVER>(1);
            EXPECT_EQ(dsk_open(&d, name.c_str(), type, nullptr), DSKE_REJECTED);
            EXPECT_EQ(d, nullptr);
            if (d) dsk_close(&d);
        }
    }
    // Devices and pipes are no directory of files either.
    for (const std::string &name : {std::string("/dev/null"), fifo}) {
        DSK_PDRIVER d = nullptr;
        EXPECT_EQ(dsk_open(&d, name.c_str(), "rcpmfs", nullptr), DSKE_REJECTED) << name;
    }
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_open(&d, dir.c_str(), nullptr, nullptr), DSKE_OK);
    EXPECT_STREQ(dsk_driver_name(d), "rcpmfs");
    dsk_close(&d);
    ::close(keep);
    std::filesystem::remove_all(dir);
}

}  // namespace
