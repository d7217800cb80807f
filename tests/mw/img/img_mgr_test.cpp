// The Image Manager and the sensor image implementation's answers: the
// recorder's mode milestones on their frames, the collapse of a frame-message
// backlog, pool blocks given back by the dispatcher, refused postings, an
// init failure that leaves nothing to wait on, and the video-input size.
#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "img_fakes.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img.h"
#include "iav/iav_state.h"
#include "iav/img/img_dsp.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_eis.h"
#include "peripheral/gyro.h"
#include "mw/img/img_slowshutter.h"
#include "mw/img/img_mgr.h"
#include "peripheral/hmi.h"
#include "mw/img/img_params.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/mw.h"
#include "mw/mw_fixture.h"
#include "peripheral/ov5653.h"
#include "mw/mw_transit.h"

namespace {

int32_t arg(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }
int sensor(uint32_t cmd, int32_t a1 = 0, int32_t a2 = 0) { return img_sensor_ops.func(cmd, a1, a2); }

std::vector<uint32_t> rec_events()
{
  std::vector<uint32_t> v;
  for (const imgtest::sent &s : imgtest::log)
    if (s.to == 'R')
      v.push_back(s.cmd);
  return v;
}

// The Image Manager started as the middleware starts it, with the recorder
// manager replaced by the logger.
void start()
{
  imgtest::install_fakes(0);
  ASSERT_EQ(img_sensor_ops.init(), 0);
}

// One VDSP period as its interrupt posts it.
void period()
{
  img_state.vdsp_count++;
  ASSERT_EQ(img_mgr_post(IMGR_VDSP_PERIOD, img_state.vdsp_count, 0), 0);
  (void)dly_tsk(5);
}

void settle() { (void)dly_tsk(20); }

}  // namespace

TEST(ImageManager, ModeMilestonesReachTheRecorderOnTheirFrames)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              // Video-input mode 1, then photo preview: the mode is entered at
              // once and the frame messages start.
              ASSERT_EQ(img_mgr_post(IMGR_VIN_MODE, 1, 0), 0);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 1, 0), 0);
              settle();
              EXPECT_EQ(img_config.vin_mode, 1);
              EXPECT_EQ(img_config.mode, IMG_MODE_PREVIEW);
              EXPECT_EQ(img_mgr.vdsp_msg_on, 1);
              EXPECT_TRUE(rec_events().empty());
              period();
              EXPECT_EQ(rec_events(), std::vector<uint32_t>{0xba000042u}) << "on frame 1";
              // Idle commits on the next preview frame and tells the recorder on
              // its third frame, stopping the frame messages.
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 0, 0), 0);
              settle();
              imgtest::log.clear();
              // With 3A off the preview frame waits for the DSP's code interrupt
              // (none here) before it commits.
              period();
              (void)dly_tsk(450);
              EXPECT_EQ(img_config.mode, IMG_MODE_IDLE);
              period();
              period();
              EXPECT_TRUE(rec_events().empty());
              period();
              EXPECT_EQ(rec_events(), std::vector<uint32_t>{MW_REC_NOTIFY_YUV_EVENT0});
              EXPECT_EQ(img_mgr.vdsp_msg_on, 0);
              // Video from idle: 0xba000046 on its first frame.
              imgtest::log.clear();
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 5, 0), 0);
              settle();
              period();
              EXPECT_EQ(rec_events(), std::vector<uint32_t>{0xba000046u});
            }),
            0);
}

TEST(ImageManager, TenQueuedFrameMessagesRunTheKernelOnce)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              ASSERT_EQ(img_mgr_post(IMGR_VIN_MODE, 1, 0), 0);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 5, 0), 0);
              settle();
              // Ten periods posted before the Image Manager runs again: only the
              // newest count is current.
              for (int k = 0; k < 10; k++) {
                img_state.vdsp_count++;
                ASSERT_EQ(img_mgr_post(IMGR_VDSP_PERIOD, img_state.vdsp_count, 0), 0);
              }
              settle();
              EXPECT_EQ(img_state.frames_in_mode, 1u);
              EXPECT_EQ(rec_events(), std::vector<uint32_t>{0xba000046u});
            }),
            0);
}

