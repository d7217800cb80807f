// The recorder records shared by the recorder manager, the recorder
// implementations, the recorder library and the mux manager: the A/V
// instance record and the sub-records it points to, the tables each
// recorder kind hands to the state transition manager and the mux manager,
// the manager's shared record and its lock bits, and the calls between them.
// Layouts are fixed for the 32-bit target; each record has its size checked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- The tables of a recorder kind ----------------------------------------------------

struct mmgr_entry;  // an entry of the mux manager's table

// State-machine table, run by the state transition manager.
typedef struct rec_sm_ops {
  int (*init)(void);
  int (*fixed1)(int32_t arg);  // answers -1
  int (*fixed2)(int32_t arg);  // answers 0 for 1, else -1
  int (*handler)(uint32_t code, uint32_t param, int32_t instance);
} rec_sm_ops_t;

// Mux table, run by the mux manager.
typedef struct mmgr_ops {
  int (*init)(void);
  int (*handler)(uint32_t code, uint32_t param, struct mmgr_entry *entry);
} mmgr_ops_t;

// ---- Instance records ---------------------------------------------------------------

// The head every recorder instance record starts with.
typedef struct rec_inst_head {
  uint8_t in_use;
  uint8_t owner;  // client id in the recorder manager's table
  uint8_t index;  // instance index in its kind
  uint8_t pad0;
  int16_t flag_id;  // instance event flag (REC_EV_* bits)
  uint8_t state;
  uint8_t pad1;
} rec_inst_head_t;
static_assert(sizeof(rec_inst_head_t) == 8, "the instance head is 8 bytes");

// Instance event-flag bits.
#define REC_EV_PIPE_IDLE 0x1u
#define REC_EV_PREVIEW_READY 0x2u
#define REC_EV_PRECAPTURE_READY 0x4u
#define REC_EV_STILL_READY 0x8u
#define REC_EV_RECORD_READY 0x10u
#define REC_EV_CAPTURE_START 0x20u
#define REC_EV_ENC_STOPPED 0x200u
#define REC_EV_RAW_STARTED 0x10000u
#define REC_EV_ALL_CAPTURED 0x40000u
#define REC_EV_JPEG_DONE 0x80000u
#define REC_EV_STILL_NOTICE 0x100000u
#define REC_EV_TOKEN 0x2000000u          // the state machine is free; set at creation
#define REC_EV_TRANSIT_DONE 0x40000000u  // a transit with the wait flag ended
#define REC_INST_WAIT_MS 10000

// ---- Sub-records of the A/V instance ----------------------------------------------------

// Size record: a word, a mode, the encode and second sizes.
typedef struct rec_size {
  uint32_t word;
  uint16_t mode;
  uint16_t width, height;
  uint16_t width2, height2;
  uint16_t pad;
} rec_size_t;
static_assert(sizeof(rec_size_t) == 16, "the size record is 16 bytes");

// H.264 set-up record of one stream: the source of the DSP's encode set-up.
typedef struct rec_h264_setup {
  uint8_t stream;     // command word bits 24-29
  uint8_t stream_hi;  // command word bits 30-31
  uint8_t mode;       // 1 frame, 2 field coding
  uint8_t M;
  uint8_t N;
  uint8_t quality;
  uint8_t pad0[2];
  uint32_t average_bitrate;
  uint32_t vbr_cntl;
  uint8_t vbr_setting;  // 3 VBR, 2 PCBR, else CBR
  uint8_t allow_I_adv;
  uint8_t cpb_buf_idc;
  uint8_t en_panic_rc : 2;
  uint8_t cpb_cmp_idc : 2;
  uint8_t fast_rc_idc : 4;
  uint32_t target_storage_space;
  uint16_t vin_frame_rate;   // frame-rate code
  uint16_t vout_frame_rate;  // frame-rate code
  uint8_t frame_sync;
  uint8_t pad1;
  uint16_t initial_fade_in_gain;
  uint16_t final_fade_out_gain;
  uint8_t audio_in_freq;
  uint8_t pad2;
  uint32_t idr_interval;  // groups between IDR pictures
  uint32_t cpb_user_size;
  void *mjpeg_obj;  // motion-JPEG buffer object
  uint32_t vbr_cbp_rate;
  uint8_t qp_min_on_I, qp_max_on_I, qp_min_on_P, qp_max_on_P, qp_min_on_B, qp_max_on_B;
  uint8_t force_intlc_tb_iframe;
  uint8_t custom_level_idc;  // 6 bits
  uint32_t bits_obj;         // video bit-stream object id
  uint8_t frame_rate_mode;
  uint8_t pad3[3];
} rec_h264_setup_t;
static_assert(sizeof(rec_h264_setup_t) == 68, "a stream's H.264 set-up record is 68 bytes");
static_assert(offsetof(rec_h264_setup_t, idr_interval) == 36, "idr_interval at 36");
static_assert(offsetof(rec_h264_setup_t, bits_obj) == 60, "the bit-stream object at 60");

