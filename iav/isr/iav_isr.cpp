// The DSP's interrupts, the status tasks "iav_vdsp" and "iav_vout", the VIN
// watchdog and the DSP interface's start-up.
#include "iav/isr/iav_isr.h"
#include "iav/iav_cavlc_task.h"

#include <string.h>

#include "chip/dsp.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "iav/boot/dsp_boot.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/cmd/dsp_cmd_queue.h"
#include "iav/iav.h"
#include "iav/iav_log.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "iav/status/iav_status.h"
#include "iav/vout/dsp_vout.h"
#include "peripheral/aud_dma.h"
#include "platform/kernel/itron.h"

namespace {

// Turns the DSP's interrupts into work for two status tasks and carries the switch between encode
// and decode mode. An interrupt handler copies the command ring, counts a message and sets its
// task's wake flag; the woken task takes the whole count at once and runs the status handler up to
// that many times. A switch is started by the handler of the mode being left and finished by the
// handler of the other mode, through the first word of the result queue. iav_init creates the
// flags, tasks and cyclic handler whose ids the rest uses.
constexpr uint32_t TASK_STACK = 0x1000;
alignas(8) uint8_t vdsp_stack[TASK_STACK];
alignas(8) uint8_t vout_stack[TASK_STACK];

// Messages the DSP announced with an interrupt and the status task has not
// handled yet (the task's wake-ups merge, the count does not).
uint32_t enc_msgs_pending;
uint32_t dec_msgs_pending;
uint32_t last_vdsp_time;

// During a mode switch this word carries the DSP's answer: a handler fills it with 0xffffffff, and
// the switch is done once it reads as the new mode. It is volatile because the DSP writes it
// outside the program.
volatile uint32_t *queue_word0()
{
  return reinterpret_cast<volatile uint32_t *>(uintptr_t(dsp_result_queue.base));
}

void zero_counters() { iav_reset_irq_counters(); }

void set_dsp_flag_isr(FLGPTN bits)
{
  if (dsp_ctl.event_flag > 0)
    (void)iset_flg(dsp_ctl.event_flag, bits);
}

// How many arrived messages to handle now; messages beyond the queue's 16
// entries were overwritten, so the handler starts at the oldest still there.
uint32_t take_pending(uint32_t *pending)
{
  uint32_t n;
  {
    // The interrupt handlers add to the same counter, so reading and clearing it must be one step
    // or a message arriving in between would be lost.
    cpu_lock_guard lock;
    n = *pending;
    *pending = 0;
  }
  uint32_t entries = dsp_result_queue.entry_size ? dsp_result_queue.size / dsp_result_queue.entry_size : 0;
  // With 16 entries and 18 pending messages the two oldest are gone: the read position skips two
  // entries and 16 are handled. A zero entry size, as left by iav_init's memset, gives no entry
  // count and skips this check.
  if (entries && n > entries) {
    printk("ERR: %d DSP status messages were overwritten", int(n - entries));
    for (uint32_t i = 0; i < n - entries; i++)
      iav_advance_read_pos();
    n = entries;
  }
  return n;
}

}  // namespace

void iav_advance_read_pos(void)
{
  dsp_result_queue_t &q = dsp_result_queue;
  uint32_t next = q.read_pos + q.entry_size;
  // An entry that starts exactly at last is still used; only a step beyond it goes back to base.
  q.read_pos = next > q.last ? q.base : next;
}

void iav_isr_forget(void)
{
  enc_msgs_pending = dec_msgs_pending = 0;
  last_vdsp_time = 0;
}

void iav_code_isr(void *)
{
  iav_ctx.code_irq_count += 1;
  (void)dsp_code_irq_work();
  irq_ack(DSP_IRQ_VIN, 1);
}

