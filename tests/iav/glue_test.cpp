// The services beside the operation API: the PTS log, the audio glue, the
// decode feed task, and the IAV message log with the "iavinfo" command.
#include <string>
#include <vector>

#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/audio.h"
#include "audio/audio_bs.h"
#include "audio/audio_msg.h"
#include "audio/adec.h"
#include "audio/audio_play.h"
#include "audio/audio_rec.h"
#include "audio/extaud.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/cpu_lock.h"
#include "iav/api/dsp_audio.h"
#include "iav/dec/cavld_task.h"
#include "iav/dec/plyr_cavld.h"
#include "iav/iav_log.h"
#include "iav/iav_pts_log.h"
#include "iav_fixture.h"

using namespace iavfix;

TEST(PtsLog, CountersIndicesAndWraps)
{
  struct step {
    const char *op;  // "add", "put", "reset", "last"
    uint32_t n;      // how many times
    uint32_t mark, free_entries, rd, wr;
  };
  const step steps[] = {
      {"reset", 1, 0, 128, 0, 0}, {"add", 2, 2, 126, 0, 2},   {"put", 1, 1, 127, 1, 2},
      {"put", 1, 0, 128, 2, 2},   {"put", 1, 0, 128, 2, 2},  // an empty log stays empty
      {"add", 126, 126, 2, 2, 0},                            // the write index wraps at 128
      {"add", 2, 128, 0, 2, 2},   {"put", 128, 0, 128, 2, 2}, {"reset", 1, 0, 128, 0, 0},
  };
  uint32_t seq = 0;
  for (const step &s : steps) {
    SCOPED_TRACE(std::string(s.op) + " x" + std::to_string(s.n));
    for (uint32_t i = 0; i < s.n; i++) {
      if (!strcmp(s.op, "add")) {
        iav_pts_log_add(seq, seq + 100, seq * 3000);
        seq++;
      } else if (!strcmp(s.op, "put")) {
        iav_pts_log_put();
      } else {
        iav_pts_log_reset();
      }
    }
    EXPECT_EQ(iav_pts_log_mark(), s.mark);
    EXPECT_EQ(iav_pts_log_read(), s.free_entries);
    EXPECT_EQ(iav_pts_log.log_rd, s.rd);
    EXPECT_EQ(iav_pts_log.log_wr, s.wr);
  }
  // Records come back in order: first byte, last byte, time stamp.
  iav_pts_log_add(7, 8, 9);
  iav_pts_log_add(10, 11, 12);
  EXPECT_EQ(iav_pts_log_cur()->word[2], 7u);
  iav_pts_log_put();
  EXPECT_EQ(iav_pts_log_cur()->word[3], 11u);
  EXPECT_EQ(iav_pts_log_cur()->word[4], 12u);
  // Right after a reset the last record is entry 127.
  iav_pts_log_reset();
  iav_pts_log_set_last(0xabcd);
  EXPECT_EQ(iav_pts_log.entry[127].word[3], 0xabcdu);
}

