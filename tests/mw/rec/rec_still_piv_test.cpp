// A picture in video through the middleware API on the board: the A/V
// recorder records a movie from the DSP stand-in's encoder, the picture-in-
// video command asks the DSP for a JPEG of the running video, and the mux
// manager writes it beside the movie. The card's files are read with
// mtools and checked with exiftool, jpeginfo, ffprobe and fsck.fat.
#include <algorithm>

#include "audio/audio_rec.h"
#include "base/byteorder.h"
#include "iav/cmd/dsp_cmd.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/fmt/still/exif_fixture.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_monitor_fixture.h"
#include "mw/rec/rec_still.h"
#include "mw/vxp/vxp.h"
#include "sim/board/audio_in.h"
#include "sim/dsp/dsp_model.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "support/factory_flash.h"
#include "tests/mw/rec/dsp_blend.h"

namespace {

using namespace mmgrtest;
using rectest::attach_frame_monitors;
using rectest::monitor_calls;

constexpr uint32_t AV_WAIT = 0x30000000u | 1u << 31;

// The companion names asked for.
std::vector<std::string> companions;

// The media-file names: D:\DCIM\100TEST\VID_nnnn.<ext>, the movie's and
// the picture's from one counter; a movie's companion of kind 6 beside it.
int piv_func(mw_cmd_t cmd, int32_t param)
{
  const int32_t *r = rec_of(param);
  switch (cmd) {
  case MW_DMF_CREATE_FILE: {
    char n[64];
    snprintf(n, sizeof n, "D:\\DCIM\\100TEST\\VID_%04d.%s", int(created.size() + 1),
             narrow(name_of(r[1])).c_str());
    created.push_back(n);
    widen(name_of(r[2]), n);
    return 0;
  }
  case MW_DMF_GET_CUR_FILE:
    if (created.empty())
      return -1;
    widen(name_of(r[1]), created.front());
    return 0;
  case MW_DMF_DEL_FILE: deleted.push_back(narrow(name_of(r[1]))); return 0;
  case MW_DMF_GET_COR_FILE: {
    // The companion of kind 6: the path with the extension THM.
    std::string path = narrow(name_of(r[3]));
    if (r[0] != 6 || path.rfind('.') == std::string::npos)
      return -1;
    std::string thm = path.substr(0, path.rfind('.')) + ".THM";
    companions.push_back(thm);
    widen(name_of(r[1]), thm);
    return 0;
  }
  default: return -1;
  }
}
constexpr mw_dmf_ops_t piv_ops = {mf_init, mf_create, nullptr, nullptr, nullptr, piv_func};

struct piv_result {
  int record = -9, piv = -9, back = -9;
  bool movie_done = false, piv_done = false;
  std::string ring;
  std::vector<std::pair<int, uint32_t>> monitors;  // from the record's stop to its preview
  bool object_kept = true;                         // a still's JPEG object once back in preview
};

// Runs in the firmware: preview, record, a picture in video half-way (or,
// with thumb, the record thumbnail on, its byte, and no picture), back to
// preview and idle.
piv_result record_with_piv(int thumb = 0)
{
  piv_result r;
  EXPECT_NE(storage_setup(), nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&piv_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  EXPECT_EQ(VXP_config_dmf(0, 0, 0), 0);
  created.clear();
  deleted.clear();
  rec_av_ctx_t *c = rec_av_get(0);
  EXPECT_NE(c, nullptr);
  if (c == nullptr)
    return r;
  int32_t inst = mw_impl_ids.rec_inst[0];
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, inst, 1), 0);
  EXPECT_EQ(VXP_rec_config_streams(1, VXP_MUX_MP4), 0);
  const VXP_rec_out_stream_t file = {1, mw_impl_ids.stream_file, 0, mw_impl_ids.stream_file};
  EXPECT_EQ(mw_rec_cmd_set_stream(inst, &file), 0);
  rec_enc_config_t cfg = {};
  cfg.type = 1;
  cfg.width = 1920;
  cfg.height = 1080;
  EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
  uint32_t gop[5] = {0, 0, 4, 32, 128};
  EXPECT_EQ(VXP_rec_cmd(MW_REC_VIDEO_SET_GOP, mw_cmd_arg(gop)), 0);
  uint8_t rate[16] = {1};
  const uint32_t bps = 15000000;
  memcpy(rate + 4, &bps, 4);
  EXPECT_EQ(mw_rec_cmd(MW_REC_VIDEO_SET_BITRATE, inst, mw_cmd_arg(rate)), 0);
  const VXP_rec_bs_size_t vbs = {0, 8u << 20, 6u << 20, 0x8000, {0, 0}, 0};
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_BS_SIZE, inst, mw_cmd_arg(&vbs)), 0);
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_AUDIO_MODE, inst, 1), 0);  // video only
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PIV_ENABLE, inst, 1), 0);
  companions.clear();
  if (thumb) {
    // The thumbnail goes through the still output.
    EXPECT_EQ(VXP_rec_config_streams(REC_OUT_STILL, VXP_MUX_JPEG), 0);
    const VXP_rec_out_stream_t still = {REC_OUT_STILL, mw_impl_ids.stream_file, 0, 0};
    EXPECT_EQ(mw_rec_cmd_set_stream(inst, &still), 0);
    EXPECT_EQ(mw_rec_cmd(MW_REC_SET_RECORD_THUMB, inst, thumb), 0);
    attach_frame_monitors();
  }
  full_hd_output();
  EXPECT_EQ(mw_rec_transit(STM_READY, AV_WAIT), 0);
  (void)dly_tsk(300);
  r.record = mw_rec_transit(STM_RECORD, AV_WAIT);
  (void)dly_tsk(1500);
  r.piv = thumb ? 0 : mw_rec_cmd(MW_REC_PIV_CAPTURE, inst, 0);
  // The picture's context is given back once its file is written.
  for (int i = 0; i < 300 && (c->mux->image_in_use[0] || c->mux->image_in_use[1]); i++)
    (void)dly_tsk(10);
  r.piv_done = !c->mux->image_in_use[0] && !c->mux->image_in_use[1] && !c->write_pending;
  (void)dly_tsk(1500);
  monitor_calls.clear();
  r.back = mw_rec_transit(STM_READY, AV_WAIT);
  for (int i = 0; i < 300 && c->head.state != REC_ST_PREVIEW; i++)
    (void)dly_tsk(100);
  r.monitors = monitor_calls;
  // The thumbnail's context is given back once its file is written.
  for (int i = 0; thumb && i < 300 && (c->mux->image_in_use[0] || c->mux->image_in_use[1]); i++)
    (void)dly_tsk(10);
  for (int i = 0; i < 100 && c->still->jpeg_obj; i++)
    (void)dly_tsk(10);
  r.object_kept = c->still->jpeg_obj != nullptr;
  FLGPTN got = 0;
  r.movie_done = twai_flg(c->head.flag_id, MMGR_INST_MOVIE_DONE, TWF_ORW, &got, 20000) == E_OK;
  for (int i = 0; i < 300 && c->mux->movie_in_use[0]; i++)
    (void)dly_tsk(100);
  (void)mw_rec_transit(STM_IDLE, AV_WAIT);
  r.ring = mwtest::ring();
  return r;
}

// What the raw-picture receivers were called with.
std::vector<rec_rawpic_t> raw_calls, encoded_calls;
// The raw picture as the raw-picture receiver saw it.
std::vector<uint8_t> raw_seen;
int on_raw(const rec_rawpic_t *p)
{
  const uint8_t *b = reinterpret_cast<const uint8_t *>(uintptr_t(p->addr[0]));
  raw_seen.assign(b, b + size_t(p->pitch) * (p->size[0] & 0xffffu));
  return raw_calls.push_back(*p), 0;
}
// The luma of the encode picture as its receiver saw it (lines of its width,
// a multiple of 32).
std::vector<uint8_t> encoded_seen;
int on_encoded(const rec_rawpic_t *p)
{
  const uint8_t *b = reinterpret_cast<const uint8_t *>(uintptr_t(p->addr[1]));
  encoded_seen.assign(b, b + size_t(p->size[1] >> 16) * (p->size[1] & 0xffffu));
  return encoded_calls.push_back(*p), 0;
}

struct shot_result {
  int preview = -9, capture = -9, shutter = -9;
  bool written = false;
  uint8_t state_after = 0xff;
  int video_layer = -9;  // the output's video layer after a quick view (1 shown)
  std::string ring;
  std::vector<uint8_t> raw;                        // the DSP's raw picture after the capture (DNG)
  uint32_t raw_addr = 0;                           // its address
  std::vector<uint32_t> events;                    // the application's events from the shutter on
  uint32_t op_after = 0xff;                        // the DSP's encode op mode back in preview
  std::vector<uint32_t> dsp_cmds;                  // the DSP's commands from the shutter to preview
  std::vector<std::pair<int, uint32_t>> monitors;  // the frame monitors' starts and stops from the capture on
  uint8_t state_held = 0xff;                       // a held still: the state before preview was asked
  std::vector<std::pair<int, uint32_t>> monitors_held;
  // With an OSD area: the blending commands of the capture transit, what
  // the stand-in blends then and back in preview, the table's area after.
  uint32_t blend_at_capture = 0;
  std::vector<rectest::dsp_blend_area> blended_at_capture, blended_after;
  uint8_t blend_mode_at_capture = 0xff, blend_count_after = 0xff;
  still_exposure exposure;  // the capture's exposure as the image pipeline gives it
  // The bad-pixel set-up in force in preview, when the picture was written
  // and back in preview after the still.
  img_bpc_setup_t bpc_preview{}, bpc_still{}, bpc_back{};
  // Through the pre-capture state: its transit, the state once the image
  // pipeline reached capture ready, the application's events from the
  // pre-capture transit to the shutter, the sensor image manager's mode
  // requests from the pre-capture transit to the end.
  int precapture = -9;
  uint8_t state_precapture = 0xff;
  std::vector<uint32_t> events_to_shutter;
  std::vector<std::pair<int32_t, int32_t>> pipe_modes;
};

