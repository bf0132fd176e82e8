// The PCDOS view of a finished +3DOS disc: a FAT12 boot sector, two FATs and a
// root directory inside the CP/M reserved tracks, and cluster chains that run
// through the very sectors of each file's CP/M blocks. The CP/M directory
// itself is marked bad so that DOS never hands it out.
#include <cstring>
#include <new>

#include <ferrule/le.h>

#include <discmint/fswrite.h>

using namespace plinth::cpm;

namespace {

struct DosLayout {
    uint8_t sectors_per_cluster;
    uint16_t root_entries;
    uint16_t total_sectors;
    uint8_t media;
    uint16_t fat_sectors;
    uint16_t sectors_per_track;
    uint16_t heads;
};

constexpr DosLayout kDos180{1, 64, 360, 0xFC, 2, 9, 1};
constexpr DosLayout kDos720{2, 112, 1440, 0xF9, 3, 9, 2};
constexpr int kFats = 2;
constexpr uint16_t kEndOfChain = 0xFFF, kBad = 0xFF7;

// Two 12-bit entries share three bytes. Entry 4 takes byte 6 and the low half of byte 7; entry 5
// takes the high half of byte 7 and byte 8. Setting entry 5 to ABCh puts C in the top of byte 7
// and ABh in byte 8, and the masks keep the neighbour's half.
class Fat12 {
  public:
    Fat12(uint8_t *bytes, size_t size) : b_(bytes), entries_(size * 2 / 3) {}
    void set(unsigned n, uint16_t v) {
        // Numbers past the table are dropped, and the chain loop relies on it: cluster_at may
        // return FFFh, which then becomes `prev`, while a FAT of 1024 bytes has just 682 entries.
        if (n >= entries_) return;
        uint8_t *p = b_ + n * 3 / 2;
        if (n & 1) {
            p[0] = uint8_t((p[0] & 0x0F) | (v << 4 & 0xF0));
            p[1] = uint8_t(v >> 4);
        } else {
            p[0] = uint8_t(v);
            p[1] = uint8_t((p[1] & 0xF0) | (v >> 8 & 0x0F));
        }
    }

  private:
    uint8_t *b_;
    size_t entries_;
};

const uint8_t *find_extent(const FS_DISC *d, const uint8_t *file, int extent) {
    for (size_t i = 0; i < d->cpm.entries(); ++i) {
        const uint8_t *e = &d->directory[i * kEntrySize];
        if (matches(entry_at(e), d->cpm, file[USER], file + NAME, unsigned(extent))) return e;
    }
    return nullptr;
}

// Adds up what each directory entry holds until an extent is missing, then trims the last record
// by S1: 300 bytes are stored as 3 records with S1 = 44, so 384 - 128 + 44 = 300. S1 = 0 means the
// last record is full.
uint32_t file_size(const FS_DISC *d, const uint8_t *file) {
    uint32_t size = 0;
    const uint8_t *last = nullptr;
    for (int x = 0;; ++x) {
        const uint8_t *e = find_extent(d, file, x);
        if (!e) break;
        size += uint32_t(e[EX] & d->cpm.exm()) * kLogicalExtent + uint32_t(e[RC]) * kRecord;
        last = e;
    }
    if (last && last[S1] && size >= kRecord) size = size - kRecord + last[S1];
    return size;
}

// The DOS cluster holding byte `offset` of the file.
uint16_t cluster_at(const FS_DISC *d, const uint8_t *file, uint32_t offset) {
    const Params &p = d->cpm;
    const uint32_t per_entry = uint32_t(kLogicalExtent) * uint32_t(p.exm() + 1);
    const uint8_t *e = find_extent(d, file, int(offset / per_entry));
    if (!e) return kEndOfChain;
    const unsigned slot = offset % per_entry / p.blocksize;
    if (slot >= p.pointers()) return kEndOfChain;
    const unsigned b = block(entry_at(e), p, slot);
    // An unused pointer is 0, which lies among the directory's blocks, so this test stops it too.
    if (b < p.dirblocks || b > p.dsm()) return kEndOfChain;
    const int per_block = int(p.blocksize) / d->cluster_size;
    // DOS numbers data clusters from 2. With 1K blocks, 512-byte clusters and a cluster_offset of
    // 4, byte 512 of the second file block is in cluster 4 + 2 + 1 * 2 + 1 = 9.
    return uint16_t(d->cluster_offset + 2 + int(b - p.dirblocks) * per_block +
                    int(offset % uint32_t(p.blocksize)) / d->cluster_size);
}

// The root entry starts zeroed, so without a stamp its time and date stay 0. A label carries its
// own stamps from byte 24; a file's are in its group's stamp entry, where the second four bytes
// hold the update time.
void dos_stamp(const FS_DISC *d, int index, uint8_t *dos_entry, bool label) {
    const uint8_t *stamp = nullptr;
    if (label) {
        stamp = &d->directory[size_t(index) * kEntrySize + 24];
    } else {
        const unsigned s = stamp_entry_of(unsigned(index));
        if (s < d->cpm.entries() && d->directory[size_t(s) * kEntrySize] == kStamps)
            stamp = &d->directory[size_t(s) * kEntrySize + size_t(stamp_slot_offset(index)) + 4];
    }
    if (!stamp) return;
    uint16_t t, dt;
    stamp_to_dos(stamp, &t, &dt);
    ferrule::put_le16(dos_entry + 22, t);
    ferrule::put_le16(dos_entry + 24, dt);
}

}  // namespace

