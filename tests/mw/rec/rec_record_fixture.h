// Whole movie recordings on the board through the middleware API alone:
// preview, record for a while, back to preview, the file closed, idle. The
// sensor shows a picture file, the microphone plays a WAV file; the frames
// come from the DSP stand-in's encoder (or its replay of a coded stream) and
// the audio encoder through the bit-stream objects into the mux manager.
#pragma once

#include <functional>
#include <string>

#include "audio/audio_rec.h"
#include "iav/iav_cavlc_task.h"
#include "mw/avchd/avchd_fixture.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_lib.h"
#include "mw/vxp/vxp.h"
#include "sim/board/audio_in.h"
#include "sim/dsp/dsp_model.h"
#include "sim/dsp/dsp_test.h"

namespace rectest {

using namespace mmgrtest;

constexpr uint32_t AV_WAIT = 0x30000000u | 1u << 31;
constexpr uint32_t VIDEO_ONLY = 1u << 21;
constexpr uint32_t STM_PRERECORD = 14;

struct api_result {
  int preview = -9, record = -9, back = -9, idle = -9;
  uint32_t stop_ms = 0;  // virtual time of the stop transit
  uint8_t state_pre = 0, state_rec = 0, state_back = 0;
  bool done = false;  // the movie's mux context finished
  uint32_t encoded = 0;
  uint32_t encoded_at_request = 0;               // pictures encoded when the record request came
  uint32_t cavlc_dropped = 0, cavlc_active = 0;  // after the recording
  int other_transit = -9;                        // another recorder's transit while recording
  int pause = -9, resume = -9;
  std::string ring;
};

struct api_opts {
  uint16_t w = 1920, h = 1080;
  uint32_t record_ms = 10000;
  bool vin_loss_at_stop = false;  // the sensor's pictures stop before the stop
  bool video_only = false;        // audio mode 1 (or the boot options say so)
  const char *cmdline = "sdspeed=high";
  bool default_buffers = false;        // no bit-stream buffer sizes from the application
  bool file_stream = true;             // the plain file stream instead of the asynchronous one
  bool full_hd_output = false;         // a 1920 x 1080 output shows the preview
  bool cavlc = false;                  // CAVLC entropy coding
  uint32_t idr = 128;                  // IDR period in pictures
  uint32_t audio_bits = 10 * 24576;    // the sound ring
  uint32_t prerecord_ms = 0;           // pre-recording this long before the record request
  uint32_t prerecord_len_ms = 0;       // the pre-record length the recording keeps
  uint32_t size_limit_mb = 0;          // the file size limit of the format settings
  uint32_t split_mode = 0;             // what the mux does at that limit
  uint32_t bps = 15000000;             // the video's average bit rate
  int32_t mux_format = VXP_MUX_MP4;    // the container of VXP_rec_config_streams
  bool avchd = false;                  // the AVCHD media files and playlists name and list the clips
  bool avchd_no_scene_marks = false;   // a new scene (not a continuation) never joins a playlist with marks
  uint8_t sound_type = 0x20;           // the audio encoder's type (0x50 AC-3, 0x70 LPCM)
  uint32_t sound_bps = 128000;         // the sound's bit rate
  mw_app_event_cb event_cb = nullptr;  // the application's event function from the preview on
  std::string replay;                  // the encoder hands out this Annex B file's pictures
  // Run in the firmware in preview before the record request, while the
  // recording goes on, before the stop, and once the stop closed the file.
  std::function<void()> before_record;
  std::function<void(api_result &)> during;
  std::function<void()> closed;
  // Run in the firmware once the recorder is configured, before the preview
  // (an input switch, say).
  std::function<void()> before_preview;
};

// Runs in the firmware: preview, record for o.record_ms, back to preview,
// wait for the file's close, idle.
inline api_result record_through_api(const api_opts &o)
{
  api_result r;
  EXPECT_NE(storage_setup(), nullptr);
  if (o.avchd) {
    avchdtest::configure();
    if (o.avchd_no_scene_marks) {
      avchd_config_t cfg{};
      EXPECT_EQ(avchd_get_config(&cfg), 0);
      cfg.scene_marks = 0;
      EXPECT_EQ(avchd_set_config(&cfg), 0);
    }
  } else {
    int32_t id = 0xff;
    EXPECT_EQ(mw_dmf_register_ops(&mf_ops, &id), 0);
    EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  }
  created.clear();
  deleted.clear();
  rec_av_ctx_t *c = rec_av_get(0);
  EXPECT_NE(c, nullptr);
  if (c == nullptr)
    return r;
  // The sensor's 1920 x 1080 mode at 30 frames a second.
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, mw_impl_ids.rec_inst[0], 1), 0);
  EXPECT_EQ(VXP_rec_config_streams(1, o.mux_format), 0);
  // The movie through the file stream, or the asynchronous one that the
  // stream set-up chose.
  const VXP_rec_out_stream_t file = {1, mw_impl_ids.stream_file, 0, mw_impl_ids.stream_file};
  if (o.file_stream) {
    EXPECT_EQ(mw_rec_cmd_set_stream(mw_impl_ids.rec_inst[0], &file), 0);
  }
  rec_enc_config_t cfg = {};
  cfg.type = 1;
  cfg.width = o.w;
  cfg.height = o.h;
  EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
  uint32_t gop[5] = {0, 0, 4, 32, o.idr};
  EXPECT_EQ(VXP_rec_cmd(MW_REC_VIDEO_SET_GOP, mw_cmd_arg(gop)), 0);
  uint8_t rate[16] = {1};
  memcpy(rate + 4, &o.bps, 4);
  EXPECT_EQ(mw_rec_cmd(MW_REC_VIDEO_SET_BITRATE, mw_impl_ids.rec_inst[0], mw_cmd_arg(rate)), 0);
  rec_audio_set_t sound = {48000, o.sound_bps, o.sound_type, 2, 0, 0, {}};
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_SOUND, mw_impl_ids.rec_inst[0], mw_cmd_arg(&sound)), 0);
  // The bit-stream buffers from the DSP pool: 8 MB of video (about four
  // seconds at 15 Mbit/s), 240 KB of sound (whole AAC frames of 1536 bytes).
  const VXP_rec_bs_size_t vbs = {0, 8u << 20, 6u << 20, 0x8000, {0, 0}, 0};
  const VXP_rec_bs_size_t abs = {2, o.audio_bits, 0, 0x4000, {0, 0}, 0};
  if (!o.default_buffers) {
    EXPECT_EQ(mw_rec_cmd(MW_REC_SET_BS_SIZE, mw_impl_ids.rec_inst[0], mw_cmd_arg(&vbs)), 0);
    EXPECT_EQ(mw_rec_cmd(MW_REC_SET_BS_SIZE, mw_impl_ids.rec_inst[0], mw_cmd_arg(&abs)), 0);
  }
  if (o.size_limit_mb) {
    EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_TIME_LIMIT, int32_t(o.size_limit_mb)), 0);
    EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_FORMAT_WORD, int32_t(o.split_mode)), 0);
  }
  if (o.cavlc) {
    EXPECT_EQ(mw_rec_cmd(MW_REC_SET_CAVLC, mw_impl_ids.rec_inst[0], 1), 0);
  }
  if (o.full_hd_output)
    full_hd_output();
  if (o.event_cb)
    (void)mw_set_event_cb(o.event_cb);
  if (o.before_preview)
    o.before_preview();
  r.preview = mw_rec_transit(STM_READY, AV_WAIT);
  (void)dly_tsk(300);
  if (o.prerecord_ms) {
    EXPECT_EQ(mw_rec_cmd(MW_REC_SET_PRERECORD_MIN, mw_impl_ids.rec_inst[0], int32_t(o.prerecord_len_ms)), 0);
    EXPECT_EQ(mw_rec_transit(STM_PRERECORD, AV_WAIT), 0);
    r.state_pre = c->head.state;
    (void)dly_tsk(o.prerecord_ms);
  }
  if (o.before_record)
    o.before_record();
  r.encoded_at_request = iav_get_total_h264_encoded();
  // Video only: the transit's flag sets the audio mode.
  r.record = mw_rec_transit(STM_RECORD, AV_WAIT | (o.video_only ? VIDEO_ONLY : 0));
  r.state_rec = c->head.state;
  if (o.during)
    o.during(r);
  (void)dly_tsk(o.record_ms);
  r.encoded = iav_get_total_h264_encoded();
  if (o.vin_loss_at_stop) {
    EXPECT_EQ(dsp_test::fault("vin-loss", "on"), 0);
  }
  uint32_t t0 = now_ms();
  r.back = mw_rec_transit(STM_READY, AV_WAIT);
  // A stop may outlast the waited transit's 10 s: its own waits are bounded.
  for (int i = 0; i < 300 && c->head.state != REC_ST_PREVIEW; i++)
    (void)dly_tsk(100);
  r.stop_ms = now_ms() - t0;
  if (o.vin_loss_at_stop) {
    EXPECT_EQ(dsp_test::fault("vin-loss", "off"), 0);
  }
  r.state_back = c->head.state;
  FLGPTN got = 0;
  r.done = twai_flg(c->head.flag_id, MMGR_INST_MOVIE_DONE, TWF_ORW, &got, 20000) == E_OK;
  // The movie's mux context is given back once its file is closed.
  for (int i = 0; i < 300 && c->mux->movie_in_use[0]; i++)
    (void)dly_tsk(100);
  r.done = r.done && !c->mux->movie_in_use[0];
  if (o.closed)
    o.closed();
  r.idle = mw_rec_transit(STM_IDLE, AV_WAIT);
  if (o.full_hd_output)
    full_hd_output_off();
  r.cavlc_dropped = cavlc_stats.dropped;
  r.cavlc_active = cavlc_stats.active;
  r.ring = mwtest::ring();
  return r;
}

