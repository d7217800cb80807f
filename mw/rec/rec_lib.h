// The recorder library: the rules that turn recording settings into the
// DSP's encode records, the storage and buffer budgets, the preview and
// capture windows, stills and OSD blending, and the encoder's start, stop,
// pause and resume.
#pragma once

#include <stdint.h>

#include "iav/api/dsp_api.h"
#include "mw/rec/rec_ctx.h"

// ---- Frame rates and aspect codes ------------------------------------------
// Frame-rate codes (rec_frame_rate_lut): 0 and 1 are 30000/1001 (interlaced,
// progressive), 2 and 3 60000/1001; 120, 180, 240, 300 the x1000/1001 rates;
// others the rate.
// Whole frames per second of an input code (30 for 0 and 1, 60 for 2 and 3).
uint32_t rec_input_fps(uint32_t code);

enum rec_aspect_t : uint8_t {
  REC_ASPECT_4_3 = 1,
  REC_ASPECT_16_9 = 2,
  REC_ASPECT_3_2 = 3,
  REC_ASPECT_1_1 = 4
};

// ---- Group of pictures and bit rate ----------------------------------------
// The user's GOP settings; M, N and the IDR period (in pictures) are
// corrected in place.
typedef struct rec_gop {
  uint8_t kind, M, N, pad;
  uint32_t idr_period;
} rec_gop_t;

// What the GOP rule gives the set-up record.
typedef struct rec_gop_out {
  uint8_t quality, M, N, cpb_buf_idc;
  uint8_t rc_bits;  // en_panic_rc (2 bits), cpb_cmp_idc (2), fast_rc_idc (4)
  uint32_t idr_interval, cpb_user_size;
} rec_gop_out_t;
int rec_gop_rule(rec_gop_t *user, rec_gop_out_t *out);

// The recorder's bit-rate record and the user's request.
typedef struct rec_brate {
  uint8_t mode;  // 3 VBR, 2 PCBR, others CBR
  uint32_t maximum, minimum;
} rec_brate_t;
typedef struct rec_brate_user {
  uint8_t mode;
  uint32_t average, maximum, minimum;
} rec_brate_user_t;

// What the bit-rate rule gives: the recorder's record and the set-up's
// average and VBR rate.
typedef struct rec_brate_out {
  rec_brate_t rec;
  uint32_t average, vbr_cbp_rate;
} rec_brate_out_t;
int rec_brate_rule(const rec_brate_user_t *user, rec_brate_out_t *out);

// ---- Sample aspect ratio and VUI -------------------------------------------
typedef struct rec_sar {
  uint8_t aspect_ratio_idc;
  uint16_t sar_w, sar_h;
  uint16_t disp_w, disp_h;
} rec_sar_t;
int rec_calc_sar(uint16_t width, uint16_t height, uint8_t aspect, rec_sar_t *out);

// The VUI values by encode size and coding (mode 2 = field coding).
typedef struct rec_vui_out {
  uint8_t max_bytes_per_pic_denom;
  uint16_t num_reorder_frames, max_dec_frame_buffering;
  uint8_t colour;  // colour_primaries, transfer_characteristics, matrix_coefficients
  uint8_t frame_cropping_flag;
  uint16_t crop_bottom;
} rec_vui_out_t;
int rec_vui_rule(uint16_t width, uint16_t height, uint8_t mode, uint8_t neighbour_flag, rec_vui_out_t *out);

// ---- A/V timing ------------------------------------------------------------
// Ticks per frame and time scale of a frame-rate code.
typedef struct rec_video_timing {
  uint32_t time_scale, ticks;
  double frame_ticks_90k;
} rec_video_timing_t;
int rec_video_timing(uint32_t code, uint8_t field_coding, uint32_t pts_num, uint32_t pts_den,
                     rec_video_timing_t *out);
// Samples per audio frame of an audio type.
uint32_t rec_audio_frame_samples(uint8_t type);
// The audio parameter of the timing record by audio type (movie set-up).
uint32_t rec_audio_timing_param(uint8_t type);

// ---- Storage and buffer budgets --------------------------------------------
// Audio frames per second of an audio type for the budgets.
uint32_t rec_audio_frames_per_sec(uint8_t type);

