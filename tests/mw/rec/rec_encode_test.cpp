// The movie encoder's set-up and start on the board's DSP stand-in: the
// records the recorder library builds for 1080p30 at 15 Mbit/s, M 4, N 32,
// as the DSP receives them, and the stream it encodes read by ffprobe; the
// stop's waits bounded when the encoder never stops.
#include <cstdio>
#include <string>
#include <vector>

#include "iav/iav_fixture.h"
#include "iav/status/iav_status.h"
#include "mw/rec/rec_lib.h"
#include "tests/mw/rec/dsp_blend.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"

using namespace iavfix;

namespace {

// A stand-in for the mux manager: takes every frame the encoder publishes
// into a file, in ring order.
struct fake_mux {
  int q = 0;
  uint32_t obj = 0;
  FILE *f = nullptr;
  uint32_t frames = 0;
  bool eos = false;                // the end descriptor taken
  bool eos_msg = false;            // the end of the stream notified
  std::vector<uint32_t> commands;  // what else reached the queue
};
fake_mux mux;

void mux_take(uint32_t obj)
{
  uint32_t base = iavobj_get_bits_base(obj), limit = iavobj_get_bits_limit(obj);
  while (!mux.eos && iavobj_get_avail_desc(obj) > 0) {
    bits_info_t *d = iavobj_peek_next_frame(obj, 1);
    if (d == nullptr)
      return;
    uint32_t size = d->size_type >> 8;
    if (size == IAVOBJ_EOS_SIZE) {
      mux.eos = true;
    } else {
      uint32_t a = d->addr, first = size < limit + 1 - a ? size : limit + 1 - a;
      fwrite(reinterpret_cast<const void *>(uintptr_t(a)), 1, first, mux.f);
      fwrite(reinterpret_cast<const void *>(uintptr_t(base)), 1, size - first, mux.f);
      mux.frames++;
    }
    (void)iavobj_remove_next_frame(obj);
  }
}

void mux_task(intptr_t)
{
  for (;;) {
    uint32_t code = 0, p1 = 0, p2 = 0;
    if (rcv_mqueue(mux.q, &code, &p1, &p2) != 0)
      continue;
    if (code == IAV_MSG_FRAMES && p1 == IAV_MSG_EOS)
      mux.eos_msg = true;
    if (code != IAV_MSG_FRAMES)
      mux.commands.push_back(code);
    if (code == IAV_MSG_FRAMES && mux.obj != 0 && iavobj_get_bits_base(mux.obj) != 0)
      mux_take(mux.obj);
  }
}

void start_mux(const char *file)
{
  mux = fake_mux{};
  mux.q = cre_mqueue(128);
  ASSERT_GT(mux.q, 0);
  mux.f = fopen(file, "wb");
  ASSERT_NE(mux.f, nullptr);
  T_CTSK ct = {0, 0, reinterpret_cast<FP>(+[](intptr_t p) { mux_task(p); }), 12, 8192, nullptr};
  ER_ID id = acre_tsk(&ct);
  ASSERT_GT(id, 0);
  ASSERT_EQ(sta_tsk(id, 0), E_OK);
}

// The recorder's lock bits, made as the recorder manager's start-up makes
// them: one event flag, every lock free.
void make_recorder_locks()
{
  T_CFLG cf = {TA_TFIFO | TA_WMUL, REC_LOCK_ALL};
  ER_ID f = acre_flg(&cf);
  ASSERT_GT(f, 0);
  rec_mgr_data.lock_flag_id = int16_t(f);
}

// The records a 1080p30 recording at 15 Mbit/s, M 4, N 32 builds.
struct movie_records {
  rec_h264_setup_t setup{};
  rec_h264_encode_t enc{};
  rec_preview_t pre{};
  rec_enc_ctx_t ctx{};
  rec_fmt_settings_t fmt{};  // the movie's time base for the muxer
};

// The preview record as the DSP operation API takes it.
int send_preproc(const rec_preview_t &pre)
{
  static video_preproc_t rec;
  memcpy(&rec, &pre, sizeof rec);
  return set_video_preproc(&rec);
}

void build_records(movie_records &m, uint16_t w, uint8_t aspect)
{
  make_recorder_locks();
  ASSERT_EQ(rec_h264_setup_defaults(&m.setup), 0);
  ASSERT_EQ(rec_h264_encode_defaults(&m.enc), 0);
  rec_gop_req_t gop = {0, 4, 32, 128};
  ASSERT_EQ(rec_set_gop(&gop, &m.setup), 0);
  rec_rate_rec_t rate{}, second{};
  rec_bitrate_req_t br = {&rate, &second, &m.setup, 1, 15000000, 15000000, 15000000, 0x30323232, 0};
  ASSERT_EQ(rec_set_bitrate(&br), 0);
  EXPECT_EQ(rate.max, 15000000u);
  m.setup.vin_frame_rate = m.setup.vout_frame_rate = 1;  // progressive 30000/1001
  m.setup.custom_level_idc = 41;
  m.pre.vin_frame_rate = 0;
  m.pre.vidcap_w = m.pre.main_w = m.pre.encode_w = m.pre.preview_w = w;
  m.pre.vidcap_h = m.pre.main_h = m.pre.encode_h = m.pre.preview_h = 1088;
  m.ctx.setup = &m.setup;
  m.ctx.enc = &m.enc;
  m.ctx.preproc = &m.pre;
  m.ctx.kind = REC_KIND_VIDEO;
  m.ctx.aspect = aspect;
  m.ctx.mode_word = 5;
  m.ctx.vbits = 0x800000;
  m.ctx.vdesc = 0x4000;
  m.ctx.vrunout = 0x100000;
  m.ctx.mux_q = mux.q;
  m.ctx.stm_q = mux.q;
}

std::string probe(const std::string &file, const char *entries)
{
  return shell::output("ffprobe -v error -select_streams v -show_entries stream=" + std::string(entries) +
                       " -of default=nw=1 " + file);
}

// The 1002 and 3004 commands the DSP ran, by their code words.
uint32_t commands_run(uint32_t code)
{
  uint32_t n = 0;
  for (uint32_t w : dsp_test::trace())
    if ((w & 0xffff) == code)
      n++;
  return n;
}

void record_movie(uint16_t w, uint8_t aspect, const std::string &file, uint32_t ms, movie_records &m)
{
  EXPECT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        start_mux(file.c_str());
        build_records(m, w, aspect);
        ASSERT_EQ(send_preproc(m.pre), 0);
        ASSERT_EQ(rec_setup_movie_encoder(&m.ctx), 0) << ring_text();
        mux.obj = m.ctx.vobj;
        ASSERT_EQ(rec_start_encoding(&m.ctx), 0) << ring_text();
        EXPECT_EQ(m.ctx.encoding, 1);
        (void)dly_tsk(ms);
        m.ctx.min_pics = 10;
        ASSERT_EQ(rec_stop_movie_recorder(&m.ctx), 0) << ring_text();
        EXPECT_EQ(m.ctx.vobj, 0u);  // the object is given back
        EXPECT_EQ(m.ctx.encoding, 0);
        EXPECT_EQ(rec_set_av_timing(&m.fmt, &m.ctx, 0, 0), 0);
        fclose(mux.f);
        EXPECT_EQ(commands_run(0x1002), 1u);
        EXPECT_EQ(commands_run(0x3004), 1u);
        EXPECT_EQ(commands_run(0x3007), 1u);
      },
      true, true));
}

