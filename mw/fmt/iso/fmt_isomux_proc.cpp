// The ISO muxer's process step: the stream with the smallest time stamp
// goes next; video frames become length-prefixed samples, their parameter
// sets go to the sample description; table entries collect in the index
// buffer, whose pages go to the index file as they fill.
#include <math.h>
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_io.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_isomux.h"

namespace {

// The file position of the next byte written, kept beside the instance so
// that each sample needs no position query.
uint32_t &file_pos(ctx_fmt_isomux_t *in) { return in->reserved[0]; }

uint8_t *page(ctx_format_t *c, uint32_t off) { return static_cast<uint8_t *>(c->index_buf) + off; }

int32_t flush_extra(ctx_fmt_isomux_t *in, ctx_format_t *c);
bool extra_full(const ctx_format_t *c);

// A frame in a bits ring [base, limit).
struct ring_frame {
  uintptr_t base, limit, start;
  uint32_t size;
  uint8_t at(uint32_t off) const
  {
    uintptr_t len = limit - base;
    return *reinterpret_cast<const uint8_t *>(base + (start - base + off) % len);
  }
  uintptr_t addr(uint32_t off) const
  {
    uintptr_t len = limit - base;
    return base + (start - base + off) % len;
  }
  bool start_code(uint32_t off) const
  {
    return off + 4 <= size && at(off) == 0 && at(off + 1) == 0 && at(off + 2) == 0 && at(off + 3) == 1;
  }
  // Offset of the next 4-byte start code at or after off, or size.
  uint32_t next_start(uint32_t off) const
  {
    for (; off + 4 <= size; off++)
      if (at(off + 3) <= 1 && start_code(off))
        return off;
    return size;
  }
};

int write_ring(ctx_fmt_isomux_t *in, ctx_format_t *c, const ring_frame &f, uint32_t off, uint32_t n)
{
  if (n == 0)
    return 0;
  int rc = fmt_write_stream(c->stream_ops, c->stream, n, f.addr(off), f.base, f.limit);
  if (rc == 0)
    file_pos(in) += n;
  return rc;
}

int write_be32(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t v)
{
  int32_t r = fmt_wb32(c->stream_ops, c->stream, v);
  if (r != 4)
    return r < 0 ? r : -1;
  file_pos(in) += 4;
  return 0;
}

int write_zeros(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t n)
{
  if (n == 0)
    return 0;
  int32_t r = fmt_wpad(c->stream_ops, c->stream, n);
  if (r != int32_t(n))
    return r < 0 ? r : -1;
  file_pos(in) += n;
  return 0;
}

// The end of the NAL unit [from, end) without its trailing zero bytes,
// which the H.264 syntax allows only between units, never inside a
// length-prefixed one.
uint32_t nal_end(const ring_frame &f, uint32_t from, uint32_t end)
{
  while (end > from + 1 && f.at(end - 1) == 0)
    end--;
  return end;
}

// Keeps a parameter set zero-padded to a multiple of 4.
bool keep_ps(const ring_frame &f, uint32_t off, uint32_t len, uint32_t *out_len, uint8_t *out, int16_t *pad)
{
  len = nal_end(f, off, off + len) - off;
  uint32_t padded = (len + 3) & ~3u;
  if (padded > ISOMUX_PS_MAX)
    return false;
  memset(out, 0, ISOMUX_PS_MAX);
  for (uint32_t i = 0; i < len; i++)
    out[i] = f.at(off + i);
  *out_len = padded;
  *pad = int16_t(padded - len);
  return true;
}

// Writes one DSP frame as sample data: the delimiter, each SEI unit and the
// rest of the frame, each behind its length; the parameter sets of I and
// IDR frames are left out (the first ones are kept for avcC). No unit
// keeps trailing zero bytes, so the sample is not padded either. *ref_idc:
// the slice's nal_ref_idc. The bytes written, or a negative result.
int64_t write_video_frame(ctx_fmt_isomux_t *in, ctx_format_t *c, const ring_frame &f, bool key,
                          uint8_t *ref_idc)
{
  if (f.size < 6 || !f.start_code(0)) {
    printk("fmt_isomux_process(): Detect write error.");
    return -1;
  }
  uint32_t total = 0;
  int rc = write_be32(in, c, 2);
  if (rc == 0)
    rc = write_ring(in, c, f, 4, 2);
  total += 6;
  uint32_t off = 6;
  if (key && f.start_code(off) && (f.at(off + 4) & 0x1f) == 7) {
    uint32_t sps_end = f.next_start(off + 4);
    uint32_t pps_end = sps_end < f.size && (f.at(sps_end + 4) & 0x1f) == 8 ? f.next_start(sps_end + 4)
                                                                           : sps_end;
    if (in->sps_len == 0) {
      if (!keep_ps(f, off + 4, sps_end - off - 4, &in->sps_len, in->sps, &in->sps_pad) ||
          (pps_end > sps_end &&
           !keep_ps(f, sps_end + 4, pps_end - sps_end - 4, &in->pps_len, in->pps, &in->pps_pad))) {
        printk("fmt_isomux_process(): parameter sets longer than %d bytes", int(ISOMUX_PS_MAX));
        in->sps_len = in->pps_len = 0;
        return -1;
      }
    }
    off = pps_end;
  }
  while (rc == 0 && f.start_code(off) && off + 4 < f.size && (f.at(off + 4) & 0x1f) == 6) {
    uint32_t end = f.next_start(off + 4);
    uint32_t len = nal_end(f, off + 4, end) - off - 4;
    rc = write_be32(in, c, len);
    if (rc == 0)
      rc = write_ring(in, c, f, off + 4, len);
    total += 4 + len;
    off = end;
  }
  if (rc == 0 && f.start_code(off))
    off += 4;
  uint32_t rest = f.size > off ? nal_end(f, off, f.size) - off : 0;
  *ref_idc = rest ? uint8_t(f.at(off) >> 5 & 3) : 0;
  if (rc == 0)
    rc = write_be32(in, c, rest);
  if (rc == 0)
    rc = write_ring(in, c, f, off, rest);
  return rc < 0 ? rc : int64_t(total + 4 + rest);
}

// The dependency byte of a sample: sample_depends_on 2 for I and IDR
// pictures, 1 for P and B; sample_is_depended_on 1 for a reference picture
// (nal_ref_idc not 0), 2 for one that no other picture refers to.
uint8_t sample_dependency(uint32_t type, uint8_t ref_idc)
{
  uint8_t depends = type == 1 || type == 2 ? 2 : 1;
  uint8_t depended = ref_idc ? 1 : 2;
  return uint8_t(depends << 4 | depended << 2);
}

void take_snapshot(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  isomux_snapshot_t &s = in->snap;
  s.audio_frames = c->audio_frames;
  s.audio_page = c->audio_page_entries;
  s.video_frames = c->video_frames;
  s.video_page = c->video_page_entries;
  s.sync = in->sync_samples;
  s.sync_page = in->sync_page;
  memcpy(s.wpos, in->wpos, sizeof s.wpos);
  for (int t = 0; t < c->extra_count && t < FMT_EXTRA_TRACK_MAX; t++) {
    s.extra_page[t] = c->extra[t].page_entries;
    s.extra_samples[t] = c->extra[t].samples;
    s.extra_wpos[0][t] = in->extra_wpos[0][t];
    s.extra_wpos[1][t] = in->extra_wpos[1][t];
  }
  in->snap_valid = 1;
}

// A whole page at the region's write position, which a partial flush of
// the sound or sync entries may have left inside a sector.
int32_t idx_write(ctx_format_t *c, uint32_t *pos, const void *buf, uint32_t n)
{
  int32_t r = fmt_idxfile_write(*pos, n, buf, c->index_handle, c->index_ops);
  if (r >= 0)
    *pos += n;
  return r;
}

// Page flush: full video pages with the saved context and instance, full
// audio pages.
int flush_pages(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  int32_t r = 0;
  if (extra_full(c) && c->video_page_entries < ISOMUX_PAGE_ENTRIES) {
    // An extra track's page fills before the video's: it goes alone.
    r = flush_extra(in, c);
    if (r >= 0)
      in->flushed = 1;
  }
  if (r >= 0 && c->video_page_entries >= ISOMUX_PAGE_ENTRIES) {
    r = idx_write(c, &in->wpos[ISO_R_VIDEO_SIZE], page(c, ISOMUX_PG_VIDEO_SIZE), 4096);
    if (r >= 0)
      r = idx_write(c, &in->wpos[ISO_R_VIDEO_OFF], page(c, ISOMUX_PG_VIDEO_OFF), 4096);
    if (r >= 0)
      r = idx_write(c, &in->wpos[ISO_R_CTTS], page(c, ISOMUX_PG_CTTS), 8192);
    if (r >= 0 && in->sync_page) {
      r = fmt_idxfile_write(in->wpos[ISO_R_SYNC], in->sync_page * 4, page(c, ISOMUX_PG_SYNC), c->index_handle,
                            c->index_ops);
      if (r >= 0)
        in->wpos[ISO_R_SYNC] += in->sync_page * 4;
    }
    if (r >= 0)
      r = flush_extra(in, c);
    // The sound entries so far go with the video page, so that the saved
    // state covers both up to the same time.
    if (r >= 0 && c->audio_page_entries) {
      uint32_t n = 4 * c->audio_page_entries;
      r = fmt_idxfile_write(in->wpos[ISO_R_AUDIO_SIZE], n, page(c, ISOMUX_PG_AUDIO_SIZE), c->index_handle,
                            c->index_ops);
      if (r >= 0)
        r = fmt_idxfile_write(in->wpos[ISO_R_AUDIO_OFF], n, page(c, ISOMUX_PG_AUDIO_OFF), c->index_handle,
                              c->index_ops);
      if (r >= 0) {
        in->wpos[ISO_R_AUDIO_SIZE] += n;
        in->wpos[ISO_R_AUDIO_OFF] += n;
        c->audio_page_entries = 0;
      }
    }
    if (r >= 0) {
      c->video_page_entries = 0;
      in->sync_page = 0;
      in->flushed = 1;
      in->index_written = 1;
      r = isomux_save_state(in, c);
    }
    if (r >= 0)
      r = c->index_ops->flush(c->index_handle);
  }
  if (r >= 0 && c->audio_page_entries >= ISOMUX_PAGE_ENTRIES) {
    r = idx_write(c, &in->wpos[ISO_R_AUDIO_SIZE], page(c, ISOMUX_PG_AUDIO_SIZE), 4096);
    if (r >= 0)
      r = idx_write(c, &in->wpos[ISO_R_AUDIO_OFF], page(c, ISOMUX_PG_AUDIO_OFF), 4096);
    if (r >= 0)
      r = c->index_ops->flush(c->index_handle);
    if (r >= 0) {
      c->audio_page_entries = 0;
      in->flushed = 1;
    }
  }
  if (r < 0) {
    printk("fmt_isomux_process(): Detect index write error.");
    c->error = 1;
  }
  return r < 0 ? r : 0;
}

// The next unread descriptor of the object from number n on that belongs
// to this file; null with *rc set when none is ready.
int video_step(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t *k)
{
  int rc = 0;
  uint32_t n = *k + 1;
  bits_info_t *d = fmt_mux_next_desc(c, c->video_bits, &n, 1, 4095, "ISOMUX", &rc);
  if (d == nullptr)
    return rc;
  uint32_t size = d->size_type >> 8, type = d->size_type & 7u;
  if (size == IAVOBJ_EOS_SIZE) {
    printk(" Isomux met EOS %d %x %d stream_id=%d", int(c->frames_written), unsigned(d->info0),
           int(c->video_frames), int(c->muxer_number));
    c->video_dts = FMT_DTS_END;
    d->info1 = FMT_FRAME_TAKEN;
    *k = n;
    return 0;
  }
  // A field pair is one sample: it is written only once both fields are
  // there, so that a first field is never written twice. A first field
  // that the end of the stream follows is a sample of its own.
  bits_info_t *second = nullptr;
  uint32_t n2 = n + 1;
  if (d->size_type & 0x80u) {
    second = fmt_mux_next_desc(c, c->video_bits, &n2, 1, 4095, "ISOMUX", &rc);
    if (second == nullptr)
      return rc;
    if ((second->size_type >> 8) == IAVOBJ_EOS_SIZE)
      second = nullptr;
  }
  double vdelta = c->video_frame_dur;
  uint32_t m = c->gop_m ? c->gop_m : 1;
  if (c->frames_written == 0 && c->file_seq <= 1 && c->video_frames == 0)
    c->first_pts = d->info1 & 0x3fffffffu;
  if (type == 1) {
    uint64_t ahead = c->last_video_pts + uint64_t(double(m + 1) * vdelta) - uint64_t(c->start_offset);
    uint32_t limit_kb = c->size_limit & ~FMT_SIZE_LIMIT_HIT;
    if (ahead & (1ull << 32)) {
      c->max_video_frames = 0xffffffffu;
      c->size_limit |= FMT_SIZE_LIMIT_HIT;
      return -5;
    }
    if (c->frames_written >= c->max_video_frames) {
      c->max_video_frames = 0xffffffffu;
      c->size_limit |= FMT_SIZE_LIMIT_HIT;
      return -4;
    }
    // A limit of 0 means that the file has none.
    if (limit_kb != 0 && limit_kb <= file_pos(in) / 1024) {
      c->size_limit |= FMT_SIZE_LIMIT_HIT;
      return -3;
    }
  }
  uint64_t upd = fmt_mux_update_pts(c, d->info1 & 0x3fffffffu);
  int64_t pts = int64_t(upd) - c->start_offset;
  if (c->frames_written == 0 && c->video_frames == 0)
    in->is_2997 = c->frame_tick == 3003 && c->movie_time_scale == 90000 &&
                  uint64_t(c->frame_tick) * c->movie_time_scale % c->time_scale != 0;
  double delay = c->hierarchy == 0 ? ceil(vdelta) : double(int64_t(double(m >> 1) * vdelta));
  if (c->frame_tick == 3003 && c->time_scale == 180000)
    pts = (((pts + 751) * 2) / 3003) * 3003 / 2;
  auto vdts = int64_t(c->video_dts == FMT_DTS_END ? 0 : c->video_dts);
  double offset = double(pts - vdts) + delay;
  if (c->frames_written < m && pts < 0)
    offset = delay - double(vdts);

  uint32_t pos = file_pos(in);
  ring_frame f{uintptr_t(c->video_ring_base), uintptr_t(c->video_ring_limit), uintptr_t(d->addr), size};
  uint8_t ref_idc = 0, ref2 = 0;
  int64_t sample = write_video_frame(in, c, f, type == 1 || type == 2, &ref_idc);
  if (sample >= 0 && second) {
    ring_frame f2{f.base, f.limit, uintptr_t(second->addr), second->size_type >> 8};
    int64_t s2 = write_video_frame(in, c, f2, false, &ref2);
    ref_idc |= ref2;
    sample = s2 < 0 ? s2 : sample + s2;
    n = n2;
  }
  if (sample < 0) {
    printk("fmt_isomux_process(): Detect write error.");
    c->error = 1;
    return int(sample);
  }
  uint32_t e = c->video_page_entries;
  put_be32(page(c, ISOMUX_PG_VIDEO_SIZE) + 4 * e, uint32_t(sample));
  memcpy(page(c, ISOMUX_PG_VIDEO_OFF) + 4 * e, &pos, 4);
  put_be32(page(c, ISOMUX_PG_CTTS) + 8 * e, isomux_ctts_count(1, sample_dependency(type, ref_idc)));
  put_be32(page(c, ISOMUX_PG_CTTS) + 8 * e + 4, uint32_t(int64_t(offset * c->movie_time_scale / 90000.0)));
  if (c->frames_written == 0)
    c->first_sample_size = uint32_t(sample);
  c->video_frames++;
  c->video_page_entries++;
  c->frames_written++;
  if (type == 1) {
    put_be32(page(c, ISOMUX_PG_SYNC) + 4 * in->sync_page, c->frames_written);
    in->sync_page++;
    in->sync_samples++;
  }
  if (type == 1 || type == 2)
    in->last_i = c->frames_written;
  // A group ends with the frames that display before the next key frame:
  // its key frame and the M - 1 leading B frames (one more mini-group of M
  // when the stream has no leading B frames).
  if (in->last_i && c->frames_written == in->last_i + m - 1 + (c->no_lead ? 1 : 0))
    take_snapshot(in, c);
  d->info1 = FMT_FRAME_TAKEN;
  if (second)
    second->info1 = FMT_FRAME_TAKEN;
  c->video_dts = uint64_t(double(c->frames_written) * vdelta);
  *k = n;
  return 1;
}

int audio_step(ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t *k)
{
  int rc = 0;
  uint32_t n = *k + 1;
  bits_info_t *d = fmt_mux_next_desc(c, c->audio_bits, &n, 0, 4095, "ISOMUX", &rc);
  if (c->video_dts == FMT_DTS_END) {
    c->audio_dts = FMT_DTS_END;
    return 0;
  }
  if (d == nullptr)
    return rc;
  uint32_t size = d->size_type >> 8;
  *k = n;
  d->info1 = FMT_FRAME_TAKEN;
  if (size == IAVOBJ_EOS_SIZE) {
    c->audio_dts = FMT_DTS_END;
    return 0;
  }
  if (!isomux_audio_tracked(in->kind, c)) {
    // Sound the file carries no track for (PCM outside MOV) is taken and
    // counted for the interleaving, but no byte of it is written.
    c->audio_frames++;
    c->audio_frames_taken++;
    if (c->audio_rate)
      c->audio_dts = uint64_t(uint64_t(c->audio_frames) * c->audio_spf * 90000u / c->audio_rate) +
                     c->audio_start_offset;
    return 1;
  }
  uint32_t pos = file_pos(in);
  rc = fmt_write_stream(c->stream_ops, c->stream, size, uintptr_t(d->addr), uintptr_t(c->audio_ring_base),
                        uintptr_t(c->audio_ring_limit));
  uint32_t pad = (in->pad_flags & 4) ? (4 - size % 4) % 4 : 0;
  if (rc == 0) {
    file_pos(in) += size;
    rc = write_zeros(in, c, pad);
  }
  if (rc < 0) {
    printk("fmt_isomux_process(): Detect write error.");
    c->error = 1;
    return rc;
  }
  uint32_t e = c->audio_page_entries;
  put_be32(page(c, ISOMUX_PG_AUDIO_SIZE) + 4 * e, size + pad);
  memcpy(page(c, ISOMUX_PG_AUDIO_OFF) + 4 * e, &pos, 4);
  c->audio_frames++;
  c->audio_page_entries++;
  c->audio_frames_taken++;
  if (c->video_type == 0)
    c->frames_written++;
  if (c->audio_rate)
    c->audio_dts = uint64_t(uint64_t(c->audio_frames) * c->audio_spf * 90000u / c->audio_rate) +
                   c->audio_start_offset;
  return 1;
}

int extra_step(ctx_fmt_isomux_t *in, ctx_format_t *c, int t, uint32_t *k)
{
  fmt_extra_track_t &x = c->extra[t];
  int rc = 0;
  uint32_t n = *k + 1;
  bits_info_t *d = fmt_mux_next_desc(c, x.bits, &n, 0, 4095, "ISOMUX", &rc);
  if (c->video_dts == FMT_DTS_END) {
    x.dts = FMT_DTS_END;
    return 0;
  }
  if (d == nullptr)
    return rc;
  uint32_t size = d->size_type >> 8;
  *k = n;
  d->info1 = FMT_FRAME_TAKEN;
  if (size == IAVOBJ_EOS_SIZE) {
    x.dts = FMT_DTS_END;
    return 0;
  }
  uint32_t pos = file_pos(in);
  rc = fmt_write_stream(c->stream_ops, c->stream, size, uintptr_t(d->addr), uintptr_t(x.ring_base),
                        uintptr_t(x.ring_limit));
  if (rc < 0) {
    printk("fmt_isomux_process(): Detect write error.");
    c->error = 1;
    return rc;
  }
  file_pos(in) += size;
  uint8_t *pg = page(c, ISOMUX_PG_EXTRA + uint32_t(t) * 0x1000);
  put_be32(pg + 4 * x.page_entries, size);
  memcpy(pg + 0x800 + 4 * x.page_entries, &pos, 4);
  x.page_entries++;
  x.samples++;
  x.dts += x.sample_duration;
  return 1;
}

// The extra tracks' pages, written where their regions stand.
int32_t flush_extra(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  int32_t r = 0;
  for (int t = 0; r >= 0 && t < c->extra_count; t++) {
    fmt_extra_track_t &x = c->extra[t];
    uint32_t n = 4 * x.page_entries;
    if (n == 0)
      continue;
    uint8_t *pg = page(c, ISOMUX_PG_EXTRA + uint32_t(t) * 0x1000);
    r = fmt_idxfile_write(in->extra_wpos[0][t], n, pg, c->index_handle, c->index_ops);
    if (r >= 0)
      r = fmt_idxfile_write(in->extra_wpos[1][t], n, pg + 0x800, c->index_handle, c->index_ops);
    if (r >= 0) {
      in->extra_wpos[0][t] += n;
      in->extra_wpos[1][t] += n;
      x.page_entries = 0;
    }
  }
  return r;
}

bool extra_full(const ctx_format_t *c)
{
  for (int t = 0; t < c->extra_count; t++)
    if (c->extra[t].page_entries >= ISOMUX_EXTRA_ENTRIES)
      return true;
  return false;
}

}  // namespace

