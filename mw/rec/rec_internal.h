// What the recorder's own files share: the manager's routing steps, the
// A/V recorder's entries and the preview YUV processor.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"
#include "mw/rec/rec_ctx.h"

// Input sources of rec_mgr_data.input_source.
#define REC_SRC_NONE 0
#define REC_SRC_YUV 1
#define REC_SRC_SENSOR 2

// The recorder manager's steps.
uint32_t rec_transit_target(mw_cmd_t cmd);  // the target state of a transit word
int mw_rec_pipe_transit(mw_cmd_t cmd, int32_t client);
int mw_rec_param_cmd(mw_cmd_t cmd, int32_t client, int32_t arg);
int mw_rec_set_event_flag(mw_cmd_t cmd, int32_t client);
int mw_rec_mgr_func(mw_cmd_t cmd, int32_t p1, int32_t p2);

// The A/V recorder.
int av_rec_func(mw_cmd_t code, int32_t instance, int32_t arg);
int rec_av_ref_flag(int32_t instance, uint32_t bits);
void rec_av_time_base(rec_av_ctx_t *ctx, int stream);
// The video input modes that keep the frame-rate monitor suspended.
bool rec_fps_monitor_stays_off(uint8_t mode);
// The instance's frame-rate and second monitors suspended (on 0) or resumed
// (on 1); the frame-rate monitor stays suspended in the modes above.
void rec_av_frame_monitors(const rec_av_ctx_t *ctx, int on);
// OSD blending areas of a recorder's table from the caller's record (the
// photo recorder's still areas with photo set), sent to the DSP with the
// others; mode 0 clears them. The result of the blending command or -1.
#define REC_BLEND_STILL_FIRST 4
#define REC_BLEND_STILL_AREAS 2
int rec_blend_areas(rec_av_ctx_t *c, const uint32_t *w, int photo);
// The blending table cleared and, while blending is on, the cleared
// blending sent to the DSP, so that the next pictures carry no OSD.
int rec_blend_clear(rec_av_ctx_t *c);
// Free DSP pool memory for bit-stream buffers: the largest block less the
// reserve kept for other users (and the raw capture's while its marker is set).
int32_t rec_av_dsp_free(const rec_av_ctx_t *ctx);

// The extension tracks of a movie recording (the entries of the
// extension-track table that are enabled).
#define REC_EXT_TRACKS 2
struct mmgr_ext_track;
// Record start: an extension instance and a bit-stream object for each
// enabled track, configured; the first failure is printed and ends the loop.
void rec_ext_tracks_create(rec_av_ctx_t *ctx);
// The mux manager's items of the tracks that were created: their count.
int rec_ext_tracks_items(const rec_av_ctx_t *ctx, struct mmgr_ext_track *items);
void rec_ext_tracks_start(const rec_av_ctx_t *ctx);   // with the encoder
void rec_ext_tracks_resume(const rec_av_ctx_t *ctx);  // with a resumed recording
void rec_ext_tracks_pause(const rec_av_ctx_t *ctx);   // with a paused recording
// Record stop: each instance stopped and deleted, then its object.
void rec_ext_tracks_stop(rec_av_ctx_t *ctx);

// The preview YUV processor: the picture handed to each post-processor.
typedef struct rec_preview_pic {
  uint32_t luma, chroma, pitch;
  uint32_t width, height;  // of the display
} rec_preview_pic_t;
typedef struct rec_postproc {
  int (*process)(const rec_preview_pic_t *pic);
} rec_postproc_t;
#define REC_POSTPROC_MAX 4
int rec_preview_proc_init(void);
int vexa_preview_proc_register(const rec_postproc_t *pp);  // the slot, or -1
int vexa_preview_proc_enable(int slot, int on);
// The automatic JPEG quality: always 0; the quality table and its count.
int vexa_preview_luma_func(uint32_t input, uint8_t *quality, uint32_t *count, const uint8_t **table);
// The quality of a normalised value, from the threshold table.
uint8_t vexa_preview_quality_of(uint32_t value);
