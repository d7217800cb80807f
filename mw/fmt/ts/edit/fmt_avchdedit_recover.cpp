// The recovery of an AVCHD clip whose recording never closed: the format
// context and the clip values come from the index the muxer kept beside
// the clip; the clip's key pictures from a walk over its packets. The clip
// is cut back to its last key picture (the group behind it may be cut
// short), ends with an end-of-stream packet and null packets to a multiple
// of 32, gets its clip information and joins the recordings' playlist.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/fmt/ts/edit/fmt_avchdedit.h"
#include "mw/fmt/ts/edit/fmt_avchdedit_io.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts_read.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_index.h"
#include "mw/mw_stream.h"
#include "mw/mw_util.h"
#include "mw/plist/plist_close.h"

namespace {

constexpr uint32_t PKT = TS_SOURCE_PACKET_SIZE;
constexpr uint32_t ARRIVAL_MASK = 0x3fffffffu;
constexpr uint32_t MAX_KEYS = AVCHD_EP_BUF_ENTRIES;

// A key picture found by the walk, with what lies before it.
struct key {
  uint32_t spn;
  uint64_t pts;
  uint32_t frames;          // pictures before it
  uint32_t audio;           // audio frames before it
  uint32_t arrival_before;  // of the packet before it
  uint8_t vcc_before;       // counter of the last video packet before it
};

avchdedit_reader rd;
ctx_format_t rctx;
avchdmux_recovery_t rec;
uint8_t slot[AVCHDMUX_IDX_CTX_SLOT];

// The key pictures of the clip (at most max): their count, or -1.
int32_t walk(const uint16_t *clip, uint32_t size, key *keys, uint32_t max, uint64_t *first_pts)
{
  if (!rd.open(clip, size))
    return -1;
  uint32_t n = 0, frames = 0, audio = 0, arrival = 0;
  uint8_t vcc = 0;
  bool have_first = false;
  for (uint32_t i = 0; i < rd.packets; i++) {
    const uint8_t *p = rd.at(i);
    if (p == nullptr)
      break;  // a lost sync byte: the clip ends before it
    const uint8_t *t = p + 4;
    uint32_t pid = uint32_t(t[1] & 0x1f) << 8 | t[2];
    uint32_t at = 4 + ((t[3] & 0x20) ? 1u + t[4] : 0u);
    bool start = (t[1] & 0x40) && (t[3] & 0x10) && at < TS_PACKET_SIZE;
    if (pid == TS_PID_VIDEO && start) {
      uint64_t pts = 0, dts = 0;
      uint32_t h = ts_pes_times(t + at, TS_PACKET_SIZE - at, 1, 0, &pts, &dts);
      if (h != 0 && h != 6 && h != 9) {
        if (!have_first)
          *first_pts = pts, have_first = true;
        // The access unit delimiter's picture type: 0x10 an I picture.
        if (at + h + 6 <= TS_PACKET_SIZE && t[at + h + 5] == 0x10 && n < max)
          keys[n++] = {i, pts, frames, audio, arrival, vcc};
        frames++;
      }
    } else if (pid == TS_PID_AUDIO && start) {
      audio++;
    }
    if (pid == TS_PID_VIDEO)
      vcc = t[3] & 0xf;
    arrival = get_be32(p) & ARRIVAL_MASK;
  }
  rd.close();
  return int32_t(n);
}

}  // namespace