TEST(ImageManager, AnExternalInputChangesTheModeAtOnce)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 1, 0), 0);
              settle();
              EXPECT_EQ(img_config.mode, IMG_MODE_PREVIEW);
              EXPECT_EQ(img_mgr.vdsp_msg_on, 0);
              EXPECT_EQ(rec_events(), std::vector<uint32_t>{0xba000042u});
            }),
            0);
}

TEST(ImageManager, TheDispatcherGivesEveryBlockBack)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              // The lens initialisation's 12-byte block: three hundred requests
              // would use the 2048-byte pool up many times over if one stayed.
              uint8_t lens[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
              for (int i = 0; i < 300; i++) {
                ASSERT_EQ(sensor(0xb6000890, arg(lens)), 0) << "request " << i;
                (void)dly_tsk(1);
              }
              // A full pool refuses the request and posts nothing; once the
              // Image Manager has given the block back it is taken again.
              static uint8_t table[1120] = {7};
              ASSERT_EQ(sensor(0xb6000863, arg(table)), 0);
              EXPECT_EQ(sensor(0xb6000863, arg(table)), -1);
              settle();
              EXPECT_EQ(sensor(0xb6000863, arg(table)), 0);
              settle();
              EXPECT_EQ(img_tables.t1120[0], 7);
            }),
            0);
}

// The anti-flicker and image preference record: what 0xb6000858 posts is
// what 0xb6000859 reads back once the Image Manager has run it, and the read
// is a copy (the caller's later change does not reach the pipeline).
TEST(SensorImage, ThePreferenceRecordReadsBackWhatWasWritten)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              uint8_t w[24], r[24];
              for (int i = 0; i < 24; i++)
                w[i] = uint8_t(0x30 + i);
              w[0] = 2;  // 50 Hz
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD858, arg(w)), 0);
              settle();
              memset(r, 0xee, sizeof r);
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD859, arg(r)), 0);
              EXPECT_EQ(memcmp(r, w, sizeof r), 0);
              r[0] = 1;
              uint8_t again[24] = {};
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD859, arg(again)), 0);
              EXPECT_EQ(again[0], 2);
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD859, 0), 0) << "no record: nothing written";
            }),
            0);
}

TEST(ImageManager, AnInitFailureLeavesNothingToWaitOn)
{
  std::string out;
  ASSERT_EQ(mwtest::run([&] {
              imgtest::install_fakes(0);
              while (cre_mqueue(4) > 0) {
              }
              size_t from = mwtest::ring().size();
              EXPECT_EQ(img_mgr_init(), -1);
              out = mwtest::ring().substr(from);
              // Posting commands are refused; none waits on a queue that is not there.
              EXPECT_EQ(sensor(MW_IMG_SENSOR_CMD850, 1, 0), -1);
              uint8_t rec[8] = {};
              EXPECT_EQ(sensor(0xb6000824, arg(rec)), -1);
              EXPECT_EQ(img_post_black_level(rec), -1);
            }),
            0);
  EXPECT_NE(out.find(" Image Manager Init Fail!!"), std::string::npos) << out;
}