void iav_vdsp_isr(void *)
{
  // Second half of the switch to encode, begun in iav_vout_isr. Until the DSP answers, iav_mode
  // takes whatever the word holds, so it may match neither mode and the blocks below that test for
  // encode stay idle.
  if (iav_ctx.switch_to_enc == 1) {
    iav_state.iav_mode = *queue_word0();
    if (iav_state.iav_mode == IAV_MODE_ENCODE) {
      iav_ctx.switch_req = iav_ctx.switch_to_enc = 0;
      dsp_result_queue.read_pos = dsp_result_queue.base;
      // The decoder's last message belongs to the mode just left, so its readers get an unknown
      // state instead of stale data.
      memset(&dsp_dec_msg, 0, sizeof dsp_dec_msg);
      dsp_dec_msg.state = DEC_UNKNOWN_STATE;
      zero_counters();
      enc_msgs_pending = dec_msgs_pending = 0;
      set_dsp_flag_isr(DSP_FLG_SWITCH_DONE);
    }
  }
  // First half of the switch to decode. The word is overwritten before switch_to_dec is set, so
  // the old contents cannot be taken for the DSP's answer in iav_vout_isr.
  if (iav_ctx.switch_req == 1 && iav_ctx.switch_to_dec == 0 && iav_state.iav_mode == IAV_MODE_ENCODE) {
    *queue_word0() = 0xffffffffu;
    iav_ctx.switch_to_dec = 1;
    (void)iset_flg(iav_task_ctl.vdsp_flag_id, IAV_VDSP_FLG_WAKE);
  }
  iav_ctx.vdsp_count += 1;
  // Video input in state 1 settles at once when vin_flag is set. Otherwise it takes two
  // interrupts: the first sets vin_step, the second clears it and moves on to state 2.
  if (iav_ctx.vin_state == 1) {
    if (iav_ctx.vin_flag) {
      iav_ctx.vin_state = 2;
      iav_ctx.vin_settled = 1;
    } else if (!iav_ctx.vin_step) {
      iav_ctx.vin_step = 1;
    } else {
      iav_ctx.vin_step = 0;
      iav_ctx.vin_state = 2;
      iav_ctx.vin_settled = 1;
    }
  }
  // Once a switch to decode has begun, the ring is still copied but no message is counted, so the
  // status task gets no more encode work.
  if (iav_state.iav_mode == IAV_MODE_ENCODE && iav_ctx.switch_to_dec == 0) {
    dsp_copy_ring_to_cmd_area(0);
    enc_msgs_pending += 1;
    (void)iset_flg(iav_task_ctl.vdsp_flag_id, IAV_VDSP_FLG_WAKE);
  } else if (iav_ctx.switch_to_dec == 1) {
    dsp_copy_ring_to_cmd_area(0);
  }
  uint32_t now = iav_systime();
  (void)iav_msg_log(1, iav_get_vdsp_log(), "vdsp %d, delta %d", int(now), int(now - last_vdsp_time));
  last_vdsp_time = now;
  // This follows the state change above, so the interrupt that settles the input already lets
  // commands through.
  if (iav_state.iav_mode == IAV_MODE_ENCODE &&
      (iav_ctx.vin_state == 0 || iav_ctx.vin_state == 1 || iav_ctx.vin_settled)) {
    dsp_cmd_enable();
    dsp_move_tmp_to_cmd_area();
  }
  irq_ack(DSP_IRQ_VDSP, 1);
}

void iav_vout_isr(void *)
{
  // A zero return ends the interrupt here: no switch step, no count and no message, only the
  // acknowledge.
  if (!dsp_vout_isr_update(0)) {
    irq_ack(DSP_IRQ_VOUT, 1);
    return;
  }
  // Mirror of the switch in iav_vdsp_isr: finishes a switch to decode and clears the encoder's
  // message. Commands are enabled here because the enabling in iav_vdsp_isr applies to encode mode
  // only.
  if (iav_ctx.switch_to_dec == 1) {
    iav_state.iav_mode = *queue_word0();
    if (iav_state.iav_mode == IAV_MODE_DECODE) {
      iav_ctx.switch_req = iav_ctx.switch_to_dec = 0;
      dsp_result_queue.read_pos = dsp_result_queue.base;
      memset(&dsp_enc_msg, 0, sizeof dsp_enc_msg);
      dsp_enc_msg.state = ENC_UNKNOWN_STATE;
      zero_counters();
      enc_msgs_pending = dec_msgs_pending = 0;
      set_dsp_flag_isr(DSP_FLG_SWITCH_DONE);
      dsp_cmd_enable();
    }
  }
  if (iav_ctx.switch_req == 1 && iav_ctx.switch_to_enc == 0 && iav_state.iav_mode == IAV_MODE_DECODE) {
    *queue_word0() = 0xffffffffu;
    iav_ctx.switch_to_enc = 1;
    (void)iset_flg(iav_task_ctl.vout_flag_id, IAV_VOUT_FLG_WAKE);
  }
  iav_ctx.vout_count += 1;
  if (iav_state.iav_mode == IAV_MODE_DECODE && iav_ctx.switch_to_enc == 0) {
    dsp_copy_ring_to_cmd_area(0);
    dec_msgs_pending += 1;
    (void)iset_flg(iav_task_ctl.vout_flag_id, IAV_VOUT_FLG_WAKE);
  }
  {
    cpu_lock_guard lock;
    dsp_apply_vout_setting(0);
  }
  if (iav_ctx.switch_to_enc == 1)
    dsp_copy_ring_to_cmd_area(0);
  irq_ack(DSP_IRQ_VOUT, 1);
}

