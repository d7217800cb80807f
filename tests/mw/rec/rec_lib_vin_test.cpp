// The recorder library's encode size, video-input rate codes, fades, frame
// divider and OSD blending areas, reached through the A/V recorder's
// parameter commands after the middleware's start-up.
#include <string>

#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"
#include "mw/mw_fixture.h"
#include "mw/rec/rec_lib.h"
#include "mw/start/mw_start.h"
#include "iav/api/dsp_api.h"
#include "iav/boot/dsp_boot.h"
#include "iav/iav_state.h"

namespace {

TEST(RecLibVin, H264RateCodesOfTheInputsCodes)
{
  struct rate_case {
    uint32_t code;
    int interlaced;
    uint32_t h264;
  };
  // Input codes 0 and 1 are the 30000/1001 and 60000/1001 families; the
  // H.264 records code them interlaced (0, 2) or progressive (1, 3).
  const rate_case cases[] = {{0, 1, 0}, {0, 0, 1}, {1, 1, 2}, {1, 0, 3}, {25, 0, 25}, {50, 1, 50}, {2, 0, 2}};
  for (const rate_case &c : cases) {
    EXPECT_EQ(rec_h264_rate_of_vin(c.code, c.interlaced), c.h264) << c.code << " " << c.interlaced;
    // The record's code and the frame-rate table agree on the family.
    if (c.code < 2) {
      EXPECT_NEAR(rec_frame_rate_lut(c.h264), c.code ? 60000.0 / 1001 : 30000.0 / 1001, 1e-9);
    }
  }
}

struct settings {
  rec_preview_t pre{};
  rec_fmt_settings_t fmt{};
  rec_size_t size{};
  uint8_t mode = 0;
  uint16_t fade_in = 0, fade_out = 0, gain = 0;
  rec_raw_set_t raw[4]{};
  int blend_beyond = 0, blend_mode2 = 0;
  std::string log;
};

TEST(RecLibVin, EncodeSizeFadesDividerAndBlendingThroughTheCommands)
{
  settings s;
  ASSERT_EQ(mwtest::run([&] {
              ASSERT_EQ(mw_init(), 0);
              rec_av_ctx_t *c = rec_av_get(0);
              ASSERT_NE(c, nullptr);
              int32_t av = mw_impl_ids.rec_inst[0];  // the A/V recorder's client
              rec_enc_config_t cfg = {};
              cfg.type = 1;
              cfg.width = 1920;
              cfg.height = 1080;
              cfg.rate = 0x85;  // a low index with the flag: field coding
              ASSERT_EQ(mw_rec_cmd(0xba00200au, av, mw_cmd_arg(&cfg)), 0);
              s.pre = *c->preview;
              s.fmt = c->fmt[0];
              s.size = c->size[0];
              s.mode = c->h264_setup[0].mode;
              // Fades at 30000/1001: one second is 29 pictures.
              c->h264_setup[0].vout_frame_rate = 1;
              const uint32_t in[2] = {0x80, 1000}, out[2] = {0x40, 500};
              ASSERT_EQ(mw_rec_cmd(0xba002017u, av, mw_cmd_arg(in)), 0);
              ASSERT_EQ(mw_rec_cmd(0xba002018u, av, mw_cmd_arg(out)), 0);
              s.fade_in = c->fade->in_frames;
              s.fade_out = c->fade->out_frames;
              s.gain = c->h264_setup[0].initial_fade_in_gain;
              // The frame divider from the input's rate and the asked one.
              struct div_case {
                uint8_t vin_code;
                uint32_t value, rate;
              };
              const div_case divs[4] = {{1, 7, 0}, {1, 7, 10}, {1, 2, 60}, {3, 2, 15}};
              for (int i = 0; i < 4; i++) {
                c->h264_setup[0].vin_frame_rate = divs[i].vin_code;
                const uint32_t req[2] = {divs[i].value, divs[i].rate};
                ASSERT_EQ(mw_rec_cmd(0xba002041u, av, mw_cmd_arg(req)), 0);
                s.raw[i] = *c->raw_set;
              }
              // Blending areas: on the 1920 x 1080 video an area reaching
              // below the picture is refused, one inside is sent.
              ASSERT_EQ(mw_rec_cmd(0xba002058u, av, 1), 0);
              rec_blend_area_t a = {};
              a.number = 1;
              a.mode = 1;
              a.count = 1;
              a.sub[0] = {1600, 1003, 320, 80, 0, 0xc4000000u};  // 1002 once bit 0 is cleared
              s.blend_beyond = mw_rec_cmd(0xba002059u, av, mw_cmd_arg(&a));
              a.sub[0].y = 1000;
              (void)mw_rec_cmd(0xba002059u, av, mw_cmd_arg(&a));
              a.mode = 2;
              s.blend_mode2 = mw_rec_cmd(0xba002059u, av, mw_cmd_arg(&a));
              a.mode = 0;
              (void)mw_rec_cmd(0xba002059u, av, mw_cmd_arg(&a));
              s.log = mwtest::ring();
            }),
            0);
  // 1080 lines are coded as 1088; the movie's own size stays 1080.
  EXPECT_EQ(s.pre.main_w, 1920);
  EXPECT_EQ(s.pre.encode_w, 1920);
  EXPECT_EQ(s.pre.main_h, 1088);
  EXPECT_EQ(s.pre.encode_h, 1088);
  EXPECT_EQ(s.fmt.width, 1920);
  EXPECT_EQ(s.fmt.height, 1080);
  EXPECT_EQ(s.size.width, 1920);
  EXPECT_EQ(s.size.height, 1080);
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.fade_in, 29);
  EXPECT_EQ(s.fade_out, 14);
  EXPECT_EQ(s.gain, 0x80);
  EXPECT_EQ(s.raw[0].mode, 0xffffffffu);
  EXPECT_EQ(s.raw[0].divider, 0u);
  EXPECT_EQ(s.raw[0].raw_flag, 1);
  EXPECT_EQ(s.raw[1].mode, 7u);
  EXPECT_EQ(s.raw[1].divider, 3u);  // 30 / 10
  EXPECT_EQ(s.raw[2].divider, 1u);  // 30 / 60 is at least 1
  EXPECT_EQ(s.raw[3].divider, 4u);  // 60 / 15
  EXPECT_EQ(s.blend_beyond, -1) << s.log;
  EXPECT_EQ(s.blend_mode2, -1);
  EXPECT_NE(s.log.find("offset_y 1002 + height 80 > encode_h 1080"), std::string::npos) << s.log;
  // The area inside and the cleared table reach the DSP's command path (not
  // booted here, so they answer -1), the refused ones never.
  size_t sent = 0;
  for (size_t at = 0; (at = s.log.find("cmd 0x4013", at)) != std::string::npos; at++)
    sent++;
  EXPECT_EQ(sent, 2u) << s.log;
  EXPECT_NE(s.log.find("ERR: blending mode 2 in av_pipeline is not allowed!"), std::string::npos);
}

