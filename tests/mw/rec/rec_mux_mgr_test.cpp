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
