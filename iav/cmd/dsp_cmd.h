// DSP command builders: one function per command of the DSP's command set.
// Each clears a 128-byte record, fills it field by field, hands it to the
// command path (or the default command list while the default configuration
// is on), logs it and returns the send result.
#pragma once

#include <stdint.h>

// Command codes.
enum : uint32_t {
  // Every code fits in 16 bits and is non-zero. issue writes it with u16 into the first two bytes
  // of a record, and takes a zero there to mean that no code has been set yet.
  DSP_CMD_H264_ENCODE_SETUP = 0x1002,
  DSP_CMD_JPEG_ENCODE_SETUP = 0x1003,
  DSP_CMD_H264_DECODE_SETUP = 0x1004,
  DSP_CMD_JPEG_DECODE_SETUP = 0x1005,
  DSP_CMD_RESET_OPERATION = 0x1006,
  DSP_CMD_VIDEO_OUTPUT_RESTART = 0x1007,
  DSP_CMD_VIN_TIMER_MODE = 0x1008,
  DSP_CMD_CHIP_SELECT = 0x1009,
  DSP_CMD_HD_ECHO_SETUP = 0x100a,
  DSP_CMD_SYSTEM_INFO_SETUP = 0x100b,
  DSP_CMD_VOUT_SWITCH_IN_EIS = 0x100c,
  DSP_CMD_SENSOR_INPUT_SETUP = 0x2001,
  DSP_CMD_RGB_GAIN_ADJUST = 0x2002,
  DSP_CMD_VIGNETTE_COMPENSATION = 0x2003,
  DSP_CMD_AAA_STATS_SETUP = 0x2004,
  DSP_CMD_LUMA_SHARPEN_SETUP = 0x2005,
  DSP_CMD_RGB_TO_RGB_SETUP = 0x2006,
  DSP_CMD_RGB_TO_YUV_SETUP = 0x2007,
  DSP_CMD_GAMMA_TABLE_SETUP = 0x2008,
  DSP_CMD_NOISE_FILTER_SETUP = 0x2009,
  DSP_CMD_BAD_PIXEL_CORRECT_SETUP = 0x200a,
  DSP_CMD_VIDEO_FADE_SETUP = 0x200b,
  DSP_CMD_CFA_LEAKAGE_FILTER_SETUP = 0x200c,
  DSP_CMD_MCTF_STRENGTH = 0x200d,
  DSP_CMD_SLOW_SHUTTER_UPSAMPLING = 0x200e,
  DSP_CMD_SENSOR_REPEAT_FRAME = 0x200f,
  DSP_CMD_VIDEO_PREPROC = 0x3001,
  DSP_CMD_FAST_AAA_CAPTURE = 0x3002,
  DSP_CMD_H264_ENCODE = 0x3004,
  DSP_CMD_H264_ENCODE_STOP = 0x3007,
  DSP_CMD_STILL_CAPTURE = 0x4001,
  DSP_CMD_STILL_PROC_FROM_MEM = 0x4002,
  DSP_CMD_MJPEG_CAPTURE = 0x4006,
  DSP_CMD_VIDEO_FADE = 0x4007,
  DSP_CMD_MJPEG_WITH_H264 = 0x4008,
  DSP_CMD_JPEG_WITH_H264 = 0x400a,
  DSP_CMD_CAVLC_RESULTS_REPORT = 0x4011,
  DSP_CMD_OSD_BLEND = 0x4013,
  DSP_CMD_INTERVAL_CAPTURE = 0x4014,
  DSP_CMD_RAW_CAPTURE = 0x4016,
  DSP_CMD_H264_DECODE = 0x5002,
  DSP_CMD_JPEG_DECODE = 0x5003,
  DSP_CMD_RESCALE_POSTPROC = 0x5005,
  DSP_CMD_H264_BITS_FIFO_UPDATE = 0x5006,
  DSP_CMD_H264_PLAYBACK_SPEED = 0x5007,
  DSP_CMD_H264_TRICKPLAY = 0x5008,
  DSP_CMD_H264_DECODE_STOP = 0x5009,
  DSP_CMD_MULTI_SCENE_DECODE = 0x5010,
  DSP_CMD_CAPTURE_VIDEO_PICTURE = 0x5011,
  DSP_CMD_JPEG_DECODE_FREEZE = 0x5012,
  DSP_CMD_CAPTURE_STILL_PICTURE = 0x5014,
  DSP_CMD_MULTI_SCENE_SETUP = 0x5015,
  DSP_CMD_CFA_NOISE_FILTER = 0xf001,
  DSP_CMD_DIGITAL_GAIN_SAT_LEVEL = 0xf002,
  DSP_CMD_CHROMA_MEDIAN_FILTER = 0xf003,
  DSP_CMD_LUMA_DIRECTION_FILTER = 0xf004,
  DSP_CMD_LUMA_SHARPNESS = 0xf005,
  DSP_CMD_MAIN_RESAMPLER_BANDWIDTH = 0xf006,
  DSP_CMD_CFA_RESAMPLER_BANDWIDTH = 0xf007,
  DSP_CMD_DEBUG_0 = 0xff00,
  DSP_CMD_DEBUG_1 = 0xff01,
  DSP_CMD_SPECIAL = 0xff03,
  // dsp_cmd_aaa_stats_debug sends this code and the next one as a pair from a single caller
  // record, this one first.
  DSP_CMD_AAA_STATS_DEBUG1 = 0xff04,
  DSP_CMD_AAA_STATS_DEBUG2 = 0xff05,
  DSP_CMD_BAD_PIXEL_MASK_CROP = 0xff06,
  DSP_CMD_SWITCH_VOUT_IN_ENCODING = 0xff07,
  // Enable and disable share this code. The record carries the whole mask as it stands after the
  // change, so a disable is the same command with fewer bits set.
  DSP_CMD_NO_DELAY = 0xff08,
  DSP_CMD_RATE_CONTROL = 0xff09,
  DSP_CMD_FF0A = 0xff0a
};