TEST(RecLibEncode, FullHdSetUpIsWhatTheDspEncodes)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/rec_encode_1080.h264";
  movie_records m;
  record_movie(1920, REC_ASPECT_16_9, file, 1200, m);
  // The records as the DSP took them.
  EXPECT_EQ(m.setup.M, 4);
  EXPECT_EQ(m.setup.N, 32);
  EXPECT_EQ(m.setup.idr_interval, 4u);
  EXPECT_EQ(m.setup.quality, 4 | 3 << 5);
  EXPECT_EQ(m.setup.average_bitrate, 15000000u);
  EXPECT_EQ(m.setup.vbr_setting, 1);
  EXPECT_EQ(m.enc.frame_cropping_flag, 1);
  EXPECT_EQ(m.enc.frame_crop_bottom_offset, 4);
  EXPECT_EQ(m.enc.max_dec_frame_buffering, 4);
  EXPECT_GE(mux.frames, 30u);
  // The movie's time base for the muxer: 30000/1001 as 6006 ticks of 180 kHz.
  const rec_fmt_settings_t &fmt = m.fmt;
  EXPECT_EQ(fmt.time_scale, 180000u);
  EXPECT_EQ(fmt.ticks, 6006u);
  EXPECT_EQ(fmt.width, 1920);
  EXPECT_EQ(fmt.height, 1080);
  // No calibration row for M 4, N 32: the word stays.
  EXPECT_EQ(m.setup.vbr_cntl, 0x30323232u);

  EXPECT_EQ(shell::output("ffmpeg -v error -xerror -i " + file + " -f null - 2>&1"), "");
  std::string info = probe(file, "profile,width,height,sample_aspect_ratio,color_primaries,color_transfer,"
                                 "color_space,r_frame_rate");
  EXPECT_NE(info.find("profile=High\n"), std::string::npos) << info;
  EXPECT_NE(info.find("width=1920\nheight=1080\n"), std::string::npos) << info;  // cropped from 1088
  EXPECT_NE(info.find("sample_aspect_ratio=1:1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("color_space=bt709\n"), std::string::npos) << info;
  EXPECT_NE(info.find("color_transfer=bt709\n"), std::string::npos) << info;
  EXPECT_NE(info.find("color_primaries=bt709\n"), std::string::npos) << info;
  EXPECT_NE(info.find("r_frame_rate=30000/1001\n"), std::string::npos) << info;
  // An IDR first, I pictures every 32, B pictures between the references of M 4.
  std::string types = shell::output("ffprobe -v error -select_streams v -show_entries frame=pict_type "
                                    "-of csv=p=0 " +
                                    file + " | tr -d '\\n'");
  ASSERT_GE(types.size(), 33u) << types;
  EXPECT_EQ(types[0], 'I') << types;
  EXPECT_EQ(types[32], 'I') << types;
  EXPECT_EQ(types.substr(1, 3), "BBB") << types;
  EXPECT_EQ(types[4], 'P') << types;
  EXPECT_EQ(shell::output("ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 " +
                          file + " | head -1"),
            "1\n");
}

TEST(RecLibEncode, AnamorphicFullHdCarriesSar4To3)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/rec_encode_1440.h264";
  movie_records m;
  record_movie(1440, REC_ASPECT_16_9, file, 400, m);
  EXPECT_EQ(m.enc.aspect_ratio_idc, 255);
  std::string info = probe(file, "width,height,sample_aspect_ratio,display_aspect_ratio");
  EXPECT_NE(info.find("width=1440\nheight=1080\n"), std::string::npos) << info;
  EXPECT_NE(info.find("sample_aspect_ratio=4:3\ndisplay_aspect_ratio=16:9\n"), std::string::npos) << info;
}

