// The "Snapshot" task: it waits on timer 2's flag, which the timer's
// interrupt sets, and ends a mechanically shuttered exposure when the timer
// runs out; the timer is armed for the still's exposure time (the shutter
// table entry / 512, in microseconds) less the lens's shutter delay.
#include "mw/img/img_snapshot.h"

#include <string.h>

#include "chip/gpio.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/timer/timer.h"
#include "mw/img/img_still.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"

// Shared by the Snapshot task, the two GPIO interrupt routines and the caller of img_mshutter_arm.
// The armed field tells the task whether a timer expiry belongs to an exposure.
img_mshutter_t img_mshutter;
img_snapshot_param_t img_snapshot_param = {
    IMG_SNAPSHOT_NO_LINE, IMG_SNAPSHOT_NO_LINE, 0, 0, 0, IMG_SNAPSHOT_NO_LINE, 0, 0};

namespace {

constexpr PRI SNAP_PRI = 14;
constexpr SIZE SNAP_STACK = 8 * 1024;
// The longest exposure a 32-bit table entry can give is 8388607 us, or 905969556 counts, so the
// product fits 32 bits.
constexpr uint32_t TIMER_PER_US = 108;  // timer 2 counts at 108 MHz
constexpr uint32_t VSYNC_SPLIT_MS = 27;
// Table entries hold 512 units per microsecond, so START_STEP is one millisecond in those units.
// START_LATE is 16896000, which is 33 such steps, or 33 ms.
constexpr uint32_t START_STEP = 512000, START_LATE = 16777216 + 118784;
constexpr const char *NAME = "Snapshot";

alignas(8) uint8_t snap_stack[SNAP_STACK + 16];
// Time of the last img_snapshot_vdsp_mark; img_mshutter_arm measures its place in the frame from
// here.
uint32_t vdsp_ms;

// A stored ID alone proves little, since the kernel may give it to another task. The task must
// also not be dormant, and must have the base priority and the name that img_snapshot_init gave
// it.
bool task_alive()
{
  T_RTSK r = {};
  ID id = img_mshutter.task_id;
  return id > 0 && ref_tsk(id, &r) == E_OK && r.tskstat != TTS_DMT && r.tskbpri == SNAP_PRI &&
         strcmp(task_get_name(id), NAME) == 0;
}

// The exposure's end: the timer stopped, the shutter closed, the times
// printed.
void exposure_end()
{
  // Runs on the Snapshot task after an expiry, or directly in img_mshutter_arm when no time is
  // left to wait. The timer and its interrupt go off before the shutter is driven.
  img_mshutter_t &m = img_mshutter;
  (void)hw_timer_disable(HW_TIMER_ID_2);
  (void)hw_timer_irq_mode(HW_TIMER_ID_2, 0);
  // Taken before the mode and shutter calls, so the printed shutter time leaves out how long they
  // take.
  m.end_ms = img_still_now_ms();
  (void)img_still_op_set_mode(IMG_SENSOR_MODE_MSHUTTER);
  (void)img_still_op_shutter(1);
  printk("start exposure @ = %d", int(m.start_ms));
  printk("End exposure @ = %d", int(m.end_ms));
  printk("ME shutter time is %d", int(m.end_ms - m.start_ms));
  // Cleared only after the shutter call and the prints; until then img_mshutter_arm refuses
  // another exposure.
  m.armed = 0;
  m.exposures++;
}

void snapshot_task(VP_INT)
{
  while (img_mshutter.run) {
    ID f = hw_timer_flag_id(HW_TIMER_ID_2);
    if (f <= 0) {
      printk("Snapshot: no timer 2");
      break;
    }
    FLGPTN p = 0;
    if (wai_flg(f, HW_TIMER_FLG_EXPIRED, TWF_ORW, &p) != E_OK)
      continue;
    // img_snapshot_stop wakes the task by setting the same flag, so run is tested again before the
    // wake is counted as an expiry.
    if (!img_mshutter.run)
      break;
    img_mshutter.wakes++;
    // Timer 2 serves others when no exposure is armed (the profiler).
    if (img_mshutter.armed)
      exposure_end();
  }
  // With the ID at 0 task_alive fails, so arming is refused and a later img_snapshot_init creates
  // a new task.
  img_mshutter.task_id = 0;
  img_mshutter.run = 0;
  ext_tsk();
}

}  // namespace