int avchd_recover(const uint16_t *clip, uint32_t index_type, ctx_format_t *out)
{
  char n[AVCHDEDIT_NAME_LEN * 3];
  const mw_index_ops_t *iops = nullptr;
  const mw_stream_ops_t *so = nullptr;
  (void)mw_stream_get_ops(mw_impl_ids.stream_file, &so);
  if (clip == nullptr || clip[0] == 0 || mw_index_get_table(int32_t(index_type), &iops) != 0 ||
      iops == nullptr || so == nullptr) {
    printk("avchd_recover(): nothing to recover");
    return -1;
  }
  ctx_index_t *ih = mw_index_alloc_context();
  if (ih == nullptr)
    return -1;
  int rc = -1;
  key *keys = nullptr;
  uint8_t *epbuf = nullptr;
  uint16_t cpi[AVCHDEDIT_NAME_LEN], tail[AVCHDEDIT_NAME_LEN];
  do {
    // The index the recording left, opened as it is.
    if (iops->open(ih, clip, 1) < 0 || ih->inst == nullptr ||
        iops->read(ih, AVCHDMUX_IDX_CTX, AVCHDMUX_IDX_CTX_SLOT, slot) < 0) {
      printk("avchd_recover(): cannot read the index of %s", mw_wcs_to_str(n, clip));
      break;
    }
    memcpy(&rctx, slot, sizeof rctx);
    if (iops->read(ih, AVCHDMUX_IDX_REC, AVCHDMUX_IDX_REC_SLOT, slot) < 0)
      break;
    memcpy(&rec, slot, sizeof rec);
    ff_stat_t st{};
    if (rec.magic != AVCHDMUX_REC_MAGIC || rec.ts_rate == 0 || rctx.time_scale == 0) {
      printk("avchd_recover(): the index holds no recovery record");
      break;
    }
    if (ff_fstat(clip, &st) != 0 || st.size_hi != 0) {
      printk("File %s doesn't exist! Skipping..", mw_wcs_to_str(n, clip));
      break;
    }
    if (mw_mpl_get(MW_POOL_HEAP, reinterpret_cast<void **>(&keys), nullptr, MAX_KEYS * sizeof(key)) != 0 ||
        mw_mpl_get(MW_POOL_HEAP, reinterpret_cast<void **>(&epbuf), nullptr, AVCHD_EP_BUF_SIZE) != 0) {
      printk("avchd_recover(): Cannot get HEAP for r_movie");
      break;
    }
    uint64_t first_pts = 0;
    int32_t k = walk(clip, st.size_lo, keys, MAX_KEYS, &first_pts);
    if (k < 2) {
      printk("avchd_recover(): %s holds no whole group of pictures", mw_wcs_to_str(n, clip));
      break;
    }
    // Back to the last key picture: the pictures before it stay.
    const key &cut = keys[k - 1];
    const uint32_t P = uint32_t(27000000ull * 1504 / rec.ts_rate);
    const uint32_t vd = uint32_t(90000ull * rctx.frame_tick / rctx.time_scale);
    if (avchd_cpi_name_of(clip, cpi, AVCHDEDIT_NAME_LEN) != 0 || avchdedit_temp_name(clip, 'A', tail) != 0)
      break;
    if (uint64_t(cut.spn) * PKT < st.size_lo) {
      (void)ff_remove(tail);
      if (ff_divide(clip, tail, cut.spn * PKT) != 0 || ff_remove(tail) != 0) {
        printk("divide error");
        break;
      }
    }
    // The end of the stream and the padding.
    uint32_t count = cut.spn + 1;
    uint32_t pad = (TS_ALIGN_PACKETS - count % TS_ALIGN_PACKETS) % TS_ALIGN_PACKETS;
    avchdedit_out o;
    uint8_t end[PKT];
    ts_buf_t b{end, PKT, 0};
    (void)ts_write_arrival(&b, uint64_t(cut.arrival_before) + P);
    (void)ts_write_end(&b, (cut.vcc_before + 1u) & 0xfu);
    o.open(clip, true);
    o.put(end, PKT);
    o.nulls(pad, cut.arrival_before + P, P);
    if (!o.close()) {
      printk("avchd_recover(): the end of %s cannot be written", mw_wcs_to_str(n, clip));
      break;
    }
    // The clip information of what stays.
    avchd_ep_map_t ep;
    avchd_ep_init(&ep, epbuf, nullptr, nullptr, 0);
    bool ok = true;
    for (int32_t i = 0; i + 1 < k && ok; i++) {
      uint32_t bytes = (keys[i + 1].spn - keys[i].spn) * PKT;  // bounds the picture's size
      ok = avchd_ep_append(&ep, keys[i].pts, keys[i].spn, avchd_ep_end_class(bytes)) == 0;
    }
    avchd_clip_info_t ci = rec.clip;
    ci.ts_rate = rec.ts_rate;
    ci.packets = count + pad;
    ci.intime = uint32_t(first_pts / 2);
    ci.outtime = uint32_t((first_pts + uint64_t(cut.frames) * vd) / 2);
    rctx.video_frames = cut.frames;
    rctx.audio_frames = cut.audio;
    rctx.stream = nullptr;
    rctx.stream2_ops = so;
    rctx.stream2 = mw_stream_ctx_get();
    rctx.index_ops = nullptr;
    rctx.index_handle = nullptr;
    rctx.index_buf = rctx.copy_raw = rctx.copy_buf = nullptr;
    mw_wcscpy(rctx.file_name, clip);
    ok = ok && rctx.stream2 != nullptr && avchd_cpi_write(&rctx, &ci, &ep, cpi) == 0;
    if (rctx.stream2)
      (void)mw_stream_ctx_release(rctx.stream2);
    rctx.stream2 = nullptr;
    rctx.stream_ops = so;
    if (!ok)
      break;
    printk("avchd_recover(): %s keeps %u pictures, %u packets", mw_wcs_to_str(n, clip), unsigned(cut.frames),
           unsigned(ci.packets));
    if (out)
      *out = rctx;
    rc = 0;
  } while (false);
  // The index goes with its close.
  if (ih->inst)
    (void)iops->close(ih);
  (void)mw_index_release_context(ih);
  if (keys)
    mw_mpl_rel(MW_POOL_HEAP, keys);
  if (epbuf)
    mw_mpl_rel(MW_POOL_HEAP, epbuf);
  return rc;
}
