/* plinth.h: the public interface of the Plinth disc-image library.
 *
 * A C header, usable from C and C++. Every value below (error codes,
 * enumerators, record layouts) is fixed: codes travel between processes and
 * formats are stored in definition files by number.
 */
#ifndef PLINTH_H
#define PLINTH_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define PLINTH_API __declspec(dllexport)
#elif defined(__GNUC__)
#define PLINTH_API __attribute__((visibility("default")))
#else
#define PLINTH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t dsk_err_t;
typedef uint32_t dsk_lsect_t;
typedef uint32_t dsk_ltrack_t;
typedef uint32_t dsk_pcyl_t;
typedef uint32_t dsk_phead_t;
typedef uint32_t dsk_psect_t;
typedef uint8_t dsk_gap_t;
typedef const char *dsk_cchar_t;
typedef void (*DSK_REPORTFUNC)(const char *message);
typedef void (*DSK_REPORTEND)(void);

/* Error codes. -17 and -18 are unassigned. -10 to -23 are the transient
 * controller errors that the retry loop repeats. */
#define DSKE_OK 0
#define DSKE_BAD_POINTER -1
#define DSKE_DIVIDE_BY_ZERO -2
#define DSKE_BAD_PARAMETER -3
#define DSKE_NO_DRIVER -4
#define DSKE_REJECTED -5
#define DSKE_SYSTEM -6
#define DSKE_NO_MEMORY -7
#define DSKE_UNSUPPORTED -8
#define DSKE_NO_MATCH -9
#define DSKE_NOT_READY -10
#define DSKE_READ_ONLY -11
#define DSKE_SEEK_FAIL -12
#define DSKE_DATA_ERROR -13
#define DSKE_NO_DATA -14
#define DSKE_NO_ADDRESS_MARK -15
#define DSKE_BAD_FORMAT -16
#define DSKE_DISC_CHANGED -19
#define DSKE_EQUIPMENT_CHECK -20
#define DSKE_OVERRUN -21
#define DSKE_ACCESS_DENIED -22
#define DSKE_CONTROLLER_FAILED -23
#define DSKE_CORRUPT_COMPRESSED -24
#define DSKE_BAD_RPC_PACKET -25
#define DSKE_NO_OPTION -26
#define DSKE_BAD_OPTION_VALUE -27
#define DSKE_CANCELLED -28
#define DSKE_TIMEOUT -29
#define DSKE_RPC_UNKNOWN_FUNCTION -30
#define DSKE_UNSUITABLE_DISC -31
#define DSKE_UNKNOWN -99

#define DSK_TRANSIENT_ERROR(e) ((e) <= DSKE_NOT_READY && (e) >= DSKE_CONTROLLER_FAILED)

typedef enum {
    SIDES_ALT = 0,     /* track 0 = cyl 0 head 0, track 1 = cyl 0 head 1, ... */
    SIDES_OUTBACK = 1, /* out on head 0, back on head 1 */
    SIDES_OUTOUT = 2   /* out on head 0, out again on head 1 */
} dsk_sides_t;

/* Values are the data-rate select codes of a PC floppy controller. */
typedef enum {
    RATE_HD = 0, /* 500 kbit/s */
    RATE_DD = 1, /* 300 kbit/s */
    RATE_SD = 2, /* 250 kbit/s */
    RATE_ED = 3  /* 1 Mbit/s */
} dsk_rate_t;

typedef enum {
    FMT_UNKNOWN = -1,
    FMT_180K = 0,
    FMT_CPCSYS = 1,
    FMT_CPCDATA = 2,
    FMT_720K = 3,
    FMT_1440K = 4,
    FMT_160K = 5,
    FMT_320K = 6,
    FMT_360K = 7,
    FMT_720F = 8,
    FMT_1200F = 9,
    FMT_1440F = 10,
    FMT_ACORN160 = 11,
    FMT_ACORN320 = 12,
    FMT_ACORN640 = 13,
    FMT_ACORN800 = 14,
    FMT_ACORN1600 = 15,
    FMT_800K = 16,
    FMT_200K = 17,
    FMT_BBC100 = 18,
    FMT_BBC200 = 19,
    FMT_MBEE400 = 20,
    FMT_MGT800K = 21,
    FMT_MYZ80_8M = 22
} dsk_format_t;

#define DSK_STD_FORMAT_COUNT 23

