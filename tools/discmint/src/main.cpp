#include <cstdio>

#include "discmint.h"

int main(int argc, char **argv) { return discmint::run(argc, argv, stdout, stderr); }
