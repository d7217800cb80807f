// The recorder manager's shared record and lock flag, the least the
// recorder library needs until the manager's own are linked in: one word of
// binary locks, all free at power-on, polled once per millisecond.
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/rec/rec_lib.h"
#include "platform/kernel/itron.h"

rec_mgr_data_t rec_mgr_data;

namespace {

uint32_t lock_word = 0x00ffffffu;

bool take(uint32_t bits)
{
  cpu_lock_guard lock;
  if ((lock_word & bits) != bits)
    return false;
  lock_word &= ~bits;
  return true;
}

}  // namespace

int recorder_wait_flags(uint32_t bits, int32_t ms)
{
  for (int32_t waited = 0; !take(bits); waited++) {
    if (ms >= 0 && waited >= ms) {
      printk("recorder_wait_flags: timeout waiting %x\n", unsigned(bits));
      return -1;
    }
    (void)dly_tsk(1);
  }
  return 0;
}

int recorder_set_flags(uint32_t bits)
{
  cpu_lock_guard lock;
  lock_word |= bits;
  return 0;
}

int recorder_clr_flags(uint32_t bits)
{
  cpu_lock_guard lock;
  lock_word &= ~bits;
  return 0;
}

// The A/V recorder's one instance record with its sub-records, its instance
// flag as a word of bits polled once per millisecond, and no state
// transition manager queue.
namespace {

rec_size_t av_size[2];
rec_h264_setup_t av_setup[2];
rec_h264_encode_t av_enc[2];
rec_fmt_settings_t av_fmt[2];
rec_preview_t av_preview;
rec_fade_t av_fade;
rec_av_ctx_t av_ctx;
uint32_t av_flag;

}  // namespace

rec_av_ctx_t *rec_av_get(int32_t instance)
{
  if (instance != 0)
    return nullptr;
  if (av_ctx.size == nullptr) {
    av_ctx.size = av_size;
    av_ctx.h264_setup = av_setup;
    av_ctx.h264_enc = av_enc;
    av_ctx.fmt = av_fmt;
    av_ctx.preview = &av_preview;
    av_ctx.fade = &av_fade;
    av_flag = REC_EV_TOKEN;
  }
  return &av_ctx;
}

int rec_av_wait_flag(int32_t instance, uint32_t bits)
{
  for (int32_t waited = 0;; waited++) {
    {
      cpu_lock_guard lock;
      if ((av_flag & bits) == bits) {
        av_flag &= ~bits;
        return 0;
      }
    }
    if (waited >= REC_INST_WAIT_MS) {
      printk("rec_av_wait_flag: timeout waiting %x\n", unsigned(bits));
      return -1;
    }
    (void)dly_tsk(1);
  }
}

int rec_av_set_flag(int32_t instance, uint32_t bits)
{
  cpu_lock_guard lock;
  av_flag |= bits;
  return 0;
}

int rec_av_clr_flag(int32_t instance, uint32_t bits)
{
  cpu_lock_guard lock;
  av_flag &= ~bits;
  return 0;
}

int rec_stm_get_queue(void) { return -1; }
