// The application's public calls of the recorder, graphics, playlist, index
// and service families: thin wrappers that send one command word (sometimes
// two or three) to a manager and return its result unchanged, and the few
// calls that carry logic of their own.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Recorder (vxp_rec.cpp) -------------------------------------------------------------

// Mux formats of VXP_rec_config_streams.
#define VXP_MUX_MSMP4 1
#define VXP_MUX_MOV 2
#define VXP_MUX_MP4 3
#define VXP_MUX_JPEG 5
#define VXP_MUX_3GP 8
#define VXP_MUX_AAC 10
#define VXP_MUX_DNG 15
#define VXP_MUX_WAV 22
#define VXP_MUX_AVI 25
#define VXP_MUX_TS 4096
#define VXP_MUX_AVCHD 4098
#define VXP_MUX_PCCAM 8193
#define VXP_MUX_EXT 8194

// Output kinds the movie formats always configure beside the caller's.
#define VXP_OUT_STILL 2
#define VXP_OUT_STILL_DUMMY 4
#define VXP_OUT_SCREENNAIL 6
#define VXP_OUT_PIV_DUMMY 7
#define VXP_OUT_THUMB 8
#define VXP_OUT_PIV 9

// Describes each recorder output of the mux format: its muxer, file
// extension and streams. The movie formats also configure the fixed still
// and thumbnail outputs. -1 with "Recorder no support this mux_format" for an
// unknown format or a refused movie set-up; else the last command's result.
int VXP_rec_config_streams(int32_t kind, int32_t mux_format);

// A recorder parameter or operation command (0xba002xxx, 0xba008007,
// 0xba00800d) with its value or record, to the current recorder; -1 for a
// command outside the family.
int VXP_rec_cmd(mw_cmd_t cmd, int32_t value);
// The video input mode change 0xba00203b to the current recorder: the mode
// in the low byte of its argument, arg (the mode's own argument) in the
// next. The recorder's result.
int VXP_rec_cmd3b(int32_t mode, int32_t arg);
// The screen-nail size (which 0) or the thumbnail's two values (else).
int VXP_rec_cmd_var(int32_t which, int32_t width, int32_t height);
// Recorder manager setting 0xba008012.
int VXP_resource_request(int32_t value);
// Recorder manager setting 0xba008004, then 0xba002006 (thumbnail size).
int VXP_rec_set_thumb(int32_t value, int32_t width, int32_t height);

// Bit-stream buffer sizes of recorder command 0xba002061.
typedef struct VXP_rec_bs_size {
  uint32_t kind;  // VXP_BS_*
  uint32_t bits_size;
  uint32_t threshold;
  uint32_t desc_size;
  uint32_t more[2];
  uint32_t track;
} VXP_rec_bs_size_t;
#define VXP_BS_CAPTURE 3

// A raw capture during preview: req[0] the capture kind (sent as the record
// mode too), req[1..3] come back as the capture's buffer address, pitch and
// size. The capture buffers are first sized from the free DSP and uncached
// memory. The capture's result; a failing step's result.
int VXP_rec_set_preview(uint32_t req[4]);
// The same without the capture: the buffers and the record mode.
int VXP_rec_set_preview_mode(uint32_t mode);
// The recorder's video-input set-up (img_vin_setup_t: kind, width, height,
// mode word, rate) with the encoder configuration word; for kind 2 (the
// sensor) the image pipeline's video-input configuration takes it first. 0.
struct img_vin_setup;
int VXP_rec_cmd0a(const struct img_vin_setup *rec);
// A still capture of pictures pictures: the capture buffers, the picture
// count and the sensor image's capture setting.
int VXP_rec_config_video(int32_t pictures);

// ---- Format parameters (vxp_fmt.cpp) -------------------------------------------------

// Sets a format parameter of the application's set (0xb3008001-0xb3008004,
// 0xb3008008-0xb300800d, 0xb3008010, 0xb3008013-0xb3008015, 0xb3008017,
// 0xb300801d, 0xb300801e, 0xb3008028, 0xb3008029, 0xb300802c, 0xb300802d) on
// the format with that id; the format's answer, or -1 for another id.
int VXP_fmt_set_param(int32_t format, uint32_t param, uint32_t value);

// ---- Unfinished movies (vxp_recover.cpp) ------------------------------------------------

#define VXP_RECOVER_BUF 0x20000u  // the work buffer of a rebuild, from the HEAP pool

// What the container's editor gets to rebuild a movie (editor command
// 0xbb000027).
typedef struct VXP_movie_recover {
  const uint16_t *path;  // the movie
  void *buf;             // work buffer
  uint32_t size;
  int32_t index;       // the recorder's index (0xba002082)
  int32_t media_type;  // the movie's container (format command 0xb3000100)
  uint32_t drop;       // 1: the movie is to be deleted, not kept
} VXP_movie_recover_t;

