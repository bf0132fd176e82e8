// Where a Windows installation finds its definition files, on a stand-in for
// the registry and the shell.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "defs/dskdefs_paths.h"

namespace {

using Text = std::optional<std::string>;

// Every lookup is answered from plain members that a case fills before it calls the path function.
// A new instance has an empty map and empty optionals, so it stands for a host where nothing is
// found.
struct StandIn : plinth::DefinitionsHost {
    std::map<std::pair<bool, std::string>, std::string> values;  // (local machine, value name)
    Text program, documents, cwd;
    Text registry_value(bool local_machine, const char *value) override {
        const auto v = values.find({local_machine, value});
        return v == values.end() ? std::nullopt : Text(v->second);
    }
    Text program_path() override { return program; }
    Text documents_folder() override { return documents; }
    Text current_directory() override { return cwd; }
};

// Three characters of drive prefix, 250 x's and a closing backslash make 254 characters. With
// "plinthrc" added that is 262, and with "share/plinthrc" 268.
const std::string LONG_DIR = "C:\\" + std::string(250, 'x') + "\\";

// ShareDir comes first, then the program's directory with "share/" added and backslashes turned
// into slashes, then a relative path. A drive colon ends the directory part too, so "A:PLINTH.EXE"
// gives "A:share/plinthrc".
TEST(DefinitionPaths, SharedFile) {
    struct Case {
        Text share_dir, program;
        std::string want;
    } cases[] = {
        // The registry value is used as it stands, separator and all.
        {"D:\\Plinth\\", "C:\\bin\\plinth.exe", "D:\\Plinth\\plinthrc"},
        {std::nullopt, "C:\\Program Files\\Plinth\\plinth.exe", "C:/Program Files/Plinth/share/plinthrc"},
        {std::nullopt, "A:PLINTH.EXE", "A:share/plinthrc"},
        {std::nullopt, "C:/mixed\\dir/plinth.exe", "C:/mixed/dir/share/plinthrc"},
        {std::nullopt, std::nullopt, "share/plinthrc"},
        // Longer than any file name the host takes: no file.
        {LONG_DIR, std::nullopt, ""},
        {std::nullopt, LONG_DIR + "plinth.exe", ""},
    };
    for (const Case &c : cases) {
        StandIn host;
        if (c.share_dir) host.values[{true, "ShareDir"}] = *c.share_dir;
        // Set in every case, so a lookup that strays into the per-user values shows up even where
        // the row has no ShareDir.
        host.values[{false, "ShareDir"}] = "U:\\wrong hive\\";
        host.program = c.program;
        EXPECT_EQ(plinth::shared_definitions_path(host), c.want) << c.program.value_or("(no program)");
    }
}

// The order is HomeDir, documents folder, current directory, then ".". Only HomeDir is joined
// unchanged; the folders get slashes and exactly one separator, so "C:\Docs\" does not end up with
// two.
TEST(DefinitionPaths, UserFile) {
    struct Case {
        Text home_dir, documents, cwd;
        std::string want;
    } cases[] = {
        {"H:\\me\\", "C:\\Docs", "C:\\", "H:\\me\\.plinthrc"},
        {"H:\\me", "C:\\Docs", "C:\\", "H:\\me.plinthrc"},  // unchanged: no separator added
        {std::nullopt, "C:\\Users\\me\\Documents", "D:\\games", "C:/Users/me/Documents/.plinthrc"},
        {std::nullopt, "C:\\Docs\\", "D:\\games", "C:/Docs/.plinthrc"},
        {std::nullopt, std::nullopt, "D:\\games", "D:/games/.plinthrc"},
        {std::nullopt, std::nullopt, std::nullopt, "./.plinthrc"},
        {LONG_DIR, std::nullopt, std::nullopt, ""},
    };
    for (const Case &c : cases) {
        StandIn host;
        if (c.home_dir) host.values[{false, "HomeDir"}] = *c.home_dir;
        // Here the per-user value is the right one, so the decoy sits on the machine side.
        host.values[{true, "HomeDir"}] = "M:\\wrong hive\\";
        host.documents = c.documents;
        host.cwd = c.cwd;
        EXPECT_EQ(plinth::user_definitions_path(host), c.want) << c.home_dir.value_or("(no HomeDir)");
    }
}

}  // namespace