extern "C" {

int img_snapshot_init(void)
{
  // This board's sensor has no trigger or exposure-end line, and there is
  // no strobe: its operation record has no snapshot parameters.
  img_snapshot_param = {IMG_SNAPSHOT_NO_LINE, IMG_SNAPSHOT_NO_LINE, 0, 0, 0, IMG_SNAPSHOT_NO_LINE, 0, 0};
  const img_still_sensor_ops_t *o = img_still_board()->ops;
  // The board's hook is optional. If it fails, both lines go back to none, so no interrupt is
  // installed from half-filled parameters.
  if (o->get_snapshot_param && o->get_snapshot_param(&img_snapshot_param) != 0)
    img_snapshot_param.trigger_line = img_snapshot_param.expo_end_line = IMG_SNAPSHOT_NO_LINE;
  // A second call keeps the running task and its counters and only installs the lines again;
  // clearing img_mshutter here would drop the task's ID and its run flag.
  if (task_alive()) {
    (void)img_snapshot_install_lines();
    return 0;
  }
  img_mshutter = {};
  // Set before the task is created: TA_ACT makes it ready at once, and a task that found run at 0
  // would leave its loop immediately.
  img_mshutter.run = 1;
  T_CTSK t = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(snapshot_task), SNAP_PRI, SNAP_STACK, snap_stack};
  ER_ID id = acre_tsk(&t);
  if (id <= 0) {
    img_mshutter.run = 0;
    printk("img_snapshot_init: no Snapshot task (%d)", int(id));
    return -1;
  }
  // task_alive compares this name, so arming is refused until both the name and the ID are set.
  task_set_name(id, NAME);
  img_mshutter.task_id = int16_t(id);
  (void)img_snapshot_install_lines();
  return 0;
}

void img_snapshot_trigger_isr(void *)
{
  img_mshutter.trigger_irqs++;
  (void)img_still_op_shutter(1);
  (void)irq_clear(INTNO(GPIO_IRQ_NUM_BASE + img_snapshot_param.trigger_line));
}

void img_snapshot_expo_end_isr(void *)
{
  img_mshutter_t &m = img_mshutter;
  m.expo_end_irqs++;
  (void)img_still_op_trigger_enable(m.expo_end_edge ? 0 : 1);
  m.expo_end_edge = uint8_t(!m.expo_end_edge);
  (void)irq_clear(INTNO(GPIO_IRQ_NUM_BASE + img_snapshot_param.expo_end_line));
}

// Returns how many lines were installed, 0 to 2. A line that refuses a step is printed and left
// out of the count, and the other is still tried.
int img_snapshot_install_lines(void)
{
  const img_snapshot_param_t &p = img_snapshot_param;
  struct {
    uint8_t line, type;
    irq_handler_t fn;
  } lines[] = {{p.trigger_line, p.trigger_type, img_snapshot_trigger_isr},
               {p.expo_end_line, p.expo_end_type, img_snapshot_expo_end_isr}};
  int n = 0;
  for (const auto &l : lines) {
    if (l.line == IMG_SNAPSHOT_NO_LINE)
      continue;
    INTNO irq = INTNO(GPIO_IRQ_NUM_BASE + l.line);
    (void)irq_free(irq, l.fn);
    // The steps stop at the first failure. Unmasking comes last, so the line cannot interrupt
    // before its type and handler are in place.
    if (gpio_config(l.line, GPIO_MODE_INPUT) != 0 || irq_config_type(irq, l.type) != 0 ||
        irq_request(irq, IRQ_OPT_SHARED, l.fn, nullptr) != 0 || irq_enable_handler(irq, l.fn) != 0 ||
        irq_unmask(irq) != 0) {
      printk("img_snapshot_init: GPIO %d refused its interrupt", int(l.line));
      continue;
    }
    n++;
  }
  if (p.expo_end_line != IMG_SNAPSHOT_NO_LINE)
    (void)img_still_op_trigger_pin(1);
  img_mshutter.expo_end_edge = 0;
  return n;
}

