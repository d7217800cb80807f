// The Webcam application: the camcorder as a USB camera while the cable of
// a computer is in. It selects the descriptor set (the UVC 1.0 camera with
// the boot option webcam=uvc, the vendor webcam otherwise), idles the
// recorders and players and starts the video class; the class's events then
// start and stop MJPEG encoding on the PC-camera recorder as the host opens
// and closes the stream, and pass the host's picture controls to the image
// pipeline. The cable's removal stops encoding and leaves the application.
#include <string.h>

#include "app/afw.h"
#include "app/app_device.h"
#include "app/app_display.h"
#include "app/app_main_loop.h"
#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw.h"
#include "mw/mw_transit.h"
#include "mw/mw_usb.h"
#include "mw/rec/rec_ctx.h"
#include "mw/img/img_sensor.h"
#include "mw/play/mw_play.h"
#include "mw/vxp/vxp.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"
#include "usb/video/uavc.h"
#include "ui/screens/msg_box.h"
#include "ui/screens/small_screens.h"

namespace {

constexpr uint32_t EV_USB_RESET = 0x30002u, EV_USB_REMOVED = 0x30000u, EV_USB_REMOVED_2 = 0x0000000au;
constexpr uint32_t EV_SET_VIN = 0xf1000004u, EV_VOUT_ON = 0xf1000009u, EV_VOUT_OFF = 0xf100000au;
constexpr uint32_t EV_PU_SIXTH = 0xf100000fu, EV_STREAM_PARAM = 0xf100000bu, EV_PREVIEW = 0xf1000001u;
constexpr uint32_t EV_MEM_RUNOUT = 0x40060004u, EV_MODE_SWITCH = 0xf0020001u;
constexpr uint32_t APP_ENCODING = 0x2u;  // the application's status word
constexpr uint32_t ALL_IDLE = 7;
constexpr uint32_t IDLE_FLAGS = 0x10000000u, IDLE_FLAGS_STOP = 0x90080000u;
constexpr uint32_t PCCAM_FLAGS = 0x60000000u;
constexpr uint32_t PCCAM_STREAMING = 6;
constexpr int32_t PCCAM_OUTPUT_KIND = 3;
constexpr uint32_t FLOW_POLLS = 100, FLOW_POLL_MS = 100;
constexpr uint32_t STOP_SETTLE_MS = 500, PREVIEW_SETTLE_MS = 500;
constexpr uint32_t MODE_APPLIED = 5;       // webcam_setup_t word 0 once the mode was sent
constexpr uint8_t VIN_WEBCAM = 5;          // the recorder's input for the webcam's mode
constexpr uint32_t PREVIEW_MODE = 14;      // the recording mode of the preview (VGA)
constexpr uint32_t PREF_REC_STATE = 0x4b;  // the recording-state preference
constexpr int DIALOG_NO_CARD = 1;
constexpr uint32_t FLICKER_RECORD = 24;  // the image preference record
constexpr uint8_t FLICKER_MODE = 2, FLICKER_SHOWN = 5;
constexpr uint16_t PREVIEW_X = 40, PREVIEW_W = 640, PREVIEW_H = 480, PREVIEW_Y_576 = 48;

struct mjpeg_size {
  uint32_t kind, width, height, one, fps;
};
constexpr mjpeg_size MJPEG_SIZES[8] = {{3, 640, 480, 1, 30}, {3, 640, 576, 1, 30}, {3, 640, 288, 1, 30},
                                       {3, 352, 576, 1, 30}, {3, 352, 480, 1, 30}, {3, 352, 288, 1, 30},
                                       {3, 352, 240, 1, 30}, {3, 320, 240, 1, 30}};

// The image's luma sharpness record for each of the host's sharpness
// values 0..5.
constexpr uint8_t SHARPNESS[6][11] = {
    {0x01, 0x10, 0x11, 0x11, 0x0a, 0x08, 0x00, 0x08, 0x08, 0x00, 0x00},
    {0x01, 0x10, 0x11, 0x11, 0x0a, 0x08, 0x00, 0x08, 0x08, 0x00, 0x04},
    {0x01, 0x10, 0x11, 0x11, 0x0a, 0x08, 0x00, 0x08, 0x08, 0x00, 0x00},
    {0x01, 0x10, 0x11, 0x11, 0x0a, 0x08, 0x00, 0x10, 0x10, 0x00, 0x00},
    {0x01, 0x10, 0x11, 0x11, 0x0a, 0x08, 0x00, 0x20, 0x20, 0x00, 0x00},
    {0x01, 0x10, 0x11, 0x11, 0x0a, 0x08, 0x00, 0x3f, 0x3f, 0x00, 0x00},
};

struct webcam_state {
  app_state_t head;
  uint32_t status;
} state;
// webcam_setup_t: word 0 the recording mode applied (5), word 5 cleared
// whenever the anti-flicker setting is applied again.
uint32_t setup_words[6];

int post_event(uint32_t e) { return hmi_post_event(e); }

int32_t pccam_instance() { return mw_impl_ids.rec_inst[3]; }

// Output type 6 of the recorder: the webcam output stream (the PC-camera
// stream) behind its PC-camera output.
void select_webcam_output(int32_t inst)
{
  const VXP_rec_out_stream_t s = {PCCAM_OUTPUT_KIND, mw_impl_ids.stream_pccam, 0, mw_impl_ids.stream_file};
  (void)mw_rec_cmd_set_stream(inst, &s);
}

// The anti-flicker setting of the webcam: the image preference record's
// first byte 2, its second 0.
void webcam_set_flicker()
{
  setup_words[5] = 0;
  printk("set flick mode to %d", FLICKER_SHOWN);
  uint8_t rec[FLICKER_RECORD] = {};
  if (vexa_img_cmd859(mw_cmd_arg(rec)) != 0)
    return;
  rec[0] = FLICKER_MODE;
  rec[1] = 0;
  (void)vexa_img_cmd858(mw_cmd_arg(rec));
}

// The picture on the camera's screens while the host shows it: the four
// TV layer records take the 640x480 window, the recording mode goes to
// the preview's, and the class gets the image's colour settings.
void webcam_preview_setup()
{
  (void)vexa_img_get_rec_state(0);
  webcam_set_flicker();
  for (int i = 0; i < APP_LAYER_RECORDS; i++) {
    const uint32_t m = app_layer_record_modes[i];
    const uint16_t y = m == 2 || m == 5 ? 0 : PREVIEW_Y_576;
    (void)app_layer_record_window(i, PREVIEW_X, y, PREVIEW_W, PREVIEW_H);
  }
  if (setup_words[0] != MODE_APPLIED) {
    setup_words[0] = MODE_APPLIED;
    (void)app_change_display(sys_status.display_mode);
    (void)app_rec_set_cmd77(VIN_WEBCAM, 0, PREVIEW_MODE);
  }
  uavc_set_xu54(0);
  (void)dly_tsk(PREVIEW_SETTLE_MS);
  // The colour settings: brightness, contrast, saturation, hue.
  int16_t colour[4] = {};
  if (vexa_img_cmd845(mw_cmd_arg(colour)) == 0) {
    uavc_set_hue(uint32_t(int32_t(colour[3])));
    uavc_set_saturation(uint16_t(colour[2]));
    uavc_set_brightness(uint32_t(int32_t(colour[0])));
    uavc_set_contrast(uint16_t(colour[1]));
  }
  uavc_set_sharpness(0);
}

int on_init()
{
  memset(&state, 0, sizeof state);
  return 0;
}

int on_start()
{
  printk("webcam_app.on_start");
  memset(setup_words, 0, sizeof setup_words);
  (void)mw_rec_transit(ALL_IDLE, IDLE_FLAGS);
  app_light_enable(0);
  uavc_set_event_poster(post_event);
  if (boot_option_has("webcam", "uvc")) {
    printk("[WEBCAM] use UVC Webcam.");
    uvc_select_vendor_desc();
  } else {
    printk("[WEBCAM] no webcam=uvc boot param, use proprietary Webcam.");
    uvc_select_uvc_desc();
  }
  (void)mw_usb_release_class();
  if (mw_usb_start_class7() != 0)
    printk("webcam_app: the video class did not start");
  // The image pipeline's set-up for the camera, its third flag from the
  // image preference; the pipeline's eighth flag, which the set-up does not
  // name, is kept.
  uint8_t image[8] = {};
  (void)vexa_img_cmd885(mw_cmd_arg(image));
  const uint8_t setup[7] = {1, 1, uint8_t(app_pref_get8(PREF_IMAGE_FLAG) ? 1 : 0), 1, 0, 0, 1};
  memcpy(image, setup, sizeof setup);
  (void)vexa_img_cmd857(mw_cmd_arg(image));
  app_idle_stop();
  app_repaint(AFW_APP(APP_WEBCAM));  // its screen: "USB Connecting"
  return 0;
}

int on_stop()
{
  printk("webcam_app.on_stop");
  if (app_pref_get8(PREF_REC_STATE) == 1)
    (void)vexa_img_get_rec_state(1);
  (void)mw_usb_release_class();
  (void)VXP_gfx_cmd(MW_GFX_CLEAR, 0, 0);
  (void)mw_usb_release_class();
  uavc_set_event_poster(nullptr);
  // The camera's own storage again, or "No card".
  uint8_t preferred = 0;
  (void)app_preferred_storage(&preferred);
  if (preferred) {
    // Without a current storage the preferred drive is taken.
    if (app_storage_letter() == 0)
      sys_status.storage = preferred;
    (void)app_storage_ready(app_storage_letter());
  } else {
    sys_status.storage = APP_STORAGE_NONE;
    app_show_dialog(DIALOG_NO_CARD);
  }
  return 0;
}

}  // namespace

