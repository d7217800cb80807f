// The AVI muxer's process step: the stream with the smallest time stamp
// goes next, each frame one chunk; index entries collect in the index
// buffer, whose pages go to the index file as they fill, with a snapshot
// of the context and the instance for recovery.
#include <math.h>
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/avi/fmt_avimux.h"
#include "mw/fmt/fmt_mux.h"

namespace {

// Moves the write position on after a successful write, so the region has no gap after a failure.
int32_t idx_put(ctx_format_t *c, uint32_t *pos, const void *buf, uint32_t n)
{
  if (n == 0)
    return 0;
  int32_t r = fmt_idxfile_write(*pos, n, buf, c->index_handle, c->index_ops);
  if (r >= 0)
    *pos += n;
  return r;
}

int32_t flush_extra(avimux_inst_t *in, ctx_format_t *c)
{
  int32_t r = 0;
  for (int t = 0; r >= 0 && t < c->extra_count; t++) {
    fmt_extra_track_t &x = c->extra[t];
    r = idx_put(c, &in->wpos[AVI_R_EXTRA + t], avimux_page(c, AVIMUX_PG_EXTRA + 0x1000u * uint32_t(t)),
                8 * x.page_entries);
    // Cleared track by track, so a failure further on does not leave entries of earlier tracks to
    // be written twice.
    if (r >= 0)
      x.page_entries = 0;
  }
  return r;
}

bool extra_full(const ctx_format_t *c)
{
  for (int t = 0; t < c->extra_count; t++)
    if (c->extra[t].page_entries >= AVIMUX_EXTRA_ENTRIES)
      return true;
  return false;
}

// Runs before each chunk. A step adds at most one entry to a page, so emptying the full pages here
// leaves room for it.
int flush_pages(avimux_inst_t *in, ctx_format_t *c)
{
  int32_t r = 0;
  if (extra_full(c)) {
    r = flush_extra(in, c);
    if (r >= 0)
      in->spilled = 1;
  }
  if (r >= 0 && c->video_page_entries >= AVIMUX_PAGE_ENTRIES) {
    r = idx_put(c, &in->wpos[AVI_R_VIDEO], avimux_page(c, AVIMUX_PG_VIDEO), 8 * AVIMUX_PAGE_ENTRIES);
    // The time table shares its fill count with the video page and has to leave together with it.
    // The key table fills more slowly, so just the entries in use are written.
    if (r >= 0 && in->priv_on) {
      r = idx_put(c, &in->wpos[AVI_R_CTS], avimux_page(c, AVIMUX_PG_CTS), 4 * AVIMUX_PAGE_ENTRIES);
      if (r >= 0)
        r = idx_put(c, &in->wpos[AVI_R_KEY], avimux_page(c, AVIMUX_PG_KEY), 4 * in->key_in_page);
      if (r >= 0)
        in->key_in_page = 0;
    }
    // Partly filled extra pages go out too, so that the index file holds their entries when the
    // snapshot is taken.
    if (r >= 0)
      r = flush_extra(in, c);
    if (r >= 0) {
      c->video_page_entries = 0;
      in->spilled = 1;
      // The sound's entries are not in the index file before its first
      // page went there: a snapshot before that could not be recovered.
      if (!(c->audio_type && in->wpos[AVI_R_AUDIO] == in->region[AVI_R_AUDIO])) {
        // Set before the save, as are the cleared counts and spilled, so that the saved copy
        // carries them. The flush comes last, to push out the pages and the state together.
        in->snapshot = 1;
        r = avimux_save_state(in, c);
        if (r >= 0)
          r = c->index_ops->flush(c->index_handle);
      }
    }
  }
  if (r >= 0 && c->audio_page_entries >= AVIMUX_PAGE_ENTRIES) {
    r = idx_put(c, &in->wpos[AVI_R_AUDIO], avimux_page(c, AVIMUX_PG_AUDIO), 8 * AVIMUX_PAGE_ENTRIES);
    if (r >= 0) {
      c->audio_page_entries = 0;
      in->spilled = 1;
    }
  }
  if (r < 0) {
    printk("fmt_avimux_process(): Detect index write error.");
    c->error = 1;
  }
  return r < 0 ? r : 0;
}

// The next unread descriptor of the object from number n on that belongs
// to this file; null with *rc set when none is ready.
// Writes one chunk: its id, size field, the bytes from a ring (in parts,
// each padded to pad_to), and its padding. The bytes it took, or <0.
struct part {
  // An address inside the ring that base and limit of write_chunk describe.
  uintptr_t addr;
  uint32_t size;
};

// size_field is written as given and must equal the parts with their padding. The position moves
// on by that sum and the 8-byte head, but only after success.
int64_t write_chunk(avimux_inst_t *in, ctx_format_t *c, uint32_t id, const part *parts, int count,
                    uint32_t size_field, uintptr_t base, uintptr_t limit, uint32_t pad_to)
{
  avi_writer w{c->stream_ops, c->stream};
  w.tag_word(id);
  w.le32(size_field);
  uint32_t total = 8;
  for (int i = 0; i < count && w.rc >= 0; i++) {
    if (parts[i].size &&
        fmt_write_stream(c->stream_ops, c->stream, parts[i].size, parts[i].addr, base, limit) < 0)
      w.rc = -1;
    // Zero bytes up to the next multiple: 5 bytes get 3, 8 get none. The outer remainder turns a
    // full step of pad_to into 0.
    uint32_t pad = pad_to > 1 ? (pad_to - parts[i].size % pad_to) % pad_to : 0;
    w.zeros(pad);
    total += parts[i].size + pad;
  }
  if (w.rc < 0) {
    printk("fmt_avimux_process(): Detect write error.");
    c->error = 1;
    return w.rc;
  }
  in->pos += total;
  return total;
}

uint32_t pad4(uint32_t n) { return (n + 3) & ~3u; }

// Lifts the picture limit so that it does not strike again, and records the hit as a flag inside
// the size_limit word. Readers of the limit must mask that flag off.
int limit_hit(ctx_format_t *c, int rc)
{
  c->max_video_frames = 0xffffffffu;
  c->size_limit |= FMT_SIZE_LIMIT_HIT;
  return rc;
}

// The limits at a key frame and the start of the extension.
int key_frame_checks(avimux_inst_t *in, ctx_format_t *c)
{
  double vdur = c->video_frame_dur;
  uint32_t m = c->gop_m ? c->gop_m : 1;
  // The time m + 1 pictures past the last one, relative to the start. Bit 32 is reached after 2^32
  // ticks of 90 kHz, about 13.2 hours.
  auto ahead = uint64_t(double(c->last_video_pts) + double(m + 1) * vdur - double(c->start_offset));
  if (ahead & (1ull << 32))
    return limit_hit(c, -5);
  if (c->video_frames >= c->max_video_frames)
    return limit_hit(c, -4);
  // A limit of 0 means that the file has none.
  uint32_t limit_kb = c->size_limit & ~FMT_SIZE_LIMIT_HIT;
  // Whole KB are compared: a limit of 1000 strikes from position 1024000 on.
  if (limit_kb != 0 && limit_kb <= in->pos / 1024) {
    c->size_limit |= FMT_SIZE_LIMIT_HIT;
    return -3;
  }
  // Happens at most once for a file, as avix_start is set below. The limit is in units of 2^20
  // bytes of 'movi' data, and 0xffffffff switches the extension off.
  if (in->avix_start == 0 && avimux_desc.avix_limit_mb != 0xffffffffu &&
      (in->pos - in->header_size) >> 20 >= avimux_desc.avix_limit_mb) {
    avi_writer w{c->stream_ops, c->stream};
    // Both sizes are 0 for now; fmt_avimux_update_ext fills them in from avix_start.
    w.chunk("RIFF", 0);
    w.tag("AVIX");
    w.list(0, "movi");
    if (w.rc < 0) {
      printk("fmt_avimux_process(): Detect write error.");
      c->error = 1;
      return w.rc;
    }
    uint32_t p = in->pos;
    in->pos += 24;
    in->avix_start = p + 24;
    // Both sizes stop at p, where the new RIFF begins, and fmt_avimux_update_header uses them for
    // the first RIFF.
    in->first_riff_size = p - 8;
    in->first_movi_size = p - in->header_size;
    in->audio_at_split = c->audio_frames;
    in->video_at_split = c->video_frames;
  }
  return 0;
}

// Returns 1 for a picture written, 0 at the end mark, or the code of the failure. The caller's k
// moves on just in the first two cases.
int video_step(avimux_inst_t *in, ctx_format_t *c, uint32_t *k, uint32_t most)
{
  int rc = 0;
  uint32_t n = *k + 1;
  bits_info_t *d = fmt_mux_next_desc(c, c->video_bits, &n, 1, most, "AVIMUX", &rc);
  if (d == nullptr)
    return rc;
  // The descriptor word holds the size in its upper 24 bits, the picture type in the low three,
  // and in bit 7 the sign that a second field follows.
  uint32_t size = d->size_type >> 8, type = d->size_type & 7u;
  if (size == IAVOBJ_EOS_SIZE) {
    c->video_dts = FMT_DTS_END;
    d->info1 = FMT_FRAME_TAKEN;
    *k = n;
    return 0;
  }
  bool key = type == 1 || type == 5;
  if (key && (rc = key_frame_checks(in, c)) < 0)
    return rc;
  bits_info_t *second = nullptr;
  uint32_t n2 = n + 1;
  if (d->size_type & 0x80u) {
    // Both fields must be ready before anything is written. If the second is missing, the first
    // stays untaken and the picture is tried again as a whole.
    second = fmt_mux_next_desc(c, c->video_bits, &n2, 1, most, "AVIMUX", &rc);
    if (second == nullptr) {
      if (rc == -2)
        printk("no my video bottom field");
      return rc;
    }
    if ((second->size_type >> 8) == IAVOBJ_EOS_SIZE) {
      // The end follows a lone field: the stream ends here.
      c->video_dts = FMT_DTS_END;
      d->info1 = second->info1 = FMT_FRAME_TAKEN;
      *k = n2;
      return 0;
    }
  }
  double vdur = c->video_frame_dur;
  uint32_t m = c->gop_m ? c->gop_m : 1;
  if (c->frames_written == 0 && c->file_seq <= 1 && c->video_frames == 0)
    c->first_pts = d->info1 & 0x3fffffffu;
  int64_t frame_time = int64_t(fmt_mux_update_pts(c, d->info1 & 0x3fffffffu)) - c->start_offset;

  part parts[2] = {{uintptr_t(d->addr), size}, {0, 0}};
  int count = 1;
  if (second) {
    parts[1] = {uintptr_t(second->addr), second->size_type >> 8};
    count = 2;
  }
  // Each field is padded by itself, as in write_chunk: 5 and 6 bytes make 8 + 8 = 16, not 12.
  uint32_t padded = pad4(parts[0].size) + (count == 2 ? pad4(parts[1].size) : 0);
  // Taken before write_chunk moves the position. The first chunk behind the header gets 12, which
  // from the index's base, 4 before header_size, leads to its data.
  uint32_t entry_off = in->pos - in->header_size + 12;
  int64_t wr = write_chunk(in, c, avi_fcc("00dc"), parts, count, padded, uintptr_t(c->video_ring_base),
                           uintptr_t(c->video_ring_limit), 4);
  if (wr < 0)
    return int(wr);
  d->info1 = FMT_FRAME_TAKEN;
  if (second) {
    second->info1 = FMT_FRAME_TAKEN;
    n = n2;
  }
  uint32_t e = c->video_page_entries;
  uint8_t *pg = avimux_page(c, AVIMUX_PG_VIDEO) + 8 * e;
  put_le32(pg, entry_off);
  put_le32(pg + 4, padded | (key ? 0 : AVIMUX_NOT_KEY));
  if (in->priv_on) {
    auto vdts = int64_t(c->video_dts == FMT_DTS_END ? 0 : c->video_dts);
    // With a hierarchy the delay is m / 2 picture durations, from a duration with 24 fraction
    // bits; otherwise it is one picture, rounded up.
    uint32_t delay = c->hierarchy ? uint32_t((in->fixed_dur * (m >> 1)) >> 24) : uint32_t(ceil(vdur));
    uint32_t cts = uint32_t(frame_time - vdts) + delay;
    // Among the first m pictures a time before the start, negative in 32 bits, counts as 0.
    if (c->video_frames < m && int32_t(uint32_t(frame_time)) < 0)
      cts = delay - uint32_t(vdts);
    put_be32(avimux_page(c, AVIMUX_PG_CTS) + 4 * e, cts);
    if (key) {
      // Key frames are numbered from 1, so the first picture of the file is entry 1.
      put_be32(avimux_page(c, AVIMUX_PG_KEY) + 4 * in->key_in_page, c->video_frames + 1);
      in->key_in_page++;
      in->key_frames++;
    }
  }
  c->video_frames++;
  c->video_page_entries++;
  c->frames_written++;
  if (padded > in->largest[0])
    in->largest[0] = padded;
  // The time of the next picture, computed from the count so that rounding does not add up. At
  // 24000/1001 one picture gives 3753 and four give 15015, not 4 * 3753 = 15012.
  c->video_dts = uint64_t(double(c->video_frames) * 1.0 * c->frame_tick * 90000.0 / c->time_scale);
  *k = n;
  return 1;
}

int audio_step(avimux_inst_t *in, ctx_format_t *c, uint32_t *k, uint32_t most)
{
  int rc = 0;
  uint32_t n = *k + 1;
  bits_info_t *d = fmt_mux_next_desc(c, c->audio_bits, &n, 0, most, "AVIMUX", &rc);
  // The sound of a movie ends with its pictures.
  if (c->video_type && c->video_dts == FMT_DTS_END) {
    c->audio_dts = FMT_DTS_END;
    return 0;
  }
  if (d == nullptr)
    return rc;
  uint32_t size = d->size_type >> 8;
  if (size == IAVOBJ_EOS_SIZE) {
    d->info1 = FMT_FRAME_TAKEN;
    *k = n;
    c->audio_dts = FMT_DTS_END;
    return 0;
  }
  uint32_t entry_off = in->pos - in->header_size + 12;
  part p = {uintptr_t(d->addr), size};
  int64_t wr = write_chunk(in, c, avimux_audio_id(c), &p, 1, pad4(size), uintptr_t(c->audio_ring_base),
                           uintptr_t(c->audio_ring_limit), 4);
  if (wr < 0)
    return int(wr);
  d->info1 = FMT_FRAME_TAKEN;
  *k = n;
  uint8_t *pg = avimux_page(c, AVIMUX_PG_AUDIO) + 8 * c->audio_page_entries;
  put_le32(pg, entry_off);
  // The real size, while the chunk's size field has the padded one. put_ix_a adds the padding
  // again when it looks for the end of the data.
  put_le32(pg + 4, size);
  c->audio_frames_taken++;
  c->audio_page_entries++;
  c->audio_frames++;
  if (size > in->largest[1])
    in->largest[1] = size;
  // Also computed from the count: 1024 samples at 48000 Hz advance the time by 1920 ticks.
  if (c->audio_rate)
    c->audio_dts = uint64_t(c->audio_frames) * c->audio_spf * 90000u / c->audio_rate + c->audio_start_offset;
  return 1;
}

int extra_step(avimux_inst_t *in, ctx_format_t *c, int t, uint32_t *k, uint32_t most)
{
  fmt_extra_track_t &x = c->extra[t];
  int rc = 0;
  uint32_t n = *k + 1;
  bits_info_t *d = fmt_mux_next_desc(c, x.bits, &n, 0, most, "AVIMUX", &rc);
  if (c->video_type && c->video_dts == FMT_DTS_END) {
    x.dts = FMT_DTS_END;
    return 0;
  }
  if (d == nullptr)
    return rc;
  uint32_t size = d->size_type >> 8;
  d->info1 = FMT_FRAME_TAKEN;
  *k = n;
  if (size == IAVOBJ_EOS_SIZE) {
    x.dts = FMT_DTS_END;
    return 0;
  }
  uint32_t entry_off = in->pos - in->header_size + 12;
  part p = {uintptr_t(d->addr), size};
  // Padding to 1 means none, so the next chunk can start at an odd position.
  int64_t wr = write_chunk(in, c, in->extra_id[t], &p, 1, size, uintptr_t(x.ring_base),
                           uintptr_t(x.ring_limit), 1);
  if (wr < 0)
    return int(wr);
  uint8_t *pg = avimux_page(c, AVIMUX_PG_EXTRA + 0x1000u * uint32_t(t)) + 8 * x.page_entries;
  put_le32(pg, entry_off);
  put_le32(pg + 4, size);
  x.page_entries++;
  x.samples++;
  if (size > in->largest[2 + t])
    in->largest[2 + t] = size;
  x.dts += x.sample_duration;
  return 1;
}

}  // namespace

