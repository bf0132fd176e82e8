// The CP/M machine: a program assembled from z80/ prints through the BDOS
// and the host sees it; page zero and the default FCBs as the CCP lays them.
#include <testkit/cpm.h>

#include <stdexcept>

#include "rig.h"

namespace {

using testkit::CpmMachine;

TEST(Cpm, HostSeesWhatTheProgramPrintsThroughTheBdos) {
    CpmMachine m;
    m.load_com(rig::z80_binary("hello.com"));
    std::string seen;
    std::vector<int> functions;
    m.set_bdos([&](CpmMachine &cpm) {
        functions.push_back(cpm.bdos_function());
        if (cpm.bdos_function() == 9) seen += cpm.dollar_string(cpm.bdos_de());
        if (cpm.bdos_function() == 2) seen += char(cpm.bdos_de() & 0xFF);
    });
    EXPECT_TRUE(m.run(100000));
    EXPECT_EQ(seen, "Hello from CP/M!");
    EXPECT_EQ(functions, (std::vector<int>{9, 2}));
    EXPECT_EQ(m.last_stop(), testkit::Stop::Ended);
}

TEST(Cpm, DefaultBdosServesTheConsoleAndFunctionZeroEndsTheRun) {
    CpmMachine m;
    m.load_com(rig::z80_binary("hello.com"));
    EXPECT_TRUE(m.run(100000));
    EXPECT_EQ(m.console(), "Hello from CP/M!");

    // LD C,0; CALL 5; then a loop that must never run.
    const uint8_t reset[] = {0x0E, 0x00, 0xCD, 0x05, 0x00, 0x18, 0xFE};
    m.load_com(reset);
    EXPECT_TRUE(m.run(100000));
}

TEST(Cpm, ResultWordReachesTheCallerInHLAndBA) {
    CpmMachine m;
    // LD C,12; CALL 5; JR $
    const uint8_t version[] = {0x0E, 0x0C, 0xCD, 0x05, 0x00, 0x18, 0xFE};
    m.load_com(version);
    m.set_bdos([](CpmMachine &cpm) { cpm.set_result(0xA522); });
    EXPECT_FALSE(m.run(1000));
    const auto r = m.regs();
    EXPECT_EQ(r.pc, 0x105);  // back after the CALL
    EXPECT_EQ(r.hl, 0xA522);
    EXPECT_EQ(r.af >> 8, 0x22);
    EXPECT_EQ(r.bc >> 8, 0xA5);
    EXPECT_EQ(r.sp, CpmMachine::kBdos - 8);  // the return address 0 still there
}

TEST(Cpm, PageZeroAndCommandTail) {
    CpmMachine m;
    const uint8_t ret[] = {0xC9};
    m.load_com(ret);
    EXPECT_EQ(m.peek(0), 0xC3);
    EXPECT_EQ(m.peek16(1), CpmMachine::kBios + 3);
    EXPECT_EQ(m.peek(5), 0xC3);
    EXPECT_EQ(m.peek16(6), CpmMachine::kBdos);
    EXPECT_EQ(m.peek16(m.regs().sp), 0);

    m.set_command_tail("b:readme.txt *.com");
    const auto tail = m.read(0x80, 20);
    EXPECT_EQ(std::string(tail.begin() + 1, tail.begin() + 1 + tail[0]), " B:README.TXT *.COM");
    const auto fcb1 = m.read(0x5C, 16), fcb2 = m.read(0x6C, 16);
    EXPECT_EQ(fcb1[0], 2);
    EXPECT_EQ(std::string(fcb1.begin() + 1, fcb1.begin() + 12), "README  TXT");
    EXPECT_EQ(fcb2[0], 0);
    EXPECT_EQ(std::string(fcb2.begin() + 1, fcb2.begin() + 12), "????????COM");
    EXPECT_TRUE(m.run(1000));
}

TEST(Cpm, RejectsAProgramThatReachesTheBdos) {
    CpmMachine m;
    EXPECT_THROW(m.load_com(std::vector<uint8_t>(0xFD00)), std::length_error);
    EXPECT_NO_THROW(m.load_com(std::vector<uint8_t>(0xFC00)));
}

}  // namespace
