/*
 * Runs reeler_main on the process's own arguments and standard streams.
 */
#include <cstdio>

#include "reeler.h"

int main(int argc, char **argv) { return reeler::reeler_main(argc, argv, stdout, stderr); }