// A pause stops the encoder and tells the mux manager; nothing is encoded
// while paused. A resume needs three seconds of video and 1000 KB free: on
// a board without a card it is refused before anything starts.
TEST(RecLibEncode, PauseStopsTheEncoderAndResumeNeedsItsReserve)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/rec_encode_pause.h264";
  movie_records m;
  uint32_t before = 0, after = 0;
  int paused = -2, resumed = -2;
  std::string text;
  EXPECT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        start_mux(file.c_str());
        build_records(m, 640, REC_ASPECT_16_9);
        m.pre.vidcap_h = m.pre.main_h = m.pre.encode_h = m.pre.preview_h = 368;
        ASSERT_EQ(send_preproc(m.pre), 0);
        rec_enc_ctx_t *c = rec_movie_enc_ctx(0);
        *c = m.ctx;
        ASSERT_EQ(rec_setup_movie_encoder(c), 0) << ring_text();
        mux.obj = c->vobj;
        ASSERT_EQ(rec_start_encoding(c), 0) << ring_text();
        (void)dly_tsk(500);
        rec_av_ctx_t av = {};
        paused = rec_pause_movie_recorder(&av);
        EXPECT_EQ(c->encoding, 0);
        (void)dly_tsk(100);
        before = mux.frames;
        (void)dly_tsk(500);
        after = mux.frames;
        resumed = rec_resume_movie_recorder(&av);
        EXPECT_EQ(c->encoding, 0);
        EXPECT_EQ(rec_stop_movie_recorder(c), 0);
        EXPECT_EQ(c->vobj, 0u);
        EXPECT_EQ(rec_pause_movie_recorder(&av), 0);  // stopped: nothing to pause
        fclose(mux.f);
        text = ring_text();
      },
      true, true));
  EXPECT_EQ(paused, 0);
  EXPECT_GT(before, 10u);
  EXPECT_EQ(after, before);
  EXPECT_EQ(resumed, -1);
  EXPECT_EQ(mux.commands, std::vector<uint32_t>{0x40030013u});
  EXPECT_NE(text.find("rec_resume_movie_recorder reserve size 6493 freespace 0"), std::string::npos);
  EXPECT_NE(text.find("Recorder has stop encode in pause cmd"), std::string::npos);
  EXPECT_EQ(shell::output("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
}

// An encoder that never stops (no input pictures, so the DSP neither
// encodes nor ends the stream) and data that stays pending: each wait of the
// stop ends at its bound, says so, and the mux manager is sent the end of
// the stream so that the file is closed; the objects go back.
TEST(RecLibEncode, StopOfAnEncoderThatNeverStopsEndsWithinItsBounds)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/rec_encode_stuck.h264";
  movie_records m;
  vtime_t took = 0;
  int res = 0;
  std::string text;
  EXPECT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        start_mux(file.c_str());
        build_records(m, 640, REC_ASPECT_16_9);
        m.pre.vidcap_h = m.pre.main_h = m.pre.encode_h = m.pre.preview_h = 368;
        ASSERT_EQ(send_preproc(m.pre), 0);
        ASSERT_EQ(rec_setup_movie_encoder(&m.ctx), 0) << ring_text();
        mux.obj = m.ctx.vobj;
        ASSERT_EQ(rec_start_encoding(&m.ctx), 0) << ring_text();
        (void)dly_tsk(300);
        ASSERT_EQ(dsp_test::fault("vin-loss", "on"), 0);
        m.ctx.min_pics = 100000;
        volatile uint8_t pending = 1;
        uint8_t stopping = 0;
        rec_movie_stop_t stop = {&m.ctx, &pending, &stopping, 0, nullptr};
        vtime_t t0 = vcpu_now();
        res = rec_movie_stop_encoder(&stop);
        took = vcpu_now() - t0;
        (void)dly_tsk(50);
        EXPECT_EQ(stopping, 0);
        EXPECT_EQ(m.ctx.vobj, 0u);
        EXPECT_EQ(m.ctx.encoding, 0);
        fclose(mux.f);
        text = ring_text();
      },
      true, true));
  EXPECT_EQ(res, -1);
  // The pending data (5 s), the pictures (5 s) and the DSP's stop (5 s), then the end.
  EXPECT_GE(took, 14 * VTIME_S);
  EXPECT_LE(took, 17 * VTIME_S);
  EXPECT_NE(text.find("rec_movie_stop: data still pending after 5000 ms, stopping anyway"),
            std::string::npos);
  EXPECT_NE(text.find("rec_stop_movie_recorder: "), std::string::npos);
  EXPECT_NE(text.find("pictures encoded in 5000 ms, going on"), std::string::npos);
  EXPECT_NE(text.find("rec_movie_stop: the encoder did not stop in 5000 ms, closing the file"),
            std::string::npos);
  EXPECT_TRUE(mux.eos_msg);
  // What was encoded before the input was lost is a whole stream.
  EXPECT_GT(mux.frames, 0u);
  EXPECT_EQ(shell::output("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
}

}  // namespace