// The DSP's view of a DRAM address: bits 28-31 cleared.
constexpr uint32_t dsp_addr(uint32_t arm) { return arm & 0x0fffffffu; }
// Gives the DSP address of a CPU pointer: cut to 32 bits, then passed through dsp_addr. 0xc1234560
// becomes 0x01234560, and null gives 0.
uint32_t dsp_addr_of(const void *p);

// State shared by all builders: the outcome of the last send, the log switches and the no-delay
// area. The no-delay fields belong together, since a slot may be written only when no_delay_ready
// is set and the slot's bit is in the mask.
typedef struct dsp_cmd_state {
  // Bit i enables slot i: 0x1 Bayer pattern, 0x2 EIS crop, 0x4 white balance gain, 0x8 bad pixel
  // correction.
  uint8_t no_delay_mask;
  // Set by issue on each send, and to -1 when a no-delay command is held back for want of its
  // area.
  int32_t last_result;
  // Logging needs exactly 1 here, as in idsp_log_on; another non-zero value leaves it off.
  uint32_t cmd_log_on;
  uint32_t idsp_log_on;
  uint32_t bits_update_count;
  // Becomes 1 once the area is allocated, zeroed and split into slots. Later enables then reuse
  // that area.
  uint32_t no_delay_ready;
  // Four addresses 32 bytes apart in one area, null until the first successful enable.
  uint8_t *no_delay_slot[4];
} dsp_cmd_state_t;
extern dsp_cmd_state_t dsp_cmd_state;