// The "Image Stabilizer" task and its flag exist only on a board with a
// gyro; without one the window change is refused. 0xb60008d2 shows the
// gyro in the configuration's second byte.
TEST(ImageManager, TheStabiliserTaskExistsOnlyWithAGyro)
{
  for (int fitted : {0, 1}) {
    SCOPED_TRACE(fitted);
    std::string out;
    ASSERT_EQ(mwtest::run([&] {
                gyro_set_fitted(fitted);
                start();
                uint8_t cfg[12] = {};
                EXPECT_EQ(sensor(MW_IMG_SENSOR_EIS_CONFIG, arg(cfg)), 0);
                EXPECT_EQ(cfg[1], fitted);
                EXPECT_EQ(img_sync.eis_kind, fitted ? 1 : 0xff);
                if (fitted) {
                  ASSERT_GT(img_eis_task.task_id, 0);
                  EXPECT_GT(img_eis_task.flag_id, 0);
                  EXPECT_STREQ(task_get_name(img_eis_task.task_id), "Image Stabilizer");
                } else {
                  EXPECT_EQ(img_eis_task.task_id, 0);
                  EXPECT_EQ(img_eis_task.flag_id, 0);
                  size_t from = mwtest::ring().size();
                  EXPECT_EQ(img_eis_change_capwin(384, 0), -1);
                  out = mwtest::ring().substr(from);
                }
                gyro_set_fitted(0);
              }),
              0);
    if (!fitted) {
      EXPECT_NE(out.find("EIS disable !!!, vin: "), std::string::npos) << out;
    }
  }
}

// Idle waits for a stabiliser switched on by its configuration only while
// the recorder it was enabled for is the current one: with another
// recorder current, idle's third frame tells the recorder (MW_REC_NOTIFY_YUV_EVENT0) and
// stops the frame messages as it does without a stabiliser.
TEST(ImageManager, IdleWaitsForTheStabiliserOfTheCurrentRecorderOnly)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              int32_t was = mw_cur_rec;
              ASSERT_EQ(img_mgr_post(IMGR_VIN_MODE, 1, 0), 0);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 1, 0), 0);
              settle();
              // The digital stabiliser (no task of its own to run here),
              // enabled for the recorder current then.
              img_eis_init(GYRO_KIND_DIS);
              ov5653_state.cur_mode = 1, ov5653_state.cur_fps = 30;
              ASSERT_EQ(img_eis_enable(), 0);
              uint8_t cfg[12] = {1, 1};
              img_eis_set_config(cfg);
              for (int32_t current : {was, was + 1}) {
                SCOPED_TRACE(current);
                mw_cur_rec = current;
                ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 1, 0), 0);
                settle();
                period();
                ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 0, 0), 0);
                settle();
                period();
                (void)dly_tsk(450);
                ASSERT_EQ(img_config.mode, IMG_MODE_IDLE);
                imgtest::log.clear();
                for (int f = 0; f < 4; f++)
                  period();
                bool told = !rec_events().empty() && rec_events().back() == MW_REC_NOTIFY_YUV_EVENT0;
                EXPECT_EQ(told, current != was);
                EXPECT_EQ(img_mgr.vdsp_msg_on, current != was ? 0 : 1);
              }
              mw_cur_rec = was;
              (void)img_eis_disable();
              img_eis_init(GYRO_KIND_NONE);
              ov5653_state.cur_mode = 0, ov5653_state.cur_fps = 0;
            }),
            0);
}