// The glue binds only objects of whole frames, and hands the audio tasks
// the DSP command's record as their configuration: what the tasks hold
// afterwards comes from the record's bytes.
TEST(AudioGlue, BindsWholeFrameObjectsAndHandsTheRecordsToTheAudioTasks)
{
  ASSERT_TRUE(run([] {
    gpio_init();
    ASSERT_EQ(idc_init(), 0);
    ASSERT_EQ(audio_init(), 0) << ring_text();
    uint32_t frame = aenc_get_frame_size(0x00);                      // PCM
    ASSERT_EQ(0x8000u % aenc_get_frame_size(0x20), 0x8000u % 4608);  // MPEG audio frames do not fill 32 KB
    uint32_t bad = iavobj_create(0x8000, 0x400);
    uint32_t good = iavobj_create(frame * 16, 0x400);
    ASSERT_NE(bad, 0u);
    ASSERT_NE(good, 0u);
    uint8_t rec[48] = {};
    rec[1] = 0x20;
    put_le32(rec + 24, bad);
    EXPECT_EQ(setup_audio_encode(rec), -1);
    EXPECT_EQ(iav_slot_obj(IAV_SLOT_AENC), 0u);  // nothing bound
    uint8_t st = 0xff;
    (void)aenc_get_state(&st);
    EXPECT_EQ(st, 0);  // nor set up
    rec[1] = 0x00;
    put_le32(rec + 4, 32000);  // sample rate
    rec[11] = 1;               // PCM-ready notifications
    put_le32(rec + 12, 7);     // every 7 frames
    put_le32(rec + 24, good);
    rec[28] = 2;  // channels
    EXPECT_EQ(setup_audio_encode(rec), 0);
    EXPECT_EQ(iav_slot_obj(IAV_SLOT_AENC), good);
    EXPECT_EQ(iav_stream_tbl.audio_enc_step, frame);
    EXPECT_EQ(audio_encode_chksta_rdy(), 0) << ring_text();
    EXPECT_EQ(aenc_ctx.sample_rate, 32000u);
    EXPECT_EQ(ain_ctx.sample_rate, 32000u);
    EXPECT_EQ(aenc_ctx.notify_period, 7u);
    EXPECT_EQ(start_audio_encode(), 0);
    (void)dly_tsk(20);
    (void)aenc_get_state(&st);
    EXPECT_GT(st, 1) << "the encoder did not start";
    EXPECT_EQ(stop_audio_encode_input(), 0);
    EXPECT_EQ(stop_audio_encode(), 0);

    uint8_t ext[20] = {};
    ext[0] = 8;  // frame buffers
    ext[3] = 1;  // through the I2S receiver
    put_le32(ext + 4, 48000);
    put_le32(ext + 8, 1000);  // frames of 1000 bytes do not fill the object
    put_le32(ext + 16, good);
    EXPECT_EQ(setup_ext_audio(ext), -1);
    put_le32(ext + 8, frame);
    EXPECT_EQ(setup_ext_audio(ext), 0);
    EXPECT_EQ(extaud_ctx.bs_id, good);
    EXPECT_EQ(extaud_ctx.frames, 8);
    EXPECT_EQ(extaud_ctx.use_i2s, 1);
    EXPECT_EQ(extaud_ctx.frame_len, frame);
    EXPECT_EQ(start_ext_audio(), 0);
    EXPECT_EQ(stop_ext_audio(), 0);

    // Playback: the glue binds the decode slot and hands the record to the
    // play set-up, which takes the type and the object from it.
    audio_dec_cfg_t dec{};
    dec.type = 0x10;
    dec.bs_id = uint8_t(good);
    dec.sample_rate = 48000;
    EXPECT_EQ(setup_audio_decode(&dec), 0);
    EXPECT_EQ(iav_slot_obj(IAV_SLOT_ADEC), good);
    EXPECT_EQ(adec_ctx.type, 0x10);
    EXPECT_EQ(adec_ctx.bs_id, good);
    EXPECT_EQ(start_audio_decode(), 0);
    EXPECT_EQ(stop_audio_decode(), 0);
  }));
}