std::vector<uint32_t> app_events, app_event_ms;
int note_app_event(uint32_t e)
{
  uint32_t now = 0;
  (void)mw_time_ms(&now);
  app_event_ms.push_back(now);
  return app_events.push_back(e), 0;
}

// The still of the test stores a bad-pixel map before the preview.
bool store_bad_pixels = false;
// The still of the test is held after its capture until preview is asked.
bool hold_after_capture = false;
// The review time of the test's still (ms).
uint32_t review_ms = 0;
// The still of the test has an OSD area over its main picture.
bool still_osd_area = false;
// The still of the test goes through the pre-capture state and starts
// once the image pipeline lets the capture start: its transit waited for
// (the capture-ready milestone comes before the capture transit) or only
// queued (the capture transit comes first).
enum precapture_way { NO_PRECAPTURE, PRECAPTURE_WAITED, PRECAPTURE_QUEUED };
precapture_way through_precapture = NO_PRECAPTURE;
constexpr uint32_t STM_PRECAPTURE = 2;
constexpr uint32_t CAPTURE_FRAMED = 1u << 16, CAPTURE_AT_ONCE = 1u << 17;

// Runs in the firmware: preview, the still capture state, the shutter,
// the wait for the picture's file and the return to preview. A DNG still
// goes through the DNG muxer on the still output.
shot_result shoot_through_api(uint32_t pictures = 1, uint32_t mode = 0, bool dng = false, bool qview = false,
                              uint32_t capture_type = 0, uint8_t still_format = 0)
{
  shot_result r;
  EXPECT_NE(storage_setup(), nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&piv_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  EXPECT_EQ(VXP_config_dmf(0, 0, 0), 0);
  created.clear();
  deleted.clear();
  rec_av_ctx_t *c = rec_av_get(0);
  EXPECT_NE(c, nullptr);
  if (c == nullptr)
    return r;
  int32_t inst = mw_impl_ids.rec_inst[0];
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, inst, 1), 0);
  EXPECT_EQ(VXP_rec_config_streams(1, VXP_MUX_MP4), 0);
  // The still through the file stream.
  const VXP_rec_out_stream_t file = {REC_OUT_STILL, mw_impl_ids.stream_file, 0, 0};
  EXPECT_EQ(mw_rec_cmd_set_stream(inst, &file), 0);
  static const uint16_t DNG[] = {'D', 'N', 'G', 0};
  const VXP_rec_out_format_t raw_still = {REC_OUT_STILL, mw_impl_ids.mux[MW_MUX_DNG], 0, DNG};
  if (dng) {
    EXPECT_EQ(mw_rec_cmd_set_file_format(inst, &raw_still), 0);
  }
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_CAPTURE_TYPE, inst, int32_t(capture_type)), 0);
  if (dng || capture_type) {
    raw_calls.clear();
    encoded_calls.clear();
    // A raw-picture receiver and one of the encoded pictures.
    int raw_slot = mw_rec_cmd(MW_REC_REGISTER_POSTPROC, inst, int32_t(reinterpret_cast<uintptr_t>(&on_raw)));
    int enc_slot = mw_rec_cmd(MW_REC_REGISTER_POSTPROC, inst,
                              int32_t(reinterpret_cast<uintptr_t>(&on_encoded)));
    const uint32_t raw_kind[2] = {uint32_t(raw_slot), REC_RECEIVER_RAW};
    const uint32_t enc_kind[2] = {uint32_t(enc_slot), REC_RECEIVER_ENCODED};
    EXPECT_EQ(mw_rec_cmd(MW_REC_ENABLE_POSTPROC_FUNC, inst, mw_cmd_arg(raw_kind)), 0);
    EXPECT_EQ(mw_rec_cmd(MW_REC_ENABLE_POSTPROC_FUNC, inst, mw_cmd_arg(enc_kind)), 0);
  }
  static uint32_t quick_view_record;
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_QUICK_VIEW, inst, qview ? mw_cmd_arg(&quick_view_record) : 0), 0);
  rec_enc_config_t cfg = {};
  cfg.type = 1;
  cfg.width = 1920;
  cfg.height = 1080;
  EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
  full_hd_output();
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PICTURES, inst, int32_t(pictures)), 0);
  attach_frame_monitors();
  if (store_bad_pixels)
    store_bad_pixel_map();
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_HOLD_AFTER_CAPTURE, inst, hold_after_capture ? 1 : 0), 0);
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_REVIEW_TIME, inst, int32_t(review_ms)), 0);
  r.preview = mw_rec_transit(STM_READY, AV_WAIT);
  (void)dly_tsk(300);
  if (still_osd_area) {
    EXPECT_EQ(mw_rec_cmd(MW_REC_SET_BLEND_ON, inst, 1), 0);
    rec_blend_area_t a = rectest::osd_area(1, 4, 64, 64, 0xc4000000u);
    EXPECT_EQ(mw_rec_cmd(MW_REC_SET_BLEND_AREAS, inst, mw_cmd_arg(&a)), 0);
    (void)dly_tsk(100);
  }
  r.bpc_preview = img_bpc_setup;
  monitor_calls.clear();
  size_t before_capture = dsp_test::trace().size();
  if (through_precapture) {
    app_events.clear();
    (void)mw_set_event_cb(note_app_event);
    rectest::sensor_modes.clear();
    rectest::watch_sensor_modes();
    r.precapture = mw_rec_transit(STM_PRECAPTURE,
                                  through_precapture == PRECAPTURE_WAITED ? AV_WAIT : 0x30000000u);
    for (int i = 0; through_precapture == PRECAPTURE_WAITED && i < 50 && c->head.state != REC_ST_STILL_HELD;
         i++)
      (void)dly_tsk(20);
    r.state_precapture = c->head.state;
  }
  r.capture = mw_rec_transit(STM_CAPTURE,
                             AV_WAIT | (through_precapture ? CAPTURE_FRAMED : CAPTURE_AT_ONCE) | mode);
  r.events_to_shutter = app_events;
  if (still_osd_area) {
    (void)dly_tsk(100);
    const std::vector<uint32_t> &t = dsp_test::trace();
    r.blend_at_capture = uint32_t(
        std::count(t.begin() + long(before_capture), t.end(), uint32_t(DSP_CMD_OSD_BLEND)));
    r.blended_at_capture = rectest::dsp_blend_areas();
    r.blend_mode_at_capture = c->blend[0].mode;
  }
  // A review screen takes the video layer off while the still is made.
  if (qview) {
    EXPECT_EQ(VXP_display_disable_layer(1), 0);
  }
  const uint32_t shot[2] = {0, 1};
  app_events.clear();
  app_event_ms.clear();
  (void)mw_set_event_cb(note_app_event);
  // No command sets the still format: the test sets it.
  if (still_format)
    c->still->format = still_format;
  size_t cmds_before = dsp_test::trace().size();
  // A refused start through the pre-capture state leaves the recorder in
  // preview: no shutter.
  if (through_precapture == NO_PRECAPTURE || c->head.state == REC_ST_STILL) {
    r.shutter = mw_rec_cmd(REC_STILL_SHUTTER, inst, mw_cmd_arg(shot));
    FLGPTN got = 0;
    r.written = twai_flg(c->head.flag_id, MMGR_INST_PIC_DONE, TWF_ORW, &got, 20000) == E_OK;
  }
  r.exposure = pipeline_still_exposure();
  r.bpc_still = img_bpc_setup;
  // The quick view follows the still as a picture of its own.
  for (int i = 0;
       qview && i < 300 && (created.size() < 2 || c->mux->image_in_use[0] || c->mux->image_in_use[1]); i++)
    (void)dly_tsk(50);
  r.raw_addr = iav_get_raw_pic_addr();
  if ((dng || capture_type) && iav_get_raw_pic_addr() != 0) {
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(uintptr_t(iav_get_raw_pic_addr()));
    r.raw.assign(raw, raw + 1920 * 1080 * 2);
  }
  // A held still waits for the application to ask for preview.
  for (int i = 0; hold_after_capture && i < 150 && c->head.state != REC_ST_STILL_HELD; i++)
    (void)dly_tsk(100);
  if (hold_after_capture) {
    r.state_held = c->head.state;
    r.monitors_held = monitor_calls;
    EXPECT_EQ(mw_rec_transit(STM_READY, AV_WAIT), 0);
  }
  // The return to preview waits out the image pipeline's preview event,
  // which does not come after a still (10 s, the wait's bound).
  for (int i = 0; i < 150 && c->head.state != REC_ST_PREVIEW; i++)
    (void)dly_tsk(100);
  r.state_after = c->head.state;
  r.bpc_back = img_bpc_setup;
  r.monitors = monitor_calls;
  r.dsp_cmds.assign(dsp_test::trace().begin() + long(cmds_before), dsp_test::trace().end());
  (void)dly_tsk(300);
  r.blended_after = rectest::dsp_blend_areas();
  r.blend_count_after = c->blend[0].count;
  r.op_after = dsp_test::enc_op_mode();
  (void)mw_set_event_cb(nullptr);
  r.events = app_events;
  r.pipe_modes = rectest::sensor_modes;
  rectest::unwatch_sensor_modes();
  for (int i = 0; qview && i < 100 && (r.video_layer = mw_display_cmd(MW_DISP_GET_VOUT_STATE, 0, 1)) != 1;
       i++)
    (void)dly_tsk(20);
  (void)mw_rec_transit(STM_IDLE, AV_WAIT);
  r.ring = mwtest::ring();
  return r;
}

