// VEXA_YUVIMG: the exact monitor, recorder and decoder calls of each command
// and state event, the description of the input picture, and the refusals.
#include <string.h>

#include <string>
#include <vector>

#include "chip/vin.h"
#include "iav/boot/dsp_boot.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img.h"
#include "mw/mw_monitor.h"
#include "mw/rec/rec.h"
#include "mw/start/mw_start.h"
#include "platform/bus/io.h"
#include "img_fakes.h"
#include "mw/mw_fixture.h"

using imgtest::sent;

namespace {

// The fakes are installed with this id, and every 'M' entry in the expected logs carries it as the
// monitor addressed.
constexpr int32_t MON = 0;  // the YUV signal monitor's id after start-up

// A decoder table whose record 3 has every field set, and record 5 asks for
// the halved width.
void fill_table(uint8_t *t)
{
  // Records lie IMG_YUV_MODE_REC_SIZE bytes apart and are picked by mode, which is the input code
  // less 100: code 103 reaches this record and code 105 the one filled below.
  uint8_t *r = t + 3 * IMG_YUV_MODE_REC_SIZE;
  r[0] = 0x21;  // format code
  // Zero here keeps the width whole, so record 3 is described as 1440 wide; record 5 has 1 in this
  // byte and comes out as 720.
  r[1] = 0;
  r[2] = 0x42;
  r[3] = 0x43;
  r[4] = 0x44;
  // The value 0x1234 at offset 18 is expected in two places: as extra in the description and in
  // the video input's register after code 103.
  const uint16_t w = 1440, h = 576, extra = 0x1234;
  memcpy(r + 14, &w, 2);
  memcpy(r + 16, &h, 2);
  memcpy(r + 18, &extra, 2);
  r = t + 5 * IMG_YUV_MODE_REC_SIZE;
  // Offset 18 is left unwritten for this record, and the case with code 105 expects 0 in the video
  // input's register.
  r[0] = 0x07;
  r[1] = 1;
  memcpy(r + 14, &w, 2);
  memcpy(r + 16, &h, 2);
}

// Both parameters default to 0, which suits the commands that take none; an output pointer travels
// in p1 after mw_cmd_arg has turned it into an integer.
int yuv(mw_cmd_t cmd, int32_t p1 = 0, int32_t p2 = 0) { return mw_yuvimg_cmd(cmd, p1, p2); }

// Called first inside the function given to mwtest::run. The table filler has to be in place
// before an input is configured, because the expected register, boot option and description values
// come from its records.
void set_up()
{
  mw_init();
  imgtest::install_fakes(MON);
  imgtest::vdec.fill = fill_table;
}

}  // namespace

