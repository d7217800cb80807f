// ADC driver: conversions, the periodic sampler, watchers and captures.
#include "peripheral/adc.h"

#include <string.h>

#include "chip/adc.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "peripheral/peri_task.h"
#include "platform/bus/io.h"

namespace {

// Runs conversions by busy-waiting, either for a caller or from a cyclic handler that feeds the
// watcher table and the capture list. Tasks change both under the CPU lock, so the handler does
// not meet a half-made change. adc_init comes first, as it creates the handler; adc_start_sampling
// then powers the converter and starts it. Each registered capture has a kernel event flag,
// through which the handler wakes a waiting task.
constexpr RELTIM SAMPLER_PHASE_MS = 5;

// Lives in a block of the heap pool, linked from adc.captures. collected counts the samples stored
// since the last signal; target is the number that triggers one, and 0 means no wait has been
// requested yet.
struct capture_node {
  adc_capture_t *desc;
  ID flg_id;
  uint32_t collected;
  uint32_t target;
  capture_node *next;
};

struct adc_state_t {
  bool initialised;
  adc_watch_t watchers[ADC_WATCH_MAX];
  uint32_t watch_count;
  uint32_t watch_events;
  capture_node *captures;
  uint32_t capture_count;
  uint32_t capture_done;
  uint32_t sampling;
  uint32_t samples;
  ID cyc_id;
  bool cyc_running;
  uint32_t period_ms;
  uint32_t last[4];
};

adc_state_t adc;

uint32_t reg(uint32_t off) { return readl(ADC_BASE + off); }
void set_reg(uint32_t off, uint32_t v) { writel(ADC_BASE + off, v); }

// One conversion of every channel, the gyro's included.
void convert(uint32_t v[ADC_ALL_CHANNELS])
{
  set_reg(ADC_CTRL, ADC_CTRL_START);
  while (!(reg(ADC_CTRL) & ADC_CTRL_DONE)) {
  }
  for (int ch = 0; ch < ADC_ALL_CHANNELS; ch++)
    v[ch] = reg(ADC_DATA(ch)) & ADC_MAX_COUNT;
}

void power(bool on)
{
  if ((reg(ADC_POWER) != 0) != on)
    set_reg(ADC_POWER, on ? 1 : 0);
}

uint32_t diff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Compares each channel with the previous period's value, so a threshold is a change per sample
// and not a level: threshold 50 with 400 and then 455 sets the channel's mask bit. It runs as a
// cyclic handler, hence iset_flg for the signal.
void sampler(VP_INT)
{
  uint32_t v[ADC_ALL_CHANNELS];
  convert(v);
  adc.samples++;
  for (const adc_watch_t &w : adc.watchers) {
    if (!w.callback)
      continue;
    uint32_t mask = 0;
    for (int ch = 0; ch < ADC_CHANNELS; ch++)
      if (w.threshold[ch] && diff(v[ch], adc.last[ch]) >= w.threshold[ch])
        mask |= 1u << ch;
    if (mask) {
      (void)peri_task_dispatch_adc(w.callback, mask, v);
      adc.watch_events++;
    }
  }
  for (capture_node *n = adc.captures; n; n = n->next) {
    bool stored = false;
    for (adc_capture_ch_t &c : n->desc->ch) {
      if (!c.buf || !c.size)
        continue;
      // The channel number is the ring's position in ch. The modulo wraps the ring: with size 4,
      // the sample at index 3 is followed by one at index 0.
      c.buf[c.wr % c.size] = uint16_t(v[&c - n->desc->ch]);
      c.wr = (c.wr + 1) % c.size;
      stored = true;
    }
    if (n->target && stored && ++n->collected >= n->target) {
      (void)iset_flg(n->flg_id, 1);
      n->collected = 0;
      adc.capture_done++;
    }
  }
  // Copied last, so that all watchers above compare against the same previous values; the gyro's
  // two channels are not kept.
  memcpy(adc.last, v, sizeof adc.last);
}

void create_sampler(uint32_t period)
{
  T_CCYC c = {TA_HLNG, 0, reinterpret_cast<FP>(sampler), period, SAMPLER_PHASE_MS};
  ER_ID id = acre_cyc(&c);
  adc.cyc_id = id > 0 ? id : 0;
  adc.cyc_running = false;
}

void start_sampler()
{
  if (adc.cyc_id > 0 && !adc.cyc_running && sta_cyc(adc.cyc_id) == E_OK)
    adc.cyc_running = true;
}

void stop_sampler()
{
  if (adc.cyc_id > 0 && adc.cyc_running)
    (void)stp_cyc(adc.cyc_id);
  adc.cyc_running = false;
}

// link receives the address of the pointer that leads to the node, so a caller can unlink it
// without a special case for the head. When nothing matches, as with a null c, that is the end of
// the list, where adc_capture_add appends.
capture_node *find_node(const adc_capture_t *c, capture_node ***link = nullptr)
{
  capture_node **l = &adc.captures;
  for (; *l; l = &(*l)->next)
    if ((*l)->desc == c)
      break;
  if (link)
    *link = l;
  return *l;
}

}  // namespace

