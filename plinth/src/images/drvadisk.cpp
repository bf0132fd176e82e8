// APRIDISK images of ACT Apricot discs: a 128-byte signature, then items, each
// a 16-byte header (type, compression, header size, data size, address) and
// its data. Every sector is an item of its own, optionally run-length coded.
// The whole file is held in memory and written anew on close after a change.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ferrule/le.h>

#include "memimage.h"

extern "C" const DRV_CLASS dc_adisk;

namespace {

constexpr uint32_t kItemDeleted = 0xE31D0000, kItemSector = 0xE31D0001, kItemComment = 0xE31D0002,
                   kItemCreator = 0xE31D0003;
constexpr uint16_t kStored = 0x9E90, kRle = 0x3E5A;
constexpr size_t kSignature = 128, kItemHeader = 16;
// No controller formats a sector larger than this; a bigger expansion is a
// damaged file, not a disc.
constexpr size_t kMaxSector = 32768;
constexpr char kCreator[] = "PLINTH v1.1.12";

// The signature fills 128 bytes: this text, then zeros.
constexpr char kSignatureText[] = "ACT Apricot disk image\x1a\x04";

std::vector<uint8_t> signature() {
    std::vector<uint8_t> sig(kSignature, 0);
    std::memcpy(sig.data(), kSignatureText, sizeof kSignatureText - 1);
    return sig;
}

struct Slot {
    uint32_t type = 0;
    uint16_t cylinder = 0;
    uint8_t head = 0, sector = 0;
    std::vector<uint8_t> data;
};

struct Image : plinth::MemImage {
    unsigned rotation = 0;    // position of the next sector-ID read
    std::vector<Slot> slots;  // the file's sectors in file order, then those formats add
};

using AdiskDriver = plinth::MemDriver<Image>;

AdiskDriver *self_of(DSK_DRIVER *d) { return plinth::as<AdiskDriver>(d, dc_adisk); }

// Runs of a 16-bit count and a byte. A trailing part-run is ignored.
// DSKE_NO_MEMORY when the sector would take the disc past `room` bytes.
dsk_err_t expand(const uint8_t *p, size_t len, std::vector<uint8_t> &out, uint64_t room) {
    size_t total = 0;
    for (size_t i = 0; i + 3 <= len; i += 3) total += ferrule::le16(p + i);
    if (total > kMaxSector) return DSKE_REJECTED;
    if (total > room) return DSKE_NO_MEMORY;
    out.clear();
    out.reserve(total);
    for (size_t i = 0; i + 3 <= len; i += 3) out.insert(out.end(), ferrule::le16(p + i), p[i + 2]);
    return DSKE_OK;
}

// The text up to its terminating zero. The file ends lines with a lone
// carriage return; a return followed by a line feed is kept as it is.
std::string comment_text(const std::vector<uint8_t> &data) {
    std::string text(data.begin(), std::find(data.begin(), data.end(), 0));
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) text[i] = '\n';
    return text;
}

// Loads every item of the file after the signature. An item header cut
// short by the end of the file ends the image; data cut short is damage.
// Run-length items let 19 bytes of file claim a sector of 8 KB: the disc is
// counted as it is loaded and refused at the ceiling, before it is held.
dsk_err_t load(DSK_DRIVER *d, Image &img, const std::vector<uint8_t> &file) {
    size_t pos = kSignature;
    uint64_t held = 0;
    while (file.size() - pos >= kItemHeader) {
        const uint8_t *h = file.data() + pos;
        Slot slot;
        slot.type = ferrule::le32(h);
        const uint16_t compression = ferrule::le16(h + 4);
        const uint16_t header_size = ferrule::le16(h + 6);
        const uint32_t data_size = ferrule::le32(h + 8);
        slot.head = h[12];
        slot.sector = h[13];
        slot.cylinder = ferrule::le16(h + 14);
        if (slot.type < kItemDeleted || slot.type > kItemCreator) return DSKE_REJECTED;
        if (compression != kStored && compression != kRle) return DSKE_REJECTED;
        if (compression == kRle && data_size < 3) return DSKE_REJECTED;
        const size_t skip = std::max<size_t>(header_size, kItemHeader);
        if (file.size() - pos < skip) break;
        pos += skip;
        if (slot.type == kItemDeleted) {
            if (file.size() - pos < data_size) break;
            pos += data_size;
            continue;
        }
        if (file.size() - pos < data_size) return DSKE_REJECTED;
        const uint8_t *data = file.data() + pos;
        pos += data_size;
        std::vector<uint8_t> bytes;
        const uint64_t overhead = sizeof(Slot);
        if (held + overhead > plinth::kMaxDiscBytes) return DSKE_NO_MEMORY;
        if (compression == kRle) {
            if (dsk_err_t err = expand(data, data_size, bytes, plinth::kMaxDiscBytes - held - overhead); err != DSKE_OK)
                return err;
        } else {
            bytes.assign(data, data + data_size);
        }
        if (slot.type == kItemComment) {
            if (dsk_set_comment(d, comment_text(bytes).c_str()) != DSKE_OK) return DSKE_NO_MEMORY;
        } else if (slot.type == kItemSector) {
            // Creator items are dropped: the image is signed anew when written.
            held += overhead + bytes.size();
            slot.data = std::move(bytes);
            img.slots.push_back(std::move(slot));
        }
    }
    return DSKE_OK;
}

