// The CP/M side of the disc writer: creating and formatting the image, the
// directory, block allocation and date stamps.
#include <discmint/fswrite.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using namespace plinth::cpm;

const char *fs_strerror(dsk_err_t err) {
    switch (err) {
        case FS_DISK_FULL: return "Disk full.";
        case FS_DIRECTORY_FULL: return "Directory full.";
        case FS_FILE_EXISTS: return "File exists.";
        case FS_DOS_MISALIGNED: return "DOS clusters don't align with CP/M blocks.";
        default: return dsk_strerror(err);
    }
}

namespace {

uint8_t *dir_entry(FS_DISC *d, int index) { return &d->directory[size_t(index) * kEntrySize]; }

int first_free_entry(FS_DISC *d) {
    for (int i = 0; i < int(d->cpm.entries()); ++i)
        if (dir_entry(d, i)[USER] == kFree) return i;
    return -1;
}

// A free entry, zeroed; -1 when the directory is full.
int take_entry(FS_DISC *d) {
    const int i = first_free_entry(d);
    // Zeroing also claims the entry: its user byte is no longer kFree, so the next call finds
    // another.
    if (i >= 0) std::memset(dir_entry(d, i), 0, kEntrySize);
    return i;
}

// Writes the buffer to the disc's next unused block, then enters that block in the directory in
// memory. Block numbers rise across all files, and next_block moves on once the entry has taken
// its number. On an error the count is kept, so the bytes stay buffered.
dsk_err_t write_block(FS_FILE *f) {
    FS_DISC *d = f->disc;
    const Params &p = d->cpm;
    if (d->next_block > int(p.dsm())) return FS_DISK_FULL;
    const unsigned first = p.block_sector(unsigned(d->next_block));
    for (unsigned s = 0; s < p.sectors_per_block(); ++s) {
        const dsk_err_t e = dsk_lwrite(d->handle, &d->geometry, &f->block[size_t(s) * p.secsize], first + s);
        if (e) return e;
    }
    uint8_t *e = dir_entry(d, f->entry);
    // An entry is full when RC reaches 80h in the last logical extent the mask allows; with a mask
    // of 0 that is after 16K. The next entry takes over user, name and extent number, while its
    // pointers and record count start from zero. The file's stamps stay with its first entry.
    if (e[RC] >= 0x80 && (e[EX] & p.exm()) == p.exm()) {
        const int next = take_entry(d);
        if (next < 0) return FS_DIRECTORY_FULL;
        uint8_t *n = dir_entry(d, next);
        std::memcpy(n, e, EX + 1);
        n[EX] = uint8_t(e[EX] + 1);
        n[S2] = e[S2];
        // EX runs from 0 to 31 and carries into S2, so extent 31 is followed by EX 0 with S2 one
        // higher.
        if (n[EX] >= 32) {
            n[EX] = 0;
            n[S2] = uint8_t(e[S2] + 1);
        }
        f->entry = next;
        e = n;
    } else if (e[RC] > 0x80) {
        e[RC] = uint8_t(e[RC] - 0x80);
        e[EX] = uint8_t(e[EX] + 1);
    }
    unsigned slot = 0;
    while (slot < p.pointers() && block(entry_at(e), p, slot) != 0) ++slot;
    if (slot == p.pointers()) return FS_DIRECTORY_FULL;  // only on a layout with no room for a whole extent
    set_block(entry_at(e), p, slot, unsigned(d->next_block));
    // Records round up, and S1 keeps the bytes used in the last one: a count of 300 adds 3 records
    // and sets S1 to 44, while 2048 adds 16 and sets it to 0.
    e[RC] = uint8_t(e[RC] + (f->count + kRecord - 1) / kRecord);
    e[S1] = uint8_t(f->count % kRecord);
    ++d->next_block;
    if (f->stamp_slot >= 0) stamp_now(&d->directory[size_t(f->stamp_slot) + 4]);
    f->count = 0;
    return DSKE_OK;
}

}  // namespace

