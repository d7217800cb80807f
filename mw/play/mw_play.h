// Public player interface: media type and information of a file, opening a
// file or a list of files for playback, the player control of the
// application's keys, and the one-command player wrappers.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Media types of VXP_play_open's classification (format command MW_FMT_GET_MEDIA_TYPE_BY_EXT).
#define MEDIA_TYPE_MOV 2
#define MEDIA_TYPE_MP4 3
#define MEDIA_TYPE_JPEG 5
#define MEDIA_TYPE_PLAYLIST 17
#define MEDIA_TYPE_AAC 18
#define MEDIA_TYPE_AC3 19
#define MEDIA_TYPE_PCM 20
#define MEDIA_TYPE_MP3 21
#define MEDIA_TYPE_WAV 22
#define MEDIA_TYPE_AVI 25
#define MEDIA_TYPE_TS 4096
#define MEDIA_TYPE_M2TS 4098

// Start modes of VXP_play_open.
#define PLAY_START 0         // play from the start at normal speed
#define PLAY_START_PAUSED 1  // open and start on the first picture
#define PLAY_OPEN_ONLY 2     // open and report the position, do not start
#define PLAY_THUMBNAIL 3     // open on the thumbnail player

#define PLAY_LIST_MAX 8
#define PLAY_NAME_CHARS 128

// First word the media class (format command MW_FMT_GET_MEDIA_CLASS_BY_EXT); the format's
// media-information command fills the rest.
typedef struct VXP_media_info {
  int32_t type;
  uint8_t info[252];
} VXP_media_info_t;

// Request of format command MW_FMT_GET_FILE_INFO.
typedef struct VXP_media_info_req {
  const void *format;  // the demuxer found for the file
  const uint16_t *path;
  VXP_media_info_t *info;
  int32_t stream_id;
} VXP_media_info_req_t;

// What a player's open command receives.
typedef struct VXP_play_open_rec {
  const uint16_t *path;
  void *info;  // the cached media information
  int32_t stream_id;
  int32_t media_type;
  int32_t segments;      // files of a split movie
  const uint16_t *list;  // the play list path names the first entry of, else null
} VXP_play_open_rec_t;

// The play context: the open list and the buffer records.
typedef struct VXP_play_ctx {
  uint8_t option;
  uint8_t pad[3];
  int32_t count;  // names in the list
  int32_t cur;    // the list entry open now
  uint16_t names[PLAY_LIST_MAX][PLAY_NAME_CHARS];
  int32_t mode;          // start mode of the list's opens
  uint8_t buffers[208];  // records of VXP_play_set_buffers
  uint8_t reserved[12];
} VXP_play_ctx_t;
static_assert(sizeof(VXP_play_ctx_t) == 2284, "the play context is 2284 bytes");

int32_t VXP_get_media_type(const uint16_t *path);
int VXP_get_media_info(const uint16_t *path, VXP_media_info_t *info);

// ---- Paused-frame capture --------------------------------------------------------------
// While the video player is paused on a frame the playback-capture recorder
// is prepared to encode that frame as a still beside the movie.

// Play state of the video player (player command MW_PLYR_GET_PLAY_STATE) while paused.
#define PLAY_STATE_PAUSE 4

// Output kind of the playback capture in the recorder's output commands.
#define PBCAP_OUTPUT_KIND 6
// Bytes the recorder keeps for the capture (MW_REC_SET_RECORD_THUMB: the thumbnail is
// made with the still; MW_REC_SET_CAPTURE_OPTION).
#define PBCAP_THUMBNAIL 1
#define PBCAP_OPTION 0

// Frame data of the paused picture (player command MW_PLYR_GET_FRAME_DATA): the open
// file's media information as the video player keeps it.
typedef struct VXP_play_frame_data {
  uint8_t bytes[128];
} VXP_play_frame_data_t;

// Output format of recorder command MW_REC_SET_FILE_FORMAT.
typedef struct VXP_rec_out_format {
  uint32_t kind;      // output kind
  int32_t format_id;  // the muxer
  uint32_t zero;
  const uint16_t *extension;  // file extension, UTF-16
} VXP_rec_out_format_t;

