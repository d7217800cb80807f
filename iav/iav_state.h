// The DSP interface's view of the DSP: its mode, the last status messages it
// reported (one copy for encode, one for decode), the tasks, flags and
// interrupt counters that serve it, and the accessors through which every
// other module reads that state.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

// IAV modes (low byte of iav_mode).
#define IAV_MODE_ENCODE 0
#define IAV_MODE_DECODE 1
#define IAV_MODE_NONE 3  // not booted or suspended
#define IAV_MODE_ENCODE_ALT 5
#define IAV_MODE_DECODE_ALT 6

// DSP operation modes (init block word 7).
enum dsp_op_mode_t : uint32_t { ENCODE_MODE = 0, DECODE_MODE = 1, RESET_MODE = 2, UNKNOWN_MODE = 3 };
enum dsp_enc_op_mode_t : uint8_t {
  STOP_V_ENC = 0,
  VIDEO_MODE = 1,
  SJPEG_MODE = 2,
  MJPEG_MODE = 3,
  FST3A_MODE = 4,
  RJPEG_MODE = 5,
  TIMER_MODE = 6,
  RAW_MODE = 7  // raw pictures into the raw object (slot 10)
};
enum dsp_enc_state_t : uint8_t {
  ENC_IDLE_STATE = 0,
  ENC_BUSY_STATE = 1,
  ENC_PAUSE_STATE = 2,
  ENC_FLUSH_STATE = 3,
  ENC_RJPEG_STOP = 4,
  ENC_RJPEG_RESUMABLE = 5,
  ENC_UNKNOWN_STATE = 6
};
enum dsp_dec_state_t : uint8_t {
  DEC_IDLE_STATE = 0,
  DEC_H264DEC_STATE = 1,
  DEC_H264DEC_IDLE_STATE = 2,
  DEC_TRANSITION_1_TO_0_STATE = 3,
  DEC_TRANSITION_1_TO_2_STATE = 4,
  DEC_JPEGSTILL_STATE = 5,
  DEC_TRANSITION_5_TO_0 = 6,
  DEC_MULTISCENE_STATE = 7,
  DEC_TRANSITION_7_TO_0_STATE = 8,
  DEC_UNKNOWN_STATE = 9
};
enum dsp_cap_state_t : uint8_t { CAP_IDLE_STATE = 0, CAP_BUSY_STATE = 1 };

const char *dsp_op_mode_name(uint32_t mode);  // the two boot names; "UNKNOWN_MODE" else
const char *dsp_enc_op_mode_name(uint32_t v);
const char *dsp_enc_state_name(uint32_t v);
const char *dsp_dec_state_name(uint32_t v);
const char *dsp_cap_state_name(uint32_t v);

typedef struct iav_state {
  uint32_t dec_bits_select;  // non-zero: decode status advances slot 3, else slot 9
  uint32_t iav_mode;
  uint32_t last_enc_pts;
  uint32_t av_start_pts;
  uint32_t vin_timeout_alt;
  uint32_t raw_addr_kept;
  uint32_t yuv_addr_kept;
} iav_state_t;
static_assert(sizeof(iav_state_t) == 28, "iav_state_t is seven words");

#define IAV_SLOT_OBJS 9
// Order of iav_ctx_t.slot_obj.
enum {
  IAV_CTX_AENC = 0,
  IAV_CTX_VENC,
  IAV_CTX_JENC,
  IAV_CTX_AAA,
  IAV_CTX_SLOT8,
  IAV_CTX_ADEC,
  IAV_CTX_VDEC,
  IAV_CTX_JDEC,
  IAV_CTX_VDEC2
};

