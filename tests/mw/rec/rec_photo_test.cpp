// The photo recorder through the middleware API on the board: preview, the
// still capture, the shutter; the DSP stand-in captures the sensor's
// picture with its thumbnail and the photo mux writes each picture into a
// file of its own. The card's files are read with mtools and checked with
// exiftool, jpeginfo and fsck.fat.
#include <algorithm>
#include <sstream>

#include "iav/cmd/dsp_cmd.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/fmt/still/exif_fixture.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/img/img.h"
#include "mw/img/img_exif.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_monitor_fixture.h"
#include "mw/rec/rec_photo.h"
#include "mw/vxp/vxp.h"
#include "sim/dsp/dsp_model.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "support/factory_flash.h"

namespace {

using namespace mmgrtest;
using rectest::monitor_calls;
using monitor_log = std::vector<std::pair<int, uint32_t>>;

constexpr uint32_t PHOTO_WAIT = 0x50000000u | 1u << 31;
constexpr uint32_t BURST = 0x8u;  // the capture mode's burst bit, through the transit's code

// The media-file names: D:\DCIM\100TEST\IMG_nnnn.<ext>.
int photo_dmf(mw_cmd_t cmd, int32_t param)
{
  const int32_t *r = rec_of(param);
  switch (cmd) {
  case MW_DMF_CREATE_FILE: {
    char n[64];
    snprintf(n, sizeof n, "D:\\DCIM\\100TEST\\IMG_%04d.%s", int(created.size() + 1),
             narrow(name_of(r[1])).c_str());
    created.push_back(n);
    widen(name_of(r[2]), n);
    return 0;
  }
  case MW_DMF_DEL_FILE: deleted.push_back(narrow(name_of(r[1]))); return 0;
  default: return -1;
  }
}
constexpr mw_dmf_ops_t photo_dmf_ops = {mf_init, mf_create, nullptr, nullptr, nullptr, photo_dmf};

struct shot {
  uint32_t pictures = 1;
  uint32_t mode = 0;          // the transit's code: BURST for a burst
  uint32_t capture_type = 0;  // 1..4: the capture-type rows
  bool bad_pixels = false;    // a bad-pixel map stored before the preview
  bool quick_view = false;    // the still's quick view on
  bool blend = false;         // OSD blending on with a still area over the preview
  uint32_t review_ms = 0;     // the review time after the still
};

struct shot_result {
  int preview = -9, capture = -9, shutter = -9;
  bool written = false;
  uint8_t state_after = 0xff;
  uint32_t next_size = 1, room_left = 1;
  bool context_free = false;
  std::vector<uint32_t> window, sensor;
  int idle = -9;
  bool object_kept = true;
  int info_rc = -9;
  std::vector<uint32_t> events;    // the application's events from the shutter on
  std::vector<uint32_t> event_ms;  // and when they came
  std::vector<uint32_t> dsp_cmds;  // the DSP's commands from the shutter to preview
  fmt_photo_info_t info{};
  std::string info_date;
  // The frame monitors' starts and stops: at the preview, from the still
  // capture state to the return to preview, toward idle.
  monitor_log monitors_preview, monitors_still, monitors_idle;
  int video_layer = -9;                                         // the video layer once back in preview
  int blend_rc = -9;                                            // the still area's set-up
  uint8_t blend_count_after = 0xff, blend_enable_after = 0xff;  // the still area back in preview
  still_exposure exposure;  // the capture's exposure as the image pipeline gives it
  // The bad-pixel set-up in force in preview, when the picture was written
  // and back in preview after the still.
  img_bpc_setup_t bpc_preview{}, bpc_still{}, bpc_back{};
  std::string ring;
};

std::vector<uint32_t> events, event_ms;
int note_event(uint32_t e)
{
  uint32_t ms = 0;
  (void)mw_time_ms(&ms);
  events.push_back(e);
  event_ms.push_back(ms);
  return 0;
}

// Runs in the firmware: the photo recorder's preview, the still capture,
// the shutter, the wait for the capture's end and the return to preview.
shot_result shoot(const shot &s)
{
  shot_result r;
  EXPECT_NE(storage_setup(), nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&photo_dmf_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  EXPECT_EQ(VXP_config_dmf(0, 0, 0), 0);
  created.clear();
  deleted.clear();
  // The exposure record the image pipeline gives the capture.
  const exif_info_t exposure = exiftest::exposure();
  EXPECT_EQ(img_set_capture_exif_info(1, &exposure), 0);
  int32_t inst = mw_impl_ids.rec_inst[1];
  rec_photo_inst_t *p = rec_photo_get(0);
  EXPECT_NE(p, nullptr);
  if (p == nullptr)
    return r;
  // The sensor as the video input.
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, mw_impl_ids.rec_inst[0], 1), 0);
  EXPECT_EQ(VXP_rec_config_streams(REC_OUT_STILL, VXP_MUX_JPEG), 0);
  const VXP_rec_out_stream_t file = {REC_OUT_STILL, mw_impl_ids.stream_file, 0, 0};
  EXPECT_EQ(mw_rec_cmd_set_stream(inst, &file), 0);
  rec_enc_config_t cfg = {};
  cfg.type = 2;
  cfg.width = 1280;
  cfg.height = 720;
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_ENCODER_CONFIG, inst, mw_cmd_arg(&cfg)), 0);
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PICTURES, inst, int32_t(s.pictures)), 0);
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_REVIEW_TIME, inst, int32_t(s.review_ms)), 0);
  if (s.bad_pixels)
    store_bad_pixel_map();
  rectest::attach_frame_monitors();
  monitor_calls.clear();
  r.preview = mw_rec_transit(STM_READY, PHOTO_WAIT);
  (void)dly_tsk(300);
  r.bpc_preview = img_bpc_setup;
  r.monitors_preview = monitor_calls;
  monitor_calls.clear();
  // The capture window over the sensor's whole output.
  img_yuv_desc_t vin{};
  EXPECT_EQ(mw_sensor_img_cmd(MW_IMG_SENSOR_GET_VIN_SIZE, mw_cmd_arg(&vin), 0), 0);
  EXPECT_EQ(mw_rec_cmd(MW_REC_CAPTURE_TO_SENSOR, inst, 0), 0);
  const rec_preview_t &pv = *p->rec->preview;
  r.window = {pv.vidcap_w, pv.vidcap_h, pv.input_center_x, pv.input_center_y};
  r.sensor = {vin.size[0][0], uint16_t(vin.b1 ? 2 * vin.size[0][1] : vin.size[0][1])};
  r.capture = mw_rec_transit(STM_CAPTURE, PHOTO_WAIT | s.mode);
  const uint32_t arg[2] = {0, 1};
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_CAPTURE_TYPE, inst, int32_t(s.capture_type)), 0);
  static uint32_t quick_view_record;
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_QUICK_VIEW, inst, s.quick_view ? mw_cmd_arg(&quick_view_record) : 0), 0);
  if (s.blend) {
    // A still area of one 64 x 32 sub-area over the preview picture.
    static uint8_t osd[3][64 * 32];
    rec_blend_area_t a{};
    a.number = 4;
    a.mode = 4;
    a.count = 1;
    a.sub[0] = {16, 16, 64, 32, 0, uint32_t(uintptr_t(osd[0]))};
    EXPECT_EQ(mw_rec_cmd(MW_REC_SET_BLEND_ON, inst, 1), 0);
    r.blend_rc = mw_rec_cmd(MW_REC_SET_BLEND_AREAS, inst, mw_cmd_arg(&a));
  }
  events.clear();
  event_ms.clear();
  (void)mw_set_event_cb(note_event);
  size_t cmds_before = dsp_test::trace().size();
  r.shutter = mw_rec_cmd(REC_STILL_SHUTTER, inst, mw_cmd_arg(arg));
  FLGPTN got = 0;
  r.written = twai_flg(p->head.flag_id, MMGR_INST_PIC_DONE, TWF_ORW, &got, 30000) == E_OK;
  r.exposure = pipeline_still_exposure();
  r.bpc_still = img_bpc_setup;
  // The return to preview waits out the image pipeline's preview event,
  // which does not come after a still (10 s, the wait's bound).
  for (int i = 0; i < 300 && p->head.state != PHOTO_ST_PREVIEW; i++)
    (void)dly_tsk(100);
  r.state_after = p->head.state;
  r.blend_count_after = p->rec->blend[0].count;
  r.blend_enable_after = p->rec->blend_enable[0];
  // The quick view is written after the return to preview.
  for (int i = 0; s.quick_view && i < 300 && (p->rec->mux->image_in_use[0] || p->rec->mux->image_in_use[1]);
       i++)
    (void)dly_tsk(10);
  r.bpc_back = img_bpc_setup;
  r.monitors_still = monitor_calls;
  monitor_calls.clear();
  r.video_layer = mw_display_cmd(MW_DISP_GET_VOUT_STATE, 0, 1);
  r.dsp_cmds.assign(dsp_test::trace().begin() + long(cmds_before), dsp_test::trace().end());
  (void)mw_set_event_cb(nullptr);
  r.events = events;
  r.event_ms = event_ms;
  // The written file's information through the still demuxer.
  if (!created.empty()) {
    uint16_t path[64];
    widen(path, created[0]);
    fmt_photo_info_t info{};
    info.type = FMT_INFO_PHOTO;
    const fmt_info_req_t q = {&fmt_exifdemux_ops, path, &info, mw_impl_ids.stream_file};
    r.info_rc = mw_format_func(MW_FMT_GET_FILE_INFO, int32_t(uintptr_t(&q)), 0);
    r.info = info;
    r.info_date = info.date ? info.date : "";
  }
  r.next_size = p->next_size;
  r.room_left = p->room_left;
  r.context_free = !p->rec->mux->image_in_use[0] && !p->rec->mux->image_in_use[1];
  // To idle: the pipeline's idle event may also wait out its bound after a
  // still (no still hook of the image pipeline), so the state is awaited.
  (void)mw_rec_transit(STM_IDLE, PHOTO_WAIT);
  for (int i = 0; i < 300 && p->head.state != PHOTO_ST_IDLE; i++)
    (void)dly_tsk(100);
  r.idle = p->head.state;
  r.monitors_idle = monitor_calls;
  // The captures' JPEG object goes with the preview.
  r.object_kept = p->rec->still->jpeg_obj != nullptr;
  r.ring = mwtest::ring();
  return r;
}

