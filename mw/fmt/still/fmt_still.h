// Operation tables of the EXIF and DNG still formats, the tag tables the
// EXIF muxer builds its directories from and the records it takes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_context.h"
#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const fmt_ops_t fmt_exifmux_ops;
extern const fmt_ops_t fmt_dngmux_ops;
extern const fmt_ops_t fmt_exifdemux_ops;
extern const fmt_ops_t fmt_exifedit_ops;

// TIFF value types.
#define EXIF_BYTE 1u
#define EXIF_ASCII 2u
#define EXIF_SHORT 3u
#define EXIF_LONG 4u
#define EXIF_RATIONAL 5u
#define EXIF_UNDEFINED 7u
#define EXIF_SLONG 9u
#define EXIF_SRATIONAL 10u

// Template flags.
#define EXIF_F_MANDATORY 0x01u  // cannot be switched off
#define EXIF_F_AUTO 0x02u       // filled by the muxer: switching on needs no value
#define EXIF_F_FIXED 0x04u      // a supplied value must have the template's count

// Enabled states.
#define EXIF_OFF 0u
#define EXIF_ON_AUTO 1u  // the muxer's own value
#define EXIF_ON_USER 2u  // the application's value

// One template entry of a directory.
typedef struct exif_tag {
  uint8_t enabled;
  uint8_t flags;
  uint16_t type;
  uint16_t tag;  // IPTC: record << 8 | dataset; GPS: the index
  uint16_t reserved;
  uint32_t count;
  uint32_t value;  // the value when it fits in four bytes
  uint8_t *data;   // HEAP buffer of a larger value, big-endian
} exif_tag_t;
static_assert(sizeof(exif_tag_t) == 20, "a tag template is 20 bytes");

#define EXIF_IFD0_TAGS 33
#define EXIF_IFD1_TAGS 32
#define EXIF_EXIF_TAGS 57
#define EXIF_GPS_TAGS 31
#define EXIF_IPTC_TAGS 20

// The five default tables (writable: settings persist until power-off).
extern exif_tag_t exif_ifd0_tags[EXIF_IFD0_TAGS];
extern exif_tag_t exif_ifd1_tags[EXIF_IFD1_TAGS];
extern exif_tag_t exif_exif_tags[EXIF_EXIF_TAGS];
extern exif_tag_t exif_gps_tags[EXIF_GPS_TAGS];
extern exif_tag_t exif_iptc_tags[EXIF_IPTC_TAGS];

// Tags the muxer looks up by name.
#define EXIF_TAG_GPS_POINTER 0x8825u
#define EXIF_TAG_EXIF_POINTER 0x8769u
#define EXIF_TAG_PRINT_IM 0xc4a5u
#define EXIF_TAG_INTEROP_POINTER 0xa005u
#define EXIF_TAG_JPEG_FORMAT 0x0201u
#define EXIF_TAG_JPEG_LENGTH 0x0202u

// The exposure record of a capture.
typedef struct exif_info {
  uint32_t exposure_time[2];
  uint32_t fnumber[2];
  uint16_t exposure_program, pad0;
  uint32_t focal_length[2];
  uint32_t subject_distance[2];
  uint16_t custom_rendered, exposure_mode, white_balance, focal_35mm, scene_capture;
  uint16_t unused0;
  uint16_t saturation;
  uint16_t unused1;
  uint16_t subject_distance_range, pad1;
  int32_t shutter_speed[2];
  uint32_t aperture[2];
  int32_t exposure_bias[2];
  uint32_t max_aperture[2];
  uint32_t digital_zoom[2];
  uint16_t metering_mode, light_source;
  uint8_t flashpix_version[4];
  uint16_t color_space, sensing_method;
  uint32_t exposure_index[2];
  uint16_t file_source, scene_type, flash, iso;
  uint8_t unused2[8];
  uint8_t gain_control;
  uint8_t unused3[3];
} exif_info_t;
static_assert(sizeof(exif_info_t) == 136, "the exposure record is 136 bytes");
static_assert(offsetof(exif_info_t, shutter_speed) == 56 && offsetof(exif_info_t, metering_mode) == 96 &&
                  offsetof(exif_info_t, file_source) == 116 && offsetof(exif_info_t, gain_control) == 132,
              "the exposure record's layout");

// The argument of the tag settings.
typedef struct exif_tag_value {
  uint16_t tag, pad;
  uint32_t count;
  uint32_t value;
  const uint8_t *data;  // count x type size bytes, big-endian
} exif_tag_value_t;
static_assert(sizeof(exif_tag_value_t) == 16, "a tag value argument is 16 bytes");

