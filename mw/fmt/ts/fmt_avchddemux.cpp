// The AVCHD demuxer: one M2TS clip (192-byte source packets) with its clip
// information file, which gives the stream parameters and, through its EP
// map, the packet of every key picture for seeks and key-picture play.
// The feeding is the transport-stream demux core's.
#include <stdio.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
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
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"

namespace {

// PTS values count 90 kHz ticks in 33 bits and wrap to 0. A difference masked with this stays
// right across the wrap, provided the two times lie less than half the range apart.
constexpr uint64_t PTS_MASK = (uint64_t(1) << 33) - 1;
constexpr uint32_t NAME_LEN = 160;

struct avchddemux_inst {
  uint16_t index;
  uint16_t in_use;
  uint8_t prepared;
  uint8_t pad0[3];
  ts_demux_t d;
  avchd_clip_info_t clip;
  // Name of the clip information file, derived once in prepare. It is kept because load_keys and
  // key_find both read that file again by name during play.
  uint16_t cpi[NAME_LEN];
  // A window of the EP map's entries [key_base, key_base + key_n) of key_total.
  uint32_t key_base, key_n, key_total;
  // Element k of both arrays describes map entry key_base + k. Only the first key_n elements are
  // valid.
  uint32_t key_spn[TSDMX_KEY_MAX];
  uint64_t key_pts[TSDMX_KEY_MAX];
  uint8_t win[TSDMX_WINDOW_PACKETS * TS_SOURCE_PACKET_SIZE];
};

struct {
  uint32_t inited;
  int16_t mutex;
  // The block holds a single instance, so a second open fails until the first handle is closed.
  avchddemux_inst *inst;
} desc;

const uint16_t MODE_R[] = {'r', 0};

// The core hands back only its own state, so the way to the instance is the owner pointer. prepare
// sets it, and before that it is null.
avchddemux_inst *inst_of(ts_demux_t *d) { return static_cast<avchddemux_inst *>(d->owner); }

// Replaces the window with the entries from first on. The arrays may be partly overwritten when
// the read fails, so key_n drops to 0: every index then lies outside the window and the next
// key_get reads the file again.
int load_keys(avchddemux_inst *l, ctx_format_t *c, uint32_t first)
{
  uint32_t total = 0;
  int32_t n = avchd_cpi_read_entries(c, l->cpi, first, TSDMX_KEY_MAX, l->key_spn, l->key_pts, &total,
                                     nullptr);
  if (n < 0) {
    l->key_n = 0;
    return -1;
  }
  l->key_base = first;
  l->key_n = uint32_t(n);
  l->key_total = total;
  return 0;
}

// Gives the core the packet of map entry i and its time in 90 kHz ticks after the clip's first
// picture. An index past the end of the map gives -1, which is also the answer when the window
// cannot be reloaded.
int key_get(ts_demux_t *d, ctx_format_t *c, uint32_t i, uint32_t *pkt, uint64_t *rel)
{
  avchddemux_inst *l = inst_of(d);
  if (i >= l->key_total)
    return -1;
  // The reload puts entry i in the middle of the window, or starts at entry 0 when i is below half
  // a window. The range is tested again afterwards because the file may deliver fewer entries than
  // asked for.
  if (i < l->key_base || i >= l->key_base + l->key_n) {
    // A new window around the entry: play goes on in either direction.
    if (load_keys(l, c, i >= TSDMX_KEY_MAX / 2 ? i - TSDMX_KEY_MAX / 2 : 0) != 0 || i < l->key_base ||
        i >= l->key_base + l->key_n)
      return -1;
  }
  *pkt = l->key_spn[i - l->key_base];
  // The map drops the low nine PTS bits, so an entry can appear to precede the first picture. With
  // first_pts 1000 the first entry reads 512, and the masked difference is 2^33 - 488. That lies
  // in the upper half of the range, so it counts as negative and becomes 0.
  uint64_t r = (l->key_pts[i - l->key_base] - d->first_pts) & PTS_MASK;
  *rel = r > (PTS_MASK >> 1) ? 0 : r;
  return 0;
}

// Turns a time relative to the first picture back into a PTS and returns the index of the entry at
// or before it, which key_get accepts as i. The packet number is dropped here, since key_get
// supplies it.
int32_t key_find(ts_demux_t *d, ctx_format_t *c, uint64_t rel)
{
  avchddemux_inst *l = inst_of(d);
  uint32_t spn = 0;
  return avchd_cpi_seek_pktcnt(c, l->cpi, d->first_pts + rel, &spn);
}

const ts_keys_ops_t KEYS = {key_get, key_find};

// Duration of one audio frame in 90 kHz ticks, with the fraction cut off by the integer division.
// At 48000 Hz an AC-3 frame of 1536 samples gives 2880, an AAC frame of 1024 samples gives 1920,
// and LPCM gives 90000 / 200 = 450, which is 5 ms. The test for 240 keeps the inner quotient from
// being 0. A result of 0 makes prepare switch the sound off.
double audio_frame_dur(const ctx_format_t *c)
{
  if (c->audio_rate == 0)
    return 0;
  switch (c->audio_type) {
  case TS_AUDIO_AC3: return double(138240000u / c->audio_rate);
  case TS_AUDIO_AAC: return double(92160000u / c->audio_rate);
  case TS_AUDIO_LPCM: return c->audio_rate >= 240 ? double(90000u / (c->audio_rate / 240)) : 0;
  default: return 0;
  }
}

// The start of the recording as texts: the clip file's modification time
// less the clip's duration.
void recording_date(ctx_format_t *c)
{
  ff_stat_t st{};
  if (ff_fstat(c->file_name, &st) != 0)
    return;
  // Both words are in the packed FAT format. A time word of 0x6B2F splits into hour 13, minute 25
  // and 15 two-second units, giving 13:25:30.
  uint16_t t = st.fstact[1], d = st.fstact[2];
  rtc_time_t tm{};
  tm.sec = 2 * (t & 0x1f);
  tm.min = (t >> 5) & 0x3f;
  tm.hour = t >> 11;
  tm.day = d & 0x1f;
  // FAT months run from 1 to 12 and rtc_time_t counts from 0. The text output below adds the 1
  // back.
  tm.month = int32_t((d >> 5) & 0xf) - 1;
  tm.year = 1980 + (d >> 9);
  // The frame duration is in 90 kHz ticks: 1800 frames of 3003 ticks make 60.06 s.
  double end = rtc_tm_to_seconds(&tm), dur = c->video_frames * c->video_frame_dur / 90000.0;
  // A duration longer than the time since the epoch would give a negative number, which must not
  // be converted to unsigned.
  uint32_t start = uint32_t(end > dur ? end - dur : 0);
  rtc_time_t out{};
  if (rtc_gmtime_r(&start, &out) == nullptr)
    return;
  snprintf(c->date, sizeof c->date, "%.4d-%.2d-%.2d ", int(out.year % 10000), int(out.month + 1),
           int(out.day));
  snprintf(c->time, sizeof c->time, "%.2d:%.2d:%.2d ", int(out.hour), int(out.min), int(out.sec));
  // Both lengths include the trailing space and the terminating zero: 10 + 1 + 1 and 8 + 1 + 1.
  c->date_len = 12;
  c->time_len = 10;
}

// The clip information and the stream probe into the context, the
// instance's view of the file.
int prepare(avchddemux_inst *l, ctx_format_t *c)
{
  ts_demux_t &d = l->d;
  if (avchd_cpi_name_of(c->file_name, l->cpi, NAME_LEN) != 0 || avchd_cpi_parse(c, &l->clip, l->cpi) != 0) {
    printk("AVCHDDEMUX: no clip information for the clip");
    c->valid = 0;
    c->invalid = 1;
    return -1;
  }
  c->format_byte = 1;
  (void)ts_probe_streams(c);
  recording_date(c);
  d.pkt_size = TS_SOURCE_PACKET_SIZE;
  // 192 - 188 = 4: each transport packet follows a four-byte header in its source packet.
  d.tp_off = TS_SOURCE_PACKET_SIZE - TS_PACKET_SIZE;
  // The division drops an incomplete packet at the end of the file. The play limit, end_pkt, comes
  // from the clip information instead.
  d.packets = c->file_length / TS_SOURCE_PACKET_SIZE;
  d.end_pkt = l->clip.packets;
  d.win = l->win;
  d.win_first = d.win_count = 0;
  d.keys = &KEYS;
  d.owner = l;
  d.field = c->scan_type == 2;
  c->audio_frame_dur = audio_frame_dur(c);
  if (c->audio_frame_dur <= 0)
    c->audio_type = 0;
  // The core reads the clip through d here, so packet size, window, key table and owner have to be
  // set before this call. It also finds first_pts, which key_get and key_find need.
  tsdmx_find_first(&d, c);
  if (!d.has_first) {
    printk("AVCHDDEMUX: the clip holds no picture");
    c->valid = 0;
    c->invalid = 1;
    return -1;
  }
  // A clip with an empty map is refused as well, because seeks and key-picture play have nothing
  // to work from.
  if (load_keys(l, c, 0) != 0 || l->key_total == 0) {
    c->valid = 0;
    c->invalid = 1;
    return -1;
  }
  // Set only after every step has succeeded. After a failure it stays 0, and the next request runs
  // the whole preparation again.
  l->prepared = 1;
  tsdmx_prepared(&d, c);
  return 0;
}

int avchddemux_init(void)
{
  int16_t mutex = 0;
  void *block = nullptr;
  if (fmt_impl_start(desc.inited != 0, "avchddemux fmt", "FMT: allocate avchddemux fmt context fail",
                     sizeof(avchddemux_inst), &mutex, &block) != 0)
    return -1;
  desc.mutex = mutex;
  desc.inst = static_cast<avchddemux_inst *>(block);
  desc.inited = 1;
  return 0;
}

int avchddemux_set(void *, uint32_t, uint32_t)
{
  mtx_guard g(ID(desc.mutex));
  return -1;
}

int avchddemux_get(void *, uint32_t, uint32_t *)
{
  mtx_guard g(ID(desc.mutex));
  return -1;
}

int avchddemux_open(void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  if (c == nullptr || c->stream_ops == nullptr || c->stream == nullptr || !desc.inited)
    return -1;
  avchddemux_inst *l = nullptr;
  {
    // The mutex covers only the choice of the instance, so the file is opened without holding it.
    mtx_guard g(ID(desc.mutex));
    l = fmt_impl_take(desc.inst, 1, "avchddemux fmt");
  }
  if (l == nullptr)
    return -1;
  h->instance = l;
  if (c->stream_ops->open(c->stream, c->file_name, MODE_R) < 0) {
    char name[129];
    printk("AVCHDDEMUX open(): cannot open real file %s", mw_wcs_to_str(name, c->file_name));
    // Clearing the instance also clears in_use, which gives it back for the next open.
    memset(l, 0, sizeof *l);
    h->instance = nullptr;
    c->invalid = 1;
    return -1;
  }
  printk("AVCHDDEMUX open ");
  int64_t len = c->stream_ops->getlength(c->stream);
  // The context holds 32-bit lengths. A failed query or a length that does not fit is stored as 0.
  c->file_length = len > 0 && len < int64_t(UINT32_MAX) ? uint32_t(len) : 0;
  c->vno = c->ano = 0;
  c->error = 0;
  c->video_dts = c->video_base_ts;
  // A clip without sound starts with its audio already at the end mark.
  c->audio_dts = c->audio_type ? c->audio_base_ts : FMT_DTS_END;
  // The clip information is not read here but on the first process call, so an open can succeed
  // for a clip that prepare then refuses.
  l->prepared = 0;
  printk("p_movie->vdts_off=%lld", static_cast<long long>(c->video_base_ts));
  printk("vcfno = %d", int(c->video_frames));
  return 0;
}

int avchddemux_close(void *hv)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  auto *l = h ? static_cast<avchddemux_inst *>(h->instance) : nullptr;
  if (c == nullptr || l == nullptr)
    return -1;
  (void)c->stream_ops->close(c->stream);
  char name[129];
  printk("CLOSE %s", mw_wcs_to_str(name, c->file_name));
  // Taken only after the stream is closed, so that no file access happens under the mutex.
  mtx_guard g(ID(desc.mutex));
  memset(l, 0, sizeof *l);
  h->instance = nullptr;
  return 0;
}