shot_result boot_shot(const std::string &img, const shot &s)
{
  std::string sensor = imgdisk::tmp_name("photo_sensor.y4m"), out;
  EXPECT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 "
                        "-frames:v 8 -pix_fmt yuv420p " +
                            sensor,
                        &out),
            0)
      << out;
  shot_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = shoot(s); }, 600, [&] { EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0); });
  (void)dsp_model_set_sensor(nullptr);
  unlink(sensor.c_str());
  return r;
}

// A picture of the photo recorder as the tools read it: an EXIF JPEG of the
// still size with a thumbnail that decodes, its exposure the running AE's
// (not the record seeded before the preview).
void check_picture(const std::string &img, const std::string &name, const still_exposure &exposure)
{
  std::string jpg = pull_movie(img, name);
  EXPECT_EQ(exiftest::validate(jpg), std::vector<std::string>{}) << name;
  std::string info = run_out("jpeginfo -c " + jpg);
  EXPECT_NE(info.find(" OK"), std::string::npos) << info;
  EXPECT_EQ(run_out("exiftool -s3 -ImageWidth -ImageHeight " + jpg), "1280\n720\n");
  const std::string read = run_out("exiftool -s3 -ExposureTime -FNumber -ISO " + jpg);
  EXPECT_EQ(read, exiftool_exposure(exposure));
  EXPECT_NE(read, "1/60\n2.8\n160\n");
  std::string thm = jpg + ".thm.jpg";
  ASSERT_EQ(imgdisk::sh("exiftool -q -q -b -ThumbnailImage " + jpg + " > " + thm), 0);
  EXPECT_NE(run_out("jpeginfo -c " + thm).find(" OK"), std::string::npos) << run_out("jpeginfo -c " + thm);
  EXPECT_EQ(run_out("exiftool -s3 -ImageWidth -ImageHeight " + thm), "160\n120\n");
  EXPECT_EQ(run_out("exiftool -s3 -n -Make -ExifImageWidth -InteropIndex " + jpg), "Vexarinth\n1280\nR98\n");
  unlink(thm.c_str());
  unlink(jpg.c_str());
}

