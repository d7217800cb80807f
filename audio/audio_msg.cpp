// Audio messages: pool sends from tasks, static-slot sends from interrupt
// handlers, and the receive side.
#include "audio/audio_msg.h"

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"

// A message travels as a pointer in a data queue and belongs to the receiver until
// audio_msg_release. Task sends take a block from the module's pool and may wait for queue space;
// interrupt sends take a static slot and never wait. The release tells the two apart by address,
// so receivers need not know the sender's kind.
audio_sys_t audio_sys;
audio_module_t audio_modules[AUD_MODULES];
int16_t audio_dec_q1, audio_dec_q2, audio_enc_q1, audio_enc_q2;
int16_t audio_dec_rec_pool, audio_enc_rec_pool;

namespace {

// One ring of static slots per interrupt sender group. A slot is busy from
// the send until the receiver gives it back, so a later send never
// rewrites a message still waiting in the queue.
enum { RING_ADEC_TICK, RING_AENC_TICK, RING_AIN, RING_AOUT, RING_EXTAUD, RING_TICK, RINGS };

struct isr_ring {
  audio_msg_t slot[AUDIO_ISR_SLOTS];
  uint8_t busy[AUDIO_ISR_SLOTS];
  uint32_t next;
};
isr_ring rings[RINGS];

// Returns 0 even when the event is dropped, for want of a free slot or of queue space, so callers
// cannot detect a loss.
int isend(int r, ID queue, uint16_t code, uint32_t p1, uint32_t p2)
{
  isr_ring &g = rings[r];
  cpu_lock_guard lock;
  for (uint32_t k = 0; k < AUDIO_ISR_SLOTS; k++) {
    uint32_t i = (g.next + k) % AUDIO_ISR_SLOTS;
    if (g.busy[i])
      continue;
    g.slot[i] = {code, 0, p1, p2};
    ER er = sns_ctx() ? ipsnd_dtq(queue, reinterpret_cast<VP_INT>(&g.slot[i]))
                      : psnd_dtq(queue, reinterpret_cast<VP_INT>(&g.slot[i]));
    if (er == E_OK) {
      // Marked after the send, which is sound only because the CPU lock keeps the receiver from
      // releasing the slot before this line. A failed send leaves the slot free.
      g.busy[i] = 1;
      g.next = (i + 1) % AUDIO_ISR_SLOTS;
    }
    return 0;
  }
  return 0;  // every slot still queued: the event is dropped
}

bool slot_of(const audio_msg_t *m, int *r, uint32_t *i)
{
  for (int k = 0; k < RINGS; k++) {
    const audio_msg_t *b = rings[k].slot;
    if (m >= b && m < b + AUDIO_ISR_SLOTS) {
      *r = k;
      *i = static_cast<uint32_t>(m - b);
      return true;
    }
  }
  return false;
}

}  // namespace

// On success the receiver owns the block; on failure it is already back in the pool and the caller
// has nothing to undo.
int audio_send_msg(ID queue, ID pool, uint16_t code, uint32_t param1, uint32_t param2)
{
  VP blk = nullptr;
  if (pool <= 0 || pget_mpf(pool, &blk) != E_OK || !blk) {
    printk("Send Audio message Error");
    return -1;
  }
  auto *m = static_cast<audio_msg_t *>(blk);
  *m = {code, 0, param1, param2};
  if (snd_dtq(queue, reinterpret_cast<VP_INT>(m)) != E_OK) {
    (void)rel_mpf(pool, blk);
    printk("Send Audio message Error");
    return -1;
  }
  return 0;
}

int audio_send_to(int m, uint16_t code, uint32_t param1, uint32_t param2)
{
  return audio_send_msg(audio_modules[m].queue, audio_modules[m].msg_pool, code, param1, param2);
}

int rcv_dtq_word(ID queue, VP_INT *out, VP_INT *) { return rcv_dtq(queue, out) == E_OK ? 0 : -1; }

// Like the other interrupt senders, this binds its own ring, so a burst from one group cannot use
// up another's slots. The pool argument is ignored.
int ain_isend_msg(ID queue, ID, uint16_t code, uint32_t p1, uint32_t p2)
{
  return isend(RING_AIN, queue, code, p1, p2);
}
int aout_isend_msg(ID queue, ID, uint16_t code, uint32_t p1, uint32_t p2)
{
  return isend(RING_AOUT, queue, code, p1, p2);
}
int extaud_isend_msg(ID queue, ID, uint16_t code, uint32_t p1, uint32_t p2)
{
  return isend(RING_EXTAUD, queue, code, p1, p2);
}
int adec_isend_tick(ID queue, ID, uint16_t code, uint32_t p1, uint32_t p2)
{
  return isend(RING_ADEC_TICK, queue, code, p1, p2);
}
int aenc_isend_tick(ID queue, ID, uint16_t code, uint32_t p1, uint32_t p2)
{
  return isend(RING_AENC_TICK, queue, code, p1, p2);
}
int audio_isend_tick(ID queue, ID, uint16_t code, uint32_t p1, uint32_t p2)
{
  return isend(RING_TICK, queue, code, p1, p2);
}

bool audio_msg_is_static(const audio_msg_t *msg)
{
  int r;
  uint32_t i;
  return slot_of(msg, &r, &i);
}

// The pool must be the one the block came from; for a static slot it is not used. Null is ignored.
void audio_msg_release(const audio_msg_t *msg, ID pool)
{
  if (!msg)
    return;
  int r;
  uint32_t i;
  if (slot_of(msg, &r, &i)) {
    cpu_lock_guard lock;
    rings[r].busy[i] = 0;
    return;
  }
  (void)rel_mpf(pool, const_cast<audio_msg_t *>(msg));
}

// Gives back waiting messages unhandled, and stops at an empty queue or after max, so a busy
// sender cannot hold it here.
void audio_drain_queue(ID queue, ID pool, int max)
{
  for (int n = 0; n < max; n++) {
    VP_INT w = 0;
    if (prcv_dtq(queue, &w) != E_OK)
      return;
    audio_msg_release(reinterpret_cast<const audio_msg_t *>(w), pool);
  }
}

// Frees every slot at once, so the queues should be drained first: a pointer still waiting would
// see its slot rewritten.
void audio_msg_forget(void)
{
  for (auto &g : rings)
    g = {};
}
