// The two middleware tasks that start-up creates: "Host Control Manager",
// which runs the application, and "Motion detect Controller".
#include <stdlib.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/mw.h"
#include "mw/start/mw_start.h"
#include "mw/mw_sys.h"
#include "platform/kernel/itron.h"

namespace {

// Creates two tasks on static stacks: one marks itself ready and runs the application's main loop,
// the other compares sensor statistics about every 200 ms and raises HMI_EVENT_MOTION when they
// change enough. The enable and disable calls steer the motion task only through the shared motion
// state, which it polls every 500 ms while disabled. Motion is judged against earlier frames, so a
// pass without valid references only fills them.
constexpr PRI HOST_PRI = 55;
constexpr SIZE HOST_STACK = 0x4000;
constexpr PRI MOTION_PRI = 56;
constexpr SIZE MOTION_STACK = 0x1000;
constexpr int RECORDS = 96;
constexpr int RECORD_SIZE = 12;
constexpr int COUNTDOWN = 5;
constexpr int HOLD = 5;
constexpr int LEVELS[8] = {1, 2, 6, 10, 20, 30, 40, 80};

alignas(8) uint8_t host_stack[HOST_STACK];
alignas(8) uint8_t motion_stack[MOTION_STACK];

int32_t host_ready;
ID host_tid;

struct motion_state {
  int32_t refs_valid;
  int32_t enabled;
  int32_t hold;
  int32_t hits_in_hold;
  int32_t level = 3;
};
constinit motion_state motion{};

// The statistics command writes its whole 2560-byte block; the motion test
// reads the first 96 records of it.
constexpr int AAA_STAT_BYTES = 2560;
static_assert(RECORDS * RECORD_SIZE <= AAA_STAT_BYTES, "the records lie within the statistics block");
using stats_t = uint8_t[AAA_STAT_BYTES];

uint16_t luma(const stats_t &s, int i)
{
  return uint16_t(s[i * RECORD_SIZE + 4] | (s[i * RECORD_SIZE + 5] << 8));
}

// Motion between two frames: the mean absolute difference against the
// reference's mean divided by the level's threshold.
int moved(const stats_t &cur, const stats_t &ref, int level)
{
  int32_t diff = 0, sum = 0;
  for (int i = 0; i < RECORDS; i++) {
    diff += abs(int32_t(luma(cur, i)) - int32_t(luma(ref, i)));
    sum += luma(ref, i);
  }
  // The level is clamped to 1..8 here, as motion_detect_enable stores it unchecked; a higher level
  // lowers the threshold. With level 3 and a reference mean of 600 the threshold is 600 / 6 = 100,
  // so a mean difference of 101 is motion and 100 is not.
  int lv = level < 1 ? 1 : level > 8 ? 8 : level;
  return (sum / RECORDS) / LEVELS[lv - 1] < diff / RECORDS ? 1 : 0;
}

void host_task(VP_INT)
{
  printk("Host control manager ready");
  host_ready = 1;
  app_main_loop();
}

void motion_task(VP_INT)
{
  // Static because the four 2560-byte blocks take 10240 bytes, more than the task's 4096-byte
  // stack.
  static stats_t cur, prev, ref[2];
  int ref_idx = 0, prev_idx = 0, countdown = 0;
  printk("=========== Motion detect proc inited! =============");
  for (;;) {
    if (!motion.enabled) {
      (void)dly_tsk(500);
      continue;
    }
    (void)mw_img_cmd_sensor_get_aaa_stat(cur);
    if (!motion.refs_valid) {
      memcpy(ref[0], cur, sizeof cur);
      memcpy(ref[1], cur, sizeof cur);
      ref_idx = prev_idx = 0;
      countdown = COUNTDOWN;
      motion.refs_valid = 1;
    } else {
      int hit1 = moved(cur, prev, motion.level);
      // Catches slow motion against the older reference. References rotate every five passes, so
      // ref[prev_idx] is six to ten passes old here. While both indexes are equal, after a reset,
      // there is no older one to compare.
      int hit2 = (!hit1 && ref_idx != prev_idx) ? moved(cur, ref[prev_idx], motion.level) : 0;
      int hits = hit1 + hit2;
      // After a hit is reported, five passes stay silent and only count hits. The sixth reports if
      // it has a hit itself or one was counted, so steady motion gives one event every six passes.
      if (motion.hold) {
        motion.hold--;
        if (hits > 0)
          motion.hits_in_hold++;
      } else {
        // To the application through the middleware's event callback,
        // which start-up points at the application's event queue.
        if ((hits > 0 || motion.hits_in_hold > 0) && motion.enabled)
          (void)mw_call_event_cb(HMI_EVENT_MOTION);
        if (hits > 0)
          motion.hold = HOLD;
        motion.hits_in_hold = 0;
      }
      if (hits > 0) {
        memcpy(ref[0], cur, sizeof cur);
        memcpy(ref[1], cur, sizeof cur);
        ref_idx = prev_idx = 0;
        countdown = COUNTDOWN;
      } else if (countdown <= 0) {
        prev_idx = ref_idx;
        ref_idx ^= 1;
        memcpy(ref[ref_idx], cur, sizeof cur);
        countdown = COUNTDOWN;
      }
    }
    memcpy(prev, cur, sizeof cur);
    countdown--;
    (void)dly_tsk(200);
  }
}

ER_ID start_task(void (*fn)(VP_INT), PRI pri, uint8_t *stack, SIZE size, const char *name)
{
  // TA_ACT starts the task at creation, so what it reads must be ready before this call, and the
  // stack must outlive the task.
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(fn), pri, size, stack};
  ER_ID tid = acre_tsk(&ct);
  if (tid > 0)
    task_set_name(tid, name);
  else
    printk("%s: task creation failed (%d)", name, int(tid));
  return tid;
}

}  // namespace

int host_ctrl_mgr_init(void)
{
  ER_ID tid = start_task(host_task, HOST_PRI, host_stack, HOST_STACK, "Host Control Manager");
  host_tid = tid > 0 ? tid : 0;
  return 0;
}

int host_ctrl_ready(void) { return host_ready; }

int motion_detect_ctrl_init(void)
{
  ER_ID tid = start_task(motion_task, MOTION_PRI, motion_stack, MOTION_STACK, "Motion detect Controller");
  return tid > 0 ? 0 : -1;
}

void motion_detect_enable(int level)
{
  motion.level = level;
  motion.enabled = 1;
}

void motion_detect_disable(void)
{
  motion.enabled = 0;
  motion.refs_valid = 0;
}