// Applying the pre-processing record: in decode mode the field input and
// the no-flush bit go; a picture-in-picture value on the panel doubles the
// height the DSP is given while the record keeps the shown one; a source of
// kind 6 is previewed at most as wide as its input. The DSP's copy is the
// record the operation API last sent (its default list collects it).
TEST(RecLibVin, PreprocessingForDecodeModePictureInPictureAndNarrowSources)
{
  struct preproc_case {
    uint32_t dsp_mode;
    uint8_t source;
    uint16_t pip, preview_w;
    // record after the call, and the height the DSP was given
    uint8_t mode2, preview_format;
    uint16_t rec_w, rec_h, sent_h;
  };
  const preproc_case cases[] = {
      {ENCODE_MODE, 0, 0, 960, 1, 0x81, 960, 540, 540},   // nothing to change
      {DECODE_MODE, 0, 0, 960, 0, 0x01, 960, 540, 540},   // field input and no-flush cleared
      {ENCODE_MODE, 0, 2, 960, 1, 0x81, 960, 540, 1080},  // picture-in-picture: twice the height
      {ENCODE_MODE, 6, 0, 960, 1, 0x81, 720, 540, 540},   // kind 6 wider than its 720 input
      {ENCODE_MODE, 6, 0, 640, 1, 0x81, 640, 540, 540},   // kind 6 within its input
      {ENCODE_MODE, 3, 0, 960, 1, 0x81, 960, 540, 540},   // another kind keeps its width
  };
  for (const preproc_case &k : cases) {
    rec_preview_t got{};
    video_preproc_t sent{};
    ASSERT_EQ(mwtest::run([&] {
                ASSERT_EQ(mw_init(), 0);
                rec_av_ctx_t *c = rec_av_get(0);
                ASSERT_NE(c, nullptr);
                rec_preview_t &p = *c->preview;
                p.input_format = k.source;
                p.mode2 = 1;
                p.preview_format = 0x81;
                p.vin_frame_rate = 0;
                p.vidcap_w = 720;
                p.vidcap_h = 480;
                p.main_w = p.encode_w = 720;
                p.main_h = p.encode_h = 480;
                p.pip = k.pip;
                p.preview_w = k.preview_w;
                p.preview_h = 540;
                uint32_t mode = iav_get_dsp_mode();
                uint32_t def = dsp_ctl.default_cfg_on;
                iav_set_dsp_mode(k.dsp_mode);
                dsp_ctl.default_cfg_on = 1;
                dsp_api_video.last_preproc = nullptr;
                (void)rec_set_video_preproc(c);
                if (dsp_api_video.last_preproc != nullptr)
                  sent = *static_cast<const video_preproc_t *>(dsp_api_video.last_preproc);
                dsp_ctl.default_cfg_on = def;
                iav_set_dsp_mode(mode);
                got = p;
              }),
              0);
    SCOPED_TRACE(testing::Message() << "mode " << k.dsp_mode << " source " << int(k.source) << " pip "
                                    << k.pip << " preview " << k.preview_w);
    EXPECT_EQ(got.mode2, k.mode2);
    EXPECT_EQ(got.preview_format, k.preview_format);
    EXPECT_EQ(got.preview_w, k.rec_w);
    EXPECT_EQ(got.preview_h, k.rec_h);
    EXPECT_EQ(sent.preview_w, k.rec_w);
    EXPECT_EQ(sent.preview_h, k.sent_h);
  }
}

}  // namespace
