// The capture applications' exposure compensation and zoom services on a
// stand-in sensor image implementation: the compensation values sent, the
// right key of REC and PREC, the zoom stop's wait and give-up, and where a
// zoom is taken back.
#include "app_fixture.h"

#include <string.h>

#include "app/app_display.h"
#include "app/app_image_prefs.h"
#include "app/app_prec.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/mw.h"

using namespace apptest;

namespace {

// The stand-in: logs the commands, answers the zoom state with a move
// running for the first `running_reads` reads at `ratio`.
struct sensor_log {
  // Each entry keeps the command and its first parameter; the second parameter is dropped. An
  // address passed as the parameter is kept as a number, so a test can follow it later.
  std::vector<std::pair<mw_cmd_t, int32_t>> sent;
  int running_reads = 0;
  uint16_t ratio = 0;
  int state_reads = 0;
} fake;

int fake_func(mw_cmd_t cmd, int32_t p1, int32_t)
{
  fake.sent.push_back({cmd, p1});
  if (cmd == MW_IMG_SENSOR_CMD8A5) {
    // The parameter carries the address of the caller's state buffer as a 32-bit integer. Going
    // through uint32_t first keeps an address with the top bit set from being sign-extended when
    // pointers are wider than 32 bits.
    auto *s = reinterpret_cast<uint8_t *>(uintptr_t(uint32_t(p1)));
    fake.state_reads++;
    s[0] = 0;
    // The count is raised before this comparison, so with running_reads = 3 the reads 1, 2 and 3
    // report a move and read 4 is the first to report a standstill.
    s[1] = fake.state_reads <= fake.running_reads ? 1 : 0;
    // The ratio goes out low byte first: 5 becomes the bytes 5 and 0.
    s[2] = uint8_t(fake.ratio);
    s[3] = uint8_t(fake.ratio >> 8);
  }
  return 0;
}
const mw_ops7_t FAKE_SENSOR = {nullptr, {}, fake_func, nullptr};

void install()
{
  fake = {};
  mw_ctx.sensor_img = &FAKE_SENSOR;
}

// The arguments sent with one command, in order. Only the low byte is kept and read as signed, so
// 0xE0 and -32 compare equal; an argument outside -128..127 would not survive this.
std::vector<int32_t> values_of(mw_cmd_t cmd)
{
  std::vector<int32_t> v;
  for (auto &[c, a] : fake.sent)
    if (c == cmd)
      v.push_back(int32_t(int8_t(a)));
  return v;
}

int count_of(mw_cmd_t cmd) { return int(values_of(cmd).size()); }

TEST(AppEvZoom, EachExposureIndexSendsItsCompensation)
{
  run([] {
    install();
    // Runs one past the last index on purpose: 0..12 give the thirteen values below and 13 must
    // add none.
    for (uint32_t i = 0; i <= 13; i++)
      app_set_ev_bias(i);
    // Index 6 is the neutral middle and the values mirror around it, 16 for every three indexes
    // with thirds rounded: index 7 gives 5 (5.33), index 8 gives 11 (10.67), index 9 gives 16.
    EXPECT_EQ(values_of(MW_IMG_SENSOR_CMD861),
              (std::vector<int32_t>{-32, -27, -21, -16, -11, -5, 0, 5, 11, 16, 21, 27, 32}))
        << "index 13 sends nothing";
    mw_ctx.sensor_img = nullptr;
  });
}

// The right key in REC and PREC: nothing while the EV key is off (the key
// still taken), the next index while it is on, 12 wrapping to 0.
TEST(AppEvZoom, TheRightKeyStepsTheCompensationWhileTheEvKeyIsOn)
{
  const uint32_t RIGHT = HMI_EV_KEY_PRESS(HMI_KEY_R);
  struct app_case {
    const char *name;
    app_desc_t *app;
    uint8_t *ev_key;
  } apps[] = {{"REC", &rec_app, &rec_app_state.ev_key}, {"PREC", &prec_app, &prec_app_state.ev_key}};
  for (auto &a : apps) {
    SCOPED_TRACE(a.name);
    run([&] {
      install();
      ASSERT_EQ(afw_init(), 0);
      // The application is made current by hand instead of being started, so the log holds only
      // what the key handler sends.
      afw_ctx.current = a.app;
      *a.ev_key = 0;
      sys_status.exposure_index = 6;
      EXPECT_NE(exec_msg_handler(a.app, RIGHT), 0) << "the key is taken";
      EXPECT_EQ(sys_status.exposure_index, 6);
      EXPECT_EQ(count_of(MW_IMG_SENSOR_CMD861), 0);
      *a.ev_key = 1;
      (void)exec_msg_handler(a.app, RIGHT);
      // The press before moved index 6 to 7 and sent 5. Starting now from 12, the next press has
      // to wrap to 0, which sends -32; the list checked below holds exactly these two.
      sys_status.exposure_index = 12;
      (void)exec_msg_handler(a.app, RIGHT);
      EXPECT_EQ(sys_status.exposure_index, 0);
      EXPECT_EQ(values_of(MW_IMG_SENSOR_CMD861), (std::vector<int32_t>{5, -32}));
      afw_ctx.current = nullptr;
      mw_ctx.sensor_img = nullptr;
    });
  }
}

// The limit falls between the third and fourth rows: with 10 running reads the 11th sees the zoom
// at rest and the result is 0, with 11 the 11th still sees a move and the result is -1. A longer
// move costs no further reads.
TEST(AppEvZoom, TheZoomStopWaitsForTheMoveAndGivesUpAfterElevenReads)
{
  const struct {
    int running_reads;
    int result, reads;
    bool gave_up;
  } rows[] = {{0, 0, 1, false}, {3, 0, 4, false}, {10, 0, 11, false}, {11, -1, 11, true}, {50, -1, 11, true}};
  for (auto r : rows) {
    run([&] {
      install();
      sys_status.zoom_present = 1;
      fake.running_reads = r.running_reads;
      // The log is searched from this position on, so text printed earlier cannot satisfy the
      // check.
      size_t from = ring().size();
      EXPECT_EQ(app_check_dzoom_stop(), r.result) << r.running_reads;
      EXPECT_EQ(fake.state_reads, r.reads) << r.running_reads;
      EXPECT_EQ(ring().find("Something wrong in the dzoom stop, abort", from) != std::string::npos,
                r.gave_up);
      mw_ctx.sensor_img = nullptr;
    });
  }
  run([] {
    install();
    sys_status.zoom_present = 0;
    // A move this long would end in -1 if the state were read, so the result 0 shows that the
    // absent zoom is decided first.
    fake.running_reads = 50;
    EXPECT_EQ(app_check_dzoom_stop(), 0);
    EXPECT_EQ(fake.state_reads, 0) << "no zoom: nothing read";
    mw_ctx.sensor_img = nullptr;
  });
}

TEST(AppEvZoom, TheZoomIsTakenBackWhereTheModeOrOutputKeepsNone)
{
  enum { LCD = 0, TV = 1, HDMI = 2 };
  // Each row differs from a neighbour in one or two conditions, so that capture class, mode,
  // output and component flag can be told apart. Class 1 in mode 2 resets while class 2 in the
  // same mode does not.
  const struct {
    const char *what;
    uint16_t ratio;
    uint8_t capture_class;
    uint32_t mode;
    int hd_word;  // the sensor display mode's word, -1 a non-HD one
    uint8_t output, component;
    bool reset;
  } rows[] = {
      {"REC in mode 2", 5, 1, 2, -1, LCD, 0, true},
      {"PREC's class in mode 2 on the LCD", 5, 2, 2, -1, LCD, 0, false},
      {"REC in mode 8", 5, 1, 8, -1, LCD, 0, false},
      {"an HD sensor mode on HDMI", 5, 2, 8, APP_DID_HD2, HDMI, 0, true},
      {"an HD sensor mode on a component TV", 5, 2, 8, APP_DID_HD1, TV, 1, true},
      {"an HD sensor mode on composite", 5, 2, 8, APP_DID_HD3, TV, 0, false},
      {"an HD sensor mode on the LCD in mode 2", 5, 2, 2, APP_DID_HD3, LCD, 0, true},
      {"a non-HD sensor mode on HDMI", 5, 2, 8, -1, HDMI, 0, false},
      {"mode 26", 5, 2, 26, -1, LCD, 0, true},
      {"no ratio: nothing", 0, 1, 2, -1, LCD, 0, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    run([&] {
      install();
      app_display_ids_setup();
      sys_status.zoom_present = 1;
      sys_status.zoom_active = 1;
      fake.ratio = r.ratio;
      fake.running_reads = 3;  // the ratio read and two of the wait see the move
      app_pref_set8(PREF_CAPTURE_CLASS, r.capture_class);
      app_pref_set32(PREF_MODE, r.mode);
      // The mode's word is looked up after app_display_ids_setup() has run and is cut to the eight
      // bits compared here. 0x77 is the input used for the rows without an HD mode.
      sys_status.vin_mode = r.hd_word < 0 ? 0x77 : uint8_t(app_display_ids[r.hd_word]);
      sys_status.display_output = r.output;
      sys_status.component = r.component;
      app_dzoom_reset();
      EXPECT_EQ(count_of(MW_IMG_SENSOR_CMD8A6), r.reset ? 1 : 0);
      // Read 1 fetches the ratio, reads 2 and 3 still see the move and read 4 sees it ended, hence
      // 1 + 3. The wait takes place even in rows that send no reset; with ratio 0 the number of
      // reads is left open.
      if (r.ratio) {
        EXPECT_EQ(fake.state_reads, 1 + 3) << "the ratio, then the wait for the stop";
      }
      // The flag is cleared in every row, also where no reset command goes out.
      EXPECT_EQ(sys_status.zoom_active, 0);
      mw_ctx.sensor_img = nullptr;
    });
  }
}

}  // namespace

namespace {

// The picture rows of the preferences: each value's command word and
// argument; out-of-row values and the external decoder's input send nothing.
TEST(AppEvZoom, ThePicturePreferencesReachTheImagePipeline)
{
  const struct {
    const char *what;
    uint32_t pref;
    uint8_t value;
    void (*apply)(void);
    mw_cmd_t cmd;
    int32_t arg;  // -1: nothing sent
  } rows[] = {
      {"effect", 0x44, 3, app_apply_digital_effect, MW_IMG_SENSOR_CMD833, 3},
      {"contrast standard", 0x45, 0, app_apply_contrast, MW_IMG_SENSOR_CMD830, 0x40},
      {"contrast hard", 0x45, 1, app_apply_contrast, MW_IMG_SENSOR_CMD830, 0x58},
      {"contrast soft", 0x45, 2, app_apply_contrast, MW_IMG_SENSOR_CMD830, 0x20},
      {"contrast 3", 0x45, 3, app_apply_contrast, MW_IMG_SENSOR_CMD830, -1},
      {"sharpness standard", 0x46, 0, app_apply_sharpness, MW_IMG_SENSOR_CMD82A, 2},
      {"sharpness hard", 0x46, 1, app_apply_sharpness, MW_IMG_SENSOR_CMD82A, 3},
      {"sharpness soft", 0x46, 2, app_apply_sharpness, MW_IMG_SENSOR_CMD82A, 1},
      {"sharpness 7", 0x46, 7, app_apply_sharpness, MW_IMG_SENSOR_CMD82A, -1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // Inputs from 100 up count as the external decoder. 100 checks the bound itself and 131 a
    // value beyond it, so each row may send its argument only with input 3.
    for (uint8_t vin : {uint8_t(3), uint8_t(100), uint8_t(131)}) {
      run([&] {
        install();
        sys_status.vin_mode = vin;
        app_pref_set8(r.pref, r.value);
        r.apply();
        std::vector<int32_t> want;
        if (r.arg >= 0 && vin < 100)
          want.push_back(r.arg);
        // An empty `want` demands that this command was not sent at all, which covers both the
        // out-of-row values and the decoder inputs.
        EXPECT_EQ(values_of(r.cmd), want) << int(vin);
        mw_ctx.sensor_img = nullptr;
      });
    }
  }
}

TEST(AppEvZoom, TheBurstRecordAndTheMenusExposure)
{
  run([] {
    install();
    const std::vector<std::vector<uint8_t>> want = {
        {0, 0, 0, 0, 0, 0}, {3, 0x20, 0, 0xe0, 0, 0}, {5, 0x40, 0x20, 0, 0xe0, 0xc0}};
    for (uint8_t v = 0; v < 3; v++) {
      fake.sent.clear();
      app_pref_set8(PREF_BURST, v);
      app_apply_burst();
      ASSERT_EQ(fake.sent.size(), 1u);
      EXPECT_EQ(fake.sent[0].first, MW_IMG_SENSOR_CMD847);
      // The record is read through the logged address after app_apply_burst() has returned, so the
      // record must outlive that call; one on its stack would be gone here.
      auto *rec = reinterpret_cast<const uint8_t *>(uintptr_t(uint32_t(fake.sent[0].second)));
      EXPECT_EQ(std::vector<uint8_t>(rec, rec + 6), want[v]) << int(v);
    }
    fake.sent.clear();
    app_pref_set8(PREF_BURST, 3);
    app_apply_burst();
    EXPECT_TRUE(fake.sent.empty());
    // The EV item stores 0..12 at 0x66: applied and kept in sys_status.
    app_pref_set16(0x66, 2);
    app_apply_exposure_pref();
    EXPECT_EQ(sys_status.exposure_index, 2);
    EXPECT_EQ(values_of(MW_IMG_SENSOR_CMD861), std::vector<int32_t>{-21});
    mw_ctx.sensor_img = nullptr;
  });
}

}  // namespace

namespace {

// The display switch takes a zoom back unless the application is busy.
TEST(AppEvZoom, TheDisplaySwitchResetsTheZoomUnlessTheApplicationIsBusy)
{
  for (bool busy : {false, true}) {
    run([&] {
      install();
      ASSERT_EQ(afw_init(), 0);
      app_display_ids_setup();
      sys_status.zoom_present = 1;
      sys_status.zoom_active = 1;
      // Any ratio but 0 will do, since a zero ratio has nothing to take back. Class 1 in mode 2 on
      // output 0 is a case that resets, which leaves the busy flag as the only difference between
      // the two passes.
      fake.ratio = 9;
      app_pref_set8(PREF_CAPTURE_CLASS, 1);
      app_pref_set32(PREF_MODE, 2);
      sys_status.display_output = 0;
      afw_set_busy(busy ? 1 : 0);
      (void)app_change_display(app_display_ids[APP_DID_SENSOR_DEFAULT]);
      EXPECT_EQ(count_of(MW_IMG_SENSOR_CMD8A6), busy ? 0 : 1) << busy;
      EXPECT_EQ(sys_status.zoom_active, busy ? 1 : 0) << busy;
      afw_set_busy(0);
      mw_ctx.sensor_img = nullptr;
    });
  }
}

// The flicker preference as the first byte of the pipeline's parameter
// record: the record read, changed in its first byte only and written back;
// nothing while the decoder is the input; a record that cannot be read is
// not written.
TEST(AppEvZoom, TheFlickerPreferenceGoesIntoTheImageRecord)
{
  static uint8_t held[24];
  static int read_rc;
  static const mw_ops7_t RECORD_SENSOR = {nullptr,
                                          {},
                                          [](mw_cmd_t cmd, int32_t p1, int32_t) {
                                            fake.sent.push_back({cmd, p1});
                                            auto *r = reinterpret_cast<uint8_t *>(uintptr_t(uint32_t(p1)));
                                            if (cmd == MW_IMG_SENSOR_CMD859 && read_rc == 0)
                                              memcpy(r, held, sizeof held);
                                            if (cmd == MW_IMG_SENSOR_CMD858)
                                              memcpy(held, r, sizeof held);
                                            // Only the record's read can fail. On failure the
                                            // caller's buffer is left untouched, and a write
                                            // always reports success.
                                            return cmd == MW_IMG_SENSOR_CMD859 ? read_rc : 0;
                                          },
                                          nullptr};
  run([] {
    fake = {};
    mw_ctx.sensor_img = &RECORD_SENSOR;
    // Gives each byte its own value, 0xa0 to 0xb7, so a shifted, cleared or partly copied record
    // shows up at the byte concerned.
    for (int i = 0; i < 24; i++)
      held[i] = uint8_t(0xa0 + i);
    read_rc = 0;
    app_set_image_pref(1);
    EXPECT_EQ(app_pref_get8(PREF_FLICKER), 1);
    EXPECT_EQ(held[0], 1);
    for (int i = 1; i < 24; i++)
      EXPECT_EQ(held[i], uint8_t(0xa0 + i)) << i;
    // A second value proves the byte is replaced, not combined with the old one: 1 followed by 2
    // must give 2, not 3.
    app_set_image_pref(2);
    EXPECT_EQ(held[0], 2);
    fake.sent.clear();
    sys_status.vin_mode = 102;
    app_set_image_pref(1);
    EXPECT_TRUE(fake.sent.empty()) << "the decoder's input";
    EXPECT_EQ(held[0], 2);
    // Back to an input below 100, so that the failing read alone can be what keeps the record from
    // being written.
    sys_status.vin_mode = 1;
    read_rc = -1;
    size_t from = ring().size();
    app_apply_image_pref();
    EXPECT_EQ(count_of(MW_IMG_SENSOR_CMD858), 0);
    EXPECT_NE(ring().find("the image preference record cannot be read", from), std::string::npos);
    mw_ctx.sensor_img = nullptr;
  });
}

}  // namespace