TEST(RecPhoto, StillThroughTheApiIsAnExifJpegAndTheRecorderReturnsToPreview)
{
  std::string img = card_with_dir();
  shot s;
  s.bad_pixels = true;
  shot_result r = boot_shot(img, s);
  EXPECT_EQ(r.preview, 0);
  EXPECT_EQ(r.capture, 0);
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_after, PHOTO_ST_PREVIEW);
  // The still's bad-pixel correction is set up before the DSP captures;
  // back in preview the stored map is set up again by the recorder's
  // reload and by the pipeline's start, and the preview's set-up (its
  // 1920 x 1080 window) is the one in force again, not the still's (the
  // full readout).
  const uint32_t setup = DSP_CMD_BAD_PIXEL_CORRECT_SETUP;
  auto cap = std::find(r.dsp_cmds.begin(), r.dsp_cmds.end(), uint32_t(DSP_CMD_STILL_CAPTURE));
  ASSERT_NE(cap, r.dsp_cmds.end()) << r.ring;
  EXPECT_EQ(std::count(r.dsp_cmds.begin(), cap, setup), 1) << r.ring;
  EXPECT_EQ(std::count(cap, r.dsp_cmds.end(), setup), 2) << r.ring;
  EXPECT_NE(r.bpc_preview.input_addr, 0u);
  EXPECT_EQ(memcmp(&r.bpc_back, &r.bpc_preview, sizeof r.bpc_back), 0);
  EXPECT_EQ((std::vector<uint32_t>{r.bpc_preview.width, r.bpc_preview.height, r.bpc_still.width,
                                   r.bpc_still.height}),
            (std::vector<uint32_t>{1920, 1080, 2592, 1944}));
  EXPECT_TRUE(r.context_free);
  EXPECT_EQ(std::find(r.events.begin(), r.events.end(), REC_EVT_STILL_NO_SPACE), r.events.end());
  EXPECT_EQ(r.idle, PHOTO_ST_IDLE);
  EXPECT_FALSE(r.object_kept);
  // The frame monitors (slots 0 and 1) work in preview, rest from the still
  // capture to the return to preview and while idle.
  const uint32_t ON = MW_MON_START, OFF = MW_MON_STOP;
  EXPECT_EQ(r.monitors_preview, (monitor_log{{1, ON}, {0, ON}}));
  EXPECT_EQ(r.monitors_still, (monitor_log{{0, OFF}, {1, OFF}, {1, ON}, {0, ON}}));
  EXPECT_EQ(r.monitors_idle, (monitor_log{{0, OFF}, {1, OFF}}));
  // The video layer, held while the preview came back, shows again.
  EXPECT_EQ(r.video_layer, 1);
  ASSERT_EQ(r.sensor.size(), 2u);
  EXPECT_GT(r.sensor[0], 0u);
  EXPECT_EQ(r.window,
            (std::vector<uint32_t>{r.sensor[0], r.sensor[1], r.sensor[0] * 32768u, r.sensor[1] * 32768u}));
  // Outside a sequence the estimates read 0 after the picture.
  EXPECT_EQ(r.next_size, 0u);
  EXPECT_EQ(r.room_left, 0u);
  ASSERT_EQ(created, (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0001.JPG"})) << r.ring;
  EXPECT_TRUE(deleted.empty());
  // The file information the still demuxer gives, against exiftool's reading.
  EXPECT_EQ(r.info_rc, 0) << r.ring;
  EXPECT_EQ(r.info.width, 1280u);
  EXPECT_EQ(r.info.height, 720u);
  EXPECT_EQ(r.info.thumb_present, 1u);
  EXPECT_EQ(r.info.thumb_w, 160u);
  EXPECT_EQ(r.info.thumb_h, 120u);
  std::string jpg = pull_movie(img, created[0]);
  EXPECT_EQ(std::to_string(r.info.thumb_size) + "\n", run_out("exiftool -s3 -n -ThumbnailLength " + jpg));
  EXPECT_EQ(r.info_date + "\n", run_out("exiftool -s3 -IFD0:ModifyDate " + jpg));
  ASSERT_NE(r.exposure.record.exposure_time[1], 0u);
  EXPECT_EQ(r.info.exif[1] ? 1.0 * r.info.exif[0] / r.info.exif[1] : 0,
            1.0 * r.exposure.record.exposure_time[0] / r.exposure.record.exposure_time[1]);
  EXPECT_EQ(r.info.exif[3] ? 1.0 * r.info.exif[2] / r.info.exif[3] : 0, 2.8);
  unlink(jpg.c_str());
  check_picture(img, created[0], r.exposure);
  fsck_clean(img);
}

// A burst of three: three files with consecutive names from one capture.
TEST(RecPhoto, BurstWritesEachPictureIntoItsOwnFile)
{
  std::string img = card_with_dir();
  shot s;
  s.pictures = 3;
  s.mode = BURST;
  shot_result r = boot_shot(img, s);
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_after, PHOTO_ST_PREVIEW);
  EXPECT_TRUE(r.context_free);
  ASSERT_EQ(created,
            (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0001.JPG", "D:\\DCIM\\100TEST\\IMG_0002.JPG",
                                      "D:\\DCIM\\100TEST\\IMG_0003.JPG"}))
      << r.ring;
  for (const std::string &n : created)
    check_picture(img, n, r.exposure);
  fsck_clean(img);
}

