// G-sensor sampling: the CMA3000D01 on I2C channel 0, read ten times a
// second while REC enables it; shocks beyond the user's sensitivity post
// the shock event to the application.
#include "app/app_gsensor.h"

#include "app/app_data_log.h"
#include "app/app_prefs.h"
#include "chip/cma3000.h"
#include "comsvc/idc/idc.h"
#include "comsvc/print/printk.h"
#include "mw/mw_util.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"

// Turns raw accelerometer bytes into mg values, shock events and log lines. While sampling is on,
// gsensor_task makes a pass about every 100 ms: it reads the axes over I2C and hands them to
// gsensor_sample, which updates gsensor_state, runs the threshold check and feeds the data log.
// app_log_enable and app_log_disable only set a flag in that record, which the task polls.
// gsensor_init clears the record, so sampling has to be enabled after it.
gsensor_state_t gsensor_state;

namespace {

constexpr PRI GSENSOR_PRI = 14;
constexpr SIZE GSENSOR_STACK = 2048;
constexpr uint32_t PERIOD_MS = 100;
constexpr int32_t RANGE_MG = 2000;
alignas(8) uint8_t gsensor_stack[GSENSOR_STACK];
ID gsensor_flag;

gsensor_state_t &st = gsensor_state;

uint8_t rd(uint16_t reg)
{
  // Starts at 0 because the result of the transfer is dropped: a read that stores nothing comes
  // back as 0.
  uint16_t v = 0;
  (void)idc_read(CMA3000_I2C_CHANNEL, IDC_TYPE_REG8_8, CMA3000_ADDR_RD, reg, &v, 1);
  return uint8_t(v);
}

void wr(uint16_t reg, uint8_t value)
{
  const uint16_t v = value;
  (void)idc_write(CMA3000_I2C_CHANNEL, IDC_TYPE_REG8_8, CMA3000_ADDR_WR, reg, &v, 1);
}

uint32_t now_ms()
{
  uint32_t ms = 0;
  (void)mw_time_ms(&ms);
  return ms;
}

void gsensor_task(VP_INT)
{
  (void)cma3000_init();
  (void)dly_tsk(100);
  for (;;) {
    while (!st.sampling) {
      (void)dly_tsk(50);
      // Cleared while sampling is off, so a restart can trigger on its first sample and counts a
      // full ten to the next GPS line.
      st.holdoff = 0;
      st.samples = 0;
    }
    uint32_t t0 = now_ms();
    uint8_t status = rd(CMA3000_STATUS), x = rd(CMA3000_DOUTX), y = rd(CMA3000_DOUTY), z = rd(CMA3000_DOUTZ);
    // Thirty lines a second: shown only at the highest print level.
    printk_lv(4, ">>>> X:%d", x);
    printk_lv(4, "Status:0x%04X\tX:0x%04X\tY:0x%04X\t Z:0x%04X", status, x, y, z);
    printk_lv(4, "Status:0x%04X\tX:%d\tY:%d\tZ:%d", status, int(gsensor_mg(x)), int(gsensor_mg(y)),
              int(gsensor_mg(z)));
    (void)gsensor_sample(x, y, z);
    // The unsigned difference stays right across a counter wrap. A pass that took 30 ms sleeps 70;
    // one of 100 ms or more goes straight on.
    uint32_t spent = now_ms() - t0;
    if (spent < PERIOD_MS)
      (void)dly_tsk(PERIOD_MS - spent);
  }
}

int32_t sens(uint32_t offset) { return gsensor_threshold(app_pref_get32(offset)); }

bool outside(int32_t v, int32_t centre, int32_t t) { return t != 0 && (v < centre - t || v > centre + t); }

}  // namespace

int32_t gsensor_mg(uint8_t v)
{
  static constexpr int32_t WEIGHTS[7] = CMA3000_WEIGHTS_MG;
  bool negative = v & 0x80;
  // Negating in 8 bits gives the magnitude: 0xFD becomes 3, so the weights of bits 0 and 1 are
  // added and returned negative.
  uint8_t m = negative ? uint8_t(-v) : v;
  int32_t sum = 0;
  for (int b = 0; b < 7; b++)
    if (m & (1u << b))
      sum += WEIGHTS[b];
  return negative ? -sum : sum;
}