// H.264 encode record of one stream: the source of the DSP's encode command.
typedef struct rec_h264_encode {
  uint8_t chan_id, stream_id, interval, spare;
  int32_t start_encode_frame_no;
  int32_t encode_duration;
  uint8_t is_flush;
  uint8_t avc_compat;  // the flag beside is_flush
  uint8_t enable_slow_shutter;
  uint8_t res_rate_min;
  int8_t alpha, beta;
  uint8_t en_loop_filter, max_upsampling_rate, slow_shutter_upsampling_rate, frame_cropping_flag;
  uint16_t frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset;
  uint8_t num_ref_frame;
  uint8_t ext_track[2];  // the extension-track setting
  uint8_t pad0;
  uint16_t height_mjpeg_h264_simultaneous;
  uint16_t width_mjpeg_h264_simultaneous;
  uint16_t vui_flags;
  uint8_t aspect_ratio_idc;
  uint8_t pad1;
  uint16_t SAR_width, SAR_height;
  uint8_t video_format, colour_primaries, transfer_characteristics, matrix_coefficients;
  uint8_t chroma_sample_loc;
  uint8_t max_bytes_per_pic_denom, max_bits_per_mb_denom, log2_max_mv_length_horizontal;
  uint8_t log2_max_mv_length_vertical;
  uint8_t piv_enable;  // picture-in-video allowed
  uint16_t num_reorder_frames;
  uint16_t max_dec_frame_buffering;
  uint8_t piv_mode_sel, I_IDR_sp_rc_handle_mask, IDR_QP_adj_str, IDR_class_adj_limit;
  uint8_t I_QP_adj_str, I_class_adj_limit, firstGOPstartB, au_type;
} rec_h264_encode_t;
static_assert(sizeof(rec_h264_encode_t) == 68, "a stream's H.264 encode record is 68 bytes");
static_assert(offsetof(rec_h264_encode_t, vui_flags) == 38, "the VUI flags at 38");
static_assert(offsetof(rec_h264_encode_t, num_reorder_frames) == 56, "num_reorder_frames at 56");

// Bit rate of one stream.
typedef struct rec_rate_rec {
  uint8_t mode;
  uint8_t pad[3];
  uint32_t max, min;
} rec_rate_rec_t;

// Format and stream settings of one stream (the movie, output kind 1).
typedef struct rec_fmt_settings {
  int32_t format;   // format id
  uint16_t ext[5];  // file extension, UTF-16, zero-padded
  uint16_t pad0;
  int32_t stream;                // stream implementation id
  int32_t stream2;               // second word given with it
  uint32_t split_mode;           // 0xba00200f: 2 or 3 split at the size limit, else stop
  uint32_t size_limit_mb;        // 0xba00201f: file size limit, at most 3750 MB, 0 none
  uint32_t word;                 // 0xba002086
  uint8_t index_id, index_type;  // 0xba00207f
  uint16_t ar_x, ar_y;           // display aspect pair
  uint16_t width, height;        // main picture size
  uint8_t pad1[2];
  uint32_t time_scale;  // the movie time base: 180000
  uint32_t ticks;       // per frame: 6006, 3003 or 180000 / code
  rec_rate_rec_t rate;  // the stream's bit rate (added)
  uint8_t reserved[92];
} rec_fmt_settings_t;
static_assert(sizeof(rec_fmt_settings_t) == 160, "a stream's format settings are 160 bytes");

