// The AVI muxer: descriptor and format-wide settings, open (index file
// layout from the duration estimate, header placeholder for the header
// written at open) and the format functions.
#include "mw/fmt/avi/fmt_avimux.h"

#include <stdio.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"
#include "platform/kernel/itron.h"

// Sets up AVI recording: settings wait in one shared descriptor, and opening a file turns them and
// the stream parameters into an instance, a laid-out index file and an open sink. Init must come
// first, because set and open refuse to run until it has stored the mutex and the instance block
// here. Open sizes the index file, opens the sink, and either writes the header now or leaves it
// to close. The mutex guards the settings written by set and the claiming and clearing of
// instances. The function table at the end hands all this to callers.
avimux_desc_t avimux_desc = {
    0, AVIMUX_MAX_INST, 0, nullptr, 0xffffffffu, 1, 1, 0, 0, {}, {}, 0, nullptr, 0, 0, 0};

namespace {

// Rounds down to a 2 KB boundary. Callers add 0x800 first, so the result lies past the raw end:
// 5000 + 2048 = 7048 gives 6144.
uint32_t rd2k(uint64_t x) { return uint32_t(x) & ~2047u; }

uint32_t now_ms()
{
  SYSTIM st{};
  (void)get_tim(&st);
  return st.ltime;
}

// Runs with the descriptor mutex held by fmt_avimux_set. A null or overlong string leaves the old
// text and flag as they were. A text of exactly max characters is accepted, so a 14-character INAM
// fills its field with no terminating zero, while ISFT has one byte to spare.
int set_text(uint32_t value, char *field, uint32_t width, uint32_t max, bool terminated, uint8_t *on,
             const char *name)
{
  auto text = reinterpret_cast<const char *>(uintptr_t(value));
  if (text == nullptr)
    return -1;
  // Looking one byte past max is enough to tell that a text is too long, without scanning on to
  // its end.
  size_t n = strnlen(text, max + 1);
  if (n > max) {
    printk("AVIMUX set %s: the string exceeds %d bytes", name, int(max));
    return -1;
  }
  memset(field, 0, width);
  memcpy(field, text, n);
  (void)terminated;
  *on = 1;
  return 0;
}

// The heap block is taken on the first enable and reused by later ones, until the disable command
// gives it back. The 248-character limit leaves at least 8 zero bytes at the end of the 256-byte
// block.
int set_comment(uint32_t value)
{
  auto text = reinterpret_cast<const char *>(uintptr_t(value));
  if (text == nullptr)
    return -1;
  size_t n = strnlen(text, AVIMUX_ICMT_LEN + 1);
  if (n > AVIMUX_ICMT_LEN) {
    printk("AVIMUX set MW_FMT_SET_AVI_ICMT_ENABLE: the string exceeds %d bytes", int(AVIMUX_ICMT_LEN));
    return -1;
  }
  if (avimux_desc.icmt == nullptr) {
    void *block = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, AVIMUX_ICMT_BLOCK) != 0) {
      printk("AVIMUX set MW_FMT_SET_AVI_ICMT_ENABLE: mw_mpl_get() failed");
      return -1;
    }
    avimux_desc.icmt = static_cast<char *>(block);
  }
  memset(avimux_desc.icmt, 0, AVIMUX_ICMT_BLOCK);
  memcpy(avimux_desc.icmt, text, n);
  return 0;
}

// The search and the claim share one lock, so two opens cannot get the same slot. Clearing the
// slot gives the fields that open does not set, such as spilled and avix_start, their zero start.
avimux_inst_t *take_instance()
{
  mtx_guard g(avimux_desc.mutex);
  for (int i = 0; i < avimux_desc.max_instances; i++) {
    avimux_inst_t *in = &avimux_desc.instances[i];
    if (in->in_use)
      continue;
    memset(in, 0, sizeof *in);
    in->index = uint8_t(i);
    in->in_use = 1;
    return in;
  }
  printk("VEXA avimux has too many instances");
  return nullptr;
}

