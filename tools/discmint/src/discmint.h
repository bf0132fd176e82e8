// discmint {options} snafile dskfile {romfile}: a 48K snapshot becomes a +3
// disc that boots it from the Loader.
#pragma once
#include <cstdio>

namespace discmint {

// The whole program with its streams; the exit status.
int run(int argc, char **argv, std::FILE *out, std::FILE *err);

}  // namespace discmint