namespace {

// The sound recorder's rings come from the DSP pool; rings that do not fit
// it fail the set-up and leave no object behind.
TEST(RecLibSound, RingsThatDoNotFitThePoolFailTheSetUp)
{
  rec_sound_req_t fits = {0x20, 0, 768, 48000, 0, 0, {}}, too_big = {0x20, 0, 0x40000, 48000, 0, 0, {}};
  int res_fits = -2, res_big = -2;
  std::string text;
  uint32_t objs_after = 0;
  EXPECT_TRUE(run(
      [&] {
        make_recorder_locks();
        fits.mux_q = too_big.mux_q = cre_mqueue(8);
        res_fits = rec_setup_sound_recorder(0, &fits);
        res_big = rec_setup_sound_recorder(0, &too_big);
        if (fits.obj) {
          EXPECT_EQ(iavobj_get_bits_len(fits.obj), int32_t(5 * 768 * 48));
        }
        for (const iavobj_t &o : iavobj_tbl)
          objs_after += o.id != 0;
        text = ring_text();
      },
      true, false));
  EXPECT_EQ(res_fits, 0) << text;
  EXPECT_NE(fits.obj, 0u);
  EXPECT_EQ(res_big, -1);
  EXPECT_EQ(too_big.obj, 0u);
  EXPECT_EQ(objs_after, 1u);
  EXPECT_NE(text.find("not enough freespace 62914560 61440 "), std::string::npos) << text;
}

}  // namespace

