/*
 * Shows key messages as lines in a list box that fills the form. The view subclasses the
 * template's list box, sizes it with the form and gives it the focus, so keystrokes arrive in the
 * list's own handler. There each message is turned into text with the key's name and appended. The
 * view also serves two menu commands, one opening the keyboard information box and one listing key
 * names by scan code.
 */
#include "view.h"

#include "dialogs.h"
#include "keylines.h"
#include "resource.h"

namespace {

// The buffer size counts the terminating null, so 40 leaves room for 39 characters. A key without
// a name gives an empty string.
std::wstring key_name(LONG lparam, int buffer_size) {
    std::wstring name(std::size_t(buffer_size), L'\0');
    const int n = GetKeyNameTextW(lparam, name.data(), buffer_size);
    name.resize(n > 0 ? std::size_t(n) : 0);
    return name;
}

}  // namespace

void CCustomListBox::add_line(const std::wstring &line) {
    const LRESULT index = SendMessageW(hwnd(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    // LB_ADDSTRING reports failure with a negative value. Selecting the new line also scrolls it
    // into view.
    if (index >= 0) SendMessageW(hwnd(), LB_SETCURSEL, WPARAM(index), 0);
}

LRESULT CCustomListBox::handle(UINT msg, WPARAM wp, LPARAM lp) {
    using pressmap::KeyMessage;
    KeyMessage kind;
    switch (msg) {
        case WM_KEYDOWN: kind = KeyMessage::KeyDown; break;
        case WM_KEYUP: kind = KeyMessage::KeyUp; break;
        case WM_SYSKEYDOWN: kind = KeyMessage::SysKeyDown; break;
        case WM_SYSKEYUP: kind = KeyMessage::SysKeyUp; break;
        // Swallowed, because the list box would otherwise jump to an entry starting with the typed
        // character.
        case WM_CHAR: return 0;
        // Without this flag the dialog's keyboard navigation would take Tab, Enter, Escape and the
        // arrows before the list saw them.
        case WM_GETDLGCODE: return call_default(msg, wp, lp) | DLGC_WANTALLKEYS;
        default: return call_default(msg, wp, lp);
    }
    const auto lparam = std::uint32_t(lp);
    const std::wstring name = key_name(LONG(pressmap::name_lparam(kind, lparam)), int(pressmap::max_key_name + 1));
    add_line(pressmap::key_line(kind, unsigned(wp), lparam, name));
    // System keys still reach the window manager, so Alt+F4 and the menu
    // bar keep working while the list has the focus.
    if (msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP) return call_default(msg, wp, lp);
    // Plain keys stop here, so arrows and paging keys are logged without moving the selection.
    return 0;
}

CPressmapView::CPressmapView() : FormView(IDD_PRESSMAP_FORM) {}

void CPressmapView::on_initial_update() {
    // Must come before on_size(), which does nothing until the list is attached. The frame sized
    // the form earlier, when there was no list to move, hence the explicit sizing below.
    list_.subclass(item(IDC_KEYLIST));
    RECT r;
    GetClientRect(hwnd(), &r);
    on_size(r.right, r.bottom);
    SetFocus(list_.hwnd());
}

void CPressmapView::on_size(int cx, int cy) {
    if (list_.hwnd()) MoveWindow(list_.hwnd(), 0, 0, cx, cy, TRUE);
}

bool CPressmapView::on_menu_command(UINT id) {
    switch (id) {
        case ID_KEYBOARD_INFORMATION: {
            CKeyboardInfoDlg dlg;
            dlg.do_modal(GetParent(hwnd()));
            return true;
        }
        case ID_KEYBOARD_ALLKEYNAMES: dump_key_names(); return true;
        // False lets the frame try its own commands and then the application's.
        default: return false;
    }
}

void CPressmapView::dump_key_names() {
    const auto lines = pressmap::scan_code_lines([](std::uint32_t lparam) { return key_name(LONG(lparam), 40); });
    // Redrawing is off during the bulk insert to avoid a repaint and scroll for every line; the
    // list must be invalidated afterwards to show the result.
    SendMessageW(list_.hwnd(), WM_SETREDRAW, FALSE, 0);
    for (const auto &line : lines) list_.add_line(line);
    SendMessageW(list_.hwnd(), WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list_.hwnd(), nullptr, TRUE);
}

bool CPressmapView::handle(UINT msg, WPARAM wp, LPARAM lp, INT_PTR &result) {
    // Catches keys that reach the form itself rather than the list and passes them on, so they are
    // logged too.
    if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && list_.hwnd()) {
        SendMessageW(list_.hwnd(), msg, wp, lp);
        result = 0;
        return true;
    }
    // The base handler turns WM_SIZE into on_size(); without this call the list would stop
    // following the form.
    return FormView::handle(msg, wp, lp, result);
}
