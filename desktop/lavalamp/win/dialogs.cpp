/*
 * Lets the user pick a speed on a trackbar while a small grid window runs beside it. Opening the
 * dialog loads the stored speed into the control and creates the preview; scrolling updates
 * speed_, the control and the preview together. Only OK writes the speed back to the profile.
 */
#include "dialogs.h"

#include <commctrl.h>

#include "resource.h"
#include "settings.h"

namespace lavalamp {

AboutDialog::AboutDialog() : Dialog(IDD_ABOUTBOX) {}

BOOL AboutDialog::on_init_dialog() {
    center();
    return TRUE;
}

ConfigDialog::ConfigDialog() : Dialog(IDD_CONFIG) {
    icon_ = LoadIconW(winframe::Application::current()->instance(), MAKEINTRESOURCEW(IDI_LAVALAMP));
}

BOOL ConfigDialog::on_init_dialog() {
    auto &app = *winframe::Application::current();
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

    speed_ = dialog_speed(app.profile_int(L"Config", L"Speed"));
    // The range is set before the position, because a trackbar limits a new position to the range
    // it has at that moment.
    SendDlgItemMessageW(hwnd(), IDC_SPEED, TBM_SETRANGE, TRUE, MAKELPARAM(slowest, fastest));
    SendDlgItemMessageW(hwnd(), IDC_SPEED, TBM_SETPOS, TRUE, speed_);
    center();

    const std::wstring about = app.load_string(IDS_ABOUTBOX);
    if (!about.empty()) {
        HMENU menu = GetSystemMenu(hwnd(), FALSE);
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
    }

    // The live preview takes the place of the hidden frame control.
    RECT r{};
    GetWindowRect(item(IDC_PREVIEW), &r);
    // Child windows are placed in the parent's client coordinates, so the screen rectangle is
    // converted, its two corners passed as two points.
    MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT *>(&r), 2);
    // With auto-delete off, the unique_ptr is the sole owner. If creation fails the pointer is
    // emptied and the dialog works on without a preview.
    preview_ = std::make_unique<GridWindow>(false);
    if (!preview_->create(0, WS_CHILD | WS_VISIBLE, r, hwnd())) preview_.reset();
    return TRUE;
}

bool ConfigDialog::on_command(UINT id, UINT, HWND) {
    if (id != IDOK) return false;
    const int pos = int(SendDlgItemMessageW(hwnd(), IDC_SPEED, TBM_GETPOS, 0, 0));
    winframe::Application::current()->write_profile_int(L"Config", L"Speed", pos);
    end(IDOK);
    return true;
}

bool ConfigDialog::handle(UINT msg, WPARAM wp, LPARAM lp, INT_PTR &result) {
    switch (msg) {
        case WM_HSCROLL:
            speed_ = trackbar_scroll(LOWORD(wp), speed_, HIWORD(wp));
            // Writing the position back keeps the control in step with the limited value in
            // speed_.
            SendDlgItemMessageW(hwnd(), IDC_SPEED, TBM_SETPOS, TRUE, speed_);
            if (preview_) preview_->set_speed(speed_);
            result = 0;
            return true;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of a system command itself, so they are masked off:
            // 0x0012 still matches 0x0010.
            if ((wp & 0xFFF0) != IDM_ABOUTBOX) return false;
            {
                AboutDialog about;
                about.do_modal(hwnd());
            }
            result = 0;
            return true;
        case WM_PAINT: {
            if (!IsIconic(hwnd())) return false;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd(), &ps);
            SendMessageW(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            RECT r;
            GetClientRect(hwnd(), &r);
            // Centres the icon, rounding up: a client width of 37 and an icon of 32 give (37 - 32
            // + 1) / 2 = 3.
            const int x = (r.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
            const int y = (r.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
            DrawIcon(dc, x, y, icon_);
            EndPaint(hwnd(), &ps);
            result = 0;
            return true;
        }
        case WM_QUERYDRAGICON: result = reinterpret_cast<INT_PTR>(icon_); return true;
        // A parent gets WM_DESTROY before its children are destroyed, so the preview is dropped
        // while its window still exists. Returning false lets the usual handling go on.
        case WM_DESTROY: preview_.reset(); return false;
        default: return false;
    }
}

}  // namespace lavalamp
