// What the DSK-file drive's modules share: the fields of the Disk-Info and
// Track-Info blocks, and the track lookup.
//
// A DSK or Extended DSK file is a 256-byte Disk-Info block followed by the
// tracks, each a 256-byte Track-Info block and its sector data. A standard
// image gives every track the size at 0x32; an Extended image keeps one size
// per track (in units of 256 bytes, 0 for a track it does not hold) in the
// table from 0x34, and one stored length per sector.
#pragma once
#include <cstdint>

#include "765i.h"

namespace fdcdsk {

constexpr int kBlock = 256;

// Disk-Info block.
constexpr int kDiTracks = 0x30, kDiSides = 0x31, kDiTracksize = 0x32, kDiTable = 0x34;
constexpr int kTableEntries = kBlock - kDiTable;  // 204 tracks at most

// Track-Info block: the sector list holds 8 bytes per sector, C H R N ST1 ST2
// and, in an Extended image, the sector's stored length.
constexpr int kTiCyl = 0x10, kTiSide = 0x11, kTiSize = 0x14, kTiCount = 0x15, kTiGap = 0x16, kTiFiller = 0x17,
              kTiList = 0x18;
constexpr int kEC = 0, kEH = 1, kER = 2, kEN = 3, kESt1 = 4, kESt2 = 5, kELen = 6;
constexpr int kMaxSectors = (kBlock - kTiList) / 8;  // 29 entries fit in the block

constexpr uint8_t ST2_CONTROL_MARK = 0x40;  // the sector carries a deleted-data mark

extern const char kTrackSignature[];  // "Track-Info\r\n"

// Size codes beyond 7 turn up only in damaged files; only the low three bits
// count, as in the library's reader, so no size can shift past 16K.
inline int code_size(int n) { return 128 << (n & 7); }

inline DSK_FLOPPY_DRIVE *as_dsk(FDRV_PTR fd);
bool is_extended(const DSK_FLOPPY_DRIVE *d);

// Where a track lives: its index in the file's track order, and the file
// offset of its Track-Info block.
struct TrackPos {
    int index;
    int64_t offset;
    int64_t size;  // the Track-Info block included; nothing is read or written past it
};

// Track order: cylinder * 2 + head for a two-sided image, else cylinder +
// head. Offset of track `index` in the file that `disc` lays out, or -1 when
// an Extended image's table has no room for it.
int track_index(const uint8_t *disc, int cylinder, int head);
int64_t track_offset(const uint8_t *disc, bool extended, int index);

// True when the mechanism reaches (cylinder, head) with an image open.
bool fdd_reaches(const DSK_FLOPPY_DRIVE *d, int cylinder, int head);
bool image_has_head(const DSK_FLOPPY_DRIVE *d, int head);

// The Track-Info block for the drive's head position, double stepping
// applied; false when there is no file, the drive cannot reach it or the
// image has no such side.
bool fdd_lookup_track(const DSK_FLOPPY_DRIVE *d, int cylinder, int head, TrackPos *pos);

// Closes the file and forgets name and both blocks.
void empty_drive(DSK_FLOPPY_DRIVE *d);

}  // namespace fdcdsk

extern "C" const FLOPPY_DRIVE_VTABLE fdv_dsk;

extern "C" fd_err_t fdd_format_track(FDRV_PTR fd, int head, int sectors, fdc_byte *track, fdc_byte filler);

inline DSK_FLOPPY_DRIVE *fdcdsk::as_dsk(FDRV_PTR fd) {
    return fd && fd->fd_vtable == &fdv_dsk ? reinterpret_cast<DSK_FLOPPY_DRIVE *>(fd) : nullptr;
}