// Rebuilds the unfinished movie at path; the editor's result, -1 for a file
// that is no movie or without a free work buffer ("movie_recover(): Cannot
// get HEAP for r_movie").
int movie_recover(const uint16_t *path);
// Drops it: the same with the drop flag, then its media-file entry of vrtype
// and the index go; the outcome is posted to the application (0x40060000
// done, 0x40060001 failed) and returned.
int app_video_unsaved_movie_delete(int32_t vrtype, const uint16_t *path);

// ---- Graphics (vxp_gfx.cpp) -------------------------------------------------------------

// A graphics command 0xb5000007..0xb5000028 with its two words; -1 outside.
int VXP_gfx_cmd(mw_cmd_t cmd, int32_t a1, int32_t a2);
// 0xb5000007 with one of its parameter records.
int VXP_gfx_cmd07(const void *rec);
// Sets graphics parameter 0xb5008007, 0xb5008009, 0xb500800a, 0xb500800b or
// 0xb500800d; -1 for another id.
int VXP_gfx_set_param(uint32_t id, int32_t value);
// The width of a string in its font (0xb500001e).
int VXP_gfx_get_string_width(int32_t string_id);

// ---- Services (vxp_svc.cpp) -------------------------------------------------------------

// Card status of a drive: VXP_get_card_status's answer.
typedef struct VXP_card_status {
  uint8_t present;
  uint32_t type;  // SCARDMGR_KIND_* bits
  uint8_t write_protect;
  uint32_t part_type;
} VXP_card_status_t;

// path: a UTF-16 path whose drive letter names the slot. 0, or -1 for a bad
// drive or slot.
int VXP_get_card_status(const uint16_t *path, VXP_card_status_t *out);
// KB of the drive's medium; 0 without a card or for a card type without
// bit 0 (memory).
uint32_t VXP_get_card_capacity(const uint16_t *path);

#define VXP_PART_INFO_COUNT 6  // partitions VXP_get_part_info knows

// Copies the 28-byte partition-table entry of partition n (0-5: bst, bld,
// pri, rmd, rom, dsp) to out. -1 for n outside 0-5 or an unreadable table.
int VXP_get_part_info(void *out, int32_t n);
// The demonstration start-up: the application framework pushes its IDLE
// application (a full stack takes nothing) and sets its start-up flag.
// Returns 1; without the framework in the program only 1.
int VXP_set_demo_flag(void);

struct mw_stream_ops;

// Monitor commands 0xb100000b and 0xb100000c of monitor id.
int VXP_mon_cmd0b(int32_t id, int32_t arg);
int VXP_mon_cmd0c(int32_t id, int32_t arg);
// Stream registration, table fetch and parameter ({handle, parameter id, value}).
int VXP_stream_register(const struct mw_stream_ops *ops, int32_t *id);
int VXP_stream_get_ops(int32_t id, const struct mw_stream_ops **ops);
int VXP_stream_set_param(int32_t id, const uint32_t req[3]);
// The YUV input mode's parameter.
int VXP_yuv_get_param(uint32_t *param);
// Any index command, both words 0.
int VXP_index_cmd(mw_cmd_t cmd);
// DPOF commands 0xbe000002 and 0xbe00000a-0xbe00000c with their two words.
int VXP_dpof_cmd2(int32_t a1, int32_t a2);
int VXP_dpof_cmd0a(int32_t a1, int32_t a2);
int VXP_dpof_cmd0b(int32_t a1, int32_t a2);
int VXP_dpof_cmd0c(int32_t a1, int32_t a2);
// The video decoder's detected input mode plus 100 (-1 without a decoder),
// its lock state (0x80 without one) and its auxiliary query.
int VXP_video_input_detect(void);
int VXP_video_input_aux(void);

// ---- Playlist (vxp_plist.cpp) -----------------------------------------------------------

#define VXP_PLIST_TEXT 0
#define VXP_PLIST_AVCHD 1

// Registers and configures the playlist implementation of the kind: text
// (with the caller's folder, name, extension and mode) or AVCHD (its fixed
// folder and extension). The configuration's result; 0 for another kind.
int VXP_plist_init(int32_t kind, const uint16_t *folder, const uint16_t *name, const uint16_t *ext,
                   int32_t mode);
// A playlist command 0xbd000012..0xbd000035 with its two words; -1 for a
// command outside the range.
int VXP_plist_cmd(mw_cmd_t cmd, int32_t a1, int32_t a2);
// The playlist update of a closed movie file: the clip of ctx joins the
// playlist plist (0xbd00002f with the mark flag, connection condition, the
// clip's IN and OUT time from its clip information and the thumbnail
// index), then 0xbd000031, 0xbd000033 and 0xbd000034. The first failure,
// else the last result. Recordings use (1, 1) for a file that was not
// split and (0, 6) for every later file of a split recording.
struct ctx_format;
int VXP_plist_close_all(const uint16_t *plist, int32_t mark, int32_t cc, const struct ctx_format *ctx,
                        int32_t thumb);

#ifdef __cplusplus
}
#endif