typedef struct iav_ctx {
  uint8_t vin_state;
  uint8_t vin_flag;
  uint8_t vin_settled;
  uint8_t cyc_running;
  uint8_t vin_step;
  uint8_t pad0;
  int16_t cyc_id;
  uint32_t win1_on, win2_on;
  uint32_t last_err_count;
  uint32_t win1_hi, win1_lo, win2_hi, win2_lo;
  uint32_t vdsp_count;
  uint32_t code_irq_count;
  uint32_t vout_count;
  uint32_t enc_status_count;
  uint32_t dec_status_count;
  uint32_t stream_started;
  uint32_t timer_req;  // 0 none, 1 requested, 2 reached
  uint32_t switch_req, switch_to_dec, switch_to_enc;
  uint32_t av_trigger;  // 0 idle, 1 armed, 2 fire at the next encode message
  uint32_t av_window;
  int32_t illegal_sig_mbx;
  uint32_t vin_wd_count;
  uint32_t slot_obj[IAV_SLOT_OBJS];
  uint32_t latest_aaa_addr;
  uint32_t pts_gap_count;
  uint32_t vin_wd_reload;
} iav_ctx_t;

typedef struct iav_task_ctl {
  uint32_t vdsp_run;
  uint32_t vout_run;
  int16_t vdsp_task_id;
  int16_t vout_task_id;
  int16_t spare;
  int16_t vdsp_flag_id;
  int16_t vout_flag_id;
  int16_t iav_flag_id;
} iav_task_ctl_t;

typedef struct dsp_result_queue {
  uint32_t entry_size;
  uint32_t size;
  uint32_t read_pos;
  uint32_t base;
  uint32_t last;
} dsp_result_queue_t;
static_assert(sizeof(dsp_result_queue_t) == 20, "dsp_result_queue_t is five words");

// Byte offsets of the DSP's encode status message (one 128-byte entry).
enum : uint32_t {
  ENC_RES_NUM_CMDS = 0x0c,
  ENC_RES_AAA_FIFO = 0x10,
  ENC_RES_AAA_SIZE = 0x14,
  ENC_RES_RAW_W = 0x1c,
  ENC_RES_RAW_H = 0x20,
  ENC_RES_RAW_PITCH = 0x24,
  ENC_RES_RAW_ADDR = 0x38,
  ENC_RES_THUMB_Y = 0x3c,
  ENC_RES_THUMB_UV = 0x40,
  ENC_RES_THUMB_PITCH = 0x44,
  ENC_RES_ENC_Y = 0x48,
  ENC_RES_ENC_UV = 0x4c,
  ENC_RES_ENC_PITCH = 0x50,
  ENC_RES_PREV_Y = 0x54,
  ENC_RES_PREV_UV = 0x58,
  ENC_RES_PREV_PITCH = 0x5c,
  ENC_RES_TOTAL_H264 = 0x60,
  ENC_RES_TOTAL_JPEG = 0x64,
  ENC_RES_TOTAL_THUMB = 0x68,
  ENC_RES_OP_MODE = 0x6c,
  ENC_RES_STATE = 0x70,
  ENC_RES_CAP_STATE = 0x71,
  ENC_RES_PTS = 0x74,
  ENC_RES_ERROR = 0x78,
  ENC_RES_FADE = 0x7c
};
// Byte offsets of the DSP's decode status message.
enum : uint32_t {
  DEC_RES_NUM_CMDS = 0x0c,
  DEC_RES_CLOCK = 0x10,
  DEC_RES_PTS = 0x14,
  DEC_RES_JPEG_FRAMES = 0x18,
  DEC_RES_Y = 0x1c,
  DEC_RES_UV = 0x20,
  DEC_RES_BITS_RP = 0x24,
  DEC_RES_LUMA_SIZE = 0x28,
  DEC_RES_STATE = 0x2c,
  DEC_RES_ERROR = 0x30,
  DEC_RES_ERR_COUNT = 0x34,
  DEC_RES_DECODED = 0x38,
  DEC_RES_CHROMA_SIZE = 0x3c,
  DEC_RES_RS_PITCH = 0x40,
  DEC_RES_RS_W = 0x44,
  DEC_RES_RS_H = 0x46,
  DEC_RES_RS_Y = 0x48,
  DEC_RES_RS_UV = 0x4c,
  DEC_RES_JPEG_Y = 0x50,
  DEC_RES_JPEG_UV = 0x54,
  DEC_RES_JPEG_PITCH = 0x58,
  DEC_RES_JPEG_W = 0x5c,
  DEC_RES_JPEG_H = 0x60,
  DEC_RES_CAPTURES = 0x64
};
#define DSP_RESULT_ENTRY_SIZE 0x80u
#define DSP_RESULT_QUEUE_SIZE 0x800u

