// The CP/M console on the host's standard streams. On a terminal, keys
// arrive one at a time unechoed (the program echoes what it wants) and ^C
// reaches the program; ^\ still ends cpmrun. From a pipe or file, input is
// read as plain lines and a newline arrives as CR. CR LF printed to anything
// but a terminal becomes a plain newline.
//
// At the end of input the console gives ^Z once; a program that reads it
// again after that would wait for ever, so the console reports itself
// exhausted and the run ends.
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

    // True when a key can be read without waiting, or the ^Z that marks the
    // end of input is still to be given.
    bool ready();
    // The next key; ^Z once input has ended.
    uint8_t key();
    bool terminal() const { return tty_in_; }
    // True once a program has read past the ^Z at the end of input.
    bool exhausted() const { return exhausted_; }
    void put(uint8_t c);
    void put(const std::string &s) {
        for (char c : s) put(uint8_t(c));
    }
    void flush();
    // A line edited as the BDOS line input does, at most `room` characters;
    // false when the line began with ^C (the program is abandoned). At the
    // end of input the line is what was left, or ^Z alone.
    bool line(std::string &out, unsigned room);

  private:
    void echo(uint8_t c);
    bool tty_in_ = false, tty_out_ = false, raw_ = false;
    bool ended_ = false;      // input has no more bytes
    bool eof_given_ = false;  // the ^Z for that has been read
    bool exhausted_ = false;  // and the console was read once more
    bool pending_cr_ = false;
    struct termios saved_ {};
};

}  // namespace cpmrun
