// The TS demuxer: a plain transport stream of 188-byte packets as the TS
// muxer writes it. Without clip information it takes the stream
// parameters from the PMT's private descriptor (format, rate, GOP shape,
// frame count) and the first packets, and keeps a history of the I
// pictures it has met, in file order, for seeks and key-picture play.
// The feeding is the transport-stream demux core's.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/fmt/ts/fmt_ts_demux.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/fmt/ts/fmt_ts_read.h"
#include "mw/mw_util.h"

namespace {

constexpr uint64_t PTS_MASK = (uint64_t(1) << 33) - 1;
constexpr uint32_t HISTORY = 25600;  // I pictures kept; older ones are forgotten

// The history and the packet window live inside the instance, which makes it large: the two
// history arrays alone take 2 x 25600 x 4 = 204800 bytes. It belongs in the block that init
// allocates, not on a stack.
struct tsdemux_inst {
  uint16_t index;
  uint16_t in_use;
  uint8_t prepared;
  uint8_t pad0[3];
  ts_demux_t d;
  // The I-picture history: entry k (of count) in slot k mod HISTORY, its
  // packet and its time after the first picture; packets before
  // scanned_to hold no I picture that is not in it.
  uint32_t count;
  uint32_t scanned_to;
  uint32_t hist_pkt[HISTORY];
  uint32_t hist_rel[HISTORY];
  uint8_t win[TSDMX_WINDOW_PACKETS * TS_PACKET_SIZE];
};

struct {
  uint32_t inited;
  int16_t mutex;
  tsdemux_inst *inst;
} desc;

const uint16_t MODE_R[] = {'r', 0};

// The owner pointer is set by prepare(), so this holds only for calls the core makes after that.
tsdemux_inst *inst_of(ts_demux_t *d) { return static_cast<tsdemux_inst *>(d->owner); }

void record(tsdemux_inst *l, uint32_t pkt, uint64_t pts)
{
  // Playing and scanning both report pictures; dropping packets already covered keeps each picture
  // in the history once and in file order.
  if (pkt < l->scanned_to)
    return;
  // The mask carries the difference over the 33-bit wrap: a first PTS of 2^33 - 100 and a PTS of
  // 200 give 300.
  uint64_t rel = (pts - l->d.first_pts) & PTS_MASK;
  l->hist_pkt[l->count % HISTORY] = pkt;
  // The difference can need 33 bits while a slot has 32, so larger values stay at the maximum
  // rather than wrap to an early time.
  l->hist_rel[l->count % HISTORY] = rel > 0xffffffffu ? 0xffffffffu : uint32_t(rel);
  l->count++;
  // Moving this past pkt declares everything before it searched, so a picture must not be reported
  // across a stretch that still holds an unrecorded one.
  l->scanned_to = pkt + 1;
}

void on_key(ts_demux_t *d, uint32_t pkt, uint64_t pts) { record(inst_of(d), pkt, pts); }

// The next I picture after what the history holds: false at the end of the
// file or on a lost sync byte.
bool scan_next(tsdemux_inst *l, ctx_format_t *c)
{
  for (uint32_t i = l->scanned_to; i < l->d.packets; i++) {
    uint64_t pts = 0;
    int k = tsdmx_packet_key(&l->d, c, i, &pts);
    if (k < 0) {
      // A failed packet ends scanning for good: with scanned_to at the end, later calls return
      // false at once instead of reading the bad place again.
      l->scanned_to = l->d.packets;
      return false;
    }
    if (k == 1) {
      record(l, i, pts);
      return true;
    }
  }
  l->scanned_to = l->d.packets;
  return false;
}

int key_get(ts_demux_t *d, ctx_format_t *c, uint32_t i, uint32_t *pkt, uint64_t *rel)
{
  tsdemux_inst *l = inst_of(d);
  // Scans the file only as far as entry i requires; a high index on a fresh history can read much
  // of the file.
  while (i >= l->count)
    if (!scan_next(l, c))
      return -1;
  // With count 25601, entry 0 has been overwritten by entry 25600, as both use slot 0, while entry
  // 1 is still held.
  if (l->count - i > HISTORY)
    return -1;  // forgotten
  *pkt = l->hist_pkt[i % HISTORY];
  *rel = l->hist_rel[i % HISTORY];
  return 0;
}

int32_t key_find(ts_demux_t *d, ctx_format_t *c, uint64_t rel)
{
  tsdemux_inst *l = inst_of(d);
  // Scans until an entry lies later than rel, which shows that the one wanted is already in the
  // history. With entries at 0, 45000 and 90000, a rel of 50000 stops at the third and the search
  // below returns 1.
  while (l->count == 0 || l->hist_rel[(l->count - 1) % HISTORY] <= rel)
    if (!scan_next(l, c))
      break;
  uint32_t oldest = l->count > HISTORY ? l->count - HISTORY : 0;
  for (uint32_t i = l->count; i-- > oldest;)
    if (l->hist_rel[i % HISTORY] <= rel)
      return int32_t(i);
  return l->count > oldest ? int32_t(oldest) : -1;
}

const ts_keys_ops_t KEYS = {key_get, key_find};

// The PMT's private descriptor of the video stream: video format and frame
// rate, aspect, M, N, hierarchy, IDR interval, the frame count.
bool read_pmt(tsdemux_inst *l, ctx_format_t *c)
{
  for (uint32_t i = 0; i < l->d.packets && i < 64; i++) {
    const uint8_t *p = tsdmx_packet(&l->d, c, i);
    if (p == nullptr || p[0] != TS_SYNC_BYTE)
      return false;
    uint32_t pid = uint32_t(p[1] & 0x1f) << 8 | p[2];
    if (pid != TS_PID_PMT || !(p[1] & 0x40) || (p[3] & 0x20))
      continue;
    const uint8_t *sec = p + 5 + p[4];
    const uint8_t *end = p + TS_PACKET_SIZE;
    if (sec + 12 > end || sec[0] != 0x02)
      continue;
    uint32_t len = uint32_t(sec[1] & 0x0f) << 8 | sec[2];
    if (sec + 3 + len < end)
      end = sec + 3 + len - 4;
    const uint8_t *e = sec + 12 + (uint32_t(sec[10] & 0x0f) << 8 | sec[11]);
    // Another first entry is not final: a later PMT within the 64 packets may list the video. An
    // unexpected descriptor below, by contrast, refuses the file.
    if (e + 5 > end || e[0] != TS_STREAM_TYPE_H264) {
      printk("wait audio data ");
      continue;
    }
    uint32_t es = uint32_t(e[3] & 0x0f) << 8 | e[4];
    const uint8_t *dsc = e + 5;
    if (dsc + es > end || es < 12 || dsc[0] != 0x05 || memcmp(dsc + 2, "HDMV", 4) != 0)
      return false;
    uint32_t fmt = dsc[8] >> 4, rate = dsc[8] & 0xf;
    static const uint8_t SCAN[8] = {0, 2, 2, 1, 2, 1, 1, 1};
    // Replaces the scan type the probe took from the SPS; a format outside 1 to 7 leaves that
    // value alone.
    if (fmt >= 1 && fmt <= 7)
      c->scan_type = SCAN[fmt];
    c->time_scale = 180000;
    if (avchd_frame_tick_of(rate))
      c->frame_tick = avchd_frame_tick_of(rate);
    c->aspect_x = dsc[9] == 0x3f ? 16 : 4;
    c->aspect_y = dsc[9] == 0x3f ? 9 : 3;
    // Byte 17 is the last one read, so the entry needs 18 bytes and the descriptor a length of at
    // least 16 behind its two leading bytes. A shorter one leaves video_frames at 0, and prepare()
    // estimates the count.
    if (es >= 18 && dsc[1] >= 0x10) {
      c->gop_m = dsc[10];
      c->gop_n = dsc[11];
      c->hierarchy = dsc[12];
      c->idr_interval = dsc[13];
      c->video_frames = uint32_t(dsc[14]) << 24 | uint32_t(dsc[15]) << 16 | uint32_t(dsc[16]) << 8 | dsc[17];
    }
    return c->frame_tick != 0;
  }
  return false;
}

// Rate and channels of the sound from its first frame: the ADTS header of
// AAC, the sync information of AC-3.
void audio_params(tsdemux_inst *l, ctx_format_t *c)
{
  for (uint32_t i = 0; i < l->d.packets && i < 4096; i++) {
    const uint8_t *p = tsdmx_packet(&l->d, c, i);
    if (p == nullptr || p[0] != TS_SYNC_BYTE)
      return;
    uint32_t pid = uint32_t(p[1] & 0x1f) << 8 | p[2];
    if (pid != TS_PID_AUDIO || !(p[1] & 0x40))
      continue;
    uint32_t at = 4 + ((p[3] & 0x20) ? 1u + p[4] : 0u);
    uint64_t pts = 0;
    uint32_t len = 0;
    int has = 0;
    uint32_t h = at < TS_PACKET_SIZE ? tsdmx_pes_header(p + at, TS_PACKET_SIZE - at, &pts, &len, &has) : 0;
    if (h == 0 || at + h + 7 > TS_PACKET_SIZE)
      return;
    const uint8_t *a = p + at + h;
    if (c->audio_type == TS_AUDIO_AAC && a[0] == 0xff && (a[1] & 0xf0) == 0xf0) {
      static const uint32_t RATES[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000,  7350};
      uint32_t idx = (a[2] >> 2) & 0xf;
      if (idx < 13)
        c->audio_rate = RATES[idx];
      else
        printk("uniidr_vnow sample rate");
      // The channel field is three bits split over two bytes: a low bit of 0 in the first and 0x80
      // in the second give 2.
      c->audio_channels = uint32_t(a[2] & 1) << 2 | a[3] >> 6;
      c->audio_spf = 1024;
    } else if (c->audio_type == TS_AUDIO_AC3 && a[0] == 0x0b && a[1] == 0x77) {
      static const uint32_t RATES[3] = {48000, 44100, 32000};
      uint32_t fs = a[4] >> 6;
      c->audio_rate = fs < 3 ? RATES[fs] : 48000;
      c->audio_channels = 2;
      c->audio_spf = 1536;
    }
    // Only the first sound PES is judged. If it matches neither form, audio_rate stays 0 and
    // prepare() drops the sound.
    return;
  }
}

int prepare(tsdemux_inst *l, ctx_format_t *c)
{
  ts_demux_t &d = l->d;
  // The core's fields come first because the packet readers used below work on them.
  d.pkt_size = TS_PACKET_SIZE;
  d.tp_off = 0;
  d.packets = c->file_length / TS_PACKET_SIZE;
  d.end_pkt = 0;
  d.win = l->win;
  d.win_first = d.win_count = 0;
  d.keys = &KEYS;
  d.owner = l;
  d.on_key = on_key;
  l->count = l->scanned_to = 0;
  // Cleared before the PMT is read, so that 0 afterwards means the file gives no frame count.
  c->video_frames = 0;
  c->format_byte = 1;
  (void)ts_probe_streams_of(c, TS_PACKET_SIZE);
  if (!read_pmt(l, c)) {
    printk("TSDEMUX: no program of this system's form");
    c->valid = 0;
    c->invalid = 1;
    return -1;
  }
  d.field = c->scan_type == 2;
  // Frame length in 90 kHz units: a tick of 6006 at a time scale of 180000 gives 3003.
  c->video_frame_dur = 90000.0 * c->frame_tick / c->time_scale;
  c->audio_rate = 0;
  if (c->audio_type)
    audio_params(l, c);
  c->audio_frame_dur = c->audio_rate ? 90000.0 * c->audio_spf / c->audio_rate : 0;
  // Without a usable rate the sound is treated as absent, which also spares the division by the
  // frame length further down.
  if (c->audio_frame_dur <= 0)
    c->audio_type = 0;
  tsdmx_find_first(&d, c);
  if (!d.has_first) {
    printk("TSDEMUX: the stream holds no picture");
    c->valid = 0;
    c->invalid = 1;
    return -1;
  }
  uint64_t vlast = 0, alast = 0;
  if (tsdmx_find_last(&d, c, &vlast, &alast) == 0 && c->video_frames == 0) {
    // A file whose count was never written: the span of its pictures.
    uint64_t span = (vlast - d.first_pts) & PTS_MASK;
    // A span of 90090 at 3003 per frame with gop_m 3 gives 30 + 3 + 1 = 34 frames.
    c->video_frames = uint32_t(double(span) / c->video_frame_dur) + c->gop_m + 1u;
  }
  c->audio_frames = 0;
  // Rounds the span to whole frames and adds the last one: AAC at 48000 Hz has frames of 1920
  // units, so a span of 19200 gives 11.
  if (c->audio_type && d.has_first_a && alast)
    c->audio_frames = uint32_t(double((alast - d.first_apts) & PTS_MASK) / c->audio_frame_dur + 0.5) + 1;
  double ms = c->video_frames * c->video_frame_dur / 90;
  // Limited first, because converting a double beyond the range of uint32_t is undefined. 300
  // frames of 3003 units give 10010 ms.
  c->duration_ms = ms < double(UINT32_MAX) ? uint32_t(ms) : UINT32_MAX;
  // Set only on success, so after a failure the next request runs the whole preparation again.
  l->prepared = 1;
  tsdmx_prepared(&d, c);
  return 0;
}

int tsdemux_init(void)
{
  int16_t mutex = 0;
  void *block = nullptr;
  if (fmt_impl_start(desc.inited != 0, "tsdemux fmt", "FMT: allocate tsdemux fmt context fail",
                     sizeof(tsdemux_inst), &mutex, &block) != 0)
    return -1;
  desc.mutex = mutex;
  desc.inst = static_cast<tsdemux_inst *>(block);
  // Set last, as open tests it before it uses the mutex and the instance.
  desc.inited = 1;
  return 0;
}

int tsdemux_set(void *, uint32_t, uint32_t)
{
  mtx_guard g(ID(desc.mutex));
  return -1;
}

int tsdemux_get(void *, uint32_t, uint32_t *)
{
  mtx_guard g(ID(desc.mutex));
  return -1;
}

int tsdemux_open(void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  if (c == nullptr || c->stream_ops == nullptr || c->stream == nullptr || !desc.inited)
    return -1;
  tsdemux_inst *l = nullptr;
  {
    // The lock is held just for the claim; opening the file happens outside it.
    mtx_guard g(ID(desc.mutex));
    l = fmt_impl_take(desc.inst, 1, "tsdemux fmt");
  }
  if (l == nullptr)
    return -1;
  h->instance = l;
  char name[129];
  printk("fmt_tsdemux_open filename:%s", mw_wcs_to_str(name, c->file_name));
  if (c->stream_ops->open(c->stream, c->file_name, MODE_R) < 0) {
    printk("TSDEMUX open(): cannot open real file %s", name);
    memset(l, 0, sizeof *l);
    h->instance = nullptr;
    c->invalid = 1;
    return -1;
  }
  int64_t len = c->stream_ops->getlength(c->stream);
  // An unknown length, or one that does not fit 32 bits, becomes 0; the file then counts no
  // packets and prepare() refuses it.
  c->file_length = len > 0 && len < int64_t(UINT32_MAX) ? uint32_t(len) : 0;
  c->vno = c->ano = 0;
  c->error = 0;
  c->video_dts = c->video_base_ts;
  // With no sound the audio time is put at the end marker from the start.
  c->audio_dts = c->audio_type ? c->audio_base_ts : FMT_DTS_END;
  c->time_scale = 180000;
  l->prepared = 0;
  return 0;
}

int tsdemux_close(void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  auto *l = h ? static_cast<tsdemux_inst *>(h->instance) : nullptr;
  if (c == nullptr || l == nullptr)
    return -1;
  (void)c->stream_ops->close(c->stream);
  char name[129];
  printk("fmt_tsdemux_close filename:%s", mw_wcs_to_str(name, c->file_name));
  mtx_guard g(ID(desc.mutex));
  // Wiping the whole instance also gives up the claim on it; with the handle's pointer cleared, a
  // second close returns -1.
  memset(l, 0, sizeof *l);
  h->instance = nullptr;
  return 0;
}

int tsdemux_process(void *hv, uint32_t op, uint32_t lo, uint32_t hi)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  tsdemux_inst *l = nullptr;
  {
    mtx_guard g(ID(desc.mutex));
    l = h ? static_cast<tsdemux_inst *>(h->instance) : nullptr;
  }
  if (c == nullptr || l == nullptr)
    return -1;
  // Preparation waits for the first request of whatever kind, so even operations 1 and 16, which
  // do nothing more, can fail here.
  if (!l->prepared && prepare(l, c) != 0)
    return -1;
  switch (op) {
  case 1:
  case 16: return 0;
  case 10: return tsdmx_sound_resume(&l->d, c, uint64_t(hi) << 32 | lo);
  default: break;
  }
  // The 64-bit argument arrives in halves: hi 1 and lo 0 make 0x100000000.
  int rc = tsdmx_request(&l->d, c, op, uint64_t(hi) << 32 | lo);
  // Operation 3 may fail without a message; its result still goes back to the caller.
  if (rc < 0 && op != 3)
    printk("TSDEMUX process(): request 0x%x is not available", unsigned(op));
  return rc;
}

int tsdemux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    static const uint16_t TS[] = {'T', 'S', 0};
    return e && mw_wcsicmp(e, TS) == 0 ? 0 : -1;
  }
  case MW_FMT_GET_CAPABILITY: return 2;
  default: printk("TSDEMUX fmt_tsdemux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

}  // namespace

extern "C" const fmt_ops_t fmt_tsdemux_ops = {tsdemux_init,  tsdemux_set,     tsdemux_get, tsdemux_open,
                                              tsdemux_close, tsdemux_process, tsdemux_func};