TEST(RecStillPiv, PictureDuringARecordingIsAJpegBesideTheMovie)
{
  std::string img = card_with_dir();
  std::string sensor = imgdisk::tmp_name("piv_sensor.y4m"), tap = imgdisk::tmp_name("piv_encoded.h264"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor,
                        &out),
            0)
      << out;
  piv_result r;
  (void)aiotest::boot_factory(
      img,
      [&] {
        const exif_info_t exposure = exiftest::exposure();
        EXPECT_EQ(img_set_capture_exif_info(1, &exposure), 0);
        r = record_with_piv();
      },
      600,
      [&] {
        EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0);
        dsp_model_set_threads(3);
        EXPECT_EQ(dsp_test::tap_encoded(tap.c_str()), 0);
      });
  (void)dsp_test::tap_encoded(nullptr);
  (void)dsp_model_set_sensor(nullptr);
  dsp_model_set_threads(1);
  unlink(sensor.c_str());

  EXPECT_EQ(r.record, 0);
  EXPECT_EQ(r.piv, 0) << r.ring;
  EXPECT_TRUE(r.piv_done) << r.ring;
  EXPECT_EQ(r.back, 0);
  EXPECT_TRUE(r.movie_done);
  ASSERT_EQ(created.size(), 2u) << r.ring;
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(created[0], "D:\\DCIM\\100TEST\\VID_0001.MP4");
  EXPECT_EQ(created[1], "D:\\DCIM\\100TEST\\VID_0002.JPG");
  std::string jpg = pull_movie(img, created[1]);
  std::string info = run_out("jpeginfo -c " + jpg);
  EXPECT_NE(info.find("1920 x 1080"), std::string::npos) << info;
  EXPECT_NE(info.find(" OK"), std::string::npos) << info;
  EXPECT_EQ(run_out("exiftool -s3 -Make -ExifImageWidth " + jpg), "Vexarinth\n1920\n");
  EXPECT_EQ(exiftest::validate(jpg), std::vector<std::string>{});
  exiftest::tiff_view t = exiftest::tiff_of(exiftest::slurp(jpg));
  // No position; a picture without thumbnail (written as the main picture alone) has no IFD1.
  EXPECT_EQ((std::vector<int>{t.n0, t.ne, t.ng, t.n1}), (std::vector<int>{12, 39, 1, 0}));
  // The movie's video track holds the H.264 pictures alone (no JPEG among
  // them) and decodes whole. (Its sound track, which a video-only recording
  // should not have, is left out of the check.)
  std::string mov = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + mov + " -map 0:v -f null - 2>&1 | grep -v '^\\[aac'"), "");
  EXPECT_GT(video_frames_of(mov), 80u);
  // The picture took no frame from the movie and added none: the file shows
  // every picture the encoder made, in order, and nothing else.
  std::string fmd5 = picture_md5s(mov);
  std::string tmd5 = h264_md5s(tap);
  EXPECT_EQ(fmd5, tmd5);
  EXPECT_EQ(uint32_t(std::count(fmd5.begin(), fmd5.end(), '\n')), video_frames_of(mov));
  unlink(tap.c_str());
  fsck_clean(img);
}


// A recording with the record thumbnail on: at its stop the preview
// picture is coded from memory and its 160 x 120 thumbnail is written as
// the movie's THM companion, a JPEG the tools read; the movie is whole.
// The frame-rate monitor rests while the thumbnail is made.
TEST(RecStillPiv, RecordThumbnailIsTheMoviesThmCompanion)
{
  std::string img = card_with_dir();
  piv_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = record_with_piv(1); }, 600, [] { dsp_model_set_threads(3); });
  dsp_model_set_threads(1);
  EXPECT_EQ(r.record, 0);
  EXPECT_EQ(r.back, 0);
  EXPECT_TRUE(r.movie_done);
  ASSERT_EQ(created, std::vector<std::string>{"D:\\DCIM\\100TEST\\VID_0001.MP4"}) << r.ring;
  ASSERT_EQ(companions, std::vector<std::string>{"D:\\DCIM\\100TEST\\VID_0001.THM"}) << r.ring;
  EXPECT_TRUE(deleted.empty());
  std::string thm = pull_movie(img, companions[0]);
  std::string info = run_out("jpeginfo -c " + thm + " | tr -s ' '");
  EXPECT_NE(info.find("160 x 120"), std::string::npos) << info;
  EXPECT_NE(info.find(" OK"), std::string::npos) << info;
  EXPECT_EQ(run_out("exiftool -s3 -FileType -MIMEType -ImageSize " + thm), "THM\nimage/jpeg\n160x120\n");
  EXPECT_EQ(run_out("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + thm),
            "mjpeg,160,120\n");
  // A picture of the scene, not an empty buffer: its luma varies.
  std::string spread = run_out("ffmpeg -v error -i " + thm +
                               " -f rawvideo -pix_fmt gray - | /usr/bin/python3 -c 'import sys, numpy as np; "
                               "print(int(np.frombuffer(sys.stdin.buffer.read(), np.uint8).std() > 20))'");
  EXPECT_EQ(spread, "1\n");
  std::string mov = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + mov + " -map 0:v -f null - 2>&1 | grep -v '^\\[aac'"), "");
  EXPECT_GT(video_frames_of(mov), 40u);
  // The frame-rate monitor (0) stops for the thumbnail and starts again.
  auto stop = std::find(r.monitors.begin(), r.monitors.end(), std::make_pair(0, MW_MON_STOP));
  ASSERT_NE(stop, r.monitors.end()) << r.ring;
  EXPECT_NE(std::find(stop, r.monitors.end(), std::make_pair(0, MW_MON_START)), r.monitors.end());
  EXPECT_NE(r.ring.find("==> REC THM on, get mpl normal recorder"), std::string::npos);
  EXPECT_NE(r.ring.find("==> REC THM on, release mpl"), std::string::npos);
  // The thumbnail's object, sized from the DSP pool, goes at its session's end.
  EXPECT_FALSE(r.object_kept) << r.ring;
  fsck_clean(img);
}

// With the record-thumbnail byte 2 the thumbnail goes into the movie
// itself: the muxer reserves its box in the user data, and at the stop the
// preview's 160 x 120 picture is written there (its size word, the JPEG,
// zeros); no THM file is made. exiftool and the tools read the picture
// from the box, and the movie still decodes whole.
TEST(RecStillPiv, RecordThumbnailByteTwoWritesThePictureIntoTheMoviesThumbnailBox)
{
  constexpr uint32_t RESERVE = 32768;
  std::string img = card_with_dir();
  piv_result r;
  (void)aiotest::boot_factory(
      img,
      [&] {
        EXPECT_EQ(VXP_fmt_set_param(mw_impl_ids.mux[MW_MUX_MP4], MW_FMT_SET_THUMB_RESERVE, RESERVE), 0);
        r = record_with_piv(2);
        (void)VXP_fmt_set_param(mw_impl_ids.mux[MW_MUX_MP4], MW_FMT_SET_THUMB_RESERVE, 0);
      },
      600, [] { dsp_model_set_threads(3); });
  dsp_model_set_threads(1);
  EXPECT_EQ(r.record, 0);
  EXPECT_EQ(r.back, 0);
  EXPECT_TRUE(r.movie_done);
  ASSERT_EQ(created, std::vector<std::string>{"D:\\DCIM\\100TEST\\VID_0001.MP4"}) << r.ring;
  EXPECT_TRUE(companions.empty());
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(r.ring.find("MMGR: the thumbnail was not written into the movie"), std::string::npos) << r.ring;
  std::string mov = pull_movie(img, created[0]);
  // The box as exiftool walks the user data: its payload's place and size.
  std::string v3 = run_out("exiftool -v3 " + mov);
  size_t tag = v3.find("Tag '\\xa9thm' (" + std::to_string(RESERVE - 8) + " bytes):");
  ASSERT_NE(tag, std::string::npos) << v3;
  size_t line = v3.find('\n', tag) + 1;
  long place = strtol(v3.c_str() + v3.find_first_not_of(" |", line), nullptr, 16);
  ASSERT_GT(place, 0);
  // The payload: the picture's size (big-endian), the picture, zeros.
  std::vector<uint8_t> bytes = exiftest::slurp(mov);
  ASSERT_GT(bytes.size(), size_t(place) + RESERVE - 8);
  uint32_t size = get_be32(&bytes[size_t(place)]);
  ASSERT_GT(size, 1000u);
  ASSERT_LE(size + 12, RESERVE - 8);
  std::string jpg = mov + ".box.jpg";
  {
    FILE *f = fopen(jpg.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(&bytes[size_t(place) + 4], 1, size, f), size);
    fclose(f);
  }
  EXPECT_TRUE(std::all_of(bytes.begin() + place + 4 + size, bytes.begin() + place + RESERVE - 8 - 8,
                          [](uint8_t b) { return b == 0; }));
  std::string info = run_out("jpeginfo -c " + jpg + " | tr -s ' '");
  EXPECT_NE(info.find("160 x 120"), std::string::npos) << info;
  EXPECT_NE(info.find(" OK"), std::string::npos) << info;
  EXPECT_EQ(run_out("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + jpg),
            "mjpeg,160,120\n");
  std::string spread = run_out("ffmpeg -v error -i " + jpg +
                               " -f rawvideo -pix_fmt gray - | /usr/bin/python3 -c 'import sys, numpy as np; "
                               "print(int(np.frombuffer(sys.stdin.buffer.read(), np.uint8).std() > 20))'");
  EXPECT_EQ(spread, "1\n");
  EXPECT_EQ(run_out("ffmpeg -v error -i " + mov + " -map 0:v -f null - 2>&1 | grep -v '^\\[aac'"), "");
  EXPECT_GT(video_frames_of(mov), 40u);
  EXPECT_FALSE(r.object_kept) << r.ring;
  fsck_clean(img);
  unlink(jpg.c_str());
}

}  // namespace