void iav_vin_watchdog_cyc(VP_INT)
{
  // Each call takes 4 off, matching the cyclic period of 4 given in iav_init, so the two must
  // change together. Only a count that leaves 1 when divided by 4 reaches the timeout: 9 becomes
  // 5, then 1, and commands are disabled in states 0 and 1.
  if (iav_ctx.vin_wd_count > 1) {
    iav_ctx.vin_wd_count -= 4;
    if (iav_ctx.vin_wd_count == 1) {
      if (iav_ctx.vin_state == 0 || iav_ctx.vin_state == 1)
        dsp_cmd_disable();
      iav_ctx.vin_wd_count = 0;
    }
  }
}

namespace {

void start_watchdog()
{
  iav_ctx.vin_wd_count = iav_ctx.vin_wd_reload;
  if (iav_ctx.cyc_id > 0)
    (void)sta_cyc(iav_ctx.cyc_id);
  iav_ctx.cyc_running = 1;
}

}  // namespace

// Each wake-up first stops the watchdog, since the awaited interrupt has come, and then rearms it
// depending on vin_state. The continue statements inside the switch go back to the wait, so
// outside encode mode no messages are taken. A failed wait ends the task.
void iav_vdsp_task(VP_INT)
{
  iav_task_ctl.vdsp_run = 1;
  while (iav_task_ctl.vdsp_run) {
    FLGPTN got = 0;
    if (wai_flg(iav_task_ctl.vdsp_flag_id, IAV_VDSP_FLG_WAKE, TWF_ORW, &got) != E_OK)
      break;
    if (iav_ctx.cyc_running) {
      if (iav_ctx.cyc_id > 0)
        (void)stp_cyc(iav_ctx.cyc_id);
      iav_ctx.cyc_running = 0;
    }
    bool enc = iav_get_dsp_mode() == IAV_MODE_ENCODE;
    switch (iav_ctx.vin_state) {
    case 0:
    case 1:
      if (!enc)
        continue;
      start_watchdog();
      break;
    // State 3 passes one wake-up without a watchdog; the next one, in state 4, starts it and
    // returns to state 0.
    case 3: iav_ctx.vin_state = 4; break;
    case 4:
      if (!enc)
        continue;
      start_watchdog();
      iav_ctx.vin_state = 0;
      break;
    default: break;
    }
    if (!enc)
      continue;
    // take_pending runs once, and the mode is tested again before each message, so a switch in the
    // middle drops the rest.
    for (uint32_t n = take_pending(&enc_msgs_pending); n && iav_get_dsp_mode() == IAV_MODE_ENCODE; n--) {
      iav_ctx.enc_status_count += 1;
      iav_enc_status_handler(iav_ctx.slot_obj[IAV_CTX_VENC], iav_ctx.slot_obj[IAV_CTX_JENC]);
    }
  }
}

void iav_vout_task(VP_INT)
{
  iav_task_ctl.vout_run = 1;
  while (iav_task_ctl.vout_run) {
    FLGPTN got = 0;
    if (wai_flg(iav_task_ctl.vout_flag_id, IAV_VOUT_FLG_WAKE, TWF_ORW, &got) != E_OK)
      break;
    if (iav_get_dsp_mode() != IAV_MODE_DECODE)
      continue;
    for (uint32_t n = take_pending(&dec_msgs_pending); n && iav_get_dsp_mode() == IAV_MODE_DECODE; n--)
      iav_dec_status_handler();
  }
}

