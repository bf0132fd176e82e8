// The file commands' view of a CP/M disc on arbitrary bytes. The first byte
// picks the format (+3 180K, CPC data, CPC system, PCW 720K), whether it is
// named or worked out from the disc, and the size of a file to add; the
// rest, padded with E5 to the disc's size, is a raw image in a fresh
// temporary file. Every file is listed and read and its host name turned
// back into its entry name, one is added and one removed, and the changes
// are written back.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpm/cpmdir.h"
#include "layout.h"
#include "plinth.h"
#include "volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const dsk_format_t formats[] = {FMT_180K, FMT_CPCDATA, FMT_CPCSYS, FMT_720K};
    static const char *names[] = {"pcw180", "cpcdata", "cpcsys", "pcw720"};
    DSK_GEOMETRY g;
    if (dsk_std_format(&g, formats[data[0] & 3], nullptr, nullptr) != DSKE_OK) return 0;
    const size_t bytes = size_t(g.dg_cylinders) * g.dg_heads * g.dg_sectors * g.dg_secsize;
    std::vector<uint8_t> image(bytes, 0xE5);
    std::copy_n(data + 1, std::min(size - 1, bytes), image.begin());

    char path[] = "/tmp/fuzz_cpmfiles.XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 0;
    const bool written = ::write(fd, image.data(), image.size()) == ssize_t(image.size());
    ::close(fd);
    DSK_PDRIVER dsk = nullptr;
    if (written && dsk_open(&dsk, path, "raw", nullptr) == DSKE_OK) {
        Volume vol;
        std::string why;
        Options opt;
        if (data[0] & 4) opt.format = names[data[0] & 3];
        DiscLayout layout;
        if (find_layout(dsk, opt, layout, why) && vol.open(dsk, layout.g, layout.p, why)) {
            std::vector<CpmFile> files = vol.files();
            for (const CpmFile &f : files) {
                std::vector<uint8_t> content;
                if (vol.read(f, content, why)) (void)plus3_header(content);
                uint8_t e[plinth::cpm::kEntrySize], back[plinth::cpm::kNameLen];
                plinth::cpm::fill_entry(plinth::cpm::Entry{e}, 0, f.name, 0, 0, 0, 0);
                unsigned user = 0;
                if (!plinth::cpm::escaped_entry_name(plinth::cpm::escaped_host_name(plinth::cpm::CEntry{e}), user,
                                                     back) ||
                    std::memcmp(back, f.name, sizeof back) != 0)
                    std::abort();
            }
            (void)vol.free_blocks();
            const uint8_t name[11] = {'F', 'U', 'Z', 'Z', ' ', ' ', ' ', ' ', 'B', 'I', 'N'};
            if (!files.empty()) vol.remove(files.front());
            (void)vol.add(0, name, std::vector<uint8_t>(size_t(data[0] >> 3) * 1500, 0x42), why);
            (void)vol.write_changes(dsk);
        }
        dsk_close(&dsk);
    }
    ::unlink(path);
    return 0;
}
