// plinth convert: not written yet.
#include "commands.h"

int cmd_convert(int, char **) { return usage(); }
