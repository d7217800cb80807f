// Audio clock objects and their duty setters.
#include "audio/audio_clk.h"

#include "audio/adda.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "peripheral/aud_dma.h"
#include "platform/kernel/itron.h"

namespace {

// Runs six cyclic handlers that send periodic ticks and turn DMA ring progress into messages
// through one registered sender. Each handler receives its record as its argument and reads the
// flags tick_on and watch_on, which the setters change from outside. A watch compares the ring's
// completion count with last_count, so several completions between two runs still give one message
// each. audio_clk_init must succeed before the duties can be relied on; a setter for an object not
// yet created does nothing.
constexpr uint32_t RING_SLOTS = 16;  // descriptor indexes the output watch counts in

audio_clk_obj_t *objs[AUDIO_CLK_OBJS];
audio_clk_send_t sender;

void send(int obj, uint32_t code, uint32_t param1)
{
  // Without a registered sender the message is dropped, while the flags and counts still move on.
  if (sender)
    sender(obj, code, param1);
}

ER obj_start(audio_clk_obj_t *o)
{
  ER er = sta_cyc(o->cyc_id);
  // Starting a handler also turns its tick on, which is why audio_clk_init clears the flags
  // afterwards.
  if (er == E_OK)
    o->tick_on = 1;
  return er;
}

void start_fn(audio_clk_obj_t *o) { (void)obj_start(o); }

void stop_fn(audio_clk_obj_t *o)
{
  if (stp_cyc(o->cyc_id) == E_OK)
    o->tick_on = 0;
}

void empty_handler(intptr_t) {}

// Holds what differs between the rings, so that one watch function serves the output, input and
// external ones.
struct ring_watch {
  void (*get_pos)(uint32_t *, uint32_t *, uint32_t *);
  void (*clear_stop)(void);
  uint32_t code, stop_code;
  bool indexed;  // the messages carry the descriptor index
};

// Watches one ring: a progress message per descriptor completed since the
// last run, then the stop message once the ring stopped.
void watch(int n, audio_clk_obj_t *o, const ring_watch &w)
{
  uint32_t c = 0, i = 0, s = 0;
  w.get_pos(&c, &i, &s);
  // The unsigned difference stays right when the counter wraps past its maximum.
  const uint32_t fresh = c - o->last_count;
  // The first new descriptor lies as many places before the current index
  // as descriptors completed since the last run.
  uint32_t idx = (i + RING_SLOTS - fresh % RING_SLOTS) % RING_SLOTS;
  // With current index 2 and three new completions, idx starts at (2 + 16 - 3) % 16 = 15 and the
  // messages carry 15, 0 and 1.
  for (uint32_t k = 0; k < fresh; k++) {
    send(n, w.code, w.indexed ? idx : 0);
    idx = (idx + 1) % RING_SLOTS;
  }
  o->last_count = c;
  // The stop message follows the last progress messages, so the receiver has counted the completed
  // descriptors first. Clearing watch_on makes it a single message until the watch is switched on
  // again.
  if (s) {
    send(n, w.stop_code, 0);
    o->watch_on = 0;
    w.clear_stop();
  }
}

// The readers name the output ring rx_ and the input ring tx_.
constexpr ring_watch out_watch = {aud_dma_rx_get_pos, aud_dma_rx_clear_count, AUDIO_CLK_AOUT_DMA,
                                  AUDIO_CLK_AOUT_DMA_STOP, true};
constexpr ring_watch in_watch = {aud_dma_tx_get_pos, aud_dma_tx_clear_count, AUDIO_CLK_AIN_DMA,
                                 AUDIO_CLK_AIN_DMA_STOP, false};
constexpr ring_watch ext_watch = {extaud_dma_get_pos, extaud_dma_clear_count, AUDIO_CLK_EXTAUD_DMA,
                                  AUDIO_CLK_EXTAUD_DMA_STOP, false};

audio_clk_obj_t *of(intptr_t exinf) { return reinterpret_cast<audio_clk_obj_t *>(exinf); }

void cb_obj0(intptr_t x)
{
  audio_clk_obj_t *o = of(x);
  if (o->tick_on)
    send(0, AUDIO_CLK_TICK, 0);
  if (o->watch_on)
    watch(0, o, out_watch);
}

void cb_obj1(intptr_t x)
{
  audio_clk_obj_t *o = of(x);
  if (o->tick_on)
    send(1, AUDIO_CLK_TICK, 0);
  if (o->watch_on)
    watch(1, o, in_watch);
}

void cb_obj2(intptr_t x)
{
  if (of(x)->tick_on)
    send(2, AUDIO_CLK_TICK, 0);
}

void cb_obj3(intptr_t x)
{
  if (of(x)->tick_on)
    send(3, AUDIO_CLK_TICK, 0);
}

void cb_obj4(intptr_t x)
{
  audio_clk_obj_t *o = of(x);
  // Here tick_on enables the wait for the end of the beep and sends no tick. It clears itself once
  // the ring has stopped, so the end is reported once per beep_end_watch_on.
  if (!o->tick_on)
    return;
  uint32_t s = 0;
  // Only the stop flag matters here; the count and index are not asked for.
  aud_dma_rx_get_pos(nullptr, nullptr, &s);
  if (s) {
    send(4, AUDIO_CLK_AOUT_BEEP_END, 0);
    o->tick_on = 0;
    aud_dma_rx_clear_count();
  }
}

void cb_obj5(intptr_t x)
{
  audio_clk_obj_t *o = of(x);
  if (o->tick_on) {
    // The status is read before the acknowledgement and travels in param1 of the tick.
    int st = adda_poll_status();
    adda_poll_ack();
    send(5, AUDIO_CLK_EXTAUD_TICK, uint32_t(st));
  }
  if (o->watch_on)
    watch(5, o, ext_watch);
}

// n names the slot in objs, separately from the position in the list, so creation order can differ
// from numbering.
struct obj_spec {
  int n;
  uint32_t period;
  void (*cb)(intptr_t);
};
// Creation order: object 5 before object 4.
constexpr obj_spec specs[AUDIO_CLK_OBJS] = {
    {0, 10, cb_obj0},  {1, 10, cb_obj1}, {2, 200, cb_obj2},
    {3, 200, cb_obj3}, {5, 10, cb_obj5}, {4, 400, cb_obj4},
};

void set(int n, uint32_t audio_clk_obj_t::*field, uint32_t v)
{
  // The member pointer selects tick_on, watch_on or last_count, so one null check covers the
  // setters.
  if (objs[n])
    objs[n]->*field = v;
}

}  // namespace