// The signature and a first item of a known type decide before the whole
// file is read: detection tries this class on every image.
bool is_adisk(const plinth::ImageFile &file) {
    uint8_t head[kSignature + 4];
    if (plinth::image_head(file, head, sizeof head) != sizeof head ||
        !std::equal(head, head + kSignature, signature().begin()))
        return false;
    const uint32_t first = ferrule::le32(head + kSignature);
    return first >= kItemDeleted && first <= kItemCreator;
}

dsk_err_t adisk_open(DSK_DRIVER *d, const char *name) {
    return plinth::mem_open<Image>(d, dc_adisk, name, "Loading APRIDISK file into memory", is_adisk,
                                   [d](Image &img, const std::vector<uint8_t> &file) { return load(d, img, file); });
}

dsk_err_t adisk_creat(DSK_DRIVER *d, const char *name) { return plinth::mem_creat<Image>(d, dc_adisk, name); }

void put_item_header(std::vector<uint8_t> &out, uint32_t type, uint16_t compression, uint32_t size, const Slot *at) {
    uint8_t h[kItemHeader] = {};
    ferrule::put_le32(h, type);
    ferrule::put_le16(h + 4, compression);
    ferrule::put_le16(h + 6, kItemHeader);
    ferrule::put_le32(h + 8, size);
    if (at) {
        h[12] = at->head;
        h[13] = at->sector;
        ferrule::put_le16(h + 14, at->cylinder);
    }
    out.insert(out.end(), h, h + kItemHeader);
}

// A sector of one repeated byte is stored as a single run, when its size
// fits the run's 16-bit count.
void put_sector(std::vector<uint8_t> &out, const Slot &s) {
    const auto &b = s.data;
    if (!b.empty() && b.size() <= 0xFFFF && std::all_of(b.begin(), b.end(), [&](uint8_t v) { return v == b[0]; })) {
        put_item_header(out, kItemSector, kRle, 3, &s);
        const uint8_t run[3] = {uint8_t(b.size()), uint8_t(b.size() >> 8), b[0]};
        out.insert(out.end(), run, run + 3);
        return;
    }
    put_item_header(out, kItemSector, kStored, uint32_t(b.size()), &s);
    out.insert(out.end(), b.begin(), b.end());
}

std::vector<uint8_t> file_bytes(const Image &img, const char *comment) {
    std::vector<uint8_t> out = signature();
    put_item_header(out, kItemCreator, kStored, sizeof kCreator, nullptr);
    out.insert(out.end(), kCreator, kCreator + sizeof kCreator);
    for (const Slot &s : img.slots) put_sector(out, s);
    if (comment) {
        std::string text(comment);
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) text[i] = '\r';
        put_item_header(out, kItemComment, kStored, uint32_t(text.size() + 1), nullptr);
        out.insert(out.end(), text.c_str(), text.c_str() + text.size() + 1);
    }
    return out;
}

dsk_err_t adisk_close(DSK_DRIVER *d) {
    AdiskDriver *a = self_of(d);
    if (!a) return DSKE_BAD_POINTER;
    std::unique_ptr<Image> img{a->image};
    a->image = nullptr;
    if (!img || !img->changed) return DSKE_OK;
    char *comment = nullptr;
    dsk_get_comment(d, &comment);
    return plinth::write_back(*img, "Compressing APRIDISK file", file_bytes(*img, comment));
}

// The first sector item with this address; empty slots never match, so a
// comment or creator item cannot hide sector 0 of cylinder 0.
dsk_err_t lookup(Image &img, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s, Slot *&found) {
    for (Slot &slot : img.slots)
        if (slot.cylinder == c && slot.head == h && slot.sector == s) {
            found = &slot;
            return slot.data.empty() ? DSKE_NO_DATA : DSKE_OK;
        }
    return DSKE_NO_ADDRESS_MARK;
}

dsk_err_t image_of(DSK_DRIVER *d, const void *g, const void *arg, Image *&img) {
    return plinth::loaded(d, dc_adisk, g, arg, img);
}

// A sector stored shorter than the geometry's size gives what it holds,
// padded with 0xE5, and a data error, as a controller reading past a short
// sector would.
dsk_err_t adisk_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    Image *img;
    Slot *slot;
    if (dsk_err_t err = image_of(d, g, buf, img); err != DSKE_OK) return err;
    if (dsk_err_t err = lookup(*img, c, h, s, slot); err != DSKE_OK) return err;
    const size_t n = std::min<size_t>(g->dg_secsize, slot->data.size());
    std::memcpy(buf, slot->data.data(), n);
    std::memset(static_cast<uint8_t *>(buf) + n, 0xE5, g->dg_secsize - n);
    return n < g->dg_secsize ? DSKE_DATA_ERROR : DSKE_OK;
}