// The PC-camera encoder's buffers from the DSP pool's largest free block.
typedef struct rec_pccam_budget_req {
  uint32_t pool_free;  // largest free block of the DSP pool
  uint8_t extra_buf;   // a further 0x80000 kept back
  uint32_t average_bitrate;
  uint32_t audio_frame_size;
  uint8_t audio_type;
  uint32_t frame_rate_code;
  uint8_t N;
} rec_pccam_budget_req_t;
typedef struct rec_pccam_budget {
  uint32_t reserved;   // reserved time, 100 ms units
  uint32_t threshold;  // memory-run-out threshold time, 100 ms units
  uint32_t video_bits, video_desc, video_runout;
  uint32_t audio_bits, audio_desc, audio_runout;
} rec_pccam_budget_t;
// 0, or -1 when the reserved time is below 3 s ("IAV Reserved time two short").
int rec_pccam_budget(const rec_pccam_budget_req_t *req, rec_pccam_budget_t *out);

// The sound recorder's ring sizes; -1 when they do not fit the pool.
typedef struct rec_sound_budget {
  uint32_t bits, desc, runout;
} rec_sound_budget_t;
int rec_sound_budget(uint8_t type, uint32_t frame_size, uint8_t external, uint32_t pool_free,
                     rec_sound_budget_t *out);

// Resume reserve in KB: three seconds of video plus 1000 KB.
uint32_t rec_resume_reserve_kb(uint32_t average_bitrate);

typedef struct rec_vbr_calib_req {
  uint16_t width, height;
  uint16_t frame_rate_code;
  uint32_t bitrate;
  uint16_t M, N;
  uint32_t idr_interval;
} rec_vbr_calib_req_t;
// The calibration value of the matching table row, -1 when none matches.
int32_t rec_calc_vbr_calibration(const rec_vbr_calib_req_t *req);

// A bit-stream object's bits size from free memory: rounded down to 8 KB,
// 0x1ffe000 above 0x2000000.
uint32_t rec_bits_size_cap(uint32_t bytes);

// ---- Preview and capture windows -------------------------------------------
// Preview size for a sensor video mode at a core clock; the sensor's own
// size for unknown modes.
int rec_preview_size_of_mode(uint32_t mode, uint32_t core_hz, uint16_t sensor_w, uint16_t sensor_h,
                             uint16_t *w, uint16_t *h);

typedef struct rec_window {
  uint8_t centre_mode;  // 1: round width and height up to 16
  uint8_t in_aspect, want_aspect, spare;
  uint16_t in_w, in_h;
  uint16_t main_w, main_h;
  uint16_t req_w, req_h;
  uint16_t off_x, off_y;
  uint32_t centre_x, centre_y;  // 16.16
  uint32_t zoom_x, zoom_y;      // 16.16
} rec_window_t;
int rec_center_window(rec_window_t *req);

// The video output's state as the preview rule reads it.
typedef struct rec_vout_state {
  uint8_t type;    // 0 panel, 1 and 2 external
  uint8_t aspect;  // aspect code
  uint32_t mode2;  // the second mode word
  uint16_t device_h, display_h;
  uint8_t flag0, flag1;
  uint16_t video_w, video_h;
} rec_vout_state_t;

typedef struct rec_preview_req {
  uint8_t source;       // 1 sensor, 2 external input, 3 other
  uint8_t want_aspect;  // 0: the output's own
  uint8_t shown, out_flag;
  uint16_t w, h, off_x, off_y;
  uint8_t suppress0, suppress1;
  uint8_t sd_encode;
  uint8_t vout;
} rec_preview_req_t;

// The recorder settings the preview rule reads.
typedef struct rec_preview_env {
  uint8_t rec_mode;  // recording mode byte
  uint8_t sd_only;   // SD-only encoding
  uint8_t pan_scan;  // pan-and-scan enable
} rec_preview_env_t;
int rec_calc_preview_rule(rec_preview_req_t *req, int32_t arg, const rec_vout_state_t *vo,
                          const rec_preview_env_t *env);