extern "C" {

void audio_clk_set_sender(audio_clk_send_t fn) { sender = fn; }

// Returns 0, -1, or the kernel's own result when it grants no handler id. *out is null until the
// handler exists; if only the start fails, it holds the object although the result is -1.
int create_audio_clk_obj(int pool, uint32_t period, void (*callback)(intptr_t), audio_clk_obj_t **out)
{
  if (!out)
    return -1;
  *out = nullptr;
  VP blk = nullptr;
  if (get_mpl(ID(pool), sizeof(audio_clk_obj_t), &blk) != E_OK || !blk) {
    printk("create_audio_clk_obj:: Can not allocate memory");
    return -1;
  }
  auto *o = static_cast<audio_clk_obj_t *>(blk);
  *o = {};
  o->pool = int16_t(pool);
  o->period = period;
  o->callback = callback;
  // The record's address becomes the handler argument, which of() turns back into the record. A
  // null callback is replaced by the empty handler, so the kernel has a function to call.
  T_CCYC cc = {0, VP_INT(o), reinterpret_cast<FP>(callback ? callback : empty_handler), RELTIM(period), 0};
  ER_ID id = acre_cyc(&cc);
  if (id <= 0) {
    (void)rel_mpl(ID(pool), blk);
    return id;
  }
  o->cyc_id = int16_t(id);
  o->stop = stop_fn;
  o->start = start_fn;
  *out = o;
  return obj_start(o) == E_OK ? 0 : -1;
}

int delete_audio_clk_obj(audio_clk_obj_t *o)
{
  if (!o)
    return -1;
  ER er = stp_cyc(o->cyc_id);
  if (er == E_OK)
    er = del_cyc(o->cyc_id);
  if (rel_mpl(ID(o->pool), o) != E_OK) {
    printk("delete_audio_clk_obj:: Can not free memory");
    return -1;
  }
  return er;
}

int audio_clk_init(void)
{
  bool ok = true;
  // One failure does not end the loop; the remaining objects are still tried.
  for (const obj_spec &s : specs) {
    if (create_audio_clk_obj(HEAP_MPL_ID, s.period, s.cb, &objs[s.n]) != 0)
      ok = false;
  }
  if (!ok) {
    printk("Create audio clock objects fail!");
    return -1;
  }
  // Reached only with all six objects made, so no entry is null here.
  for (audio_clk_obj_t *o : objs)
    o->tick_on = 0;
  return 0;
}

// Gives null for a number out of range and for an object not yet created.
audio_clk_obj_t *audio_clk_obj(int n) { return n >= 0 && n < AUDIO_CLK_OBJS ? objs[n] : nullptr; }

void adec_clk_on(void) { set(0, &audio_clk_obj_t::tick_on, 1); }
void adec_clk_off(void) { set(0, &audio_clk_obj_t::tick_on, 0); }
void aout_dma_watch_on(void) { set(0, &audio_clk_obj_t::watch_on, 1); }
// The watch goes off before the count is cleared: a handler running in between would otherwise see
// count 0 and report old descriptors again.
void aout_dma_watch_off(void)
{
  set(0, &audio_clk_obj_t::watch_on, 0);
  set(0, &audio_clk_obj_t::last_count, 0);
}
void aenc_clk_on(void) { set(1, &audio_clk_obj_t::tick_on, 1); }
void aenc_clk_off(void) { set(1, &audio_clk_obj_t::tick_on, 0); }
void ain_dma_watch_on(void) { set(1, &audio_clk_obj_t::watch_on, 1); }
void ain_dma_watch_off(void)
{
  set(1, &audio_clk_obj_t::watch_on, 0);
  set(1, &audio_clk_obj_t::last_count, 0);
}
void ain_clk_on(void) { set(2, &audio_clk_obj_t::tick_on, 1); }
void ain_clk_off(void) { set(2, &audio_clk_obj_t::tick_on, 0); }
void ain_clk_watch_on(void) { set(2, &audio_clk_obj_t::watch_on, 1); }
void ain_clk_watch_off(void) { set(2, &audio_clk_obj_t::watch_on, 0); }
void aout_clk_on(void) { set(3, &audio_clk_obj_t::tick_on, 1); }
void aout_clk_off(void) { set(3, &audio_clk_obj_t::tick_on, 0); }
void aout_clk_watch_on(void) { set(3, &audio_clk_obj_t::watch_on, 1); }
void aout_clk_watch_off(void) { set(3, &audio_clk_obj_t::watch_on, 0); }
// Object 4 runs every 400 ms, so the end of a beep can be reported that much late.
void beep_end_watch_on(void) { set(4, &audio_clk_obj_t::tick_on, 1); }
void beep_end_watch_off(void) { set(4, &audio_clk_obj_t::tick_on, 0); }
void extaud_clk_on(void) { set(5, &audio_clk_obj_t::tick_on, 1); }
void extaud_clk_off(void) { set(5, &audio_clk_obj_t::tick_on, 0); }
void extaud_dma_watch_on(void) { set(5, &audio_clk_obj_t::watch_on, 1); }
void extaud_dma_watch_off(void)
{
  set(5, &audio_clk_obj_t::watch_on, 0);
  set(5, &audio_clk_obj_t::last_count, 0);
}

}  // extern "C"
