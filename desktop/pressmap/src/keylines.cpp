/*
 * Turns keyboard messages and scan codes into lines of text. key_line joins a padded message
 * label, hexadecimal fields cut from lparam, the layout's key name and the symbolic name from
 * vk_name. scan_code_lines walks the scan codes and asks a callback for each name, so nothing here
 * calls Windows. The functions keep no state, and a code without a name yields an empty string
 * rather than an error.
 */
#include "keylines.h"


namespace pressmap {
namespace {

// One row of the lookup table. vk_name tests its computed ranges first and takes the first
// matching row, so a row inside those ranges or a second row for a code would never be used.
struct Named {
    unsigned code;
    const wchar_t *name;
};

// Letters, digits, function keys and the number pad are worked out; these
// are the rest of the codes Windows gives a constant.
constexpr Named named_codes[] = {
    {1, L"VK_LBUTTON"},
    {2, L"VK_RBUTTON"},
    {3, L"VK_CANCEL"},
    {4, L"VK_MBUTTON"},
    {5, L"VK_XBUTTON1"},
    {6, L"VK_XBUTTON2"},
    {8, L"VK_BACK"},
    {9, L"VK_TAB"},
    {12, L"VK_CLEAR"},
    {13, L"VK_RETURN"},
    {16, L"VK_SHIFT"},
    {17, L"VK_CONTROL"},
    {18, L"VK_MENU"},
    {19, L"VK_PAUSE"},
    {20, L"VK_CAPITAL"},
    {21, L"VK_KANA"},
    {23, L"VK_JUNJA"},
    {24, L"VK_FINAL"},
    {25, L"VK_KANJI"},
    {27, L"VK_ESCAPE"},
    {28, L"VK_CONVERT"},
    {29, L"VK_NONCONVERT"},
    {30, L"VK_ACCEPT"},
    {31, L"VK_MODECHANGE"},
    {32, L"VK_SPACE"},
    {33, L"VK_PRIOR"},
    {34, L"VK_NEXT"},
    {35, L"VK_END"},
    {36, L"VK_HOME"},
    {37, L"VK_LEFT"},
    {38, L"VK_UP"},
    {39, L"VK_RIGHT"},
    {40, L"VK_DOWN"},
    {41, L"VK_SELECT"},
    {42, L"VK_PRINT"},
    {43, L"VK_EXECUTE"},
    {44, L"VK_SNAPSHOT"},
    {45, L"VK_INSERT"},
    {46, L"VK_DELETE"},
    {47, L"VK_HELP"},
    {91, L"VK_LWIN"},
    {92, L"VK_RWIN"},
    {93, L"VK_APPS"},
    {95, L"VK_SLEEP"},
    {106, L"VK_MULTIPLY"},
    {107, L"VK_ADD"},
    {108, L"VK_SEPARATOR"},
    {109, L"VK_SUBTRACT"},
    {110, L"VK_DECIMAL"},
    {111, L"VK_DIVIDE"},
    {144, L"VK_NUMLOCK"},
    {145, L"VK_SCROLL"},
    {146, L"VK_OEM_FJ_JISHO"},
    {147, L"VK_OEM_FJ_MASSHOU"},
    {148, L"VK_OEM_FJ_TOUROKU"},
    {149, L"VK_OEM_FJ_LOYA"},
    {150, L"VK_OEM_FJ_ROYA"},
    {160, L"VK_LSHIFT"},
    {161, L"VK_RSHIFT"},
    {162, L"VK_LCONTROL"},
    {163, L"VK_RCONTROL"},
    {164, L"VK_LMENU"},
    {165, L"VK_RMENU"},
    {166, L"VK_BROWSER_BACK"},
    {167, L"VK_BROWSER_FORWARD"},
    {168, L"VK_BROWSER_REFRESH"},
    {169, L"VK_BROWSER_STOP"},
    {170, L"VK_BROWSER_SEARCH"},
    {171, L"VK_BROWSER_FAVORITES"},
    {172, L"VK_BROWSER_HOME"},
    {173, L"VK_VOLUME_MUTE"},
    {174, L"VK_VOLUME_DOWN"},
    {175, L"VK_VOLUME_UP"},
    {176, L"VK_MEDIA_NEXT_TRACK"},
    {177, L"VK_MEDIA_PREV_TRACK"},
    {178, L"VK_MEDIA_STOP"},
    {179, L"VK_MEDIA_PLAY_PAUSE"},
    {180, L"VK_LAUNCH_MAIL"},
    {181, L"VK_LAUNCH_MEDIA_SELECT"},
    {182, L"VK_LAUNCH_APP1"},
    {183, L"VK_LAUNCH_APP2"},
    {186, L"VK_OEM_1"},
    {187, L"VK_OEM_PLUS"},
    {188, L"VK_OEM_COMMA"},
    {189, L"VK_OEM_MINUS"},
    {190, L"VK_OEM_PERIOD"},
    {191, L"VK_OEM_2"},
    {192, L"VK_OEM_3"},
    {219, L"VK_OEM_4"},
    {220, L"VK_OEM_5"},
    {221, L"VK_OEM_6"},
    {222, L"VK_OEM_7"},
    {223, L"VK_OEM_8"},
    {225, L"VK_OEM_AX"},
    {226, L"VK_OEM_102"},
    {227, L"VK_ICO_HELP"},
    {228, L"VK_ICO_00"},
    {229, L"VK_PROCESSKEY"},
    {230, L"VK_ICO_CLEAR"},
    {231, L"VK_PACKET"},
    {233, L"VK_OEM_RESET"},
    {234, L"VK_OEM_JUMP"},
    {235, L"VK_OEM_PA1"},
    {236, L"VK_OEM_PA2"},
    {237, L"VK_OEM_PA3"},
    {238, L"VK_OEM_WSCTRL"},
    {239, L"VK_OEM_CUSEL"},
    {240, L"VK_OEM_ATTN"},
    {241, L"VK_OEM_FINISH"},
    {242, L"VK_OEM_COPY"},
    {243, L"VK_OEM_AUTO"},
    {244, L"VK_OEM_ENLW"},
    {245, L"VK_OEM_BACKTAB"},
    {246, L"VK_ATTN"},
    {247, L"VK_CRSEL"},
    {248, L"VK_EXSEL"},
    {249, L"VK_EREOF"},
    {250, L"VK_PLAY"},
    {251, L"VK_ZOOM"},
    {252, L"VK_NONAME"},
    {253, L"VK_PA1"},
    {254, L"VK_OEM_CLEAR"},
};

// Lower-case hexadecimal, zero-padded to at least `digits`; the wide printf
// family disagrees between platforms on what %s means, so no printf here.
std::wstring hex(std::uint32_t v, int digits) {
    std::wstring s;
    // The loop body runs at least once, so zero gives "0" before padding. For 0x1e it puts e, then
    // 1 in front, making "1e".
    do {
        s.insert(s.begin(), L"0123456789abcdef"[v & 15]);
        v >>= 4;
    } while (v != 0);
    // Pads 1e to 001e for four digits. A longer value is not cut: 0x12345 stays 12345. The size is
    // compared as int so that a negative difference cannot wrap.
    if (int(s.size()) < digits) s.insert(0, std::size_t(digits - int(s.size())), L'0');
    return s;
}

// Each label is padded to 13 characters, the length of WM_SYSKEYDOWN, so that the fields after it
// line up.
const wchar_t *message_label(KeyMessage msg) {
    switch (msg) {
        case KeyMessage::KeyDown: return L"WM_KEYDOWN   ";
        case KeyMessage::KeyUp: return L"WM_KEYUP     ";
        case KeyMessage::SysKeyDown: return L"WM_SYSKEYDOWN";
        case KeyMessage::SysKeyUp: return L"WM_SYSKEYUP  ";
    }
    // Reached only by a value outside the four enumerators.
    return L"";
}

}  // namespace

std::wstring vk_name(unsigned code) {
    // Codes for digits and capital letters equal their character codes, so 0x41 becomes VK_A by a
    // plain cast.
    if ((code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5A)) return std::wstring(L"VK_") + wchar_t(code);
    // 0x70 is 112, so 112 - 111 gives F1, and 0x87 (135) gives F24.
    if (code >= 0x70 && code <= 0x87) return L"VK_F" + std::to_wstring(code - 111);
    // 0x60 is 96, so the range runs from NUMPAD0 to NUMPAD9.
    if (code >= 0x60 && code <= 0x69) return L"VK_NUMPAD" + std::to_wstring(code - 96);
    for (const Named &n : named_codes)
        if (n.code == code) return n.name;
    return L"";
}

std::uint32_t name_lparam(KeyMessage msg, std::uint32_t lparam) {
    // The mask 0x1FF keeps nine bits: eight of scan code and the extended-key bit above them.
    // 0xC11D0001 shifts to 0xC11D, is masked to 0x11D and goes back as 0x011D0000. A system key-up
    // is not treated this way and passes through whole.
    if (msg == KeyMessage::KeyUp) return ((lparam >> 16) & 0x1FF) << 16;
    return lparam;
}

std::wstring key_line(KeyMessage msg, unsigned vk, std::uint32_t lparam, const std::wstring &key_name) {
    std::wstring line = message_label(msg);
    line += L" Char=0x" + hex(vk, 4);
    // The low 16 bits are the repeat count and the high 16 the scan code and flags: 0x001E0001
    // gives RepCnt 0001 and Flags 001e.
    line += L" RepCnt=0x" + hex(lparam & 0xFFFF, 4);
    line += L" Flags=0x" + hex(lparam >> 16, 4);
    // Cutting the name bounds the line's length. For a code without a symbolic name the line ends
    // in a space.
    line += L" '" + key_name.substr(0, max_key_name) + L"' " + vk_name(vk);
    return line;
}

std::vector<std::wstring> scan_code_lines(const std::function<std::wstring(std::uint32_t)> &name_of) {
    std::vector<std::wstring> lines;
    // 511 is 0x1FF, the largest nine-bit value, so the loop covers each scan code with and without
    // the extended-key bit.
    for (std::uint32_t n = 1; n <= 511; ++n) {
        // The code goes where a key message carries it, from bit 16 up: 284 (0x11C) becomes
        // 0x011C0000.
        const std::uint32_t lparam = n << 16;
        // Called once per code in rising order, which also sets the order of the lines. An empty
        // std::function would throw here.
        std::wstring name = name_of(lparam);
        if (name.empty()) continue;
        lines.push_back(hex(lparam, 8) + L" " + name);
    }
    return lines;
}

}  // namespace pressmap