// A write larger than the stored sector is refused: its tail has nowhere to go.
dsk_err_t adisk_write(DSK_DRIVER *d, const DSK_GEOMETRY *g, const void *buf, dsk_pcyl_t c, dsk_phead_t h,
                      dsk_psect_t s) {
    Image *img;
    Slot *slot;
    if (dsk_err_t err = image_of(d, g, buf, img); err != DSKE_OK) return err;
    if (img->readonly) return DSKE_READ_ONLY;
    if (dsk_err_t err = lookup(*img, c, h, s, slot); err != DSKE_OK) return err;
    if (slot->data.size() < g->dg_secsize) return DSKE_BAD_PARAMETER;
    std::memcpy(slot->data.data(), buf, g->dg_secsize);
    img->changed = true;
    return DSKE_OK;
}

dsk_err_t adisk_format(DSK_DRIVER *d, DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, const DSK_FORMAT *format,
                       unsigned char filler) {
    Image *img;
    if (dsk_err_t err = image_of(d, g, format, img); err != DSKE_OK) return err;
    if (img->readonly) return DSKE_READ_ONLY;
    // The address fields are 16 and 8 bits wide.
    if (c > 0xFFFF || h > 0xFF) return DSKE_BAD_PARAMETER;
    for (dsk_psect_t i = 0; i < g->dg_sectors; ++i)
        if (format[i].fmt_sector > 0xFF || format[i].fmt_secsize == 0 || format[i].fmt_secsize > kMaxSector)
            return DSKE_BAD_PARAMETER;
    for (dsk_psect_t i = 0; i < g->dg_sectors; ++i) {
        Slot *slot = nullptr;
        if (lookup(*img, c, h, format[i].fmt_sector, slot) == DSKE_NO_ADDRESS_MARK) {
            img->slots.push_back(Slot{kItemSector, uint16_t(c), uint8_t(h), uint8_t(format[i].fmt_sector), {}});
            slot = &img->slots.back();
        }
        slot->data.assign(format[i].fmt_secsize, filler);
    }
    img->changed = true;
    return DSKE_OK;
}

// Successive calls walk the track's sectors in file order; the walk goes
// back to the first after the last.
dsk_err_t adisk_secid(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, DSK_FORMAT *result) {
    Image *img;
    if (dsk_err_t err = image_of(d, g, result, img); err != DSKE_OK) return err;
    std::vector<const Slot *> track;
    for (const Slot &slot : img->slots)
        if (slot.cylinder == c && slot.head == h && !slot.data.empty()) track.push_back(&slot);
    if (track.empty()) return DSKE_NO_ADDRESS_MARK;
    const size_t pick = std::min<size_t>(img->rotation, track.size() - 1);
    img->rotation = pick + 1 == track.size() ? 0 : unsigned(pick + 1);
    *result =
        DSK_FORMAT{track[pick]->cylinder, track[pick]->head, track[pick]->sector, uint32_t(track[pick]->data.size())};
    return DSKE_OK;
}

dsk_err_t adisk_xseek(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h) {
    Image *img;
    if (dsk_err_t err = image_of(d, g, g, img); err != DSKE_OK) return err;
    if (c >= g->dg_cylinders || h >= g->dg_heads) return DSKE_SEEK_FAIL;
    const auto &slots = img->slots;
    const bool any =
        std::any_of(slots.begin(), slots.end(), [&](const Slot &s) { return s.cylinder == c && s.head == h; });
    return any ? DSKE_OK : DSKE_SEEK_FAIL;
}

dsk_err_t adisk_status(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_phead_t, unsigned char *result) {
    return plinth::mem_status<Image>(d, dc_adisk, g, result);
}

}  // namespace

extern "C" const DRV_CLASS dc_adisk = {
    .dc_selfsize = sizeof(AdiskDriver),
    .dc_drvname = "apridisk",
    .dc_description = "APRIDISK file driver",
    .dc_open = adisk_open,
    .dc_creat = adisk_creat,
    .dc_close = adisk_close,
    .dc_read = adisk_read,
    .dc_write = adisk_write,
    .dc_format = adisk_format,
    .dc_getgeom = nullptr,
    .dc_secid = adisk_secid,
    .dc_xseek = adisk_xseek,
    .dc_status = adisk_status,
    .dc_xread = nullptr,
    .dc_xwrite = nullptr,
    .dc_tread = nullptr,
    .dc_xtread = nullptr,
    .dc_option_enum = nullptr,
    .dc_option_set = nullptr,
    .dc_option_get = nullptr,
    .dc_idlist = nullptr,
    .dc_rawread = nullptr,
};
