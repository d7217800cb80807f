// The real-time TS muxer: a continuous 188-byte transport stream at a
// constant packet rate for a live sink, a null packet in every slot in
// which nothing is due. It keeps its own record and instances and packs in
// a packet buffer of each instance's own, so that it never disturbs a file
// that the AVCHD or TS muxer has in the shared one.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

struct rtts_inst {
  tsmux_ctx_t ctx;
  uint8_t *buf;  // its packet buffer
  // Fill position of buf between calls. While a call runs, the live value is in G_vexa_fmt_ts.
  uint32_t pos;
};

struct rtts_desc {
  fmt_inst_desc_t d;
  rtts_inst *inst;
} rtts = {{0, TSMUX_MAX_INST, 0, nullptr}, nullptr};

// Starting parameters of every instance. zero copies them in, so values given through rtts_set
// last only until the instance is closed.
constexpr uint32_t RT_PARAMS[TSMUX_PARAM_WORDS] = {22000000, 3,     13000000, 20000000, 2000000,
                                                   3000000,  80000, 80000,    80000};

// Installs the instance's packet buffer in place of the shared one for
// the length of a call.
class own_buffer {
public:
  // The initializers save the shared pointer and position before the body overwrites them. The
  // core packs through these globals, so each call into it that packs needs an own_buffer in
  // scope.
  explicit own_buffer(rtts_inst *r) : r_(r), buf_(G_vexa_fmt_ts.temp_buf), pos_(G_vexa_fmt_ts.temp_buf_pos)
  {
    G_vexa_fmt_ts.temp_buf = r->buf;
    G_vexa_fmt_ts.temp_buf_pos = r->pos;
  }
  ~own_buffer()
  {
    // The position must be saved first. Once the shared one is restored, the instance's own
    // progress is gone.
    r_->pos = G_vexa_fmt_ts.temp_buf_pos;
    G_vexa_fmt_ts.temp_buf = buf_;
    G_vexa_fmt_ts.temp_buf_pos = pos_;
  }
  // A copy would restore the shared buffer a second time, possibly in the middle of another call.
  own_buffer(const own_buffer &) = delete;
  own_buffer &operator=(const own_buffer &) = delete;

private:
  rtts_inst *r_;
  uint8_t *buf_;
  uint32_t pos_;
};

// Null both for a null handle and for one that is not open.
rtts_inst *of(void *h)
{
  return h ? static_cast<rtts_inst *>(static_cast<fmt_handle_t *>(h)->instance) : nullptr;
}

// Returns an instance to its initial state, which also marks it free. buf is carried across the
// clearing because it is assigned only once, in rtts_init, and a reopened instance would otherwise
// have nowhere to pack.
void zero(rtts_inst *r)
{
  uint8_t *buf = r->buf;
  memset(r, 0, sizeof *r);
  r->buf = buf;
  memcpy(r->ctx.params, RT_PARAMS, sizeof RT_PARAMS);
}

int rtts_init()
{
  if (rtts.d.inited) {
    printk("VEXA Rttsmux was inited before");
    return -1;
  }
  // The packetizers and the stuffing of the TS muxer core.
  if (!G_vexa_fmt_ts.d.inited && fmt_tsmux_init() != 0)
    return -1;
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("VEXA Rttsmux can't create mutex");
    return -1;
  }
  void *block = nullptr;
  // One allocation holds all instances followed by all packet buffers. Buffer i starts i *
  // TSMUX_TEMP_BUF_SIZE bytes behind the last instance.
  uint32_t size = TSMUX_MAX_INST * (sizeof(rtts_inst) + TSMUX_TEMP_BUF_SIZE);
  if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, size) != 0) {
    printk("Rttsmux: allocate context fail");
    (void)del_mtx(m);
    return -1;
  }
  memset(block, 0, size);
  rtts.inst = static_cast<rtts_inst *>(block);
  uint8_t *bufs = static_cast<uint8_t *>(block) + TSMUX_MAX_INST * sizeof(rtts_inst);
  for (uint32_t i = 0; i < TSMUX_MAX_INST; i++) {
    // Has to come before zero, which preserves whatever pointer it finds.
    rtts.inst[i].buf = bufs + i * TSMUX_TEMP_BUF_SIZE;
    zero(&rtts.inst[i]);
  }
  rtts.d.mutex = int16_t(m);
  // Set last, since the other calls take it as proof that the mutex and the instances exist.
  rtts.d.inited = 1;
  return 0;
}

// value is the address of a full parameter table. With an open handle the table goes to that
// instance, otherwise to the shared parameters of the TS muxer core.
int rtts_set(void *h, uint32_t param, uint32_t value)
{
  if (!rtts.d.inited || param != TSMUX_SET_PARAMS)
    return -1;
  const auto *w = reinterpret_cast<const uint32_t *>(uintptr_t(value));
  if (w == nullptr)
    return -1;
  rtts_inst *r = of(h);
  mtx_guard g(rtts.d.mutex);
  memcpy(r ? r->ctx.params : G_vexa_fmt_ts.params, w, sizeof G_vexa_fmt_ts.params);
  return 0;
}