namespace {

// A still in the A/V recorder's still mode through the middleware API: the
// DSP stand-in captures the sensor's picture and codes it with its
// thumbnail; the file is an EXIF JPEG that the tools read, and the recorder
// is back in preview.
TEST(RecStillShot, StillModePictureThroughTheApiIsAnExifJpeg)
{
  std::string img = card_with_dir();
  std::string sensor = imgdisk::tmp_name("shot_sensor.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor,
                        &out),
            0)
      << out;
  shot_result r;
  char before[20] = {}, after[20] = {};
  (void)aiotest::boot_factory(
      img,
      [&] {
        // The exposure record of the image pipeline and a position in the GPS store.
        const exif_info_t exposure = exiftest::exposure();
        EXPECT_EQ(img_set_capture_exif_info(1, &exposure), 0);
        gps_exif_set_latitude(0, 48, 51, 30);
        gps_exif_set_longitude(1, 2, 17, 40);
        gps_exif_set_altitude(0, 35);
        EXPECT_EQ(fmt_exif_datetime(before), 0);
        store_bad_pixels = true;
        r = shoot_through_api();
        store_bad_pixels = false;
        EXPECT_EQ(fmt_exif_datetime(after), 0);
      },
      600, [&] { EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0); });
  (void)dsp_model_set_sensor(nullptr);

  EXPECT_EQ(r.preview, 0);
  EXPECT_EQ(r.capture, 0);
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW);
  // The frame monitors rest while the DSP runs the still on its own timer
  // and measure again once the preview is back.
  const std::vector<std::pair<int, uint32_t>> rest = {
      {0, MW_MON_STOP}, {1, MW_MON_STOP}, {1, MW_MON_START}, {0, MW_MON_START}};
  EXPECT_EQ(r.monitors, rest);
  // The still's bad-pixel correction is set up before the DSP captures;
  // back in preview the stored map is set up again by the recorder's
  // reload and by the pipeline's start, and the preview's set-up is the
  // one in force again, not the still's (the full readout).
  const uint32_t setup = DSP_CMD_BAD_PIXEL_CORRECT_SETUP;
  auto cap = std::find(r.dsp_cmds.begin(), r.dsp_cmds.end(), uint32_t(DSP_CMD_STILL_CAPTURE));
  ASSERT_NE(cap, r.dsp_cmds.end()) << r.ring;
  EXPECT_EQ(std::count(r.dsp_cmds.begin(), cap, setup), 1) << r.ring;
  EXPECT_EQ(std::count(cap, r.dsp_cmds.end(), setup), 2) << r.ring;
  EXPECT_NE(r.bpc_preview.input_addr, 0u);
  EXPECT_EQ(memcmp(&r.bpc_back, &r.bpc_preview, sizeof r.bpc_back), 0);
  EXPECT_EQ((std::vector<uint32_t>{r.bpc_still.width, r.bpc_still.height}),
            (std::vector<uint32_t>{2592, 1944}));
  EXPECT_NE(r.bpc_preview.width, r.bpc_still.width);
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string jpg = pull_movie(img, created[0]);
  std::string info = run_out("jpeginfo -c " + jpg);
  EXPECT_NE(info.find("1920 x 1080"), std::string::npos) << info;
  EXPECT_NE(info.find(" OK"), std::string::npos) << info;
  std::string thm = jpg + ".thm.jpg";
  ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -ThumbnailImage " + jpg + " > " + thm), 0);
  EXPECT_NE(run_out("jpeginfo -c " + thm).find(" OK"), std::string::npos) << run_out("jpeginfo -c " + thm);
  EXPECT_EQ(run_out("exiftool -s3 -n -Make -InteropIndex " + jpg), "Vexarinth\nR98\n");
  // The layout and the tags as exiftool reads them: only the known
  // deviations, the directories' entry counts and the value area, the
  // clock's time, the exposure record and the stored position.
  EXPECT_EQ(exiftest::validate(jpg), std::vector<std::string>{});
  exiftest::tiff_view t = exiftest::tiff_of(exiftest::slurp(jpg));
  EXPECT_EQ((std::vector<int>{t.n0, t.ne, t.ng, t.n1}), (std::vector<int>{12, 39, 7, 7}));
  EXPECT_EQ(t.first_value, 1012u);
  auto m = exiftest::tags_of(jpg);
  EXPECT_EQ(m["IFD0:Model"], "Vexarinth CAM");
  EXPECT_EQ(m["IFD0:Software"], "VER.1.0.0");
  EXPECT_TRUE(m["IFD0:ModifyDate"] >= before && m["IFD0:ModifyDate"] <= after)
      << m["IFD0:ModifyDate"] << " " << before << " " << after;
  EXPECT_EQ(m["ExifIFD:DateTimeOriginal"], m["IFD0:ModifyDate"]);
  // The running AE's exposure, not the record seeded before the preview.
  const std::string read = run_out("exiftool -s3 -ExposureTime -FNumber -ISO " + jpg);
  EXPECT_EQ(read, exiftool_exposure(r.exposure));
  EXPECT_NE(read, "1/60\n2.8\n160\n");
  EXPECT_EQ(m["ExifIFD:FNumber"], "2.8");
  EXPECT_EQ(m["ExifIFD:ExifImageWidth"], "1920");
  EXPECT_EQ(m["GPS:GPSLatitude"].substr(0, 9), "48.858333");
  EXPECT_EQ(m["GPS:GPSLatitudeRef"], "N");
  EXPECT_EQ(m["GPS:GPSLongitude"].substr(0, 8), "2.294444");
  EXPECT_EQ(m["GPS:GPSLongitudeRef"], "W");
  EXPECT_EQ(m["GPS:GPSAltitude"], "35");
  std::string pS = run_out("exiv2 -pS " + jpg);
  EXPECT_TRUE(pS.find("APP1") != std::string::npos && pS.find("APP1") < pS.find("SOF0")) << pS;
  // The main picture is one of the sensor's pictures: the best PSNR against
  // the sensor's frames (the stand-in's sensor path is not lossless, so the
  // bound is below the JPEG's own quality; another frame gives about 24 dB).
  std::istringstream st(
      run_out("ffmpeg -v error -loop 1 -i " + jpg + " -i " + sensor +
              " -lavfi '[0:v]format=yuv420p[a];[a][1:v]psnr=stats_file=-' -frames:v 12 -f null -"));
  double best = 0;
  for (std::string line; std::getline(st, line);) {
    size_t at = line.find("psnr_avg:");
    if (at != std::string::npos)
      best = std::max(best, atof(line.c_str() + at + 9));
  }
  EXPECT_GT(best, 27.0);
  unlink(thm.c_str());
  unlink(sensor.c_str());
  fsck_clean(img);
}

}  // namespace

namespace {

// With OSD blending on, the still's area of the blending table goes to the
// DSP as the still begins, over the still's main picture (its mode byte
// then cleared), and the stand-in blends it into the capture; back in
// preview the table is cleared and so is the stand-in's blending.
TEST(RecStillShot, TheStillsOsdAreaReachesTheDspAsItBeginsAndIsClearedAtItsEnd)
{
  std::string img = card_with_dir();
  shot_result r;
  still_osd_area = true;
  (void)aiotest::boot_factory(
      img, [&] { r = shoot_through_api(); }, 600);
  still_osd_area = false;
  EXPECT_EQ(r.capture, 0);
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW);
  EXPECT_EQ(r.blend_at_capture, 1u) << r.ring;
  EXPECT_EQ(r.blended_at_capture, (std::vector<rectest::dsp_blend_area>{{64, 64, 320, 80, 0xc4000000u}}));
  EXPECT_EQ(r.blend_mode_at_capture, 0u);
  EXPECT_TRUE(r.blended_after.empty());
  EXPECT_EQ(r.blend_count_after, 0u);
}

