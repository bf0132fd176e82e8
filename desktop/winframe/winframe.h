// A small application, window and dialog layer over the Win32 API for the
// desktop programs: an application object with the message loop and a
// registry profile, windows and dialogs as C++ objects that receive their
// messages through one virtual handler, and a single-document frame whose
// view is a form laid out by a dialog template.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace winframe {

class Window;

// The one application object of a program. WinMain hands over to run().
class Application {
  public:
    Application();
    virtual ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    static Application *current() { return current_; }
    HINSTANCE instance() const { return instance_; }

    // Starts the program; false ends it at once with exit status 0.
    virtual bool init_instance() = 0;
    // A menu command no window took.
    virtual bool on_command(UINT id) { return false; }

    int run(HINSTANCE instance);

    // The main window: its accelerators are translated in the loop, and it
    // gets the commands its children do not handle.
    void set_main_window(Window *w, HACCEL accel = nullptr);
    Window *main_window() const { return main_; }
    // A modeless dialog whose keyboard navigation the loop must run.
    void set_modeless(HWND dialog) { modeless_ = dialog; }

    // Settings live under HKEY_CURRENT_USER\Software\<key>\<profile>\<section>.
    void set_registry_key(const std::wstring &key, const std::wstring &profile);
    std::optional<int> profile_int(const wchar_t *section, const wchar_t *entry) const;
    bool write_profile_int(const wchar_t *section, const wchar_t *entry, int value) const;

    // The colour dialogs paint their background with.
    void set_dialog_background(COLORREF colour);
    HBRUSH dialog_brush() const { return dialog_brush_; }

    std::wstring load_string(UINT id) const;

  private:
    static Application *current_;
    HINSTANCE instance_ = nullptr;
    Window *main_ = nullptr;
    HACCEL accel_ = nullptr;
    HWND modeless_ = nullptr;
    std::wstring registry_path_;
    HBRUSH dialog_brush_ = nullptr;
};

// A window object. Its messages arrive in handle(); the object lives as
// long as the window when created with auto_delete set.
class Window {
  public:
    explicit Window(bool auto_delete = false) : auto_delete_(auto_delete) {}
    virtual ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    HWND hwnd() const { return hwnd_; }

    // Registers a window class whose windows are objects of this layer.
    static bool register_class(const wchar_t *name, UINT style, HICON icon, HCURSOR cursor, HBRUSH background);
    // When this fails, an auto-deleting object is gone too.
    bool create(DWORD ex_style, const wchar_t *class_name, const wchar_t *title, DWORD style, const RECT &rect,
                HWND parent, HMENU menu = nullptr);
    // Takes over an existing control: its messages go to handle() first,
    // and call_default() reaches the control's own procedure.
    bool subclass(HWND control);

  protected:
    virtual LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) { return call_default(msg, wp, lp); }
    LRESULT call_default(UINT msg, WPARAM wp, LPARAM lp);

  private:
    static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK subclass_proc(HWND, UINT, WPARAM, LPARAM);
    LRESULT dispatch(UINT msg, WPARAM wp, LPARAM lp);

    HWND hwnd_ = nullptr;
    WNDPROC previous_ = nullptr;
    bool auto_delete_;
    bool *attached_ = nullptr;  // set while create() waits for the first message
};

// A dialog from a template resource, modal or modeless.
class Dialog {
  public:
    explicit Dialog(UINT template_id) : template_(template_id) {}
    virtual ~Dialog();
    Dialog(const Dialog &) = delete;
    Dialog &operator=(const Dialog &) = delete;

    INT_PTR do_modal(HWND parent);
    bool create_modeless(HWND parent);
    HWND hwnd() const { return hwnd_; }
    HWND item(int id) const { return GetDlgItem(hwnd_, id); }

  protected:
    // Return FALSE after setting the focus yourself.
    virtual BOOL on_init_dialog() { return TRUE; }
    // IDOK and IDCANCEL end a modal dialog unless handled here.
    virtual bool on_command(UINT id, UINT code, HWND control) { return false; }
    // Any other message; set result and return true to answer it.
    virtual bool handle(UINT msg, WPARAM wp, LPARAM lp, INT_PTR &result) { return false; }
    void end(INT_PTR result) { EndDialog(hwnd_, result); }
    void center();

  private:
    static INT_PTR CALLBACK dialog_proc(HWND, UINT, WPARAM, LPARAM);
    INT_PTR dispatch(UINT msg, WPARAM wp, LPARAM lp);

    UINT template_;
    HWND hwnd_ = nullptr;
    bool modal_ = false;
};

// A document of the single-document frame; the programs' documents hold
// nothing, so it only carries a title.
class Document {
  public:
    virtual ~Document() = default;
    std::wstring title = L"Untitled";
};

// A view laid out by a dialog template, filling the frame's client area.
class FormView : public Dialog {
  public:
    explicit FormView(UINT template_id) : Dialog(template_id) {}
    virtual void on_initial_update() {}
    // A menu command the frame passes on.
    virtual bool on_menu_command(UINT id) { return false; }
    virtual void on_size(int cx, int cy) {}

  protected:
    bool handle(UINT msg, WPARAM wp, LPARAM lp, INT_PTR &result) override;
};

// The single-document frame: a top-level window with the menu, icon and
// accelerators of one resource id, holding one document and its view.
class FrameWindow : public Window {
  public:
    FrameWindow() : Window(false) {}
    // Builds the frame and view for a new document; the title comes from
    // the first and second fields of the document string resource.
    bool load_frame(UINT resource_id, std::unique_ptr<Document> doc, std::unique_ptr<FormView> view);
    FormView *view() const { return view_.get(); }

  protected:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;

  private:
    std::unique_ptr<Document> doc_;
    std::unique_ptr<FormView> view_;
};

}  // namespace winframe
