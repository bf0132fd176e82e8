// The DSK and Extended DSK driver's calls behind the stored-track extension
// of plinth.h (dskstored.cpp), which no other driver serves.
#pragma once
#include "plinth.h"

namespace plinth {

// True when the handle is a DSK or Extended DSK image.
bool dskimg_handle(DSK_DRIVER *self);

dsk_err_t dskimg_track_record(DSK_DRIVER *self, dsk_pcyl_t cylinder, dsk_phead_t head, DSK_TRACK_RECORD *track,
                              DSK_SECTOR_RECORD **sectors);
dsk_err_t dskimg_read_stored(DSK_DRIVER *self, dsk_pcyl_t cylinder, dsk_phead_t head, unsigned index, void *buf,
                             size_t size, size_t *length);
dsk_err_t dskimg_format_stored(DSK_DRIVER *self, dsk_pcyl_t cylinder, dsk_phead_t head, const DSK_TRACK_RECORD *track,
                               const DSK_SECTOR_RECORD *sectors, const void *data);
dsk_err_t dskimg_image_record(DSK_DRIVER *self, DSK_IMAGE_RECORD *image, void *trailer, size_t size);
dsk_err_t dskimg_image_set(DSK_DRIVER *self, const DSK_IMAGE_RECORD *image, const void *trailer);
dsk_err_t dskimg_image_header(DSK_DRIVER *self, unsigned char *header);
dsk_err_t dskimg_image_header_set(DSK_DRIVER *self, const unsigned char *header);
dsk_err_t dskimg_track_bytes(DSK_DRIVER *self, dsk_pcyl_t cylinder, dsk_phead_t head, void *buf, size_t size,
                             size_t *length);
dsk_err_t dskimg_track_bytes_set(DSK_DRIVER *self, dsk_pcyl_t cylinder, dsk_phead_t head, const void *buf,
                                 size_t length);

}  // namespace plinth