int adc_init(void)
{
  if (adc.initialised)
    return 0;
  set_reg(ADC_ENABLE, 1);
  adc = adc_state_t{};
  for (uint32_t &l : adc.last)
    l = ADC_MAX_COUNT;
  adc.period_ms = ADC_DEFAULT_PERIOD_MS;
  create_sampler(adc.period_ms);
  adc.initialised = true;
  return 0;
}

void adc_start_sampling(void)
{
  adc.sampling = 1;
  power(true);
  set_reg(ADC_CTRL, reg(ADC_CTRL) & ~(ADC_CTRL_SAMPLE_OFF | ADC_CTRL_START));
  start_sampler();
}

void adc_stop_sampling(void)
{
  adc.sampling = 0;
  // The handler stops before the power goes, the reverse of adc_start_sampling, so that no
  // periodic conversion polls an unpowered converter.
  stop_sampler();
  power(false);
}

void adc_set_sample_period(uint32_t ms)
{
  if (ms == adc.period_ms)
    return;
  // The period is fixed when the cyclic handler is created, so a change deletes it and makes a new
  // one. Zero leaves no handler and clears sampling; a later period then creates one that stays
  // stopped until adc_start_sampling.
  stop_sampler();
  if (adc.cyc_id > 0)
    (void)del_cyc(adc.cyc_id);
  adc.cyc_id = 0;
  adc.period_ms = ms;
  if (ms == 0) {
    adc.sampling = 0;
    power(false);
    return;
  }
  create_sampler(ms);
  if (adc.sampling)
    start_sampler();
}

void adc_get_status(adc_status_t *out)
{
  if (!out)
    return;
  *out = {adc.sampling,     adc.period_ms,     adc.samples,     adc.watch_count,
          adc.watch_events, adc.capture_count, adc.capture_done};
}

void adc_read_all(uint32_t v[4])
{
  if (!v)
    return;
  uint32_t all[ADC_ALL_CHANNELS];
  convert(all);
  memcpy(v, all, ADC_CHANNELS * sizeof *v);
}

void adc_read_channels(uint32_t *r0, uint32_t *r1, uint32_t *r2, uint32_t *r3)
{
  uint32_t v[ADC_ALL_CHANNELS];
  convert(v);
  uint32_t *const out[] = {r0, r1, r2, r3};
  for (int ch = 0; ch < ADC_CHANNELS; ch++)
    if (out[ch])
      *out[ch] = v[ch];
}

void adc_read_channel(int ch, uint32_t *v)
{
  if (ch < 0 || ch >= ADC_ALL_CHANNELS || !v)
    return;
  uint32_t all[ADC_ALL_CHANNELS];
  convert(all);
  *v = all[ch];
}

void adc_read_ch0(uint32_t *v) { adc_read_channel(0, v); }
void adc_read_ch1(uint32_t *v) { adc_read_channel(1, v); }
void adc_read_ch2(uint32_t *v) { adc_read_channel(2, v); }
void adc_read_ch3(uint32_t *v) { adc_read_channel(3, v); }

void adc_watch_add(const adc_watch_t *w)
{
  if (!w || !w->callback)
    return;
  cpu_lock_guard lock;
  for (adc_watch_t &e : adc.watchers) {
    if (!e.callback) {
      e = *w;
      adc.watch_count++;
      return;
    }
  }
}

void adc_watch_remove(const adc_watch_t *w)
{
  if (!w)
    return;
  cpu_lock_guard lock;
  for (adc_watch_t &e : adc.watchers) {
    // The callback alone identifies a watcher, so entries that share one are removed together,
    // whatever their thresholds.
    if (e.callback && e.callback == w->callback) {
      e = adc_watch_t{};
      adc.watch_count--;
    }
  }
}

void adc_capture_add(adc_capture_t *c)
{
  if (!c)
    return;
  VP blk = nullptr;
  // Block and flag are obtained before the CPU lock is taken, since the kernel does not allow such
  // calls while it is held.
  if (pget_mpl(HEAP_MPL_ID, sizeof(capture_node), &blk) != E_OK || !blk)
    return;
  T_CFLG cf = {TA_TFIFO | TA_CLR, 0};
  ER_ID flg = acre_flg(&cf);
  if (flg <= 0) {
    (void)rel_mpl(HEAP_MPL_ID, blk);
    return;
  }
  auto *n = static_cast<capture_node *>(blk);
  *n = {c, flg, 0, 0, nullptr};
  cpu_lock_guard lock;
  capture_node **link;
  (void)find_node(nullptr, &link);
  *link = n;
  adc.capture_count++;
}

int adc_capture_wait(adc_capture_t *c, uint32_t n)
{
  ID flg;
  {
    cpu_lock_guard lock;
    capture_node *node = c ? find_node(c) : nullptr;
    if (!node)
      return -1;
    node->target = n;
    node->collected = 0;
    flg = node->flg_id;
  }
  FLGPTN got = 0;
  return wai_flg(flg, 1, TWF_ORW, &got);
}

void adc_capture_remove(adc_capture_t *c)
{
  capture_node *node;
  {
    // Unlinking under the lock comes first, so the sampler can no longer reach the node when its
    // flag and block are released.
    cpu_lock_guard lock;
    capture_node **link;
    node = c ? find_node(c, &link) : nullptr;
    if (!node)
      return;
    *link = node->next;
    adc.capture_count--;
  }
  (void)del_flg(node->flg_id);
  (void)rel_mpl(HEAP_MPL_ID, node);
}
