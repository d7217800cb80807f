// The movie recorder's state machine: the stop step of a recording, with
// its waits bounded so that a DSP that never stops cannot hold the
// recorder task; the file is closed with what was written.
#include <initializer_list>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"
#include "platform/kernel/itron.h"

namespace {

// Polls the write-pending byte once per millisecond: 0, or -1 when the bound ran out.
int wait_writes(volatile uint8_t *pending)
{
  uint32_t start = rec_now_ms();
  while (pending && *pending != 0) {
    if (rec_now_ms() - start >= REC_STOP_WAIT_MS) {
      printk("rec_movie_stop: data still pending after %d ms, stopping anyway\n", REC_STOP_WAIT_MS);
      return -1;
    }
    (void)dly_tsk(1);
  }
  return 0;
}

// The end of the stream for the mux manager, so that it drains what the
// encoder wrote and closes the file; then the objects go back.
void force_end(rec_enc_ctx_t *c)
{
  if (c->mux_q > 0 && fsnd_mqueue(c->mux_q, IAV_MSG_FRAMES, IAV_MSG_EOS, 0) != 0)
    printk("rec_movie_stop: the mux manager's queue refused the end of the stream\n");
  (void)dly_tsk(1);
  if (rec_pass_barrier(REC_BARRIERS, REC_STOP_WAIT_MS) != 0)
    printk("rec_movie_stop: the mux manager still holds its step, going on\n");
  c->encoding = 0;
  c->audio_running = 0;
  for (uint32_t *obj : {&c->vobj, &c->aobj}) {
    if (*obj == 0)
      continue;
    (void)iavobj_clear_frame_thres(*obj);
    (void)iavobj_clear_mem_runout(*obj);
    (void)iavobj_delete(*obj);
    *obj = 0;
  }
}

}  // namespace

int rec_movie_stop_encoder(rec_movie_stop_t *s)
{
  rec_enc_ctx_t *c = s->enc;
  if (s->stopping)
    *s->stopping = 1;
  int res = 0;
  if (s->reason == 0) {
    (void)wait_writes(s->write_pending);
    uint32_t start = rec_now_ms();
    while (rec_stop_movie_recorder(c) == -1) {
      if (rec_now_ms() - start >= REC_STOP_WAIT_MS) {
        printk("rec_movie_stop: the encoder did not stop in %d ms, closing the file\n", REC_STOP_WAIT_MS);
        force_end(c);
        res = -1;
        break;
      }
      (void)dly_tsk(1);
    }
  } else {
    c->stop_mode = 1;
    if (rec_stop_movie_recorder(c) != 0) {
      printk("rec_movie_stop: the encoder did not stop, closing the file\n");
      force_end(c);
      res = -1;
    }
  }
  if (s->stopping)
    *s->stopping = 0;
  return res;
}
