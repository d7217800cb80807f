// The media-information record of a movie file (MW_FMT_GET_FILE_INFO with
// type 1): what the application shows of a recording and what the player
// needs before it opens one.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FMT_INFO_VIDEO 1
#define FMT_INFO_PHOTO 2
#define FMT_INFO_AUDIO 3
#define FMT_INFO_LIST 4

typedef struct fmt_video_info {
  int32_t type;  // FMT_INFO_VIDEO
  uint32_t pad0;
  double frame_rate;    // time scale / tick
  double peak_bitrate;  // bits per second; 0 when the file does not tell
  double avg_bitrate;
  uint32_t width, height;  // coded size
  uint32_t duration_ms;    // all files of a split recording
  uint32_t scan_type;      // 1 progressive, 2 interlaced
  uint32_t gop;            // M << 24 | N << 16 | IDR interval
  uint32_t audio_type;     // 0 none, 0xff AAC
  uint32_t audio_rate;
  uint32_t audio_channels;
  char date[24];
  uint32_t date_len;
  char time[12];
  uint32_t time_len;
  uint32_t ntsc_rate;  // 1: a 1001-based frame rate of a non-576-line picture
  uint32_t aspect;     // 1 display aspect 4:3, 2 otherwise
  uint32_t sps_byte;
  uint32_t udta_pos, udta_size;  // the configurable user-data box
  uint32_t extra_count;
  uint32_t extra_type[2];  // sample-entry types of the extra tracks
  uint32_t segments;       // files of the recording
  uint32_t entropy_mode;   // the picture parameter set's entropy coding: 0 CAVLC, 1 CABAC
} fmt_video_info_t;
static_assert(sizeof(fmt_video_info_t) <= 256, "the record fits the application's information buffer");

// The media-information record of a still picture (type 2), filled by the
// still format's own information step.
typedef struct fmt_photo_info {
  int32_t type;            // FMT_INFO_PHOTO
  uint32_t width, height;  // the main picture
  uint32_t main_size;      // bytes of the main picture
  uint32_t thumb_present;  // an EXIF thumbnail
  uint32_t thumb_w, thumb_h, thumb_size;
  uint32_t screennail;   // a screennail in APP2 segments
  uint32_t orientation;  // the EXIF Orientation value, 0 without
  uint32_t exif[6];      // exposure time, f-number and focal length, each numerator and denominator
  uint32_t iso;
  const char *date;  // "YYYY:MM:DD HH:MM:SS" kept in the cache's record, empty without
  uint32_t maker_pos, maker_size;
  uint32_t device_pos, device_size;
} fmt_photo_info_t;

// {format table, file name, information record, stream id}
typedef struct fmt_info_req {
  const void *format;
  const uint16_t *path;
  void *info;
  int32_t stream_id;
} fmt_info_req_t;

// Opens the format on fresh streams of the id, runs its parse and its
// information step into the record, and closes it: 0 or -1.
int fmt_get_media_info(const void *format, void *ctx, void *info, int32_t stream_id);
// Opens the format on the streams of the two ids (sound and picture
// contexts: the first id; their records get no movie fields), runs its
// parse step and closes it: 0 or -1; a context of another class: 0,
// nothing done.
int fmt_parse_media_file(const void *format, void *ctx, int32_t stream_id, int32_t stream_id2);
// A movie's information from its media-context cache entry, parsed when
// needed, with the durations of its split files added.
int fmt_get_video_info(const fmt_info_req_t *req);
// The file information of the request, by the record's type word.
int fmt_get_file_info(const fmt_info_req_t *req);

#ifdef __cplusplus
}
#endif
