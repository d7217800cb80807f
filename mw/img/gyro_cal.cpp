// The gyro's calibration from one long ADC capture of its two channels.
#include "mw/img/gyro_cal.h"

#include <string.h>

#include "chip/adc.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_pipe.h"
#include "peripheral/adc.h"
#include "peripheral/gyro.h"

namespace {

constexpr uint32_t DEFAULT_SECONDS = 10;
constexpr uint8_t RESULT_FAILED = 1;
constexpr uint32_t DATA_WORDS = 6;
constexpr uint32_t CHANNELS = 4;  // the gyro's two and two spare ones
// A zero crossing counts once the signal is a count past the mean on the
// other side (the converter's rounding makes no crossings).
constexpr int32_t HYSTERESIS_Q8 = 256;
// The measured frequency within a fifth of the shaker's, the amplitude
// between a count and half the converter's range.
constexpr uint32_t FREQ_TOLERANCE_PCT = 20;
constexpr uint32_t AMP_MIN_Q8 = 256, AMP_MAX_Q8 = 512 * 256;

uint32_t isqrt(uint64_t v)
{
  uint64_t r = 0, bit = uint64_t(1) << 62;
  while (bit > v)
    bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return uint32_t(r);
}

struct axis_stats {
  uint32_t mean_q8, std_q8, amp_q8;
  uint32_t crossings;
  bool doubled;  // two crossings closer than a quarter of the shaker's period
};

// Mean, standard deviation, the mean deviation as a sine's amplitude
// (mean |A sin| = 2A / pi) and the zero crossings of one axis.
axis_stats measure(const uint16_t *s, uint32_t n, uint32_t period_ms, uint32_t freq)
{
  axis_stats a{};
  uint64_t sum = 0, sq = 0;
  for (uint32_t i = 0; i < n; i++) {
    sum += s[i];
    sq += uint64_t(s[i]) * s[i];
  }
  a.mean_q8 = uint32_t(sum * 256 / n);
  uint64_t var_q16 = sq * 65536 / n - uint64_t(a.mean_q8) * a.mean_q8;
  a.std_q8 = isqrt(sq * 65536 / n >= uint64_t(a.mean_q8) * a.mean_q8 ? var_q16 : 0);
  uint64_t dev = 0;
  int side = 0;  // -1 below, 1 above, 0 not yet
  uint32_t last = 0, min_gap = freq ? 1000 / (4 * freq * (period_ms ? period_ms : 1)) : 0;
  for (uint32_t i = 0; i < n; i++) {
    int32_t d = int32_t(s[i]) * 256 - int32_t(a.mean_q8);
    dev += uint32_t(d < 0 ? -d : d);
    int now = d > HYSTERESIS_Q8 ? 1 : d < -HYSTERESIS_Q8 ? -1 : 0;
    if (now && side && now != side) {
      if (a.crossings && i - last < min_gap)
        a.doubled = true;
      a.crossings++;
      last = i;
    }
    if (now)
      side = now;
  }
  // 2A / pi = mean |d|: A = mean |d| x pi / 2 (355 / 226).
  a.amp_q8 = uint32_t(dev * 355 / (226 * uint64_t(n)));
  return a;
}

void put_word(uint8_t *area, int index, uint32_t v) { memcpy(area + 4 * index, &v, sizeof v); }
uint32_t get_word(const uint8_t *area, int index)
{
  uint32_t v;
  memcpy(&v, area + 4 * index, sizeof v);
  return v;
}

// The record's count and sum after its values changed.
void seal(uint8_t *area)
{
  uint32_t sum = 0;
  for (uint32_t i = 1; i <= DATA_WORDS; i++)
    sum += get_word(area, int(i));
  put_word(area, 0, DATA_WORDS);
  put_word(area, 7, sum);
}

int failed(uint8_t *area, const char *text)
{
  if (text)
    printk("%s", text);
  area[0] = RESULT_FAILED;
  return -1;
}

}  // namespace