// Preview and input settings: laid out as the DSP's preprocessing record.
typedef struct rec_preview {
  uint8_t input_format;  // the source byte: 0 the sensor path
  uint8_t sensor_id, keep_states;
  uint8_t mode2;  // the second mode byte: the input's interlace value (0 progressive)
  uint16_t vin_frame_rate;
  uint16_t vidcap_w, vidcap_h, main_w, main_h, encode_w, encode_h;
  uint16_t pip;  // picture-in-picture value, 0 none
  uint16_t value1;
  uint16_t preview_w, preview_h;
  uint8_t mode_a, mode_b;  // 0xba002033
  uint32_t input_center_x, input_center_y, zoom_factor_x, zoom_factor_y;
  uint32_t aaa_data_fifo_start, sensor_readout_mode;  // the second is the word of 0xba002046
  uint8_t noise_filter_strength, image_stabilize_strength, bit_resolution, bayer_pattern;
  uint8_t preview_format;  // bit 7: no pipeline flush (0xba00202d)
  uint8_t preview_frame_rate;
  int8_t vin_decimation_frame_rate;
  uint8_t timing;  // preview timing word, 30 after init
} rec_preview_t;
static_assert(sizeof(rec_preview_t) == 60, "the preview settings are 60 bytes");

typedef struct rec_fade {
  uint16_t in_frames, out_frames, type;
} rec_fade_t;
static_assert(sizeof(rec_fade_t) == 6, "the fade record is 6 bytes");

// Audio settings.
typedef struct rec_audio_set {
  uint32_t sample_rate;  // 48000 after init
  uint32_t bitrate;
  uint8_t type;  // 0x21, 0x22 AAC kinds, 0x50 AC-3, ...
  uint8_t channels;
  uint8_t rate_code;
  uint8_t byte_39;  // 0xba002039
  uint8_t reserved[64];
} rec_audio_set_t;
static_assert(sizeof(rec_audio_set_t) == 76, "the audio settings are 76 bytes");

// Still settings.
typedef struct rec_still_set {
  uint32_t pictures;  // still picture count (lock 0x20)
  uint16_t width, height, max_width, max_height;
  uint16_t thumb_w, thumb_h, screennail_w, screennail_h;
  uint8_t format;  // 0x82 motion JPEG
  uint8_t mode;
  uint8_t stream;
  uint8_t flag;  // 0xba00204a
  void *jpeg_obj;
  uint8_t reserved[44];
} rec_still_set_t;
static_assert(sizeof(rec_still_set_t) == 72, "the still settings are 72 bytes");

// Raw capture settings.
typedef struct rec_raw_set {
  uint32_t divider;  // capture frame divider
  uint32_t mode;
  uint8_t raw_flag;
  uint8_t reserved[3];
} rec_raw_set_t;
static_assert(sizeof(rec_raw_set_t) == 12, "the raw capture settings are 12 bytes");

// Extension-track table: two entries, the tracks that carry the GPS data.
typedef struct rec_gps_track {
  uint8_t enable;
  uint8_t registered;
  int8_t task_id;
  uint8_t pad;
  uint32_t period_ms;  // 500 or more
  uint32_t word2;
  uint32_t bits_size;
  uint32_t threshold;
  uint32_t desc_count;
  uint32_t word4;
  uint32_t bits_obj;  // bit-stream object id
} rec_gps_track_t;
typedef struct rec_gps_param {
  rec_gps_track_t track[2];
} rec_gps_param_t;
static_assert(sizeof(rec_gps_param_t) == 64, "the extension-track table is 64 bytes");

// MCTF record (18 bytes): four selection bytes, then the strengths.
typedef struct rec_mctf {
  uint8_t selection_mode;
  uint8_t sel[3];
  uint8_t strength[14];
} rec_mctf_t;
static_assert(sizeof(rec_mctf_t) == 18, "the MCTF record is 18 bytes");

