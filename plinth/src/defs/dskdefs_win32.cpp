// Where the definition files lie on Windows: the host layer of
// dskdefs_paths.h on the registry and the shell.
#include <windows.h>
#include <shlobj.h>

#include "dskdefs.h"
#include "dskdefs_paths.h"

namespace plinth {

namespace {

class Win32Host : public DefinitionsHost {
  public:
    std::optional<std::string> registry_value(bool local_machine, const char *value) override {
        HKEY key;
        if (RegOpenKeyExA(local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, "Software\\Ferrule\\Plinth", 0,
                          KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        // A value too long for any path is still there: it names no file
        // rather than letting the next place be tried.
        DWORD type = 0, size = 0;
        LONG rc = RegQueryValueExA(key, value, nullptr, &type, nullptr, &size);
        std::string text(size, '\0');
        if (rc == ERROR_SUCCESS && size > 0)
            rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
        // The stored string may or may not carry its terminating zero.
        text.resize(strnlen(text.c_str(), size));
        return text;
    }

    std::optional<std::string> program_path() override {
        char buf[MAX_PATH + 1];
        const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return std::nullopt;
        return std::string(buf, n);
    }

    std::optional<std::string> documents_folder() override {
        char buf[MAX_PATH + 1];
        if (SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK) return std::nullopt;
        return std::string(buf);
    }

    std::optional<std::string> current_directory() override {
        char buf[MAX_PATH + 1];
        const DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
        if (n == 0 || n >= sizeof buf) return std::nullopt;
        return std::string(buf, n);
    }
};

}  // namespace

std::string shared_definitions_path() {
    Win32Host host;
    return shared_definitions_path(host);
}

std::string user_definitions_path() {
    Win32Host host;
    return user_definitions_path(host);
}

}  // namespace plinth
