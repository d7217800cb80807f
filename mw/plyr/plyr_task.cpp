// The player's two worker tasks: "Player FLOW CTRL Manager" runs the pipes'
// transits and flow commands one at a time, "Player DeMux Manager" their
// demultiplexing work and the DSP's decode notifications. Beside them the
// DSP decoder waits the pipes share.
#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/plyr/plyr.h"
#include "mw/plyr/plyr_evt.h"
#include "platform/kernel/itron.h"

namespace {

struct task_ctx {
  int32_t ready;
  int16_t task_id;
  int16_t queue_id;
};

task_ctx stmgr, dmgr;
alignas(8) uint8_t stmgr_stack[8192];
alignas(8) uint8_t dmgr_stack[12288];
uint32_t decode_session;  // 1 once a pipe waited for the DSP to be idle

void stmgr_task(intptr_t)
{
  for (;;) {
    uint32_t cmd = 0, id = 0, param = 0;
    if (rcv_mqueue(stmgr.queue_id, &cmd, &id, &param) != 0)
      continue;
    int t = plyr_type_of(int32_t(id));
    if (t == -1) {
      printk("plyr id %d pipe_type is -1", int(id));
      continue;
    }
    if (t < 0)
      continue;
    (void)plyr_flow_entry(int32_t(id), cmd, int32_t(param));
    if (cmd & 0x100u) {
      if (param & 0x80000000u)
        (void)plyr_set_evt(PLYR_EVT_TRANSIT_DONE);
    } else {
      if (cmd & MW_PLYR_FLOW_WAIT)
        (void)plyr_set_evt(PLYR_EVT_FLOW_DONE);
      if (cmd & MW_PLYR_FLOW_WAIT_PIPE)
        (void)plyr_wait_evt(PLYR_EVT_PIPE_DONE);
    }
  }
}

void dmgr_task(intptr_t)
{
  printk("Player DeMux manager ready");
  (void)plyr_set_evt(PLYR_TOKEN_DEMUX);
  dmgr.ready = 1;
  for (;;) {
    uint32_t code = 0, w1 = 0, w2 = 0;
    if (rcv_mqueue(dmgr.queue_id, &code, &w1, &w2) != 0)
      continue;
    if ((code & 0xc0000000u) != 0xc0000000u) {
      // A DSP notification: offered to the players in turn, up to the
      // first free slot.
      for (int32_t p = 0; p < PLYR_PLAYERS; p++) {
        int t = plyr_type_of(p);
        if (t == -1)
          break;
        if (t >= 0)
          (void)plyr_demux_entry(p, code, int32_t(w1));
      }
    } else if (code == 0xc0000806u) {
      for (int32_t p = 0; p < PLYR_PLAYERS; p++)
        if (plyr_type_of(p) >= 0)
          (void)plyr_demux_entry(p, code, 0);
    } else {
      int t = plyr_type_of(int32_t(w1));
      if (t == -1)
        printk("plyr id %d pipe_type is -1", int(w1));
      else if (t < 0)
        printk("plyr_dmgr(): target pipe type is NULL");
      else
        (void)plyr_demux_entry(int32_t(w1), code, int32_t(w2));
    }
    if (code == 0xc0000434u)
      break;
  }
  dmgr.ready = 0;
  ext_tsk();
}

int start(task_ctx &c, uint8_t *stack, uint32_t stack_size, int queue_len, void (*entry)(intptr_t), PRI pri,
          const char *name, const char *queue_fail, const char *task_fail)
{
  memset(&c, 0, sizeof c);
  memset(stack, 0, stack_size);
  int q = cre_mqueue(queue_len);
  if (q <= 0) {
    printk("%s", queue_fail);
    return -1;
  }
  c.queue_id = int16_t(q);
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(entry), pri, stack_size, stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk("%s", task_fail);
    return -1;
  }
  c.task_id = int16_t(t);
  task_set_name(t, name);
  return 0;
}

// Polls the DSP's decode state once a millisecond until ok() holds.
template <class F>
void poll_dec_state(F ok, const char *fail)
{
  for (int i = 0; i < 5000; i++) {
    if (ok(iav_get_dec_state()))
      return;
    (void)dly_tsk(1);
  }
  printk("%s", fail);
}

}  // namespace

int plyr_stmgr_init(void)
{
  int rc = start(stmgr, stmgr_stack, sizeof stmgr_stack, 128, stmgr_task, 72, "Player FLOW CTRL Manager",
                 "plyr_stmgr_init: can't create mutex", "plyr_stmgr_init: can't get task id");
  if (rc == 0) {
    printk("Player state transition manager ready");
    stmgr.ready = 1;
  }
  return rc;
}

int plyr_dmgr_init(void)
{
  return start(dmgr, dmgr_stack, sizeof dmgr_stack, 256, dmgr_task, 73, "Player DeMux Manager",
               "plyr_dmgr_init: can't get mbx id", "plyr_dmgr_init: can't get task id");
}

int plyr_stmgr_post(uint32_t code, uint32_t player, uint32_t param)
{
  return stmgr.queue_id > 0 ? snd_mqueue(stmgr.queue_id, code, player, param) : -1;
}

int plyr_dmgr_post(uint32_t code, uint32_t w1, uint32_t w2)
{
  return dmgr.queue_id > 0 ? snd_mqueue(dmgr.queue_id, code, w1, w2) : -1;
}

int plyr_dmgr_queue_id(void) { return dmgr.queue_id; }

int plyr_demux_sync(int32_t player)
{
  // Cleared before the post: a handler that answers at once is not missed.
  plyr_evt_clear(PLYR_EVT_DEMUX_DONE);
  (void)plyr_dmgr_post(0xc0000807u, uint32_t(player), 0);
  return plyr_wait_evt(PLYR_EVT_DEMUX_DONE);
}

int plyr_wait_dsp_idle(void)
{
  // A still the photo pipe left on the display runs no decode: the decoder
  // takes the next decode from there.
  poll_dec_state([](uint32_t s) { return s == DEC_IDLE_STATE || s == DEC_JPEGSTILL_STATE; },
                 "PLYR_API: Cannot wait dsp idle!!");
  return 0;
}

int plyr_wait_dsp_idle_once(void)
{
  if (decode_session == 0) {
    (void)plyr_wait_dsp_idle();
    decode_session = 1;
  }
  return 0;
}

int plyr_reset_dsp_idle_once(void)
{
  decode_session = 0;
  return 0;
}

int plyr_wait_dec_idle(void)
{
  poll_dec_state([](uint32_t s) { return s == DEC_IDLE_STATE || s == DEC_H264DEC_IDLE_STATE; },
                 "PLYR_API: Cannot wait dec idle!!");
  return 0;
}

int plyr_stop_decode_wait_idle(void)
{
  (void)stop_h264_decode(0);
  return plyr_wait_dsp_idle();
}