// One OSD blending area.
typedef struct rec_blend_sub {
  uint16_t x, y, w, h;
  uint32_t clut;  // colour table address
  uint32_t data;  // data address
} rec_blend_sub_t;
typedef struct rec_blend_area {
  uint8_t number;  // 1..3 record areas, 4.. still areas
  uint8_t mode;    // 1 video, 4 preview, 5 thumbnail size
  uint8_t count;   // sub-areas used
  uint8_t pad;
  rec_blend_sub_t sub[3];
  uint8_t reserved[28];
} rec_blend_area_t;
static_assert(sizeof(rec_blend_area_t) == 80, "a blending area is 80 bytes");

// A record of the given size whose layout belongs to the recorder library.
#define REC_RECORD_136 136
#define REC_JPEG_SET_SIZE 136
// The JPEG settings as the DSP's JPEG set-up reads them: three parameter
// bytes (byte 2 the chroma format), the two quantisation tables (128
// bytes), the frame-rate byte and the bit-stream object's id.
#define REC_JPEG_QTABLE_OFFSET 3
#define REC_JPEG_RATE_OFFSET 131
#define REC_JPEG_OBJ_OFFSET 132
#define REC_PHOTO_MUX_SIZE 68
#define REC_RAW_RECORD_SIZE 136

// The mux context descriptor: the mux manager's pools of one A/V instance.
struct mmgr_ctx;
struct ctx_format;
struct mmgr_image_ctx;
struct mmgr_sound_ctx;
typedef struct rec_mux_desc {
  uint8_t mux_count, movie_count, image_count, sound_count;  // 5, 2, 2, 1
  struct mmgr_ctx *mux;
  struct ctx_format *movie;
  struct mmgr_image_ctx *image;
  struct mmgr_sound_ctx *sound;
  uint8_t movie_in_use[2];
  uint8_t image_in_use[2];
  uint8_t sound_in_use;
  uint8_t pad[3];
} rec_mux_desc_t;
static_assert(sizeof(rec_mux_desc_t) == 28, "the mux context descriptor is 28 bytes");
#define REC_MMGR_CTX_SIZE 28
#define REC_MOVIE_CTX_SIZE 1104
#define REC_MOVIE_BUF_SIZE 0x9000
#define REC_IMAGE_CTX_SIZE 1160
#define REC_SOUND_CTX_SIZE 272

// Bit-stream buffer sizes of one kind.
typedef struct rec_bs_size {
  uint32_t bits, threshold, desc, w3, w4;
} rec_bs_size_t;

// An output slot: output kinds 2, 7, 4, 8, 9.
typedef struct rec_out_slot {
  int32_t stream;
  int32_t format;
  uint16_t ext[5];
  uint16_t pad;
} rec_out_slot_t;

// A raw-picture receiver.
typedef struct rec_receiver {
  uint8_t kind;  // 0 off, 1 encoded picture, 2 raw picture
  uint8_t pad[3];
  void *func;
} rec_receiver_t;

// Raw-picture record: the raw, encode, preview and thumbnail pictures.
typedef struct rec_rawpic {
  uint32_t addr[4];
  uint32_t size[4];
  uint32_t pitch;
} rec_rawpic_t;

// Automatic JPEG quality (luma) function: input word, out quality, out
// count, out table.
typedef int (*rec_luma_fn)(uint32_t input, uint8_t *quality, uint32_t *count, const uint8_t **table);

// ---- The A/V instance record ------------------------------------------------------------

