/*
 * Runs the thawreel converter through the shared one-in, one-out frame.
 */
#include "../tools.h"

int main(int argc, char **argv) {
    auto filter = tape::make_thawreel();
    return tape::filter_main(argc, argv, *filter);
}
