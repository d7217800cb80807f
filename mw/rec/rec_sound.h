// The sound recorder: its instance, its state machine (idle and
// recording) and the sound mux that writes the audio encoder's frames into
// a sound file through a sound format in the mux manager task.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_sound.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_mux.h"

// States of the sound recorder.
#define SND_ST_IDLE 0u
#define SND_ST_RECORD 9u
#define SND_ST_PARKED 7u  // parked by the webcam mode

// Bits of the instance's event flag.
#define SND_EV_FILE_STARTED 0x4000u
#define SND_EV_FILE_CLOSED 0x8000u

// Messages of the sound recorder.
#define SND_MUX_ARM 0x40030031u     // to the mux manager: arm the sound mux context
#define SND_MUX_FRAMES 0x50000006u  // the audio encoder's frame notification
#define SND_MSG_WRITE_ERROR 0xba000087u
#define SND_MSG_FILE_FULL 0xba000084u
#define SND_MSG_NO_SPACE 0xba000086u
#define SND_MSG_AUDIO_END 0x5000000cu
// Application events.
#define SND_EVT_NO_SPACE 0x40060003u
#define SND_EVT_AUDIO_END 0x40060004u
#define SND_EVT_FILE_FULL 0x4006000au
#define SND_EVT_WRITE_ERROR 0x4006000cu

#define SND_GENERIC 2
#define SND_CONTEXTS 2

// The sound recorder's instance record.
typedef struct rec_sound_inst {
  rec_inst_head_t head;  // pad0 is the "file open" byte
  rec_audio_set_t *audio;
  int32_t format;
  uint16_t ext[5];
  uint16_t pad;
  int32_t stream;
  uint32_t limit;        // file size limit in MB, at most 3750
  uint32_t obj;          // the recording's audio bit-stream object
  rec_mux_desc_t *pool;  // two generic and two sound contexts
  uint8_t enough_space;  // the last space check found room
  uint8_t encoding;      // the audio encoder runs for this recorder
  uint8_t pad1[2];
  uint8_t reserved[16];
} rec_sound_inst_t;
static_assert(sizeof(rec_sound_inst_t) == 64, "the sound instance is 64 bytes");

// The sound mux context: the sound context the muxer sees through the
// format handle, then the flow's own fields.
typedef struct mmgr_sound_ctx {
  fmt_sound_ctx_t fmt;
  int32_t fmt_id;
  int32_t sink_id;
  uint16_t ext[5];
  uint16_t pad;
  uint32_t frames_to_remove;
  rec_sound_inst_t *rec;
  mmgr_ctx_t *owner;
} mmgr_sound_ctx_t;

#ifdef __cplusplus
extern "C" {
#endif


rec_sound_inst_t *rec_sound_get(int32_t instance);
int rec_sound_set_flag(int32_t instance, uint32_t bits);

// The sound recorder's state function: 0, or -1 for a move it does not make.
int recsoundfctl(rec_sound_inst_t *s, uint32_t target, uint32_t flags);
int recsound_msg_handler(uint32_t code, uint32_t param, int32_t instance);

// The sound mux pool of an instance: 0, or -1 with nothing kept.
int mmgr_sound_pool_init(rec_mux_desc_t *pool);
// Prepares a sound mux context from the audio set-up record (the audio
// encoder's: type code at byte 1, sample rate at 4, object at 24,
// channels at 28): 0, or -1 printed.
int mmgr_sound_init(const uint8_t *setup, int32_t fmt_id, int32_t sink_id, rec_sound_inst_t *inst,
                    uint32_t limit_kb);
int mmgr_sound_handler(uint32_t code, uint32_t param, mmgr_entry_t *entry);

#ifdef __cplusplus
}
#endif
