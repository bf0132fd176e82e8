// plinth: inspect, create and convert disc images from the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "commands.h"
#include "interrupt.h"

namespace {

// help() prints this block as a %s argument, so a percent sign in it would come out as it stands.
// The rows of `commands` word the same options again for their own command, so a change to -t, -c
// or -f has to be made in both places.
constexpr const char *kOptionsHelp = "  -t, --type=TYPE       the image type (a driver: 'plinth formats' lists them)\n"
                                     "  -c, --compress=C      the compression (gz or sq)\n"
                                     "  -f, --format=NAME     the disc format, instead of what the disc says\n";

// One row per command, and the order here is the order help() lists them in. The OPT_ bits name
// the options a command takes besides --help, and its help text has to be kept in step with them
// by hand. The two numbers near the end of a row are the fewest and the most operands: `read` has
// 2 and 3 for IMAGE SECTOR [COUNT], and size_t(-1), the largest size_t, sets no upper limit.
// Commands rely on the lower one: cmd_map uses args[0] and args[1] without counting them.
const Command commands[] = {
    {"info", cmd_info, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT | OPT_JSON, "[OPTION]... IMAGE...",
     "show an image's type, geometry and sector headers",
     "Shows each IMAGE's driver, compression, comment, geometry and the sector\n"
     "headers of every track, with the marks of deleted data, CRC errors and weak\n"
     "sectors. IMAGE '-' is read from standard input.\n\n"
     "  -t, --type=TYPE       read the image as this type, not the one detected\n"
     "  -c, --compress=C      read it as compressed with C\n"
     "  -f, --format=NAME     take the geometry of format NAME\n"
     "      --json            print a JSON document (an array for several images)\n"
     "  -h, --help            show this help\n\n"
     "Example:\n  plinth info game.dsk\n",
     1, size_t(-1), "IMAGE"},
    {"formats", cmd_formats, 0, "", "list the image types, compressions and disc formats",
     "Lists the image types (drivers) in the order detection tries them, the\n"
     "compressions, and the disc formats --format names, with their geometry.\n\n"
     "Example:\n  plinth formats | grep -i '+3'\n",
     0, 0, ""},
    {"create", cmd_create, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT, "[OPTION]... IMAGE",
     "make a new image with every track formatted",
     "Makes IMAGE with every track of the format laid down and filled with E5.\n"
     "The type and compression come from IMAGE's extension when not given:\n"
     ".dsk is Extended DSK, .img and .raw raw, a trailing .gz or .sq compresses.\n"
     "The image appears only when complete; one already there is replaced.\n\n"
     "  -f, --format=NAME     the disc format (default pcw180)\n"
     "  -t, --type=TYPE       the image type\n"
     "  -c, --compress=C      compress the image with C\n"
     "  -h, --help            show this help\n\n"
     "Example:\n  plinth create blank.dsk --format pcw720\n",
     1, 1, "IMAGE"},
    {"write", cmd_write, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT, "[OPTION]... IMAGE SECTOR FILE",
     "write a file's bytes into an image's sectors",
     "Writes FILE into consecutive logical sectors of IMAGE from SECTOR (a number,\n"
     "0x for hexadecimal); the last sector keeps what FILE does not cover. An image\n"
     "file changes only when every sector is written.\n\n"
     "  -t, --type=TYPE       open the image as this type\n"
     "  -c, --compress=C      open it as compressed with C\n"
     "  -f, --format=NAME     take the geometry of format NAME\n"
     "  -h, --help            show this help\n\n"
     "Example:\n  plinth write boot.dsk 0 bootsector.bin\n",
     3, 3, "IMAGE SECTOR FILE"},
    {"convert", cmd_convert, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT | OPT_FROM, "[OPTION]... SRC DST",
     "copy every track of an image into a new one",
     "Copies every track of SRC into DST, keeping sector headers, deleted marks,\n"
     "controller status and weak sectors where the target can hold them, and\n"
     "naming on standard error what it cannot. DST appears only when complete,\n"
     "so an interrupted run leaves what was there. SRC '-' is standard input;\n"
     "DST '-' is standard output and needs --type.\n"
     "The type and compression come from DST's extension when not given:\n"
     ".dsk is Extended DSK (--type dsk for the fixed-size kind), .img and .raw\n"
     "raw, a trailing .gz or .sq compresses; otherwise Extended DSK.\n\n"
     "  -t, --type=TYPE       the type of DST\n"
     "  -c, --compress=C      compress DST with C\n"
     "  -f, --format=NAME     read SRC with the geometry of format NAME\n"
     "      --from=TYPE       read SRC as this type (cfi, myz80, nanowasp and other\n"
     "                        images that detection takes for raw)\n"
     "  -h, --help            show this help\n\n"
     "Examples:\n  plinth convert game.dsk game.img\n  plinth convert --from cfi disc.cfi disc.dsk.gz\n",
     2, 2, "SRC DST"},
    {"map", cmd_map, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT, "[OPTION]... IMAGE OUT",
     "draw a picture of a disc, track by track",
     "Draws IMAGE as OUT, a PNG or SVG picture: one row per track and side, one\n"
     "cell per sector in its order on the track, as wide as the bytes stored for\n"
     "it and coloured by what it holds (good, CRC error, deleted data, weak\n"
     "copies, gap data, stored short, no data or address mark), unformatted\n"
     "tracks in grey, with the track numbers and a legend. OUT appears only when\n"
     "complete.\n\n"
     "  -t, --type=TYPE       read the image as this type\n"
     "  -c, --compress=C      read it as compressed with C\n"
     "  -f, --format=NAME     take the geometry of format NAME (and read every\n"
     "                        sector, even of an image that stores its records)\n"
     "  -h, --help            show this help\n\n"
     "Examples:\n  plinth map game.dsk game.png\n  plinth map game.dsk game.svg\n",
     2, 2, "IMAGE OUT"},
    {"ls", cmd_ls, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT, "[OPTION]... IMAGE...", "list the files of a CP/M disc",
     "Lists the files on each IMAGE: user number, name, size, attributes (R\n"
     "read-only, S system, A archive) and, for files with a +3DOS header, their\n"
     "type (BASIC with its LINE, CODE with its address and length). The size of\n"
     "such a file is its length without the header. Discs in the +3, PCW and CPC\n"
     "system and data formats are known, and any disc whose boot sector holds a\n"
     "disc specification; with --format NAME, a definition of NAME in .plinthrc\n"
     "may give the layout (blocksize=, dirblocks=, systracks=, totalblocks=).\n\n"
     "  -t, --type=TYPE       read the image as this type\n"
     "  -c, --compress=C      read it as compressed with C\n"
     "  -f, --format=NAME     take the geometry of format NAME\n"
     "  -h, --help            show this help\n\n"
     "Example:\n  plinth ls game.dsk\n",
     1, size_t(-1), "IMAGE"},
    {"get", cmd_get, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT | OPT_USER | OPT_FORCE | OPT_KEEP_HEADER | OPT_WHOLE,
     "[OPTION]... IMAGE NAME... [DEST|-]", "copy files off a CP/M disc",
     "Copies the files NAME (shell wildcards, letter case aside) of IMAGE into\n"
     "the current directory, into DEST (a directory, or a file for one NAME), or\n"
     "to standard output with '-'. A +3DOS header is taken off and the file\n"
     "keeps the exact length the header gives. An existing file is not replaced.\n"
     "A file that cannot be read or written is named and the others still come;\n"
     "the status is then 1. Bytes a host name cannot hold come as %XX.\n\n"
     "  -u, --user=N          the files of user N (0 to 15; default 0)\n"
     "      --keep-header     keep the +3DOS header\n"
     "      --whole           every record of the file, also past the length a\n"
     "                        +3DOS header gives\n"
     "      --force           replace existing files\n"
     "  -t, --type=TYPE       read the image as this type\n"
     "  -c, --compress=C      read it as compressed with C\n"
     "  -f, --format=NAME     take the geometry of format NAME\n"
     "  -h, --help            show this help\n\n"
     "Examples:\n  plinth get game.dsk disk loader.bin\n  plinth get game.dsk '*.bas' basic/\n",
     2, size_t(-1), "IMAGE NAME"},
    {"put", cmd_put, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT | OPT_USER | OPT_FORCE | OPT_PLUS3DOS,
     "[OPTION]... IMAGE FILE...", "copy files onto a CP/M disc",
     "Copies each FILE onto IMAGE under its own name in capitals (8.3 letters; a\n"
     "name 'NN..name.typ' goes to user NN). A file of that name already there, or\n"
     "a disc without room for every FILE, stops the command and leaves IMAGE as\n"
     "it was; the image is changed only when every file fits. A FILE that starts\n"
     "with a +3DOS header keeps it; --basic or --code replaces it.\n\n"
     "  -u, --user=N          the user the files go to (0 to 15; default 0)\n"
     "      --plus3dos        add a +3DOS header (CODE at address 0 unless one of\n"
     "                        the next two says otherwise)\n"
     "      --basic=LINE      the header of a BASIC program that runs from LINE\n"
     "                        (32768: no autostart)\n"
     "      --code=ADDR       the header of CODE loading at ADDR (0x for hex)\n"
     "      --force           replace files of the same name, read-only too\n"
     "  -t, --type=TYPE       open the image as this type\n"
     "  -c, --compress=C      open it as compressed with C\n"
     "  -f, --format=NAME     take the geometry of format NAME\n"
     "  -h, --help            show this help\n\n"
     "Examples:\n  plinth put disc.dsk notes.txt\n  plinth put --code 32768 disc.dsk game.bin\n",
     2, size_t(-1), "IMAGE FILE"},
    {"rm", cmd_rm, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT | OPT_USER | OPT_FORCE, "[OPTION]... IMAGE NAME...",
     "delete files from a CP/M disc",
     "Deletes the files NAME (shell wildcards, letter case aside) from IMAGE. A\n"
     "NAME that matches nothing, or a read-only file, stops the command and\n"
     "leaves IMAGE as it was.\n\n"
     "  -u, --user=N          the files of user N (0 to 15; default 0)\n"
     "      --force           delete read-only files too\n"
     "  -t, --type=TYPE       open the image as this type\n"
     "  -c, --compress=C      open it as compressed with C\n"
     "  -f, --format=NAME     take the geometry of format NAME\n"
     "  -h, --help            show this help\n\n"
     "Example:\n  plinth rm disc.dsk old.bak\n",
     2, size_t(-1), "IMAGE NAME"},
    {"read", cmd_read, OPT_TYPE | OPT_COMPRESS | OPT_FORMAT, "[OPTION]... IMAGE SECTOR [COUNT]",
     "copy logical sectors to standard output",
     "Writes COUNT (default 1) logical sectors of IMAGE from SECTOR (numbers, 0x\n"
     "for hexadecimal) to standard output.\n\n"
     "  -t, --type=TYPE       read the image as this type\n"
     "  -c, --compress=C      read it as compressed with C\n"
     "  -f, --format=NAME     take the geometry of format NAME\n"
     "  -h, --help            show this help\n\n"
     "Example:\n  plinth read disc.dsk 0 | od -A x -t x1z\n",
     2, 3, "IMAGE SECTOR"},
};

// Compares whole names, letter case included, so neither 'LS' nor a shortened 'conv' finds a row.
// The result points into the static table and stays valid for the whole run; null means no such
// command. 'help' has no row, because main() deals with that word before it looks here.
const Command *find(std::string_view name) {
    for (const Command &c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

// Goes to standard output, because it is called only when help was asked for; a wrong command line
// goes through misuse() instead.
void help() {
    std::printf("Usage: plinth COMMAND [OPTION]... [ARGUMENT]...\n"
                "Inspect, create and convert the disc images of 8-bit computers, and the\n"
                "files on their CP/M discs.\n\nCommands:\n");
    // Names are padded to nine columns. The longest now, 'formats' and 'convert', have seven
    // letters; a name of more than nine would push its summary out of line.
    for (const Command &c : commands) std::printf("  %-9s %s\n", c.name, c.summary);
    // kOptionsHelp ends with a line feed of its own, so the line feed that opens the text after %s
    // makes the blank line between the two blocks.
    std::printf("\nOptions of most commands:\n%s"
                "\n  -h, --help            show this help, or a command's with COMMAND --help\n"
                "      --version         show the version\n\n"
                "'plinth help COMMAND' explains a command, its options and an example.\n"
                "Exit status: 0 done, 1 failed, 2 misused.\n",
                kOptionsHelp);
}

}  // namespace

// The order matters: the temporary directory and the stream modes are settled before any command
// can open an image, the words that need no command are answered next, and the signal handlers go
// in only once the options have been parsed. Until then Ctrl-C simply ends the process, which has
// no work to undo yet.
int main(int argc, char **argv) {
    // The library keeps the unpacked copy of a compressed image where TMP or
    // TEMP says, else in the current directory; a command should use the
    // usual place and never litter the directory it is run from.
#ifdef _WIN32
    // Windows sets TMP itself. Images and the streams that carry them are
    // bytes, never text with CR LF line ends.
    _fmode = _O_BINARY;
    // _fmode only governs files opened later, and the standard streams are already open when
    // main() starts, so each needs its own call. In text mode a 0x1A byte would end an image read
    // from standard input early.
    _setmode(_fileno(stdin), _O_BINARY);
    // Without this, each 0x0A byte of an image or sector written to standard output would become
    // 0x0D 0x0A, shifting everything after it.
    _setmode(_fileno(stdout), _O_BINARY);
#else
    // A variable that is set but empty still counts as set here, since getenv returns null only
    // for a missing one; the user's own TMP or TEMP is therefore left alone.
    if (!std::getenv("TMP") && !std::getenv("TEMP")) {
        // TMPDIR is the usual Unix name for this setting, so its value is handed on as TMP. With
        // TMPDIR=/var/tmp, TMP becomes /var/tmp; with TMPDIR missing or empty it becomes /tmp. The
        // change affects only this process and the children it starts.
        const char *tmpdir = std::getenv("TMPDIR");
        ::setenv("TMP", tmpdir && *tmpdir ? tmpdir : "/tmp", 1);
    }
#endif
    // Has to come before argv[1] is used: with no arguments that pointer is null, and a
    // string_view cannot be made from null.
    if (argc < 2) return misuse(nullptr, "missing COMMAND");
    const std::string_view first = argv[1];
    // 'help' counts here only when it stands alone; 'plinth help ls' has an argc of 3 and goes on
    // to the branch below. --help and -h win whatever follows them, so 'plinth --help ls' prints
    // the general list.
    if (first == "--help" || first == "-h" || (first == "help" && argc == 2)) {
        help();
        return 0;
    }
    // Tested before the check for a leading '-' further down, which would otherwise turn it away
    // as an unrecognized option. Arguments after it are ignored.
    if (first == "--version") {
        std::printf("plinth (Ferrule) %s\n", FERRULE_VERSION);
        return 0;
    }
    // A bare 'help' has already returned, so argc is at least 3 here and argv[2] exists.
    if (first == "help") {
        const Command *c = find(argv[2]);
        // The command name is checked before the argument count, so 'plinth help foo bar'
        // complains about 'foo' and not about 'bar'.
        if (!c) return misuse(nullptr, std::string("unknown command '") + argv[2] + "'");
        if (argc > 3) return misuse("help", std::string("unexpected argument '") + argv[3] + "'");
        // The help text is passed as an argument and not as the format, so the '%XX' in the text
        // of `get` prints as written. Each help text ends with its own line feed, so none is
        // added.
        std::printf("Usage: plinth %s %s\n%s", c->name, c->synopsis, c->help);
        return 0;
    }
    // Options belong after the command: 'plinth -t raw info x.img' stops here and names '-t'. A
    // lone '-' is let through by the size test and is then reported as an unknown command.
    if (first.size() > 1 && first[0] == '-')
        return misuse(nullptr, std::string("unrecognized option '") + argv[1] + "'");
    const Command *c = find(first);
    if (!c) return misuse(nullptr, std::string("unknown command '") + argv[1] + "'");
    Options opt;
    // Moving argv on by one puts the command's name in slot 0, where a program's name usually
    // stands, with its arguments after it. A negative result means carry on; zero or more is an
    // exit status, so 0 ends the run here too, and a test for non-zero would not do.
    if (const int status = parse_options(*c, argc - 1, argv + 1, opt); status >= 0) return status;
    // Ctrl-C lets a command finish what it must and remove its temporary
    // files; long loops stop at the next track.
    catch_interrupts();
    // By the time this returns, the command's local objects have been destroyed, such as the Disc,
    // TempFile and Output of cmd_map. That is why the signal is raised again after it and not
    // inside the command.
    const int status = c->run(opt);
    // Does nothing if no signal came. Otherwise it restores the default action and raises the
    // signal, so the process dies by it, the caller sees that instead of an exit status, and the
    // return below is not reached. This holds even if the signal came too late to stop the
    // command.
    reraise_interrupt();
    return status;
}