// The end of a still restarts the coding from memory for its quick view,
// written as a picture of its own beside the still; and it clears the
// still's OSD areas, the cleared blending going to the DSP after the
// capture, so that the preview and the next still carry no OSD.
TEST(RecPhoto, TheStillsEndCodesItsQuickViewAndClearsItsOsdAreas)
{
  std::string img = card_with_dir();
  shot s;
  s.quick_view = true;
  s.blend = true;
  shot_result r = boot_shot(img, s);
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_after, PHOTO_ST_PREVIEW);
  EXPECT_EQ(r.blend_rc, 0) << r.ring;
  EXPECT_TRUE(r.context_free) << r.ring;
  ASSERT_EQ(created,
            (std::vector<std::string>{"D:\\DCIM\\100TEST\\IMG_0001.JPG", "D:\\DCIM\\100TEST\\IMG_0002.JPG"}))
      << r.ring;
  check_picture(img, created[0], r.exposure);
  // The quick view: the still made smaller, a JPEG of its own.
  std::string qv = pull_movie(img, created[1]);
  std::string info = run_out("jpeginfo -c " + qv + " | tr -s ' '");
  EXPECT_NE(info.find("320 x 240"), std::string::npos) << info;
  EXPECT_NE(info.find(" OK"), std::string::npos) << info;
  unlink(qv.c_str());
  // The area is cleared, and the cleared blending follows the capture.
  EXPECT_EQ(r.blend_count_after, 0u);
  EXPECT_EQ(r.blend_enable_after, 0u);
  auto cap = std::find(r.dsp_cmds.begin(), r.dsp_cmds.end(), uint32_t(DSP_CMD_STILL_CAPTURE));
  ASSERT_NE(cap, r.dsp_cmds.end()) << r.ring;
  EXPECT_EQ(std::count(cap, r.dsp_cmds.end(), uint32_t(DSP_CMD_OSD_BLEND)), 1) << r.ring;
  fsck_clean(img);
}

