// reeler: a disc the library can open becomes a TAP file whose loader
// rebuilds the disc on a +3.
#pragma once
#include <cstdio>

namespace reeler {

// The whole program: the command line, the run, the exit status.
int reeler_main(int argc, char **argv, std::FILE *out, std::FILE *err);

}  // namespace reeler
