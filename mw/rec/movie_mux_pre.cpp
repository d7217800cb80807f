// Pre-record of the movie mux: while no file is open the encoder's recent
// output stays in the bit-stream objects, trimmed at each notification so
// that it starts on a key frame of the stream and stays within the
// recorder's buffer limits; at the record request it is cut to the
// configured length in whole groups. The sound that the dropped pictures
// span is dropped with them.
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/rec/movie_mux_int.h"
#include "platform/kernel/itron.h"

namespace {

struct rec_lock {
  int16_t id;
  explicit rec_lock(int16_t m) : id(m)
  {
    if (id > 0)
      (void)loc_mtx(id);
  }
  ~rec_lock()
  {
    if (id > 0)
      (void)unl_mtx(id);
  }
};

bool ours(const mmgr_movie_ctx_t *m, const bits_info_t *d)
{
  return uint32_t(fmt_check_frame_end(d)) == m->stream_id;
}
uint32_t size_of(const bits_info_t *d) { return d->size_type >> 8; }
bool key(const bits_info_t *d) { return (d->size_type & 7u) == 1; }

void drop(mmgr_movie_ctx_t *m, bits_info_t *d)
{
  d->info1 = MMGR_FRAME_SKIPPED;
  m->frames_dropped++;
}

// The sound frames that the dropped pictures span go with them.
void account_audio(mmgr_movie_ctx_t *m)
{
  const ctx_format_t &f = m->fmt;
  if (!f.audio_bits || f.audio_frame_dur <= 0.0)
    return;
  auto span = uint32_t(double(m->frames_dropped) * f.video_frame_dur / f.audio_frame_dur);
  if (span > m->audio_dropped) {
    m->audio_consumed += span - m->audio_dropped;
    m->audio_dropped = span;
  }
}

uint8_t ready_bit(const mmgr_movie_ctx_t *m) { return m->stream_id ? 0x10 : 0x01; }

}  // namespace

void mmgr_pre_trim(mmgr_movie_ctx_t *m, uint32_t frames)
{
  rec_av_ctx_t *r = m->rec;
  if (r == nullptr || !m->fmt.video_bits)
    return;
  rec_lock g(r->mutex_id);
  if (m->desc_limit_video == 0) {
    m->desc_limit_video = r->video_bs.desc / 16 > 60 ? r->video_bs.desc / 16 - 60 : 1;
    m->desc_limit_audio = r->audio_bs.desc / 16 > 120 ? r->audio_bs.desc / 16 - 120 : 1;
  }
  if (frames == MMGR_FRAMES_ALL) {
    mmgr_inst_flag(m, MMGR_INST_PRE_EOS);
    return;
  }
  uint32_t vobj = m->fmt.video_bits, aobj = m->fmt.audio_bits;
  auto v_unsaved = uint32_t(iavobj_get_unsaved_size(vobj));
  uint32_t a_unsaved = aobj ? uint32_t(iavobj_get_unsaved_size(aobj)) : 0;
  int32_t a_avail = aobj ? iavobj_get_avail_desc(aobj) : 0;
  int32_t v_avail = iavobj_get_avail_desc(vobj);
  int32_t head = 0;
  bits_info_t *d = nullptr;
  for (int32_t i = 1; i <= v_avail; i++) {
    d = iavobj_peek_next_frame(vobj, uint32_t(i));
    if (d == nullptr || size_of(d) == 0 || size_of(d) == IAVOBJ_EOS_SIZE)
      return;
    if (d->info1 == MMGR_FRAME_SKIPPED)
      continue;
    if (!ours(m, d)) {
      r->pre_ready = uint8_t(r->pre_ready & ~ready_bit(m));
      continue;
    }
    head = i;
    break;
  }
  if (head == 0)
    return;
  bool over = (r->video_unsaved_limit && v_unsaved > r->video_unsaved_limit) ||
              (r->audio_unsaved_limit && a_unsaved > r->audio_unsaved_limit) ||
              uint32_t(v_avail) > m->desc_limit_video || (aobj && uint32_t(a_avail) > m->desc_limit_audio);
  if (over || !key(d)) {
    // Whole runs up to the next key frame of the stream, never part of one.
    for (int32_t i = head; i <= v_avail; i++) {
      bits_info_t *e = iavobj_peek_next_frame(vobj, uint32_t(i));
      if (e == nullptr || size_of(e) == 0)
        break;
      if (size_of(e) == IAVOBJ_EOS_SIZE)
        return;
      if (e->info1 == MMGR_FRAME_SKIPPED || !ours(m, e))
        continue;
      if (i > head && key(e)) {
        d = e;
        break;
      }
      drop(m, e);
      d = nullptr;
    }
    account_audio(m);
  }
  if (d != nullptr && key(d))
    r->pre_ready = uint8_t(r->pre_ready | ready_bit(m));
}

void mmgr_pre_length(mmgr_movie_ctx_t *m)
{
  rec_av_ctx_t *r = m->rec;
  const ctx_format_t &f = m->fmt;
  if (r == nullptr || !f.video_bits || f.frame_tick == 0)
    return;
  rec_lock g(r->mutex_id);
  uint32_t rate = f.time_scale / f.frame_tick + 1;
  uint32_t period = uint32_t(f.gop_n) * (m->gop_groups ? m->gop_groups : 1);
  if (period == 0)
    return;
  uint32_t vobj = f.video_bits;
  int32_t avail = iavobj_get_avail_desc(vobj);
  uint32_t n = 0;
  bool started = false;
  for (int32_t i = 1; i <= avail; i++) {
    bits_info_t *d = iavobj_peek_next_frame(vobj, uint32_t(i));
    if (d == nullptr || size_of(d) == 0 || size_of(d) == IAVOBJ_EOS_SIZE)
      break;
    if (d->info1 == MMGR_FRAME_SKIPPED || !ours(m, d))
      continue;
    started = started || key(d);
    n += started;
  }
  uint32_t periods = 0;
  if (n >= period) {
    n -= period;
    while (n >= period && uint64_t(n) * 1000 / rate > r->pre_record_ms) {
      n -= period;
      periods++;
    }
  }
  for (int32_t i = 1; i <= avail && periods; i++) {
    bits_info_t *d = iavobj_peek_next_frame(vobj, uint32_t(i));
    if (d == nullptr || size_of(d) == 0 || size_of(d) == IAVOBJ_EOS_SIZE)
      break;
    if (d->info1 == MMGR_FRAME_SKIPPED || !ours(m, d))
      continue;
    if (key(d) && i > 1) {
      // A key frame after the first: one period less to drop.
      if (--periods == 0)
        break;
    }
    drop(m, d);
  }
  account_audio(m);
}
