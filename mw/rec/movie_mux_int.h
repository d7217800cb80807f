// The steps of the movie mux flow that its files share.
#pragma once

#include "mw/rec/rec_mux.h"

void mmgr_inst_flag(mmgr_movie_ctx_t *m, uint32_t bits);
uint32_t mmgr_mux_gate(const mmgr_movie_ctx_t *m);
uint32_t mmgr_open_gate(const mmgr_movie_ctx_t *m);
// Closes the muxer and the sink; last: the recording ends (the copy buffer goes).
int mmgr_close_file(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, int last);
// Names the next file; later: a continuous split's or a new-file resume's
// file, which stays in the recording's playlist.
int mmgr_name_file(mmgr_movie_ctx_t *m, bool later);
// The naming words of the media-file management: the low bits of the
// primary stream's word (the recorder's argument above them), and the
// whole word of the secondary stream.
constexpr int32_t MMGR_NAME_LATER = 1;
constexpr int32_t MMGR_NAME_SECONDARY = 2;
constexpr int32_t MMGR_NAME_SECONDARY_LATER = 3;
int mmgr_open_muxer(mmgr_ctx_t *c, mmgr_movie_ctx_t *m);
uint32_t mmgr_detect_dmf_fail(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, uint32_t result);
uint32_t mmgr_movie_stop_paused(mmgr_ctx_t *c, mmgr_movie_ctx_t *m);
// The frames this context consumed leave the objects it alone reads (at its end).
void mmgr_drop_consumed(mmgr_movie_ctx_t *m);

// Automatic split, pause and resume.
uint32_t mmgr_auto_split(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, uint32_t frames, int result);
uint32_t mmgr_pause(mmgr_ctx_t *c, mmgr_movie_ctx_t *m);
uint32_t mmgr_pause_done(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, int result);
uint32_t mmgr_resume_step(mmgr_ctx_t *c, mmgr_movie_ctx_t *m);

// Pre-record: trimming at an idle notification, the length at the record
// request.
void mmgr_pre_trim(mmgr_movie_ctx_t *m, uint32_t frames);
void mmgr_pre_length(mmgr_movie_ctx_t *m);

// The preview copy: the picture into the recorder's preview buffer when it
// fits (0), else skipped (-1).
struct iav_yuv_pic_info;
int mmgr_preview_copy_pic(rec_av_ctx_t *rec, const struct iav_yuv_pic_info *pic);
void mmgr_preview_copy(mmgr_movie_ctx_t *m);

// The recorder's storage monitor on the open file (a file sink, after the
// record request, while no picture was dropped), and off again.
void mmgr_arm_monitors(mmgr_ctx_t *c, mmgr_movie_ctx_t *m);
void mmgr_disarm_monitors(mmgr_movie_ctx_t *m);