typedef struct rec_av_ctx {
  rec_inst_head_t head;
  // Sub-records, in the order they are taken at init.
  rec_size_t *size;              // [2]
  rec_h264_setup_t *h264_setup;  // [2]
  rec_h264_encode_t *h264_enc;   // [2]
  rec_fmt_settings_t *fmt;       // [2]
  rec_preview_t *preview;
  rec_fade_t *fade;
  uint8_t *rec136;
  uint32_t *marker;
  uint8_t *jpeg;  // REC_JPEG_SET_SIZE
  rec_audio_set_t *audio;
  rec_still_set_t *still;
  uint8_t *photo_mux;  // REC_PHOTO_MUX_SIZE
  rec_raw_set_t *raw_set;
  uint8_t *raw_rec;  // REC_RAW_RECORD_SIZE
  rec_gps_param_t *gps;
  rec_mctf_t *mctf;
  rec_mctf_t *mctf_strength;
  void **callback;          // the recorder library's callback cell (0xba002078)
  rec_blend_area_t *blend;  // [3]
  rec_mux_desc_t *mux;
  // Running bytes.
  uint8_t busy;           // a still or PIV is running
  uint8_t write_pending;  // a picture is being written
  uint8_t stopping;
  uint8_t raw_marker;
  uint8_t byte_25, byte_5d, preview_byte, still_flag;
  uint32_t cavlc;
  // Bit-stream buffer sizes.
  rec_bs_size_t video_bs, audio_bs;
  uint32_t cap_bits, cap_threshold, cap_desc;
  // Output slots of kinds 2, 7, 4, 8 and 9.
  rec_out_slot_t out[5];
  uint8_t hold_after_capture;
  uint8_t record_thumb;
  uint8_t audio_mode;  // 0 sound and video, 1 video only, 2 sound first
  uint8_t still_submode;
  uint32_t review_time;
  uint32_t last_jpeg_time;
  uint32_t capture_count;
  rec_rawpic_t rawpic;
  rec_receiver_t receiver[4];
  uint8_t any_receiver;
  uint8_t pre_status;  // pre-record status (0x11 while pre-recording)
  uint16_t thumb_w, thumb_h;
  uint16_t thumb2_w, thumb2_h;
  uint8_t mjpeg_still;  // an MJPEG still (still format 0x82) runs
  uint8_t raw_still;    // a still coded from a raw picture in memory runs
  void *thumb_buf[2];
  uint32_t thumb_size;
  uint32_t capture_mode;  // 1 after init
  uint32_t pre_min_ms;    // minimum pre-record time
  uint32_t pre_size;      // pre-record allowed size
  uint8_t countdown[3];
  uint8_t remaining;
  uint8_t capture_type;  // 1..4
  uint8_t ext_setting;
  uint8_t ext_active;
  uint8_t cavlc_on;
  uint16_t trick_num, trick_den;
  uint32_t special_rate;  // the special frame-rate setting
  uint32_t monitor[6];    // frame-rate, second, A/V sync, storage, PCBR, sixth
  uint8_t mctf_on;
  uint8_t blend_on;
  uint8_t blend_enable[3];
  uint8_t auto_quality;
  uint8_t luma_enable;
  uint8_t luma_byte2;
  uint16_t luma_input;
  uint16_t pad1;
  rec_luma_fn luma;
  void *quick_view;
  uint8_t preview_flag[2];  // 0xba002085
  uint8_t pad2[2];
  // The movie mux's fields: pre-record, pause and the preview copy.
  uint8_t pre_record_on;
  uint8_t pre_ready;  // 0x01 primary, 0x10 secondary stream has a key frame first
  uint8_t new_file_on_resume;
  uint8_t recording;
  uint64_t recorded_time;  // 90 kHz
  uint32_t pre_record_ms;
  uint32_t video_unsaved_limit, audio_unsaved_limit;  // bytes
  uint8_t *preview_buf;
  uint32_t preview_size, preview_pitch;
  uint8_t preview_capture;
  uint8_t pad3;
  int16_t mutex_id;  // the instance lock (0: none)
  uint8_t reserved[164];
} rec_av_ctx_t;
static_assert(sizeof(rec_av_ctx_t) == 640, "the A/V instance record is 640 bytes");
static_assert(offsetof(rec_av_ctx_t, recorded_time) % 8 == 0, "the recorded time on an 8-byte offset");

// Output kinds of the output slots.
#define REC_OUT_MOVIE 1
int rec_out_slot_index(uint32_t kind);  // index into rec_av_ctx_t.out, -1 for another kind

// ---- The recorder manager's shared record ----------------------------------------------

typedef struct rec_client {
  uint16_t in_use;
  uint16_t instance;
  const struct mw_rec_ops *ops;
} rec_client_t;
static_assert(sizeof(rec_client_t) == 8, "a client slot is 8 bytes");
#define REC_CLIENT_MAX 16  // slot 0 never used