void usb_start_encode(void)
{
  if (uavc_test_dev_status(UAVC_DS_ENCODING)) {
    printk("[Warning] usb_start_encode(): device is in encode state.");
    return;
  }
  uavc_set_dev_status(UAVC_DS_ENCODING);
  printk("usb_start_encode().");
  // The UVC set's host chose its MJPEG frame at the commit; the vendor
  // webcam (and the uncompressed format, whose frames are the preview's)
  // codes 640x480.
  if (!uvc_is_uvc_mode() || uavc_get_format() == UAVC_FORMAT_YUY2)
    uavc_set_mjpeg_size(0);
  printk("MJPEG + PCM encoding.");
  if (setup_words[0] != MODE_APPLIED) {
    setup_words[0] = MODE_APPLIED;
    (void)app_rec_set_cmd77(VIN_WEBCAM, 0, app_pref_get32(PREF_MODE));
  }
  const int32_t inst = pccam_instance();
  rec_audio_set_t audio{};
  audio.type = 0;
  audio.sample_rate = 48000;
  audio.channels = 2;
  (void)mw_rec_cmd(MW_REC_SET_SOUND, inst, mw_cmd_arg(&audio));
  const mjpeg_size &z = MJPEG_SIZES[uavc_get_mjpeg_size() & 7u];
  rec_enc_config_t cfg{};
  cfg.type = 1;
  cfg.width = z.width;
  cfg.height = z.height;
  // The rate the host committed (30 when it committed none).
  const uint32_t fps = uavc_get_frame_rate();
  cfg.rate = uint8_t(fps && fps <= z.fps ? fps : z.fps);
  (void)mw_rec_cmd(MW_REC_SET_ENCODER_CONFIG, inst, mw_cmd_arg(&cfg));
  (void)VXP_rec_config_streams(PCCAM_OUTPUT_KIND, VXP_MUX_PCCAM);
  select_webcam_output(inst);
  (void)mw_rec_transit(PCCAM_STREAMING, PCCAM_FLAGS);
  afw_set_busy(1);
  state.status |= APP_ENCODING;
  for (uint32_t i = 0; i < FLOW_POLLS; i++) {
    if (uavc_test_dev_status(UAVC_DS_DSP_OUT)) {
      printk("[Success] DSP output frames.");
      return;
    }
    (void)dly_tsk(FLOW_POLL_MS);
  }
  printk("[Fail] DSP dones't output frames.");
}