// The posting commands against a queue the test reads itself.
TEST(SensorImage, PostingCommandsSendTheirMessages)
{
  struct row {
    const char *what;
    uint32_t cmd;
    int32_t a1, a2;
    int rc;
    uint32_t code, w1;  // w1 ~0u: a block; then its first byte is checked
    uint8_t first;
  };
  static uint8_t rec[24] = {0x5a, 2, 3};
  const int32_t r = arg(rec);
  const row rows[] = {
      {"mode request", MW_IMG_SENSOR_CMD850, 0x105, 0x12345, 0, IMGR_SET_MODE, 5, 0},
      {"AE off -4", 0xb600085c, -4, 0, 0, IMGR_AE_OFF, 0, 0},
      {"AE off 4", 0xb600085c, 4, 0, 0, IMGR_AE_OFF, 8, 0},
      {"AE off 5", 0xb600085c, 5, 0, -1, 0, 0, 0},
      {"AE off -5", 0xb600085c, -5, 0, -1, 0, 0, 0},
      {"state flag", 0xb6000855, r, 0, 0, IMGR_STATE_FLAG, ~0u, 0x5a},
      {"black level", 0xb6000824, r, 0, 0, IMGR_BLACK_LEVEL, ~0u, 0x5a},
      {"a raw value", 0xb60008e0, IMGR_PARAM_WORD, 77, 0, IMGR_PARAM_WORD, 77, 0},
      {"a raw value into a freeing code", 0xb60008e0, IMGR_BLACK_LEVEL, 77, -1, 0, 0, 0},
      {"unknown", 0xb6000811, 0, 0, -1, 0, 0, 0},
  };
  ASSERT_EQ(mwtest::run([&] {
              imgtest::install_fakes(0);
              int q = cre_mqueue(8);
              T_CMPL p = {TA_TFIFO, 2048, nullptr};
              ER_ID pool = acre_mpl(&p);
              ASSERT_GT(q, 0);
              ASSERT_GT(pool, 0);
              img_mgr_bind(int16_t(q), int16_t(pool));
              for (const row &x : rows) {
                size_t from = mwtest::ring().size();
                EXPECT_EQ(sensor(x.cmd, x.a1, x.a2), x.rc) << x.what;
                uint32_t code = 0, w1 = 0, w2 = 0;
                int got = prcv_mqueue(q, &code, &w1, &w2);
                if (x.cmd == 0xb6000811) {
                  EXPECT_NE(mwtest::ring().find("VEXA_SENSOR_IMG: unknown command B6000811", from),
                            std::string::npos);
                }
                if (x.rc != 0) {
                  EXPECT_NE(got, 0) << x.what << ": nothing posted";
                  continue;
                }
                ASSERT_EQ(got, 0) << x.what;
                EXPECT_EQ(code, x.code) << x.what;
                if (x.w1 == ~0u) {
                  EXPECT_NE(w1, uint32_t(r)) << x.what << ": a copy";
                  EXPECT_EQ(*reinterpret_cast<uint8_t *>(uintptr_t(w1)), x.first) << x.what;
                  (void)rel_mpl(pool, reinterpret_cast<VP>(uintptr_t(w1)));
                } else {
                  EXPECT_EQ(w1, x.w1) << x.what;
                }
                if (x.cmd == MW_IMG_SENSOR_CMD850) {
                  EXPECT_EQ(w2, 0x2345u);
                }
              }
            }),
            0);
}

TEST(SensorImage, VideoInputSizeOfTheCurrentMode)
{
  struct row {
    uint8_t vin;
    int rc;
    uint16_t w, h;
    uint8_t fps;
  };
  const row rows[] = {{1, 0, 1920, 1080, 30},
                      {3, 0, 1280, 720, 60},
                      {16, 0, 320, 240, 120},
                      {6, -1, 0, 0, 0},
                      {0, -1, 0, 0, 0}};
  ASSERT_EQ(mwtest::run([&] {
              for (const row &x : rows) {
                img_config.vin_mode = x.vin;
                img_vin_size_t s;
                memset(&s, 0xee, sizeof s);
                EXPECT_EQ(sensor(0xb6000812, arg(&s)), x.rc) << int(x.vin);
                EXPECT_EQ(s.size[0][0], x.w) << int(x.vin);
                EXPECT_EQ(s.size[0][1], x.h) << int(x.vin);
                EXPECT_EQ(s.b5, x.fps) << int(x.vin);
                if (x.rc == 0) {
                  EXPECT_EQ(s.format, x.vin);
                  EXPECT_EQ(s.size[1][0], 2592);
                  EXPECT_EQ(s.size[1][1], 1944);
                }
              }
            }),
            0);
}