// The review time set on the photo recorder passes between the still's
// coding and the return to preview.
TEST(RecPhoto, ReviewTimePassesBeforeTheReturnToPreview)
{
  std::string img = card_with_dir();
  shot s;
  s.review_ms = 1500;
  shot_result r = boot_shot(img, s);
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_EQ(r.state_after, PHOTO_ST_PREVIEW) << r.ring;
  ASSERT_EQ(r.event_ms.size(), r.events.size());
  uint32_t coded = 0, back = 0;
  for (size_t i = 0; i < r.events.size(); i++) {
    if (r.events[i] == 0x40030006u)
      coded = r.event_ms[i];
    if (r.events[i] == 0x40030007u)
      back = r.event_ms[i];
  }
  ASSERT_NE(coded, 0u) << r.ring;
  ASSERT_NE(back, 0u) << r.ring;
  EXPECT_GE(back - coded, 1400u);
  EXPECT_LT(back - coded, 2500u);
  fsck_clean(img);
}

// The photo recorder's capture types: the DSP captures without coding and
// the rows code the picture from memory through the photo mux; one EXIF
// JPEG with thumbnail each, of the raw signal (types 1, 3, 4: grey, the
// stand-in's raw signal carries no colour) or of the encode picture (type 2:
// in colour), and the recorder back in preview.
TEST(RecPhoto, CaptureTypesCodeThePictureFromMemory)
{
  for (uint32_t type : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("capture type " + std::to_string(type));
    std::string img = card_with_dir();
    shot s;
    s.capture_type = type;
    shot_result r = boot_shot(img, s);
    EXPECT_EQ(r.shutter, 0) << r.ring;
    EXPECT_TRUE(r.written) << r.ring;
    EXPECT_EQ(r.state_after, PHOTO_ST_PREVIEW) << r.ring;
    ASSERT_EQ(created.size(), 1u) << r.ring;
    check_picture(img, created[0], r.exposure);
    std::string jpg = pull_movie(img, created[0]), yuv = imgdisk::tmp_name("ptypes.yuv");
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + jpg + " -pix_fmt yuvj444p -f rawvideo " + yuv), 0);
    EXPECT_EQ(run_out("/usr/bin/python3 -c \"import sys, numpy as np\n"
                      "p = np.fromfile(sys.argv[1], np.uint8).reshape(3, 720, 1280).astype(float)\n"
                      "print(int(np.abs(p[1:] - 128).max() < 4), int(p[0].std() > 20))\" " +
                      yuv),
              type == 2 ? "0 1\n" : "1 1\n");
    unlink(yuv.c_str());
    unlink(jpg.c_str());
    fsck_clean(img);
    unlink(img.c_str());
  }
}

