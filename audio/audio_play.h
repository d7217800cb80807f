// The playback calls of the audio control API, the playback configuration,
// the decode flow memory, and the player event bits the decode and output
// tasks raise.
#pragma once

#include <stdint.h>

typedef struct audio_dec_cfg {
  uint8_t type;   // audio type code
  uint8_t bs_id;  // bit-stream object of the playback
  uint8_t mode;   // 0 frame mode, 1 stream mode
  uint8_t aac_format;
  uint8_t out_mode;  // 0, 1 insert samples, 2 drop samples
  uint8_t pll_mode;
  uint32_t out_count;
  uint32_t sample_rate;
  uint8_t pcm_layout;
  uint32_t cfg_word;
  uint8_t channels;
  // AC-3 decoder parameters: six bytes, three 16-bit, three 32-bit, a byte.
  uint8_t ac3_b[6];
  uint16_t ac3_h[3];
  uint32_t ac3_w[3];
  uint8_t ac3_last;
  uint16_t fade_in, fade_out;
  uint32_t adpcm_frame_len;
  uint32_t prefill_ms;
} audio_dec_cfg_t;

// Messages between the decode and output tasks.
enum : uint16_t {
  ADEC_MSG_SETUP = 0x100,
  ADEC_MSG_START = 0x101,
  ADEC_MSG_EXIT = 0x103,
  ADEC_MSG_DECODE = 0x104,
  ADEC_MSG_RESUME = 0x106,
  ADEC_MSG_START_DUAL = 0x109,
  ADEC_MSG_RESET = 0x10a,
  AOUT_MSG_SETUP = 0x400,
  AOUT_MSG_STAGE = 0x401,
  AOUT_MSG_STOP = 0x403,
  AOUT_MSG_EXIT = 0x404,
  AOUT_MSG_BEEP = 0x405,
  AOUT_MSG_MUTE = 0x407,
  AOUT_MSG_UNMUTE = 0x408,
  AOUT_MSG_RESET = 0x409,
  AOUT_MSG_PAUSE = 0x40a,
  ADEC2AOUT_FRAME = 0x1400,
  ADEC2AOUT_START = 0x1401,
  ADEC2AOUT_START_DUAL = 0x1402,
  ADEC2AOUT_EOS = 0x1403,
  ADEC2AOUT_RESUME = 0x1404,
  AOUT2ADEC_STOP = 0x4100,
  AOUT2ADEC_TAKEN = 0x4101,
  AOUT2ADEC_STOPPED = 0x4102,
  AOUT2ADEC_ENTER_DUAL = 0x4103,
  AOUT2ADEC_LEAVE_DUAL = 0x4104,
  AOUT2ADEC_DECODE = 0x4105,
  AOUT2ADEC_PAUSED = 0x4106,
};

// Player event bits: decode ended or started in step with the video,
// audio-only start (also a failed stream start), stream-mode decode stopped.
#define AUDIO_PLYR_EVT_DECODE 0x10u
#define AUDIO_PLYR_EVT_AUDIO_ONLY 0x100u
#define AUDIO_PLYR_EVT_STREAM_FAIL 0x100u
#define AUDIO_PLYR_EVT_STREAM_STOP 0x200u
// The player installs the function that raises its event bits.
typedef void (*audio_plyr_evt_fn_t)(uint32_t bits);
void audio_set_plyr_evt_fn(audio_plyr_evt_fn_t fn);
void audio_plyr_evt(uint32_t bits);

#ifdef __cplusplus
extern "C" {
#endif

// 0, or -1 when a playback is running or the flow memory is short.
int audio_play_setup(const void *cfg);
void audio_decode_hook(void);
int audio_decode_start(void);
int audio_decode_start_resume(void);
int audio_decode_stop(void);
int audio_decode_stop_fade(void);
int audio_decode_stop_soft(void);
int audio_decode_pause(void);
// 0, or 1 when the tasks did not reach idle in time (they are reset and the
// output ring stopped before the flow memory goes back).
int audio_decode_exit(void);
int audio_decode_request(void);
int audio_decode_chksta_rdy(void);
int audio_decode_chksta_pause(void);
int audio_decode_chksta_run(void);
int audio_decode_wait_idle(void);
int audio_decode_wait_settled(void);
int audio_decode_not_ready(void);
int audio_decode_not_paused(void);
int audio_decode_not_running(void);
int audio_decode_is_busy(void);
uint32_t adec_get_undecoded_size(uint32_t bs_id);
uint32_t audio_get_out_pts(void);
int audio_dec_mute_on(void);
int audio_dec_mute_on_nowait(void);
int audio_dec_mute_off(void);
int audio_dec_mute_off_nodac(void);

void adec_flow_mem_alloc(void);
void adec_flow_mem_free(void);
void beep_flow_mem_alloc(uint32_t frame_len, int mode);
void beep_flow_mem_free(void);

#ifdef __cplusplus
}
#endif
