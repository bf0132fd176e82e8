/*
 * Connects Win32 windows and dialogs to C++ objects and runs the program's message loop. A static
 * procedure finds the object through a pointer stored in the window, attaching it on the first
 * suitable message, and passes messages to a virtual handler with a default behind it. The
 * application object holds what the others share: the instance handle, the dialog brush, the main
 * window and the modeless dialog the loop serves. It must therefore exist before any window is
 * created. The frame ties these together: it owns a document and a form view, routes commands and
 * ends the loop when destroyed.
 */
#include "winframe.h"

#include <vector>

namespace winframe {

Application *Application::current_ = nullptr;

Application::Application() { current_ = this; }

Application::~Application() {
    if (dialog_brush_) DeleteObject(dialog_brush_);
    current_ = nullptr;
}

int Application::run(HINSTANCE instance) {
    instance_ = instance;
    if (!init_instance()) return 0;
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Accelerators come first, so dialog navigation cannot consume their keys. Both calls
        // process the message themselves when they return true, so it must not be dispatched
        // again.
        if (accel_ && main_ && TranslateAcceleratorW(main_->hwnd(), accel_, &msg)) continue;
        if (modeless_ && IsDialogMessageW(modeless_, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // For WM_QUIT this is the status given to PostQuitMessage.
    return int(msg.wParam);
}

void Application::set_main_window(Window *w, HACCEL accel) {
    main_ = w;
    accel_ = accel;
}

void Application::set_registry_key(const std::wstring &key, const std::wstring &profile) {
    registry_path_ = L"Software\\" + key + L"\\" + profile;
}

std::optional<int> Application::profile_int(const wchar_t *section, const wchar_t *entry) const {
    // Settings are unavailable until set_registry_key() has been called.
    if (registry_path_.empty()) return std::nullopt;
    const std::wstring path = registry_path_ + L"\\" + section;
    DWORD value = 0, size = sizeof value, type = 0;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    const LONG rc = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    // A value of another type or length counts as absent, so a string stored under this name is
    // not read as a number.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
    return int(value);
}

bool Application::write_profile_int(const wchar_t *section, const wchar_t *entry, int value) const {
    if (registry_path_.empty()) return false;
    const std::wstring path = registry_path_ + L"\\" + section;
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // Negative values survive the round trip: -1 is stored as 0xFFFFFFFF and profile_int()
    // converts it back to -1.
    const DWORD v = DWORD(value);
    const LONG rc = RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

void Application::set_dialog_background(COLORREF colour) {
    // Replacing the colour invalidates handles obtained earlier from dialog_brush(), so callers
    // should fetch the brush when they need it.
    if (dialog_brush_) DeleteObject(dialog_brush_);
    dialog_brush_ = CreateSolidBrush(colour);
}

std::wstring Application::load_string(UINT id) const {
    const wchar_t *text = nullptr;
    // With a zero buffer size LoadString hands back a pointer into the
    // resource itself, so strings of any length load whole.
    const int n = LoadStringW(instance_, id, reinterpret_cast<LPWSTR>(&text), 0);
    // Strings in the resource are counted rather than null-terminated, so the returned length is
    // needed to build the copy.
    return n > 0 ? std::wstring(text, std::size_t(n)) : std::wstring();
}

// ---- windows ----

Window::~Window() {
    // Still set only if the object goes before its window. The stored pointer is cleared first so
    // that later messages, including those from DestroyWindow, do not reach a half-destroyed
    // object. A subclassed control gets its own procedure back and lives on; a window of this
    // layer is destroyed.
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        if (previous_)
            SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        else
            DestroyWindow(hwnd_);
    }
}

bool Window::register_class(const wchar_t *name, UINT style, HICON icon, HCURSOR cursor, HBRUSH background) {
    WNDCLASSW wc{};
    wc.style = style;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = Application::current()->instance();
    wc.hIcon = icon;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    // A class that is already registered counts as success, so a second window of the same class
    // can be created.
    return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool Window::create(DWORD ex_style, const wchar_t *class_name, const wchar_t *title, DWORD style, const RECT &r,
                    HWND parent, HMENU menu) {
    // A window that fails after its first message has been destroyed, and an
    // auto-deleting object with it; one that never got that far is deleted
    // here, so the caller's rule is the same either way.
    bool attached = false;
    // The flag lives on this stack frame because the object may already be deleted when
    // CreateWindowExW returns. window_proc sets it through the pointer when it attaches the
    // object.
    attached_ = &attached;
    const bool auto_delete = auto_delete_;
    HWND h = CreateWindowExW(ex_style, class_name, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             parent, menu, Application::current()->instance(), this);
    if (h) {
        attached_ = nullptr;
        return true;
    }
    if (!attached) {
        attached_ = nullptr;
        if (auto_delete) delete this;
    }
    return false;
}

bool Window::subclass(HWND control) {
    // One object serves one window, so an attached object refuses a second control.
    if (!control || hwnd_) return false;
    hwnd_ = control;
    // The pointer must be in place before the procedure is swapped, since subclass_proc looks the
    // object up through it. This takes over the control's user data slot.
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    previous_ =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_proc)));
    return previous_ != nullptr;
}

LRESULT Window::call_default(UINT msg, WPARAM wp, LPARAM lp) {
    // A subclassed control falls back to its original procedure, which gives it its normal
    // behaviour; other windows use the system default.
    if (previous_) return CallWindowProcW(previous_, hwnd_, msg, wp, lp);
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT Window::dispatch(UINT msg, WPARAM wp, LPARAM lp) {
    const LRESULT result = handle(msg, wp, lp);
    // WM_NCDESTROY is the last message a window receives. The handler has already run with a valid
    // hwnd_; now the link is cut, and clearing hwnd_ keeps the destructor from touching the dead
    // window. After the delete no member may be used, so the result is held in a local.
    if (msg == WM_NCDESTROY) {
        if (previous_) SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        previous_ = nullptr;
        if (auto_delete_) delete this;
    }
    return result;
}

LRESULT CALLBACK Window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto *self = reinterpret_cast<Window *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // WM_NCCREATE carries the object pointer passed to CreateWindowExW. Messages that come
    // earlier, such as WM_GETMINMAXINFO for a top-level window, find no object and get default
    // handling.
    if (!self && msg == WM_NCCREATE) {
        self = static_cast<Window *>(reinterpret_cast<CREATESTRUCTW *>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        if (self->attached_) *self->attached_ = true;
        self->attached_ = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    return self ? self->dispatch(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Window::subclass_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto *self = reinterpret_cast<Window *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->dispatch(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- dialogs ----

Dialog::~Dialog() {
    // A modal dialog's window is destroyed by DialogBoxParamW before it returns, so only a
    // modeless one is destroyed here, after being detached from the object.
    if (hwnd_ && !modal_) {
        SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        DestroyWindow(hwnd_);
    }
}

INT_PTR Dialog::do_modal(HWND parent) {
    // Set before the window exists, because messages arrive during the call and dispatch() checks
    // this flag.
    modal_ = true;
    return DialogBoxParamW(Application::current()->instance(), MAKEINTRESOURCEW(template_), parent, dialog_proc,
                           reinterpret_cast<LPARAM>(this));
}

bool Dialog::create_modeless(HWND parent) {
    modal_ = false;
    return CreateDialogParamW(Application::current()->instance(), MAKEINTRESOURCEW(template_), parent, dialog_proc,
                              reinterpret_cast<LPARAM>(this)) != nullptr;
}

void Dialog::center() {
    RECT me, owner;
    HWND parent = GetWindow(hwnd_, GW_OWNER);
    // Centring on a hidden or minimised owner would put the dialog somewhere useless, so the
    // desktop stands in.
    if (!parent || !IsWindowVisible(parent) || IsIconic(parent)) parent = GetDesktopWindow();
    GetWindowRect(hwnd_, &me);
    GetWindowRect(parent, &owner);
    // An owner spanning 100 to 900 and a dialog 300 wide give 100 + (800 - 300) / 2 = 350.
    const int x = owner.left + ((owner.right - owner.left) - (me.right - me.left)) / 2;
    const int y = owner.top + ((owner.bottom - owner.top) - (me.bottom - me.top)) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR Dialog::dispatch(UINT msg, WPARAM wp, LPARAM lp) {
    INT_PTR result = 0;
    // The derived class sees every message first. Dialog procedures normally report a result
    // through DWLP_MSGRESULT and return TRUE, but for the messages listed here Windows reads the
    // return value itself, such as the brush for a colour request.
    if (handle(msg, wp, lp, result)) {
        SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
        return msg == WM_CTLCOLORDLG || msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORBTN ||
                       msg == WM_CTLCOLORLISTBOX || msg == WM_CTLCOLOREDIT || msg == WM_QUERYDRAGICON
                   ? result
                   : TRUE;
    }
    switch (msg) {
        case WM_INITDIALOG: return on_init_dialog();
        case WM_COMMAND:
            if (on_command(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp))) return TRUE;
            // Restricted to modal dialogs because EndDialog is not meant for modeless ones; a form
            // view therefore stays open when Enter or Escape produces these ids.
            if (modal_ && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
                end(LOWORD(wp));
                return TRUE;
            }
            return FALSE;
        case WM_CTLCOLORDLG:
            if (HBRUSH b = Application::current()->dialog_brush()) return reinterpret_cast<INT_PTR>(b);
            return FALSE;
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
            hwnd_ = nullptr;
            return FALSE;
        default: return FALSE;
    }
}

INT_PTR CALLBACK Dialog::dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto *self = reinterpret_cast<Dialog *>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // The object is attached at WM_INITDIALOG, whose lParam is the pointer given at creation.
    // Earlier messages, such as WM_SETFONT, are left to the system and do not reach the object.
    if (!self && msg == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog *>(lp);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    }
    return self ? self->dispatch(msg, wp, lp) : FALSE;
}

// ---- single-document frame ----

bool FormView::handle(UINT msg, WPARAM wp, LPARAM lp, INT_PTR &result) {
    if (msg == WM_SIZE) {
        on_size(LOWORD(lp), HIWORD(lp));
        result = 0;
        return true;
    }
    return false;
}

bool FrameWindow::load_frame(UINT resource_id, std::unique_ptr<Document> doc, std::unique_ptr<FormView> view) {
    Application &app = *Application::current();
    HINSTANCE inst = app.instance();
    const wchar_t *cls = L"FerruleFrame";
    if (!register_class(cls, CS_HREDRAW | CS_VREDRAW, LoadIconW(inst, MAKEINTRESOURCEW(resource_id)),
                        LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)), reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)))
        return false;

    // The document string holds fields split by newlines: the window title,
    // then the document's base name.
    std::wstring fields = app.load_string(resource_id);
    // A string "Demo\nPart" gives "Demo", and with the default document title the caption becomes
    // "Untitled - Demo". Without a newline find() returns npos and the whole string is used.
    std::wstring app_title = fields.substr(0, fields.find(L'\n'));
    doc_ = std::move(doc);
    view_ = std::move(view);

    const RECT r{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
    const std::wstring title = doc_->title + L" - " + app_title;
    HMENU menu = LoadMenuW(inst, MAKEINTRESOURCEW(resource_id));
    // The cast matters: window_proc reads the pointer back as Window *, so exactly that type must
    // go through the void parameter.
    if (!CreateWindowExW(WS_EX_CLIENTEDGE, cls, title.c_str(), WS_OVERLAPPEDWINDOW, r.left, r.top, 640, 400, nullptr,
                         menu, inst, static_cast<Window *>(this)))
        return false;
    if (!view_->create_modeless(hwnd())) return false;
    // Registered only once the view exists, so the loop gets a live dialog handle for keyboard
    // navigation.
    app.set_main_window(this, LoadAcceleratorsW(inst, MAKEINTRESOURCEW(resource_id)));
    app.set_modeless(view_->hwnd());
    RECT client;
    GetClientRect(hwnd(), &client);
    // This sends the view a WM_SIZE before on_initial_update() has run, so on_size() must cope
    // with controls that are not set up yet.
    MoveWindow(view_->hwnd(), 0, 0, client.right, client.bottom, FALSE);
    ShowWindow(view_->hwnd(), SW_SHOW);
    // Comes last because the view may use its controls, its final size and the focus here.
    view_->on_initial_update();
    return true;
}

LRESULT FrameWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SIZE:
            // Sizes also arrive while the frame is being created, when the view has no window yet.
            if (view_ && view_->hwnd()) MoveWindow(view_->hwnd(), 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
            return 0;
        case WM_SETFOCUS:
            // The frame has nothing to type into, so it hands the focus to its form.
            if (view_ && view_->hwnd()) SetFocus(view_->hwnd());
            return 0;
        case WM_COMMAND:
            // Commands go to the view first, then to the built-in Exit, then to the application.
            // Accelerators take the same route, since TranslateAcceleratorW sends them as
            // WM_COMMAND.
            if (view_ && view_->on_menu_command(LOWORD(wp))) return 0;
            if (LOWORD(wp) == 57665) {  // the framework's Exit command
                PostMessageW(hwnd(), WM_CLOSE, 0, 0);
                return 0;
            }
            Application::current()->on_command(LOWORD(wp));
            return 0;
        case WM_DESTROY:
            // The loop must forget the dialog before its window goes. WM_DESTROY reaches a parent
            // before its children are destroyed, so the view can still detach from live controls
            // here. Only then is the loop told to quit.
            Application::current()->set_modeless(nullptr);
            view_.reset();
            PostQuitMessage(0);
            return 0;
        default: return call_default(msg, wp, lp);
    }
}

}  // namespace winframe