// Undoes a partly done open and passes rc through. The index buffer must go back before the
// memset, which wipes own_index_buf and frees the slot. The sink is not closed here, so callers
// that have opened it close it first.
int open_fail(avimux_inst_t *in, ctx_format_t *c, bool index_open, int rc)
{
  if (index_open && c->index_ops && c->index_handle && c->index_handle->inst)
    (void)c->index_ops->close(c->index_handle);
  avimux_release_index_buf(in, c);
  mtx_guard g(avimux_desc.mutex);
  memset(in, 0, sizeof *in);
  return rc;
}

}  // namespace

int fmt_avimux_init(void)
{
  int16_t mutex = 0;
  void *block = nullptr;
  if (fmt_impl_start(avimux_desc.inited != 0, "Avimux", "FMT_AVI: allocate context fail",
                     uint32_t(avimux_desc.max_instances) * AVIMUX_INST_SIZE, &mutex, &block) != 0)
    return -1;
  avimux_desc.mutex = mutex;
  avimux_desc.instances = static_cast<avimux_inst_t *>(block);
  avimux_desc.inited = 1;
  return 0;
}

// Only format-wide settings exist, so a non-null handle is refused. Open copies the header
// placement and the private-data switch into the instance, so changing them affects later files
// only; cut_tail_ms is read from the descriptor at close.
int fmt_avimux_set(void *h, uint32_t id, uint32_t value)
{
  if (!avimux_desc.inited || h != nullptr)
    return -1;
  mtx_guard g(avimux_desc.mutex);
  switch (id) {
  case MW_FMT_SET_TAIL_CUT: avimux_desc.cut_tail_ms = uint16_t(value); return 0;
  case MW_FMT_SET_AVI_HDR_AT_CLOSE: avimux_desc.hdr_at_close = uint8_t(value); return 0;
  case MW_FMT_SET_AVI_PRIV_DATA: avimux_desc.priv_data_on = uint8_t(value); return 0;
  case MW_FMT_SET_AVI_AVIX_LIMIT: avimux_desc.avix_limit_mb = value; return 0;
  case MW_FMT_SET_AVI_INAM:
    return set_text(value, avimux_desc.inam, AVIMUX_INAM_LEN, AVIMUX_INAM_LEN, false, &avimux_desc.inam_on,
                    "MW_FMT_SET_AVI_INAM");
  case MW_FMT_SET_AVI_INAM_OFF: avimux_desc.inam_on = 0; return 0;
  case MW_FMT_SET_AVI_ISFT:
    return set_text(value, avimux_desc.isft, AVIMUX_ISFT_LEN + 1, AVIMUX_ISFT_LEN, true, &avimux_desc.isft_on,
                    "MW_FMT_SET_AVI_ISFT");
  case MW_FMT_SET_AVI_ISFT_OFF: avimux_desc.isft_on = 0; return 0;
  case MW_FMT_SET_AVI_ICMT_ENABLE: return set_comment(value);
  case MW_FMT_SET_AVI_ICMT_DISABLE:
    if (avimux_desc.icmt)
      (void)mw_mpl_rel(MW_POOL_HEAP, avimux_desc.icmt);
    // Clearing the pointer makes a second disable harmless and lets the next enable allocate
    // again.
    avimux_desc.icmt = nullptr;
    return 0;
  case MW_FMT_SET_THUMB_RESERVE: avimux_desc.thm_reserve = value; return 0;
  default: printk("AVIMUX set: No such parameter 0x%x", unsigned(id)); return -1;
  }
}

int fmt_avimux_get(void *, uint32_t, uint32_t *) { return -1; }

