// The CAVLC and PJPEG encode task: codes the slice data of the pictures the
// DSP leaves in its header and macroblock-record rings into the video
// bit-stream object, moves the JPEG pictures taken during video there,
// reports the coded sizes back to the DSP and notifies the mux manager.
#pragma once

#include <stdint.h>

#include "iav/cavlc/cavlc_enc.h"
#include "platform/kernel/itron.h"

typedef struct cavlc_stats {
  uint32_t i_time_sum, p_time_sum;  // milliseconds
  uint32_t i_count, p_count;
  uint32_t i_size_sum, p_size_sum;  // bytes
  uint32_t active;                  // the coder is on
  uint32_t first_sent;
  uint32_t pending_frames;  // coded pictures not yet notified
  uint32_t pending_jpeg;    // JPEG pictures not yet notified
  uint32_t dropped;         // pictures refused by the coder (not published)
} cavlc_stats_t;

typedef struct cavlc_task_rec {
  int16_t task_id, queue_id, mutex_id, pool_id;
} cavlc_task_rec_t;

// The work order of the encode status handler.
typedef struct cavlc_msg {
  uint16_t mode;  // CAVLC_MODE_*
  uint16_t pad;
  uint32_t count;   // pictures
  uint32_t object;  // the video bit-stream object
} cavlc_msg_t;
static_assert(sizeof(cavlc_msg_t) == 12, "a CAVLC message is 12 bytes");

enum { CAVLC_MODE_ENCODE = 0, CAVLC_MODE_END = 1 };

extern cavlc_stats_t cavlc_stats;
extern cavlc_task_rec_t cavlc_task_rec;

int cavlc_task_init(void);
int cavlc_send_msg(ID queue, ID pool, uint16_t mode, uint32_t count, uint32_t object);
int cavlc_receive_msg(ID queue, cavlc_msg_t *out, VP_INT *buf);
uint32_t cavlc_is_enabled(void);
int pjpeg_mem_alloc(uint32_t pjpeg_size, uint32_t header_size);
void pjpeg_mem_release(void);
cavlc_ctrl_t *cavlc_encode_init(cavlc_ctrl_t **out);
void cavlc_encode_setup(uint32_t object);
int cavlc_encode_picture(uint32_t object);
// One work order, as the task runs it.
void cavlc_task_run(const cavlc_msg_t *m);
