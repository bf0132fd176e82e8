/*
 * Checks the key text against fixed strings, with no keyboard layout or window involved. Tables
 * cover the symbolic names and the message lines, and a small map plays the layout for the
 * scan-code list. Spacing and padding count too, because whole strings are compared.
 */
#include "keylines.h"

#include <gtest/gtest.h>

#include <map>

using namespace pressmap;

TEST(VkName, NamesEachKindOfCodeAndNothingForUnassigned) {
    struct Case {
        unsigned code;
        const wchar_t *name;
    };
    // The computed ranges are tested at both ends, where a slip of one would show: 0x87 is still
    // F24, but 0x88 is nothing. 0xE0 and 0xE8 are gaps inside the table.
    const Case cases[] = {
        {0x30, L"VK_0"},
        {0x39, L"VK_9"},
        {0x41, L"VK_A"},
        {0x5A, L"VK_Z"},
        {0x70, L"VK_F1"},
        {0x87, L"VK_F24"},
        {0x60, L"VK_NUMPAD0"},
        {0x69, L"VK_NUMPAD9"},
        {1, L"VK_LBUTTON"},
        {9, L"VK_TAB"},
        {13, L"VK_RETURN"},
        {27, L"VK_ESCAPE"},
        {111, L"VK_DIVIDE"},
        {183, L"VK_LAUNCH_APP2"},
        {254, L"VK_OEM_CLEAR"},
        // Unassigned codes, including the gaps next to the worked-out ranges.
        {0, L""},
        {0xFF, L""},
        {0x0A, L""},
        {0x88, L""},
        {0x3A, L""},
        {0x40, L""},
        {0xE0, L""},
        {0xE8, L""},
        {1000, L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(vk_name(c.code), c.name);
    }
}

TEST(KeyLine, EachMessageKindHasItsColumns) {
    struct Case {
        KeyMessage msg;
        unsigned vk;
        std::uint32_t lparam;
        const wchar_t *name;
        const wchar_t *line;
    };
    // The flags follow the message: a key-up sets the top two bits (0xC000), Alt held down adds
    // 0x2000, and a repeated key-down has only 0x4000 for "was already down". The nameless key's
    // line keeps its empty quotes and final space.
    const Case cases[] = {
        {KeyMessage::KeyDown, 0x41, 0x001E0001, L"A", L"WM_KEYDOWN    Char=0x0041 RepCnt=0x0001 Flags=0x001e 'A' VK_A"},
        {KeyMessage::KeyUp, 0x0D, 0xC01C0001, L"Enter",
         L"WM_KEYUP      Char=0x000d RepCnt=0x0001 Flags=0xc01c 'Enter' VK_RETURN"},
        {KeyMessage::SysKeyDown, 0x12, 0x20380001, L"Alt",
         L"WM_SYSKEYDOWN Char=0x0012 RepCnt=0x0001 Flags=0x2038 'Alt' VK_MENU"},
        {KeyMessage::SysKeyUp, 0x73, 0xE03E0001, L"F4",
         L"WM_SYSKEYUP   Char=0x0073 RepCnt=0x0001 Flags=0xe03e 'F4' VK_F4"},
        // Auto-repeat, and a key the layout cannot name.
        {KeyMessage::KeyDown, 0xFF, 0x40560012, L"", L"WM_KEYDOWN    Char=0x00ff RepCnt=0x0012 Flags=0x4056 '' "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vk);
        EXPECT_EQ(key_line(c.msg, c.vk, c.lparam, c.name), c.line);
    }
}

TEST(KeyLine, KeepsToTheLengthTheWindowAsksFor) {
    const std::wstring line = key_line(KeyMessage::KeyDown, 0x20, 0x00390001, std::wstring(150, L'x'));
    // The quotes on both sides prove the cut is exact: 98 or 100 letters between them would not
    // match.
    EXPECT_NE(line.find(L"'" + std::wstring(max_key_name, L'x') + L"' VK_SPACE"), std::wstring::npos);
    // The line has 52 characters up to the flags, 103 for the quoted name with its spaces, and 8
    // for VK_SPACE, 163 in all.
    EXPECT_LT(line.size(), 200u);  // the window formats into 200 characters
}

TEST(NameLparam, KeyUpAsksWithScanCodeAndExtendedBitOnly) {
    // The scan code 0x1D and the extended bit stay, while the top flags and the repeat count go.
    EXPECT_EQ(name_lparam(KeyMessage::KeyUp, 0xC11D0001), 0x011D0000u);
    EXPECT_EQ(name_lparam(KeyMessage::KeyUp, 0xC01E0001), 0x001E0000u);
    for (KeyMessage m : {KeyMessage::KeyDown, KeyMessage::SysKeyDown, KeyMessage::SysKeyUp})
        EXPECT_EQ(name_lparam(m, 0xE11D0003), 0xE11D0003u);
}

TEST(ScanCodeLines, AsksForEveryCodeAndListsOnlyNamedOnes) {
    // The keys are whole lparam values, so a code passed in the wrong bits would find no name.
    const std::map<std::uint32_t, std::wstring> layout = {
        {0x00010000, L"Esc"}, {0x001C0000, L"Enter"}, {0x011C0000, L"Num Enter"}, {0x01FF0000, L"Last"}};
    std::vector<std::uint32_t> asked;
    const auto lines = scan_code_lines([&](std::uint32_t lparam) {
        asked.push_back(lparam);
        auto it = layout.find(lparam);
        return it == layout.end() ? std::wstring() : it->second;
    });
    // ASSERT ends the test on a wrong count, so the reads of front, element 255 and back below
    // have elements to read.
    ASSERT_EQ(asked.size(), 511u);
    EXPECT_EQ(asked.front(), 0x00010000u);
    EXPECT_EQ(asked[255], 0x01000000u);  // code 256: the extended-key bit
    EXPECT_EQ(asked.back(), 0x01FF0000u);
    const std::vector<std::wstring> expected = {L"00010000 Esc", L"001c0000 Enter", L"011c0000 Num Enter",
                                                L"01ff0000 Last"};
    EXPECT_EQ(lines, expected);
}
