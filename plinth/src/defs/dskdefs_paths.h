// Where a Windows installation keeps the definition files: registry values
// first, then places next to the program and the user's documents. The rules
// are plain code over a small host layer, so they run anywhere.
#pragma once
#include <optional>
#include <string>

namespace plinth {

class DefinitionsHost {
  public:
    virtual ~DefinitionsHost() = default;
    // A string value under Software\Ferrule\Plinth of the local machine's
    // hive or the current user's; nothing when the key or value is absent.
    virtual std::optional<std::string> registry_value(bool local_machine, const char *value) = 0;
    // The running program's full file name.
    virtual std::optional<std::string> program_path() = 0;
    // The user's documents folder as the shell reports it.
    virtual std::optional<std::string> documents_folder() = 0;
    virtual std::optional<std::string> current_directory() = 0;
};

// Longest path the host's file calls take.
constexpr size_t kMaxDefinitionsPath = 259;

// The full names of "plinthrc" and ".plinthrc"; empty when the name would
// be longer than kMaxDefinitionsPath, which no file can have.
std::string shared_definitions_path(DefinitionsHost &host);
std::string user_definitions_path(DefinitionsHost &host);

}  // namespace plinth