// Without an open handle the answer describes instance 0. An open instance that has written 5 null
// packets reports 1 | 5 << 1 = 11.
int rtts_get(void *h, uint32_t param, uint32_t *value)
{
  if (!rtts.d.inited || param != TSMUX_GET_PARAM || value == nullptr)
    return -1;
  rtts_inst *r = of(h);
  if (r == nullptr)
    r = &rtts.inst[0];
  mtx_guard g(rtts.d.mutex);
  // The status word: the instance is open (bit 0), null packets written
  // above it.
  *value = uint32_t(r->ctx.in_use) | r->ctx.null_count << 1;
  return 0;
}

int rtts_open(void *h)
{
  if (!rtts.d.inited || h == nullptr)
    return -1;
  rtts_inst *r = nullptr;
  {
    mtx_guard g(rtts.d.mutex);
    for (uint32_t i = 0; i < TSMUX_MAX_INST && r == nullptr; i++)
      if (!rtts.inst[i].ctx.in_use)
        r = &rtts.inst[i];
    if (r == nullptr) {
      printk("VEXA Rttsmux has too many instances");
      return -1;
    }
    // Marked while the mutex is still held, so a second open cannot pick the same slot. The longer
    // setup then runs without it.
    r->ctx.in_use = 1;
    r->ctx.index = uint16_t(r - rtts.inst);
  }
  own_buffer ob(r);
  int rc = tsmux_open_common(h, false, &r->ctx, "rttsmux");
  if (rc != 0) {
    // Frees the slot again. The handle's instance pointer has not been set yet at this point.
    zero(r);
    return rc;
  }
  static_cast<fmt_handle_t *>(h)->instance = r;
  uint32_t p = r->ctx.model.period;
  // On the 27 MHz system clock these are 100 ms and 1 s, each shortened by two packet periods so
  // that the packet goes out before the full interval has passed. With a period of 1800 ticks the
  // PCR interval is 2696400.
  r->ctx.pcr.interval = 2700000u - 2 * p;
  r->ctx.sit.interval = 27000000u - 2 * p;
  r->ctx.sit.next = r->ctx.model.clock + r->ctx.sit.interval;
  char name[129];
  // Keeps the low byte of each UTF-16 unit for the message. At most 128 characters are copied,
  // which leaves room for the terminating zero.
  uint32_t i = 0;
  for (ctx_format_t *c = static_cast<fmt_handle_t *>(h)->context; c->file_name[i] && i < 128; i++)
    name[i] = char(c->file_name[i]);
  name[i] = 0;
  printk("RTTS muxer open %s", name);
  return 0;
}

// Runs the packet loop for count. Other modes are answered with 0 and do nothing. When both
// streams stand at the end mark the result is -6, which tells the caller that there is nothing
// left to send.
int rtts_process(void *h, uint32_t mode, uint32_t count, uint32_t)
{
  if (mode != FMT_OP_FORWARD) {
    printk("rtts MUX doesn't support other modes");
    return 0;
  }
  ctx_format_t *c = h ? static_cast<fmt_handle_t *>(h)->context : nullptr;
  if (c && c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END) {
    printk("vdts and adts is MAX_TIMESTAMP");
    return -6;
  }
  rtts_inst *r = of(h);
  if (c == nullptr || r == nullptr) {
    printk("format ctx is NULL");
    return 0;
  }
  own_buffer ob(r);
  return tsmux_rt_loop(&r->ctx, c, count);
}

int rtts_close(void *h)
{
  ctx_format_t *c = h ? static_cast<fmt_handle_t *>(h)->context : nullptr;
  rtts_inst *r = of(h);
  if (c == nullptr || r == nullptr) {
    printk("ctx_format_t is NULL");
    return -1;
  }
  int rc = 0;
  {
    // The inner scope matters: the destructor writes the position back into the instance, so it
    // has to run before zero clears the instance below.
    own_buffer ob(r);
    rc = tsmux_flush(c) < 0 ? -1 : 0;
  }
  // Closing before both streams have reached their end mark returns -1 even if the flush went
  // well.
  if (c->video_dts != FMT_DTS_END || c->audio_dts != FMT_DTS_END) {
    printk("!!!");
    rc = -1;
  } else if (rc == 0) {
    printk("RTTS muxer closed the RTTS file");
  }
  // The instance goes back on every path.
  mtx_guard g(rtts.d.mutex);
  zero(r);
  static_cast<fmt_handle_t *>(h)->instance = nullptr;
  return rc;
}

}  // namespace

// A matching name gives 1 here, where the AVCHD demuxer and the thumbnail formats answer 0. The
// other known commands have fixed answers and do not read arg.
int fmt_rttsmux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    return e && (fmt_ext_equal(e, "M2TS") || fmt_ext_equal(e, "TS")) ? 1 : -1;
  }
  case MW_FMT_NEED_TMP_FILE: return 0;
  case MW_FMT_NEED_COR_FILE: return -1;
  case MW_FMT_GET_CAPABILITY: return 1;
  case MW_FMT_RESERVE_ESTIMATE: return 0;
  default: break;
  }
  printk("RTTSMUX fmt_rttsmux_func() no such command 0x%x", unsigned(cmd));
  return -1;
}

const fmt_ops_t fmt_rttsmux_ops = {rtts_init,  rtts_set,     rtts_get,        rtts_open,
                                   rtts_close, rtts_process, fmt_rttsmux_func};
