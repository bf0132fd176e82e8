/*
 * Turns outside input (arguments, stored speeds, scroll codes, pointer positions) into checked or
 * bounded values. The functions keep nothing between calls; only PointerWatch has state, the first
 * position it was given. An absent stored speed means slowest to the saver but fastest to the
 * dialog.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace lavalamp {

Mode parse_mode(const char *arg) {
    if (arg == nullptr) return Mode::Configure;
    if (*arg == '-' || *arg == '/') ++arg;
    // isalpha and tolower are undefined for negative values, hence the unsigned cast. An empty
    // argument or a lone "/" leaves the terminating zero here and quits.
    const unsigned char c = static_cast<unsigned char>(*arg);
    switch (std::isalpha(c) ? std::tolower(c) : c) {
        case 'c': return Mode::Configure;
        case 'a': return Mode::Password;
        case 'p': return Mode::Preview;
        case 's': return Mode::Save;
        default: return Mode::Quit;
    }
}

std::optional<unsigned long long> parse_window_handle(const char *arg) {
    if (arg == nullptr) return std::nullopt;
    const char *end = arg + std::strlen(arg);
    unsigned long long value = 0;
    auto [p, ec] = std::from_chars(arg, end, value);
    // Trailing text ("12x"), a sign, a leading blank, overflow and zero all give nullopt.
    if (ec != std::errc() || p != end || p == arg || value == 0) return std::nullopt;
    return value;
}

int saver_speed(std::optional<int> stored) { return std::max(stored.value_or(slowest), 0); }

int dialog_speed(std::optional<int> stored) { return stored.value_or(fastest); }

unsigned timer_interval(int speed) {
    // A speed edited by hand beyond the trackbar's range would give a
    // negative interval, which the timer takes as a wait of weeks.
    return unsigned(550 - 5 * std::clamp(speed, 0, fastest));
}

bool PointerWatch::moved_away(int x, int y) {
    if (x_ == -1 && y_ == -1) {
        x_ = x;
        y_ = y;
        return false;
    }
    // The remembered position stays put, so slow drift still counts as movement.
    return x != x_ || y != y_;
}

int trackbar_scroll(int code, int position, int thumb) {
    switch (code) {
        case scroll_line_left: position -= 1; break;
        case scroll_line_right: position += 1; break;
        case scroll_page_left: position -= 10; break;
        case scroll_page_right: position += 10; break;
        case scroll_thumb_position:
        case scroll_thumb_track: position = thumb; break;
        case scroll_left: position = 0; break;
        case scroll_right: return fastest;
        default: break;
    }
    // Paging left from 5 gives -5, which becomes 1; scroll_left's 0 also ends as 1.
    return std::clamp(position, slowest, fastest);
}

}  // namespace lavalamp
