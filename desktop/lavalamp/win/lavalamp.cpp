// lavalamp: the screensaver. Windows starts it with /c to configure, /p and
// a window handle for the small preview, /s to save the screen and /a to
// set a password.
#include "dialogs.h"

#include <commctrl.h>

#include <cstdlib>

#include "gridwnd.h"
#include "resource.h"
#include "settings.h"

namespace lavalamp {
namespace {

class LavaLampApp : public winframe::Application {
  public:
    bool init_instance() override {
        set_registry_key(L"Lava Lamp Screensaver", L"lavalamp");
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);

        switch (parse_mode(__argc > 1 ? __argv[1] : nullptr)) {
            case Mode::Configure: {
                ConfigDialog dlg;
                dlg.do_modal(nullptr);
                return false;
            }
            case Mode::Password:
                MessageBoxW(nullptr, L"Sorry, this screensaver does not support passwords.",
                            load_string(IDS_DESCRIPTION).c_str(), MB_OK | MB_ICONINFORMATION);
                return false;
            case Mode::Preview: {
                const auto handle = parse_window_handle(__argc > 2 ? __argv[2] : nullptr);
                if (!handle) return false;
                HWND parent = reinterpret_cast<HWND>(static_cast<UINT_PTR>(*handle));
                RECT r;
                if (!IsWindow(parent) || !GetClientRect(parent, &r)) return false;
                return start(new GridWindow(true), 0, WS_CHILD | WS_VISIBLE, r, parent);
            }
            case Mode::Save: {
                const RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
                return start(new SaverWindow, WS_EX_TOPMOST, WS_POPUP | WS_VISIBLE, r, nullptr);
            }
            case Mode::Quit: break;
        }
        return false;
    }

  private:
    // The window deletes itself when destroyed, also when creation fails.
    bool start(GridWindow *w, DWORD ex_style, DWORD style, const RECT &r, HWND parent) {
        set_main_window(w);
        if (w->create(ex_style, style, r, parent)) return true;
        set_main_window(nullptr);
        return false;
    }
};

}  // namespace
}  // namespace lavalamp

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    lavalamp::LavaLampApp app;
    return app.run(instance);
}
