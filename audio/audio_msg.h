// The audio tasks' messages, their resources and the record they share.
//
// A message code is source << 12 | target << 8 | id. Task-context sends
// take a block of the target's message pool; interrupt-context sends use a
// ring of static slots per module, so that every queued message keeps its
// own parameters until the receiver has handled it.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

// Sources (bits 12-15) and targets (bits 8-11) of a message code.
enum : uint16_t {
  AUD_SRC_API = 0,
  AUD_SRC_ADEC = 1,
  AUD_SRC_AENC = 2,
  AUD_SRC_AIN = 3,
  AUD_SRC_AOUT = 4,
  AUD_SRC_DMA = 5,
  AUD_SRC_CLK = 6,
};
constexpr uint16_t aud_src(uint16_t code) { return static_cast<uint16_t>(code >> 12); }
constexpr uint8_t aud_id(uint16_t code) { return static_cast<uint8_t>(code & 0xff); }

// Codes sent in this system.
enum : uint16_t {
  AENC_MSG_SETUP = 0x200,
  AENC_MSG_EXIT = 0x203,
  AENC_MSG_LEAVE_DUAL = 0x204,
  AENC_MSG_RESET = 0x205,
  AIN_MSG_SETUP = 0x300,
  AIN_MSG_START = 0x302,
  AIN_MSG_STOP = 0x303,
  AIN_MSG_EXIT = 0x304,
  AIN_MSG_MUTE = 0x306,
  AIN_MSG_START_MUTED = 0x307,
  AIN_MSG_UNMUTE = 0x308,
  AIN_MSG_RESET = 0x309,
  EXTAUD_MSG_SETUP = 0x700,
  EXTAUD_MSG_READY = 0x701,
  EXTAUD_MSG_START = 0x702,
  EXTAUD_MSG_STOP = 0x703,
  EXTAUD_MSG_RELEASE = 0x704,
  EXTAUD_MSG_RESET = 0x706,
  AENC2AIN_TAKEN = 0x2300,
  AIN2AENC_ENCODE = 0x3200,
  AIN2AENC_STOPPING = 0x3201,
  AIN2AENC_READY = 0x3202,
  AIN2AENC_STOPPED = 0x3203,
  AIN2AENC_STARTED = 0x3204,
  AIN2AENC_DUAL = 0x3205,
  AIN2AENC_STARTED_DUAL = 0x3206,
  DMA2AIN_PROGRESS = 0x5300,
  DMA2AIN_STOPPED = 0x5301,
  DMA2AOUT_PROGRESS = 0x5400,
  DMA2AOUT_STOPPED = 0x5401,
  DMA2AOUT_BEEP_DONE = 0x5402,
  DMA2EXTAUD_PROGRESS = 0x5700,
  DMA2EXTAUD_STOPPED = 0x5701,
  AUD_MSG_TICK = 0x6000,
  EXTAUD_MSG_TICK = 0x6700,
};

typedef struct audio_msg {
  uint16_t code;
  uint16_t pad;
  uint32_t param1;
  uint32_t param2;
} audio_msg_t;
static_assert(sizeof(audio_msg_t) == 12, "a message is three words");

enum audio_module_index { AUD_ADEC = 0, AUD_AENC, AUD_AIN, AUD_AOUT, AUD_EXTAUD, AUD_MODULES };

// The kernel objects of one task (-1 where it has none).
typedef struct audio_module {
  int16_t task;
  int16_t queue;  // own message queue, 64 entries
  int16_t q1;     // first hand-over queue, 16 entries
  int16_t mutex;
  int16_t msg_pool;  // 2816 bytes of messages
  int16_t flow_pool;
  int16_t q2;        // second hand-over queue: frame records
  int16_t rec_pool;  // frame-record pool, 960 bytes
} audio_module_t;

#define AUDIO_MSG_POOL_BYTES 2816u
#define AUDIO_REC_POOL_BYTES 960u
#define AUDIO_QUEUE_DEPTH 64u
#define AUDIO_HANDOVER_DEPTH 16u
#define AUDIO_ISR_SLOTS 32u  // static slots per module for interrupt-context sends
#define AUDIO_TASK_PRI 64
#define AUDIO_TASK_STACK 8192u
#define AUDIO_HEAP_BYTES 542808u
#define AUDIO_NC_HEAP_BYTES 4512u
#define AUDIO_WORK_BYTES 106000u