typedef struct dsp_enc_msg {
  uint32_t num_cmds, aaa_data_fifo, aaa_data_size, h264_bits_fifo, h264_bits_size;
  uint32_t jpeg_bits_fifo, jpeg_bits_size, raw_pic_addr, thumbnail_pic_y_addr;
  uint32_t thumbnail_pic_uv_addr, thumbnail_pic_y_pitch, encode_y_pic_addr, encode_uv_pic_addr;
  uint32_t encode_yuv_pitch, preview_y_pic_addr, preview_uv_pic_addr, preview_yuv_pitch;
  uint32_t total_pic_encoded_h264_mode, total_pic_encoded_jpeg_mode;
  uint32_t total_thumbnail_encoded_jpeg_mode;
  uint8_t encode_op_mode, prev_op_mode, state, pre_state, capture_state, pad[3];
  uint32_t h264_pic_counter, jpeg_pic_counter, thumb_pic_counter, total_still_pic_counter;
  uint32_t over_thresh_flg, pts_value, error_code, fade_in_out_gain;
  uint32_t raw_pic_pitch, raw_pic_width, raw_pic_height;
} dsp_enc_msg_t;
static_assert(sizeof(dsp_enc_msg_t) == 0x84, "dsp_enc_msg_t is 0x84 bytes");

typedef struct dsp_dec_msg {
  uint32_t num_cmds, latest_clock_counter, latest_pts, jpeg_frame_count;
  uint32_t yuv422_y_addr, yuv422_uv_addr, h264_bits_fifo, jpeg_bits_fifo;
  uint8_t state, pre_state, pad[2];
  uint32_t error_status, total_error_count, decode_count, decoded_pic_number;
  uint32_t bits_fifo_length, jpeg_thumbnail_size, jpeg_rescale_pitch;
  uint16_t jpeg_rescale_width, jpeg_rescale_height;
  uint32_t jpeg_rescale_y_addr, jpeg_rescale_uv_addr, jpeg_y_addr, jpeg_uv_addr;
  uint32_t jpeg_pitch, jpeg_width, jpeg_height, jpeg_capture_count;
} dsp_dec_msg_t;
static_assert(sizeof(dsp_dec_msg_t) == 0x64, "dsp_dec_msg_t is 0x64 bytes");

// Out-records of the accessors.
typedef struct iav_raw_pic_info {
  uint32_t addr, pitch, width, height;
} iav_raw_pic_info_t;
typedef struct iav_thumb_pic_info {
  uint32_t y_addr, uv_addr, pitch;
} iav_thumb_pic_info_t;
typedef struct iav_pic_addr {
  uint32_t y_addr, uv_addr;
} iav_pic_addr_t;
typedef struct iav_yuv_pic_info {
  uint32_t y_addr, uv_addr, pitch;
} iav_yuv_pic_info_t;
typedef struct iav_jpeg_pic_info {
  uint32_t y_addr, uv_addr, pitch, width, height;
} iav_jpeg_pic_info_t;
typedef struct iav_rescale_info {
  uint32_t pitch;
  uint16_t width, height;
  uint32_t y_addr, uv_addr;
} iav_rescale_info_t;

// Flag bits.
#define IAV_VDSP_FLG_WAKE 0x1u
#define IAV_VOUT_FLG_WAKE 0x10u
#define IAV_FLG_ENC_END 0x8u
#define DSP_FLG_SWITCH_DONE 0x20u
#define DSP_FLG_TIMER_MODE 0x40u

