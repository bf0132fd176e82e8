// lavalamp's configuration and About dialogs.
#pragma once

#include <memory>

#include "gridwnd.h"
#include "winframe.h"

namespace lavalamp {

class AboutDialog : public winframe::Dialog {
  public:
    AboutDialog();

  protected:
    BOOL on_init_dialog() override;
};

// The speed trackbar over a live preview; OK stores the speed.
class ConfigDialog : public winframe::Dialog {
  public:
    ConfigDialog();

  protected:
    BOOL on_init_dialog() override;
    bool on_command(UINT id, UINT code, HWND control) override;
    bool handle(UINT msg, WPARAM wp, LPARAM lp, INT_PTR &result) override;

  private:
    HICON icon_ = nullptr;
    int speed_ = 0;
    std::unique_ptr<GridWindow> preview_;
};

}  // namespace lavalamp