// All cases run in a single mwtest::run. The calls, the answer and the mode are gathered per case,
// and most of the checking is done after the run has ended.
TEST(ImgYuv, CommandsAndStateEventsSendTheirSequences)
{
  struct yuv_case {
    const char *what;
    mw_cmd_t cmd;
    int32_t p1, p2;
    std::vector<sent> expect;
    int rc;
    uint32_t mode_after;  // 0xff: none
  };
  const yuv_case cases[] = {
      {"bind: stop, the mode and its parameter, start",
       MW_IMG_YUV_BIND_MONITOR,
       MON,
       0,
       {{'M', MW_MON_STOP, MON, 0},
        {'M', MW_MON_SET, MON, int32_t(MW_MON_YUV_MODE), 3},
        {'M', MW_MON_SET, MON, int32_t(MW_MON_YUV_INPUT), 2},
        {'M', MW_MON_START, MON, 0}},
       0,
       3},
      {"event 0: stop the monitor, no mode, tell the recorder",
       MW_IMG_YUV_STATE_EVENT,
       0,
       0,
       {{'M', MW_MON_STOP, MON, 0}, {'R', MW_REC_NOTIFY_YUV_EVENT0, 0, 0}},
       0,
       0xff},
      {"event 1: tell the recorder, start the monitor",
       MW_IMG_YUV_STATE_EVENT,
       1,
       0,
       {{'R', MW_REC_NOTIFY_YUV_EVENT1, 0, 0}, {'M', MW_MON_START, MON, 0}},
       0,
       3},
      {"event 2", MW_IMG_YUV_STATE_EVENT, 2, 0, {{'R', MW_REC_NOTIFY_YUV_EVENT2, 0, 0}}, 0, 3},
      {"event 3 changes nothing", MW_IMG_YUV_STATE_EVENT, 3, 0, {}, 0, 3},
      {"event 4", MW_IMG_YUV_STATE_EVENT, 4, 0, {{'R', MW_REC_NOTIFY_YUV_EVENT4, 0, 0}}, 0, 3},
      {"event 5", MW_IMG_YUV_STATE_EVENT, 5, 0, {{'R', MW_REC_NOTIFY_YUV_EVENT5, 0, 0}}, 0, 3},
      {"reset the mode", MW_IMG_YUV_RESET_MODE, 0, 0, {}, 0, 0xff},
  };
  // What one command left behind, copied out so that it can be compared with the case of the same
  // index later.
  struct outcome {
    std::vector<sent> log;
    int rc;
    uint32_t mode;
  };
  std::vector<outcome> got;
  outcome unbound{};
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              for (const yuv_case &c : cases) {
                // Every case starts from mode 3 with parameter 2, the monitor bound.
                ASSERT_EQ(vexa_yuvimg_config_input(103, 2), 0);
                // Configuring the input sends its own stop, decoder, parameter and start calls;
                // they are dropped here so that the log holds just what the command under test
                // sends.
                imgtest::log.clear();
                outcome o;
                o.rc = yuv(c.cmd, c.p1, c.p2);
                // The log is copied before the mode is read back, so that reading it cannot add to
                // what is compared.
                o.log = imgtest::log;
                EXPECT_EQ(yuv(MW_IMG_YUV_GET_MODE, mw_cmd_arg(&o.mode)), 0);
                got.push_back(o);
              }
              // Without a bound monitor event 0 only resets the mode and tells
              // the recorder.
              ASSERT_EQ(yuv(MW_IMG_YUV_BIND_MONITOR, int32_t(IMG_YUV_MONITOR_NONE)), 0);
              // Drops whatever the bind to IMG_YUV_MONITOR_NONE may have logged; what follows
              // belongs to event 0 alone.
              imgtest::log.clear();
              unbound.rc = yuv(MW_IMG_YUV_STATE_EVENT, 0);
              unbound.log = imgtest::log;
              (void)yuv(MW_IMG_YUV_GET_MODE, mw_cmd_arg(&unbound.mode));
            }),
            0);
  // A failing ASSERT inside the lambda leaves the lambda but not the test, so got may be short.
  // Checking the size first keeps a shortened run from passing on the cases it did reach.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    imgtest::expect_log(got[i].log, cases[i].expect);
    EXPECT_EQ(got[i].rc, cases[i].rc);
    EXPECT_EQ(got[i].mode, cases[i].mode_after);
  }
  // Compared with the bound case of event 0, the stop of the monitor is gone while the recorder is
  // still told.
  imgtest::expect_log(unbound.log, {{'R', MW_REC_NOTIFY_YUV_EVENT0, 0, 0}});
  EXPECT_EQ(unbound.rc, 0);
  EXPECT_EQ(unbound.mode, 0xffu);
}