void usb_stop_encode(void)
{
  if (!uavc_test_dev_status(UAVC_DS_ENCODING)) {
    printk("[Webcam] usb_stop_encode(): not in encoding state.");
    return;
  }
  if (!afw_is_busy())
    return;
  if (state.status & APP_ENCODING) {
    state.status &= ~APP_ENCODING;
    (void)mw_rec_transit(ALL_IDLE, IDLE_FLAGS_STOP);
    app_display_layers_default();
  }
  afw_set_busy(0);
  // The webcam output stream closes behind the recorder: wait for it, then
  // give the pipeline its time to settle.
  (void)mw_stream_cmd(MW_STREAM_WAIT_STOP, mw_impl_ids.stream_pccam, 0);
  (void)dly_tsk(STOP_SETTLE_MS);
  // The sound of the recordings again, by the audio format of sys_status.
  (void)app_rec_audio_apply();
  uavc_flush_fifo();
  uavc_clr_dev_status(UAVC_DS_ENCODING);
}

namespace {

int webcam_encode(uint32_t e)
{
  switch (e) {
  case UAVC_EV_STREAM_ON: usb_start_encode(); break;
  case UAVC_EV_STREAM_OFF: usb_stop_encode(); break;
  case EV_PREVIEW: webcam_preview_setup(); break;
  case UAVC_EV_COMMIT: webcam_set_flicker(); break;
  case EV_STREAM_PARAM: {
    // The USB video stream's direct mode.
    const uint32_t req[3] = {0, 0, 1};
    (void)VXP_stream_set_param(mw_impl_ids.stream_uvc, req);
    break;
  }
  case UAVC_EV_MJPEG_QUALITY:
    // To the PC-camera recorder itself: before the stream opens the
    // current recorder is another.
    (void)mw_rec_cmd(MW_REC_SET_MJPEG_QUALITY, pccam_instance(), int32_t(uavc_get_mjpeg_quality()));
    break;
  default: break;
  }
  return 0;
}

int webcam_set_vin(uint32_t e)
{
  if (e == EV_SET_VIN)
    webcam_set_flicker();
  return 0;
}

int webcam_mode_switch(uint32_t)
{
  sys_status.webcam_mode = 0;
  return 0;
}

// The host's picture controls to the image pipeline.
int webcam_set_image(uint32_t e)
{
  switch (e) {
  case UAVC_EV_CONTRAST:
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD830, int32_t(uavc_get_contrast() & 0xffff), 0);
    break;
  case UAVC_EV_HUE: (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD832, int16_t(uavc_get_hue()), 0); break;
  case UAVC_EV_SATURATION:
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD831, int32_t(uavc_get_saturation() & 0xffff), 0);
    break;
  case UAVC_EV_BRIGHTNESS:
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD82F, int16_t(uavc_get_brightness()), 0);
    break;
  case EV_PU_SIXTH: (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD85C, int32_t(uavc_get_pu_extra()) - 4, 0); break;
  case UAVC_EV_SHARPNESS: {
    const uint32_t v = uavc_get_sharpness();
    if (v < 6)
      (void)mw_sensor_img_cmd(MW_IMG_SENSOR_LUMA_SHARPNESS, mw_cmd_arg(SHARPNESS[v]), 0);
    break;
  }
  default: break;
  }
  return 0;
}