// Formats the image and writes its boot sector, but the directory stays in memory until fs_close.
// The caller owns *result, which is null if anything fails after the pointer check.
dsk_err_t fs_create(FS_DISC **result, const char *path, const char *type, const char *compress, const uint8_t spec[10],
                    bool stamps) {
    if (!result || !path || !spec) return DSKE_BAD_POINTER;
    *result = nullptr;
    std::unique_ptr<FS_DISC> d(new (std::nothrow) FS_DISC);
    if (!d) return DSKE_NO_MEMORY;
    uint8_t probe[512];
    std::memset(probe, 0xE5, sizeof probe);
    std::memcpy(probe, spec, 10);
    dsk_err_t err = dg_spec2geom(&d->geometry, probe);
    if (err) return err;
    const auto params = params_from_spec(std::span<const uint8_t, 10>(spec, 10));
    // Both readings of the specification must agree on the sector size: the buffers are sized by
    // one and the sector writes go by the other.
    if (!params || params->secsize != d->geometry.dg_secsize) return DSKE_BAD_FORMAT;
    d->cpm = *params;
    d->next_block = int(d->cpm.dirblocks);
    d->stamps = stamps;
    try {
        d->boot.assign(d->cpm.secsize, 0xE5);
        d->directory.assign(size_t(d->cpm.entries()) * kEntrySize, kFree);
    } catch (const std::bad_alloc &) { return DSKE_NO_MEMORY; }
    // Entries 3, 7, 11 and so on hold the stamps of the three before them and are not free for
    // files.
    if (stamps)
        for (int i = 3; i < int(d->cpm.entries()); i += 4) {
            std::memset(dir_entry(d.get(), i), 0, kEntrySize);
            dir_entry(d.get(), i)[USER] = kStamps;
        }
    std::memcpy(d->boot.data(), spec, 10);

    err = dsk_creat(&d->handle, path, type, compress);
    if (err) return err;
    const unsigned tracks = d->geometry.dg_cylinders * d->geometry.dg_heads;
    for (unsigned t = 0; t < tracks; ++t) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Formatting track %u/%u", t, tracks);
        dsk_report(msg);
        if (!err) err = dsk_ltrack_autoformat(d->handle, &d->geometry, t, 0xE5);
    }
    dsk_report("Writing boot sector");
    if (!err) err = dsk_lwrite(d->handle, &d->geometry, d->boot.data(), 0);
    dsk_report_end();
    if (err) {
        dsk_close(&d->handle);
        return err;
    }
    *result = d.release();
    return DSKE_OK;
}

// Without stamps no label is made, yet the call succeeds. `name` is copied as a fixed field, so it
// must be blank-padded to kNameLen, as fs_make_label_name leaves it.
dsk_err_t fs_set_label(FS_DISC *d, const char *name) {
    if (!d || !name) return DSKE_BAD_POINTER;
    if (!d->stamps) return DSKE_OK;
    const int i = take_entry(d);
    if (i < 0) return FS_DIRECTORY_FULL;
    uint8_t *e = dir_entry(d, i);
    e[USER] = kLabel;
    std::memcpy(e + NAME, name, kNameLen);
    e[12] = 0x31;  // label present, create and update stamps kept
    stamp_now(e + 24);
    std::memcpy(e + 28, e + 24, 4);
    return DSKE_OK;
}

// Splits at the first dot if at most three characters follow it, then replaces what a label can't
// hold and raises the case: "my disc.x" becomes "MY_DISC X  ". Longer endings are no type, and the
// text runs on over all eleven places.
void fs_make_label_name(const char *text, char out[12]) {
    char t[13];
    std::snprintf(t, sizeof t, "%-12.12s", text ? text : "");
    for (size_t n = std::strlen(t); n > 1 && t[n - 1] == ' ';) t[--n] = 0;
    std::memset(out, ' ', 11);
    out[11] = 0;
    const char *dot = std::strchr(t, '.');
    if (dot && std::strlen(dot) <= 4) {
        char ext[4];
        std::snprintf(ext, sizeof ext, "%-3.3s", dot + 1);
        std::memcpy(out + 8, ext, 3);
        std::memcpy(out, t, size_t(dot - t));  // a name longer than eight runs on over the type
    } else {
        char all[12];
        std::snprintf(all, sizeof all, "%-11.11s", t);
        std::memcpy(out, all, 11);
    }
    for (int i = 0; i < 11; ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]) & 0x7F;
        if (c < 0x21 || c == 0x7F || std::strchr(".:;<>[]", c)) c = '_';
        out[i] = char(std::toupper(c));
    }
    // The padding has turned into underscores as well, so each part is blanked again from its
    // right end. Position 0 is left out: empty text gives "_" and not a blank name.
    for (int i = 10; i >= 8 && out[i] == '_'; --i) out[i] = ' ';
    for (int i = 7; i >= 1 && out[i] == '_'; --i) out[i] = ' ';
}

