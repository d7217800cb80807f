// Automatic split, pause and resume of the movie mux: a recording goes on
// in a new file when the muxer reaches a file limit; a pause drains the
// muxer and holds the file open (or closes it, to start a new file at the
// resume); the resume re-bases the time stamps so that the decoding times
// step on without a gap.
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw.h"
#include "mw/rec/movie_mux_int.h"
#include "mw/rec/rec_lib.h"
#include "platform/kernel/itron.h"

namespace {

uint32_t now_ms()
{
  SYSTIM st{};
  (void)get_tim(&st);
  return st.ltime;
}

// The decoding times the muxer is at, from its counts (its DTS words are
// the end mark once the stream ended).
void dts_now(const mmgr_movie_ctx_t *m, int64_t *v, int64_t *a)
{
  const ctx_format_t &f = m->fmt;
  *v = int64_t(double(f.frames_written) * f.video_frame_dur);
  *a = f.audio_rate ? int64_t(uint64_t(f.audio_frames) * f.audio_spf * 90000u / f.audio_rate) +
                          int64_t(f.audio_start_offset)
                    : 0;
}

// The first unread video frame of this stream, or null.
bits_info_t *next_video(const mmgr_movie_ctx_t *m)
{
  int32_t n = iavobj_get_avail_desc(m->fmt.video_bits);
  for (int32_t i = 1; i <= n; i++) {
    bits_info_t *d = iavobj_peek_next_frame(m->fmt.video_bits, uint32_t(i));
    if (d == nullptr || (d->size_type >> 8) == 0 || (d->size_type >> 8) == IAVOBJ_EOS_SIZE)
      return nullptr;
    if (d->info1 == MMGR_FRAME_SKIPPED || uint32_t(fmt_check_frame_end(d)) != m->stream_id)
      continue;
    return d;
  }
  return nullptr;
}

// Sets the first PTS so that the next frame's presentation time in the
// file is target (90 kHz), the muxer's start offset being start.
void rebase_pts(mmgr_movie_ctx_t *m, int64_t target, int64_t start)
{
  bits_info_t *d = next_video(m);
  if (d == nullptr)
    return;
  ctx_format_t &f = m->fmt;
  uint64_t u = fmt_mux_unwrap_pts(f.pts_unwrap_base, d->info1);
  f.first_pts = uint64_t(int64_t(u) - start - target);
}

int64_t next_start_offset(const ctx_format_t &f)
{
  return f.no_lead ? 0 : -int64_t(double(f.gop_m - 1) * f.video_frame_dur);
}

void end_marks(ctx_format_t &f)
{
  f.video_dts = f.audio_dts = FMT_DTS_END;
  for (int t = 0; t < f.extra_count && t < FMT_EXTRA_TRACK_MAX; t++)
    f.extra[t].dts = FMT_DTS_END;
}

// The next file of the recording: named, opened, its time line from zero.
// later: the file goes on the recording's playlist (a continuous split, a
// resume), not a new one (a split with restart).
uint32_t next_file(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, int64_t audio_dts, bool later)
{
  ctx_format_t &f = m->fmt;
  if (mmgr_name_file(m, later) < 0)
    return mmgr_detect_dmf_fail(c, m, MMGR_RES_NAME);
  m->first_file = 0;
  f.file_seq = 2;
  f.video_dts = f.video_bits ? 0 : FMT_DTS_END;
  f.audio_dts = f.audio_bits ? uint64_t(audio_dts > 0 ? audio_dts : 0) : FMT_DTS_END;
  for (int t = 0; t < f.extra_count && t < FMT_EXTRA_TRACK_MAX; t++)
    f.extra[t].dts = 0;
  rebase_pts(m, 0, next_start_offset(f));
  if (mmgr_open_muxer(c, m) < 0) {
    (void)stm_post_msg(MMGR_STM_WRITE_FAIL, 0, m->rec ? m->rec->head.owner : 0);
    return mmgr_detect_dmf_fail(c, m, MMGR_RES_FORMAT);
  }
  return 0;
}

}  // namespace