typedef struct {
    dsk_sides_t dg_sidedness;
    dsk_pcyl_t dg_cylinders;
    dsk_phead_t dg_heads;
    dsk_psect_t dg_sectors;
    dsk_psect_t dg_secbase;
    uint32_t dg_secsize;
    dsk_rate_t dg_datarate;
    dsk_gap_t dg_rwgap;
    dsk_gap_t dg_fmtgap;
    int32_t dg_fm;
    int32_t dg_nomulti;
    int32_t dg_noskip;
} DSK_GEOMETRY;

typedef struct {
    dsk_pcyl_t fmt_cylinder;
    dsk_phead_t fmt_head;
    dsk_psect_t fmt_sector;
    uint32_t fmt_secsize;
} DSK_FORMAT;

struct drv_class;
struct compress_data;

/* The base record of every open disc; drivers extend it. */
typedef struct dsk_driver {
    const struct drv_class *dr_class;
    struct compress_data *dr_compress;
    void *dr_remote_link;
    char *dr_comment;
    int32_t dr_dirty;
    uint32_t dr_retry_count;
} DSK_DRIVER;

typedef DSK_DRIVER *DSK_PDRIVER;

/* Error texts and sector sizes */
PLINTH_API const char *dsk_strerror(dsk_err_t err);
PLINTH_API uint8_t dsk_get_psh(size_t secsize);

/* Open, create, close, names */
PLINTH_API dsk_err_t dsk_open(DSK_PDRIVER *self, const char *filename, const char *type, const char *compress);
PLINTH_API dsk_err_t dsk_creat(DSK_PDRIVER *self, const char *filename, const char *type, const char *compress);
PLINTH_API dsk_err_t dsk_close(DSK_PDRIVER *self);
PLINTH_API dsk_err_t dsk_driver_enum(int index, char **name);
PLINTH_API const char *dsk_driver_name(DSK_PDRIVER self);
PLINTH_API const char *dsk_driver_desc(DSK_PDRIVER self);
/* The description of the driver class with that name; null when unknown. */
PLINTH_API const char *dsk_driver_desc_by_name(const char *name);
PLINTH_API dsk_err_t dsk_compress_enum(int index, char **name);
PLINTH_API const char *dsk_compress_name(DSK_PDRIVER self);
PLINTH_API const char *dsk_compress_desc(DSK_PDRIVER self);
/* The description of the compression class with that name; null when unknown. */
PLINTH_API const char *dsk_compress_desc_by_name(const char *name);

/* Physical sector calls */
PLINTH_API dsk_err_t dsk_pread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder,
                               dsk_phead_t head, dsk_psect_t sector);
PLINTH_API dsk_err_t dsk_xread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder,
                               dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected, dsk_psect_t sector,
                               size_t sector_size, int *deleted);
PLINTH_API dsk_err_t dsk_pwrite(DSK_PDRIVER self, const DSK_GEOMETRY *geom, const void *buf, dsk_pcyl_t cylinder,
                                dsk_phead_t head, dsk_psect_t sector);
PLINTH_API dsk_err_t dsk_xwrite(DSK_PDRIVER self, const DSK_GEOMETRY *geom, const void *buf, dsk_pcyl_t cylinder,
                                dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected,
                                dsk_psect_t sector, size_t sector_size, int deleted);
PLINTH_API dsk_err_t dsk_pformat(DSK_PDRIVER self, DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                                 const DSK_FORMAT *format, unsigned char filler);
PLINTH_API dsk_err_t dsk_ptrack_autoformat(DSK_PDRIVER self, DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                                           unsigned char filler);
/* Whole-track reads: dg_sectors * dg_secsize bytes. A driver without a track
 * slot is read sector by sector (dg_secbase upward); the retry count applies
 * to each transfer. */
PLINTH_API dsk_err_t dsk_ptread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder,
                                dsk_phead_t head);
PLINTH_API dsk_err_t dsk_xtread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_pcyl_t cylinder,
                                dsk_phead_t head, dsk_pcyl_t cyl_expected, dsk_phead_t head_expected);
/* Header list of ascending sectors for one track; free() it when done. */
PLINTH_API dsk_err_t dsk_make_formatlist(const DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                                         DSK_FORMAT **list);

/* Logical calls */
PLINTH_API dsk_err_t dsk_lread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_lsect_t sector);
PLINTH_API dsk_err_t dsk_lwrite(DSK_PDRIVER self, const DSK_GEOMETRY *geom, const void *buf, dsk_lsect_t sector);
PLINTH_API dsk_err_t dsk_lformat(DSK_PDRIVER self, DSK_GEOMETRY *geom, dsk_ltrack_t track, const DSK_FORMAT *format,
                                 unsigned char filler);
