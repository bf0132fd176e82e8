/*
 * Draws a cell grid over a snapshot of the desktop and shows it scaled to the window. On creation
 * the window starts its timer, seeds the grid, scales eight tile pictures and copies the screen
 * into a back buffer. Each tick steps the grid, draws tiles into that buffer at desktop size and
 * stretches the buffer onto the window; WM_PAINT repeats only the last step. The saver window adds
 * closing on input and hands what it does not handle itself to the grid window.
 */
#include "gridwnd.h"

#include <cstdlib>
#include <ctime>

#include "resource.h"
#include "settings.h"

namespace lavalamp {
namespace {

constexpr UINT_PTR tick_timer = 1;
constexpr wchar_t class_name[] = L"LavaLampGrid";

int width(const RECT &r) { return r.right - r.left; }
int height(const RECT &r) { return r.bottom - r.top; }

// Device contexts for the length of a drawing job.
struct WindowDc {
    HWND hwnd;
    HDC dc;
    explicit WindowDc(HWND w) : hwnd(w), dc(GetDC(w)) {}
    ~WindowDc() {
        if (dc) ReleaseDC(hwnd, dc);
    }
    // A copy would release the same device context twice.
    WindowDc(const WindowDc &) = delete;
    WindowDc &operator=(const WindowDc &) = delete;
};

struct MemoryDc {
    HDC dc;
    HGDIOBJ old = nullptr;
    MemoryDc(HDC like, HGDIOBJ select) : dc(CreateCompatibleDC(like)) {
        if (dc && select) old = SelectObject(dc, select);
    }
    ~MemoryDc() {
        if (!dc) return;
        // The previous object goes back in first, because GDI will not delete a bitmap that is
        // still selected into a device context.
        if (old) SelectObject(dc, old);
        DeleteDC(dc);
    }
    MemoryDc(const MemoryDc &) = delete;
    MemoryDc &operator=(const MemoryDc &) = delete;
};

}  // namespace

// std::rand keeps its state for the whole program, so the numbers depend on the srand call in
// on_create.
int CrtRandom::draw() { return std::rand(); }

bool GridWindow::create(DWORD ex_style, DWORD style, const RECT &rect, HWND parent) {
    HINSTANCE inst = winframe::Application::current()->instance();
    // Registering cannot fail on a working system; if it does, create()
    // below fails too and cleans up as usual.
    register_class(class_name, CS_HREDRAW | CS_VREDRAW, nullptr, LoadCursorW(inst, MAKEINTRESOURCEW(IDC_LAVALAMP)),
                   nullptr);
    return Window::create(ex_style, class_name, L"", style, rect, parent);
}

// The window must already exist, since the timer belongs to it. A change of speed starts a full
// new interval.
void GridWindow::set_speed(int speed) {
    KillTimer(hwnd(), tick_timer);
    SetTimer(hwnd(), tick_timer, timer_interval(speed), nullptr);
}

bool GridWindow::on_create() {
    set_speed(saver_speed(winframe::Application::current()->profile_int(L"Config", L"Speed")));

    // Seeding comes before grid_.seed, which gets its numbers through rng_ and so from std::rand.
    std::srand(unsigned(std::time(nullptr)));
    grid_.seed(rng_);

    HWND desktop = GetDesktopWindow();
    GetWindowRect(desktop, &desktop_rect_);
    WindowDc screen(desktop);
    if (!screen.dc) return false;
    const int w = width(desktop_rect_), h = height(desktop_rect_);

    Bitmap art(LoadBitmapW(winframe::Application::current()->instance(), MAKEINTRESOURCEW(IDB_TILES)));
    if (!art) return false;
    // Whole-number division drops any remainder, so the tiles together may fall short of the
    // desktop size.
    const int cw = w / grid_cells, ch = h / grid_cells;
    {
        MemoryDc source(screen.dc, art.get());
        for (int k = 0; k < 8; ++k) {
            // The bitmap is made to match the screen, not a memory context: a new memory context
            // holds a monochrome bitmap, and a match for that would lose the colours.
            tiles_[std::size_t(k)].reset(CreateCompatibleBitmap(screen.dc, cw, ch));
            MemoryDc tile(screen.dc, tiles_[std::size_t(k)].get());
            SetStretchBltMode(tile.dc, COLORONCOLOR);
            // The source holds eight 32 by 32 pictures side by side, so picture k = 3 starts at x
            // = 96.
            StretchBlt(tile.dc, 0, 0, cw, ch, source.dc, 32 * k, 0, 32, 32, SRCCOPY);
        }
    }

    GetWindowRect(hwnd(), &window_rect_);
    // The picture the tiles grow over: the desktop as it was when we started.
    back_buffer_.reset(CreateCompatibleBitmap(screen.dc, w, h));
    if (!back_buffer_) return false;
    MemoryDc back(screen.dc, back_buffer_.get());
    // WM_CREATE comes before the window is shown, so the snapshot does not contain the window
    // itself.
    BitBlt(back.dc, 0, 0, w, h, screen.dc, 0, 0, SRCCOPY);
    return true;
}

void GridWindow::tick() {
    grid_.step(rng_);
    if (!back_buffer_) return;
    WindowDc own(hwnd());
    {
        MemoryDc back(own.dc, back_buffer_.get());
        MemoryDc tile(own.dc, nullptr);
        const int w = width(desktop_rect_), h = height(desktop_rect_);
        HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        for (int a = 1; a <= grid_cells; ++a) {
            for (int b = 1; b <= grid_cells; ++b) {
                const int v = grid_.at(a, b);
                // Only values 1 to 8 have a tile. For others the cell keeps what the buffer
                // already shows, be it desktop or an earlier tile.
                if (v < 1 || v > 8) continue;
                const CellRect c = cell_rect(a, b, w, h);
                const RECT r{c.left, c.top, c.right, c.bottom};
                FillRect(back.dc, &r, black);
                HGDIOBJ old = SelectObject(tile.dc, tiles_[std::size_t(v - 1)].get());
                BitBlt(back.dc, r.left, r.top, width(r), height(r), tile.dc, 0, 0, SRCCOPY);
                // The tile context was made without a bitmap, so its destructor restores nothing.
                // Each tile must be taken out here, or the last one would stay selected.
                SelectObject(tile.dc, old);
            }
        }
    }
    // Runs after the block above has closed its contexts: paint selects back_buffer_ into a
    // context of its own, and a bitmap can be in only one at a time.
    paint(own.dc);
}

void GridWindow::paint(HDC dc) {
    if (!back_buffer_) return;
    MemoryDc back(dc, back_buffer_.get());
    SetStretchBltMode(dc, COLORONCOLOR);
    // Only the sizes of the two rectangles matter. The full-screen saver copies one to one, while
    // a preview shrinks the whole desktop picture into its window.
    StretchBlt(dc, 0, 0, width(window_rect_), height(window_rect_), back.dc, 0, 0, width(desktop_rect_),
               height(desktop_rect_), SRCCOPY);
}

LRESULT GridWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE:
            // Returning -1 from WM_CREATE makes window creation fail, so a failed on_create is
            // reported to the caller of create().
            if (call_default(msg, wp, lp) == -1) return -1;
            return on_create() ? 0 : -1;
        case WM_TIMER:
            if (wp != tick_timer) return call_default(msg, wp, lp);
            tick();
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint also marks the window as drawn; without it Windows would keep sending
            // WM_PAINT.
            HDC dc = BeginPaint(hwnd(), &ps);
            paint(dc);
            EndPaint(hwnd(), &ps);
            return 0;
        }
        case WM_SIZE: GetWindowRect(hwnd(), &window_rect_); return call_default(msg, wp, lp);
        case WM_DESTROY:
            KillTimer(hwnd(), tick_timer);
            // The preview ends the program when its parent takes it away.
            if (winframe::Application::current()->main_window() == this) PostQuitMessage(0);
            return call_default(msg, wp, lp);
        default: return call_default(msg, wp, lp);
    }
}