TEST(ImageKernel, PreflashGainAndCentreTileWhiteBalance)
{
  // The gain makes up for the shorter preflash shutter in gain steps; a
  // gain-range step above the gain-information step (or none) leaves it.
  struct row {
    int gain, shutter, info_step, range_step, want;
  };
  const row rows[] = {
      {50, 1140, 128, 16, 66}, {50, 884, 128, 16, 34}, {50, 1140, 128, 256, 50}, {50, 1140, 128, 0, 50}};
  for (const row &x : rows)
    EXPECT_EQ(img_preflash_gain(x.gain, x.shutter, 1012, x.info_step, x.range_step), x.want) << x.range_step;

  // Centre tiles 41, 42, 53, 54: two with all sums, two without; the gains
  // are the mean of the two.
  uint8_t *blk = const_cast<uint8_t *>(img_aaa_stat_block());
  memset(blk, 0, 2560);
  auto tile = [&](int t, uint16_t r, uint16_t g, uint16_t b) {
    uint8_t *p = blk + 12 * t;
    p[0] = uint8_t(r), p[1] = uint8_t(r >> 8), p[2] = uint8_t(g), p[3] = uint8_t(g >> 8);
    p[6] = uint8_t(b), p[7] = uint8_t(b >> 8);
  };
  uint16_t wb[3] = {1, 1, 1};
  EXPECT_EQ(img_calc_wb_gains(wb), -1) << "no valid tile";
  EXPECT_EQ(wb[0], 1);
  tile(41, 512, 1024, 2048);
  tile(42, 1024, 1024, 1024);
  tile(53, 0, 1024, 1024);
  ASSERT_EQ(img_calc_wb_gains(wb), 0);
  EXPECT_EQ(wb[0], 1536);
  EXPECT_EQ(wb[1], 1024);
  EXPECT_EQ(wb[2], 768);
}

TEST(ImageManager, SourceSelectionRefusesBadModesAndDoesNotWaitForEver)
{
  std::string out;
  ASSERT_EQ(mwtest::run([&] {
              start();
              size_t from = mwtest::ring().size();
              EXPECT_EQ(sensor(0xb6000849, 2, 0), -1);
              EXPECT_EQ(sensor(0xb6000849, 17, 0), -1);
              EXPECT_EQ(sensor(0xb6000849, 100, 0), 0) << "the external input";
              EXPECT_EQ(img_config.vin_mode, 100);
              // A queue that nobody reads: the selection gives up after its
              // hundred looks.
              int q = cre_mqueue(4);
              ASSERT_GT(q, 0);
              img_mgr_bind(int16_t(q), img_mgr.pool_id);
              SYSTIM t0{}, t1{};
              (void)get_tim(&t0);
              EXPECT_EQ(sensor(0xb6000849, 0, 0), -1);
              (void)get_tim(&t1);
              EXPECT_GE(t1.ltime - t0.ltime, 1000u);
              EXPECT_LT(t1.ltime - t0.ltime, 3000u);
              out = mwtest::ring().substr(from);
            }),
            0);
  EXPECT_NE(out.find("select video source error"), std::string::npos);
  EXPECT_NE(out.find("video-input mode 0 not taken"), std::string::npos);
}

