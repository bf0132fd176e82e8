/*
 * Implements a keyboard information box and an owner-painted About box on the winframe dialog
 * layer. The About box keeps a set of GDI tools built from the current system colours: they are
 * made when the dialog opens, rebuilt when the system colours change and released by the
 * destructor. Erasing the background paints the frame, shadow and banner from those tools, placing
 * them by the rectangles of controls in the dialog template. Colour requests from the title and
 * icon controls are answered from the same tools, so their backgrounds match what was painted
 * beneath.
 */
#include "dialogs.h"

#include "resource.h"

CKeyboardInfoDlg::CKeyboardInfoDlg() : Dialog(IDD_KEYBOARD_INFO) {}

BOOL CKeyboardInfoDlg::on_init_dialog() {
    // The order matters: GetKeyboardType takes 0 for the type, 1 for the subtype and 2 for the
    // number of function keys, so the array index doubles as its argument.
    const int ids[] = {IDC_TYPE, IDC_SUBTYPE, IDC_FUNCTION_KEYS};
    for (int n = 0; n < 3; ++n) SetDlgItemTextW(hwnd(), ids[n], std::to_wstring(GetKeyboardType(n)).c_str());
    return TRUE;
}

CAboutDlg::CAboutDlg() : Dialog(IDD_ABOUTBOX) {}

CAboutDlg::~CAboutDlg() { free_tools(); }

void CAboutDlg::make_tools() {
    // A colour change calls this again on a live dialog, so the previous set goes first or its
    // handles would leak.
    free_tools();
    text_background_ = GetSysColor(COLOR_WINDOW);
    text_colour_ = GetSysColor(COLOR_WINDOWTEXT);
    pen_ = CreatePen(PS_SOLID, 1, text_colour_);
    window_brush_ = CreateSolidBrush(text_background_);
    shadow_brush_ = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    pattern_ = LoadBitmapW(winframe::Application::current()->instance(), MAKEINTRESOURCEW(IDB_BANNER));
    // If the bitmap fails to load the brush stays null, and paint_background() leaves the banner
    // out.
    if (pattern_) pattern_brush_ = CreatePatternBrush(pattern_);
}

// Deleting a pattern brush does not delete its bitmap, so both are in the list. Clearing the
// handles afterwards lets make_tools() and the destructor call this in any state without deleting
// twice.
void CAboutDlg::free_tools() {
    for (HGDIOBJ o :
         {static_cast<HGDIOBJ>(pen_), static_cast<HGDIOBJ>(window_brush_), static_cast<HGDIOBJ>(shadow_brush_),
          static_cast<HGDIOBJ>(pattern_brush_), static_cast<HGDIOBJ>(pattern_)})
        if (o) DeleteObject(o);
    pen_ = nullptr;
    window_brush_ = shadow_brush_ = pattern_brush_ = nullptr;
    pattern_ = nullptr;
}

BOOL CAboutDlg::on_init_dialog() {
    make_tools();
    const wchar_t *lines[] = {L"Pressmap Windows Application", L"Version 1.0",
                              L"Shows every keyboard event its window receives.",
                              L"Written by the Ferrule developers."};
    for (const wchar_t *line : lines)
        SendDlgItemMessageW(hwnd(), IDC_ABOUT_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    return TRUE;
}

RECT CAboutDlg::control_rect(int id) const {
    // A missing control yields an empty rectangle at the origin.
    RECT r{};
    if (HWND c = item(id)) {
        GetWindowRect(c, &r);
        // GetWindowRect answers in screen coordinates; treating the RECT as two points converts
        // both corners to this dialog's client area.
        MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT *>(&r), 2);
    }
    return r;
}

// Paints from back to front, each step covering part of the one before: face, framed panel,
// shadow, banner, title band.
void CAboutDlg::paint_background(HDC dc) {
    RECT client;
    GetClientRect(hwnd(), &client);
    HBRUSH face = winframe::Application::current()->dialog_brush();
    FillRect(dc, &client, face ? face : GetSysColorBrush(COLOR_BTNFACE));

    // The framed panel behind the list, with a two-pixel drop shadow.
    const RECT frame = control_rect(IDC_ABOUT_FRAME);
    HGDIOBJ old_pen = SelectObject(dc, pen_);
    HGDIOBJ old_brush = SelectObject(dc, window_brush_);
    Rectangle(dc, frame.left, frame.top, frame.right, frame.bottom);
    // Rectangle leaves out the right and bottom edges, so the shadow starts exactly there. A frame
    // of 10,10 to 110,60 gets a right strip of 110,11 to 112,62 and a bottom strip of 11,60 to
    // 112,62.
    const RECT right_shadow{frame.right, frame.top + 1, frame.right + 2, frame.bottom + 2};
    const RECT bottom_shadow{frame.left + 1, frame.bottom, frame.right + 2, frame.bottom + 2};
    FillRect(dc, &right_shadow, shadow_brush_);
    FillRect(dc, &bottom_shadow, shadow_brush_);

    // The patterned banner, and a plain band across it behind the title.
    const RECT banner = control_rect(IDC_ABOUT_BANNER);
    if (pattern_brush_) {
        SelectObject(dc, pattern_brush_);
        // A monochrome pattern brush takes its two colours from the DC's text and background
        // colours, so these are set for this one call and then put back.
        const COLORREF old_bk = SetBkColor(dc, text_background_);
        const COLORREF old_text = SetTextColor(dc, text_colour_);
        Rectangle(dc, banner.left, banner.top, banner.right, banner.bottom);
        SetBkColor(dc, old_bk);
        SetTextColor(dc, old_text);
    }
    const RECT title = control_rect(IDC_ABOUT_TITLE);
    // The band has the title's width but the banner's height.
    const RECT band{title.left, banner.top, title.right, banner.bottom};
    FillRect(dc, &band, window_brush_);
    // The original pen and brush go back in because a tool still selected into a DC cannot be
    // deleted properly by free_tools().
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
}

bool CAboutDlg::handle(UINT msg, WPARAM wp, LPARAM lp, INT_PTR &result) {
    switch (msg) {
        case WM_ERASEBKGND:
            paint_background(reinterpret_cast<HDC>(wp));
            // A nonzero answer tells Windows that the background is already erased, so it does not
            // paint over this drawing.
            result = TRUE;
            return true;
        case WM_CTLCOLORSTATIC: {
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
            // Other static controls fall through to the default colours.
            if (id != IDC_ABOUT_TITLE && id != IDC_ABOUT_ICON) return false;
            // The brush fills the control and the background colour fills the cells behind its
            // text; both must agree or the text would sit in a differently coloured box.
            SetBkColor(reinterpret_cast<HDC>(wp), text_background_);
            result = reinterpret_cast<INT_PTR>(window_brush_);
            return true;
        }
        case WM_SYSCOLORCHANGE:
            make_tools();
            InvalidateRect(hwnd(), nullptr, TRUE);
            result = 0;
            return true;
        default: return false;
    }
}
