// The loop every audio task runs: receive, look up, handle, give back.
#include "audio/audio_fsm.h"

#include <stddef.h>

#include "audio/adec.h"
#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/aout.h"
#include "audio/audio_clk.h"
#include "audio/extaud.h"

// Every audio task feeds its messages through one shared step: constant tables give the next
// state, the pair of old and new state picks a handler, and the message then goes back to its pool
// or static slot. Handlers take no arguments, so they find their message in the module's entry
// here, which is set before the handler runs and cleared after the release.
const audio_msg_t *audio_cur_msg[AUD_MODULES];

namespace {

const audio_fsm_tables_t *const tables[AUD_MODULES] = {&adec_fsm_tables, &aenc_fsm_tables, &ain_fsm_tables,
                                                       &aout_fsm_tables, &extaud_fsm_tables};

}  // namespace

static_assert(offsetof(aout_ctx_t, state) == 0 && offsetof(aout_ctx_t, next_state) == 1,
              "the output context starts with its two state bytes");

void audio_empty_handler(void) {}

uint8_t *audio_task_state(int m)
{
  switch (m) {
  case AUD_AENC: return &aenc_ctx.state;
  case AUD_AIN: return &ain_ctx.state;
  case AUD_EXTAUD: return &extaud_ctx.state;
  case AUD_ADEC: return &adec_ctx.state;
  default: return reinterpret_cast<uint8_t *>(&aout_ctx);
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

// A source without a table is not refused: the state comes back unchanged, and the step then runs
// the handler from that state to itself. Example: AENC in state 1 with source 0, id 1 reads entry
// 1 * 6 + 1 = 7 of aenc_api, giving 2.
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
  // While the output is disabled its messages skip the state machine but still reach the release
  // below, so no pool block or slot is lost.
  if (m != AUD_AOUT || audio_sys.aout_enable) {
    if (m == AUD_EXTAUD && aud_src(msg->code) == AUD_SRC_CLK)
      extaud_ctx.poll_word = static_cast<uint16_t>(msg->param1);
    if (m == AUD_ADEC && aud_src(msg->code) == AUD_SRC_CLK)
      adec_clk_off();
    if (m == AUD_AOUT && msg->code == DMA2AOUT_PROGRESS)
      aout_loop_progress(msg->param1);
    uint8_t next = audio_fsm_lookup(t, st[0], msg->code);
    // A direct beep's ring-stopped message returns the output to the state
    // the beep came from, kept in the output context.
    if (m == AUD_AOUT && msg->code == DMA2AOUT_STOPPED && st[0] == 6)
      next = aout_ctx.beep_return;
    if (next == AUD_NS) {
      *audio_task_err(m) |= AUD_ERR_NOT_ACCEPTED;
      next = st[0];
    } else {
      // Set before the handler so that the handler can replace it; the value read back afterwards,
      // not the table's, becomes the state.
      st[1] = next;
      audio_handler_t h = t->handlers ? t->handlers[st[0] * t->states + next] : nullptr;
      if (h)
        h();
      next = st[1];
    }
    st[0] = next;
    st[1] = next;
    if (m == AUD_AOUT && msg->code == DMA2AOUT_BEEP_DONE)
      aout_loop_beep_done();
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
    // Lets the other ready tasks of this priority run between two messages.
    if (m != AUD_EXTAUD)
      (void)rot_rdq(AUDIO_TASK_PRI);
  }
}