int isomux_flush_extra(ctx_fmt_isomux_t *in, ctx_format_t *c) { return flush_extra(in, c); }

int64_t isomux_write_video_sample(ctx_fmt_isomux_t *in, ctx_format_t *c, uintptr_t base, uintptr_t limit,
                                  uintptr_t addr, uint32_t size, int key, uint8_t *ref_idc)
{
  ring_frame f{base, limit, addr, size};
  return write_video_frame(in, c, f, key != 0, ref_idc);
}

int isomux_save_state(ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  // The copy buffer is idle while frames are taken.
  auto *slot = static_cast<uint8_t *>(c->copy_buf);
  if (slot == nullptr || c->copy_size < ISOMUX_IDX_CTX_SLOT)
    return -1;
  memset(slot, 0, ISOMUX_IDX_CTX_SLOT);
  memcpy(slot, c, sizeof *c);
  int32_t r = c->index_ops->write(c->index_handle, ISOMUX_IDX_CTX, ISOMUX_IDX_CTX_SLOT, slot);
  if (r >= 0) {
    memset(slot, 0, ISOMUX_IDX_INST_SLOT);
    memcpy(slot, in, sizeof *in);
    r = c->index_ops->write(c->index_handle, ISOMUX_IDX_INST, ISOMUX_IDX_INST_SLOT, slot);
  }
  return r;
}

