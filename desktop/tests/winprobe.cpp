// winprobe: looks into the desktop programs' windows from outside, for the
// checks that run them under Wine.
//   winprobe wait TITLE SECONDS      wait for a top-level window
//   winprobe gone TITLE SECONDS      wait for it to go
//   winprobe trackbar TITLE ID       print a trackbar's position
//   winprobe texts TITLE             print the texts of the window's controls
//   winprobe listbox TITLE ID        print a list box's lines
//   winprobe command TITLE ID        send a menu command
//   winprobe hscroll TITLE CODE      send a horizontal scroll notification
// A TITLE of the form class:NAME finds the window by its class instead.
#include "winframe.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring widen(const char *s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(std::size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(std::wcslen(w.c_str()));
    return w;
}

void print(const std::wstring &w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
    std::printf("%s\n", s.c_str());
}

struct Search {
    int id;
    HWND found;
    std::vector<HWND> all;
};

BOOL CALLBACK collect(HWND w, LPARAM lp) {
    auto *s = reinterpret_cast<Search *>(lp);
    s->all.push_back(w);
    if (!s->found && GetDlgCtrlID(w) == s->id) s->found = w;
    return TRUE;
}

HWND control(HWND top, int id) {
    Search s{id, nullptr, {}};
    EnumChildWindows(top, collect, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::wstring text_of(HWND w) {
    const auto n = SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);
    std::wstring t(std::size_t(n) + 1, L'\0');
    SendMessageW(w, WM_GETTEXT, WPARAM(n + 1), reinterpret_cast<LPARAM>(t.data()));
    t.resize(std::wcslen(t.c_str()));
    return t;
}

int usage() {
    std::fprintf(stderr, "usage: winprobe wait|gone|trackbar|texts|listbox|command|hscroll TITLE [ARG]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    // Programs started in a named desktop (Wine's "explorer /desktop=NAME")
    // are found only from a thread on that desktop.
    if (const char *desk = std::getenv("WINPROBE_DESKTOP")) {
        // The desktop appears only once its first program has started.
        HDESK d = nullptr;
        for (int tries = 0; !d && tries < 600; ++tries) {
            d = OpenDesktopW(widen(desk).c_str(), 0, FALSE, GENERIC_ALL);
            if (!d) Sleep(100);
        }
        if (!d || !SetThreadDesktop(d)) {
            std::fprintf(stderr, "winprobe: cannot join desktop %s\n", desk);
            return 1;
        }
    }
    const std::string verb = argv[1];
    const std::wstring title = widen(argv[2]);
    const int arg = argc > 3 ? std::atoi(argv[3]) : 0;

    auto find = [&] {
        if (title.rfind(L"class:", 0) == 0) return FindWindowW(title.c_str() + 6, nullptr);
        return FindWindowW(nullptr, title.c_str());
    };
    if (verb == "wait" || verb == "gone") {
        const bool want = verb == "wait";
        for (int tries = 0; tries < arg * 10; ++tries) {
            HWND w = find();
            if ((w && IsWindowVisible(w)) == want) return 0;
            Sleep(100);
        }
        std::fprintf(stderr, "winprobe: window \"%s\" %s\n", argv[2], want ? "never came" : "stayed");
        return 1;
    }
    HWND top = find();
    if (!top) {
        std::fprintf(stderr, "winprobe: no window \"%s\"\n", argv[2]);
        return 1;
    }
    if (verb == "texts") {
        Search s{-1, nullptr, {}};
        EnumChildWindows(top, collect, reinterpret_cast<LPARAM>(&s));
        for (HWND w : s.all) print(text_of(w));
        return 0;
    }
    if (verb == "command") {
        PostMessageW(top, WM_COMMAND, WPARAM(arg), 0);
        return 0;
    }
    if (verb == "hscroll") {
        SendMessageW(top, WM_HSCROLL, WPARAM(arg), 0);
        return 0;
    }
    HWND c = control(top, arg);
    if (!c) {
        std::fprintf(stderr, "winprobe: no control %d\n", arg);
        return 1;
    }
    if (verb == "trackbar") {
        std::printf("%d\n", int(SendMessageW(c, WM_USER, 0, 0)));  // TBM_GETPOS
        return 0;
    }
    if (verb == "listbox") {
        const auto count = SendMessageW(c, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const auto n = SendMessageW(c, LB_GETTEXTLEN, WPARAM(i), 0);
            std::wstring line(std::size_t(n < 0 ? 0 : n) + 1, L'\0');
            SendMessageW(c, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(line.data()));
            line.resize(std::wcslen(line.c_str()));
            print(line);
        }
        return 0;
    }
    return usage();
}