// Output streams of recorder command MW_REC_SET_STREAM.
typedef struct VXP_rec_out_stream {
  uint32_t kind;      // output kind
  int32_t stream_id;  // the stream the output is written through
  uint32_t zero;
  int32_t file_stream_id;
} VXP_rec_out_stream_t;

// Capture set-up of recorder command MW_REC_SET_CAPTURE (the recorder copies it).
typedef struct VXP_pbcap_settings {
  int32_t object;                  // the bit-stream object the recorder creates
  uint16_t width, height;          // the paused picture: the movie's coded size
  uint16_t thm_width, thm_height;  // 0: the recorder's own thumbnail size
  const uint16_t *movie;           // name of the movie being played
  uint32_t bits_max;               // the largest bits buffer wanted (MW_PLYR_GET_BITS_MAX)
  int32_t player;                  // the video player showing the frame
  VXP_play_frame_data_t frame;     // the frame data the player gave (MW_PLYR_GET_FRAME_DATA)
  uint8_t reserved[16];
} VXP_pbcap_settings_t;
static_assert(sizeof(VXP_pbcap_settings_t) == 168, "the capture set-up is 168 bytes");

// Only while the video player is paused: fills info (an internal record
// when null) with the current file's media information, reads the frame
// data, prepares the playback-capture recorder and starts its capture of the
// shown frame. -1 with "Player is not in video paused state" otherwise; a
// failing step ends the sequence with its result.
int VXP_play_get_paused_info(VXP_media_info_t *info);

int VXP_play_ctx_reset(void);
int VXP_play_set_option(int32_t flag);
int VXP_play_set_buffers(const void *rec, uint32_t size);
int VXP_play_open(const uint16_t *path, int32_t mode);
int VXP_play_open_list(const uint16_t *const *names, int32_t count, int32_t mode);
int VXP_play_open_first(void);
int VXP_play_next(void);

int VXP_play_ctrl(int32_t c, int32_t v);

// One command to a player: 0 video, 1 photo, 2 sound, 3 thumbnail.
int VXP_play_cmd(int32_t player, mw_cmd_t cmd, int32_t value);
int VXP_play_get_state(int32_t player);
int VXP_play_pgoto_set_uav_buf(const void *rec);
// MW_PLYR_SET_PAN_EVENT to the video player (a finished pan is reported when value is
// not 0) and then to the photo player (value not 0: keep a memory copy of
// the shown picture); the first failure, else the photo player's result.
int VXP_play_cmd20d(int32_t value);
// Audio output settings (MW_PLYR_SET_AUDIO_OUT) of the video player and of the sound
// player: a 25-byte record of the player's audio decode set-up.
int VXP_play_set_211(const void *rec);
int VXP_play_set_211b(const void *rec);
// The picture the thumbnail player shows for a file it cannot open
// (MW_PLYR_SET_OPEN_FAIL_IMAGE), a UTF-16 name.
int VXP_play_set_218(const uint16_t *name);
// Zoom and pan of the shown picture: a move of step_x, step_y screen pixels
// (signed, 16 bits each) and the zoom factor in percent (100 = 1x), to the
// photo player while it is active, else to the video player as its pan
// step. The player's answer.
int VXP_play_restart(int32_t step_x, int32_t step_y, int32_t factor);
int VXP_play_rotate(int32_t value);

// User data of a file, asked of the video player: kinds 0 maker note (a
// still's EXIF maker note, a movie's note box 'free'), 1 device-setting
// description (a still's EXIF tag), 2 a movie's user-data box of the type
// the caller puts into out[0]. out: two words, the data's size and its
// place (file offset); both 0 when there is none.
int VXP_play_get_iso_udta_info(const uint16_t *path, int32_t kind, void *out);
int VXP_play_get_makernote_info(const uint16_t *path, void *out);
int VXP_play_get_dvcsetdesc_info(const uint16_t *path, void *out);
int VXP_play_get_udta_info(const uint16_t *path, void *out);

extern VXP_play_ctx_t vxp_play_ctx;

#ifdef __cplusplus
}
#endif