void isomux_start_file(ctx_fmt_isomux_t *in, uint32_t pos) { file_pos(in) = pos; }
uint32_t isomux_file_pos(ctx_fmt_isomux_t *in) { return file_pos(in); }

int fmt_isomux_process(void *h, uint32_t op, uint32_t budget, uint32_t)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  if (op != FMT_OP_FORWARD) {
    printk("fmt_isomux_process(): mode != FMT_OP_FORWARD");
    return -1;
  }
  if (fh == nullptr || fh->instance == nullptr || fh->context == nullptr)
    return -1;
  auto *in = static_cast<ctx_fmt_isomux_t *>(fh->instance);
  ctx_format_t *c = fh->context;
  if (c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END)
    return -6;
  if (c->extra_count > FMT_EXTRA_TRACK_MAX) {
    printk("fmt_isomux_process(): INDEX_BUFFER is not big enough!!!");
    return -1;
  }
  uint32_t allow = budget == 0 ? 0x7fffffffu : (3 * budget) / 2;
  uint32_t kv = 0, ka = 0, taken = 0, kx[FMT_EXTRA_TRACK_MAX] = {};
  int written = 0;
  while (taken <= allow) {
    int rc = flush_pages(in, c);
    if (rc < 0)
      return rc;
    bool video = c->video_dts <= c->audio_dts;
    uint64_t best = video ? c->video_dts : c->audio_dts;
    int extra = -1;
    for (int t = 0; t < c->extra_count; t++) {
      if (c->extra[t].dts < best) {
        best = c->extra[t].dts;
        extra = t;
      }
    }
    if (extra < 0 && video && c->video_dts == FMT_DTS_END)
      break;
    uint32_t before = kv;
    if (extra >= 0) {
      rc = extra_step(in, c, extra, &kx[extra]);
      if (rc < 0)
        return rc;
      continue;
    }
    rc = video ? video_step(in, c, &kv) : audio_step(in, c, &ka);
    if (rc < 0)
      return rc;
    if (video) {
      taken += kv - before;
      written += rc;
    } else if (c->video_type == 0) {
      taken += uint32_t(rc);
    }
    if (c->video_dts == FMT_DTS_END && c->audio_dts == FMT_DTS_END)
      return -6;
  }
  return written;
}