// The H.264 records' frame-rate code of a video input's code: codes 0 and 2
// are the interlaced, 1 and 3 the progressive forms of 30000/1001 and
// 60000/1001; input codes from 2 up are kept.
uint32_t rec_h264_rate_of_vin(uint32_t code, int interlaced);
// The muxers' audio type of an audio encoder type: 0x60 IMA-ADPCM (0x11),
// 0x50 AC-3 (0x2000), 0x70 PCM (1), any other AAC (0xff).
uint32_t rec_mux_audio_type(uint32_t type);
// The pre-processing record applied to the DSP (lock 0x8): 0 or -1.
int rec_set_video_preproc(rec_av_ctx_t *ctx);

// ---- Stills and OSD blending -----------------------------------------------
// Aspect code of a picture: 120 (4:3 class), 106 (3:2) or 90 (16:9).
uint32_t rec_pic_aspect_code(uint32_t width, uint32_t height);
// The three-way test as a still aspect setting: 1, 3 or 2.
uint8_t rec_still_aspect(uint32_t width, uint32_t height);

// Thumbnail and screen-nail sizes: a width not a multiple of 32 or above
// 720 gives 160 x 120 and -1.
int rec_thumb_size_rule(uint16_t *w, uint16_t *h);

// An area's first count sub-areas are enabled; a sub-area is w (its pitch)
// by h at x, y.
#define REC_BLEND_AREAS 3
typedef struct rec_blend_req {
  uint16_t encode_w, encode_h;
  uint8_t count;  // areas in use
  uint8_t index;  // the area to set
  uint8_t mode;
  uint8_t enable[REC_BLEND_AREAS];
  const rec_blend_area_t *area[REC_BLEND_AREAS];
} rec_blend_req_t;
#define REC_BLEND_MAX_BYTES 76800u
// Check 1 (position: every enabled sub-area inside the encode size) or 2
// (the sum of the sub-areas at most 76800 bytes): 1 valid, 0 invalid, -1
// an unknown check.
int rec_check_blend_areas(int check, const rec_blend_req_t *req);
// Mode 1 or 3 checks the selected area's position, 2 or 3 the sum of all;
// a failed check gives -1 and nothing is sent, else the result of the DSP's
// OSD blending command for the selected area.
int rec_set_blend(const rec_blend_req_t *req);

// What the blending set-ups of a recording and of a still send: the
// blending table's areas and the sizes of the pictures they lie on.
#define REC_BLEND_STILL_SETUP_AREAS 2
typedef struct rec_blend_setup {
  rec_blend_area_t *area;       // the table: three areas (two for a still)
  uint16_t encode_w, encode_h;  // the recording's encoded picture, or the still's main picture
  uint16_t screen_w, screen_h;  // the still's screen-nail
} rec_blend_setup_t;
// Each area whose mode byte is set goes to the DSP, checked with mode 3
// over the table, and its mode byte is cleared. A recording takes only
// mode 1 (the encoded picture), a still modes 4 (the main picture) and 5
// (the screen-nail); another mode is refused with "ERR: blending mode %d is
// not allowed!" and kept. 0, or -1 when an area was refused.
int rec_setup_movie_blend(rec_blend_setup_t *setup);
int rec_setup_still_blend(rec_blend_setup_t *setup);

// ---- The encode records -----------------------------------------------------
// Lock bits of the recorder lock flag beyond those the records header names.
#define REC_LOCK_ENC_STOP 0x4000u
#define REC_BARRIER_1 0x10000u  // barriers: taken and given back at once
#define REC_BARRIER_2 0x20000u
#define REC_BARRIER_3 0x40000u
#define REC_BARRIERS (REC_BARRIER_1 | REC_BARRIER_2 | REC_BARRIER_3)
#define REC_EVT_FILE_INFO 0x4000000u  // the mux manager published the file information

// VUI flag bits of the encode record (the DSP's).
enum : uint16_t {
  REC_VUI_ENABLE = 0x1,
  REC_VUI_ASPECT = 0x2,
  REC_VUI_OVERSCAN = 0x4,
  REC_VUI_OVERSCAN_OK = 0x8,
  REC_VUI_SIGNAL = 0x10,
  REC_VUI_COLOUR = 0x40,
};

