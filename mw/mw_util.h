// Middleware utilities: memory blocks from the kernel pools and the DSP
// buffer pool, UTF-16 strings, JPEG quantisation tables, the callback list
// and the transfer-speed arithmetic the streams share.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MW_POOL_HEAP 1
#define MW_POOL_NON_HEAP 2
#define MW_POOL_DSP 0xffff
#define MW_MPL_ALIGN 32

// Request record of system command MW_SYS_MPL_GET.
typedef struct mw_mpl_req {
  void *aligned;  // out
  void *raw;      // out; (void *)-1 on input: no alignment
  uint32_t size;
} mw_mpl_req_t;
static_assert(sizeof(mw_mpl_req_t) == 12, "mw_mpl_req_t is three words");

// raw_inout null or pointing at (void *)-1: exactly size bytes into
// *aligned; otherwise size + 32 bytes into *raw_inout, *aligned 32-aligned
// inside. 0 or -1 (printed).
int mw_mpl_get(int pool, void **aligned_out, void **raw_inout, uint32_t size);
int mw_mpl_rel(int pool, void *block);
int32_t mw_mpl_chk(int pool);

// UTF-16 strings, terminated by 0.
uint32_t mw_wcslen(const uint16_t *s);
uint16_t *mw_wcscpy(uint16_t *dst, const uint16_t *src);
uint16_t *mw_wcsncpy(uint16_t *dst, const uint16_t *src, uint32_t n);
uint16_t *mw_wcscat(uint16_t *dst, const uint16_t *src);
uint16_t *mw_wcsncat(uint16_t *dst, const uint16_t *src, uint32_t n);
uint16_t *mw_wcschr(const uint16_t *s, uint16_t c);
uint16_t *mw_wcsrchr(const uint16_t *s, uint16_t c);
uint16_t *mw_wcsstr(const uint16_t *s, const uint16_t *sub);
int mw_wcscmp(const uint16_t *a, const uint16_t *b);
int mw_wcsncmp(const uint16_t *a, const uint16_t *b, uint32_t n);
int mw_wcsicmp(const uint16_t *a, const uint16_t *b);
int mw_wcsicmp2(const uint16_t *a, const uint16_t *b);
int mw_wcsnicmp(const uint16_t *a, const uint16_t *b, uint32_t n);
int32_t mw_wcstoi(const uint16_t *s);
int mw_wcscat_num(uint16_t *dst, int32_t number, int width);
int mw_str_to_wcs(uint16_t *dst, const char *src);
char *mw_wcs_to_str(char *dst, const uint16_t *src);
uint16_t *mw_wcstok(uint16_t *s, const uint16_t *sep);
void mw_wcs_print(const uint16_t *s);

// 128 bytes: luminance then chrominance, zig-zag order.
void mw_jpeg_make_qtable(uint8_t *dst, int quality);

// Callback list of four records.
typedef struct mw_cb_rec {
  void (*fn1)(void *self, uint32_t arg);
  uint32_t arg1;
  void (*fn2)(void *self, uint32_t arg);
  uint32_t arg2;
} mw_cb_rec_t;
int mw_cb_list_add(mw_cb_rec_t *rec);
int mw_cb_list_remove(mw_cb_rec_t *rec);
int mw_cb_list_call(int kind);

// Firmware update from a package file with its completion event: done
// (MW_EVENT_ASYNC_DONE) on 0, failed (MW_EVENT_ASYNC_FAIL) on a negative result; the result.
int mw_firmware_update(uint32_t mode, const uint16_t *path);

// Bytes per second of bytes moved in ms milliseconds; a measurement that
// took no measurable time counts as one millisecond.
uint32_t mw_speed_bps(uint32_t bytes, uint32_t ms);

// Current system time in milliseconds (low 32 bits); -1 when the clock
// cannot be read.
int mw_time_ms(uint32_t *ms);

int mw_nop(void);
int mw_unsupported(void);

// Waits for the end of the current beep: up to 500 polls 10 ms apart, then
// "mw_wait_beep_done(): Cannot wait beep done!!". 0.
int mw_wait_beep_done(void);

// Pass-throughs to the application event services and the audio codec,
// output and beep controls; 0, or the callee's result where it has one.
int mw_app_msg_rcv(uint32_t *event);
int mw_app_timer_start(uint32_t n, int period_ms);
int mw_app_timer_stop(uint32_t n);
// Stops every HMI timer, so that no timer event follows (before power-off): 0.
int mw_timer_op(void);
int mw_key_filter_enable(void);
int mw_key_filter_disable(void);
int mw_button_timeout_mode(uint32_t ms);
int mw_audio_set_dac_mode(uint32_t mode);
int mw_audio_set_out_path(uint32_t path);
// The application's names of the codec mode and output-path calls (DAC off,
// the setting, DAC on).
static inline int mw_audio_set_volume(uint32_t n) { return mw_audio_set_dac_mode(n); }
static inline int mw_audio_set_adda_reg(uint32_t route) { return mw_audio_set_out_path(route); }
int mw_audio_codec_f(void);
int mw_audio_codec_e(void);
int mw_aout_set_volume(uint32_t volume);
int mw_audio_bypass(uint32_t on);
int mw_audio_codec_d(uint32_t on);
int mw_audio_codec_c(uint32_t on);
int mw_audio_codec_b(uint32_t on);
int mw_audio_codec_a(uint32_t on);
int mw_beep_play(uint32_t id);
// The application's name of the beep at volume 100.
static inline int mw_audio_set_level(uint32_t kind) { return mw_beep_play(kind); }
int mw_beep_play_blocked(uint32_t id);
int mw_audio_done(void);
int mw_wait_beep_done_stop(void);
int mw_audio_set_pll_mode(uint32_t mode, uint32_t w1, uint32_t w2, uint32_t w3);
int mw_spdif_rx_detect(uint32_t poll_ms);
int mw_ext_audio_clk_on(void);
int mw_ext_audio_clk_off(void);

// Software scaler request of MW_SYS_SOFT_SCALE: fifteen words.
typedef struct mw_scale_req {
  uint8_t *src;
  uint32_t src_w, src_h;
  uint8_t *dst;
  uint32_t dst_w, dst_h;
  uint32_t sx, sy, sw, sh;  // source rectangle
  uint32_t dx, dy, dw, dh;  // destination rectangle
  uint32_t layout;          // 0, 1: luma then chroma planes; 2: one plane
} mw_scale_req_t;
static_assert(sizeof(mw_scale_req_t) == 60, "the scaler request is fifteen words");

// Nearest-neighbour scaling of one rectangle into another; 0 or -1.
int mw_scale_image(const mw_scale_req_t *req);

#ifdef __cplusplus
}
#endif
