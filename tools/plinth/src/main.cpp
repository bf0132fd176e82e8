// plinth: inspect, create and convert disc images from the command line.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "commands.h"

int usage() {
    std::fputs(
        "usage: plinth info IMAGE [--type T] [--compress C] [--format NAME] [--json]\n"
        "       plinth formats\n"
        "       plinth create IMAGE [--format NAME] [--type T] [--compress C]\n"
        "       plinth write IMAGE SECTOR FILE [--type T] [--compress C] [--format NAME]\n"
        "       plinth convert SRC DST [--type T] [--compress C] [--format NAME]\n",
        stderr);
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string_view cmd = argv[1];
    struct Command {
        const char *name;
        int (*run)(int, char **);
    };
    static constexpr Command commands[] = {
        {"info", cmd_info},     {"formats", cmd_formats}, {"create", cmd_create},
        {"write", cmd_write},   {"convert", cmd_convert},
    };
    for (const auto &c : commands)
        if (cmd == c.name) return c.run(argc - 1, argv + 1);
    return usage();
}