// Overwrites the start of the copy buffer, so nothing else may be kept there across a call. A
// missing or too small buffer gives -1.
int avimux_save_state(avimux_inst_t *in, ctx_format_t *c)
{
  // Each record goes into its slot zero-padded: the slots are larger than
  // the records, and nothing past a record may be read.
  auto *slot = static_cast<uint8_t *>(c->copy_buf);
  if (slot == nullptr || c->copy_size < AVIMUX_IDX_CTX_SLOT + AVIMUX_IDX_INST_SLOT)
    return -1;
  memset(slot, 0, AVIMUX_IDX_CTX_SLOT + AVIMUX_IDX_INST_SLOT);
  memcpy(slot, c, sizeof *c);
  memcpy(slot + AVIMUX_IDX_INST, in, sizeof *in);
  return c->index_ops->write(c->index_handle, AVIMUX_IDX_CTX, AVIMUX_IDX_CTX_SLOT + AVIMUX_IDX_INST_SLOT,
                             slot);
}

int fmt_avimux_process(void *hv, uint32_t, uint32_t budget, uint32_t)
{
  auto *h = static_cast<fmt_handle_t *>(hv);
  if (h == nullptr || h->instance == nullptr || h->context == nullptr)
    return -1;
  auto *in = static_cast<avimux_inst_t *>(h->instance);
  ctx_format_t *c = h->context;
  if (c->extra_count > AVIMUX_EXTRA_MAX) {
    printk("fmt_avimux_process(): INDEX_BUFFER is not big enough!!!");
    return -1;
  }
  // The allowance is one and a half times the budget, 15 for 10; a budget of 0 means practically
  // no limit.
  uint32_t allow = budget == 0 ? 0x7fffffffu : budget * 3 / 2;
  uint32_t kv = 0, ka = 0, kx[AVIMUX_EXTRA_MAX] = {}, taken = 0;
  uint32_t at_entry = c->video_frames;
  while (taken <= allow) {
    int rc = flush_pages(in, c);
    if (rc < 0)
      return rc;
    // Tested before a stream is chosen, since the choice below would otherwise go back to a stream
    // that has ended.
    if (c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END)
      return -6;
    // Equal times go to video before sound, and to either before an extra track, which needs a
    // strictly smaller time. Among extra tracks the lower number wins a tie.
    bool video = c->video_dts <= c->audio_dts;
    uint64_t best = video ? c->video_dts : c->audio_dts;
    int extra = -1;
    for (int t = 0; t < c->extra_count; t++) {
      if (c->extra[t].dts < best) {
        best = c->extra[t].dts;
        extra = t;
      }
    }
    uint32_t most = allow;
    if (extra >= 0) {
      rc = extra_step(in, c, extra, &kx[extra], most);
    } else if (video) {
      uint32_t before = kv;
      rc = video_step(in, c, &kv, most);
      // Counts descriptors, so a picture of two fields adds 2. Sound is counted only in a
      // recording without pictures.
      taken += kv - before;
    } else {
      rc = audio_step(in, c, &ka, most);
      if (c->video_type == 0 && rc > 0)
        taken++;
    }
    // A negative code ends the call even if pictures were written before it; their number can then
    // be seen only in video_frames.
    if (rc < 0)
      return rc;
  }
  return int(c->video_frames - at_entry);
}