int fmt_avimux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    static const uint16_t AVI[] = {'A', 'V', 'I', 0};
    return e && mw_wcsicmp(e, AVI) == 0 ? 0 : -1;
  }
  case MW_FMT_NEED_TMP_FILE: return 0;
  case MW_FMT_NEED_COR_FILE: return -1;
  case MW_FMT_GET_CAPABILITY: return 1;
  case MW_FMT_RESERVE_ESTIMATE: return 1024;
  default: printk("AVIMUX fmt_avimux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

// The handle receives the instance only as the last step, so a failed open leaves h->instance
// untouched. Once a slot is taken, failures leave through open_fail.
int fmt_avimux_open(void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  if (h == nullptr || h->context == nullptr || !avimux_desc.inited)
    return -1;
  ctx_format_t *c = h->context;
  avimux_inst_t *in = take_instance();
  if (in == nullptr)
    return -1;
  uint32_t t0 = now_ms();
  (void)fmt_mux_reset_context(c);
  in->muxer = uint8_t(c->muxer_number);
  // With both optional texts on, this is 306 + 22 + 12 = 340 bytes.
  in->info_size = AVIMUX_INFO_BASE + (avimux_desc.inam_on ? AVIMUX_INFO_INAM : 0) +
                  (avimux_desc.isft_on ? AVIMUX_INFO_ISFT : 0);
  c->thumb_reserve = avimux_desc.thm_reserve;
  if (c->rate_factor == 0.0)
    c->rate_factor = 1.0;
  if (c->gop_m == 0)
    c->gop_m = 1;
  // Time scale and frame tick are divisors below, so zero has to be rejected here.
  if (c->time_scale == 0 || c->frame_tick == 0 || c->index_ops == nullptr || c->index_handle == nullptr) {
    printk("AVIMUX: max_vcfno=%d", 0);
    return open_fail(in, c, false, -1);
  }
  // The local array m and extra_id in the instance have AVIMUX_EXTRA_MAX elements, and the loop
  // below fills one per extra track.
  if (c->extra_count > AVIMUX_EXTRA_MAX) {
    printk("fmt_avimux_process(): INDEX_BUFFER is not big enough!!!");
    return open_fail(in, c, false, -1);
  }
  if (c->index_buf == nullptr) {
    void *block = nullptr;
    if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, AVIMUX_INDEX_BUF_SIZE) != 0) {
      printk("FMT_AVI: allocate context fail");
      return open_fail(in, c, false, -1);
    }
    c->index_buf = block;
    // Marks the buffer as this instance's to free; one supplied in the context is left alone by
    // avimux_release_index_buf.
    in->own_index_buf = 1;
  }
  // Durations are in 90 kHz ticks: a frame tick of 1001 at time scale 30000 gives 3003.
  double vdur = double(c->frame_tick) * 1.0 * 90000.0 / c->time_scale;
  c->video_frame_dur = vdur;
  in->fixed_dur = uint64_t(vdur * double(1u << 24));
  // 1024 samples at 48000 Hz give 1920 ticks. The 1.0 used without sound keeps the divisor in
  // tail_cut from being zero.
  c->audio_frame_dur = c->audio_type && c->audio_rate ? double(c->audio_spf) * 1.0 * 90000.0 / c->audio_rate
                                                      : 1.0;

  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  int32_t free_kb = slot < 0 ? 0 : VXP_system_cmd(MW_SYS_GET_FREE_SPACE, 'A' + slot, 0);
  if (slot < 0 || free_kb <= 0) {
    printk("No card?");
    return open_fail(in, c, false, -1);
  }
  uint32_t limit_kb = c->size_limit & ~FMT_SIZE_LIMIT_HIT;
  uint32_t D = fmt_mux_duration_estimate(c, uint32_t(free_kb), "fmt_avimux_open");

  auto T = uint32_t(double(c->frame_tick) / c->rate_factor);
  if (T == 0)
    T = 1;
  // Entries per second, rounded: (30000 + 500) / 1001 gives 30 for video, and (48000 + 512) / 1024
  // gives 47 for sound.
  uint32_t v = (c->time_scale + c->frame_tick / 2) / T;
  uint32_t a = c->audio_type && c->audio_spf ? (c->audio_rate + c->audio_spf / 2) / c->audio_spf : 0;
  uint32_t ne = c->extra_count, streams = avimux_streams(c);
  uint32_t m[AVIMUX_EXTRA_MAX] = {}, msum = 0;
  for (uint32_t i = 0; i < ne; i++) {
    uint32_t d = c->extra[i].sample_duration ? c->extra[i].sample_duration : 90000;
    // Samples per second rounded up, so 3003 ticks give 30. A track with no known duration counts
    // as one sample per second.
    m[i] = (d + 89999) / d;
    msum += m[i];
    uint32_t fcc = c->extra[i].entry_type;
    // The id is the two-digit stream number followed by the high half of entry_type. With two main
    // streams the first extra track starts with '02', since the extra tracks are numbered after
    // them.
    in->extra_id[i] = fmt_bswap32(((streams + i) << 16 | fcc >> 16 | 0x30300000u));
  }
  printk("Bitrate=%d Estimated duration: %d video rate = %d", int(c->video_bitrate[1]), int(D), int(v));
  in->hdr_at_close = avimux_desc.hdr_at_close;
  in->priv_on = avimux_desc.priv_data_on;
  bool priv = in->priv_on != 0;
  uint32_t gop = uint32_t(c->gop_n) * c->idr_interval;
  // Key frames per second, rounded up generously: 30 frames per second with a group of 15 gives 3.
  // A group longer than a second, or none, counts as one.
  uint32_t K = gop != 0 && gop <= v ? v / gop + 1 : 1;
  uint32_t F = c->scan_type > 1 ? 2 : 1;
  // Index bytes per second of recording. With v = 30, a = 47 and no extra tracks this is 616;
  // private data with K = 3 and F = 1 adds 132.
  uint32_t B = (a + v + msum) * 8 + (priv ? (v * F + K) * 4 : 0);
  // One 2 KB block for the saved state before the regions, plus one of rounding room per region:
  // two regions without private data, four with it. Extra tracks add their own 2 KB each.
  uint32_t fixed = priv ? 10240 : 6144;
  uint64_t R64 = uint64_t(D) * B + ne * 2048 + fixed;
  // The index stream takes and returns a signed 32-bit size, hence the clamp.
  uint32_t R = R64 > 0x7fffffffu ? 0x7fffffffu : uint32_t(R64);
  auto max_v = priv ? uint32_t(double(D) * c->time_scale / c->frame_tick)
                    : uint32_t(double(D) * c->time_scale / T);
  if (max_v == 0) {
    printk("AVIMUX: max_vcfno=%d", 0);
    return open_fail(in, c, false, -1);
  }
  c->max_video_frames = max_v;
  int32_t Q = c->index_ops->open(c->index_handle, c->index_name, int32_t(R));
  // The stream may grant less than R. This test also keeps the unsigned subtraction below from
  // wrapping, as it compares against the same ne * 2048 + fixed.
  if (Q <= int32_t((ne + (priv ? 5 : 3)) * 2048)) {
    printk("AVIMUX: Index buffer too small: %d", int(Q));
    return open_fail(in, c, true, -1);
  }
  uint32_t secs = (uint32_t(Q) - ne * 2048 - fixed) / B;
  if (secs < 5) {
    printk("AVIMUX: Duration too small: %d", int(secs));
    return open_fail(in, c, true, -1);
  }
  in->region[AVI_R_VIDEO] = AVIMUX_IDX_REGIONS;
  // For 100 seconds at 30 frames, 2048 + 24000 + 2048 rounds down to 26624, leaving 24576 bytes
  // for the 24000 needed.
  in->region[AVI_R_AUDIO] = rd2k(uint64_t(AVIMUX_IDX_REGIONS) + uint64_t(secs) * v * 8 + 0x800);
  uint32_t end = rd2k(uint64_t(in->region[AVI_R_AUDIO]) + uint64_t(secs) * a * 8 + 0x800);
  if (priv) {
    in->region[AVI_R_KEY] = end;
    in->region[AVI_R_CTS] = rd2k(uint64_t(end) + uint64_t(secs) * K * 4 + 0x800);
    end = rd2k(uint64_t(in->region[AVI_R_CTS]) + uint64_t(secs) * v * F * 4 + 0x800);
  }
  for (uint32_t i = 0; i < ne; i++) {
    in->region[AVI_R_EXTRA + i] = end;
    end = rd2k(uint64_t(end) + uint64_t(secs) * m[i] * 8 + 0x800);
  }
  // Write positions start at the region starts and advance as entries are appended; close
  // continues from them.
  memcpy(in->wpos, in->region, sizeof in->wpos);
  uint32_t index_size = R;
  if (end < R) {
    index_size = end;
    // Holds back five seconds of index room: 100 seconds at 30000/1001 allow 2847 frames. Exactly
    // five seconds would leave no frames and is refused.
    max_v = secs > 5 ? uint32_t(double(secs - 5) * c->time_scale / T) : 0;
    if (max_v == 0) {
      printk("AVIMUX: max_vcfno=%d", 0);
      return open_fail(in, c, true, -1);
    }
    c->max_video_frames = max_v;
  }
  // Shifting bits per second by 13 gives KB per second, so this keeps five seconds of video plus
  // the index file, in KB.
  c->reserve = (c->video_bitrate[1] >> 13) * 5 + index_size / 1024;

  static const uint16_t MODE_W[] = {'w', 0};
  if (c->stream_ops == nullptr || c->stream_ops->open(c->stream, c->file_name, MODE_W) < 0) {
    char name[129];
    printk("fmt_avimux_open(): p_sink->open(%s) fail.", mw_wcs_to_str(name, c->file_name));
    return open_fail(in, c, true, -1);
  }
  rtc_time_t now{};
  (void)__rtc_get_time(&now);
  // The modulo operations bound the digits so the text keeps its fixed width; the month counts
  // from zero.
  snprintf(c->date, sizeof c->date, "%.4d-%.2d-%.2d", int(now.year) % 10000, int(now.month + 1) % 100,
           int(now.day) % 100);
  snprintf(c->time, sizeof c->time, "%.2d:%.2d:%.2d", int(now.hour) % 100, int(now.min) % 100,
           int(now.sec) % 100);
  // When the header is left to close, header_size stays 0 and the movie data starts at the front
  // of the file.
  if (!in->hdr_at_close) {
    int32_t hs = fmt_avimux_init_header(c, c->stream_ops, c->stream, int(streams), in->info_size, true);
    if (hs < 0) {
      printk("fmt_avimux_open(): Detect write error.");
      c->error = 1;
      (void)c->stream_ops->close(c->stream);
      return open_fail(in, c, true, hs);
    }
    in->header_size = uint32_t(hs);
  }
  in->pos = in->header_size;
  printk("AVI muxer[%d] takes %d ms to open the index file (size=%d duration=%d) %d %d storage_freespace= %d "
         "vdelta %f",
         int(c->muxer_number), int(now_ms() - t0), int(index_size), int(secs), int(limit_kb),
         int(c->max_video_frames), int(free_kb), vdur);
  // The copy buffer belongs to the recording: its first file takes it.
  if (fmt_mux_take_copy_buf(c) != 0) {
    (void)c->stream_ops->close(c->stream);
    return open_fail(in, c, true, -1);
  }
  // With gop_m = 3 and 3003-tick frames the offset is -6006, or -3003 with a hierarchy. If
  // start_offset_off is set, the context's value stays as it is.
  if (!c->no_lead && !c->start_offset_off) {
    // The leading B frames display before their key frame; with a GOP
    // hierarchy half as far. The halving keeps the sign.
    c->start_offset = -int64_t(double(c->gop_m - 1) * vdur);
    if (c->hierarchy)
      c->start_offset /= 2;
  } else if (c->no_lead && !c->start_offset_off) {
    c->start_offset = 0;
  }
  // A buffer supplied in the context may still hold old entries, so it is cleared even when open
  // did not allocate it.
  memset(c->index_buf, 0, AVIMUX_INDEX_BUF_SIZE);
  h->instance = in;
  return 0;
}

// The entries are positional and must follow the member order of fmt_ops_t. Without extern "C" a
// const object at this scope would be private to this source file.
extern "C" const fmt_ops_t fmt_avimux_ops = {fmt_avimux_init, fmt_avimux_set,   fmt_avimux_get,
                                             fmt_avimux_open, fmt_avimux_close, fmt_avimux_process,
                                             fmt_avimux_func};
