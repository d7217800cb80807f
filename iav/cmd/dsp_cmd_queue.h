// The command path: the ring tasks queue DSP commands into, the copy into the
// DSP's command area once per frame, the parking buffer used while delivery
// is off, the batch that keeps several commands in one frame, and the
// default command list that boot hands to the DSP.
#pragma once

#include <stdint.h>

#define DSP_CMD_SIZE 128u  // one command slot
#define DSP_CMD_AREA_SIZE 0x1000u
#define DSP_CMD_AREA_SLOTS 31u
#define DSP_CMD_MAX_PENDING 31u
#define SP_RING_SIZE 0x1000u
#define SP_RING_EMPTY 0xfffu
#define DSP_TMP_SIZE 0xf80u
#define DSP_TMP_EMPTY 0xf7fu

typedef struct dsp_cmd_area {
  uint32_t seq;    // incremented at every copy attempt
  uint32_t count;  // commands in the area
  uint8_t slot[DSP_CMD_AREA_SLOTS][DSP_CMD_SIZE];
  uint8_t pad[DSP_CMD_AREA_SIZE - 8 - DSP_CMD_AREA_SLOTS * DSP_CMD_SIZE];
} dsp_cmd_area_t;
static_assert(sizeof(dsp_cmd_area_t) == DSP_CMD_AREA_SIZE, "the command area is 4 KB");

typedef struct sp_ring {
  uint32_t wp;  // last byte written (0xfff empty)
  uint32_t rp;  // last byte copied out (0xfff empty)
  uint8_t data[SP_RING_SIZE];
  uint32_t size;
  uint32_t pending;  // commands queued since the last copy
  dsp_cmd_area_t *area;
  uint32_t waiting;  // a sender waits for the ring to drain
} sp_ring_t;
static_assert(sizeof(sp_ring_t) == 0x1018, "sp_ring_t is 0x1018 bytes");

typedef struct dsp_cmd_ctl {
  int16_t ring_flag;
  int16_t pad;
  uint32_t initialised;
  uint32_t switching;
  uint8_t disabled;
  // Slots written straight into the command area since the last copy: the
  // next interrupt leaves the area to them for that period.
  uint8_t direct;
} dsp_cmd_ctl_t;

typedef struct dsp_cmd_batch {
  int16_t batch_flag;
  int16_t owner;  // task id, -18 when none
  uint32_t owned;
  uint32_t hold;  // the interrupt must not copy
} dsp_cmd_batch_t;

typedef struct dsp_tmp_cmd_buf {
  uint32_t wp, rp;
  uint8_t data[DSP_TMP_SIZE];
  uint32_t size;
  uint32_t count;
} dsp_tmp_cmd_buf_t;
static_assert(sizeof(dsp_tmp_cmd_buf_t) == 0xf90, "dsp_tmp_cmd_buf_t is 0xf90 bytes");

typedef struct dsp_default_cmd_list {
  uint8_t *next;    // next slot to write
  uint32_t *count;  // the list's count word
  uint32_t max;     // room: max - 1 commands
} dsp_default_cmd_list_t;

#define DSP_BATCH_NO_OWNER (-18)

int dsp_cmd_queue_init(dsp_cmd_area_t *area);
int dsp_send_cmd(int ring, const void *cmd, uint32_t size, int reset);
int dsp_send_cmd_direct(const void *cmd, uint32_t size);
void dsp_cmd_disable(void);
void dsp_cmd_enable(void);
int dsp_write_tmp_cmd(const void *cmd, uint32_t size);
void dsp_move_tmp_to_cmd_area(void);
void dsp_copy_ring_to_cmd_area(int ring);
int dsp_cmd_batch_begin(void);
int dsp_cmd_batch_end(void);
int dsp_set_default_cmd_buf(void *buf, uint32_t max);
int dsp_add_default_cmd(const void *cmd, uint32_t size);
void dsp_check_cmd_area_empty(void);

// The records (null before the first init), for the interrupts and tests.
sp_ring_t *dsp_cmd_ring(void);
dsp_cmd_ctl_t *dsp_cmd_ctl(void);
dsp_cmd_batch_t *dsp_cmd_batch(void);
dsp_tmp_cmd_buf_t *dsp_tmp_cmd_buf(void);
// Back to the state at load: the records are forgotten (a power cycle).
void dsp_cmd_queue_forget(void);