// Shared parameter buffers the builders hand to the DSP by address.
typedef struct dsp_param_bufs {
  // Allocated first, and its being non-null is what makes dsp_param_bufs_init return early.
  uint8_t *quant_matrix;   // 128 bytes
  uint8_t *tone_curve[3];  // 512 bytes each
  uint8_t *vignette_a[4];  // 2048 bytes each
  // The same size as vignette_a, 2048 bytes each.
  uint8_t *vignette_b[4];
} dsp_param_bufs_t;
extern dsp_param_bufs_t dsp_param_bufs;
// Allocates the twelve buffers with 32-byte alignment. Gives 0, or -1 when an allocation fails; a
// call that finds quant_matrix already set gives 0 and allocates nothing.
int dsp_param_bufs_init(void);
// Zeroes both the command state and the buffer pointers. After it, dsp_param_bufs_init has to run
// again before the buffers are used, both logs are off, and the no-delay writers refuse until the
// next enable.
void dsp_cmd_state_reset(void);

// ---- System commands --------------------------------------------------------
int dsp_cmd_h264_encode_setup(const void *rec);  // 68-byte set-up record
int dsp_cmd_jpeg_encode_setup(const void *rec, int flag);
int dsp_cmd_h264_decode_setup(const void *rec);  // 52-byte record
int dsp_cmd_jpeg_decode_setup(const void *rec);  // object id, three words, three bytes
int dsp_cmd_jpeg_decode_setup_reset(void);
int dsp_cmd_reset_operation(void);
int dsp_cmd_video_output_restart(uint32_t arg);
int dsp_cmd_vin_timer_mode(const void *rec);  // byte 0: timer_scaler
int dsp_cmd_chip_select(int chip_type);
int dsp_cmd_hd_echo_setup(uint32_t enable);
int dsp_cmd_system_info_setup(const void *rec);
int dsp_cmd_vout_switch_in_eis(uint32_t enable);
// Commands this DSP does not offer: nothing is sent, -1.
int dsp_cmd_unsupported(void);
int dsp_cmd_unsupported_02(uint32_t module, uint32_t level);

// ---- Image pipeline and filters --------------------------------------------
int dsp_cmd_sensor_input_setup(const void *rec);
int dsp_cmd_rgb_gain_adjust(const void *rec);
int dsp_cmd_vignette_compensation(const void *rec);
int dsp_cmd_aaa_stats_setup(const void *tiles, const void *enables);
int dsp_cmd_luma_sharpen_setup(uint32_t strength);
int dsp_cmd_rgb_to_rgb_setup(const void *rec);
int dsp_cmd_rgb_to_yuv_setup(const void *rec);
int dsp_cmd_gamma_table_setup(const void *rec);
int dsp_cmd_noise_filter_setup(uint32_t strength);
int dsp_cmd_bad_pixel_correct_setup(const void *rec);
int dsp_cmd_video_fade_setup(const void *rec);
int dsp_cmd_cfa_leakage_filter_setup(const void *rec);
int dsp_cmd_mctf_strength(const void *rec);
int dsp_cmd_slow_shutter_upsampling(uint32_t rate);
int dsp_cmd_sensor_repeat_frame(uint32_t n);
int dsp_cmd_cfa_noise_filter(const void *rec);
int dsp_cmd_digital_gain_sat_level(const void *rec);
int dsp_cmd_chroma_median_filter(const void *rec);
int dsp_cmd_luma_direction_filter(const void *rec);
int dsp_cmd_luma_sharpness(const void *rec);
int dsp_cmd_main_resampler_bandwidth(uint32_t luma, uint32_t chroma);
int dsp_cmd_cfa_resampler_bandwidth(uint32_t strength);

// ---- Video encode ------------------------------------------------------------
int dsp_cmd_video_preproc(const void *rec);
int dsp_cmd_fast_aaa_capture(const void *rec);
int dsp_cmd_h264_encode(const void *rec);       // 68-byte encode record
int dsp_cmd_h264_encode_stop(const void *rec);  // {chan_id, stream_id, stop_method}
uint8_t dsp_vdsp_int_factor(uint32_t vin_frame_rate);