// The encoder's descriptor step over a bits ring of four places with 64
// descriptors: with every place unread the ring is full (the next frame
// would overwrite the oldest), though descriptors are left; the full ring
// is told once per episode, and again after a frame was read in between.
TEST(AudioGlue, TheEncoderStopsAtTheFullBitsRingAndSaysSoOncePerEpisode)
{
  std::vector<int> got;
  size_t told_first = 0, told_after = 0;
  auto count = [](const std::string &log) {
    size_t n = 0;
    for (size_t at = log.find("AENC PCM FULL"); at != std::string::npos;
         at = log.find("AENC PCM FULL", at + 1))
      n++;
    return n;
  };
  ASSERT_TRUE(run([&] {
    gpio_init();
    ASSERT_EQ(idc_init(), 0);
    ASSERT_EQ(audio_init(), 0) << ring_text();
    uint32_t frame = aenc_get_frame_size(0x00);      // PCM
    uint32_t obj = iavobj_create(frame * 4, 0x400);  // four places, 64 descriptors
    ASSERT_NE(obj, 0u);
    uint8_t rec[48] = {};
    put_le32(rec + 4, 48000);
    put_le32(rec + 24, obj);
    rec[28] = 2;
    ASSERT_EQ(setup_audio_encode(rec), 0) << ring_text();
    auto step = [&] {
      int rc = aenc_get_out_desc();
      if (rc == 0)
        aenc_commit_out_desc(uint32_t(got.size()), frame);
      got.push_back(rc);
    };
    for (int i = 0; i < 8; i++)
      step();
    told_first = count(ring_text());
    EXPECT_EQ(iavobj_remove_next_frame(obj), 0);  // the reader takes one
    for (int i = 0; i < 4; i++)
      step();
    told_after = count(ring_text());
    EXPECT_EQ(iavobj_get_avail_desc(obj), 4);
  }));
  EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 0, -1, -1, -1, -1, 0, -1, -1, -1}));
  EXPECT_EQ(told_first, 1u);
  EXPECT_EQ(told_after, 2u);
}

TEST(FeedTask, PacedEvery16MsStartsAndStopsOnceAndFailsCleanly)
{
  ASSERT_TRUE(run([] {
    cavld_task_ctx_t a{}, b{};
    ASSERT_EQ(cavld_task_init(&a, HEAP_MPL_ID), 0);
    ASSERT_EQ(cavld_task_init(&b, HEAP_MPL_ID), 0);
    EXPECT_EQ(a.stack_size, 0x800u);
    EXPECT_EQ(a.start, &cavld_task_start);
    uint32_t f0 = plyr_cavld_glue()->steps;
    (void)dly_tsk(100);
    EXPECT_EQ(plyr_cavld_glue()->steps, f0);  // dormant until started
    EXPECT_EQ(a.start(&a), 0);
    EXPECT_EQ(cavld_task_start(&b), 1);  // one feed task at a time
    EXPECT_EQ(cavld_task_start(&a), 1);
    (void)dly_tsk(16 * 20);
    EXPECT_NEAR(double(plyr_cavld_glue()->steps - f0), 20.0, 1.0);
    EXPECT_EQ(a.stop(&a), 0);
    EXPECT_EQ(cavld_task_stop(&a), 1);
    uint32_t f1 = plyr_cavld_glue()->steps;
    (void)dly_tsk(100);
    EXPECT_EQ(plyr_cavld_glue()->steps, f1);
    // Started again, it runs again.
    EXPECT_EQ(cavld_task_start(&a), 0);
    (void)dly_tsk(50);
    EXPECT_GT(plyr_cavld_glue()->steps, f1);
    EXPECT_EQ(cavld_task_stop(&a), 0);
    EXPECT_EQ(cavld_task_delete(&a, HEAP_MPL_ID), 0);
    EXPECT_EQ(cavld_task_delete(&b, HEAP_MPL_ID), 0);

    // Without a message queue left, init fails and gives back what it made:
    // the stack to the pool, the mutex to the kernel.
    std::vector<int> queues;
    for (int q; (q = cre_mqueue(1)) > 0;)
      queues.push_back(q);
    T_RMPL before{}, after{};
    ASSERT_EQ(ref_mpl(HEAP_MPL_ID, &before), E_OK);
    T_CMTX m = {TA_TFIFO, 0};
    ER_ID probe = acre_mtx(&m);
    ASSERT_GT(probe, 0);
    ASSERT_EQ(del_mtx(probe), E_OK);
    cavld_task_ctx_t c{};
    EXPECT_EQ(cavld_task_init(&c, HEAP_MPL_ID), -1);
    EXPECT_TRUE(printed("ERR: cavld_task_init: cannot create the queue"));
    EXPECT_EQ(c.stack, nullptr);
    ASSERT_EQ(ref_mpl(HEAP_MPL_ID, &after), E_OK);
    EXPECT_EQ(after.fmplsz, before.fmplsz);
    ER_ID again = acre_mtx(&m);
    EXPECT_EQ(again, probe);  // the mutex it made was deleted
    (void)del_mtx(again);
    for (int q : queues)
      (void)del_mqueue(q);
    // A pool that does not exist: nothing is made.
    EXPECT_EQ(cavld_task_init(&c, 99), -1);
    EXPECT_TRUE(printed("ERR: cavld_task_init: cannot create the stack"));
  }));
}

