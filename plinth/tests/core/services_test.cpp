// Drive status, options, comments and the progress hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testdriver.h"

namespace {

TEST(DriveStatus, PreparedByteAndDriverAdjustment) {
    // This class has a null status slot, so the byte comes back as the library prepared it.
    testdrv::Disc disc;
    DSK_PDRIVER dsk = testdrv::open(disc, testdrv::dc_test_nosecid);  // no status slot
    DSK_GEOMETRY g;
    dsk_std_format(&g, FMT_720K, nullptr, nullptr);
    unsigned char st = 0;
    ASSERT_EQ(dsk_drive_status(dsk, &g, 1, &st), DSKE_OK);
    // 0x2C is ready 0x20, two-sided 0x08 and head 1 0x04; the one-sided format on head 0 leaves
    // 0x20.
    EXPECT_EQ(st, 0x2C);
    dsk_std_format(&g, FMT_180K, nullptr, nullptr);
    ASSERT_EQ(dsk_drive_status(dsk, &g, 0, &st), DSKE_OK);
    EXPECT_EQ(st, 0x20);
    EXPECT_EQ(dsk_drive_status(dsk, &g, 0, nullptr), DSKE_BAD_POINTER);
    dsk_close(&dsk);

    testdrv::Disc protected_disc;
    // t_status ORs 0x40 into the prepared 0x20, which gives 0x60.
    protected_disc.status_or = 0x40;
    dsk = testdrv::open(protected_disc);
    ASSERT_EQ(dsk_drive_status(dsk, &g, 0, &st), DSKE_OK);
    EXPECT_EQ(st, 0x60);
    EXPECT_EQ(protected_disc.statuses, 1);
    dsk_close(&dsk);
}

TEST(Options, DriverWithoutOptions) {
    testdrv::Disc disc;
    DSK_PDRIVER dsk = testdrv::open(disc);
    // Starts out non-null to prove that the call stores a null, not that it leaves the variable
    // alone.
    char *name = reinterpret_cast<char *>(1);
    int value = 0;
    EXPECT_EQ(dsk_option_name(dsk, 0, &name), DSKE_OK);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(dsk_option_get(dsk, "HEAD", &value), DSKE_NO_OPTION);
    EXPECT_EQ(dsk_option_set(dsk, "HEAD", 1), DSKE_NO_OPTION);
    EXPECT_EQ(dsk_forcehead_set(dsk, 0), DSKE_NO_OPTION);
    EXPECT_EQ(dsk_forcehead_get(dsk, &value), DSKE_NO_OPTION);
    // HEAD does not exist here either, so the null pointer is checked before the option is looked
    // up.
    EXPECT_EQ(dsk_option_get(dsk, "HEAD", nullptr), DSKE_BAD_POINTER);
    EXPECT_EQ(dsk_forcehead_get(nullptr, &value), DSKE_BAD_POINTER);
    dsk_close(&dsk);
}

TEST(Comments, OwnedByTheHandle) {
    testdrv::Disc disc;
    DSK_PDRIVER dsk = testdrv::open(disc);
    char *text = reinterpret_cast<char *>(1);
    ASSERT_EQ(dsk_get_comment(dsk, &text), DSKE_OK);
    EXPECT_EQ(text, nullptr);
    std::string mine = "Side A: games";
    ASSERT_EQ(dsk_set_comment(dsk, mine.c_str()), DSKE_OK);
    // Changing the caller's string afterwards shows that the handle keeps its own copy.
    mine[0] = 'X';
    ASSERT_EQ(dsk_get_comment(dsk, &text), DSKE_OK);
    EXPECT_STREQ(text, "Side A: games");
    ASSERT_EQ(dsk_set_comment(dsk, "second"), DSKE_OK);
    ASSERT_EQ(dsk_get_comment(dsk, &text), DSKE_OK);
    EXPECT_STREQ(text, "second");
    EXPECT_EQ(dsk_set_comment(dsk, nullptr), DSKE_BAD_POINTER);
    dsk_close(&dsk);  // frees the comment (checked under the sanitizers)
}

// The hooks are plain function pointers with no user argument, so what they see is collected in
// these globals. Nothing resets them, and the test expects to find them empty.
std::vector<std::string> reports;
int ends = 0;
void on_report(const char *text) { reports.emplace_back(text); }
void on_end() { ++ends; }

TEST(Reports, HooksAreCalledWhenSet) {
    dsk_reportfunc_set(nullptr, nullptr);
    dsk_report("nobody listens");
    dsk_report_end();
    dsk_reportfunc_set(on_report, on_end);
    DSK_REPORTFUNC r = nullptr;
    DSK_REPORTEND e = nullptr;
    dsk_reportfunc_get(&r, nullptr);
    dsk_reportfunc_get(nullptr, &e);
    EXPECT_EQ(r, on_report);
    EXPECT_EQ(e, on_end);
    dsk_report("Formatting track 3");
    dsk_report_end();
    // The hooks are global to the library, so they are cleared lest later tests report into this
    // one.
    dsk_reportfunc_set(nullptr, nullptr);
    EXPECT_EQ(reports, std::vector<std::string>{"Formatting track 3"});
    EXPECT_EQ(ends, 1);
}

}  // namespace