LRESULT SaverWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        // Returning TRUE stops further handling, which would bring back the class cursor.
        case WM_SETCURSOR: SetCursor(nullptr); return TRUE;
        case WM_MOUSEMOVE:
            // The casts keep the sign, as coordinates can be negative with several monitors:
            // 0xFFFF means -1, not 65535.
            if (pointer_.moved_away(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))))
                PostMessageW(hwnd(), WM_CLOSE, 0, 0);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: PostMessageW(hwnd(), WM_CLOSE, 0, 0); return 0;
        case WM_ACTIVATE:
            if (LOWORD(wp) == WA_INACTIVE) PostMessageW(hwnd(), WM_CLOSE, 0, 0);
            return call_default(msg, wp, lp);
        case WM_ACTIVATEAPP:
            if (!wp) PostMessageW(hwnd(), WM_CLOSE, 0, 0);
            return call_default(msg, wp, lp);
        case WM_NCACTIVATE:
            if (!wp) return FALSE;
            return call_default(msg, wp, lp);
        case WM_SYSCOMMAND:
            // Swallowing SC_SCREENSAVE keeps Windows from starting a screensaver over this one.
            // Closing goes through the posted WM_CLOSE instead.
            if ((wp & 0xFFF0) == SC_SCREENSAVE || (wp & 0xFFF0) == SC_CLOSE) return 0;
            return call_default(msg, wp, lp);
        // The base class still has to run, because it stops the timer.
        case WM_DESTROY: PostQuitMessage(0); return GridWindow::handle(msg, wp, lp);
        default: return GridWindow::handle(msg, wp, lp);
    }
}

}  // namespace lavalamp
