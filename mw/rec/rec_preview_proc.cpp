// "Preview YUV Processor": hands every preview picture to the registered
// post-processors while the DSP encodes video, and the automatic JPEG
// quality that the A/V recorder uses as its luma function.
#include <string.h>

#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/img/img.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/rec/rec_internal.h"
#include "platform/kernel/itron.h"

namespace {

constexpr PRI TASK_PRI = 103;
constexpr SIZE TASK_STACK = 16384;

// State shared by the task and the public functions. A slot takes part in a round only when it is
// enabled and has a table entry with a process function. pic is refilled for each picture and
// handed out by address, so a processor can count on its contents only during its call.
struct proc_ctrl {
  int16_t task_id;
  int16_t mutex_id;
  uint8_t any_enabled;
  uint8_t enabled[REC_POSTPROC_MAX];
  const rec_postproc_t *table[REC_POSTPROC_MAX];
  rec_preview_pic_t pic;
} proc;
alignas(8) uint8_t stack[TASK_STACK];

void lock()
{
  // The id stays 0 when the mutex could not be created, and locking then does nothing.
  if (proc.mutex_id > 0)
    (void)loc_mtx(ID(proc.mutex_id));
}
void unlock()
{
  if (proc.mutex_id > 0)
    (void)unl_mtx(ID(proc.mutex_id));
}

// One round: false when there is nothing to hand out.
bool wait_picture()
{
  // The mutex is held through the wait or the delay, so a caller of vexa_preview_proc_enable can
  // block for that long.
  lock();
  bool ready = false;
  if (proc.any_enabled)
    ready = VXP_system_cmd(MW_SYS_VDSP_WAIT_EVENTS, 1, 1000) == 0;
  else
    (void)dly_tsk(1000);
  unlock();
  return ready;
}

void proc_task(intptr_t)
{
  for (;;) {
    if (!wait_picture())
      continue;
    if (iav_get_dsp_mode() != ENCODE_MODE || iav_get_enc_op_mode() != VIDEO_MODE)
      continue;
    iav_yuv_pic_info_t info{};
    iav_get_preview_pic_info(&info);
    display_dev_rec_t dev{};
    (void)mw_display_cmd(MW_DISP_GET_DEVICE, 0, mw_cmd_arg(&dev));
    lock();
    // Addresses and pitch come from the preview picture, but width and height come from the
    // display device.
    proc.pic = {info.y_addr, info.uv_addr, info.pitch, dev.act_w, dev.act_h};
    for (int i = 0; i < REC_POSTPROC_MAX; i++)
      if (proc.enabled[i] && proc.table[i] && proc.table[i]->process)
        (void)proc.table[i]->process(&proc.pic);
    // Writes the processors' changes back from the data cache to memory. The range starts at the
    // luma address: a pitch of 720 and a height of 480 give 691200 bytes.
    clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(info.y_addr)), info.pitch * proc.pic.height * 2);
    unlock();
  }
}

// Automatic-quality tables.
constexpr uint8_t QUALITY[12] = {50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 97, 100};
// Paired by index with QUALITY. Both rise strictly, which the search and the division in
// vexa_preview_quality_of rely on.
constexpr uint16_t THRESHOLD[12] = {444, 481, 517, 562, 623, 704, 817, 1024, 1340, 1951, 2662, 3372};
constexpr int32_t LUMA_LO = 28, LUMA_HI = 116, DIV_LO = 5578, DIV_HI = 9002;
uint8_t quality_copy[12];

// Rounds halves away from zero for a positive d, as plain division would truncate: 7/2 gives 4 and
// -7/2 gives -4.
int32_t round_div(int64_t n, int64_t d) { return int32_t((n >= 0 ? n + d / 2 : n - d / 2) / d); }

}  // namespace

int rec_preview_proc_init(void)
{
  // Must come before the task is created: TA_ACT starts it at once, and it reads this state and
  // the mutex id.
  memset(&proc, 0, sizeof proc);
  T_CMTX cm = {TA_TPRI, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0)
    printk("G_preview_proc can't create mutex");
  else
    proc.mutex_id = int16_t(m);
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(proc_task), TASK_PRI, TASK_STACK, stack};
  ER_ID t = acre_tsk(&ct);
  if (t > 0) {
    proc.task_id = int16_t(t);
    task_set_name(t, "Preview YUV Processor");
  }
  return 0;
}