// The single records (the status handling, the interrupts and the boot
// write them; other modules read them only through the accessors).
extern iav_state_t iav_state;
extern iav_ctx_t iav_ctx;
extern iav_task_ctl_t iav_task_ctl;
extern dsp_result_queue_t dsp_result_queue;
extern dsp_enc_msg_t dsp_enc_msg;
extern dsp_dec_msg_t dsp_dec_msg;

// Back to the state at load (a power cycle of the board restores it too).
void iav_state_reset(void);

uint32_t iav_get_dsp_mode(void);
void iav_set_dsp_mode(uint32_t mode);
uint32_t iav_get_enc_op_mode(void);
uint32_t iav_get_enc_state(void);
uint32_t iav_get_dec_state(void);
uint32_t iav_get_capture_state(void);
int iav_set_result_queue(uint32_t entry_size, uint32_t size, uint32_t base);

uint32_t iav_get_aaa_data_addr(void);
// The raw picture of the last still capture (kept when the DSP's message
// no longer reports it), 0 before any.
uint32_t iav_get_raw_pic_addr(void);
// The encode picture (luma, chroma) of the last still capture, kept when
// the DSP withdraws it; 0 before any.
void iav_get_still_encode_pic(iav_pic_addr_t *out);
// The same with the pitch of its planes as the DSP gave it with them.
void iav_get_still_encode_pic_info(iav_yuv_pic_info_t *out);
extern uint32_t iav_last_still_enc_pitch;
extern iav_pic_addr_t iav_last_still_enc_pic;
void iav_get_raw_pic_info(iav_raw_pic_info_t *out);
// The last still capture's raw picture record (address, pitch, width,
// height), kept when the DSP withdraws it; zeros before any.
void iav_get_last_raw_pic_info(iav_raw_pic_info_t *out);
extern iav_raw_pic_info_t iav_last_raw_pic;
void iav_get_thumbnail_pic_info(iav_thumb_pic_info_t *out);
void iav_get_thumbnail_pic_addr(iav_pic_addr_t *out);
uint32_t iav_get_total_h264_encoded(void);
uint32_t iav_get_total_jpeg_encoded(void);
void iav_get_encode_pic_info(iav_yuv_pic_info_t *out);
void iav_get_preview_pic_info(iav_yuv_pic_info_t *out);
uint32_t iav_get_enc_pts_value(void);
uint32_t iav_get_last_enc_pts(void);
uint32_t iav_get_fade_gain(void);
uint32_t iav_get_latest_pts(void);
uint32_t iav_get_decoded_pic_number(void);
void iav_get_dec_pts_clock(uint32_t *pts_out, uint32_t *clock_out);
void iav_get_dec_yuv_addr(iav_pic_addr_t *out);
void iav_get_jpeg_dec_pic_info(iav_jpeg_pic_info_t *out);
int iav_get_jpeg_rescale_info(iav_rescale_info_t *out);
uint32_t iav_get_dec_error_count(void);
uint32_t iav_peek_latest_pts(void);

int iav_set_dec_window(uint32_t pts, uint32_t margin, uint32_t enable);
int iav_set_dec_window_lead(uint32_t pts, uint32_t span, uint32_t enable);
void iav_arm_av_start(void);
void iav_arm_av_start_at(uint32_t pts, uint32_t window);
int iav_register_illegal_signal_id(int32_t queue);
void iav_set_state_word0(uint32_t v);
void iav_set_vin_flag(uint32_t v);
void iav_set_vin_state(uint32_t s);
void iav_set_vin_timeout(uint32_t which, uint32_t count);
void iav_reset_irq_counters(void);
int iav_set_flag(FLGPTN bits);
int iav_clr_flag(FLGPTN bits);
int iav_wait_flag(FLGPTN bits);
int iav_dump_dsp_msg(void);