int32_t gsensor_threshold(uint32_t sensitivity)
{
  static constexpr int32_t MG[11] = {0, 800, 700, 600, 500, 400, 300, 200, 100, 50, 25};
  return sensitivity <= 10 ? MG[sensitivity] : 0;
}

int gsensor_triggers(int32_t x, int32_t y, int32_t z)
{
  return outside(y, 0, sens(PREF_SHOCK_Y)) || outside(z, 0, sens(PREF_SHOCK_Z)) ||
                 outside(x, GSENSOR_X_REST_MG, sens(PREF_SHOCK_X))
             ? 1
             : 0;
}

int gsensor_sample(uint8_t raw_x, uint8_t raw_y, uint8_t raw_z)
{
  // An axis outside the range keeps its previous value.
  int32_t *axis[3] = {&st.x, &st.y, &st.z};
  const uint8_t raw[3] = {raw_x, raw_y, raw_z};
  for (int i = 0; i < 3; i++) {
    int32_t v = gsensor_mg(raw[i]);
    if (v >= -RANGE_MG && v <= RANGE_MG)
      *axis[i] = v;
  }
  int posted = 0;
  // An event blocks the check for the next 50 samples, the one that counts down to 0 included; the
  // 51st is checked again. Axis values and logging go on meanwhile.
  if (st.holdoff > 0) {
    st.holdoff--;
  } else if (gsensor_triggers(st.x, st.y, st.z)) {
    (void)hmi_post_event(APP_EV_SHOCK);
    st.holdoff = GSENSOR_HOLDOFF;
    st.shocks++;
    posted = 1;
  }
  if (st.logging) {
    // A GPS line with every tenth sample: one a second.
    int gps = ++st.samples >= 10;
    if (gps)
      st.samples = 0;
    (void)app_data_log_add(st.y, st.z, st.x, gps);
  }
  return posted;
}

int cma3000_init(void)
{
  printk("==================== Init CMA3000D01 =====================");
  printk("Reset device:");
  printk("\t0x%02X", rd(CMA3000_RSTR));
  static constexpr uint8_t RESET[3] = CMA3000_RESET_SEQ;
  for (uint8_t b : RESET) {
    wr(CMA3000_RSTR, b);
    (void)dly_tsk(2);
  }
  printk("Identification register:");
  printk("\t0x%02X", rd(CMA3000_WHO_AM_I));
  printk("Revision ID:");
  printk("\t0x%02X", rd(CMA3000_REVID));
  printk("Configuration:");
  uint8_t before = rd(CMA3000_CTRL);
  wr(CMA3000_CTRL, CMA3000_CTRL_2G_100HZ);
  printk("\t0x%02X    Set to:0x%02X", before, rd(CMA3000_CTRL));
  printk("Status:");
  printk("\t0x%02X", rd(CMA3000_STATUS));
  printk("MD threshold:");
  printk("\t0x%02X", rd(CMA3000_MDTHR));
  printk("FF/MD time:");
  printk("\t0x%02X", rd(CMA3000_MDFFTMR));
  printk("FF threshold:");
  printk("\t%d", rd(CMA3000_FFTHR));
  printk("I2C device address:");
  printk("\t0x%02X", rd(CMA3000_I2C_ADDR));
  printk("========================= End =============================");
  return 0;
}

int gsensor_init(void)
{
  st = {};
  // A rejected first X keeps this value: 0 would lie below 833 - 800 = 33 and trigger at even the
  // lowest sensitivity. It is set before the task is created, since TA_ACT lets the task run at
  // once.
  st.x = GSENSOR_X_REST_MG;
  T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
  ER_ID f = acre_flg(&cf);
  gsensor_flag = f > 0 ? f : 0;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(gsensor_task), GSENSOR_PRI, GSENSOR_STACK,
               gsensor_stack};
  ER_ID tid = acre_tsk(&ct);
  if (tid > 0) {
    task_set_name(tid, "GSensor detect");
    return 0;
  }
  printk("GSensor detect: task creation failed (%d)", int(tid));
  return -1;
}

void app_log_enable(void) { st.sampling = 1; }

void app_log_disable(void) { st.sampling = 0; }
