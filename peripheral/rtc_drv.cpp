// The clock driver on the power controller's seconds counter: "pwc" mode
// keeps the time in the battery-backed counter itself; "flash" mode keeps
// the difference between the time and the counter in two spare places of
// the partition table block.
#include <string.h>

#include "boot/fwfmt/ptb.h"
#include "chip/adc.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/print/printk.h"
#include "peripheral/rtc.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

// The offset's halves, little-endian, in the boot parameter block.
constexpr uint32_t PTB_OFFSET_LOW = 0x302;
// Each place holds two bytes, so the halves do not adjoin in the block.
constexpr uint32_t PTB_OFFSET_HIGH = 0x38a;

// The offset counts only in flash mode, and only once offset_valid is set by a read or a
// successful write of the block.
struct drv_state {
  bool flash_mode;
  uint32_t offset;
  bool offset_valid;
};
drv_state drv;
rtc_ptb_io_t ptb_get, ptb_set;  // the partition table access start-up hands over

uint32_t pwc(uint32_t off) { return readl(ADC_BASE + off); }
void set_pwc(uint32_t off, uint32_t v) { writel(ADC_BASE + off, v); }

// The armed flag shares the register with the count and must be masked off before any arithmetic.
uint32_t counter() { return pwc(PWC_COUNTER) & ~PWC_COUNTER_ARMED; }

// Setting the time and setting the alarm both do this before their first load.
void unlock()
{
  set_pwc(PWC_UNLOCK0, PWC_UNLOCK_KEY);
  set_pwc(PWC_UNLOCK1, PWC_UNLOCK_KEY);
  set_pwc(PWC_UNLOCK2, PWC_UNLOCK_KEY);
}

// One strobe loads both values.
void load(uint32_t alarm, uint32_t count)
{
  set_pwc(PWC_ALARM_LOAD, alarm);
  set_pwc(PWC_COUNTER_LOAD, count);
  // Both load registers must be filled before the strobe rises. The delays put the caller to
  // sleep, so this can run in task context only.
  set_pwc(PWC_STROBE, 1);
  (void)dly_tsk(1);
  set_pwc(PWC_STROBE, 0);
  (void)dly_tsk(1);
}

int read_ptb(ptb_t *p)
{
  int r = ptb_get ? ptb_get(p) : -1;
  if (r != 0)
    printk("rtc: ptb read failed (%d)!", r);
  return r;
}

// An offset of 0x12345678 lies as 78 56 at PTB_OFFSET_LOW and 34 12 at PTB_OFFSET_HIGH.
uint32_t get_offset(const ptb_t &p)
{
  const auto *b = reinterpret_cast<const uint8_t *>(&p);
  return uint32_t(b[PTB_OFFSET_LOW]) | uint32_t(b[PTB_OFFSET_LOW + 1]) << 8 |
         uint32_t(b[PTB_OFFSET_HIGH]) << 16 | uint32_t(b[PTB_OFFSET_HIGH + 1]) << 24;
}

// Changes four bytes and leaves the rest, so the block must have been read first or the write
// would destroy its other contents.
void put_offset(ptb_t &p, uint32_t v)
{
  auto *b = reinterpret_cast<uint8_t *>(&p);
  b[PTB_OFFSET_LOW] = uint8_t(v);
  b[PTB_OFFSET_LOW + 1] = uint8_t(v >> 8);
  b[PTB_OFFSET_HIGH] = uint8_t(v >> 16);
  b[PTB_OFFSET_HIGH + 1] = uint8_t(v >> 24);
}

ptb_t ptb_work;  // the block, read and written whole

}  // namespace

void rtc_drv_set_ptb_io(rtc_ptb_io_t get, rtc_ptb_io_t set)
{
  ptb_get = get;
  ptb_set = set;
}

int rtc_drv_init(void)
{
  // The block access functions live outside this record, so those handed over before the call
  // survive it.
  drv = drv_state{};
  if (boot_option_has("rtc", "flash")) {
    drv.flash_mode = true;
    printk("rtc in flash mode");
  } else {
    printk("rtc in pwc mode");
  }
  return 0;
}

int rtc_drv_set_time(const rtc_time_t *t)
{
  if (!t)
    return -1;
  uint32_t secs = rtc_tm_to_seconds(t);
  unlock();
  // Loading zeros, then a count without the armed flag, is what disarms an alarm.
  load(0, 0);
  if (!drv.flash_mode) {
    load(0, secs);
    return 0;
  }
  load(0, secs);
  int r = read_ptb(&ptb_work);
  if (r != 0)
    return r;
  // Unsigned wrap is intended: if the time is 1000 and the counter already reads 1001, the offset
  // is 0xffffffff, and adding it to 1001 gives 1000 again.
  uint32_t offset = secs - counter();
  put_offset(ptb_work, offset);
  r = ptb_set ? ptb_set(&ptb_work) : -1;
  if (r != 0) {
    printk("rtc: ptb write failed (%d)!", r);
    return r;
  }
  drv.offset = offset;
  drv.offset_valid = true;
  return 0;
}

int rtc_drv_get_time(rtc_time_t *t)
{
  if (!t)
    return -1;
  uint32_t secs = counter();
  if (drv.flash_mode) {
    // The block is read once, on the first request after start-up; later ones use the offset in
    // RAM. A failed read leaves it invalid, so the next request tries again.
    if (!drv.offset_valid) {
      int r = read_ptb(&ptb_work);
      if (r != 0)
        return r;
      drv.offset = get_offset(ptb_work);
      drv.offset_valid = true;
    }
    secs += drv.offset;
  }
  (void)rtc_offtime(&secs, 0, t);
  return 0;
}

int rtc_drv_set_alarm(const rtc_time_t *t)
{
  if (!t)
    return -1;
  uint32_t secs = rtc_tm_to_seconds(t);
  uint32_t now = counter();
  if (secs < now) {
    printk("SET ALARM TIME FAILED!!");
    return -1;
  }
  unlock();
  load(0, 0);
  // The load of zeros has cleared the count, so the present one goes back in along with the alarm
  // and the armed flag, under one strobe.
  load(secs, now | PWC_COUNTER_ARMED);
  return 0;
}

int rtc_drv_get_alarm(rtc_time_t *t)
{
  if (!t)
    return -1;
  uint32_t c = pwc(PWC_COUNTER);
  uint32_t alarm = pwc(PWC_ALARM);
  // An alarm whose second has passed counts as not set: alarm 500 is still reported at count 500,
  // but not at 501.
  if ((c & ~PWC_COUNTER_ARMED) > alarm || !(c & PWC_COUNTER_ARMED)) {
    printk("NOT SET ALARM TIME!!");
    return -1;
  }
  (void)rtc_offtime(&alarm, 0, t);
  return 0;
}

int rtc_drv_pwc_flag(void) { return (pwc(PWC_STATUS) & PWC_STATUS_VALID) ? 1 : 0; }