// A still through the pre-capture state: the pipeline goes to capture
// ready, the image pipeline's capture-ready milestone holds the recorder in
// state 3, and the framed capture starts from there; the picture is an EXIF
// JPEG the tools read. With the card full the start is refused and the
// recorder goes back to preview, its pipeline with it.
TEST(RecStillShot, StillThroughThePreCaptureStateWritesItsJpegOrGoesBackToPreview)
{
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "card full" : "room on the card");
    std::string img = card_with_dir(), out;
    if (full) {
      // Fill the card: no room for any still.
      std::string dir = run_out("mdir -i " + img + " ::/");
      size_t at = dir.rfind("bytes free");
      ASSERT_NE(at, std::string::npos) << dir;
      std::string num;
      for (size_t i = dir.rfind('\n', at) + 1; i < at; i++)
        if (isdigit(uint8_t(dir[i])))
          num += dir[i];
      std::string filler = imgdisk::tmp_name("filler.bin");
      ASSERT_EQ(imgdisk::sh("truncate -s " + num + " " + filler + " && mcopy -i " + img + " " + filler +
                                " ::/FILLER.BIN",
                            &out),
                0)
          << out;
      unlink(filler.c_str());
    }
    shot_result r;
    through_precapture = full ? PRECAPTURE_QUEUED : PRECAPTURE_WAITED;
    (void)aiotest::boot_factory(
        img, [&] { r = shoot_through_api(); }, 600);
    through_precapture = NO_PRECAPTURE;
    EXPECT_EQ(r.state_after, REC_ST_PREVIEW) << r.ring;
    ASSERT_GE(r.pipe_modes.size(), 2u) << r.ring;
    EXPECT_EQ(r.pipe_modes[0], (std::pair<int32_t, int32_t>{2, 0})) << "capture ready";
    if (full) {
      EXPECT_EQ(r.capture, -1);
      // From the pre-capture state: the framed start's 3, the refusal's
      // events and preview again (the milestone, coming later, is refused
      // there and reports preview once more).
      ASSERT_GE(r.events_to_shutter.size(), 5u) << r.ring;
      EXPECT_EQ(
          std::vector<uint32_t>(r.events_to_shutter.begin(), r.events_to_shutter.begin() + 5),
          (std::vector<uint32_t>{2, REC_ST_STILL_HELD, REC_EVT_STILL_NO_SPACE, MMGR_EVT_STILL_WRITTEN, 1}))
          << r.ring;
      EXPECT_NE(r.ring.find("RECORDER: Storage freespace = "), std::string::npos) << r.ring;
      EXPECT_EQ(r.pipe_modes, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {1, 0}}));
      EXPECT_FALSE(r.written);
      EXPECT_TRUE(created.empty());
      continue;
    }
    // The milestone held the pre-capture state in 3, the capture started from there.
    EXPECT_EQ(r.state_precapture, REC_ST_STILL_HELD) << r.ring;
    EXPECT_EQ(r.capture, 0) << r.ring;
    EXPECT_EQ(r.events_to_shutter, (std::vector<uint32_t>{2, REC_ST_STILL_HELD, REC_ST_STILL})) << r.ring;
    EXPECT_EQ(r.pipe_modes[1].first, 4) << "still capture";
    EXPECT_EQ(r.pipe_modes.back(), (std::pair<int32_t, int32_t>{1, 0})) << "preview";
    EXPECT_EQ(r.shutter, 0) << r.ring;
    EXPECT_TRUE(r.written) << r.ring;
    ASSERT_EQ(created.size(), 1u) << r.ring;
    std::string jpg = pull_movie(img, created[0]);
    std::string info = run_out("jpeginfo -c " + jpg);
    EXPECT_NE(info.find("1920 x 1080"), std::string::npos) << info;
    EXPECT_NE(info.find(" OK"), std::string::npos) << info;
    EXPECT_EQ(run_out("exiftool -s3 -n -Make -ExifImageWidth " + jpg), "Vexarinth\n1920\n");
    fsck_clean(img);
  }
}

// The capture types of one-picture stills: the DSP captures without coding,
// the raw step (types 1, 3, 4) hands the raw picture to the raw receiver and
// has it coded (1) or made into the YUV picture (3, 4) from memory, the JPEG
// step (2, 3, 4) copies the encode picture into the raw buffer, hands it to
// the receiver of the encoded pictures and codes it from there. One EXIF
// JPEG with thumbnail each: a picture of the raw signal (types 1, 3, 4:
// numpy, its luma against the raw samples the receiver saw) or of the
// sensor (type 2: PSNR against its frames).
TEST(RecStillShot, CaptureTypesCodeThePictureFromMemory)
{
  std::string sensor = imgdisk::tmp_name("types_sensor.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor,
                        &out),
            0)
      << out;
  struct row {
    uint32_t type;
    size_t raw_calls, encoded_calls;
    bool from_raw;
  };
  for (const row &w : {row{1, 1, 0, true}, row{2, 0, 1, false}, row{3, 1, 1, true}, row{4, 1, 1, true}}) {
    SCOPED_TRACE("capture type " + std::to_string(w.type));
    std::string img = card_with_dir();
    shot_result r;
    raw_seen.clear();
    encoded_seen.clear();
    (void)aiotest::boot_factory(
        img, [&] { r = shoot_through_api(1, 0, false, false, w.type); }, 600,
        [&] { EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0); });
    (void)dsp_model_set_sensor(nullptr);
    EXPECT_EQ(r.shutter, 0) << r.ring;
    EXPECT_TRUE(r.written) << r.ring;
    EXPECT_EQ(r.state_after, REC_ST_PREVIEW) << r.ring;
    // The states in order, the picture written (0x40030003) before the
    // capture is finished: the notifications of the runs that code nothing
    // were swallowed.
    std::vector<uint32_t> states;
    size_t written_at = r.events.size(), finished_at = r.events.size();
    for (size_t i = 0; i < r.events.size(); i++) {
      if (r.events[i] < 0x100)
        states.push_back(r.events[i]);
      if (r.events[i] == MMGR_EVT_STILL_WRITTEN && written_at == r.events.size())
        written_at = i;
      if (r.events[i] == REC_ST_STILL_FINISHED)
        finished_at = i;
    }
    EXPECT_EQ(states, (std::vector<uint32_t>{REC_ST_STILL_JPEG, REC_ST_STILL_MUX, REC_ST_STILL_FINISHED,
                                             REC_ST_PREVIEW}));
    EXPECT_LT(written_at, finished_at);
    // The JPEG step (types 2, 3, 4) codes the copied picture as it stands:
    // the CFA noise filter and the sharpening go off before the DSP takes it.
    auto at = [&](uint32_t code) {
      return std::find(r.dsp_cmds.begin(), r.dsp_cmds.end(), code) - r.dsp_cmds.begin();
    };
    auto last_from_memory = r.dsp_cmds.rend() - std::find(r.dsp_cmds.rbegin(), r.dsp_cmds.rend(),
                                                          uint32_t(DSP_CMD_STILL_PROC_FROM_MEM));
    long n = long(r.dsp_cmds.size());
    if (w.encoded_calls) {
      EXPECT_LT(at(DSP_CMD_CFA_NOISE_FILTER), last_from_memory);
      EXPECT_LT(at(DSP_CMD_LUMA_SHARPNESS), last_from_memory);
    } else {
      EXPECT_EQ(at(DSP_CMD_CFA_NOISE_FILTER), n);
      EXPECT_EQ(at(DSP_CMD_LUMA_SHARPNESS), n);
    }
    EXPECT_EQ(raw_calls.size(), w.raw_calls);
    ASSERT_EQ(encoded_calls.size(), w.encoded_calls);
    if (w.encoded_calls) {
      // The encode picture handed over is the copy in the raw picture buffer.
      EXPECT_EQ(encoded_calls[0].addr[1], r.raw_addr);
      EXPECT_EQ(encoded_calls[0].size[1], 1920u << 16 | 1080u);
    }
    ASSERT_EQ(created.size(), 1u) << r.ring;
    std::string jpg = pull_movie(img, created[0]);
    std::string info = run_out("jpeginfo -c " + jpg);
    EXPECT_NE(info.find("1920 x 1080"), std::string::npos) << info;
    EXPECT_NE(info.find(" OK"), std::string::npos) << info;
    EXPECT_EQ(exiftest::validate(jpg), std::vector<std::string>{});
    std::string thm = jpg + ".thm.jpg";
    ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -ThumbnailImage " + jpg + " > " + thm), 0);
    EXPECT_NE(run_out("jpeginfo -c " + thm).find(" OK"), std::string::npos);
    std::string yuv = imgdisk::tmp_name("types.yuv"), raw = imgdisk::tmp_name("types.raw"),
                enc = imgdisk::tmp_name("types.luma");
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + jpg + " -pix_fmt yuvj444p -f rawvideo " + yuv), 0);
    for (const auto &[path, bytes] : {std::pair{raw, &raw_seen}, std::pair{enc, &encoded_seen}}) {
      FILE *f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      if (!bytes->empty())  // an empty file: that receiver was not called
        fwrite(bytes->data(), 1, bytes->size(), f);
      fclose(f);
    }
    // The picture coded is the one handed to the receivers: the raw
    // samples' light (luma back from the 12-bit samples, grey chroma: the
    // raw signal carries no colour), or the encode picture copied.
    const char *check = R"(
import os, sys, numpy as np
W, H = 1920, 1080
p = np.fromfile(sys.argv[1], np.uint8).reshape(3, H, W).astype(float)
if os.path.getsize(sys.argv[2]):
    raw = np.fromfile(sys.argv[2], '<u2').reshape(H, W).astype(float)
    print('raw', int(np.abs(p[0] - (16 + raw * 219 / 4095)).mean() < 3), int(raw.std() > 200))
