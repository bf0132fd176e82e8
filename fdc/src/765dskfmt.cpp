// Formatting on the DSK-file drive, and new empty images.
//
// A standard image grows: formatting past the last track adds tracks, and
// while the image holds no track (or one track on one side) the common track
// size grows to fit the new one. An Extended image is reformatted in place
// only, within the size its table gives the track. Every refusal and failure
// puts the Disk-Info block in memory back as it was; sectors already written
// to the file stay written.
//
// Three values the drive is not told, or could not store:
//  - The gap length the FORMAT command carried never reaches the drive, so
//    the Track-Info block records it as 0 (not known), like the data rate and
//    recording mode beside it.
//  - A sector list holds 29 entries; a format of more sectors is refused.
//  - A standard image's track size is 16 bits and its track count 8 bits; a
//    track or cylinder beyond them is refused.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <ferrule/le.h>

#include "765dski.h"

namespace {

using namespace fdcdsk;

// Writes `n` copies of `filler`.
bool write_filler(std::FILE *fp, int n, uint8_t filler) {
    uint8_t block[1024];
    std::memset(block, filler, sizeof block);
    while (n > 0) {
        const size_t chunk = n < int(sizeof block) ? size_t(n) : sizeof block;
        if (std::fwrite(block, 1, chunk, fp) != chunk) return false;
        n -= int(chunk);
    }
    return true;
}

// Moves the bytes from `from` to the end of the file on to `to`, and zeroes
// the room left between.
bool move_trailer(std::FILE *fp, int64_t from, int64_t to) {
    if (std::fflush(fp) != 0 || fseeko(fp, 0, SEEK_END) != 0) return false;
    const int64_t size = ftello(fp);
    if (size < 0) return false;
    std::vector<uint8_t> trailer;
    if (size > from) {
        try {
            trailer.resize(size_t(size - from));
        } catch (const std::bad_alloc &) { return false; }
        if (fseeko(fp, off_t(from), SEEK_SET) != 0 ||
            std::fread(trailer.data(), 1, trailer.size(), fp) != trailer.size())
            return false;
    }
    if (fseeko(fp, off_t(from), SEEK_SET) != 0 || !write_filler(fp, int(to - from), 0)) return false;
    return trailer.empty() || std::fwrite(trailer.data(), 1, trailer.size(), fp) == trailer.size();
}

}  // namespace