typedef struct rec_mgr_data {
  int16_t mutex_id;
  int16_t lock_flag_id;  // 24 lock bits, all set when free
  uint8_t initialized;
  uint8_t input_source;  // 0 none, 1 external YUV input, 2 sensor
  uint8_t vin_mode;      // video input mode
  uint8_t byte_8001;
  uint8_t *rec3;  // 3 bytes: 1, 1, byte of 0xba00800d
  rec_client_t *clients;
  uint8_t *rawpic_par;  // 12 bytes
  // The recorder library's fields.
  uint32_t need_kb;      // required free space of the last check
  uint8_t enough_space;  // 1 = enough
  uint8_t limit16;       // 0xba008007, at most 16
  uint16_t still_burst;
  uint32_t word_8004, word_8006;
  uint32_t info[3];  // read by 0xba008008..0xba00800a
  uint8_t byte_800b;
  uint8_t pad0[3];
  const void *disp_cb;       // the display callback table
  uint8_t *temp_vin_config;  // 20 bytes
  uint8_t tail[4];           // 0xba00800f..0xba008012
  uint8_t reserved[16];
} rec_mgr_data_t;

extern rec_mgr_data_t rec_mgr_data;

// Lock bits of rec_mgr_data.lock_flag_id.
#define REC_LOCK_H264_SETUP 0x1u
#define REC_LOCK_PREPROC 0x2u
#define REC_LOCK_RATE 0x4u
#define REC_LOCK_WINDOW 0x8u
#define REC_LOCK_STILL_COUNT 0x20u
#define REC_LOCK_FADE 0x800u
#define REC_LOCK_JPEG 0x2000u
#define REC_LOCK_ALL 0x00ffffffu
#define REC_LOCK_WAIT_MS 1000
#define REC_LOCK_LONG_MS 10000

// ---- Calls between the recorder's parts ----------------------------------------------

// Lock bits: take (wait until all are set, then clear them; -1 after the
// time-out, when the caller does not hold them and backs out), give back,
// clear, test (0 when all set), wait without taking.
int recorder_wait_flags(uint32_t bits, int32_t tmo_ms);
int recorder_set_flags(uint32_t bits);
int recorder_clr_flags(uint32_t bits);
int recorder_ref_flags(uint32_t bits);
int recorder_poll_flags(uint32_t bits);
// The client's instance flag through its wait-flag slot.
int mw_rec_wait_client_flag(uint32_t bits, int32_t client);
// Sets bits of a client's instance flag through its set-flag slot.
int mw_rec_set_client_flag(uint32_t bits, int32_t client);

// The state transition manager.
int rec_stm_init(void);
int stm_post_msg(uint32_t code, uint32_t param, uint32_t target);
int rec_stm_get_queue(void);
#define REC_STM_TRANSIT 0x40010001u  // param: target state | flags (bits 16-23)

// The A/V recorder's instance records and its instance flag.
rec_av_ctx_t *rec_av_get(int32_t instance);
int rec_av_wait_flag(int32_t instance, uint32_t bits);
int rec_av_set_flag(int32_t instance, uint32_t bits);
int rec_av_clr_flag(int32_t instance, uint32_t bits);

// The A/V recorder's state handler (the movie state machine) and mux
// handler (the movie mux flow).
int rec_movie_msg_handler(uint32_t code, uint32_t param, int32_t instance);
int mmgr_movie_handler(uint32_t code, uint32_t param, struct mmgr_entry *entry);


// ---- The recorder library's calls used by the recorders ---------------------------------

// Record defaults.
int rec_h264_setup_defaults(rec_h264_setup_t *setup);
int rec_h264_encode_defaults(rec_h264_encode_t *encode);
int rec_cavlc_init(rec_h264_setup_t *setup);
int rec_jpeg_defaults(uint8_t *jpeg, rec_still_set_t *still, uint8_t *photo_mux, rec_raw_set_t *raw_set,
                      uint8_t *raw_rec);
