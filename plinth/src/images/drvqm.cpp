// CopyQM images, read only: a 133-byte header whose bytes sum to zero, an
// optional comment, then the whole disc as one run-length coded stream,
// tracks in the order cylinder by cylinder, head by head. The image is
// decoded into memory at open.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <ferrule/le.h>

#include "memimage.h"

extern "C" const DRV_CLASS dc_qm;

namespace {

constexpr size_t kHeader = 133;
// Larger than any floppy; a header asking for more is not a disc.
constexpr uint64_t kMaxImage = 16u << 20;
// What a stream that stops early leaves in the rest of the image.
constexpr uint8_t kMissing = 0xF6;

struct Image {
    uint32_t secsize = 0, sectors = 0, heads = 0, cylinders = 0;
    uint8_t density = 0;
    dsk_psect_t secbase = 0;
    std::vector<uint8_t> data;
    unsigned rotation = 0;  // runs on across tracks
};

struct QmDriver {
    DSK_DRIVER base;
    Image *image;
};

QmDriver *self_of(DSK_DRIVER *d) { return plinth::as<QmDriver>(d, dc_qm); }

// CRC-32's table, but indexed by six bits of the sum only.
uint32_t image_checksum(const std::vector<uint8_t> &data) {
    const z_crc_t *table = get_crc_table();
    uint32_t c = 0;
    for (uint8_t b : data) c = (c >> 8) ^ uint32_t(table[(b ^ c) & 0x3F]);
    return c;
}

// Blocks of a signed 16-bit length: negative, one byte repeated; positive,
// that many bytes as they are. Blocks reaching past the image are cut at its
// end; a stream that ends early leaves the rest as kMissing.
dsk_err_t decode(const uint8_t *p, size_t len, std::vector<uint8_t> &out) {
    size_t pos = 0, done = 0;
    while (done < out.size()) {
        if (len - pos < 2) {
            std::fill(out.begin() + long(done), out.end(), kMissing);
            break;
        }
        const int16_t n = int16_t(ferrule::le16(p + pos));
        pos += 2;
        if (n < 0) {
            if (len - pos < 1) return DSKE_REJECTED;
            const size_t count = std::min<size_t>(size_t(-int32_t(n)), out.size() - done);
            std::fill_n(out.begin() + long(done), count, p[pos++]);
            done += count;
        } else if (n > 0) {
            if (len - pos < size_t(n)) return DSKE_REJECTED;
            const size_t count = std::min<size_t>(size_t(n), out.size() - done);
            std::copy_n(p + pos, count, out.begin() + long(done));
            pos += size_t(n);
            done += count;
        }
    }
    return DSKE_OK;
}

dsk_err_t qm_open(DSK_DRIVER *d, const char *name) {
    QmDriver *q = self_of(d);
    if (!q || !name) return DSKE_BAD_POINTER;
    // The header decides before the whole file is read: detection tries
    // this class on every image.
    const auto is_qm = [](const plinth::ImageFile &f) {
        uint8_t header[kHeader];
        return plinth::image_head(f, header, kHeader) == kHeader && header[0] == 'C' && header[1] == 'Q' &&
               std::accumulate(header, header + kHeader, 0u) % 256 == 0;
    };
    std::vector<uint8_t> file;
    bool readonly;  // of no use: the driver never writes
    if (dsk_err_t err = plinth::load_file(d, name, is_qm, file, readonly); err != DSKE_OK) return err;
    if (file.size() < kHeader) return DSKE_REJECTED;
    const uint8_t *h = file.data();
    auto img = std::make_unique<Image>();
    img->secsize = ferrule::le16(h + 3);
    img->sectors = ferrule::le16(h + 16);
    img->heads = ferrule::le16(h + 18);
    img->density = h[89];
    const int8_t cylinders = int8_t(h[91]);
    const uint32_t checksum = ferrule::le32(h + 92);
    const size_t comment_len = ferrule::le16(h + 111);
    img->secbase = uint8_t(h[113] + 1);
    if (cylinders < 0) return DSKE_REJECTED;
    img->cylinders = uint32_t(cylinders);
    const uint64_t size = uint64_t(img->cylinders) * img->heads * img->sectors * img->secsize;
    if (size > kMaxImage) return DSKE_REJECTED;

    if (file.size() - kHeader < comment_len) return DSKE_REJECTED;
    if (comment_len) {
        const std::string comment(h + kHeader, h + kHeader + comment_len);
        dsk_set_comment(d, comment.c_str());  // without memory for it, the image still opens
    }
    img->data.resize(size_t(size));
    const size_t start = kHeader + comment_len;
    if (dsk_err_t err = decode(file.data() + start, file.size() - start, img->data); err != DSKE_OK) return err;
    if (checksum != 0 && checksum != image_checksum(img->data)) return DSKE_REJECTED;
    q->image = img.release();
    return DSKE_OK;
}

dsk_err_t qm_close(DSK_DRIVER *d) {
    QmDriver *q = self_of(d);
    if (!q) return DSKE_BAD_POINTER;
    delete q->image;
    q->image = nullptr;
    return DSKE_OK;
}

// Sectors are found by the header's layout, which is how the stream was
// written; an address or size it does not hold is refused.
dsk_err_t qm_read(DSK_DRIVER *d, const DSK_GEOMETRY *g, void *buf, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t s) {
    QmDriver *q = self_of(d);
    if (!q || !g || !buf) return DSKE_BAD_POINTER;
    const Image *img = q->image;
    if (!img) return DSKE_NOT_READY;
    if (c >= img->cylinders || h >= img->heads || s < img->secbase || s - img->secbase >= img->sectors)
        return DSKE_NO_ADDRESS_MARK;
    if (g->dg_secsize > img->secsize) return DSKE_BAD_PARAMETER;
    const uint64_t offset = ((uint64_t(c) * img->heads + h) * img->sectors + (s - img->secbase)) * img->secsize;
    std::memcpy(buf, img->data.data() + offset, g->dg_secsize);
    return DSKE_OK;
}

dsk_err_t qm_getgeom(DSK_DRIVER *d, DSK_GEOMETRY *g) {
    QmDriver *q = self_of(d);
    if (!q || !g) return DSKE_BAD_POINTER;
    const Image *img = q->image;
    if (!img) return DSKE_NOT_READY;
    // The boot sector may say more (sidedness, how deleted data is met);
    // the header says the rest. Without a boot sector to go by, a disc
    // alternates sides.
    if (dsk_err_t err = dsk_probe_geom(d, g); err != DSKE_OK) {
        if (err == DSKE_NO_MEMORY) return err;
        *g = DSK_GEOMETRY{};
        g->dg_sidedness = SIDES_ALT;
    }
    g->dg_cylinders = img->cylinders;
    g->dg_heads = img->heads;
    g->dg_sectors = img->sectors;
    g->dg_secbase = img->secbase;
    g->dg_secsize = img->secsize;
    g->dg_datarate = img->density == 0 ? RATE_DD : img->density == 1 ? RATE_HD : RATE_ED;
    switch (img->sectors) {
        case 8: g->dg_rwgap = 42, g->dg_fmtgap = 80; break;
        case 10: g->dg_rwgap = 12, g->dg_fmtgap = 23; break;
        case 15:
        case 18: g->dg_rwgap = 27, g->dg_fmtgap = 80; break;
        default: g->dg_rwgap = 42, g->dg_fmtgap = 82; break;
    }
    g->dg_fm = 0;
    g->dg_nomulti = 0;
    return DSKE_OK;
}

// The file keeps no sector IDs: each read gives the next sector number in
// turn, as if the disc were spinning under the head.
dsk_err_t qm_secid(DSK_DRIVER *d, const DSK_GEOMETRY *g, dsk_pcyl_t c, dsk_phead_t h, DSK_FORMAT *result) {
    QmDriver *q = self_of(d);
    if (!q || !g || !result) return DSKE_BAD_POINTER;
    Image *img = q->image;
    if (!img) return DSKE_NOT_READY;
    if (c >= img->cylinders || h >= img->heads || img->sectors == 0) return DSKE_NO_ADDRESS_MARK;
    *result = DSK_FORMAT{c, h, img->rotation % img->sectors + img->secbase, img->secsize};
    ++img->rotation;
    return DSKE_OK;
}

dsk_err_t qm_refuse(DSK_DRIVER *, const DSK_GEOMETRY *, dsk_pcyl_t, dsk_phead_t) { return DSKE_REJECTED; }
dsk_err_t qm_status(DSK_DRIVER *, const DSK_GEOMETRY *, dsk_phead_t, unsigned char *) { return DSKE_REJECTED; }

}  // namespace

extern "C" const DRV_CLASS dc_qm = {
    .dc_selfsize = sizeof(QmDriver),
    .dc_drvname = "qm",
    .dc_description = "CopyQM file driver",
    .dc_open = qm_open,
    .dc_creat = nullptr,
    .dc_close = qm_close,
    .dc_read = qm_read,
    .dc_write = nullptr,
    .dc_format = nullptr,
    .dc_getgeom = qm_getgeom,
    .dc_secid = qm_secid,
    .dc_xseek = qm_refuse,
    .dc_status = qm_status,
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
