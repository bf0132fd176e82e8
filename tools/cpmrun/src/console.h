// The CP/M console on the host's standard streams. On a terminal, keys
// arrive one at a time unechoed (the program echoes what it wants) and ^C
// reaches the program; ^\ still ends cpmrun. From a pipe or file, input is
// read as plain lines and a newline arrives as CR. CR LF printed to anything
// but a terminal becomes a plain newline.
#pragma once
#include <termios.h>

#include <cstdint>
#include <string>

namespace cpmrun {

class Console {
  public:
    Console();
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // True when a key can be read without waiting (or input has ended).
    bool ready();
    // The next key; ^Z once input has ended.
    uint8_t key();
    void put(uint8_t c);
    void put(const std::string &s) {
        for (char c : s) put(uint8_t(c));
    }
    void flush();
    // A line edited as the BDOS line input does, at most `room` characters;
    // false when the line began with ^C (the program is abandoned).
    bool line(std::string &out, unsigned room);

  private:
    bool tty_in_ = false, tty_out_ = false, raw_ = false;
    bool ended_ = false;
    bool pending_cr_ = false;
    struct termios saved_ {};
};

}  // namespace cpmrun
