// The text PRESSMAP shows: one line per keyboard message, the symbolic name
// of a virtual-key code, and the list of every scan code the keyboard layout
// can name. Plain code, so it runs the same on Windows and in the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pressmap {

enum class KeyMessage { KeyDown, KeyUp, SysKeyDown, SysKeyUp };

// The name of the virtual-key constant with this value ("VK_RETURN",
// "VK_F12", "VK_NUMPAD7"), or "" for codes Windows leaves unassigned.
std::wstring vk_name(unsigned code);

// The lParam to ask the keyboard layout for the key's name with: the
// message's own, except that a key-up passes only its scan code and
// extended-key bit.
std::uint32_t name_lparam(KeyMessage msg, std::uint32_t lparam);

// Longest key name the window asks the layout for, in characters.
constexpr std::size_t max_key_name = 99;

// "WM_KEYDOWN    Char=0x0041 RepCnt=0x0001 Flags=0x001e 'A' VK_A"
// lparam is the message's own; key_name is what the layout called the key.
std::wstring key_line(KeyMessage msg, unsigned vk, std::uint32_t lparam, const std::wstring &key_name);

// One "%08lx name" line for each scan code 1 to 511 that the layout names;
// codes from 256 up carry the extended-key bit. name_of answers "" for a
// code it has no name for.
std::vector<std::wstring> scan_code_lines(const std::function<std::wstring(std::uint32_t)> &name_of);

}  // namespace pressmap