// Each case configures one input and checks five effects: the calls in order, the stored mode and
// parameter, the video input's register, the boot option and the printed text.
TEST(ImgYuv, InputConfigurationProgramsDecoderInputAndMonitor)
{
  struct config_case {
    const char *what;
    int32_t code, param;
    uint32_t dsp_mode;
    int decoder_rc;
    int rc;
    uint32_t mode;  // stored afterwards
    std::vector<sent> expect;
    uint16_t reg28;
    uint8_t boot_option;
    const char *text;
  };
  // Every sequence begins with this stop, so the monitor is not running while the decoder and its
  // own parameters change.
  const auto stop = sent{'M', MW_MON_STOP, MON, 0};
  const auto start = sent{'M', MW_MON_START, MON, 0};
  auto params = [](int32_t mode, int32_t param) {
    return std::vector<sent>{{'M', MW_MON_SET, MON, int32_t(MW_MON_YUV_MODE), mode},
                             {'M', MW_MON_SET, MON, int32_t(MW_MON_YUV_INPUT), param}};
  };
  // Builds the common order: stop, decoder, the monitor's mode and parameter, then the start if
  // the monitor is to run again. With (3, 2, false) that is four calls, with true five.
  auto seq = [&](int32_t mode, int32_t param, bool started) {
    std::vector<sent> v = {stop, {'D', 0, mode, param, 0}};
    for (const sent &s : params(mode, param))
      v.push_back(s);
    if (started)
      v.push_back(start);
    return v;
  };
  // A decoder answer of 0 or more is passed on (5 stays 5), a negative one becomes -1 (so does
  // -3). Code 140 still reaches the decoder as mode 40, but the monitor is given 0xff and 0xff is
  // stored.
  const config_case cases[] = {
      {"encode mode: the monitor restarts", 103, 2, 0, 5, 5, 3, seq(3, 2, true), 0x1234, 0x21, nullptr},
      {"decode mode: the monitor stays stopped", 103, 2, 1, 0, 0, 3, seq(3, 2, false), 0x1234, 0x21, nullptr},
      {"code 100 is mode 0", 100, 0, 0, 0, 0, 0, seq(0, 0, true), 0, 0, nullptr},
      {"a failing decoder: -1, the mode kept", 105, 4, 0, -3, -1, 5, seq(5, 4, true), 0, 0x07,
       "VEXA_YUVIMG: init_yuv_device() fail"},
      {"a code beyond the table keeps no mode",
       140,
       1,
       0,
       -1,
       -1,
       0xff,
       {stop,
        {'D', 0, 40, 1, 0},
        {'M', MW_MON_SET, MON, int32_t(MW_MON_YUV_MODE), 0xff},
        {'M', MW_MON_SET, MON, int32_t(MW_MON_YUV_INPUT), 1},
        start},
       0,
       0,
       "VEXA_YUVIMG: init_yuv_device() fail"},
  };
  struct outcome {
    std::vector<sent> log;
    int rc;
    uint32_t mode, param;
    uint16_t reg28;
    uint8_t boot_option;
    std::string ring;
  };
  std::vector<outcome> got;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              for (const config_case &c : cases) {
                // Set before the call, since this mode decides whether the monitor is started
                // again: 0 restarts it, 1 leaves it stopped.
                iav_set_dsp_mode(c.dsp_mode);
                imgtest::vdec.rc = c.decoder_rc;
                // The register and the boot option start from values no case expects, so an
                // expected 0 proves that the call wrote it.
                writel(VIN_BASE + VIN_REG_28, 0xffff);  // the video input's register
                dsp_ctl.boot_option = 0xee;
                imgtest::log.clear();
                // The ring keeps the text of earlier cases; remembering its length lets the substr
                // below take this call's output alone.
                size_t ring_from = mwtest::ring().size();
                outcome o;
                // The application calls the implementation's func directly.
                o.rc = img_yuv_ops.func(MW_IMG_CONFIG_INPUT, c.code, c.param);
                o.log = imgtest::log;
                (void)vexa_yuvimg_get_mode(&o.mode);
                (void)vexa_yuvimg_get_param(&o.param);
                o.reg28 = uint16_t(readl(VIN_BASE + VIN_REG_28));
                o.boot_option = dsp_ctl.boot_option;
                o.ring = mwtest::ring().substr(ring_from);
                got.push_back(o);
              }
            }),
            0);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    const config_case &c = cases[i];
    SCOPED_TRACE(c.what);
    imgtest::expect_log(got[i].log, c.expect);
    EXPECT_EQ(got[i].rc, c.rc);
    EXPECT_EQ(got[i].mode, c.mode);
    // The parameter is stored even when the call fails: code 140 leaves no mode but keeps
    // parameter 1.
    EXPECT_EQ(got[i].param, uint32_t(c.param));
    EXPECT_EQ(got[i].reg28, c.reg28);
    EXPECT_EQ(got[i].boot_option, c.boot_option);
    // Without an expected text the call must print nothing at all, not merely lack the failure
    // message.
    if (c.text)
      EXPECT_NE(got[i].ring.find(c.text), std::string::npos) << got[i].ring;
    else
      EXPECT_EQ(got[i].ring, "");
  }
}

