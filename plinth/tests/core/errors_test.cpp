/*
 * Checks the text given for each error code and the shift worked out from a sector size. Codes
 * without a text of their own, in gaps or outside the range, share one fallback text, and the
 * system error takes its text from errno at the time of the call.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "plinth.h"

TEST(ErrorText, FixedTexts) {
    struct Row {
        dsk_err_t code;
        const char *text;
    };
    const Row rows[] = {
        {DSKE_OK, "No error."},
        {DSKE_BAD_PARAMETER, "Bad parameter"},
        {DSKE_NO_DRIVER, "Requested driver not found"},
        {DSKE_UNSUITABLE_DISC, "Disc is not suitable for this operation"},
        {DSKE_NO_ADDRESS_MARK, "Missing address mark."},
        {DSKE_CONTROLLER_FAILED, "Controller failed."},
        {DSKE_RPC_UNKNOWN_FUNCTION, "RPC server did not recognise function."},
        {DSKE_UNKNOWN, "Controller returned unknown error."},
        {-17, "Unknown error."},
        {-18, "Unknown error."},
        {1, "Unknown error."},
        {-32, "Unknown error."},
    };
    for (const auto &r : rows) EXPECT_STREQ(dsk_strerror(r.code), r.text) << r.code;
}

TEST(ErrorText, EveryOtherTextEndsWithFullStop) {
    for (dsk_err_t e = 0; e >= -31; --e) {
        if (e == DSKE_SYSTEM || e == DSKE_BAD_PARAMETER || e == DSKE_NO_DRIVER || e == DSKE_UNSUITABLE_DISC) continue;
        std::string t = dsk_strerror(e);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back(), '.') << e << ": " << t;
    }
}

TEST(ErrorText, SystemErrorComesFromErrno) {
    // Set directly before the call, as any library call in between could change errno.
    errno = ENOENT;
    EXPECT_STREQ(dsk_strerror(DSKE_SYSTEM), std::strerror(ENOENT));
}

// The shift is the smallest one for which 128 << shift holds the size: 300 needs 2, because 256 is
// too small and 512 is enough.
TEST(SectorShift, SizesToShifts) {
    const std::pair<size_t, int> rows[] = {{0, 0},   {128, 0},  {129, 1},  {256, 1},  {300, 2},
                                           {512, 2}, {1024, 3}, {8192, 6}, {16384, 7}};
    for (auto [size, psh] : rows) EXPECT_EQ(dsk_get_psh(size), psh) << size;
}
