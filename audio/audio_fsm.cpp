// The loop every audio task runs: receive, look up, handle, give back.
#include "audio/audio_fsm.h"

#include "audio/adec.h"
#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/extaud.h"

const audio_msg_t *audio_cur_msg[AUD_MODULES];

namespace {

// State bytes of the output task until its context exists.
uint8_t aout_state[2];

const audio_fsm_tables_t *const tables[AUD_MODULES] = {&adec_fsm_tables, &aenc_fsm_tables, &ain_fsm_tables,
                                                       &aout_fsm_tables, &extaud_fsm_tables};

}  // namespace

void audio_empty_handler(void) {}

uint8_t *audio_task_state(int m)
{
  switch (m) {
  case AUD_AENC: return &aenc_ctx.state;
  case AUD_AIN: return &ain_ctx.state;
  case AUD_EXTAUD: return &extaud_ctx.state;
  case AUD_ADEC: return &adec_ctx.state;
  default: return aout_state;
  }
}

uint32_t *audio_task_err(int m)
{
  switch (m) {
  case AUD_ADEC: return &audio_sys.err_adec;
  case AUD_AENC: return &audio_sys.err_aenc;
  case AUD_AIN: return &audio_sys.err_ain;
  case AUD_AOUT: return &audio_sys.err_aout;
  default: return &audio_sys.err_extaud;
  }
}

uint8_t audio_fsm_lookup(const audio_fsm_tables_t *t, uint8_t state, uint16_t code)
{
  uint16_t src = aud_src(code);
  if (src >= 7 || !t->next[src])
    return state;
  uint8_t id = aud_id(code);
  if (state >= t->states || id >= t->ids[src])
    return AUD_NS;
  return t->next[src][state * t->ids[src] + id];
}

void audio_fsm_step(int m, const audio_msg_t *msg)
{
  const audio_fsm_tables_t *t = tables[m];
  uint8_t *st = audio_task_state(m);
  audio_cur_msg[m] = msg;
  if (m != AUD_AOUT || audio_sys.aout_enable) {
    if (m == AUD_EXTAUD && aud_src(msg->code) == AUD_SRC_CLK)
      extaud_ctx.poll_word = static_cast<uint16_t>(msg->param1);
    uint8_t next = audio_fsm_lookup(t, st[0], msg->code);
    if (next == AUD_NS) {
      *audio_task_err(m) |= AUD_ERR_NOT_ACCEPTED;
      next = st[0];
    } else {
      st[1] = next;
      audio_handler_t h = t->handlers ? t->handlers[st[0] * t->states + next] : nullptr;
      if (h)
        h();
      next = st[1];
    }
    st[0] = next;
    st[1] = next;
  }
  audio_msg_release(msg, audio_modules[m].msg_pool);
  audio_cur_msg[m] = nullptr;
}

void audio_task_loop(int m)
{
  for (;;) {
    VP_INT w = 0, scratch = 0;
    if (rcv_dtq_word(audio_modules[m].queue, &w, &scratch) != 0) {
      *audio_task_err(m) |= AUD_ERR_RECEIVE;
      continue;
    }
    audio_fsm_step(m, reinterpret_cast<const audio_msg_t *>(w));
    if (m != AUD_EXTAUD)
      (void)rot_rdq(AUDIO_TASK_PRI);
  }
}
