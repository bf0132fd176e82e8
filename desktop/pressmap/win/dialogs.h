// PRESSMAP's Keyboard Information and About dialogs.
#pragma once

#include "winframe.h"

class CKeyboardInfoDlg : public winframe::Dialog {
  public:
    CKeyboardInfoDlg();

  protected:
    BOOL on_init_dialog() override;
};

class CAboutDlg : public winframe::Dialog {
  public:
    CAboutDlg();
    ~CAboutDlg() override;

  protected:
    BOOL on_init_dialog() override;
    bool handle(UINT msg, WPARAM wp, LPARAM lp, INT_PTR &result) override;

  private:
    void make_tools();
    void free_tools();
    RECT control_rect(int id) const;
    void paint_background(HDC dc);

    // Owned GDI handles, each null or live; make_tools() replaces them as a set and free_tools()
    // releases them.
    HPEN pen_ = nullptr;
    HBRUSH window_brush_ = nullptr, shadow_brush_ = nullptr, pattern_brush_ = nullptr;
    HBITMAP pattern_ = nullptr;
    // System colours as they were when the tools were last made, kept so that painting matches the
    // brushes.
    COLORREF text_background_ = 0, text_colour_ = 0;
};
