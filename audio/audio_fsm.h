// The audio tasks' loop around constant next-state and handler tables.
#pragma once

#include <stdint.h>

#include "audio/audio_msg.h"

#define AUD_NS 0xffu  // not accepted in this state

typedef void (*audio_handler_t)(void);

// Per source (bits 12-15 of the code) a next-state table [state][id] of
// `ids[src]` columns (0: no table, the state stays); one handler table
// [from][to].
typedef struct audio_fsm_tables {
  uint8_t states;
  uint8_t ids[7];
  const uint8_t *next[7];
  const audio_handler_t *handlers;
} audio_fsm_tables_t;

extern const audio_fsm_tables_t adec_fsm_tables, aenc_fsm_tables, ain_fsm_tables, aout_fsm_tables,
    extaud_fsm_tables;

// The message each task is handling.
extern const audio_msg_t *audio_cur_msg[AUD_MODULES];

// Next state for code in state (`state` for a source without a table).
uint8_t audio_fsm_lookup(const audio_fsm_tables_t *t, uint8_t state, uint16_t code);
// One message through task m: lookup, handler, state; the message is then
// given back. The loop of every audio task is this step after a receive.
void audio_fsm_step(int m, const audio_msg_t *msg);
// The task body of module m (never returns).
void audio_task_loop(int m);
// The state and next-state bytes and the error word of module m.
uint8_t *audio_task_state(int m);
uint32_t *audio_task_err(int m);
void audio_empty_handler(void);
