// Reading tracks through the stored-track calls.
#include "stored.h"

#include <cstdlib>
#include <memory>

namespace {
constexpr uint8_t ST1_END_OF_CYLINDER = 0x80, ST1_DATA_ERROR = 0x20, ST1_NO_DATA = 0x04, ST1_MISSING_AM = 0x01;
constexpr uint8_t ST2_CONTROL_MARK = 0x40, ST2_DATA_CRC = 0x20, ST2_MISSING_DAM = 0x01;
}  // namespace

// 128 doubled N times: code 2 gives 512, and the cap of 8 gives 32768.
uint32_t record_size(const DSK_SECTOR_RECORD &s) { return 128u << (s.ds_size_code > 8 ? 8 : s.ds_size_code); }

dsk_err_t read_stored(DSK_PDRIVER dsk, dsk_pcyl_t c, dsk_phead_t h, bool with_data, StoredTrack &out) {
    out.track = DSK_TRACK_RECORD{};
    out.sectors.clear();
    out.data.clear();
    DSK_SECTOR_RECORD *raw = nullptr;
    dsk_err_t err = dsk_ptrack_record(dsk, c, h, &out.track, &raw);
    // Takes over the library's array at once, so it is freed on the error return too.
    std::unique_ptr<DSK_SECTOR_RECORD, void (*)(void *)> recs(raw, std::free);
    if (err != DSKE_OK) return err;
    out.sectors.assign(recs.get(), recs.get() + out.track.dt_sectors);
    if (!with_data) return DSKE_OK;
    for (unsigned i = 0; i < out.sectors.size(); ++i) {
        DSK_SECTOR_RECORD &s = out.sectors[i];
        // Sectors are packed without gaps, so one starts at the sum of the ds_stored before it. If
        // 100 of 512 bytes come, both lengths below are cut to 100 to keep that true; the loop
        // goes on and the last error is returned.
        const size_t at = out.data.size();
        out.data.resize(at + s.ds_stored);
        size_t got = 0;
        const dsk_err_t e =
            dsk_pread_stored(dsk, c, h, i, s.ds_stored ? out.data.data() + at : nullptr, s.ds_stored, &got);
        if (e != DSKE_OK) {
            out.data.resize(at + got);
            s.ds_stored = uint32_t(got);
            err = e;
        }
    }
    return err;
}

bool unreadable_block(DSK_PDRIVER dsk, dsk_pcyl_t c, dsk_phead_t h, size_t *length) {
    // With no buffer and a size of 0, this asks only for the result and the length.
    return dsk_ptrack_bytes(dsk, c, h, nullptr, 0, length) != DSKE_NO_ADDRESS_MARK;
}

void stored_extent(DSK_PDRIVER dsk, dsk_pcyl_t &cylinders, dsk_phead_t &heads) {
    DSK_TRACK_RECORD tr;
    DSK_SECTOR_RECORD *raw = nullptr;
    // Any answer but DSKE_SEEK_FAIL counts as a track, so an unformatted or damaged one does not
    // end the count.
    auto exists = [&](dsk_pcyl_t c, dsk_phead_t h) {
        const dsk_err_t err = dsk_ptrack_record(dsk, c, h, &tr, &raw);
        std::free(raw);
        raw = nullptr;
        return err != DSKE_SEEK_FAIL;
    };
    cylinders = 0;
    while (cylinders < 255 && exists(cylinders, 0)) ++cylinders;
    // Only cylinder 0 decides the number of sides.
    heads = cylinders == 0 ? 0 : exists(0, 1) ? 2 : 1;
}

std::string sector_marks(const DSK_SECTOR_RECORD &s) {
    std::string m;
    if (s.ds_st2 & ST2_CONTROL_MARK) m += 'x';
    // A data CRC error hides the "?": ds_st1 0x20 with ds_st2 0x60 gives "x!".
    if (s.ds_st2 & ST2_DATA_CRC)
        m += '!';
    else if (s.ds_st1 & ST1_DATA_ERROR)
        m += '?';
    if ((s.ds_st1 & ST1_MISSING_AM) || (s.ds_st2 & ST2_MISSING_DAM)) m += 'm';
    if (s.ds_st1 & ST1_NO_DATA) m += 'n';
    if (s.ds_st1 & ST1_END_OF_CYLINDER) m += 'e';
    const uint32_t size = record_size(s);
    // Copies are tested first, since they also make the stored length exceed the size: three
    // copies of 512 bytes give "w3", not "g".
    if (s.ds_copies > 1)
        m += 'w' + std::to_string(s.ds_copies);
    else if (s.ds_stored > size)
        m += 'g';
    else if (s.ds_stored < size)
        m += 's';
    return m;
}