int vexa_preview_proc_register(const rec_postproc_t *pp)
{
  if (pp == nullptr) {
    printk("vexa_preview_proc_register: impl == NULL.");
    return -1;
  }
  int slot = -1;
  // Takes the first free slot, whose number is the handle for vexa_preview_proc_enable. Duplicates
  // are not looked for, so a processor registered twice takes two slots.
  for (int i = 0; i < REC_POSTPROC_MAX && slot < 0; i++)
    if (proc.table[i] == nullptr) {
      proc.table[i] = pp;
      slot = i;
    }
  if (slot < 0)
    printk("vexa_preview_proc_register: too many postproc functions.");
  printk("vexa_preview_proc_register %d %x", slot, unsigned(uintptr_t(pp)));
  return slot;
}

int vexa_preview_proc_enable(int slot, int on)
{
  if (slot < 0 || slot >= REC_POSTPROC_MAX)
    return -1;
  lock();
  proc.enabled[slot] = uint8_t(on);
  // Recounted over the slots, so switching one processor off does not stop the others.
  proc.any_enabled = 0;
  for (uint8_t e : proc.enabled)
    if (e == 1)
      proc.any_enabled = 1;
  unlock();
  return 0;
}

uint8_t vexa_preview_quality_of(uint32_t value)
{
  if (value > THRESHOLD[11])
    return QUALITY[11];
  if (value <= THRESHOLD[0])
    return QUALITY[0];
  int i = 1;
  // Needs no bound, as larger values have returned above. For 1100 it stops at i = 8, between 1024
  // and 1340, and the result is 85 + round(5 * 76 / 316) = 86.
  while (THRESHOLD[i] < value)
    i++;
  int32_t q0 = QUALITY[i - 1], q1 = QUALITY[i];
  int32_t t0 = THRESHOLD[i - 1], t1 = THRESHOLD[i];
  return uint8_t(q0 + round_div(int64_t(q1 - q0) * (int32_t(value) - t0), t1 - t0));
}

int vexa_preview_luma_func(uint32_t input, uint8_t *quality, uint32_t *count, const uint8_t **table)
{
  memcpy(quality_copy, QUALITY, sizeof QUALITY);
  if (count)
    *count = 12;
  if (table)
    *table = quality_copy;
  uint32_t stats[64] = {};
  for (int i = 0; i < 60; i++) {
    // Word 0 serves as the ready mark, so it is cleared before each try. After 60 tries, 10 ms
    // apart, the code goes on with what it has.
    stats[0] = 0;
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD87D, mw_cmd_arg(stats), 0);
    if (stats[0] != 0)
      break;
    (void)dly_tsk(10);
  }
  uint64_t sum = 0;
  for (int i = 1; i < 64; i++)
    sum += stats[i];
  // Word 0 is left out, which leaves 63 values.
  uint32_t avg = uint32_t(sum / 63);
  // The input's width and height sit behind the record's mode bytes.
  img_yuv_desc_t vin{};
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_GET_VIN_SIZE, mw_cmd_arg(&vin), 0);
  uint32_t w = vin.size[0][0] ? vin.size[0][0] : 1, h = vin.size[0][1] ? vin.size[0][1] : 1;
  int32_t ratio = int32_t(((uint64_t(avg) * 1024) / w * 1024) / h);
  // Linear between the two points and extrapolated outside them, hence the lower bound that
  // follows. A ratio of 72 gives 5578 + 1712 = 7290.
  int32_t divisor = DIV_LO + round_div(int64_t(ratio - LUMA_LO) * (DIV_HI - DIV_LO), LUMA_HI - LUMA_LO);
  if (divisor <= 0)
    divisor = 1;
  // A higher luma ratio raises the divisor and so lowers the quality. With a divisor of 7290, an
  // input of 7290 gives 1024, which is quality 85.
  uint32_t value = uint32_t(uint64_t(input) * 1024 / uint32_t(divisor));
  if (quality)
    *quality = vexa_preview_quality_of(value);
  return 0;
}
