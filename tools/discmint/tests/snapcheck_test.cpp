// Which stack pointers a snapshot may have: those whose return address lies
// in the snapshot's own memory and leaves room for the final-stage routine.
#include <gtest/gtest.h>

#include "snapcheck.h"

namespace {

TEST(SnapshotCheck, StackPointers) {
    struct Case {
        unsigned sp;
        unsigned long base;
        const char *refusal;  // start of the message, or null when accepted
    };
    constexpr const char *kRange = "Snapshot's stack pointer";
    constexpr const char *kNoRoom = "Final-stage loader will not fit";
    constexpr const char *kCovers = "Final-stage loader at";
    const Case cases[] = {
        {0x0000, 0, kRange},                             // the PC would come from 0000h
        {0x2000, 0, kRange},       {0x3FFF, 0, kRange},  // its high byte at 4000h, the low one still in the ROM
        {0x3FFF, 0x8000, kRange},                        // whatever the routine's place
        {0xFFFF, 0, kRange},                             // the high byte wraps round to 0000h
        {0xFFFF, 0x8000, kRange},  {0xFFFE, 0, nullptr},      {0x4000, 0, kNoRoom},  // 16 bytes below is in the ROM
        {0x400F, 0, kNoRoom},      {0x4010, 0, nullptr},                             // the routine at 4000h exactly
        {0x4000, 0x8000, nullptr}, {0xC000, 0, nullptr},       // the loaders put the routine at 4000h
        {0x8000, 0x7FF2, nullptr}, {0x8000, 0x7FF3, kCovers},  // its last byte over the address's low byte
        {0x8000, 0x8001, kCovers}, {0x8000, 0x8002, nullptr}, {0x8000, 0x7FF0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "SP " << c.sp << ", base " << c.base);
        const auto got = discmint::resume_problem(uint16_t(c.sp), c.base);
        if (!c.refusal) {
            EXPECT_FALSE(got) << *got;
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->starts_with(c.refusal)) << *got;
        EXPECT_TRUE(got->ends_with("\n")) << *got;
    }
}

}  // namespace