inline api_result boot_and_record(const std::string &img, const std::string &sensor, const std::string &mic,
                                  const std::string &tap, const api_opts &o)
{
  api_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = record_through_api(o); }, 600,
      [&] {
        EXPECT_EQ(dsp_model_set_sensor(sensor.c_str()), 0);
        if (!o.replay.empty()) {
          EXPECT_EQ(dsp_model_set_replay(o.replay.c_str()), 0);
        }
        dsp_model_set_threads(3);
        char err[128] = {};
        EXPECT_EQ(audio_in_mic(mic.c_str(), err, sizeof err), 0) << err;
        EXPECT_EQ(dsp_test::tap_encoded(tap.c_str()), 0);
      },
      o.cmdline);
  (void)dsp_test::tap_encoded(nullptr);
  (void)dsp_model_set_replay(nullptr);
  (void)dsp_model_set_sensor(nullptr);
  dsp_model_set_threads(1);
  audio_in_off();
  return r;
}

// A suite's sources, made once in its set-up under names of this process:
// the sensor's clip (twelve 1080-line pictures at 29.97 Hz) and the
// microphone's 48 kHz stereo WAV of the signal given in sox's synth words
// (for example "8 sine 440").
inline void make_sources(std::string *sensor, std::string *mic, const std::string &mic_synth)
{
  *sensor = imgdisk::tmp_name("sensor.y4m");
  *mic = imgdisk::tmp_name("mic.wav");
  std::string out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            *sensor,
                        &out),
            0)
      << out;
  ASSERT_EQ(imgdisk::sh("sox -n -r 48000 -c 2 -b 16 " + *mic + " synth " + mic_synth + " vol 0.5", &out), 0)
      << out;
}

}  // namespace rectest