namespace {

ID create_flag()
{
  // TA_CLR clears the flag as a waiter is released, so the tasks need no clearing call. Failure is
  // returned as 0, which iav_init tests for.
  T_CFLG c = {TA_WMUL | TA_CLR, 0};
  ER_ID id = acre_flg(&c);
  return id > 0 ? id : 0;
}

ID create_task(const char *name, FP entry, PRI pri, uint8_t *stack)
{
  // TA_ACT starts the task as soon as it is created, so the flag it waits on must exist before
  // this call.
  T_CTSK t = {TA_HLNG | TA_ACT, 0, entry, pri, TASK_STACK, stack};
  ER_ID id = acre_tsk(&t);
  if (id <= 0) {
    printk("ERR: iav_init: cannot create task %s (%d)", name, int(id));
    return 0;
  }
  task_set_name(id, name);
  return id;
}

}  // namespace

int iav_init(uint32_t base, uint32_t size, uint32_t pool_size)
{
  iav_state_reset();
  iav_isr_forget();
  (void)dsp_init_ucode_info(base, size);
  // Failures are gathered in err instead of returned at once, so the later steps still run and the
  // result is decided at the end.
  int err = iav_buf_pool_init(pool_size);
  memset(&dsp_result_queue, 0, sizeof dsp_result_queue);
  // The audio rings stamp each completed descriptor with the DSP's time.
  aud_dma_set_pts_source(iav_peek_latest_pts);

  (void)irq_config_type(DSP_IRQ_VIN, 0);
  err |= irq_request(DSP_IRQ_VIN, IRQ_OPT_MASK | IRQ_OPT_SHARED, iav_code_isr, nullptr);
  (void)irq_config_type(DSP_IRQ_VDSP, 1);
  err |= irq_request(DSP_IRQ_VDSP, IRQ_OPT_MASK | IRQ_OPT_SHARED, iav_vdsp_isr, nullptr);
  (void)irq_config_type(DSP_IRQ_VOUT, 0);
  err |= irq_request(DSP_IRQ_VOUT, IRQ_OPT_MASK | IRQ_OPT_SHARED, iav_vout_isr, nullptr);
  (void)irq_enable_handler(DSP_IRQ_VIN, iav_code_isr);
  (void)irq_enable_handler(DSP_IRQ_VDSP, iav_vdsp_isr);
  (void)irq_enable_handler(DSP_IRQ_VOUT, iav_vout_isr);

  iav_task_ctl.vdsp_flag_id = int16_t(create_flag());
  iav_task_ctl.vdsp_task_id = int16_t(
      create_task("iav_vdsp", reinterpret_cast<FP>(iav_vdsp_task), 15, vdsp_stack));
  iav_task_ctl.vout_flag_id = int16_t(create_flag());
  // In ITRON a smaller number is a higher priority, so this task at 14 runs ahead of iav_vdsp at
  // 15.
  iav_task_ctl.vout_task_id = int16_t(
      create_task("iav_vout", reinterpret_cast<FP>(iav_vout_task), 14, vout_stack));
  iav_task_ctl.iav_flag_id = int16_t(create_flag());
  if (!iav_task_ctl.vdsp_flag_id || !iav_task_ctl.vout_flag_id || !iav_task_ctl.iav_flag_id ||
      !iav_task_ctl.vdsp_task_id || !iav_task_ctl.vout_task_id)
    err = -1;

  // Created without TA_STA, so the watchdog stays stopped until start_watchdog starts it.
  T_CCYC c = {TA_HLNG, 0, reinterpret_cast<FP>(iav_vin_watchdog_cyc), 4, 0};
  ER_ID cyc = acre_cyc(&c);
  iav_ctx.cyc_id = int16_t(cyc > 0 ? cyc : 0);
  if (cyc <= 0)
    err = -1;

  err |= dsp_param_bufs_init();
  err |= dsp_vout_event_init();
  err |= cavlc_task_init();
  if (err) {
    printk("ERR: iav_init failed");
    return -1;
  }
  return 0;
}