// The I-picture control source: the enable byte, then the five bytes.
#define REC_IFRAME_CTRL_BYTES 6

double rec_get_frame_rate(const rec_h264_setup_t *setup);
// The VUI of the encode record from the encode size (size->width, height),
// the coding and the recorder's display aspect code; disp (may be null)
// gets the displayed size and the SAR.
int rec_set_vui(uint8_t flag, rec_h264_encode_t *enc, const rec_size_t *size, const rec_h264_setup_t *setup,
                uint8_t aspect, rec_sar_t *disp);

// The records as the DSP operation API takes them (the same layouts).
void rec_setup_to_dsp(const rec_h264_setup_t *setup, h264_enc_setup_t *out);
void rec_encode_to_dsp(const rec_h264_encode_t *enc, h264_enc_t *out);

// ---- Encoder start, stop, pause and resume ----------------------------------
enum rec_kind_t : uint8_t { REC_KIND_AV = 0, REC_KIND_VIDEO = 1, REC_KIND_AUDIO = 2 };

// The movie recorder's encode context: what the recorder fills before the
// encoder starts, and what the encoder keeps while it runs.
typedef struct rec_enc_ctx {
  rec_h264_setup_t *setup;
  rec_h264_encode_t *enc;
  rec_preview_t *preproc;
  const rec_audio_set_t *audio;  // the sound settings (with sound)
  uint8_t kind;                  // rec_kind_t
  uint8_t stop_mode;             // 0 normal, 1 immediate, other values end without the drain
  uint8_t encoding;              // 1 while the H.264 encoder runs
  uint8_t audio_running;
  uint8_t interval;  // interval capture
  uint8_t aspect;    // display aspect code
  uint8_t in_attr0;  // the input's first attribute byte (it qualifies the interlace value)
  uint16_t pic_count;
  uint32_t mode_word;
  uint32_t min_pics;  // the minimum picture count a stop waits for
  uint32_t vobj, aobj;
  uint32_t vbits, vdesc, abits, adesc;  // the objects' prepared sizes
  uint32_t vrunout, arunout;            // memory-run-out parameters
  int32_t mux_q, stm_q;                 // the mux manager's and the state transition manager's queues
  uint32_t fade_len;                    // fade length in pictures
  uint8_t cavlc;                        // the ARM codes the slices (CAVLC); the DSP leaves records
  uint32_t cavlc_ctrl;                  // the CAVLC control block while its rings are taken, else 0
} rec_enc_ctx_t;

// The rings of the CAVLC path: the DSP's macroblock records and header NAL
// units of the pictures the CAVLC task has not coded yet.
#define REC_CAVLC_RECORD_RING 0x200000u
#define REC_CAVLC_HEADER_RING 0x10000u

// The bound of every wait of the encoder's stop and of the recorder's stop
// step: a DSP that never answers cannot hold the recording open.
#define REC_STOP_WAIT_MS 5000
// A forced end waits this long for the mux manager's bounded drain and close.
#define REC_MUX_RELEASE_WAIT_MS 15000

int rec_setup_movie_encoder(rec_enc_ctx_t *ctx);
int rec_start_encoding(rec_enc_ctx_t *ctx);
// The movie's time base and frame ticks (with the PTS scaling pair) and its
// size into the format settings.
int rec_set_av_timing(rec_fmt_settings_t *fmt, const rec_enc_ctx_t *ctx, uint16_t pts_num, uint16_t pts_den);
// While the H.264 encoder runs, the DSP's rate factor (new << 8) / average.
int rec_set_video_brate_realtime(uint32_t new_rate, uint32_t average, uint8_t encoding);
int rec_stop_movie_recorder(rec_enc_ctx_t *ctx);
int rec_resume_space_check(uint32_t average_bitrate);
// Waits for the next VDSP event: 0, or -1 after ms.
int rec_wait_vdsp_event(uint32_t ms);
// The kernel's clock in milliseconds.
uint32_t rec_now_ms(void);
// Waits until the DSP has encoded count pictures, one VDSP event at a time
// (with interval capture, after asking for the missing ones, again every
// 17 ms while refused), at most REC_STOP_WAIT_MS in all: 0, or -1 (printed)
// when the bound ran out.
int rec_wait_min_pictures(uint32_t count, uint8_t interval, const char *who);
// Polls the DSP's encode state every 2 ms until it is state, at most
// REC_STOP_WAIT_MS: 0, or -1 (printed).
int rec_wait_enc_state(uint32_t state, const char *who);