PLINTH_API dsk_err_t dsk_ltrack_autoformat(DSK_PDRIVER self, DSK_GEOMETRY *geom, dsk_ltrack_t track,
                                           unsigned char filler);
PLINTH_API dsk_err_t dsk_ltread(DSK_PDRIVER self, const DSK_GEOMETRY *geom, void *buf, dsk_ltrack_t track);

/* Geometry */
PLINTH_API dsk_err_t dg_lt2pt(const DSK_GEOMETRY *geom, dsk_ltrack_t track, dsk_pcyl_t *cyl, dsk_phead_t *head);
PLINTH_API dsk_err_t dg_pt2lt(const DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head, dsk_ltrack_t *track);
PLINTH_API dsk_err_t dg_ls2ps(const DSK_GEOMETRY *geom, dsk_lsect_t lsect, dsk_pcyl_t *cyl, dsk_phead_t *head,
                              dsk_psect_t *sector);
PLINTH_API dsk_err_t dg_ps2ls(const DSK_GEOMETRY *geom, dsk_pcyl_t cyl, dsk_phead_t head, dsk_psect_t sector,
                              dsk_lsect_t *lsect);
PLINTH_API dsk_err_t dsk_std_format(DSK_GEOMETRY *geom, dsk_format_t format, dsk_cchar_t *name, dsk_cchar_t *desc);
PLINTH_API dsk_err_t dsk_getgeom(DSK_PDRIVER self, DSK_GEOMETRY *geom);
PLINTH_API dsk_err_t dsk_probe_geom(DSK_PDRIVER self, DSK_GEOMETRY *geom);
PLINTH_API dsk_err_t dg_bpb2geom(DSK_GEOMETRY *geom, const unsigned char *bootsect);
PLINTH_API dsk_err_t dg_spec2geom(DSK_GEOMETRY *geom, const unsigned char *bootsect);
PLINTH_API dsk_err_t dg_label2geom(DSK_GEOMETRY *geom, const unsigned char *bootsect);
PLINTH_API dsk_err_t dg_typebyte2geom(DSK_GEOMETRY *geom, const unsigned char *bootsect);

/* Sector IDs, seeks, drive status */
PLINTH_API dsk_err_t dsk_psecid(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head,
                                DSK_FORMAT *result);
PLINTH_API dsk_err_t dsk_lsecid(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_ltrack_t track, DSK_FORMAT *result);
PLINTH_API dsk_err_t dsk_pseek(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_pcyl_t cylinder, dsk_phead_t head);
PLINTH_API dsk_err_t dsk_lseek(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_ltrack_t track);
PLINTH_API dsk_err_t dsk_drive_status(DSK_PDRIVER self, const DSK_GEOMETRY *geom, dsk_phead_t head,
                                      unsigned char *status);

/* Tracks as the image stores them, for copiers and for listing protected
 * discs: every sector header in its order on the track, the controller
 * status recorded for each, and every stored byte (all copies of a weak
 * sector, the gap bytes some dumps keep after a data field). The DSK and
 * Extended DSK drivers keep this much; other drivers give DSKE_UNSUPPORTED.
 * These calls take no geometry: the track reports its own rate and mode. */
typedef struct {
    dsk_pcyl_t dt_cylinder; /* cylinder and side the track block records */
    dsk_phead_t dt_head;
    uint8_t dt_rate;      /* 0 unknown, 1 SD or DD, 2 HD, 3 ED */
    uint8_t dt_mode;      /* 0 unknown, 1 FM, 2 MFM */
    uint8_t dt_size_code; /* the track's N */
    uint8_t dt_gap;       /* gap 3 the track was formatted with */
    uint8_t dt_filler;    /* filler byte it was formatted with */
    uint32_t dt_sectors;  /* sector records that follow (0 to 255) */
} DSK_TRACK_RECORD;

typedef struct {
    dsk_pcyl_t ds_cylinder; /* C, H, R and N of the sector header */
    dsk_phead_t ds_head;
    dsk_psect_t ds_sector;
    uint8_t ds_size_code;
    uint8_t ds_st1; /* ST1 and ST2 the controller gave for it */
    uint8_t ds_st2;
    uint32_t ds_stored; /* bytes the image stores for it */
    uint32_t ds_copies; /* stored copies of a weak sector, else 1 */
} DSK_SECTOR_RECORD;