namespace {

// An OSD area beyond the encode size is refused and nothing reaches the
// DSP; an area inside it is sent once.
TEST(RecLibBlend, AnAreaBeyondThePictureIsNotSent)
{
  int inside = -2, beyond = -2, too_big = -2;
  uint32_t sent = 0;
  EXPECT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        rec_blend_area_t a = {};
        a.count = 1;
        a.sub[0] = {1600, 1001, 320, 80, 0, 0xc4000000u};
        rec_blend_req_t q = {1920, 1080, 1, 0, 3, {1, 0, 0}, {&a, nullptr, nullptr}};
        beyond = rec_set_blend(&q);  // 1001 + 80 > 1080
        a.sub[0].h = 400;
        a.sub[0].y = 0;
        too_big = rec_set_blend(&q);  // 320 x 400 bytes
        a.sub[0].h = 80;
        inside = rec_set_blend(&q);
        (void)dly_tsk(200);
        sent = commands_run(0x4013);
      },
      true, true));
  EXPECT_EQ(beyond, -1);
  EXPECT_EQ(too_big, -1);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(sent, 1u);
}

// The blending set-ups of a recording and of a still send the table's
// areas whose mode byte is set, each checked over the picture of its mode
// (the encoded picture; the still's main picture or its screen-nail), and
// clear that byte; a mode the set-up does not take is refused, kept and
// not sent. What the stand-in blends afterwards is read back.
TEST(RecLibBlend, TheSetUpsSendTheAreasOfTheirModesAndRefuseTheOthers)
{
  using rectest::dsp_blend_area;
  using rectest::osd_area;
  const dsp_blend_area video = {100, 900, 320, 80, 0xc4000000u}, main_pic = {100, 960, 320, 80, 0xc4300000u},
                       screen = {200, 400, 320, 80, 0xc4400000u};
  // Each step on the stand-in as the one before left it.
  struct step {
    const char *what;
    bool still;
    rec_blend_area_t table[3];
    int rc;
    uint32_t sent;
    std::vector<uint8_t> modes_after;
    std::vector<dsp_blend_area> blended;  // the stand-in's areas afterwards
  };
  step steps[] = {
      {"recording: mode 1 sent, mode 2 refused, an unset area left",
       false,
       {osd_area(1, 1, 100, 900, 0xc4000000u), osd_area(2, 2, 100, 100, 0xc4100000u),
        osd_area(3, 0, 0, 0, 0xc4200000u)},
       -1,
       1,
       {0, 2, 0},
       {video}},
      {"still: mode 4 over the main picture, mode 5 over the screen-nail, its two areas only",
       true,
       {osd_area(4, 4, 100, 960, 0xc4300000u), osd_area(5, 5, 200, 400, 0xc4400000u),
        osd_area(6, 4, 0, 0, 0xc4500000u)},
       0,
       2,
       {0, 0, 4},
       {video, main_pic, screen}},
      {"still: mode 5 beyond the screen-nail, mode 1 not a still's",
       true,
       {osd_area(4, 5, 0, 960, 0xc4600000u), osd_area(5, 1, 0, 0, 0xc4700000u), {}},
       -1,
       0,
       {0, 1, 0},
       {video, main_pic, screen}},
  };
  struct got {
    int rc = -9;
    uint32_t sent = 0;
    std::vector<uint8_t> modes_after;
    std::vector<dsp_blend_area> blended;
  } got[std::size(steps)];
  std::string log;
  EXPECT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        for (size_t i = 0; i < std::size(steps); i++) {
          step &st = steps[i];
          rec_blend_setup_t b = {st.table, 1920, 1080, 640, 480};
          uint32_t before = commands_run(0x4013);
          got[i].rc = st.still ? rec_setup_still_blend(&b) : rec_setup_movie_blend(&b);
          (void)dly_tsk(200);
          got[i].sent = commands_run(0x4013) - before;
          got[i].blended = rectest::dsp_blend_areas();
          for (const rec_blend_area_t &a : st.table)
            got[i].modes_after.push_back(a.mode);
        }
        log = ring_text();
      },
      true, true));
  for (size_t i = 0; i < std::size(steps); i++) {
    SCOPED_TRACE(steps[i].what);
    EXPECT_EQ(got[i].rc, steps[i].rc);
    EXPECT_EQ(got[i].sent, steps[i].sent);
    EXPECT_EQ(got[i].modes_after, steps[i].modes_after);
    EXPECT_EQ(got[i].blended, steps[i].blended);
  }
  EXPECT_NE(log.find("ERR: blending mode 2 is not allowed!"), std::string::npos) << log;
  EXPECT_NE(log.find("ERR: blending mode 1 is not allowed!"), std::string::npos) << log;
  EXPECT_NE(log.find("offset_y 960 + height 80 > encode_h 480"), std::string::npos) << log;
}

}  // namespace

