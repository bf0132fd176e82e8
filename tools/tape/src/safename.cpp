#include "safename.h"

namespace tape {

std::string host_safe_name(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  if (name == "." || name == "..") name.assign(name.size(), '_');
  return name;
}

}  // namespace tape
