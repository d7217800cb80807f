// The video input and the preview while encoding: the input's attributes
// taken into the pre-processing and H.264 records, the encode size of a
// stream, the preview laid into the video output, and the pre-processing
// record applied to the DSP.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/boot/dsp_boot.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/img/img.h"
#include "mw/mw.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"

namespace {

constexpr uint8_t SRC_EXTERNAL = 1;
constexpr uint8_t SRC_SENSOR = 2;
constexpr uint8_t SRC_SENSOR_HD = 3;  // sensor modes 11 and 12
constexpr uint32_t EXTERNAL_FIRST = 100, EXTERNAL_LAST = 131;
constexpr uint32_t VDSP_WAIT_MS = 500;
constexpr uint16_t FULL_HD_W = 1920, NARROW_HD_W = 1440;  // 1440 wide pictures have SAR 4:3
constexpr int32_t VOUT_MAIN = 0;
constexpr int32_t VOUT_VIDEO_LAYER = 1;
constexpr uint8_t INPUT_SENSOR = 0;          // the record's source byte: the sensor path
constexpr uint8_t INPUT_UNSET = 0xff;        // the source byte as the instance's defaults leave it
constexpr uint8_t INPUT_KIND_6 = 6;          // a source whose preview may not be wider than its input
constexpr uint8_t NO_PIPELINE_FLUSH = 0x80;  // the top bit of the preview format byte

uint16_t up16(uint32_t v) { return uint16_t((v + 15) & ~15u); }

// The video input as the records take it.
struct vin_info {
  bool interlaced;
  uint32_t rate;  // the input's frame-rate code: 0 the 30000/1001, 1 the 60000/1001 family
  uint8_t aspect;
  uint16_t w, h;
};

void apply_vin(rec_av_ctx_t *c, const vin_info &in)
{
  {
    rec_lock lk(REC_LOCK_WINDOW, "rec_update_vin");
    if (!lk.held())
      return;
    rec_preview_t &p = *c->preview;
    p.vidcap_w = in.w;
    p.vidcap_h = uint16_t(in.interlaced ? 2 * in.h : in.h);
    p.input_center_x = uint32_t(p.vidcap_w) * 32768u;
    p.input_center_y = uint32_t(p.vidcap_h) * 32768u;
    p.vin_frame_rate = uint16_t(in.rate);
    p.mode2 = in.interlaced ? 1 : 0;
    if (p.main_w == 0 || p.main_h == 0) {
      p.main_w = p.encode_w = in.w;
      p.main_h = p.encode_h = up16(in.h);
    }
  }
  {
    rec_lock lk(REC_LOCK_H264_SETUP, "rec_update_vin");
    if (!lk.held())
      return;
    for (int s = 0; s < 2; s++) {
      rec_h264_setup_t &h = c->h264_setup[s];
      h.vin_frame_rate = h.vout_frame_rate = uint8_t(rec_h264_rate_of_vin(in.rate, in.interlaced));
      h.mode = in.interlaced ? 2 : 1;
    }
  }
  if (in.aspect != 0) {
    rec_lock lk(REC_LOCK_RATE, "rec_update_vin");
    if (!lk.held())
      return;
    c->fmt[0].ar_x = in.aspect == 1 ? 4 : 16;
    c->fmt[0].ar_y = in.aspect == 1 ? 3 : 9;
  }
}

// The output's state from the display manager; a device without a video
// size gives the rule's default preview.
rec_vout_state_t vout_state()
{
  display_dev_rec_t dev{};
  rec_vout_state_t vo{};
  if (mw_display_cmd(MW_DISP_GET_DEVICE, 0, mw_cmd_arg(&dev)) < 0)
    return vo;
  vo.type = uint8_t(dev.cfg.type <= uint32_t(VOUT_DEV_HDMI) ? dev.cfg.type : uint32_t(VOUT_DEV_LCD));
  vo.video_w = dev.act_w;
  vo.video_h = dev.act_h;
  vo.device_h = vo.display_h = dev.full_h;
  vo.aspect = dev.act_w * 9 == dev.act_h * 16 ? 2 : 1;
  return vo;
}

}  // namespace

uint32_t rec_mux_audio_type(uint32_t type)
{
  switch (type) {
  case 0x60: return 0x11;
  case 0x50: return 0x2000;
  case 0x70: return 1;
  default: return 0xff;
  }
}

uint32_t rec_h264_rate_of_vin(uint32_t code, int interlaced)
{
  uint32_t field = interlaced ? 1 : 2;
  return code >= 2 ? code : field + 2 * code - 1;
}