int avchddemux_process(void *hv, uint32_t op, uint32_t lo, uint32_t hi)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  ctx_format_t *c = h ? h->context : nullptr;
  avchddemux_inst *l = nullptr;
  {
    mtx_guard g(ID(desc.mutex));
    l = h ? static_cast<avchddemux_inst *>(h->instance) : nullptr;
  }
  if (c == nullptr || l == nullptr)
    return -1;
  // The first request of any kind triggers the preparation. Request 1 does nothing beyond that, so
  // a caller can use it to fill the context before play.
  if (!l->prepared && prepare(l, c) != 0)
    return -1;
  // The 64-bit argument arrives in two halves: hi = 1 with lo = 0 is 4294967296.
  uint64_t arg = uint64_t(hi) << 32 | lo;
  switch (op) {
  case 1: return 0;
  case 10: return tsdmx_sound_resume(&l->d, c, arg);
  // Here lo is the address of another context. prepare has already run, so these values replace
  // the ones parsed from this clip's own information. A null address, the same context or a
  // context of another kind changes nothing and still returns 0.
  case 16: {
    // The previous split file of the recording (a movie context) gives its
    // picture parameters.
    auto *prev = reinterpret_cast<const ctx_format_t *>(uintptr_t(lo));
    if (prev && prev != c && prev->kind == FMT_KIND_MOVIE) {
      c->scan_type = prev->scan_type;
      c->width = prev->width;
      c->format_byte = prev->format_byte;
      c->height = prev->height;
    }
    return 0;
  }
  default: break;
  }
  // Everything else belongs to the core. A failing request 3 is passed on without a message.
  int rc = tsdmx_request(&l->d, c, op, arg);
  if (rc < 0 && op != 3)
    printk("AVCHDDEMUX process(): request 0x%x is not available", unsigned(op));
  return rc;
}

int avchddemux_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    static const uint16_t M2TS[] = {'M', '2', 'T', 'S', 0}, MTS[] = {'M', 'T', 'S', 0};
    return e && (mw_wcsicmp(e, M2TS) == 0 || mw_wcsicmp(e, MTS) == 0) ? 0 : -1;
  }
  case MW_FMT_GET_CAPABILITY: return 2;
  default: printk("AVCHDDEMUX fmt_avchddemux_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

}  // namespace

// The entries are positional and must keep the member order of fmt_ops_t.
extern "C" const fmt_ops_t fmt_avchddemux_ops = {avchddemux_init, avchddemux_set,   avchddemux_get,
                                                 avchddemux_open, avchddemux_close, avchddemux_process,
                                                 avchddemux_func};
