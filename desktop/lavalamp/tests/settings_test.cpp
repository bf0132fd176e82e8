/*
 * Checks the plain rules behind the saver's settings: command-line modes and handles, stored
 * speeds and timer intervals, trackbar moves and mouse moves. The tests call these functions
 * directly, without a window or stored profile.
 */
#include "settings.h"

#include <gtest/gtest.h>

using namespace lavalamp;

TEST(CommandLine, OnlyTheSwitchLetterCounts) {
    struct Case {
        const char *arg;
        Mode mode;
    };
    // One leading slash or dash is skipped, then the next letter decides in either case: "/screen"
    // saves, but "//s" quits. A missing argument configures, while an empty one quits.
    const Case cases[] = {
        {nullptr, Mode::Configure}, {"c", Mode::Configure},       {"/c", Mode::Configure},
        {"-C", Mode::Configure},    {"/c:1234", Mode::Configure}, {"a", Mode::Password},
        {"/a", Mode::Password},     {"-A", Mode::Password},       {"/p", Mode::Preview},
        {"P", Mode::Preview},       {"/S", Mode::Save},           {"-s", Mode::Save},
        {"s", Mode::Save},          {"/screen", Mode::Save},      {"", Mode::Quit},
        {"/", Mode::Quit},          {"//s", Mode::Quit},          {"x", Mode::Quit},
        {"1", Mode::Quit},          {"\xC3", Mode::Quit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg ? c.arg : "(none)");
        EXPECT_EQ(parse_mode(c.arg), c.mode);
    }
}

TEST(CommandLine, PreviewParentIsADecimalHandle) {
    EXPECT_EQ(parse_window_handle("1234"), 1234u);
    EXPECT_EQ(parse_window_handle("4294967296"), 4294967296u);
    // The whole string must be digits, and zero is refused because it would make a null handle.
    for (const char *bad : {"", "12a", "-5", "0x10", "0", " 12"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_window_handle(bad));
    }
    EXPECT_FALSE(parse_window_handle(nullptr));
}

TEST(Speed, StoredValueDefaultsAndTimerInterval) {
    EXPECT_EQ(saver_speed(std::nullopt), 1);
    // The expected intervals fit 550 - 5 * speed: 1 gives 545, 40 gives 350 and 100 gives 50.
    EXPECT_EQ(timer_interval(saver_speed(std::nullopt)), 545u);
    EXPECT_EQ(dialog_speed(std::nullopt), 100);
    EXPECT_EQ(timer_interval(100), 50u);
    EXPECT_EQ(saver_speed(-7), 0);
    EXPECT_EQ(timer_interval(saver_speed(-7)), 550u);
    EXPECT_EQ(saver_speed(40), 40);
    EXPECT_EQ(timer_interval(40), 350u);
    EXPECT_EQ(timer_interval(5000), 50u);  // edited by hand past the trackbar
}

TEST(Trackbar, ScrollNotificationsStayWithinOneToHundred) {
    struct Case {
        int code, position, thumb, result;
    };
    // A line moves by 1 and a page by 10, then the result is held to 1 to 100: 5 - 10 = -5 becomes
    // 1, and 95 + 10 = 105 becomes 100.
    const Case cases[] = {
        {scroll_line_left, 50, 0, 49},
        {scroll_line_right, 50, 0, 51},
        {scroll_page_left, 50, 0, 40},
        {scroll_page_right, 50, 0, 60},
        {scroll_line_left, 1, 0, 1},
        {scroll_page_left, 5, 0, 1},
        {scroll_line_right, 100, 0, 100},
        {scroll_page_right, 95, 0, 100},
        {scroll_thumb_position, 50, 42, 42},
        {scroll_thumb_track, 50, 7, 7},
        {scroll_thumb_track, 50, 0, 1},
        {scroll_left, 50, 0, 1},  // "left" asks for 0, which the range does not hold
        {scroll_right, 50, 0, 100},
        {8, 50, 0, 50},  // end of scroll: no move
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " at " << c.position);
        EXPECT_EQ(trackbar_scroll(c.code, c.position, c.thumb), c.result);
    }
}

TEST(Pointer, OnlyAMoveAwayFromTheFirstPositionCounts) {
    PointerWatch w;
    EXPECT_FALSE(w.moved_away(400, 300));  // the move the window's appearance causes
    EXPECT_FALSE(w.moved_away(400, 300));
    EXPECT_TRUE(w.moved_away(401, 300));
    // A first position of (0, 0) must be remembered like any other. Taken for "none yet", it would
    // make (0, 1) the first position and the second check would fail.
    PointerWatch at_origin;
    EXPECT_FALSE(at_origin.moved_away(0, 0));
    EXPECT_TRUE(at_origin.moved_away(0, 1));
}