/* The record of track (cylinder, head) and, in *sectors, a newly allocated
 * array of dt_sectors records (free() it; null when there are none).
 * DSKE_SEEK_FAIL past the image's last track or side; DSKE_NO_ADDRESS_MARK
 * for a track the image leaves absent or whose block is unreadable;
 * DSKE_DATA_ERROR for one the file ends before (or inside its block). */
PLINTH_API dsk_err_t dsk_ptrack_record(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head, DSK_TRACK_RECORD *track,
                                       DSK_SECTOR_RECORD **sectors);
/* Every byte stored for sector record `index` of the track: at most `size`
 * bytes into buf (null when size is 0), the count stored in *length.
 * DSKE_DATA_ERROR when the file ends before the sector does. */
PLINTH_API dsk_err_t dsk_pread_stored(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head, unsigned index,
                                      void *buf, size_t size, size_t *length);
/* Formats track (cylinder, head) with exactly these records and data: the
 * stored bytes of each sector, one after another (the sum of ds_stored).
 * Extended DSK keeps every stored length; DSK gives each sector a slot of
 * 128 << dt_size_code bytes, cut or filled with the filler. ds_copies is not
 * read; data may be null when no sector stores a byte. Unlike dsk_pformat,
 * tracks below this one may stay absent; a track is still never put before
 * an existing one. */
PLINTH_API dsk_err_t dsk_pformat_stored(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head,
                                        const DSK_TRACK_RECORD *track, const DSK_SECTOR_RECORD *sectors,
                                        const void *data);

/* An image file beside its tracks: what the disc header gives, the bytes
 * some imaging tools append after the last track (an "Offset-Info" block of
 * sector positions, say) and where a file cut short ends. For copiers that
 * keep a file whole and for listings; DSK and Extended DSK only. */
typedef struct {
    dsk_pcyl_t di_cylinders; /* tracks the disc header gives, stored or not */
    dsk_phead_t di_heads;    /* sides it gives */
    uint8_t di_creator[14];  /* the creator field, as stored (no terminator) */
    uint32_t di_trailer;     /* bytes the file holds after its last track */
    /* A file shorter than its header says: the first track it cuts short or
     * leaves out, the bytes of it the file holds and those the header gives
     * it (0 when the file is whole), and the tracks after it that the file
     * lacks entirely. */
    dsk_pcyl_t di_cut_cylinder;
    dsk_phead_t di_cut_head;
    uint32_t di_cut_held;
    uint32_t di_cut_size;
    uint32_t di_missing;
} DSK_IMAGE_RECORD;

/* The image's record and, when trailer is not null, the first `size` bytes
 * of its trailer. */
PLINTH_API dsk_err_t dsk_pimage_record(DSK_PDRIVER self, DSK_IMAGE_RECORD *image, void *trailer, size_t size);
/* Gives the image the creator and trailer (di_trailer bytes) of `image`, and
 * raises its track and side counts to di_cylinders and di_heads, so that
 * tracks left unformatted at the end are kept (Extended DSK; a DSK image
 * holds every track it counts). A trailer goes after the last track and
 * replaces whatever lay there; formatting a track after it later moves it
 * on. The di_cut fields are not read. */
PLINTH_API dsk_err_t dsk_pimage_set(DSK_PDRIVER self, const DSK_IMAGE_RECORD *image, const void *trailer);

/* The bytes no record carries, for copiers that keep an image file byte for
 * byte: what a writer left in header bytes no field uses, a track block
 * whose track number differs from its place, the padding after a track's
 * data. DSK and Extended DSK only.
 * dsk_pimage_header copies the 256-byte disc header as stored;
 * dsk_pimage_header_set takes from `header` every byte that does not lay
 * the file out: the first eight bytes (which name the format), the track
 * and side counts and the track size or track table stay the image's own
 * (a DSK image that holds no tracks yet takes the track size too). */
PLINTH_API dsk_err_t dsk_pimage_header(DSK_PDRIVER self, unsigned char header[256]);
PLINTH_API dsk_err_t dsk_pimage_header_set(DSK_PDRIVER self, const unsigned char header[256]);
/* Track (cylinder, head) as the file holds it, block, data and padding: at
 * most `size` bytes into buf (null when size is 0), and in *length the
 * bytes of it the file holds. DSKE_SEEK_FAIL past the image's last track
 * or side, DSKE_NO_ADDRESS_MARK for a track the image leaves absent, and
 * DSKE_DATA_ERROR when the file ends inside the track. A block no reader
 * takes (dsk_ptrack_record gives DSKE_NO_ADDRESS_MARK) is given as well. */
