/*
 * Runs reelcat_main on the process's own standard output and error.
 */
#include <cstdio>

#include "../tools.h"

int main(int argc, char **argv) { return tape::reelcat_main(argc, argv, {stdout, stderr}); }