print('grey', int(np.abs(p[1:] - 128).max() < 4))
if os.path.getsize(sys.argv[3]):
    e = np.fromfile(sys.argv[3], np.uint8).reshape(H, W).astype(float)
    print('encoded', int(np.abs(p[0] - e).mean() < 3), int(e.std() > 20))
)";
    std::string script = imgdisk::tmp_name("types_check.py");
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(check, f);
    fclose(f);
    std::string want = std::string(w.from_raw ? "raw 1 1\n" : "") + (w.from_raw ? "grey 1\n" : "grey 0\n") +
                       (w.encoded_calls ? "encoded 1 1\n" : "");
    EXPECT_EQ(run_out("/usr/bin/python3 " + script + " " + yuv + " " + raw + " " + enc), want);
    for (const std::string &n : {yuv, raw, enc, script})
      unlink(n.c_str());
    unlink(thm.c_str());
    unlink(jpg.c_str());
    fsck_clean(img);
    unlink(img.c_str());
  }
  unlink(sensor.c_str());
}

// Still format 0x82, an MJPEG still: the JPEG object goes to the DSP's raw
// slot, the DSP codes each of the still picture count's pictures into it,
// each notified at once, and the MJPEG-still mux context writes each into a
// file of its own through the EXIF muxer: EXIF JPEGs of the sensor's
// picture (PSNR against its frames) with consecutive names; the recorder
// is back in preview with the DSP coding video.
TEST(RecStillShot, MjpegStillFormatWritesEachPictureIntoItsOwnFile)
{
  std::string img = card_with_dir();
  std::string sensor = imgdisk::tmp_name("mjs_sensor.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor,
                        &out),
            0)
      << out;
  shot_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = shoot_through_api(2, 0, false, false, 0, 0x82); }, 600,
      [&] { EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0); });
  (void)dsp_model_set_sensor(nullptr);
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW) << r.ring;
  EXPECT_EQ(r.op_after, 1u) << "the DSP back in video after the still";
  ASSERT_EQ(created,
            (std::vector<std::string>{"D:\\DCIM\\100TEST\\VID_0001.JPG", "D:\\DCIM\\100TEST\\VID_0002.JPG"}))
      << r.ring;
  for (const std::string &name : created) {
    std::string jpg = pull_movie(img, name);
    std::string info = run_out("jpeginfo -c " + jpg);
    EXPECT_NE(info.find("1920 x 1080"), std::string::npos) << info;
    EXPECT_NE(info.find(" OK"), std::string::npos) << info;
    EXPECT_EQ(exiftest::validate(jpg), std::vector<std::string>{});
    std::istringstream st(
        run_out("ffmpeg -v error -loop 1 -i " + jpg + " -i " + sensor +
                " -lavfi '[0:v]format=yuv420p[a];[a][1:v]psnr=stats_file=-' -frames:v 12 -f null -"));
    double best = 0;
    for (std::string line; std::getline(st, line);) {
      size_t at = line.find("psnr_avg:");
      if (at != std::string::npos)
        best = std::max(best, atof(line.c_str() + at + 9));
    }
    EXPECT_GT(best, 27.0);
    unlink(jpg.c_str());
  }
  unlink(sensor.c_str());
  fsck_clean(img);
}

// A burst in still mode (capture-mode bit 8, three pictures): three EXIF
// JPEGs with consecutive names from one capture, and the recorder back in
// preview.
TEST(RecStillShot, BurstInStillModeWritesEachPictureIntoItsOwnFile)
{
  std::string img = card_with_dir();
  std::string sensor = imgdisk::tmp_name("burst_sensor.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 6 -pix_fmt yuv420p " +
                            sensor,
                        &out),
            0)
      << out;
  shot_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = shoot_through_api(3, REC_CAPTURE_BURST); }, 600,
      [&] { EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0); });
  (void)dsp_model_set_sensor(nullptr);
  unlink(sensor.c_str());
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW);
  ASSERT_EQ(created,
            (std::vector<std::string>{"D:\\DCIM\\100TEST\\VID_0001.JPG", "D:\\DCIM\\100TEST\\VID_0002.JPG",
                                      "D:\\DCIM\\100TEST\\VID_0003.JPG"}))
      << r.ring;
  for (const std::string &n : created) {
    std::string jpg = pull_movie(img, n);
    EXPECT_NE(run_out("jpeginfo -c " + jpg).find(" OK"), std::string::npos) << run_out("jpeginfo -c " + jpg);
    EXPECT_EQ(run_out("exiftool -s3 -n -Make -ExifImageWidth " + jpg), "Vexarinth\n1920\n");
    unlink(jpg.c_str());
  }
  fsck_clean(img);
}

}  // namespace

namespace {

// The samples of a 16-bit PGM (dcraw -D -4 -c), little-endian as the DNG
// stores them; empty when the header is not one.
std::vector<uint8_t> pgm_samples(const std::string &pgm, int *w, int *h)
{
  int maxval = 0, n = 0;
  if (sscanf(pgm.c_str(), "P5 %d %d %d%n", w, h, &maxval, &n) != 3 || maxval < 256)
    return {};
  size_t at = size_t(n) + 1, bytes = size_t(*w) * size_t(*h) * 2;
  if (pgm.size() < at + bytes)
    return {};
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; i += 2) {
    out[i] = uint8_t(pgm[at + i + 1]);
    out[i + 1] = uint8_t(pgm[at + i]);
  }
  return out;
}

// Held after its capture: the picture is written, the recorder reports 16,
// 17, 18 then 3 and waits there with the frame monitors resting; asked for
// preview it restores the preview, reports 1 once and the monitors measure
// again.
// The review time keeps the still's picture shown: the finish's return to
// preview (its 0x40030007) comes the review time after the JPEG was coded
// (0x40030006).
TEST(RecStillShot, ReviewTimePassesBeforeTheReturnToPreview)
{
  std::string img = card_with_dir();
  shot_result r;
  (void)aiotest::boot_factory(img, [&] {
    review_ms = 1500;
    r = shoot_through_api();
    review_ms = 0;
  });
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW) << r.ring;
  ASSERT_EQ(app_event_ms.size(), app_events.size());
  uint32_t coded = 0, back = 0;
  for (size_t i = 0; i < app_events.size(); i++) {
    if (app_events[i] == 0x40030006u)
      coded = app_event_ms[i];
    if (app_events[i] == 0x40030007u)
      back = app_event_ms[i];  // the last: the finish's
  }
  ASSERT_NE(coded, 0u) << r.ring;
  ASSERT_NE(back, 0u) << r.ring;
  EXPECT_GE(back - coded, 1400u);
  EXPECT_LT(back - coded, 2500u);
  fsck_clean(img);
}

TEST(RecStillShot, HeldStillWaitsForPreviewThenRestoresIt)
{
  std::string img = card_with_dir();
  shot_result r;
  (void)aiotest::boot_factory(img, [&] {
    hold_after_capture = true;
    r = shoot_through_api();
    hold_after_capture = false;
  });
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_held, REC_ST_STILL_HELD) << r.ring;
  EXPECT_EQ(r.monitors_held, (std::vector<std::pair<int, uint32_t>>{{0, MW_MON_STOP}, {1, MW_MON_STOP}}));
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW) << r.ring;
  EXPECT_EQ(r.monitors, (std::vector<std::pair<int, uint32_t>>{
                            {0, MW_MON_STOP}, {1, MW_MON_STOP}, {1, MW_MON_START}, {0, MW_MON_START}}));
  std::vector<uint32_t> states;
  for (uint32_t e : r.events)
    if (e < 0x100)
      states.push_back(e);
  EXPECT_EQ(states, (std::vector<uint32_t>{REC_ST_STILL_JPEG, REC_ST_STILL_MUX, REC_ST_STILL_FINISHED,
                                           REC_ST_STILL_HELD, REC_ST_PREVIEW}));
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string jpg = pull_movie(img, created[0]);
  EXPECT_NE(run_out("jpeginfo -c " + jpg).find(" OK"), std::string::npos);
  unlink(jpg.c_str());
  fsck_clean(img);
}