// The still formats' own fields of a picture context, in its reserved tail.
typedef struct fmt_still_ctx {
  exif_info_t info;     // supplied exposure record
  uint32_t length_pos;  // file position of IFD1's JPEGInterchangeFormatLength value
  int16_t three_jpeg;   // 3-JPEG request
  uint8_t info_supplied;
  uint8_t capture_index;  // for the image pipeline
  uint8_t frame_select;   // 2: search the descriptors for the still frames
  uint8_t pic_mode;       // the dummy muxer: 2 picture-in-video
  uint8_t pic_type;       // the dummy muxer: 11 CFA raw picture (width x height x 2 bytes)
  uint8_t field_byte;     // the dummy muxer: 2 a picture stored as two fields (size doubled)
} fmt_still_ctx_t;
// The still fields lie over the context's tail from the movie demuxer's
// fields on: a picture context never holds a movie demuxer's state.
static_assert(sizeof(fmt_still_ctx_t) == sizeof(ctx_format_t) - offsetof(ctx_format_t, idr_header_size),
              "the still fields fill the context's tail");

inline fmt_still_ctx_t *fmt_still_ctx(ctx_format_t *c)
{
  return reinterpret_cast<fmt_still_ctx_t *>(reinterpret_cast<uint8_t *>(c) +
                                             offsetof(ctx_format_t, idr_header_size));
}

// Set parameters of the EXIF muxer (null handle).
#define EXIFMUX_SET_IFD1_TAG 0xb3008001u      // exif_tag_value_t *: switch on
#define EXIFMUX_SET_IFD0_TAG 0xb3008002u      // IFD0, else the Exif IFD
#define EXIFMUX_CLEAR_IFD1_TAG 0xb3008003u    // tag only: switch off
#define EXIFMUX_CLEAR_IFD0_TAG 0xb3008004u    // IFD0 or the Exif IFD
#define EXIFMUX_SET_3JPEG 0xb3008005u         // byte; clears the second pass
#define EXIFMUX_SET_YUV_DUMP 0xb3008006u      // byte
#define EXIFMUX_SET_RAW_DUMP 0xb3008007u      // byte
#define EXIFMUX_SET_ISO_ROUNDING 0xb3008023u  // byte
#define EXIFMUX_SET_FLASH_MASK 0xb3008024u    // byte
#define EXIFMUX_SET_GPS_TAG 0xb3008028u       // exif_tag_value_t *, tag = index
#define EXIFMUX_SET_IPTC_TAG 0xb300802cu      // exif_tag_value_t *, record-2 dataset

// Process modes.
#define EXIFMUX_MODE_THUMB 9u  // picture with thumbnail
#define EXIFMUX_MODE_MAIN 2u   // picture without thumbnail
#define EXIFMUX_MODE_RAW6 3u   // the type-6 frame alone

#define EXIFMUX_3JPEG_AREA 24576u
#define EXIFMUX_APP2_SLICE 65533u  // data bytes of one screennail segment

// The muxer's operations (also reached through fmt_exifmux_ops).
int fmt_exifmux_init(void);
int fmt_exifmux_set(void *h, uint32_t param, uint32_t value);
int fmt_exifmux_get(void *h, uint32_t param, uint32_t *value);
int fmt_exifmux_open(void *h);
int fmt_exifmux_close(void *h);
int fmt_exifmux_process(void *h, uint32_t mode, uint32_t count, uint32_t unused);
int fmt_exifmux_func(uint32_t cmd, uint32_t arg);

// The DNG muxer's operations (also reached through fmt_dngmux_ops).
int fmt_dngmux_init(void);
int fmt_dngmux_set(void *h, uint32_t param, uint32_t value);
int fmt_dngmux_get(void *h, uint32_t param, uint32_t *value);
int fmt_dngmux_open(void *h);
int fmt_dngmux_close(void *h);
int fmt_dngmux_process(void *h, uint32_t mode, uint32_t unused1, uint32_t unused2);
int fmt_dngmux_func(uint32_t cmd, uint32_t arg);

// ---- EXIF demuxer ------------------------------------------------------------

// What the transcoder needs of one picture: segment offsets (from the
// picture's first marker after SOI) and lengths.
typedef struct exif_decode_desc {
  uint32_t dqt_off[3], dqt_len[3];
  uint32_t dht_off[4], dht_len[4];
  uint32_t sof_off, sof_len;
  uint32_t dri_off, dri_len, restart_interval;
  uint32_t sos_off, sos_len;
  uint8_t dqt_count, dht_count, y_h, y_v;
} exif_decode_desc_t;

typedef struct exif_picture {
  uint32_t width, height;
  uint32_t offset;    // file offset of the first marker after SOI
  uint32_t size;      // counted with a 2-byte SOI
  int32_t transcode;  // 0 decodable as is, -1 the Huffman tables need re-coding
  exif_decode_desc_t desc;
} exif_picture_t;