void img_snapshot_expo_end_rearm(void)
{
  // Puts the alternation back to its first edge, so the next interrupt enables the trigger.
  img_mshutter.expo_end_edge = 0;
  if (img_snapshot_param.expo_end_line != IMG_SNAPSHOT_NO_LINE)
    (void)irq_enable_handler(INTNO(GPIO_IRQ_NUM_BASE + img_snapshot_param.expo_end_line),
                             img_snapshot_expo_end_isr);
}

void img_snapshot_vdsp_mark(void) { vdsp_ms = img_still_now_ms(); }

// Returns 0 once the timer runs or the shutter has already been closed, and -1 with nothing armed.
// An entry of 5120000 is 10000 us; with a shutter delay of 4000 us the timer gets 6000 us, or
// 648000 counts.
int img_mshutter_arm(const img_ae_info_t *still)
{
  img_mshutter_t &m = img_mshutter;
  uint32_t entry = 0;
  if (still == nullptr || still->shutter_index == 0 ||
      ov5653_get_table_entry(still->shutter_index, &entry) != 0) {
    printk("img_mshutter_arm: no shutter position");
    return -1;
  }
  if (!task_alive() || m.armed) {
    printk("img_mshutter_arm: %s", m.armed ? "an exposure is running" : "no Snapshot task");
    return -1;
  }
  lens_info_t li = {};
  lens_get_info(&li);
  m.exposure_us = entry / 512;
  m.delay_us = li.mshutter_cal;
  printk(
      "[***M.SHUTTER TEST***] exposure_time = %d, mech_shutter_enable_time =%d, mech_shutter_alm_time = %d,",
      int(m.exposure_us), int(m.delay_us), int(m.exposure_us > m.delay_us ? m.exposure_us - m.delay_us : 0));
  // Where in the frame the exposure starts: from the VDSP period to now.
  uint32_t t = img_still_now_ms();
  m.vsync_diff_ms = t - vdsp_ms;
  printk("vdsp_vsync_diff_time = %d", int(m.vsync_diff_ms));
  uint32_t d = m.vsync_diff_ms;
  m.expo_end_step = d < VSYNC_SPLIT_MS ? 2 : 3;
  // Signed 64-bit, because the bracket goes negative past 27 ms. With entry 5120000, d = 10 adds
  // 17 steps and gives 13824000; d = 30 takes off 3 steps, then START_LATE brings it to 20480000.
  int64_t start = int64_t(entry) + (int64_t(VSYNC_SPLIT_MS) - int64_t(d)) * START_STEP;
  if (d >= VSYNC_SPLIT_MS)
    start += START_LATE;
  m.start_value = uint32_t(start);
  const img_still_sensor_ops_t *o = img_still_board()->ops;
  if (o->exposure_op)
    (void)o->exposure_op(0, m.start_value);
  m.start_ms = t;
  m.end_ms = 0;
  // A shutter delay as long as the exposure closes the shutter at once.
  uint32_t us = m.exposure_us > m.delay_us ? m.exposure_us - m.delay_us : 0;
  if (us == 0) {
    // Set although no timer runs, so the state matches a timed exposure until exposure_end clears
    // it.
    m.armed = 1;
    exposure_end();
    return 0;
  }
  m.timer_count = us * TIMER_PER_US;
  // Must come before the timer is enabled: a short count could wake the task first, and with armed
  // at 0 it would take the expiry for another user's and leave the shutter alone.
  m.armed = 1;
  if (hw_timer_set(HW_TIMER_ID_2, m.timer_count, m.timer_count) != 0 ||
      hw_timer_irq_mode(HW_TIMER_ID_2, 1) != 0 || hw_timer_enable(HW_TIMER_ID_2) != 0) {
    printk("img_mshutter_arm: timer 2 refused");
    m.armed = 0;
    return -1;
  }
  return 0;
}

void img_snapshot_stop(void)
{
  // Cleared before the flag is set, or the woken task could see run still set and wait again. The
  // call does not wait for the task to end.
  img_mshutter.run = 0;
  ID f = hw_timer_flag_id(HW_TIMER_ID_2);
  if (f > 0 && task_alive())
    (void)set_flg(f, HW_TIMER_FLG_EXPIRED);
}

}  // extern "C"