TEST(DigitalZoom, AMoveStopsAtTheTableEndAndThe3AComesBackAsItWas)
{
  ASSERT_EQ(mwtest::run([] {
              start();
              ASSERT_EQ(hmi_init(), 0);
              static uint8_t table[31 * DZOOM_STEP_SIZE];
              img_dzoom_set_table(table, 30);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 1, 0), 0);  // preview, external input
              settle();
              uint8_t req[8] = {0, 0, 1, 0, 100, 0, 0, 0};  // in, speed 1, 100 steps
              EXPECT_EQ(sensor(MW_IMG_SENSOR_DZOOM_REQUEST, arg(req)), -1) << "right after the mode switch";
              img_state.frames_in_mode = 6;
              // AE on, AWB and AF off, adjustment off before the move.
              uint8_t flags[8] = {1, 0, 0, 0, 0, 0, 0, 0};
              ASSERT_EQ(sensor(0xb6000857, arg(flags)), 0);
              // Nor while a slow-shutter change runs.
              ASSERT_EQ(img_set_slowshutter(1, 15), 0);
              std::string before = mwtest::ring();
              EXPECT_EQ(sensor(MW_IMG_SENSOR_DZOOM_REQUEST, arg(req)), -1) << "during a slow-shutter change";
              EXPECT_NE(mwtest::ring().find("Not allow dzoom in slowshutter changing", before.size()),
                        std::string::npos);
              ASSERT_EQ(img_init_slowshutter(), 0);
              ASSERT_EQ(sensor(MW_IMG_SENSOR_DZOOM_REQUEST, arg(req)), 0);
              settle();
              EXPECT_EQ(dzoom_state.target, 30);
              EXPECT_EQ(img_param.aaa_active, 0) << "3A off during the move";
              uint8_t st[4] = {};
              ASSERT_EQ(sensor(0xb60008a5, arg(st)), 0);
              EXPECT_EQ(st[1], 1) << "a move is running";
              // One step per code interrupt at speed 1; a mode change waits.
              ASSERT_EQ(sensor(MW_IMG_SENSOR_CMD850, 5, 0), 0);
              for (int i = 0; i < 40; i++) {
                (void)set_flg(img_dzoom_task.flag_id, 0x1);
                (void)dly_tsk(1);
              }
              EXPECT_EQ(dzoom_state.cur_step, 30);
              EXPECT_EQ(dzoom_state.moving, 0);
              // Three VDSP periods after the last step.
              iav_ctx.vdsp_count += 3;
              (void)set_flg(img_dzoom_task.flag_id, 0x1);
              (void)dly_tsk(1);
              EXPECT_EQ(dzoom_state.in_progress, 0);
              uint8_t after[8] = {};
              ASSERT_EQ(sensor(0xb6000885, arg(after)), 0);
              EXPECT_EQ(std::vector<uint8_t>(after, after + 8), std::vector<uint8_t>(flags, flags + 8));
              uint32_t ev = 0;
              ASSERT_EQ(hmi_receive_event_timeout(&ev, 10), 0);
              EXPECT_EQ(ev, 0x40080006u);
              // The stop after the move does not wait.
              EXPECT_EQ(sensor(0xb60008a4), 0);
              // Message 65 (a sensor mode change) in encode mode: a zoom-out
              // move back to step 0 at speed 3.
              iav_set_dsp_mode(IAV_MODE_ENCODE);
              ASSERT_EQ(img_mgr_post(IMGR_DZOOM_RESET, 0, 0), 0);
              settle();
              EXPECT_EQ(dzoom_state.target, 0);
              EXPECT_EQ(dzoom_state.direction, 1);
              EXPECT_EQ(dzoom_state.speed_index, 2);
              for (int i = 0; i < 400 && dzoom_state.cur_step != 0; i++) {
                (void)set_flg(img_dzoom_task.flag_id, 0x1);
                (void)dly_tsk(1);
              }
              EXPECT_EQ(dzoom_state.cur_step, 0);
              iav_ctx.vdsp_count += 3;  // the move's recovery
              (void)set_flg(img_dzoom_task.flag_id, 0x1);
              (void)dly_tsk(1);
              EXPECT_EQ(dzoom_state.in_progress, 0);
              // Outside encode mode the zoom starts again at step 0 at once.
              dzoom_state.cur_step = 7;
              iav_set_dsp_mode(IAV_MODE_DECODE);
              ASSERT_EQ(img_mgr_post(IMGR_DZOOM_RESET, 0, 0), 0);
              settle();
              EXPECT_EQ(dzoom_state.cur_step, 0);
              iav_set_dsp_mode(IAV_MODE_ENCODE);
            }),
            0);
}