TEST(ImgYuv, DescriptionOfTheInputPicture)
{
  img_yuv_desc_t full{}, halved{}, none{};
  int rc_none = 0;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              imgtest::vdec.rc = 0;
              ASSERT_EQ(vexa_yuvimg_config_input(103, 0), 0);
              // Filled with 0xaa beforehand, so a field that the command left alone could not pass
              // for a zero or a table value.
              memset(&full, 0xaa, sizeof full);
              ASSERT_EQ(yuv(MW_IMG_YUV_DESCRIBE, mw_cmd_arg(&full)), 0);
              ASSERT_EQ(vexa_yuvimg_config_input(105, 0), 0);
              ASSERT_EQ(yuv(MW_IMG_YUV_DESCRIBE, mw_cmd_arg(&halved)), 0);
              ASSERT_EQ(yuv(MW_IMG_YUV_RESET_MODE), 0);
              memset(&none, 0xaa, sizeof none);
              rc_none = yuv(MW_IMG_YUV_DESCRIBE, mw_cmd_arg(&none));
            }),
            0);
  EXPECT_EQ(full.format, 0x21);
  EXPECT_EQ(full.b1, 0x42);
  EXPECT_EQ(full.b2, 0x43);
  EXPECT_EQ(full.b5, 0x44);
  EXPECT_EQ(full.zero6, 0);
  // Every size pair in the description repeats the same picture size.
  for (auto &pair : full.size) {
    EXPECT_EQ(pair[0], 1440);
    EXPECT_EQ(pair[1], 576);
  }
  EXPECT_EQ(full.extra, 0x1234);
  EXPECT_EQ(full.zero, 0u);
  // Byte 1 of 1: the width is halved.
  for (auto &pair : halved.size) {
    // 1440 / 2 = 720; the height of 576 is not touched by the halving.
    EXPECT_EQ(pair[0], 720);
    EXPECT_EQ(pair[1], 576);
  }
  // No mode: nothing described.
  EXPECT_EQ(rc_none, 0);
  const img_yuv_desc_t zero{};
  // The whole structure is compared, so with no mode the command has to clear all the 0xaa bytes
  // while still answering 0.
  EXPECT_EQ(memcmp(&none, &zero, sizeof zero), 0);
}

TEST(ImgYuv, RefusalsAnswerMinusOneWithTheirTexts)
{
  struct refusal {
    const char *what;
    mw_cmd_t cmd;
    int32_t p1;
    const char *text;
  };
  uint32_t word = 0;
  const refusal cases[] = {
      {"set parameter", MW_IMG_YUV_SET, 7, "VEXA_YUVIMG didn't have parameter 7"},
      {"get parameter", MW_IMG_YUV_GET, 9, "VEXA_YUVIMG didn't have parameter 9"},
      {"status", MW_IMG_YUV_STATUS, 0, "VEXA_YUVIMG didn't implement status()"},
      {"an unknown command", 0xb6000020u, 0, "VEXA_YUVIMG: unknown command B6000020"},
      {"a second registration", MW_IMG_YUV_REGISTER, mw_cmd_arg(&img_yuv_ops),
       "YUV image manager has been registered."},
  };
  std::vector<std::pair<int, std::string>> got;
  uint32_t mode = 0, param = 1;
  std::string unregistered;
  int rc_unregistered = 0;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              (void)word;
              for (const refusal &c : cases) {
                // Marks the end of the ring, so each text is looked for only in what its own
                // refusal printed.
                size_t from = mwtest::ring().size();
                int rc = yuv(c.cmd, c.p1, 0);
                got.push_back({rc, mwtest::ring().substr(from)});
              }
              // The defaults of init: no mode, parameter 0; enable and disable answer 0.
              mw_ctx.yuvimg = nullptr;
              (void)vexa_yuvimg_reset_mode();
              // With no manager registered even enable is refused, although the same command
              // answers 0 once the pointer is back.
              EXPECT_EQ(yuv(MW_IMG_YUV_ENABLE), -1);
              size_t from = mwtest::ring().size();
              rc_unregistered = yuv(MW_IMG_YUV_GET_MODE, mw_cmd_arg(&mode));
              unregistered = mwtest::ring().substr(from);
              // Put back directly, because the register command refuses a second registration and
              // the tables of the module were never torn down.
              mw_ctx.yuvimg = &img_yuv_ops;
              EXPECT_EQ(yuv(MW_IMG_YUV_ENABLE), 0);
              EXPECT_EQ(yuv(MW_IMG_YUV_DISABLE), 0);
              // mode was preset to 0 and param to 1, the opposite of what is expected, so 0xff and
              // 0 must have come from these two reads.
              EXPECT_EQ(yuv(MW_IMG_YUV_GET_MODE, mw_cmd_arg(&mode)), 0);
              EXPECT_EQ(yuv(MW_IMG_YUV_GET_PARAM, mw_cmd_arg(&param)), 0);
              // A zero destination is refused instead of being written through.
              EXPECT_EQ(yuv(MW_IMG_YUV_GET_MODE, 0), -1);
            }),
            0);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i].first, -1);
    EXPECT_NE(got[i].second.find(cases[i].text), std::string::npos) << got[i].second;
  }
  EXPECT_EQ(rc_unregistered, -1);
  EXPECT_NE(unregistered.find("No YUV image manager was registered."), std::string::npos);
  EXPECT_EQ(mode, 0xffu);
  EXPECT_EQ(param, 0u);
}
