#include "tools.h"

#include <cerrno>
#include <cstring>

namespace tape {

std::string program_name(int argc, char** argv, const char* builtin) {
  if (argc > 0 && argv[0] && argv[0][0]) return argv[0];
  return builtin;
}

bool scan_words(int argc, char** argv, const std::function<bool(const char*)>& option,
                const std::function<void(const char*)>& operand) {
  bool options = true;
  for (int n = 1; n < argc; ++n) {
    const char* a = argv[n];
    if (options && std::strcmp(a, "--") == 0) {
      options = false;
    } else if (options && a[0] == '-') {
      if (!option(a)) return false;
    } else {
      operand(a);
    }
  }
  return true;
}

void print_host_error(std::FILE* err, const std::string& name) {
  const int e = errno;
  std::fprintf(err, "%s: %s\n", name.c_str(), std::strerror(e));
}

}  // namespace tape
