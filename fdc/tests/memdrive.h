// A drive kind whose medium is a disc held in memory, for the tests, the
// fuzz target and the benchmark. The disc belongs to the caller and outlives
// the drive; the drive only points at it while it is inserted.
#pragma once
#include <cstdint>
#include <vector>

#include "765.h"

namespace fdctest {

struct Sector {
    uint8_t c = 0, h = 0, r = 0, n = 0;
    bool deleted = false;     // written with a deleted-data mark
    bool data_error = false;  // CRC error in the data field
    std::vector<uint8_t> data;
};

struct Track {
    bool formatted = false;
    std::vector<Sector> sectors;
};

class MemDisc {
  public:
    MemDisc(int cylinders, int heads);

    Track &track(int cylinder, int head);
    // Lays down `count` sectors R = first, first+1, ... of size 128 << n, all
    // holding `filler`, with the track's own cylinder and head in their IDs.
    void format(int cylinder, int head, int count, int first, int n, uint8_t filler);
    Sector *find(int cylinder, int head, int r);

    int cylinders() const { return cylinders_; }
    int heads() const { return heads_; }

    // What the controller asked of the drive, for tests that check the calls.
    std::vector<int> read_id_indices;
    int reads = 0;
    int writes = 0;
    int formats = 0;
    // When not 0, READ ID fails with this drive result.
    int read_id_error = 0;
    // When set, READ TRACK claims to have delivered this many bytes.
    bool lie_about_track_length = false;
    int claimed_track_length = 0;

  private:
    int cylinders_, heads_;
    std::vector<Track> tracks_;
};

// Most bytes a track may hold; a format asking for more fails as a real
// drive's would when the sectors run past the index hole.
constexpr int kTrackCapacity = 32768;

// A drive holding `disc` (may be null: no medium), with the mechanism's
// cylinders and heads taken from the disc.
FDRV_PTR memdrive_new(MemDisc *disc);
void memdrive_insert(FDRV_PTR fd, MemDisc *disc);
MemDisc *memdrive_disc(FDRV_PTR fd);

}  // namespace fdctest
