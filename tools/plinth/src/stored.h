// A track as the image stores it (sector records and every stored byte),
// for drivers that keep that much; see dsk_ptrack_record in plinth.h.
#pragma once
#include <string>
#include <vector>

#include "plinth.h"

struct StoredTrack {
    DSK_TRACK_RECORD track{};
    std::vector<DSK_SECTOR_RECORD> sectors;
    std::vector<uint8_t> data;  // each sector's stored bytes, one after another
};

// The record of track (c, h), with its data when `with_data` is set. The
// library's result: DSKE_UNSUPPORTED for drivers without records,
// DSKE_SEEK_FAIL past the image's tracks, DSKE_NO_ADDRESS_MARK for an absent
// track. A file that ends inside a sector gives DSKE_DATA_ERROR with the
// bytes it holds, the record's stored length cut to match; one that ends
// before the track's block gives DSKE_DATA_ERROR and no records.
dsk_err_t read_stored(DSK_PDRIVER dsk, dsk_pcyl_t c, dsk_phead_t h, bool with_data, StoredTrack &out);

// For a track read_stored answered DSKE_NO_ADDRESS_MARK: true when it is
// not absent but its block is one no reader takes (the file holds bytes for
// it: a damaged "Track-Info" signature, say), their count in *length.
bool unreadable_block(DSK_PDRIVER dsk, dsk_pcyl_t c, dsk_phead_t h, size_t *length);

// The number of tracks and sides the image holds, from its records.
void stored_extent(DSK_PDRIVER dsk, dsk_pcyl_t &cylinders, dsk_phead_t &heads);

// Marks of what a sector record carries beyond its plain data, in this
// order: "x" deleted data, "!" a CRC error in the data, "?" one in the ID,
// "m" a missing address mark (of the ID or the data), "n" no data, "e" end
// of cylinder, "wN" N weak copies, "g" gap data kept after the data field,
// "s" fewer bytes than its size.
std::string sector_marks(const DSK_SECTOR_RECORD &s);

// The size the header's N gives (codes above 8 read as 8, as the driver
// reads them).
uint32_t record_size(const DSK_SECTOR_RECORD &s);