// A raw still through the API: the still output set to the DNG muxer, the
// stand-in's 16-bit Bayer picture behind the preview. The raw readers find
// the size, the pattern and the white level, and give back the stand-in's
// samples unchanged. Registered raw-picture receivers are called with the
// raw picture, then with the encoded one.
TEST(RecStillShot, RawStillThroughTheApiIsADngOfTheDspRawPicture)
{
  std::string img = card_with_dir();
  shot_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = shoot_through_api(1, 0, true); }, 600);
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  ASSERT_EQ(created, (std::vector<std::string>{"D:\\DCIM\\100TEST\\VID_0001.DNG"})) << r.ring;
  std::string dng = pull_movie(img, created[0]);
  // The SubIFD's entries stand in their fixed order, StripOffsets after
  // PlanarConfiguration: exiftool's only finding.
  EXPECT_EQ(
      run_out("exiftool -validate -warning -a -s3 " + dng),
      "2 Warnings\nEntries in SubIFD are out of order\nTag ID 0x0111 StripOffsets out of sequence in SubIFD\n");
  EXPECT_EQ(run_out("exiftool -s3 -DNGVersion -SubIFD:ImageWidth -SubIFD:ImageHeight -SubIFD:CFAPattern2 "
                    "-SubIFD:WhiteLevel -SubIFD:StripByteCounts " +
                    dng),
            "1.1.0.0\n1920\n1080\n1 0 2 1\n3500\n" + std::to_string(1920 * 1080 * 2) + "\n");
  // The 160 x 120 preview in IFD0 is a JPEG the decoder takes.
  std::string prev = dng + ".prev.jpg";
  ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -PreviewImage " + dng + " > " + prev), 0);
  EXPECT_NE(run_out("jpeginfo -c " + prev).find(" OK"), std::string::npos) << run_out("jpeginfo -c " + prev);
  EXPECT_EQ(run_out("exiftool -s3 -ImageSize " + prev), "160x120\n");
  unlink(prev.c_str());
  std::string ident = run_out("dcraw -i -v " + dng);
  EXPECT_NE(ident.find("Image size:  1920 x 1080"), std::string::npos) << ident;
  EXPECT_NE(ident.find("Filter pattern: GR/BG"), std::string::npos) << ident;
  std::string ri = run_out("raw-identify -v " + dng);
  EXPECT_NE(ri.find("GRBG"), std::string::npos) << ri;
  EXPECT_NE(ri.find("3500"), std::string::npos) << ri;
  // The samples: 14-bit values, equal to the DSP's raw picture.
  int w = 0, h = 0;
  std::vector<uint8_t> got = pgm_samples(run_out("dcraw -D -4 -c " + dng), &w, &h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  ASSERT_EQ(r.raw.size(), size_t(1920 * 1080 * 2));
  EXPECT_TRUE(got == r.raw);
  uint16_t hi = 0, lo = 0xffff;
  for (size_t i = 0; i < r.raw.size(); i += 2) {
    uint16_t v = uint16_t(r.raw[i] | r.raw[i + 1] << 8);
    hi = std::max(hi, v), lo = std::min(lo, v);
  }
  EXPECT_LT(hi, 1u << 14);
  EXPECT_LT(lo, hi);
  // The receivers had the raw picture and then the encoded one.
  ASSERT_EQ(raw_calls.size(), 1u);
  EXPECT_NE(raw_calls[0].addr[0], 0u);
  EXPECT_EQ(raw_calls[0].size[0], 1920u << 16 | 1080u);
  EXPECT_EQ(raw_calls[0].pitch, 1920u * 2);
  ASSERT_EQ(encoded_calls.size(), 1u);
  EXPECT_EQ(encoded_calls[0].addr[0], raw_calls[0].addr[0]);
  EXPECT_NE(encoded_calls[0].addr[1], 0u);
  EXPECT_EQ(encoded_calls[0].size[1], 1920u << 16 | 1080u);
  unlink(dng.c_str());
  fsck_clean(img);
}

}  // namespace

namespace {

// The quick view after a still: the DSP codes the still's picture kept in
// memory again as a 320 x 240 picture with its thumbnail, the mux writes it
// after the still, and the recorder is back in preview.
TEST(RecStillShot, QuickViewAfterAStillIsASmallCopyOfThePicture)
{
  std::string img = card_with_dir();
  std::string sensor = imgdisk::tmp_name("qview_sensor.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor,
                        &out),
            0)
      << out;
  shot_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = shoot_through_api(1, 0, false, true); }, 600,
      [&] { EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0); });
  (void)dsp_model_set_sensor(nullptr);
  unlink(sensor.c_str());
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW);
  EXPECT_EQ(r.video_layer, 1);  // the preview shows again
  ASSERT_EQ(created,
            (std::vector<std::string>{"D:\\DCIM\\100TEST\\VID_0001.JPG", "D:\\DCIM\\100TEST\\VID_0002.JPG"}))
      << r.ring;
  std::string still = pull_movie(img, created[0]), qv = pull_movie(img, created[1]);
  std::string info = run_out("jpeginfo -c " + qv);
  EXPECT_EQ(run_out("exiftool -s3 -ImageSize " + qv), "320x240\n");
  EXPECT_NE(info.find(" OK"), std::string::npos) << info;
  std::string thm = qv + ".thm.jpg";
  ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -ThumbnailImage " + qv + " > " + thm), 0);
  EXPECT_NE(run_out("jpeginfo -c " + thm).find(" OK"), std::string::npos) << run_out("jpeginfo -c " + thm);
  EXPECT_EQ(run_out("exiftool -s3 -ImageSize " + thm), "160x120\n");
  // The quick view is the still, made smaller (another picture of the
  // sensor gives far less).
  std::string psnr = run_out(
      "ffmpeg -v error -i " + still + " -i " + qv +
      " -lavfi '[0:v]scale=320:240,format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr=stats_file=-'"
      " -f null -");
  size_t at = psnr.find("psnr_avg:");
  ASSERT_NE(at, std::string::npos) << psnr;
  EXPECT_GT(atof(psnr.c_str() + at + 9), 30.0) << psnr;
  unlink(thm.c_str());
  unlink(still.c_str());
  unlink(qv.c_str());
  fsck_clean(img);
}

}  // namespace

namespace {

struct raw_result {
  int preview = -9, capture = -9;
  uint8_t state_during = 0xff, state_after = 0xff;
  bool context_free = false;
  int shutter = -9;  // a JPEG still after the raw capture
  bool still_written = false;
  std::vector<std::pair<int, uint32_t>>
      monitors;  // the frame monitors' starts and stops over the raw capture
  std::string ring;
};

// Runs in the firmware: preview, then the still-capture transit with the
// raw record mode (the transit's flag 0x800000): the raw output is the
// dummy muxer on the file stream, three pictures of 640 x 480. The
// recorder returns to preview by itself once the last picture is written.
raw_result raw_capture_through_api()
{
  raw_result r;
  EXPECT_NE(storage_setup(), nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&piv_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  EXPECT_EQ(VXP_config_dmf(0, 0, 0), 0);
  created.clear();
  deleted.clear();
  rec_av_ctx_t *c = rec_av_get(0);
  EXPECT_NE(c, nullptr);
  if (c == nullptr)
    return r;
  int32_t inst = mw_impl_ids.rec_inst[0];
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, inst, 1), 0);
  EXPECT_EQ(VXP_rec_config_streams(1, VXP_MUX_MP4), 0);
  const VXP_rec_out_stream_t file = {REC_OUT_RAW, mw_impl_ids.stream_file, 0, 0};
  EXPECT_EQ(mw_rec_cmd_set_stream(inst, &file), 0);
  const VXP_rec_out_stream_t still_file = {REC_OUT_STILL, mw_impl_ids.stream_file, 0, 0};
  EXPECT_EQ(mw_rec_cmd_set_stream(inst, &still_file), 0);
  static const uint16_t RAW[] = {'R', 'A', 'W', 0};
  const VXP_rec_out_format_t raw = {REC_OUT_RAW, mw_impl_ids.mux[MW_MUX_DUMMY], 0, RAW};
  EXPECT_EQ(mw_rec_cmd_set_file_format(inst, &raw), 0);
  rec_enc_config_t cfg = {};
  cfg.type = 1;
  cfg.width = 1920;
  cfg.height = 1080;
  EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
  cfg.type = 2;
  cfg.width = 640;
  cfg.height = 480;
  EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
  full_hd_output();
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PICTURES, inst, 3), 0);
  attach_frame_monitors();
  r.preview = mw_rec_transit(STM_READY, AV_WAIT);
  (void)dly_tsk(300);
  monitor_calls.clear();
  r.capture = mw_rec_transit(STM_CAPTURE, AV_WAIT | 1u << 17 | 0x800000u);
  r.state_during = c->head.state;
  for (int i = 0; i < 300 && c->head.state != REC_ST_PREVIEW; i++)
    (void)dly_tsk(50);
  r.state_after = c->head.state;
  r.monitors = monitor_calls;
  for (int i = 0; i < 100 && (c->mux->image_in_use[0] || c->mux->image_in_use[1]); i++)
    (void)dly_tsk(20);
  r.context_free = !c->mux->image_in_use[0] && !c->mux->image_in_use[1];
  // A JPEG still afterwards: the raw capture left no object of its own behind.
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PICTURES, inst, 1), 0);
  EXPECT_EQ(mw_rec_transit(STM_CAPTURE, AV_WAIT | 1u << 17), 0);
  const uint32_t shot[2] = {0, 1};
  r.shutter = mw_rec_cmd(REC_STILL_SHUTTER, inst, mw_cmd_arg(shot));
  FLGPTN got = 0;
  r.still_written = twai_flg(c->head.flag_id, MMGR_INST_PIC_DONE, TWF_ORW, &got, 20000) == E_OK;
  for (int i = 0; i < 150 && c->head.state != REC_ST_PREVIEW; i++)
    (void)dly_tsk(100);
  (void)mw_rec_transit(STM_IDLE, AV_WAIT);
  r.ring = mwtest::ring();
  return r;
}

