// The +3's wiring of the controller, as the rig's machine sees it: the two
// ports and the one motor line shared by both drives. The drive-select line
// US1 is not connected, so units 2 and 3 are drives A: and B: again.
#pragma once
#include <testkit/spectrum.h>

#include "765.h"

namespace fdctest {

class Plus3Fdc : public testkit::FdcPort {
  public:
    // `drive` stays the caller's.
    explicit Plus3Fdc(FDRV_PTR drive) {
        fdc_setdrive(fdc_, 0, drive);
        fdc_setdrive(fdc_, 2, drive);
    }
    ~Plus3Fdc() override { fdc_destroy(&fdc_); }
    Plus3Fdc(const Plus3Fdc &) = delete;
    Plus3Fdc &operator=(const Plus3Fdc &) = delete;

    uint8_t read_status() override { return fdc_read_ctrl(fdc_); }
    uint8_t read_data() override { return fdc_read_data(fdc_); }
    void write_data(uint8_t v) override { fdc_write_data(fdc_, v); }
    void motor(bool on) override { fdc_set_motor(fdc_, on ? 0x0F : 0x00); }
    void tick() override { fdc_tick(fdc_); }

  private:
    FDC_PTR fdc_ = fdc_new();
};

}  // namespace fdctest
