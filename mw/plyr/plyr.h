// The player manager (family 0xc0): its table, the pipe-type tables, the
// instance tables every pipe implements, and the service calls the pipes
// share (the FLOW CTRL and DeMux tasks, the event-flag tokens, the DSP
// decoder waits).
#pragma once

#include <stdint.h>

#include "mw/mw.h"
#include "mw/plyr/plyr_evt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLYR_PIPE_TYPES 4
#define PLYR_PLAYERS 4
#define PLYR_POOL_SIZE 8192

// Tokens and events of the player event flag.
#define PLYR_TOKEN_DISPLAY 0x1u
#define PLYR_TOKEN_DEMUX 0x2u
#define PLYR_TOKEN_VSTATE 0x4u
#define PLYR_TOKEN_VDIR 0x8u
#define PLYR_EVT_TRANSIT_DONE 0x10000u
#define PLYR_EVT_FLOW_DONE 0x20000u
#define PLYR_EVT_PIPE_DONE 0x40000u
#define PLYR_EVT_DEMUX_DONE 0x1000000u

// A pipe's instance-level tables.
typedef struct plyr_pipe_ops {
  int (*init)(void *rec);
  int (*set)(uint32_t code, int32_t value, void *rec);
  int (*get)(uint32_t code, int32_t value, void *rec);
  int (*flow)(uint32_t code, int32_t param, void *rec);
  int (*func)(uint32_t code, int32_t arg, void *rec);
} plyr_pipe_ops_t;

typedef struct plyr_demux_ops {
  int (*init)(void *rec);
  int (*spare1)(void *rec);
  int (*spare2)(void *rec);
  int (*set)(void *rec);
  int (*get)(void *rec);
  int (*handler)(uint32_t code, int32_t param, void *rec);
  int (*func)(uint32_t code, int32_t arg, void *rec);
  int (*spare7)(void *rec);
} plyr_demux_ops_t;

// The head every instance record starts with.
typedef struct plyr_inst_hdr {
  int32_t player_id;
  uint8_t initialised;
  uint8_t pad;
  int16_t mutex;
  const plyr_pipe_ops_t *pipe;
  const plyr_demux_ops_t *demux;
} plyr_inst_hdr_t;

// A pipe type: instance = the number slot 0 returned.
typedef struct mw_plyr_pipe_type_ops {
  int (*init)(int32_t player);
  int (*enable)(int32_t inst);
  int (*disable)(int32_t inst);
  int (*set)(uint32_t code, int32_t value, int32_t inst);
  int (*get)(uint32_t code, int32_t value, int32_t inst);
  int (*func)(uint32_t cmd, int32_t arg, int32_t inst);
  int (*spare)(int32_t inst);
  int (*flow)(uint32_t code, int32_t param, int32_t inst);
  int (*demux)(uint32_t code, int32_t param, int32_t inst);
} mw_plyr_pipe_type_ops_t;

// The manager table: slot 0 install, 1 register a pipe type, 2 create,
// 3 release, 4 set, 5 get, 6 a block of the player pool, 7 every other
// command, 8 the spare code.
typedef struct mw_plyr_mgr_ops {
  int (*init)(void);
  int (*register_pipe)(int32_t table, int32_t out);
  int (*create)(int32_t type, int32_t out);
  int (*release)(int32_t id, int32_t unused);
  int (*set)(int32_t code, int32_t req);
  int (*get)(int32_t code, int32_t req);
  int (*mpl)(int32_t size, int32_t unused);
  int (*func)(mw_cmd_t cmd, int32_t id, int32_t param);
  int (*spare)(int32_t p2);
} mw_plyr_mgr_ops_t;

// Sets up an instance record's head as every pipe type does: its player, a
// mutex of its own (-1, printed, without one), the pipe's and the
// demultiplexer's operations, each initialised with the record; then marks
// it initialised.
int plyr_inst_hdr_init(plyr_inst_hdr_t *hdr, int32_t player, const plyr_pipe_ops_t *pipe,
                       const plyr_demux_ops_t *demux, void *rec);

extern const mw_plyr_mgr_ops_t plyr_mgr_ops;
extern const mw_plyr_pipe_type_ops_t plyr_video_ops, plyr_photo_ops, plyr_sound_ops, plyr_thumb_ops;

// A block of the player pool (0 when none came after 100 tries); given back
// with plyr_mpl_rel.
void *mw_plyr_mpl_hdlr(uint32_t size);
int plyr_mpl_rel(void *block);

// Tasks and queues.
int plyr_stmgr_init(void);
int plyr_dmgr_init(void);
int plyr_stmgr_post(uint32_t code, uint32_t player, uint32_t param);
int plyr_dmgr_post(uint32_t code, uint32_t w1, uint32_t w2);
int plyr_dmgr_queue_id(void);
// The pipe type's flow and demux entries of a player (the tasks' dispatch):
// -1 when the player has no registered type.
int plyr_flow_entry(int32_t player, uint32_t code, int32_t param);
int plyr_demux_entry(int32_t player, uint32_t code, int32_t param);
// -1 no such player, -2 its type is not registered, else its pipe type.
int plyr_type_of(int32_t player);

// Sends the DeMux sync request for the player and waits for its handling.
int plyr_demux_sync(int32_t player);

// DSP decoder waits (5000 polls 1 ms apart; they print and go on).
int plyr_wait_dsp_idle(void);
int plyr_wait_dsp_idle_once(void);
int plyr_reset_dsp_idle_once(void);
int plyr_wait_dec_idle(void);
int plyr_stop_decode_wait_idle(void);

#ifdef __cplusplus
}
#endif