int rec_setup_vin(rec_av_ctx_t *c)
{
  img_yuv_desc_t d{};
  if (mw_sensor_img_cmd(MW_IMG_SENSOR_GET_VIN_SIZE, mw_cmd_arg(&d), 0) < 0 || d.size[0][0] == 0) {
    printk("rec_setup_vin: no video input attributes, the records stay");
    return -1;
  }
  // The mode's frames per second: 60 and above run the 60000/1001 family.
  vin_info in = {d.b1 != 0, d.b5 >= 50 ? 1u : 0u, 0, d.size[0][0], d.size[0][1]};
  apply_vin(c, in);
  return 0;
}

int rec_update_vin(rec_av_ctx_t *c, const rec_vin_attr_t *a)
{
  if (a == nullptr || a->width == 0 || a->height == 0)
    return -1;
  vin_info in = {a->a2 != 0, a->a3, uint8_t(a->value), a->width, a->height};
  apply_vin(c, in);
  return 0;
}

int rec_preview_size(uint16_t *w, uint16_t *h)
{
  img_yuv_desc_t d{};
  if (mw_sensor_img_cmd(MW_IMG_SENSOR_GET_VIN_SIZE, mw_cmd_arg(&d), 0) < 0)
    return -1;
  return rec_preview_size_of_mode(d.format, 0, d.size[0][0], d.size[0][1], w, h);
}

int rec_store_encode_settings(rec_av_ctx_t *c, int stream, const rec_enc_config_t *cfg)
{
  if (stream < 0 || stream > 1 || cfg == nullptr)
    return -1;
  rec_size_t &sz = c->size[stream];
  uint16_t w = uint16_t(cfg->width ? cfg->width : sz.width);
  uint16_t h = uint16_t(cfg->height ? cfg->height : sz.height);
  if (w == 0 || h == 0)
    return 0;
  sz.width = sz.width2 = w;
  sz.height = sz.height2 = h;
  if (stream == 0) {
    rec_lock lk(REC_LOCK_WINDOW, "rec_store_encode_settings");
    if (!lk.held())
      return -1;
    // The encoder codes whole macroblock rows: 1080 lines are 1088 cropped.
    rec_preview_t &p = *c->preview;
    p.main_w = p.encode_w = w;
    p.main_h = p.encode_h = up16(h);
    if (p.vidcap_w == 0 || p.vidcap_h == 0) {
      p.vidcap_w = w;
      p.vidcap_h = p.main_h;
      p.input_center_x = uint32_t(w) * 32768u;
      p.input_center_y = uint32_t(p.main_h) * 32768u;
    }
  }
  if (cfg->width) {
    rec_lock lk(REC_LOCK_H264_SETUP, "rec_store_encode_settings");
    if (!lk.held())
      return -1;
    uint8_t index = cfg->rate & 0x7f;
    bool flag = cfg->rate & 0x80;
    c->h264_setup[stream].mode = uint8_t(index <= 9 && flag ? 2 : 1);
  }
  c->fmt[stream].width = w;
  c->fmt[stream].height = h;
  return 0;
}