// Call this after the files are closed, since sizes and chains are read from the directory in
// memory. Everything is built in d->boot and d->dos and written at the end, so a layout refused as
// misaligned has changed no sector of the disc.
dsk_err_t fs_dos_sync(FS_DISC *d, int size, bool dos_only) {
    if (!d) return DSKE_BAD_POINTER;
    if (size != 180 && size != 720) return DSKE_BAD_PARAMETER;
    const DosLayout &L = size == 180 ? kDos180 : kDos720;
    const Params &p = d->cpm;
    const unsigned secsize = d->geometry.dg_secsize;
    if (secsize < 512) return DSKE_BAD_PARAMETER;  // no room for the parameter block

    uint8_t *boot = d->boot.data();
    std::memset(boot + 11, 0, d->boot.size() - 11);
    ferrule::put_le16(boot + 11, uint16_t(secsize));
    boot[13] = L.sectors_per_cluster;
    ferrule::put_le16(boot + 14, 1);
    boot[16] = kFats;
    ferrule::put_le16(boot + 17, L.root_entries);
    ferrule::put_le16(boot + 19, L.total_sectors);
    boot[21] = L.media;
    ferrule::put_le16(boot + 22, L.fat_sectors);
    ferrule::put_le16(boot + 24, L.sectors_per_track);
    ferrule::put_le16(boot + 26, L.heads);
    // The extended parameter block carries the volume label too: DOS 4 and
    // later and their checkers expect it to agree with the root directory's.
    boot[38] = 0x29;
    std::memcpy(boot + 43, "NO NAME    FAT12   ", 19);
    for (size_t i = 0; i < p.entries(); ++i)
        if (d->directory[size_t(i) * kEntrySize] == kLabel)
            std::memcpy(boot + 43, &d->directory[size_t(i) * kEntrySize + NAME], kNameLen);
    if (dos_only) {
        // EB 40 jumps from byte 2 over 40h bytes to 42h, where the INT 18h goes. These eleven
        // bytes replace the CP/M disc specification at the start of the sector.
        static const uint8_t kJump[11] = {0xEB, 0x40, 0x90, 'I', 'B', 'M', ' ', ' ', '3', '.', '3'};
        std::memcpy(boot, kJump, sizeof kJump);
        boot[0x42] = 0xCD;  // INT 18h: no system on this disc
        boot[0x43] = 0x18;
        boot[d->boot.size() - 2] = 0x55;
        boot[d->boot.size() - 1] = 0xAA;
    }
    d->cluster_size = int(L.sectors_per_cluster * secsize);

    const size_t root_bytes = size_t(L.root_entries) * kEntrySize;
    const size_t fat_bytes = size_t(L.fat_sectors) * secsize;
    try {
        d->dos.assign(root_bytes + fat_bytes, 0);
    } catch (const std::bad_alloc &) { return DSKE_NO_MEMORY; }
    d->fat_offset = root_bytes;
    uint8_t *root = d->dos.data();
    uint8_t *fat_bytes_p = d->dos.data() + root_bytes;
    Fat12 fat(fat_bytes_p, fat_bytes);
    fat_bytes_p[0] = L.media;
    fat_bytes_p[1] = fat_bytes_p[2] = 0xFF;

    const unsigned root_sectors = unsigned((root_bytes + secsize - 1) / secsize);
    // Sectors between the start of DOS's data area and the first CP/M file block. If file blocks
    // start at sector 13, the 180K layout leaves 13 - 1 - 4 - 4 = 4: cluster 2 is sector 9 and
    // cluster 6 is sector 13. A remainder would leave file blocks straddling clusters.
    const long spare = long(p.block_sector(p.dirblocks)) - 1 - kFats * L.fat_sectors - long(root_sectors);
    if (spare < 0 || spare % L.sectors_per_cluster != 0) return FS_DOS_MISALIGNED;
    d->cluster_offset = int(spare / L.sectors_per_cluster);
    if (p.blocksize % unsigned(d->cluster_size) != 0) return FS_DOS_MISALIGNED;

    int made = 0;
    for (int i = 0; i < int(p.entries()) && made < L.root_entries; ++i) {
        const uint8_t *e = &d->directory[size_t(i) * kEntrySize];
        const bool label = e[USER] == kLabel;
        // A file gets one DOS entry, made from its first directory entry; later extents are
        // reached through the chain. Files left over once the root is full get none.
        if (!label && !(e[USER] <= kMaxUser && extent(entry_at(e)) / (p.exm() + 1) == 0)) continue;
        uint8_t *de = root + size_t(made++) * kEntrySize;
        std::memcpy(de, e + NAME, kNameLen);
        de[11] = label ? 0x08 : 0x00;
        dos_stamp(d, i, de, label);
        if (label) continue;
        const uint32_t bytes = file_size(d, e);
        ferrule::put_le32(de + 28, bytes);
        uint16_t prev = 0;
        // Each cluster is linked from the one before. 1500 bytes in 512-byte clusters 6, 7 and 8
        // give start cluster 6 and the links 6 to 7, 7 to 8 and 8 to FFFh. An empty file keeps
        // start cluster 0 and has no chain.
        for (uint32_t off = 0; off < bytes; off += uint32_t(d->cluster_size)) {
            const uint16_t c = cluster_at(d, e, off);
            if (off == 0)
                ferrule::put_le16(de + 26, c);
            else
                fat.set(prev, c);
            prev = c;
        }
        if (bytes) fat.set(prev, kEndOfChain);
    }
    if (!dos_only) {
        const int dir_clusters = int(p.dirblocks * (p.blocksize / unsigned(d->cluster_size)));
        // The directory ends just below the first file cluster: with an offset of 4 and 4
        // directory clusters, 2 to 5 are marked. Numbers below 2 are no data clusters and are
        // skipped.
        for (int c = d->cluster_offset + 2 - dir_clusters; c < d->cluster_offset + 2; ++c)
            if (c >= 2) fat.set(unsigned(c), kBad);
    }

    dsk_err_t err = dsk_lwrite(d->handle, &d->geometry, boot, 0);
    for (int f = 0; f < kFats && !err; ++f)
        for (unsigned s = 0; s < L.fat_sectors && !err; ++s)
            err = dsk_lwrite(d->handle, &d->geometry, fat_bytes_p + s * secsize, 1 + unsigned(f) * L.fat_sectors + s);
    for (unsigned s = 0; s < root_sectors && !err; ++s)
        err = dsk_lwrite(d->handle, &d->geometry, root + s * secsize, 1 + kFats * L.fat_sectors + s);
    return err;
}
