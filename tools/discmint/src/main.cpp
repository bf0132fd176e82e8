#include <cstdio>

#include "discmint.h"
#include "interrupt.h"

// Ctrl-C and SIGTERM let the run finish its steps without putting the disc
// in place, then end it by the signal, as plinth does.
int main(int argc, char **argv) {
    catch_interrupts();
    const int status = discmint::run(argc, argv, stdout, stderr);
    reraise_interrupt();
    return status;
}