namespace {

// The waits of the stop and the JPEG step on a DSP that never answers:
// each ends at its bound and says so.
TEST(RecLibWaits, EncodeStateAndIntervalCaptureWaitsEndAtTheirBounds)
{
  int state_res = 0, interval_res = 0;
  vtime_t state_took = 0, interval_took = 0;
  std::string text;
  EXPECT_TRUE(run(
      [&] {
        vtime_t t0 = vcpu_now();
        state_res = rec_wait_enc_state(ENC_BUSY_STATE, "jpeg step");
        state_took = vcpu_now() - t0;
        t0 = vcpu_now();
        interval_res = rec_wait_min_pictures(30, 1, "stop");
        interval_took = vcpu_now() - t0;
        text = ring_text();
      },
      true, false));
  EXPECT_EQ(state_res, -1);
  EXPECT_GE(state_took, 5 * VTIME_S);
  EXPECT_LE(state_took, 5 * VTIME_S + 50 * VTIME_MS);
  EXPECT_NE(text.find("jpeg step: the encoder is in state 6, not 1, after 5000 ms, going on"),
            std::string::npos)
      << text;
  EXPECT_EQ(interval_res, -1);
  EXPECT_GE(interval_took, 5 * VTIME_S);
  EXPECT_LE(interval_took, 5 * VTIME_S + 50 * VTIME_MS);
  EXPECT_NE(text.find("stop: the interval capture of 30 pictures was refused for 5000 ms, going on"),
            std::string::npos);
}

}  // namespace