extern "C" fd_err_t fdd_format_track(FDRV_PTR fd, int head, int sectors, fdc_byte *track, fdc_byte filler) {
    DSK_FLOPPY_DRIVE *d = as_dsk(fd);
    fdc_dprintf(4, "fdd_format_track: head=%d sectors=%d\n", head, sectors);
    if (!d || !d->fdd_fp) return FDERR_NOT_READY;
    if (fd->fd_readonly) return FDERR_READ_ONLY;
    uint8_t *disc = d->fdd_disk_header;
    uint8_t saved[kBlock];
    std::memcpy(saved, disc, kBlock);
    auto refuse = [&] {
        std::memcpy(disc, saved, kBlock);
        return fd_err_t(FDERR_READ_ONLY);
    };
    if (head < 0 || head > 1 || sectors < 0 || sectors > kMaxSectors || fd->fd_cylinder > 254) return FDERR_READ_ONLY;

    const int cylinder = fd->fd_cylinder;
    const int tracks = disc[kDiTracks];
    int sides = disc[kDiSides];
    if (head == 1 && sides == 1) {
        if (tracks > 1) return FDERR_READ_ONLY;  // the tracks already there would move
        sides = 2;
    }
    if (sides == 0) sides = 1;
    disc[kDiSides] = uint8_t(sides);

    const int index = cylinder * sides + head;
    int trklen = kBlock;
    for (int i = 0; i < sectors; ++i) trklen += code_size(track[4 * i + 3]);
    fdc_dprintf(4, "fdc_format: %d, %d -> %d [%d]\n", cylinder, head, index, sectors);
    for (int i = 0; i < sectors; ++i)
        fdc_dprintf(4, "%02x %02x %02x %02x\n", track[4 * i], track[4 * i + 1], track[4 * i + 2], track[4 * i + 3]);
    fdc_dprintf(4, "fdc_format: trklen = %d\n", trklen);

    const bool extended = is_extended(d);
    int img_trklen;
    if (extended) {
        if (index >= kTableEntries) return refuse();
        img_trklen = disc[kDiTable + index] * 256;  // 0: the image does not hold the track
        if (trklen > img_trklen) return refuse();
    } else {
        img_trklen = ferrule::le16(disc + kDiTracksize);
        if ((tracks == 0 || (tracks == 1 && sides == 1)) && trklen > img_trklen) {
            if (trklen > 0xFFFF) return refuse();
            img_trklen = trklen;
            ferrule::put_le16(disc + kDiTracksize, uint16_t(img_trklen));
        }
        if (trklen > img_trklen) return refuse();
    }
    // Formatting never double-steps: the track goes where the head is.
    const int64_t trkoff = track_offset(disc, extended, index);

    // A standard image that grows moves whatever follows its last track (the
    // Offset-Info block some imaging tools append) on past its new end,
    // instead of writing the track over it; the room between is zero, so
    // that the file holds every byte its header gives the tracks.
    if (!extended) {
        const int new_tracks = cylinder >= tracks ? cylinder + 1 : tracks;
        const int64_t old_end = kBlock + int64_t(tracks) * saved[kDiSides] * ferrule::le16(saved + kDiTracksize);
        const int64_t new_end = kBlock + int64_t(new_tracks) * sides * img_trklen;
        if (new_end > old_end && !move_trailer(d->fdd_fp, old_end, new_end)) return refuse();
    }
    fdc_dprintf(4, "trklen=%x trkno=%d img_trklen=%x trkoff=%x\n", unsigned(trklen), cylinder, unsigned(img_trklen),
                unsigned(trkoff));

    uint8_t info[kBlock] = {};
    std::memcpy(info, kTrackSignature, 12);
    info[kTiCyl] = uint8_t(cylinder);
    info[kTiSide] = uint8_t(head);
    info[kTiSize] = sectors ? track[3] : 0;
    info[kTiCount] = uint8_t(sectors);
    info[kTiGap] = 0;
    info[kTiFiller] = filler;
    for (int i = 0; i < sectors; ++i) {
        uint8_t *e = info + kTiList + 8 * i;
        std::memcpy(e, track + 4 * i, 4);
        if (extended) ferrule::put_le16(e + kELen, uint16_t(code_size(track[4 * i + 3])));
    }
    d->fdd_track_header[0] = 0;
    if (fseeko(d->fdd_fp, off_t(trkoff), SEEK_SET) != 0 || std::fwrite(info, 1, kBlock, d->fdd_fp) != size_t(kBlock))
        return refuse();
    for (int i = 0; i < sectors; ++i)
        if (!write_filler(d->fdd_fp, code_size(track[4 * i + 3]), filler)) return refuse();

    if (cylinder >= tracks) disc[kDiTracks] = uint8_t(cylinder + 1);
    if (fseeko(d->fdd_fp, 0, SEEK_SET) != 0 || std::fwrite(disc, 1, kBlock, d->fdd_fp) != size_t(kBlock) ||
        std::fflush(d->fdd_fp) != 0)
        return refuse();
    return FDERR_OK;
}

// A new image under the drive's name. An image the drive has open is closed
// first (the name stays), so that its old Disk-Info block is not written
// over the new file by a later format.
extern "C" int fdd_new_dsk(FDRV_PTR fd) {
    DSK_FLOPPY_DRIVE *d = as_dsk(fd);
    if (!d) return 0;
    if (d->fdd_fp) {
        std::fclose(d->fdd_fp);
        d->fdd_fp = nullptr;
        d->fdd_track_header[0] = 0;
    }
    std::FILE *fp = std::fopen(d->fdd_filename, "wb");
    if (!fp) {
        fdc_dprintf(0, "Cannot open %s\n", d->fdd_filename);
        return 0;
    }
    static const char kHeader[] = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n(EMBER)";
    uint8_t disc[kBlock] = {};
    std::memcpy(disc, kHeader, sizeof kHeader);  // the terminating zero included
    const bool written = std::fwrite(disc, 1, kBlock, fp) == size_t(kBlock);
    return std::fclose(fp) == 0 && written ? 1 : 0;
}
