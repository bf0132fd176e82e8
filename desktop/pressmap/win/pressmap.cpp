// PRESSMAP: a window that lists every keyboard event it receives.
#include "dialogs.h"
#include "resource.h"
#include "view.h"

namespace {

class CMainFrame : public winframe::FrameWindow {};

class CPressmapApp : public winframe::Application {
  public:
    bool init_instance() override {
        set_dialog_background(GetSysColor(COLOR_BTNFACE));
        auto *frame = new CMainFrame;
        // Owned before loading starts, so a frame that fails to load is still released with the
        // application.
        frame_.reset(frame);
        if (!frame->load_frame(IDR_MAINFRAME, std::make_unique<CPressmapDoc>(), std::make_unique<CPressmapView>()))
            return false;
        ShowWindow(frame->hwnd(), SW_SHOW);
        UpdateWindow(frame->hwnd());
        return true;
    }

    bool on_command(UINT id) override {
        if (id != ID_APP_ABOUT) return false;
        // do_modal() runs its own message loop and returns once the box is closed, so a local
        // object lives long enough.
        CAboutDlg about;
        about.do_modal(main_window()->hwnd());
        return true;
    }

  private:
    // Destroyed before the Application base, so current() is still valid while the frame and view
    // go.
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    CPressmapApp app;
    return app.run(instance);
}