TEST(SensorImage, WhiteBalanceCalibrationAndRawReprocessingRefuseBadInput)
{
  std::string out;
  ASSERT_EQ(
      mwtest::run([&] {
        start();
        auto req = [](uint8_t kind, uint16_t r, uint16_t g, uint16_t b) {
          std::vector<uint8_t> q(13, 0);
          q[0] = kind;
          q[7] = uint8_t(r), q[8] = uint8_t(r >> 8), q[9] = uint8_t(g), q[10] = uint8_t(g >> 8);
          q[11] = uint8_t(b), q[12] = uint8_t(b >> 8);
          return q;
        };
        auto cal = [] {
          uint16_t v[12] = {};
          EXPECT_EQ(sensor(0xb600086a, arg(v)), 0);
          return std::vector<uint16_t>(v, v + 12);
        };
        std::vector<uint8_t> reset = req(3, 0, 0, 0);
        ASSERT_EQ(sensor(0xb6000828, arg(reset.data())), 0);
        EXPECT_EQ(cal(), std::vector<uint16_t>(12, 1024));
        // A reference G of 0 is refused and changes nothing.
        std::vector<uint8_t> bad = req(1, 512, 0, 1024);
        EXPECT_EQ(sensor(0xb6000828, arg(bad.data())), -1);
        EXPECT_EQ(cal(), std::vector<uint16_t>(12, 1024));
        // References are normalised to G = 1024 and stored as the low
        // colour temperature's.
        uint8_t *blk = const_cast<uint8_t *>(img_aaa_stat_block());
        memset(blk, 0, 2560);
        uint8_t *t41 = blk + 12 * 41;
        t41[1] = 4, t41[3] = 4, t41[7] = 4;  // R = G = B = 1024
        std::vector<uint8_t> lct = req(1, 512, 2048, 1024);
        ASSERT_EQ(sensor(0xb6000828, arg(lct.data())), 0);
        std::vector<uint16_t> v = cal();
        EXPECT_EQ(std::vector<uint16_t>(v.begin() + 6, v.begin() + 9),
                  (std::vector<uint16_t>{256, 1024, 512}));
        EXPECT_EQ(std::vector<uint16_t>(v.begin(), v.begin() + 3), (std::vector<uint16_t>{1024, 1024, 1024}));
        std::vector<uint8_t> five = req(5, 0, 0, 0);
        EXPECT_EQ(sensor(0xb6000828, arg(five.data())), -1);
        // Raw re-processing of a file that is not there: refused, nothing sent.
        static uint8_t raw[IMG_RAW_REQ_PATH + 32];
        strcpy(reinterpret_cast<char *>(raw + IMG_RAW_REQ_PATH), "D:\\nothing.raw");
        size_t from = mwtest::ring().size();
        EXPECT_EQ(sensor(0xb600084b, arg(raw)), -1);
        out = mwtest::ring().substr(from);
      }),
      0);
  EXPECT_NE(out.find("no such file D:\\nothing.raw"), std::string::npos) << out;
}

// A still capture switches the statistics off on its first frame; the next
// 3A step after it switches them on again (they stayed off before: the
// kernel still counted them as on).
TEST(ImageManager, StatisticsComeBackAfterAStill)
{
  ASSERT_EQ(mwtest::run([] {
              img_kernel_reset();
              img_stat_ctx.ae_tiles_set = 1;
              (void)img_set_aaa_stats_enable(1);
              EXPECT_EQ(img_stat_ctx.sent_ae, 1);
              img_config.mode = img_config.next_mode = IMG_MODE_STILL;
              img_config.still_flags = 0x1;
              img_state.frames_in_mode = 0;
              (void)img_vdsp_frame(img_state.vdsp_count);
              EXPECT_EQ(img_stat_ctx.sent_ae, 0) << "off in the still";
              img_config.mode = img_config.next_mode = IMG_MODE_PREVIEW;
              (void)img_aaa_frame();
              EXPECT_EQ(img_stat_ctx.sent_ae, 1) << "on again after it";
            }),
            0);
}