int webcam_usb_remove(uint32_t)
{
  if (afw_is_busy() && (state.status & APP_ENCODING)) {
    usb_stop_encode();
    uavc_video_ctrl_on_b0(0);
    uavc_video_ctrl_on_b1(0);
    uavc_video_ctrl_on_b2(0);
    uavc_audio_ctrl_on_b0(0);
    uavc_audio_ctrl_on_b16(0);
  }
  if (afw_is_busy())
    afw_set_busy(0);
  for (int i = 0; i < APP_LAYER_RECORDS; i++)
    (void)app_layer_record_default(i);
  // Without the cable there is no camera to be: back to recording.
  if (afw_ctx.current == AFW_APP(APP_WEBCAM))
    afw_jump_to(AFW_APP(APP_REC));
  return 0;
}

int webcam_mem_runout(uint32_t)
{
  printk("[@@@@@] memory run out, stop encode.");
  usb_stop_encode();
  usb_start_encode();
  return 0;
}

int webcam_nothing(uint32_t) { return 0; }

// The host's words that show and hide the picture on the camera's screen.
int webcam_set_vout(uint32_t word)
{
  return word == EV_VOUT_ON ? app_show_layer(1) : app_hide_layer_on_vout0(1);
}

const app_msg_entry_t MSGS[] = {
    {EV_USB_RESET, webcam_nothing, "webcam_app_reset", 0},
    {EV_USB_REMOVED, webcam_usb_remove, "webcam_usb_remove", 0},
    {EV_SET_VIN, webcam_set_vin, "webcam_set_vin", 0},
    {EV_VOUT_ON, webcam_set_vout, "webcam_set_vout", 0},
    {EV_VOUT_OFF, webcam_set_vout, "webcam_set_vout", 0},
    {UAVC_EV_CONTRAST, webcam_set_image, "webcam_set_image", 0},
    {UAVC_EV_HUE, webcam_set_image, "webcam_set_image", 0},
    {UAVC_EV_SATURATION, webcam_set_image, "webcam_set_image", 0},
    {UAVC_EV_BRIGHTNESS, webcam_set_image, "webcam_set_image", 0},
    {EV_PU_SIXTH, webcam_set_image, "webcam_set_image", 0},
    {UAVC_EV_SHARPNESS, webcam_set_image, "webcam_set_image", 0},
    {EV_STREAM_PARAM, webcam_encode, "webcam_encode", 0},
    {UAVC_EV_MJPEG_QUALITY, webcam_encode, "webcam_encode", 0},
    {UAVC_EV_STREAM_ON, webcam_encode, "webcam_encode", 0},
    {UAVC_EV_STREAM_OFF, webcam_encode, "webcam_encode", 0},
    {EV_PREVIEW, webcam_encode, "webcam_encode", 0},
    {UAVC_EV_COMMIT, webcam_encode, "webcam_encode", 0},
    {EV_MEM_RUNOUT, webcam_mem_runout, "webcam_mem_runout", 0},
    {EV_USB_REMOVED_2, webcam_usb_remove, "webcam_usb_remove", 0},
    {EV_MODE_SWITCH, webcam_mode_switch, "webcam_mode_switch", 0},
    {0, nullptr, nullptr, 0},
};

// "USB Connecting" and the indicator while the webcam is current.
int paint(app_desc_t *app) { return webcam_screen_paint((app->flags & AFW_F_ACTIVE) ? 1 : 0); }
const app_screen_t SCREEN = {webcam_init_screen, paint};

}  // namespace

app_desc_t webcam_app = {0, "Webcam", MSGS, &state.head, &SCREEN, on_init, on_start, on_stop};