uint32_t mmgr_auto_split(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, uint32_t frames, int result)
{
  ctx_format_t &f = m->fmt;
  uint32_t t0 = now_ms();
  if (mw_ctx.event_cb)
    (void)mw_ctx.event_cb(MMGR_EVT_AUTOSPLIT);
  printk("@@Autosplit[%d]: %d  Condition: %d", int(m->stream_id), int(m->split_count), result);
  m->split_count = m->split_mode == 3 ? 1 : uint8_t(m->split_count + 1);
  int64_t v = 0, a = 0;
  dts_now(m, &v, &a);
  m->av_dts_dis = f.audio_bits && f.video_bits ? a - v : 0;
  printk("adts=%lld vdts=%lld", static_cast<long long>(a), static_cast<long long>(v));
  m->acc_time += uint64_t(v);
  end_marks(f);
  (void)mmgr_close_file(c, m, 0);
  m->plist_mode = 2;
  uint32_t r;
  if (m->split_mode == 2) {
    m->vdts_off = v;
    r = next_file(c, m, m->av_dts_dis, true);
    printk("movie->vdts_off = %lld , movie->av_dts_dis = %d", static_cast<long long>(m->vdts_off),
           int(m->av_dts_dis));
  } else {
    m->vdts_off = 0;
    r = next_file(c, m, 0, false);
  }
  if (r != 0)
    return r;
  uint32_t again = frames;
  if (m->split_mode == 3 && f.time_scale && f.frame_tick) {
    // The frames that came while the file was reopened go too.
    uint32_t per_frame_ms = uint32_t(uint64_t(f.frame_tick) * 1000 / f.time_scale);
    if (per_frame_ms)
      again += (now_ms() - t0) / per_frame_ms;
  }
  (void)recorder_set_flags(mmgr_open_gate(m));
  uint32_t res = mmgr_movie_mux(again, c);
  return res & MMGR_RES_ERROR ? res : MMGR_RES_SPLIT;
}

uint32_t mmgr_pause(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  if (recorder_wait_flags(mmgr_open_gate(m), MMGR_GATE_WAIT_MS) < 0) {
    printk("MMGR: pause refused, the file-open gate is held");
    return MMGR_RES_PROCESS;
  }
  c->state = 3;
  (void)recorder_set_flags(MMGR_GATE_PAUSE);
  return mmgr_movie_mux(MMGR_FRAMES_ALL, c);
}

uint32_t mmgr_pause_done(mmgr_ctx_t *c, mmgr_movie_ctx_t *m, int result)
{
  mmgr_disarm_monitors(m);
  ctx_format_t &f = m->fmt;
  int64_t v = 0, a = 0;
  dts_now(m, &v, &a);
  uint64_t in_file = uint64_t(v);
  if (m->rec && m->rec->new_file_on_resume) {
    m->split_count++;
    m->av_dts_dis = f.audio_bits && f.video_bits ? a - v : 0;
    m->acc_time += uint64_t(v);
    in_file = 0;
    end_marks(f);
    (void)mmgr_close_file(c, m, 0);
    m->plist_mode = 1;
  }
  if (m->rec) {
    m->rec->recording = 0;
    m->rec->recorded_time = m->acc_time + in_file;
  }
  (void)recorder_set_flags(MMGR_GATE_PAUSE);
  printk("MMGR Paused: adts=%lld pri_ctx->movie->vcfno=%d %d (%d)", static_cast<long long>(a),
         int(m->frames_dropped), int(m->audio_dropped), result);
  return 0;
}

uint32_t mmgr_resume_step(mmgr_ctx_t *c, mmgr_movie_ctx_t *m)
{
  ctx_format_t &f = m->fmt;
  c->state = 2;
  if (m->closed) {
    uint32_t r = next_file(c, m, m->av_dts_dis, true);
    if (r != 0)
      return r;
  } else {
    // The same file: its decoding times go on where they stopped, and the
    // first frame after the pause shows right after the last before it.
    int64_t v = 0, a = 0;
    dts_now(m, &v, &a);
    f.video_dts = f.video_bits ? uint64_t(v) : FMT_DTS_END;
    f.audio_dts = f.audio_bits ? uint64_t(a) : FMT_DTS_END;
    rebase_pts(m, v, f.start_offset);
    printk("pri_ctx->movie->pts_off = %lld movie->vdts=%lld movie->adts=%lld", 0ll, static_cast<long long>(v),
           static_cast<long long>(a));
  }
  if (m->rec)
    m->rec->recording = 1;
  (void)recorder_set_flags(mmgr_open_gate(m));
  return 0;
}
