/*
 * Runs reelsplit_main on the process's own standard output and error.
 */
#include <cstdio>

#include "../tools.h"

int main(int argc, char **argv) { return tape::reelsplit_main(argc, argv, {stdout, stderr}); }