// A card whose free space less 1 MB is below the picture: the photo mux
// refuses it before any name is made, empties the capture, and the
// recorder returns to preview with its context given back.
TEST(RecPhoto, PictureWithinAMegabyteOfTheFreeSpaceIsRefusedWithoutAFile)
{
  std::string img = card_with_dir();
  std::string dir = run_out("mdir -i " + img + " ::/");
  size_t at = dir.rfind("bytes free");
  ASSERT_NE(at, std::string::npos) << dir;
  std::string num;
  for (size_t i = dir.rfind('\n', at) + 1; i < at; i++)
    if (isdigit(uint8_t(dir[i])))
      num += dir[i];
  // 1 MB and 16 KB left: less than the reserve and the 1280 x 720 picture.
  uint64_t fill = std::stoull(num) - (1u << 20) - 16 * 1024;
  std::string filler = imgdisk::tmp_name("filler.bin"), out;
  ASSERT_EQ(imgdisk::sh("truncate -s " + std::to_string(fill) + " " + filler + " && mcopy -i " + img + " " +
                            filler + " ::/FILLER.BIN",
                        &out),
            0)
      << out;
  unlink(filler.c_str());
  shot_result r = boot_shot(img, shot{});
  EXPECT_EQ(r.shutter, 0) << r.ring;
  EXPECT_TRUE(r.written) << r.ring;
  EXPECT_NE(r.ring.find("PHOTOMMGR: encoded jpeg size > freespace!"), std::string::npos) << r.ring;
  // The recorder took the mux's refusal (MW_REC_NOTIFY_DRIVE_FULL) and tells the application.
  EXPECT_NE(std::find(r.events.begin(), r.events.end(), REC_EVT_STILL_NO_SPACE), r.events.end());
  EXPECT_EQ(r.state_after, PHOTO_ST_PREVIEW);
  EXPECT_TRUE(r.context_free);
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(run_out("mdir -b -i " + img + " ::/DCIM/100TEST"), "");
  fsck_clean(img);
}

}  // namespace

