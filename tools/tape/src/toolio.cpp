#include "tools.h"

#include <cerrno>
#include <cstring>

namespace tape {

std::string program_name(int argc, char** argv, const char* builtin) {
  if (argc > 0 && argv[0] && argv[0][0]) return argv[0];
  return builtin;
}

void print_host_error(std::FILE* err, const std::string& name) {
  const int e = errno;
  std::fprintf(err, "%s: %s\n", name.c_str(), std::strerror(e));
}

}  // namespace tape