extern "C" {

int gyro_cal(int mode, const calib_desc_t *desc)
{
  if (mode != GYRO_CAL_SHAKER && mode != GYRO_CAL_REST)
    return -1;
  return gyro_cal_measure(desc, mode);
}

int gyro_cal_measure(const calib_desc_t *desc, int mode)
{
  if (desc == nullptr || desc->addr == 0 || desc->size < GYRO_CAL_AREA)
    return -1;
  uint8_t *area = reinterpret_cast<uint8_t *>(uintptr_t(desc->addr));
  (void)img_eis_start();
  gyro_config_t cfg{};
  gyro_default_config(&cfg);
  uint32_t period = cfg.period_ms ? cfg.period_ms : 1;
  adc_set_sample_period(period);
  adc_start_sampling();
  uint32_t seconds = area[GYRO_CAL_DURATION] ? area[GYRO_CAL_DURATION] : DEFAULT_SECONDS;
  uint32_t n = seconds * 1000 / period;
  void *buf = nullptr, *raw = nullptr;
  if (get_align_buf(&buf, &raw, CHANNELS * n * sizeof(uint16_t), 8, 1) != 0)
    return failed(area, "ERROR: no memory for the gyro's samples!!!");
  auto *s = static_cast<uint16_t *>(buf);
  // The gyro's channels from the settings, then the first two others.
  int ch[CHANNELS] = {int(GYRO_OPT_CH_X(cfg.option)), int(GYRO_OPT_CH_Y(cfg.option)), -1, -1};
  for (int c = 0, k = 2; c < ADC_ALL_CHANNELS && k < int(CHANNELS); c++)
    if (c != ch[0] && c != ch[1])
      ch[k++] = c;
  adc_capture_t cap{};
  for (uint32_t k = 0; k < CHANNELS; k++)
    if (ch[k] >= 0)
      cap.ch[ch[k]] = {s + k * n, n, 0};
  adc_capture_add(&cap);
  int rc = adc_capture_wait(&cap, n);
  adc_capture_remove(&cap);
  // The sampler back at the stabiliser's period, or the ADC's own.
  adc_set_sample_period(img_eis_get_state() && eis_run.period_ms ? eis_run.period_ms : ADC_DEFAULT_PERIOD_MS);
  if (rc != 0) {
    (void)rel_align_buf(raw, 1);
    return failed(area, "ERROR: the gyro's samples did not come!!!");
  }
  uint32_t freq = area[GYRO_CAL_FREQ], amp_dps = area[GYRO_CAL_AMP];
  axis_stats a[2] = {measure(s, n, period, freq), measure(s + n, n, period, freq)};
  (void)rel_align_buf(raw, 1);
  if (mode == GYRO_CAL_REST) {
    for (int x = 0; x < 2; x++) {
      put_word(area, 1 + x, a[x].mean_q8);
      put_word(area, 3 + x, a[x].std_q8);
    }
    seal(area);
    return 0;
  }
  for (int x = 0; x < 2; x++) {
    // Two crossings a period: the measured frequency in Hz x 100.
    uint32_t f100 = a[x].crossings * 100 / (2 * seconds);
    if (freq == 0 || a[x].crossings < 2 || f100 < freq * (100 - FREQ_TOLERANCE_PCT) ||
        f100 > freq * (100 + FREQ_TOLERANCE_PCT))
      return failed(area, "ERROR: freq is too low OR shaker's freq is not the same as user's input freq!!!");
    if (a[x].doubled)
      return failed(area, "ERROR: double zero points, strange.....");
    if (amp_dps == 0 || a[x].amp_q8 < AMP_MIN_Q8 || a[x].amp_q8 > AMP_MAX_Q8)
      return failed(area, "ERROR: amplitude is not correct!!!");
  }
  for (int x = 0; x < 2; x++)
    put_word(area, 5 + x, a[x].amp_q8 / amp_dps);
  seal(area);
  return 0;
}

}  // extern "C"