// A GPS entry as found: the value word (or the offset of larger data) and its count.
typedef struct exif_gps_entry {
  uint16_t present, type;
  uint32_t count;
  uint32_t value;  // inline value as the entry reader gives it, or the file offset of the data
} exif_gps_entry_t;

#define EXIF_PIC_FULL 0
#define EXIF_PIC_THUMB 1
#define EXIF_PIC_SCREEN 2

// The still-picture record the EXIF demuxer parses into: the cache's head,
// then the source, the decoder's ring and what the parse found.
typedef struct fmt_photo_rec {
  fmt_media_rec_t head;  // kind FMT_KIND_PICTURE, name, size, parsed, valid
  const mw_stream_ops_t *stream_ops;
  ctx_stream_t *stream;
  uint32_t bits;  // decoder's bit-stream object
  uint8_t *ring_base, *ring_limit;
  uint32_t error;
  exif_picture_t pic[3];  // EXIF_PIC_*
  uint8_t big_endian;     // TIFF byte order: 1 "MM", 0 "II"
  uint8_t orientation;
  uint8_t info_present, gps_present;
  uint32_t orientation_pos;  // file offset of the Orientation value
  char date[20];
  exif_info_t info;
  exif_gps_entry_t gps[EXIF_GPS_TAGS];
  uint32_t maker_pos, maker_size;
  uint32_t device_pos, device_size;
  uint32_t app13_pos, app13_size;
  int16_t screennail;  // 1 when the file holds one in APP2 segments
  uint8_t main_y_sampling;
  uint8_t pad;
} fmt_photo_rec_t;
static_assert(sizeof(fmt_photo_rec_t) <= FMT_CACHE_PHOTO_SIZE, "the record fits a cache entry");
static_assert(offsetof(fmt_photo_rec_t, stream_ops) == offsetof(fmt_media_src_t, stream_ops) &&
                  offsetof(fmt_photo_rec_t, stream) == offsetof(fmt_media_src_t, stream),
              "the record's source lies where a parse sets it");

#define EXIFDEMUX_FEED_FULL 2u
#define EXIFDEMUX_FEED_THUMB 3u
#define EXIFDEMUX_FEED_SCREEN 4u
#define EXIFDEMUX_TRANSCODE_WORK 786432u

// The standard Huffman tables, each behind its class/id byte (luminance DC,
// luminance AC, chrominance DC, chrominance AC): one DHT segment's payload.
extern const uint8_t exif_std_dht[416];

// Builds the standard encoding tables (once).
void jpeg_huff_lut_init(void);
// Re-codes the picture at stream (its SOI first, pic->size bytes) with the
// standard tables in place: its new size, at most room bytes, or -1. work
// is the 768 KB work buffer.
int jpeg_sw_transcode(uint8_t *stream, uint8_t *work, uint32_t work_size, uint32_t room,
                      const exif_picture_t *pic);

int fmt_exifdemux_init(void);
int fmt_exifdemux_open(void *h);
int fmt_exifdemux_close(void *h);
int fmt_exifdemux_set(void *h, uint32_t param, uint32_t value);
int fmt_exifdemux_get(void *h, uint32_t param, uint32_t *value);
int fmt_exifdemux_process(void *h, uint32_t what, uint32_t unused1, uint32_t unused2);
int fmt_exifdemux_func(uint32_t cmd, uint32_t arg);
// The parse alone (the editor's): 0, or negative when the file is refused.
int fmt_exifdemux_parse(fmt_photo_rec_t *r);

// ---- EXIF editor --------------------------------------------------------------

#define EXIFEDIT_ADD_MAKER 0x17u
#define EXIFEDIT_SET_ORIENTATION 0x18u
#define EXIFEDIT_MAKER_MAX 256u

// An editor job: the file, the stream implementation to open it with, the
// maker text or the new orientation, and the result.
typedef struct exifedit_job {
  const uint16_t *file_name;  // UTF-16
  int32_t stream_id;
  const char *maker_text;  // EXIFEDIT_ADD_MAKER
  uint32_t orientation;    // EXIFEDIT_SET_ORIENTATION
  int32_t result;
} exifedit_job_t;

int fmt_exifedit_process(void *h, uint32_t function, uint32_t job, uint32_t unused);
int fmt_exifedit_func(uint32_t cmd, uint32_t arg);
// The maker-note write with the caller's 256-byte buffer, through the file stream.
int fmt_exif_update_mknote(const uint16_t *file_name, const uint8_t *data);

// The ISO speed as the muxer writes it: the current ISO setting's value
// (2..5: 100..800) in place of the record's, then with rounding the nearer
// bound of the first range [u, 2u] holding it (u = 50, 100, ...).
uint32_t fmt_exifmux_iso_value(uint32_t record_iso, uint32_t iso_setting, int rounding);

#ifdef __cplusplus
}
#endif