// A raw capture on the board: each raw picture the stand-in makes from its
// input goes through the raw object into a file of its own, 640 x 480
// 16-bit samples. numpy reads the files back: each equals the stand-in's
// raw picture as it wrote it, its samples are 12-bit values, and they follow
// the light of one of the sensor's pictures (correlation with its luma).
TEST(RecRawCapture, EachRawPictureIsAFileOfTheStandInsRawSignal)
{
  std::string img = card_with_dir();
  std::string sensor = imgdisk::tmp_name("raw_sensor.y4m"), tap = imgdisk::tmp_name("raw_tap.bin");
  std::string luma = imgdisk::tmp_name("raw_luma.gray"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor + " && ffmpeg -v error -y -i " + sensor +
                            " -vf scale=640:480 -pix_fmt gray -f rawvideo " + luma,
                        &out),
            0)
      << out;
  raw_result r;
  (void)aiotest::boot_factory(
      img,
      [&] {
        EXPECT_EQ(dsp_test::tap_raw(tap.c_str()), 0);
        r = raw_capture_through_api();
        (void)dsp_test::tap_raw(nullptr);
      },
      600, [&] { EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0); });
  (void)dsp_model_set_sensor(nullptr);
  EXPECT_EQ(r.preview, 0);
  EXPECT_EQ(r.capture, 0) << r.ring;
  EXPECT_EQ(r.state_during, REC_ST_STILL);
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW) << r.ring;
  // The frame monitors rest over the raw capture and measure again at its end.
  const std::vector<std::pair<int, uint32_t>> rest = {
      {0, MW_MON_STOP}, {1, MW_MON_STOP}, {1, MW_MON_START}, {0, MW_MON_START}};
  EXPECT_EQ(r.monitors, rest);
  EXPECT_TRUE(r.context_free) << r.ring;
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.still_written) << r.ring;
  ASSERT_EQ(created,
            (std::vector<std::string>{"D:\\DCIM\\100TEST\\VID_0001.RAW", "D:\\DCIM\\100TEST\\VID_0002.RAW",
                                      "D:\\DCIM\\100TEST\\VID_0003.RAW", "D:\\DCIM\\100TEST\\VID_0004.JPG"}))
      << r.ring;
  std::string jpg = pull_movie(img, created[3]);
  EXPECT_NE(run_out("jpeginfo -c " + jpg).find(" OK"), std::string::npos) << run_out("jpeginfo -c " + jpg);
  unlink(jpg.c_str());
  std::string files;
  for (size_t i = 0; i < 3; i++)
    files += " " + pull_movie(img, created[i]);
  const char *check = R"(
import sys, numpy as np
W, H = 640, 480
tap = np.fromfile(sys.argv[1], '<u2').reshape(-1, H, W)
luma = np.fromfile(sys.argv[2], np.uint8).reshape(-1, H, W).astype(float)
files = sys.argv[3:]
print('tapped', len(tap))
for i, f in enumerate(files):
    raw = np.fromfile(f, '<u2')
    print('size', raw.size * 2)
    raw = raw.reshape(H, W)
    print('equal', int(i < len(tap) and np.array_equal(raw, tap[i])))
    print('max<4096', int(raw.max() < 4096), 'spread', int(raw.std() > 200))
    r = raw.astype(float)
    best = max(np.corrcoef(r.ravel(), l.ravel())[0, 1] for l in luma)
    print('follows', int(best > 0.9))
)";
  std::string script = imgdisk::tmp_name("raw_check.py");
  FILE *f = fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(check, f);
  fclose(f);
  std::string got = run_out("/usr/bin/python3 " + script + " " + tap + " " + luma + files);
  std::string want = "tapped 3\n";
  for (int i = 0; i < 3; i++)
    want += "size 614400\nequal 1\nmax<4096 1 spread 1\nfollows 1\n";
  EXPECT_EQ(got, want);
  for (const char *p : {sensor.c_str(), tap.c_str(), luma.c_str(), script.c_str()})
    unlink(p);
  std::istringstream names(files);
  for (std::string n; names >> n;)
    unlink(n.c_str());
  fsck_clean(img);
}

}  // namespace

namespace {

struct handback_result {
  int idle = -9, preview = -9, capture = -9, leave = -9;
  uint32_t rec[4] = {};
  uint32_t raw_addr = 0;     // the DSP interface's last raw picture
  std::vector<uint8_t> raw;  // the handed-back raw picture (640 x 480, rows of 1280 bytes)
  uint8_t state_after = 0xff;
  uint32_t pictures_after = 0;
  uint32_t op_after = 0xff;  // the DSP's encode op mode once the capture is left
  int snaps[2] = {-9, -9};   // two preview pictures 200 ms apart
  std::string ring;
};

// Runs in the firmware: the raw capture during preview as the image
// pipeline's calibration asks for it (`MW_REC_RAW_CAPTURE` with kind 0x40021), the
// raw picture read at the address it hands back, then its end.
handback_result raw_handback_through_api(const std::string &snap_a, const std::string &snap_b)
{
  handback_result r;
  EXPECT_NE(storage_setup(), nullptr);
  rec_av_ctx_t *c = rec_av_get(0);
  EXPECT_NE(c, nullptr);
  if (c == nullptr)
    return r;
  int32_t inst = mw_impl_ids.rec_inst[0];
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, inst, 1), 0);
  EXPECT_EQ(VXP_rec_config_streams(1, VXP_MUX_MP4), 0);
  rec_enc_config_t cfg = {};
  cfg.type = 1;
  cfg.width = 1920;
  cfg.height = 1080;
  EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
  cfg.type = 2;
  cfg.width = 640;
  cfg.height = 480;
  EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
  full_hd_output();
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PICTURES, inst, 3), 0);
  uint32_t idle_rec[4] = {0x40021u, 0, 0, 0};
  r.idle = mw_rec_cmd(MW_REC_RAW_CAPTURE, inst, mw_cmd_arg(idle_rec));
  r.preview = mw_rec_transit(STM_READY, AV_WAIT);
  (void)dly_tsk(300);
  r.rec[0] = 0x40021u;
  r.capture = mw_rec_cmd(MW_REC_RAW_CAPTURE, inst, mw_cmd_arg(r.rec));
  r.raw_addr = iav_get_raw_pic_addr();
  if (r.capture == 0 && r.rec[1] != 0) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(r.rec[1]));
    r.raw.assign(p, p + 640 * 480 * 2);
  }
  r.leave = mw_rec_cmd(MW_REC_RAW_CAPTURE_END, inst, 0);
  for (int i = 0; i < 150 && c->head.state != REC_ST_PREVIEW; i++)
    (void)dly_tsk(100);
  r.state_after = c->head.state;
  r.pictures_after = c->still->pictures;
  // The preview goes on by itself once the capture is left.
  (void)dly_tsk(300);
  r.op_after = dsp_test::enc_op_mode();
  char err[96] = {};
  r.snaps[0] = dsp_model_snap(snap_a.c_str(), DSP_SNAP_PREVIEW, err, sizeof err);
  (void)dly_tsk(200);
  r.snaps[1] = dsp_model_snap(snap_b.c_str(), DSP_SNAP_PREVIEW, err, sizeof err);
  (void)mw_rec_transit(STM_IDLE, AV_WAIT);
  r.ring = mwtest::ring();
  return r;
}

// The raw capture during preview hands back the addresses of the raw
// picture and of the encode picture; the raw picture there is the
// stand-in's 12-bit raw signal of the sensor's picture (numpy: the
// correlation with the luma of one of its pictures). Outside preview it is
// refused; its end restores the still picture count.
TEST(RecRawCapture, DuringPreviewHandsBackTheRawPicture)
{
  std::string img = card_with_dir();
  std::string sensor = imgdisk::tmp_name("handback_sensor.y4m"),
              luma = imgdisk::tmp_name("handback_luma.gray");
  std::string raw = imgdisk::tmp_name("handback.raw"), out;
  std::string snap_a = imgdisk::tmp_name("handback_a.png"), snap_b = imgdisk::tmp_name("handback_b.png");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor + " && ffmpeg -v error -y -i " + sensor +
                            " -vf scale=640:480 -pix_fmt gray -f rawvideo " + luma,
                        &out),
            0)
      << out;
  handback_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = raw_handback_through_api(snap_a, snap_b); }, 600,
      [&] { EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0); });
  (void)dsp_model_set_sensor(nullptr);
  EXPECT_EQ(r.idle, -1);
  EXPECT_EQ(r.preview, 0);
  ASSERT_EQ(r.capture, 0) << r.ring;
  EXPECT_EQ(r.rec[1], r.raw_addr);
  EXPECT_NE(r.rec[2], 0u);
  EXPECT_NE(r.rec[3], 0u);
  EXPECT_NE(r.rec[2], r.rec[3]);
  EXPECT_EQ(r.leave, 0);
  EXPECT_EQ(r.state_after, REC_ST_PREVIEW) << r.ring;
  EXPECT_EQ(r.pictures_after, 3u);
  EXPECT_EQ(r.op_after, 1u) << "the DSP back in video after the capture";
  ASSERT_EQ(r.snaps[0], 0);
  ASSERT_EQ(r.snaps[1], 0);
  EXPECT_NE(run_out("cmp -s " + snap_a + " " + snap_b + " && echo same"), "same\n")
      << "the preview picture moves after the capture";
  ASSERT_EQ(r.raw.size(), size_t(640 * 480 * 2));
  FILE *f = fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(r.raw.data(), 1, r.raw.size(), f);
  fclose(f);
  std::string got = run_out("/usr/bin/python3 -c \"import sys, numpy as np\n"
                            "raw = np.fromfile(sys.argv[1], '<u2').reshape(480, 640).astype(float)\n"
                            "luma = np.fromfile(sys.argv[2], np.uint8).reshape(-1, 480, 640).astype(float)\n"
                            "print(int(raw.max() < 4096), int(raw.std() > 200),"
                            " int(max(np.corrcoef(raw.ravel(), l.ravel())[0, 1] for l in luma) > 0.9))\" " +
                            raw + " " + luma);
  EXPECT_EQ(got, "1 1 1\n");
  for (const std::string &p : {sensor, luma, raw, snap_a, snap_b})
    unlink(p.c_str());
  fsck_clean(img);
}

}  // namespace