TEST(IavMsgLog, DropsUntilInitialisedWrapsAtTheLimitAndKeepsTheNewest)
{
  ASSERT_TRUE(run([] {
    // Before the initialisation every line is dropped.
    EXPECT_EQ(iav_msg_log(1, 0, "dropped"), -1);
    EXPECT_EQ(iav_msg_get()->count, 0u);
    ASSERT_EQ(iav_msg_init(), 0);
    EXPECT_TRUE(printed("iav_msg.base at 0x")) << ring_text();
    const iav_msg_t *m = iav_msg_get();
    ASSERT_NE(m->base, nullptr);
    EXPECT_EQ(m->limit - m->base, 0x3bff);
    EXPECT_EQ(uintptr_t(m->base) % 32, 0u);
    // A line ending exactly at the last byte moves wp back to base.
    std::string fill(0x3c00 - 1, 'a');
    EXPECT_EQ(iav_msg_log(0, 0, "%s", fill.substr(0, 255).c_str()), 0);
    for (uint32_t left = 0x3c00 - 255; left > 0;) {
      uint32_t n = left > 255 ? 255 : left;
      EXPECT_EQ(iav_msg_log(0, 0, "%s", fill.substr(0, n).c_str()), 0);
      left -= n;
    }
    EXPECT_EQ(m->wp, m->base);
    EXPECT_EQ(m->count, 0x3c00u);
    // More lines: the snapshot is the newest 0x3c00 bytes, oldest first.
    std::string all(0x3c00, 'a');
    for (int i = 0; i < 600; i++) {
      char line[32];
      snprintf(line, sizeof line, "line %d", i);
      EXPECT_EQ(iav_msg_log(1, 0, "%s", line), 0);
      all += std::string(line) + "\n";
    }
    std::vector<uint8_t> out(0x3c00);
    ASSERT_EQ(iav_msg_snapshot(out.data()), 0x3c00);
    EXPECT_EQ(std::string(out.begin(), out.end()), all.substr(all.size() - 0x3c00));
    EXPECT_EQ(m->count, 0x3c00u);
    // A re-initialisation empties it.
    ASSERT_EQ(iav_msg_init(), 0);
    EXPECT_EQ(iav_msg_snapshot(out.data()), 0);
  }));
}

// With a feed task set up, the PTS log's counters move under its mutex; a
// caller holding the CPU lock (as an interrupt handler would) still gets
// through, and after the task is deleted the log goes on without it.
TEST(PtsLog, CountersUnderTheFeedTasksMutex)
{
  ASSERT_TRUE(run([] {
    cavld_task_ctx_t ctx{};
    ASSERT_EQ(cavld_task_init(&ctx, HEAP_MPL_ID), 0);
    iav_pts_log_reset();
    iav_pts_log_add(1, 2, 3);
    T_RMTX r{};
    ASSERT_EQ(ref_mtx(ctx.mutex, &r), E_OK);
    EXPECT_EQ(r.htskid, TSK_NONE);  // released again
    {
      cpu_lock_guard lock;
      iav_pts_log_add(4, 5, 6);
    }
    EXPECT_EQ(iav_pts_log_mark(), 2u);
    EXPECT_EQ(cavld_task_delete(&ctx, HEAP_MPL_ID), 0);
    iav_pts_log_put();
    EXPECT_EQ(iav_pts_log_mark(), 1u);
    iav_pts_log_reset();
  }));
}