namespace {

// The photo recorder's raw capture during preview, as the image pipeline's
// calibration asks for it: the words handed back are the raw picture's and
// the encode picture's addresses, the raw picture is the stand-in's 12-bit
// raw signal of the sensor's picture (numpy: correlation with its luma), the
// end restores the picture count, and the recorder is back in preview with
// the DSP coding video again.
TEST(RecPhoto, RawCaptureDuringPreviewHandsBackTheRawPicture)
{
  std::string img = card_with_dir();
  std::string sensor = imgdisk::tmp_name("photo_raw_sensor.y4m"), luma = imgdisk::tmp_name("photo_raw.gray");
  std::string raw = imgdisk::tmp_name("photo_raw.raw"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 "
                        "-frames:v 8 -pix_fmt yuv420p " +
                            sensor + " && ffmpeg -v error -y -i " + sensor + " -pix_fmt gray -f rawvideo " +
                            luma,
                        &out),
            0)
      << out;
  int preview = -9, capture = -9, leave = -9;
  uint32_t rec[4] = {0x40021u, 0, 0, 0}, raw_addr = 0, pictures_after = 0, op_after = 0xff;
  uint8_t state_after = 0xff;
  std::vector<uint8_t> pic;
  std::string ring;
  (void)aiotest::boot_factory(
      img,
      [&] {
        EXPECT_NE(storage_setup(), nullptr);
        int32_t inst = mw_impl_ids.rec_inst[1];
        rec_photo_inst_t *p = rec_photo_get(0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, mw_impl_ids.rec_inst[0], 1), 0);
        EXPECT_EQ(VXP_rec_config_streams(REC_OUT_STILL, VXP_MUX_JPEG), 0);
        rec_enc_config_t cfg = {};
        cfg.type = 2;
        cfg.width = 1280;
        cfg.height = 720;
        EXPECT_EQ(mw_rec_cmd(MW_REC_SET_ENCODER_CONFIG, inst, mw_cmd_arg(&cfg)), 0);
        EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PICTURES, inst, 2), 0);
        preview = mw_rec_transit(STM_READY, PHOTO_WAIT);
        (void)dly_tsk(300);
        capture = mw_rec_cmd(MW_REC_RAW_CAPTURE, inst, mw_cmd_arg(rec));
        raw_addr = iav_get_raw_pic_addr();
        if (capture == 0 && rec[1] != 0) {
          const uint8_t *b = reinterpret_cast<const uint8_t *>(uintptr_t(rec[1]));
          pic.assign(b, b + 1280 * 720 * 2);
        }
        leave = mw_rec_cmd(MW_REC_RAW_CAPTURE_END, inst, 0);
        state_after = p->head.state;
        pictures_after = p->rec->still->pictures;
        (void)dly_tsk(300);
        op_after = dsp_test::enc_op_mode();
        (void)mw_rec_transit(STM_IDLE, PHOTO_WAIT);
        for (int i = 0; i < 300 && p->head.state != PHOTO_ST_IDLE; i++)
          (void)dly_tsk(100);
        ring = mwtest::ring();
      },
      600, [&] { EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0); });
  (void)dsp_model_set_sensor(nullptr);
  EXPECT_EQ(preview, 0);
  ASSERT_EQ(capture, 0) << ring;
  EXPECT_EQ(rec[1], raw_addr);
  EXPECT_NE(rec[2], 0u);
  EXPECT_NE(rec[2], 0xdeadbeefu) << ring;
  EXPECT_EQ(rec[3], rec[2] + 1280u * 720u);
  EXPECT_EQ(leave, 0);
  EXPECT_EQ(state_after, PHOTO_ST_PREVIEW) << ring;
  EXPECT_EQ(pictures_after, 2u);
  EXPECT_EQ(op_after, 1u) << "the DSP back in video after the capture";
  ASSERT_EQ(pic.size(), size_t(1280 * 720 * 2));
  FILE *f = fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(pic.data(), 1, pic.size(), f);
  fclose(f);
  EXPECT_EQ(run_out("/usr/bin/python3 -c \"import sys, numpy as np\n"
                    "raw = np.fromfile(sys.argv[1], '<u2').reshape(720, 1280).astype(float)\n"
                    "luma = np.fromfile(sys.argv[2], np.uint8).reshape(-1, 720, 1280).astype(float)\n"
                    "print(int(raw.max() < 4096), int(raw.std() > 200),"
                    " int(max(np.corrcoef(raw.ravel(), l.ravel())[0, 1] for l in luma) > 0.9))\" " +
                    raw + " " + luma),
            "1 1 1\n");
  for (const std::string &n : {sensor, luma, raw})
    unlink(n.c_str());
  fsck_clean(img);
}

}  // namespace
