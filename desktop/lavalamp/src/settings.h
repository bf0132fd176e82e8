// lavalamp's command line, its speed setting and the speed trackbar.
#pragma once

#include <optional>
#include <string_view>

namespace lavalamp {

enum class Mode { Configure, Password, Preview, Save, Quit };

// What the first argument asks for (null when there is none). Only the
// switch letter counts: "/c:1234", "-C" and "c" all configure.
Mode parse_mode(const char *first_arg);

// The preview's parent window handle: a decimal number, nothing else.
std::optional<unsigned long long> parse_window_handle(const char *arg);

constexpr int slowest = 1, fastest = 100;

// The speed the saver runs at from what the profile holds: 1 when nothing
// is stored, 0 for a negative value.
int saver_speed(std::optional<int> stored);

// The speed the configuration dialog starts from.
int dialog_speed(std::optional<int> stored);

// Milliseconds between ticks: 545 at speed 1, 50 at speed 100.
unsigned timer_interval(int speed);

// Watches the pointer over the full-screen saver. Windows sends a move when
// the window appears under a still pointer, so the first position is only
// remembered; a later move anywhere else means the user is back.
class PointerWatch {
  public:
    bool moved_away(int x, int y);

  private:
    int x_ = -1, y_ = -1;
};

// Horizontal scroll notification codes, as the trackbar sends them.
enum ScrollCode {
    scroll_line_left = 0,
    scroll_line_right = 1,
    scroll_page_left = 2,
    scroll_page_right = 3,
    scroll_thumb_position = 4,
    scroll_thumb_track = 5,
    scroll_left = 6,
    scroll_right = 7,
};

// The trackbar position after a scroll notification, kept within 1 to 100.
int trackbar_scroll(int code, int position, int thumb);

}  // namespace lavalamp