int rec_set_video_preproc(rec_av_ctx_t *c)
{
  rec_lock lk(REC_LOCK_WINDOW, "rec_set_video_preproc");
  if (!lk.held())
    return -1;
  // A 1920 main window is encoded 1440 wide unless the preview shows the
  // whole width on an output that is 1920 wide.
  rec_preview_t &p = *c->preview;
  rec_vout_state_t vo = vout_state();
  if (p.main_w == FULL_HD_W && !(p.preview_w == FULL_HD_W && vo.video_w == FULL_HD_W))
    p.main_w = p.encode_w = NARROW_HD_W;
  uint32_t mode = iav_get_dsp_mode();
  // The decoder shows whole frames: no field input, the pipeline flushed.
  if (mode == DECODE_MODE) {
    p.mode2 = 0;
    p.preview_format &= uint8_t(~NO_PIPELINE_FLUSH);
  }
  // Such a source is previewed at most as wide as it comes in (SD-only
  // encoding, which would keep the SD preview, is not a recorder setting).
  if (p.input_format == INPUT_KIND_6 && p.preview_w > p.vidcap_w)
    p.preview_w = p.vidcap_w;
  // Before the DSP runs in the encode mode, without the default list to
  // collect it, the record waits in the recorder until the preview set-up
  // applies it.
  bool running = dsp_get_cmd_area() != nullptr && (mode == ENCODE_MODE || mode == 5);
  if (!running && !dsp_default_cfg_on())
    return 0;
  static video_preproc_t rec;
  memcpy(&rec, c->preview, sizeof rec);
  rec.pad0 = 0;
  rec.pad1[0] = rec.pad1[1] = 0;
  rec.pad2 = 0;
  // Picture-in-picture on the panel: the DSP lays out two pictures of the
  // preview's height; the record keeps the shown one.
  if (vo.type == VOUT_DEV_LCD && p.pip != 0)
    rec.preview_h = uint16_t(2 * p.preview_h);
  if (set_video_preproc(&rec) != 0) {
    printk("rec_set_video_preproc: the DSP refused the pre-processing record");
    return -1;
  }
  // The sensor path starts its pipeline here. Nothing sets the source byte
  // after the defaults leave it unset, so an unset byte takes the
  // recorder's own input: else a sensor pipeline would never start (no 3A,
  // no statistics, no colour set-up on the device).
  bool sensor = rec.input_format == INPUT_SENSOR ||
                (rec.input_format == INPUT_UNSET && rec_mgr_data.input_source >= SRC_SENSOR);
  if (sensor)
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_APPLY_VIDEO_PARAMS, 0, 0);
  // A running video layer takes its frame mode and the layout again.
  if (mw_display_cmd(MW_DISP_GET_VOUT_STATE, VOUT_MAIN, VOUT_VIDEO_LAYER) > 0 &&
      mw_display_cmd(MW_DISP_HAS_OUTPUT, VOUT_MAIN, VOUT_VIDEO_LAYER) > 0) {
    display_dev_rec_t dev{};
    if (mw_display_cmd(MW_DISP_GET_DEVICE, VOUT_MAIN, mw_cmd_arg(&dev)) >= 0)
      (void)mw_display_cmd(MW_DISP_SEND_FORMAT, VOUT_MAIN, dev.fmt2 == 2 ? 0 : 1);
    (void)mw_display_cmd(MW_DISP_APPLY_DSP_SIZE, VOUT_MAIN, 0);
  }
  return 0;
}

int rec_setup_preview(rec_av_ctx_t *c)
{
  {
    rec_lock lk(REC_LOCK_WINDOW, "rec_setup_preview");
    if (!lk.held())
      return -1;
    rec_preview_req_t q{};
    q.source = rec_mgr_data.input_source == SRC_EXTERNAL ? 2 : 1;
    q.want_aspect = c->fmt[0].ar_x * 9 == c->fmt[0].ar_y * 16 ? 2 : c->fmt[0].ar_x ? 1 : 0;
    rec_vout_state_t vo = vout_state();
    rec_preview_env_t env = {rec_mgr_data.vin_mode, 0, 0};
    rec_preview_t &p = *c->preview;
    (void)rec_calc_preview_rule(&q, p.pip != 0 ? int32_t(p.pip) : -1, &vo, &env);
    p.preview_w = q.w;
    // A 1088-line main window keeps 1080 lines of preview.
    p.preview_h = p.main_h == 1088 && q.h > 1080 ? 1080 : q.h;
  }
  return rec_set_video_preproc(c);
}

int rec_set_vin_mode(uint32_t request)
{
  // The request's low byte is the mode, the next byte its argument (the
  // decoder's interface for an external input).
  uint32_t mode = request & 0xffu, arg = request >> 8 & 0xffu;
  uint8_t src = mode >= EXTERNAL_FIRST && mode <= EXTERNAL_LAST ? SRC_EXTERNAL
                : mode == 11 || mode == 12                      ? SRC_SENSOR_HD
                                                                : SRC_SENSOR;
  rec_mgr_data.input_source = src;
  if (mode == EXTERNAL_FIRST)
    return 0;
  if (mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(MW_RES_VOUT), -1) != 0)
    printk("rec_set_vin_mode: the resources were not given");
  // While encoding the DSP steps on its own timer across the switch.
  if (mode != 0 && iav_get_dsp_mode() == 0) {
    const video_timer_mode_t timer = {0, 0};
    (void)set_video_timer_mode(&timer);
    (void)rec_wait_vdsp_event(VDSP_WAIT_MS);
  }
  int rc = mw_sensor_img_cmd(MW_IMG_CONFIG_INPUT, int32_t(mode), int32_t(arg));
  // An external input's picture comes through the video decoder: the YUV
  // image configures it and the video input for the mode.
  if (src == SRC_EXTERNAL && rc >= 0)
    rc = mw_yuvimg_cmd(MW_IMG_CONFIG_INPUT, int32_t(mode), int32_t(arg));
  (void)mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(MW_RES_VOUT), 0);
  return rc < 0 ? -1 : 0;
}
