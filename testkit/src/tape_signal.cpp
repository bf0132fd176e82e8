/*
 * Turns TAP bytes into the tape's signal level at a given time. Nothing runs on its own: level()
 * catches up by passing every edge due by then, and next_pulse() sets the following one, going
 * through pilot, two sync pulses, data and pause before begin_block() takes the next block. Edge
 * times add up from the start time, not from the moment of asking, so late samples do not stretch
 * pulses. Times must not go backwards, as passed edges are not undone.
 */
#include <testkit/tape_signal.h>

#include <ferrule/le.h>

namespace testkit {

void TapeSignal::start(std::vector<uint8_t> tap, uint64_t now) {
    tap_ = std::move(tap);
    pos_ = 0;
    level_ = false;
    edge_at_ = now;
    begin_block();
}

void TapeSignal::stop() { phase_ = Phase::Done; }

void TapeSignal::begin_block() {
    const size_t left = tap_.size() - pos_;
    if (left < 3) {  // no flag byte left to play
        phase_ = Phase::Done;
        return;
    }
    len_ = ferrule::le16(&tap_[pos_]);
    // Clipping keeps pos_ + 2 + len_ within the tape, so the subtraction above cannot wrap at the
    // next block.
    if (len_ > left - 2) len_ = left - 2;
    if (len_ == 0) {
        pos_ += 2;
        begin_block();
        return;
    }
    phase_ = Phase::Pilot;
    pilots_ = tap_[pos_ + 2] < 0x80 ? kHeaderPilots : kDataPilots;
    edge_at_ += kPilot;
}

// Called when the current pulse has ended: sets up the next one.
void TapeSignal::next_pulse() {
    switch (phase_) {
        case Phase::Pilot:
            if (--pilots_ > 0) {
                edge_at_ += kPilot;
                return;
            }
            phase_ = Phase::Sync1;
            edge_at_ += kSync1;
            return;
        case Phase::Sync1:
            phase_ = Phase::Sync2;
            edge_at_ += kSync2;
            return;
        case Phase::Sync2:
            phase_ = Phase::Data;
            byte_ = 0;
            bit_ = 7;
            half_ = 0;
            break;
        case Phase::Data:
            // A bit is two pulses of equal length; only after the second does the position move
            // on.
            if (half_ == 0) {
                half_ = 1;
                break;
            }
            half_ = 0;
            if (--bit_ < 0) {
                bit_ = 7;
                ++byte_;
            }
            if (byte_ == len_) {
                phase_ = Phase::Pause;
                edge_at_ += kPause;
                return;
            }
            break;
        case Phase::Pause:
            pos_ += 2 + len_;
            begin_block();
            return;
        case Phase::Done: return;
    }
    const bool one = (tap_[pos_ + 2 + byte_] >> bit_) & 1;
    edge_at_ += one ? kOne : kZero;
}

bool TapeSignal::level(uint64_t t) {
    while (phase_ != Phase::Done && t >= edge_at_) {
        // The pause is silence: the level settles low instead of changing.
        if (phase_ == Phase::Pause)
            level_ = false;
        else
            level_ = !level_;
        next_pulse();
    }
    return level_;
}

}  // namespace testkit
