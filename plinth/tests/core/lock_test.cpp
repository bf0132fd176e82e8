// The LOCK option: one editor of an image file at a time, and a late editor
// told when the file changed after it opened it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plinth.h"

namespace {

struct Handle {
    DSK_PDRIVER d = nullptr;
    ~Handle() {
        if (d) dsk_close(&d);
    }
};

// A one-track DSK image, plain or packed.
void make_image(const std::string &name, const char *compress) {
    DSK_PDRIVER d = nullptr;
    ASSERT_EQ(dsk_creat(&d, name.c_str(), "dsk", compress), DSKE_OK);
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    ASSERT_EQ(dsk_ptrack_autoformat(d, &g, 0, 0, 0xE5), DSKE_OK);
    ASSERT_EQ(dsk_close(&d), DSKE_OK);
}

// Another track: the file grows (and, packed, is replaced by a new file).
void change(DSK_PDRIVER d) {
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    ASSERT_EQ(dsk_ptrack_autoformat(d, &g, 1, 0, 0xE5), DSKE_OK);
}

TEST(LockOption, OneEditorAtATimeAndTheLateOneToldOfChanges) {
    const auto dir = std::filesystem::temp_directory_path() / ("plinth-lock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char *compress : {static_cast<const char *>(nullptr), "gz"}) {
        SCOPED_TRACE(compress ? compress : "plain");
        const std::string name = (dir / (compress ? "a.dsk.gz" : "a.dsk")).string();
        make_image(name, compress);
        Handle first, second, third;
        ASSERT_EQ(dsk_open(&first.d, name.c_str(), nullptr, nullptr), DSKE_OK);
        ASSERT_EQ(dsk_open(&second.d, name.c_str(), nullptr, nullptr), DSKE_OK);
        int held = -1;
        EXPECT_EQ(dsk_option_get(first.d, "LOCK", &held), DSKE_OK);
        EXPECT_EQ(held, 0);
        EXPECT_EQ(dsk_option_set(first.d, "LOCK", -1), DSKE_BAD_OPTION_VALUE);
        ASSERT_EQ(dsk_option_set(first.d, "LOCK", 100), DSKE_OK);
        EXPECT_EQ(dsk_option_get(first.d, "LOCK", &held), DSKE_OK);
        EXPECT_EQ(held, 1);
        // The second editor waits its 100 ms and is refused.
        EXPECT_EQ(dsk_option_set(second.d, "LOCK", 100), DSKE_ACCESS_DENIED);
        // Released without a change: the second may edit what it read.
        ASSERT_EQ(dsk_option_set(first.d, "LOCK", 0), DSKE_OK);
        ASSERT_EQ(dsk_option_set(second.d, "LOCK", 100), DSKE_OK);
        // A third opens while the second edits; the second's close lets go
        // only once the change is on disc, and the third hears of it.
        ASSERT_EQ(dsk_open(&third.d, name.c_str(), nullptr, nullptr), DSKE_OK);
        change(second.d);
        ASSERT_EQ(dsk_close(&second.d), DSKE_OK);
        EXPECT_EQ(dsk_option_set(third.d, "LOCK", 100), DSKE_DISC_CHANGED);
        EXPECT_EQ(dsk_option_get(third.d, "LOCK", &held), DSKE_OK);
        EXPECT_EQ(held, 0);
    }
    // A handle on no file of its own has no lock to offer.
    Handle none;
    ASSERT_EQ(dsk_creat(&none.d, "/dev/null", "raw", nullptr), DSKE_OK);
    EXPECT_EQ(dsk_option_set(none.d, "LOCK", 100), DSKE_UNSUPPORTED);
    std::filesystem::remove_all(dir);
}

}  // namespace
