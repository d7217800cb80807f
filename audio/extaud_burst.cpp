// The IEC 61937 burst parser.
#include "audio/extaud_burst.h"

#include "comsvc/print/printk.h"

// Finds bursts in a stream of 16-bit values and copies them, preamble first, to the address in
// out_buf. The seen flags record how much preamble has matched, and words_left then counts the
// payload. Completion is reported on the value after the payload, which is not consumed: the
// caller must clear the state and submit that value again, or the same result repeats.
void extaud_burst_clear(extaud_ctx_t *c)
{
  c->in_burst = 0;
  c->dropping = 0;
  c->words_left = 0;
  c->seen_pa = c->seen_pb = c->seen_pc = c->seen_pd = 0;
}

int extaud_burst_word(extaud_ctx_t *c, uint16_t v)
{
  if (!c->codec_locked) {
    extaud_burst_clear(c);
    return EXTAUD_WORD_TAKEN;
  }
  if (c->in_burst && c->words_left > 0) {
    if (!c->dropping)
      *c->wp++ = v;
    // Dropped payload is counted too, so its values are not searched for a preamble.
    c->words_left--;
    return EXTAUD_WORD_TAKEN;
  }
  if (c->in_burst) {
    if (c->dropping) {
      // A burst too long for the descriptor ends without a frame.
      extaud_burst_clear(c);
      return EXTAUD_WORD_AGAIN;
    }
    return EXTAUD_BURST_DONE;
  }
  if (!c->seen_pa) {
    c->seen_pa = v == EXTAUD_PA;
  } else if (!c->seen_pb) {
    // Any value other than Pb restarts the search at Pa.
    c->seen_pb = v == EXTAUD_PB;
    c->seen_pa = c->seen_pb;
  } else if (!c->seen_pc) {
    c->pc = v;
    c->seen_pc = 1;
  } else if (!c->seen_pd) {
    c->pd = v;
    c->seen_pd = 1;
    // Pd of 0x4000 bits gives 2048 bytes, so 1024 values follow; Pd of 0 completes on the next
    // value.
    c->burst_bytes = c->pd >> 3;
    c->words_left = static_cast<int16_t>(c->burst_bytes >> 1);
    c->in_burst = 1;
    printk("===== IEC61937 Syntax Synced =====");
    if (c->burst_bytes + 8 > c->room) {
      printk("!!! IEC61937 burst of %u bytes does not fit the descriptor (%u): dropped !!!",
             unsigned(c->burst_bytes + 8), unsigned(c->room));
      c->dropping = 1;
      c->dropped++;
    } else {
      c->wp = reinterpret_cast<uint16_t *>(static_cast<uintptr_t>(c->out_buf));
      *c->wp++ = EXTAUD_PA;
      *c->wp++ = EXTAUD_PB;
      *c->wp++ = c->pc;
      *c->wp++ = c->pd;
    }
  } else {
    printk("===== IEC61937 Syntax Lost Sync =====");
    extaud_burst_clear(c);
  }
  return EXTAUD_WORD_TAKEN;
}