// err_mem bits.
#define AUD_ERR_MEM_ENC_RING 0x100u
#define AUD_ERR_MEM_AREA 0x200u
#define AUD_ERR_MEM_DEC_RING 0x10000u
#define AUD_ERR_MEM_DEC_OUT 0x20000u
#define AUD_ERR_MEM_DEC_STAGE 0x40000u
#define AUD_ERR_MEM_BEEP 0x1000000u
// Task error bits of the loop.
#define AUD_ERR_NOT_ACCEPTED 0x10000u
#define AUD_ERR_RECEIVE 0x20000u

typedef struct audio_sys {
  uint8_t enc_type;
  uint8_t enc_alloc_type;  // 0xff: none
  uint8_t dec_mute, enc_mute;
  uint8_t enc_mem_held, dec_mem_held, beep_mem_held, extaud_mem_held;
  uint8_t work_held;
  uint8_t beep_a_held, beep_b_held;
  uint8_t aout_enable;
  uint8_t pll_mode;
  uint8_t drift_factor;
  uint32_t err_adec, err_aenc, err_ain, err_aout;
  uint32_t err_mem;
  uint32_t err_extaud;
  uint32_t dec_eos;
  int16_t beep_flag;
  int16_t audio_sem;
  uint8_t *enc_bs_ring, *dec_pcm_ring, *enc_pcm_area, *dec_out_area, *extaud_frames;
  uint8_t *beep_buf;
  uint8_t *rx_desc, *tx_desc, *rx_report, *tx_report, *aout_area;
  uint8_t *extaud_desc, *extaud_report;
  uint8_t *work_block;
  uint8_t *beep_a, *beep_b;
  uint8_t frame_mult;
  int16_t sys_mutex;
  int16_t heap_id;
  int16_t nc_heap_id;
  int32_t sync_offset;
  uint32_t start_ready;
  // Raw blocks behind the flow pointers (what goes back to the pools).
  void *extaud_frames_raw, *extaud_desc_raw, *extaud_report_raw;
} audio_sys_t;

extern audio_sys_t audio_sys;
extern audio_module_t audio_modules[AUD_MODULES];
// The hand-over queues and the two frame-record pools.
extern int16_t audio_dec_q1, audio_dec_q2, audio_enc_q1, audio_enc_q2;
extern int16_t audio_dec_rec_pool, audio_enc_rec_pool;

// Task-context send: a block of pool filled and sent to queue (waiting
// while the queue is full). 0, or -1 with "Send Audio message Error".
int audio_send_msg(ID queue, ID pool, uint16_t code, uint32_t param1, uint32_t param2);
// Sends to module m's queue from its pool.
int audio_send_to(int m, uint16_t code, uint32_t param1, uint32_t param2);
int rcv_dtq_word(ID queue, VP_INT *out, VP_INT *scratch);

// Interrupt-context sends: a free static slot of the module, sent without
// waiting; a full queue or a ring whose slots are all queued drops the
// event. They return 0.
int ain_isend_msg(ID queue, ID pool, uint16_t code, uint32_t param1, uint32_t param2);
int aout_isend_msg(ID queue, ID pool, uint16_t code, uint32_t param1, uint32_t param2);
int extaud_isend_msg(ID queue, ID pool, uint16_t code, uint32_t param1, uint32_t param2);
int adec_isend_tick(ID queue, ID pool, uint16_t code, uint32_t param1, uint32_t param2);
int aenc_isend_tick(ID queue, ID pool, uint16_t code, uint32_t param1, uint32_t param2);
int audio_isend_tick(ID queue, ID pool, uint16_t code, uint32_t param1, uint32_t param2);

// Gives a received message back: a pool block to pool, a static slot to its
// ring.
void audio_msg_release(const audio_msg_t *msg, ID pool);
// Whether msg is one of the static slots.
bool audio_msg_is_static(const audio_msg_t *msg);
// Takes up to max messages from queue without waiting and gives each back.
void audio_drain_queue(ID queue, ID pool, int max);
void audio_msg_forget(void);

// The module's mutex held for a scope (a module not yet started runs
// without it).
class audio_lock {
public:
  explicit audio_lock(int16_t mtx) : id_(mtx) { taken_ = id_ > 0 && !sns_ctx() && loc_mtx(id_) == E_OK; }
  ~audio_lock()
  {
    if (taken_)
      (void)unl_mtx(id_);
  }
  audio_lock(const audio_lock &) = delete;
  audio_lock &operator=(const audio_lock &) = delete;

private:
  int16_t id_;
  bool taken_ = false;
};
