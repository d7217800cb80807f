// The mux manager's tables and task on the board: the entry table's
// limit, the getter's give-back when the movie pool is exhausted, the
// releaser's kind check, one report per message however many handlers
// fail, and a muxer that cannot open leaving its file to be deleted.
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec.h"

namespace {

using namespace mmgrtest;


// A recorder whose mux handler fails and that counts the mux manager's
// error reports the state transition manager hands it.
int error_reports;
int make_instance(int32_t) { return 0; }
int count_report(uint32_t code, uint32_t, int32_t)
{
  error_reports += code == MMGR_STM_MMGR_ERROR;
  return 0;
}
int failing_mux(uint32_t, uint32_t, mmgr_entry *) { return int(MMGR_RES_PROCESS); }
const mw_rec_ops_t reporting_ops = {nullptr,     make_instance, nullptr, nullptr, nullptr,
                                    failing_mux, count_report,  nullptr, nullptr, nullptr};

TEST(MuxManager, TablesRefuseBeyondTheirLimitsAndGiveBackWhatTheyTook)
{
  std::string img = card_with_dir();
  int marks_ok = 0, mark21 = 0, third = 0, wrong_rel = 0, generic_left = -1, reports = -1;
  const sdsys::result &b = aiotest::boot(img, [&] {
    ASSERT_EQ(mw_mmgr_init(), 0);
    static mmgr_ctx_t dummy[MMGR_ENTRIES];
    for (int i = 0; i < MMGR_ENTRIES; i++)
      marks_ok += mw_mmgr_mark(3, 0, &dummy[i]) == i;
    mark21 = mw_mmgr_mark(3, 0, &dummy[0]);
    for (int i = 0; i < MMGR_ENTRIES; i++)
      EXPECT_EQ(mw_mmgr_unmark(i), 0);
    EXPECT_EQ(mw_mmgr_unmark(MMGR_ENTRIES), -1);

    static mmgr_pool_t pool;
    ASSERT_EQ(mw_mmgr_pool_init(&pool), 0);
    static rec_av_ctx_t rec;
    memset(&rec, 0, sizeof rec);
    rec.head.owner = 1;
    mmgr_ctx_t *a = mw_mmgr_get_movie_context(&pool, &rec);
    mmgr_ctx_t *c = mw_mmgr_get_movie_context(&pool, &rec);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(c, nullptr);
    third = mw_mmgr_get_movie_context(&pool, &rec) == nullptr;
    generic_left = 0;
    for (int i = 0; i < pool.mux_count; i++)
      generic_left += !pool.mux[i].in_use;
    // A context of another kind is not the movie releaser's.
    mmgr_ctx_t saved = *c;
    c->kind = MMGR_KIND_IMAGE;
    wrong_rel = rel_movie_context(&pool, c);
    EXPECT_EQ(c->in_use, 1);
    *c = saved;
    EXPECT_EQ(rel_movie_context(&pool, a), 0);
    EXPECT_EQ(rel_movie_context(&pool, c), 0);
    EXPECT_EQ(pool.movie_in_use[0] + pool.movie_in_use[1], 0);

    // Two handlers fail on one message: two error lines, one report to
    // their recorder through the state transition manager.
    int32_t client = -1;
    ASSERT_EQ(rec_mgr_ops.op.create(&reporting_ops, &client), 0);
    ASSERT_GT(client, 0);
    error_reports = 0;
    // The manager bound the recorder's mux handler when it made the client.
    EXPECT_EQ(mw_mmgr_mark(uint8_t(client), 0, &dummy[0]), 0);
    EXPECT_EQ(mw_mmgr_mark(uint8_t(client), 1, &dummy[1]), 1);
    EXPECT_EQ(mw_mmgr_post(MMGR_VIDEO_READY, 1), 0);
    (void)dly_tsk(50);
    reports = error_reports;
    mw_mmgr_pool_free(&pool);
    EXPECT_EQ(rec_mgr_ops.op.release(client), 0);
  });
  EXPECT_EQ(marks_ok, MMGR_ENTRIES);
  EXPECT_EQ(mark21, -1);
  EXPECT_NE(b.ring.find("mw_mmgr_mark: too many instances"), std::string::npos);
  EXPECT_EQ(third, 1);
  EXPECT_NE(b.ring.find("mw_mmgr_get_movie_context: too many instances"), std::string::npos);
  EXPECT_EQ(generic_left, MMGR_AV_GENERIC - 2);  // the failed getter gave its context back
  EXPECT_EQ(wrong_rel, -1);
  EXPECT_NE(b.ring.find("ctx_type error at rel_movie_context"), std::string::npos);
  size_t errors = 0;
  for (size_t at = 0; (at = b.ring.find("!!! MMGR TASK: Error 81", at)) != std::string::npos; at++)
    errors++;
  EXPECT_EQ(errors, 2u);
  EXPECT_EQ(reports, 1);
}

// The muxer refuses to open (the size limit leaves no duration at this
// bit rate): the file it was given is deleted through the media-file
// management and the recorder is let go.
// ---- The release pass beside muxers that remove their own frames ----------------------

// What the test stream received: the first byte of each frame (video
// frames start with 0x10 + n, sound frames with 0x80 + n).
std::vector<uint8_t> sent;
int ts_open(ctx_stream_t *, const uint16_t *, const uint16_t *) { return 0; }
int ts_set(ctx_stream_t *, uint32_t param, uint32_t) { return param == MW_STREAM_IO_DESC ? 0 : -1; }
int32_t ts_write(ctx_stream_t *, int32_t n, const void *p)
{
  sent.push_back(*static_cast<const uint8_t *>(p));
  return n;
}
int64_t ts_getpos(ctx_stream_t *) { return 0; }
const mw_stream_ops_t test_stream = {nullptr,  ts_set,  nullptr, ts_open,   nullptr, nullptr,
                                     ts_write, nullptr, nullptr, ts_getpos, nullptr, nullptr};

// The movie mux context the handler runs the muxer on, as the movie flow
// keeps it: the sound frames a muxer took but left count as consumed.
mmgr_movie_ctx_t movie;
mmgr_ctx_t movie_ctx;
int runs;
ring_writer vw, aw;
uint8_t next_frame;

// The DSP's next frame of each stream.
void deliver()
{
  uint8_t v[64], a[32];
  memset(v, 0x10 + next_frame, sizeof v);
  memset(a, 0x80 + next_frame, sizeof a);
  vw.push(v, sizeof v, 3, 3003u * next_frame);
  aw.push(a, sizeof a, 0, 0);
  next_frame++;
}

// The muxer's calls; a frame of each stream arrives while they run, before
// the release pass.
int muxing(uint32_t, uint32_t, mmgr_entry *e)
{
  mmgr_ctx_t *c = e->ctx;
  (void)c->fmt_ops->process(c->handle, FMT_OP_FORWARD, 2, 0);
  (void)c->fmt_ops->process(c->handle, FMT_OP_FORWARD, 0x80000000u | 2, 0);
  movie.audio_consumed += movie.fmt.audio_frames_taken;
  movie.fmt.audio_frames_taken = 0;
  if (next_frame < 8)
    deliver();
  runs++;
  return 0;
}
const mw_rec_ops_t muxing_ops = {nullptr, make_instance, nullptr, nullptr, nullptr,
                                 muxing,  count_report,  nullptr, nullptr, nullptr};

// The USB muxer removes every frame it sends, the custom muxer its movie
// sound none (it marks its video frames and counts the sound taken): run
// on the mux manager's task, each frame reaches the stream once, in order,
// and leaves its object once, whoever removes it.
TEST(MuxManager, TheReleasePassRemovesEachFrameOnceBesideMuxersThatRemoveTheirOwn)
{
  std::string img = card_with_dir();
  struct outcome {
    std::vector<uint8_t> video, audio;
    int32_t left_video = -1, left_audio = -1;
  };
  outcome got[2];
  const int MUX[2] = {MW_MUX_USB, MW_MUX_CUSTOM};
  (void)aiotest::boot(img, [&] {
    ASSERT_EQ(mw_mmgr_init(), 0);
    int32_t client = -1;
    ASSERT_EQ(rec_mgr_ops.op.create(&muxing_ops, &client), 0);
    for (int k = 0; k < 2; k++) {
      const fmt_ops_t *fmt = nullptr;
      ASSERT_EQ(mw_fmt_get_table(mw_impl_ids.mux[MUX[k]], &fmt), 0);
      uint32_t vobj = iavobj_create(64u << 10, 16 * 64), aobj = iavobj_create(64u << 10, 16 * 64);
      (void)iav_set_stream_obj(IAV_SLOT_VENC, vobj);
      (void)iav_set_stream_obj(IAV_SLOT_AENC, aobj);
      vw = {};
      aw = {};
      vw.init(vobj);
      aw.init(aobj);
      memset(&movie, 0, sizeof movie);
      ctx_format_t &f = movie.fmt;
      f.kind = FMT_KIND_MOVIE;
      f.stream_ops = &test_stream;
      f.video_type = 1;
      f.scan_type = 1;
      f.time_scale = 30000;
      f.frame_tick = 1001;
      f.video_bits = vobj;
      f.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(vw.base));
      f.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(vw.end));
      f.audio_type = 0xff;
      f.audio_channels = 2;
      f.audio_rate = 48000;
      f.audio_spf = 1024;
      f.audio_bits = aobj;
      f.audio_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(aw.base));
      f.audio_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(aw.end));
      static const uint16_t NAME[] = {'D', ':', '\\', 'W', '.', 'B', 'I', 'N', 0};
      mw_wcscpy(f.file_name, NAME);
      fmt_handle_t *h = fmt_alloc_format_context();
      ASSERT_NE(h, nullptr);
      h->kind = FMT_KIND_MOVIE;
      h->context = &f;
      ASSERT_EQ(fmt->open(h), 0);
      movie.audio_consumed = 0;
      movie_ctx = {};
      movie_ctx.in_use = 1;
      movie_ctx.kind = MMGR_KIND_MOVIE;
      movie_ctx.kind_ctx = &movie;
      movie_ctx.fmt_ops = fmt;
      movie_ctx.handle = h;
      sent.clear();
      runs = 0;
      int id = mw_mmgr_mark(uint8_t(client), 0, &movie_ctx);
      ASSERT_GE(id, 0);
      // Eight frames of each: two before the first call, one more during
      // each call.
      next_frame = 0;
      deliver();
      deliver();
      for (int i = 0; i < 40 && sent.size() < 16; i++) {
        int before = runs;
        EXPECT_EQ(mw_mmgr_post(MMGR_VIDEO_READY, 1), 0);
        for (int t = 0; t < 100 && runs == before; t++)
          (void)dly_tsk(5);
        (void)dly_tsk(5);  // the release pass follows the handlers
      }
      for (uint8_t b : sent)
        (b >= 0x80 ? got[k].audio : got[k].video).push_back(b);
      got[k].left_video = iavobj_get_avail_desc(vobj);
      got[k].left_audio = iavobj_get_avail_desc(aobj);
      EXPECT_EQ(mw_mmgr_unmark(id), 0);
      (void)fmt->close(h);
      (void)fmt_release_format_context(h);
      (void)iav_set_stream_obj(IAV_SLOT_VENC, 0);
      (void)iav_set_stream_obj(IAV_SLOT_AENC, 0);
      (void)iavobj_delete(vobj);
      (void)iavobj_delete(aobj);
    }
    EXPECT_EQ(rec_mgr_ops.op.release(client), 0);
  });
  const std::vector<uint8_t> video = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  const std::vector<uint8_t> audio = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87};
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(k == 0 ? "USB muxer" : "custom muxer");
    EXPECT_EQ(got[k].video, video);
    EXPECT_EQ(got[k].audio, audio);
    EXPECT_EQ(got[k].left_video, 0);
    EXPECT_EQ(got[k].left_audio, 0);
  }
}

TEST(MuxManager, AMuxerThatCannotOpenHasItsFileDeleted)
{
  video_es v = make_video("640x368", 30000, 1001, 15, 15, "-preset ultrafast -b:v 1M");
  std::string img = card_with_dir();
  run_opts o;
  o.video = &v;
  o.size_limit_kb = 400;  // under five seconds at 15 Mbit/s
  run_result r = boot_record(img, o);
  unlink(v.path.c_str());
  EXPECT_TRUE(r.flags & MMGR_INST_MOVIE_DONE);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(deleted, created);
  EXPECT_NE(sdsys::last.ring.find("!!! MMGR TASK: Error 83"), std::string::npos);
  fsck_clean(img);
}

}  // namespace