int rec_set_file_info(uint32_t a, uint32_t b, uint32_t c);
int rec_get_file_info(uint32_t *a, uint32_t *b, uint32_t *c);

// Free space of the active drive in KB, 0 without an active slot.
uint32_t rec_get_free_space(void);

// ---- The movie recorder's stop step ----------------------------------------
typedef struct rec_movie_stop {
  rec_enc_ctx_t *enc;
  volatile uint8_t *write_pending;  // the instance's write-pending byte
  uint8_t *stopping;                // the instance's stopping byte
  uint8_t reason;                   // 0 normal; 1 or 2 at once
  const rec_mux_desc_t *mux;        // the instance's mux pool (may be null)
} rec_movie_stop_t;
// Stops the encoders of a recording: every wait bounded at REC_STOP_WAIT_MS.
// When the encoder does not stop in time the audio encoder is stopped, the
// mux manager is sent the end of the stream, so that it closes the file with
// what was written, and the bit-stream objects are given back once it has
// released its movie contexts (bounded by REC_MUX_RELEASE_WAIT_MS).
// 0, or -1 after such a forced end.
int rec_movie_stop_encoder(rec_movie_stop_t *s);

// ---- The movie recorder's state machine -------------------------------------
// States of the A/V recorder that the movie recorder runs.
enum rec_movie_state_t : uint8_t {
  REC_ST_IDLE = 0,
  REC_ST_PREVIEW = 1,
  REC_ST_RECORD = 5,
  REC_ST_NO_INPUT = 10,
  REC_ST_PRERECORD = 14,
};
// Transit flags (bits 16-23 of the transit parameter, shifted into place).
#define REC_TF_WAIT 0x10000u
#define REC_TF_SILENT 0x80000u
#define REC_TF_STOP_AT_ONCE 0x100000u

// The mux manager's queue, as every sender reads it.
extern "C" int16_t mmgr_queue_id;

int rec_movie_state_func(uint32_t target, uint32_t flags, int32_t instance);
// The movie recorder's encode context of an instance (the one A/V instance).
rec_enc_ctx_t *rec_movie_enc_ctx(int32_t instance);

// ---- The sound recorder's encoder -------------------------------------------
typedef struct rec_sound_req {
  uint8_t type;         // audio type code
  uint8_t external;     // the external audio codec feeds it
  uint32_t frame_size;  // the encoder's frame size in bytes
  uint32_t sample_rate;
  int32_t mux_q;  // the mux manager's queue
  uint32_t obj;   // out: the audio bit-stream object
  rec_sound_budget_t rings;
} rec_sound_req_t;
// The sound recorder's rings and object: 0, or -1 when the rings do not
// fit the DSP pool (no object is made then).
int rec_setup_sound_recorder(uint8_t pcm, rec_sound_req_t *req);
// The DSP interface's audio encode set-up record (REC_AUDIO_SETUP_BYTES)
// of sound settings and an audio object: type, rate, object, channels and,
// for AC-3, the coding mode and bit rate.
constexpr uint32_t REC_AUDIO_SETUP_BYTES = 64;
void rec_audio_setup_record(const rec_audio_set_t *audio, uint32_t obj, uint8_t *rec);
// 1 when the sound file fits the output's free space (or the output is
// no storage), else 0 with the sizes printed.
int rec_check_sound_space(int32_t fmt_id, int32_t stream_id);
// Binds the object's frame notice to the mux queue and its run-out to the
// state transition manager's, and starts the audio encoder; without room
// the recorder's no-space events instead, -1.
int rec_start_sound_recorder(const rec_sound_req_t *req, int32_t stm_q, uint8_t enough);
// Stops the audio encoder and waits (bounded) until it has ended its stream.
int rec_stop_sound_recorder(uint8_t enough);
