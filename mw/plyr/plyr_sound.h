// Sound pipe: the sound player's record, shared by its flow side (states,
// open, close, play commands, in the FLOW CTRL task) and its demultiplexer
// (feeding the audio bit-stream object from the file, in the DeMux task).
#pragma once

#include <stdint.h>

#include "audio/audio_play.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_sound.h"
#include "mw/plyr/plyr.h"

#define PLYR_SOUND_FORMATS 10
#define PLYR_SOUND_MAX_FRAMES 64
#define PLYR_SOUND_TICK_MS 200
#define PLYR_SOUND_DESC_LOW 8  // descriptors left that ask for a feed

// Play states.
enum : int32_t {
  PS_NONE = 0,
  PS_STOPPED = 1,  // nothing open
  PS_OPENED = 2,
  PS_PLAY = 3,
  PS_PAUSE = 4,
  PS_SUSPENDED = 0x90,  // parked for a video-output change
};

// Tokens of the player event flag the sound pipe uses.
#define PLYR_TOKEN_SOUND 0x20u

// Events to the application.
#define PS_EVT_END 0x40040001u
#define PS_EVT_HALTED 0x40040004u
#define PS_EVT_OPENED_CMD 0x40040003u

// Flow commands of the sound pipe.
#define PS_CMD_VOUT_WAIT 0xc000040eu
#define PS_CMD_VOUT_DONE 0xc000040fu
#define PS_CMD_VOUT_CANCEL 0xc0000410u
#define PS_CMD_OPEN 0xc0000425u
#define PS_CMD_PLAY 0xc0000428u
#define PS_CMD_PLAY_SPEED 0xc0000429u
#define PS_CMD_PAUSE 0xc000042au
#define PS_CMD_STOP 0xc000042bu
#define PS_CMD_END 0xc000042cu

// DeMux messages of the sound pipe.
#define PS_DMX_ARM 0xc0000807u
#define PS_DMX_OPEN 0xc000080cu
#define PS_DMX_STEP 0xc000080du
#define PS_DMX_FEED 0xc000080eu
#define PS_DMX_CLOSE 0xc000080fu
#define PS_DMX_DESC_LOW 0x50000010u
#define PS_DMX_STREAM_STOP 0x50000024u

// The audio output settings (0xc0000211): the channel setting of AC-3
// (0 or 2 stereo, 1 mono, 7 six channels) and whether the low-frequency
// channel is added.
struct plyr_sound_aout {
  uint8_t channels;
  uint8_t lfe;
  uint8_t pad[2];
};

struct plyr_sound_demux {
  uint32_t initialised;
  int16_t mutex;
  const fmt_ops_t *fmt;
  fmt_handle_t *handle;
  uint32_t feed_count;
  fmt_sound_ctx_t *info;
  const mw_stream_ops_t *stream_ops;  // the file stream the format reads
  ctx_stream_t *stream;
  uint32_t armed, generation;
  uint32_t open_word;
  uint32_t failed;  // the last open found no format or could not open it
};

struct plyr_sound_rec {
  plyr_inst_hdr_t hdr;
  uint8_t pipe_state;  // 0 idle, 7 play; token 0x1
  int32_t pending_resets;
  uint32_t open_in_progress;
  int32_t play_state;  // token 0x20
  int32_t saved_state;
  fmt_sound_ctx_t *info;
  int32_t cyc;  // the descriptor-check tick, 0 none
  audio_dec_cfg_t setup;
  int32_t mem_limit;  // -1 none
  uint32_t mem_floor;
  int32_t aobj;  // -1 none
  uint32_t bits, descs;
  uint32_t feed_count, prefeed_count;
  uint32_t report_interval;
  uint32_t out_rate;   // the rate the output plays
  uint32_t hdmi_rate;  // the rate the HDMI audio was last programmed to, 0 never
  plyr_sound_aout aout;
  uint32_t formats[PLYR_SOUND_FORMATS];
  const fmt_ops_t *tables[PLYR_SOUND_FORMATS];
  uint32_t open_arg;
  uint16_t path[128];
  plyr_sound_demux dmx;
  void *self;
};

// The pipe's two instance tables (the pipe type is plyr_sound_ops).
extern const plyr_pipe_ops_t plyr_sound_pipe_ops;
extern const plyr_demux_ops_t plyr_sound_demux_ops;

// Demultiplexer steps the flow side calls.
void plyr_sound_demux_suspend(plyr_sound_rec *r);
void plyr_sound_demux_rearm(plyr_sound_rec *r);
// Posts a DeMux request for this player and waits until it was handled.
void plyr_sound_demux_request(plyr_sound_rec *r, uint32_t code, uint32_t w);

// The output rate of a file's rate: on HDMI the rates the sink takes
// (11025 and 22050 to 44100; 8000, 12000, 16000, 24000 to 48000; 32000,
// 44100, 48000 kept; others 48000 with "unknown samples %d"), elsewhere
// the file's own.
uint32_t plyr_sound_out_rate(uint32_t rate, bool hdmi);
// Frames the object holds for the available memory: at most 64, 0 when
// not even one fits.
uint32_t plyr_sound_frame_count(uint32_t avail, uint32_t frame_size);