PLINTH_API dsk_err_t dsk_ptrack_bytes(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head, void *buf, size_t size,
                                      size_t *length);
/* Writes `length` bytes over the start of track (cylinder, head), which the
 * image must hold already (formatted by dsk_pformat_stored, say) and which
 * must be at least as long: DSKE_BAD_PARAMETER otherwise, and nothing is
 * written. The bytes are taken as given, block included, and the track
 * reads as they say, as a copied file would. */
PLINTH_API dsk_err_t dsk_ptrack_bytes_set(DSK_PDRIVER self, dsk_pcyl_t cylinder, dsk_phead_t head, const void *buf,
                                          size_t length);

/* Driver options, retries, comments. Besides the drivers' own options,
 * "LOCK" on a handle opened on an image file takes an advisory lock on that
 * file, waiting up to the value in milliseconds (0 lets go), until
 * dsk_close: DSKE_ACCESS_DENIED when another editor keeps it, and
 * DSKE_DISC_CHANGED when the file changed after this handle opened it. */
PLINTH_API dsk_err_t dsk_option_name(DSK_PDRIVER self, int index, char **name);
PLINTH_API dsk_err_t dsk_option_set(DSK_PDRIVER self, const char *name, int value);
PLINTH_API dsk_err_t dsk_option_get(DSK_PDRIVER self, const char *name, int *value);
PLINTH_API dsk_err_t dsk_forcehead_set(DSK_PDRIVER self, int value);
PLINTH_API dsk_err_t dsk_forcehead_get(DSK_PDRIVER self, int *value);
PLINTH_API dsk_err_t dsk_set_retry(DSK_PDRIVER self, unsigned int count);
PLINTH_API dsk_err_t dsk_get_retry(DSK_PDRIVER self, unsigned int *count);
PLINTH_API dsk_err_t dsk_set_comment(DSK_PDRIVER self, const char *comment);
PLINTH_API dsk_err_t dsk_get_comment(DSK_PDRIVER self, char **comment);

/* Progress reports (process-wide hooks) */
PLINTH_API void dsk_reportfunc_set(DSK_REPORTFUNC report, DSK_REPORTEND repend);
PLINTH_API void dsk_reportfunc_get(DSK_REPORTFUNC *report, DSK_REPORTEND *repend);
PLINTH_API void dsk_report(const char *message);
PLINTH_API void dsk_report_end(void);
/* Asked now and then during a long operation (unpacking an image): a nonzero
 * answer stops it with DSKE_CANCELLED. A program that catches Ctrl-C sets
 * it to a function that tells whether it has. Process-wide, as the report
 * hooks; null (the default) never cancels. */
typedef int (*DSK_CANCELFUNC)(void);
PLINTH_API void dsk_cancelfunc_set(DSK_CANCELFUNC cancelled);
PLINTH_API DSK_CANCELFUNC dsk_cancelfunc_get(void);

/* Remote-call server: serves one request packet of `inp_len` bytes on the
 * discs it opened for its client. On entry *out_len is the room in `output`;
 * on return it is the room left, so the reply is the difference. *ref_count
 * is kept by the caller between calls, 0 before the first; it is 0 again
 * after the client closed its last disc. A nonzero result means that no
 * reply could be made at all. */
PLINTH_API dsk_err_t dsk_rpc_server(const unsigned char *input, int inp_len, unsigned char *output, int *out_len,
                                    int *ref_count);

/* What a remote-call server lets its client reach. With a root, a name (a
 * relative one starts at the root) must resolve, symbolic links followed and
 * ".." settled, to a file or folder inside it; the floppy drives and the
 * remote driver's own names (serial:) are reached only where allowed. A
 * refused request answers DSKE_ACCESS_DENIED, and rp_refused, when set, is
 * told the name and the reason. */
typedef struct dsk_rpc_policy {
    const char *rp_root; /* folder served; null: any name at all */
    int rp_read_only;    /* refuse every create, write and format */
    int rp_drives;       /* also serve the machine's floppy drives */
    int rp_relay;        /* also serve names the remote driver takes */
    void (*rp_refused)(const char *name, const char *reason);
} DSK_RPC_POLICY;

/* dsk_rpc_server within a policy; a null policy serves everything, as
 * dsk_rpc_server does. */
PLINTH_API dsk_err_t dsk_rpc_server_policy(const unsigned char *input, int inp_len, unsigned char *output, int *out_len,
                                           int *ref_count, const DSK_RPC_POLICY *policy);

#ifdef __cplusplus
}
#endif

#endif /* PLINTH_H */