// ---- Still, JPEG and OSD -----------------------------------------------------
int dsp_cmd_still_capture(const void *rec, int flag);
int dsp_cmd_still_proc_from_mem(const void *rec);
int dsp_cmd_mjpeg_capture(const void *rec);
int dsp_cmd_video_fade(const void *rec);
int dsp_cmd_mjpeg_with_h264(const void *rec);
int dsp_cmd_jpeg_with_h264(const void *rec);
int dsp_cmd_cavlc_results_report(uint32_t slot, const uint32_t (*slot_bits)[4], const uint32_t *slot_total);
int dsp_cmd_osd_blend(const void *rec);
int dsp_cmd_interval_capture(uint32_t action, uint32_t num_of_frame);
// Raw capture record {raw object id, width, height (16-bit), frames,
// frame divider (16-bit)}: the object's descriptor ring goes to the DSP.
int dsp_cmd_raw_capture(const void *rec);

// ---- Decode ------------------------------------------------------------------
int dsp_cmd_h264_decode(const void *rec);
int dsp_cmd_jpeg_decode(const void *rec);
int dsp_cmd_rescale_postproc(const void *rec);
int dsp_cmd_h264_bits_fifo_update(uint32_t start, uint32_t end, uint32_t third);
int dsp_cmd_h264_playback_speed(const void *rec);
int dsp_cmd_h264_trickplay(const void *rec);
int dsp_cmd_h264_decode_stop(const void *rec);
int dsp_cmd_multi_scene_decode(const void *rec);
int dsp_cmd_capture_video_picture(const void *rec);
int dsp_cmd_jpeg_decode_freeze(uint32_t if_freeze);
int dsp_cmd_capture_still_picture(const void *rec);
int dsp_cmd_multi_scene_setup(const void *rec);

// ---- Debug, special and no-delay --------------------------------------------
int dsp_cmd_debug_0(const void *addr);
int dsp_cmd_debug_1(const void *addr);
// The three words go out unchanged at offsets 4, 8 and 12. A caller that passes an address here
// must convert it with dsp_addr_of first if the DSP form is wanted.
int dsp_cmd_special(uint32_t p0, uint32_t p1, uint32_t p2);
// Reads 130 packed bytes and sends two commands. A failure of the first is returned at once and
// the second is not sent.
int dsp_cmd_aaa_stats_debug(const void *rec);
// Record: enable in byte 0, horizontal offset in bytes 2-3, vertical offset in bytes 4-5, both
// little-endian. Byte 1 is not read.
int dsp_cmd_bad_pixel_mask_crop(const void *rec);
int dsp_cmd_switch_vout_in_encoding(uint32_t enable);
// Adds bits to those already enabled, allocating the area on first use. With the mask at 0x1,
// passing 0x4 sends 0x5.
int dsp_cmd_enable_no_delay(uint8_t bits);
// Removes only the given bits and sends what is left, even when that is 0. Gives -1 with nothing
// sent if the area was never allocated.
int dsp_cmd_disable_no_delay(uint8_t bits);
// Only the low byte of sel reaches the record, so 0x100 is sent as 0.
int dsp_cmd_rate_control(uint32_t sel);
// Unlike its neighbours it does not pass the send result on: 0 stays 0, and any other result
// becomes -1.
int dsp_cmd_ff0a(uint32_t value);
// The four writers from here on send no command: they store words straight into their slot of the
// no-delay area, and give -1 without writing when that slot is not enabled. This one takes one
// word.
int dsp_no_delay_bayer_pattern(const uint32_t *rec);
// Six words: x and y direction, EIS vector x and y, then the maximum input width and height.
int dsp_no_delay_eis_crop(const uint32_t *rec);
// Four words in the order red, even-row green, odd-row green, blue; the slot holds the two greens
// the other way round.
int dsp_no_delay_wb_gain(const uint32_t *rec);
// Four words: mask address, row count, pitch per row, column count. They are stored as given, the
// address included.
int dsp_no_delay_bad_pixel(const uint32_t *rec);
// The start of the area, which is also slot 0; null before the first successful enable.
uint8_t *dsp_get_no_delay_area(void);
