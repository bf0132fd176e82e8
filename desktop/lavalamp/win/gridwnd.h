// The windows lavalamp draws in: the grid window behind the preview and the
// dialog's live picture, and the full-screen saver that closes on input.
#pragma once

#include <array>

#include "automaton.h"
#include "settings.h"
#include "winframe.h"

namespace lavalamp {

// Deletes a GDI object when it goes.
struct GdiDeleter {
    void operator()(HGDIOBJ o) const {
        if (o) DeleteObject(o);
    }
};
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiDeleter>;

class CrtRandom : public RandomSource {
  public:
    int draw() override;
};

class GridWindow : public winframe::Window {
  public:
    explicit GridWindow(bool auto_delete) : Window(auto_delete) {}
    bool create(DWORD ex_style, DWORD style, const RECT &rect, HWND parent);
    // Restarts the tick with the interval of this speed.
    void set_speed(int speed);

  protected:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;

  private:
    bool on_create();
    void tick();
    void paint(HDC dc);

    Grid grid_;
    CrtRandom rng_;
    RECT window_rect_{}, desktop_rect_{};
    std::array<Bitmap, 8> tiles_;
    Bitmap back_buffer_;
};

// The saver itself: top-most over the whole screen, pointer hidden, and
// gone at the first key, click, real mouse move or loss of activation.
class SaverWindow : public GridWindow {
  public:
    SaverWindow() : GridWindow(true) {}

  protected:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;

  private:
    PointerWatch pointer_;
};

}  // namespace lavalamp
