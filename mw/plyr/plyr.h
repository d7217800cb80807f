// The player manager (family 0xc0), its pipe types and players.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLYR_PIPE_TYPES 4
#define PLYR_PLAYERS 4
#define PLYR_DEMUXERS 8

typedef struct plyr_pipe_ops {
  int (*init)(void);
  int (*op[3])(int32_t p1, int32_t p2);
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
} plyr_pipe_ops_t;

// A player: its pipe type, buffer record and demuxers.
typedef struct plyr_inst {
  int32_t pipe_type;
  int32_t buf[3];
  int32_t demux[PLYR_DEMUXERS];
  int32_t demux_count;
} plyr_inst_t;

extern const plyr_pipe_ops_t plyr_mgr_ops;
extern const plyr_pipe_ops_t plyr_video_ops, plyr_photo_ops, plyr_sound_ops, plyr_thumb_ops;

#ifdef __cplusplus
}
#endif