int rec_sound_defaults(rec_audio_set_t *audio);
int rec_reset_word(rec_preview_t *preview);
int rec_still_mem_defaults(rec_av_ctx_t *ctx);
int rec_reset_thumb_jpeg(rec_av_ctx_t *ctx);
// The user's GOP: {kind, M, N, IDR period}, corrected in place.
typedef struct rec_gop_req {
  uint32_t kind, M, N, idr;
} rec_gop_req_t;
int rec_set_gop(rec_gop_req_t *user, rec_h264_setup_t *setup);
typedef struct rec_bitrate_req {
  rec_rate_rec_t *rate;    // the recorder's bit-rate record
  rec_rate_rec_t *second;  // its mode byte is cleared
  rec_h264_setup_t *setup;
  uint32_t mode, average, max, min;  // the user's request
  uint32_t vbr_cntl;
  uint32_t pcbr_monitor;
} rec_bitrate_req_t;
int rec_set_bitrate(rec_bitrate_req_t *req);
int rec_set_rc_bytes(const uint8_t bytes[3], rec_h264_setup_t *setup);
int rec_set_iframe_ctrl(const uint8_t src[6], rec_h264_encode_t *encode);
double rec_frame_rate_lut(uint32_t code);
int rec_set_limit16(int32_t value);
// The video input mode (low byte) and its argument (next byte).
int rec_set_vin_mode(uint32_t request);
int rec_set_thumb_size(rec_still_set_t *still, uint32_t width, uint32_t height);
int rec_set_screennail_size(rec_still_set_t *still, uint32_t width, uint32_t height);
int rec_set_jpeg_quality(rec_av_ctx_t *ctx, uint32_t quality);
int rec_setup_vin(rec_av_ctx_t *ctx);
int rec_setup_preview(rec_av_ctx_t *ctx);
int rec_sound_settings_to_record(const void *settings, rec_audio_set_t *audio);
int rec_pause_movie_recorder(rec_av_ctx_t *ctx);
int rec_resume_movie_recorder(rec_av_ctx_t *ctx);
int rec_set_mctf(rec_mctf_t *dst, const rec_mctf_t *src);

// Added after the first records: the capture window and OSD blending calls.
int rec_set_capture_to_sensor(rec_av_ctx_t *ctx);
int rec_set_fade_in(rec_av_ctx_t *ctx, uint32_t gain, uint32_t ms);
int rec_set_fade_out(rec_av_ctx_t *ctx, uint32_t gain, uint32_t ms);
int rec_set_fade(uint32_t type, rec_fade_t *fade);
int rec_interval_capture(uint32_t count);
int rec_set_video_brate_realtime(uint32_t rate, uint32_t average, uint8_t encoding);
int rec_set_frame_divider(rec_raw_set_t *raw, uint32_t value, uint32_t rate);

// The encoder configuration of one stream (0xba00200a) and the input.
typedef struct rec_enc_config {
  uint8_t type;  // 1 encode, 2 still, 4 raw capture
  uint8_t pad0[3];
  uint32_t width, height;
  uint8_t byte12;
  uint8_t pad1[3];
  uint8_t rate;    // bits 0-6 a frame-rate index, bit 7 a flag
  uint8_t stream;  // 0 main, 1 second
  uint8_t pad2[2];
} rec_enc_config_t;
// The video input's attributes handed to rec_update_vin.
typedef struct rec_vin_attr {
  uint8_t a2, a3;          // bytes 2 and 3 of the caller's record
  uint16_t value;          // its 16-bit value at byte 10
  uint16_t width, height;  // the preview size
  uint8_t flag;
  uint8_t pad[3];
} rec_vin_attr_t;
int rec_store_encode_settings(rec_av_ctx_t *ctx, int stream, const rec_enc_config_t *cfg);
int rec_set_still_size(rec_av_ctx_t *ctx, const rec_enc_config_t *cfg);
int rec_set_raw_size(rec_av_ctx_t *ctx, const rec_enc_config_t *cfg);
int rec_update_vin(rec_av_ctx_t *ctx, const rec_vin_attr_t *attr);
int rec_preview_size(uint16_t *width, uint16_t *height);
uint32_t rec_get_free_space(void);  // KB on the active drive, 0 without one

// Slow shutter (0xba00202e): {enable, rate} with the records it touches.
typedef struct rec_slow_shutter_req {
  uint32_t enable, rate;
  rec_h264_encode_t *encode;
  uint8_t state, busy, ext_active, pad;
  uint32_t monitor[3];  // frame-rate, second, A/V sync
} rec_slow_shutter_req_t;
int rec_set_slow_shutter(rec_slow_shutter_req_t *req);

// ---- The mux manager's calls used by the recorders --------------------------------------

int mw_mmgr_init(void);

#ifdef __cplusplus
}
#endif