// `name` is eleven characters in directory form, without a dot. Memory is obtained before an entry
// is taken, so a failed allocation leaves the directory as it was. The file keeps a pointer to the
// disc and must be closed first.
dsk_err_t fs_file_create(FS_DISC *d, FS_FILE **result, uint8_t user, const char *name) {
    if (!d || !result || !name) return DSKE_BAD_POINTER;
    *result = nullptr;
    const auto *n = reinterpret_cast<const uint8_t *>(name);
    for (int i = 0; i < int(d->cpm.entries()); ++i)
        if (matches(entry_at(dir_entry(d, i)), d->cpm, user, n, 0)) return FS_FILE_EXISTS;
    std::unique_ptr<FS_FILE> f(new (std::nothrow) FS_FILE);
    if (!f) return DSKE_NO_MEMORY;
    try {
        f->block.assign(size_t(d->cpm.blocksize), 0x1A);
    } catch (const std::bad_alloc &) { return DSKE_NO_MEMORY; }
    const int i = take_entry(d);
    if (i < 0) return FS_DIRECTORY_FULL;
    uint8_t *e = dir_entry(d, i);
    e[USER] = user;
    std::memcpy(e + NAME, name, kNameLen);
    f->disc = d;
    f->entry = i;
    const int s = int(stamp_entry_of(unsigned(i)));
    if (s < int(d->cpm.entries()) && dir_entry(d, s)[USER] == kStamps) {
        f->stamp_slot = s * int(kEntrySize) + int(stamp_slot_offset(unsigned(i)));
        uint8_t *slot = &d->directory[size_t(f->stamp_slot)];
        stamp_now(slot);
        std::memcpy(slot + 4, slot, 4);
    }
    *result = f.release();
    return DSKE_OK;
}

// A full block waits until the next byte arrives. A file of exactly one block is therefore written
// once, by fs_file_close, and the count is 0 there just for a file that got no bytes.
dsk_err_t fs_putc(uint8_t byte, FS_FILE *f) {
    if (!f) return DSKE_BAD_POINTER;
    if (f->count == int(f->disc->cpm.blocksize)) {
        const dsk_err_t e = write_block(f);
        if (e) return e;
    }
    f->block[size_t(f->count++)] = byte;
    return DSKE_OK;
}

// The last block and its record count reach the directory here, so this must come before
// fs_dos_sync and fs_close. The file is freed even when the write fails.
dsk_err_t fs_file_close(FS_FILE **file) {
    if (!file || !*file) return DSKE_BAD_POINTER;
    std::unique_ptr<FS_FILE> f(*file);
    *file = nullptr;
    return f->count > 0 ? write_block(f.get()) : DSKE_OK;
}

// Puts the directory on the disc; until then the image holds no entry for its files. The handle is
// closed after a failed write too, and the write's error is the one returned.
dsk_err_t fs_close(FS_DISC **disc) {
    if (!disc || !*disc) return DSKE_BAD_POINTER;
    std::unique_ptr<FS_DISC> d(*disc);
    *disc = nullptr;
    const Params &p = d->cpm;
    dsk_err_t err = DSKE_OK;
    for (unsigned b = 0; b < p.dirblocks && !err; ++b)
        for (unsigned s = 0; s < p.sectors_per_block() && !err; ++s) {
            const size_t at = (size_t(b) * p.sectors_per_block() + s) * p.secsize;
            err = dsk_lwrite(d->handle, &d->geometry, &d->directory[at], p.block_sector(b) + s);
        }
    const dsk_err_t closed = dsk_close(&d->handle);
    return err ? err : closed;
}
