// The movie mux flow on the board, driven through the mux manager's own
// messages: H.264 and AAC frames enter the bit-stream objects as the DSP
// and the audio encoder hand them over, a media-file implementation of the
// fixture's own names the files (D:\DCIM\100TEST\MOV_nnnn.MP4).
#pragma once

#include <gtest/gtest.h>
#include <math.h>

#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "mw/img/aaa.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_exif.h"
#include "mw/img/img_mgr.h"
#include "mw/mw_dmf.h"
#include "mw/rec/movie_mux_int.h"
#include "mw/rec/rec_mux.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/display/display_vxp.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_dmode.h"
#include "peripheral/vout/vout_reg.h"

namespace mmgrtest {

using namespace isotest;

// A media-file implementation of the test's own: the next movie is
// D:\DCIM\100TEST\MOV_nnnn.MP4; companions are answered -1.
inline std::vector<std::string> created;
inline std::vector<std::string> deleted;

inline std::string narrow(const uint16_t *c)
{
  std::string s;
  for (; c && *c; c++)
    s += char(*c);
  return s;
}

inline const int32_t *rec_of(int32_t p) { return reinterpret_cast<const int32_t *>(uintptr_t(uint32_t(p))); }
inline uint16_t *name_of(int32_t p) { return reinterpret_cast<uint16_t *>(uintptr_t(uint32_t(p))); }

inline void widen(uint16_t *out, const std::string &s)
{
  for (size_t i = 0; i <= s.size(); i++)
    out[i] = i < s.size() ? uint8_t(s[i]) : 0;
}

inline int mf_init(int32_t *id)
{
  *id = 0;
  return 0;
}
inline int mf_create(const void *) { return 0; }
inline int mf_func(mw_cmd_t cmd, int32_t param)
{
  const int32_t *r = rec_of(param);
  switch (cmd) {
  case MW_DMF_CREATE_FILE: {
    char n[64];
    snprintf(n, sizeof n, "D:\\DCIM\\100TEST\\MOV_%04d.MP4", int(created.size() + 1));
    created.push_back(n);
    widen(name_of(r[2]), n);
    return 0;
  }
  case MW_DMF_GET_CUR_FILE:
    if (created.empty())
      return -1;
    widen(name_of(r[1]), created.back());
    return 0;
  case MW_DMF_DEL_FILE: deleted.push_back(narrow(name_of(r[1]))); return 0;
  default: return -1;
  }
}
inline constexpr mw_dmf_ops_t mf_ops = {mf_init, mf_create, nullptr, nullptr, nullptr, mf_func};

struct step {
  uint32_t at;  // video frames fed before it
  uint32_t code;
};

struct run_opts {
  const video_es *video = nullptr;
  const audio_es *audio = nullptr;
  uint32_t split_mode = 0, size_limit_kb = 0;
  uint32_t bitrate = 15000000;  // the muxer sizes its index by it
  uint8_t new_file_on_resume = 0;
  std::vector<step> steps;               // messages to the mux manager between the frames
  bool eos = true;                       // the encoder ends the stream
  uint32_t arm_at = 0;                   // video frames fed before the record request
  uint32_t pre_ms = 0;                   // pre-record length (0: none)
  bool hold_gate = false;                // the primary mux gate is held by another party
  uint32_t chunk = 3;                    // frames per notification
  const mmgr_ops_t *ops = &mmgr_av_ops;  // the mux table bound to the recorder's client
};

struct run_result {
  uint32_t flags = 0;                       // the instance flags the mux set
  uint32_t done_ms = 0;                     // virtual time from the end-of-stream notification to the close
  int64_t vdts_off = -1;                    // after the recording: the last split's carried DTS
  uint32_t dropped = 0, audio_dropped = 0;  // pre-record trimming
  uint32_t audio_taken_waiting = 0;         // most audio frames taken and not yet removed
  uint32_t video_left = 0;                  // descriptors left in the objects after the recording
  uint32_t audio_left = 0;                  // audio frames taken but not removed
};

inline uint32_t now_ms()
{
  SYSTIM st{};
  (void)get_tim(&st);
  return st.ltime;
}

inline void wait_idle(uint32_t queue_ms = 3) { (void)dly_tsk(queue_ms); }

// Runs in the firmware: one recording through the mux manager.
inline run_result record(const run_opts &o)
{
  run_result res;
  const mw_index_ops_t *iops = storage_setup();
  EXPECT_NE(iops, nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&mf_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  created.clear();
  deleted.clear();
  EXPECT_EQ(mw_mmgr_init(), 0);
  EXPECT_EQ(mw_mmgr_set_ops(1, o.ops), 0);
  static mmgr_pool_t pool;
  EXPECT_EQ(mw_mmgr_pool_init(&pool), 0);
  static rec_av_ctx_t rec;
  memset(&rec, 0, sizeof rec);
  T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
  rec.head.owner = 1;
  rec.head.flag_id = int16_t(acre_flg(&cf));
  rec.new_file_on_resume = o.new_file_on_resume;
  rec.pre_record_on = o.pre_ms != 0;
  rec.pre_record_ms = o.pre_ms;
  rec.video_bs.desc = rec.audio_bs.desc = 16 * 512;

  const video_es &v = *o.video;
  uint32_t vobj = iavobj_create(8u << 20, 16 * 512);
  uint32_t aobj = iavobj_create(256u << 10, 16 * 512);
  (void)iav_set_stream_obj(IAV_SLOT_VENC, vobj);
  (void)iav_set_stream_obj(IAV_SLOT_AENC, aobj);
  ring_writer vw, aw;
  vw.init(vobj);
  aw.init(aobj);

  mmgr_movie_setup_t s{};
  s.fmt_id = mw_impl_ids.mux[MW_MUX_MP4];
  s.ext[0] = 'M', s.ext[1] = 'P', s.ext[2] = '4';
  s.video_bitrate = o.bitrate;
  s.size_limit_kb = o.size_limit_kb;
  s.split_mode = o.split_mode;
  if (o.audio) {
    s.audio_type = o.audio->type;
    s.audio_channels = o.audio->channels;
    s.audio_rate = o.audio->rate;
    s.audio_spf = uint16_t(o.audio->spf);
    s.audio_bits = aobj;
  }
  s.video_present = 1;
  s.gop_m = 3;
  s.gop_n = uint16_t(v.gop_n);
  s.gop_groups = 1;
  s.time_scale = v.time_scale;
  s.frame_tick = v.tick;
  s.width = v.width;
  s.height = v.height;
  s.video_bits = vobj;
  s.sink_id = mw_impl_ids.stream_file;
  s.closed_gop = 1;
  mmgr_ctx_t *c = nullptr;
  EXPECT_EQ(mmgr_movie_init(&pool, &s, nullptr, &rec, &c), 0);
  if (c == nullptr)
    return res;
  auto *m = static_cast<mmgr_movie_ctx_t *>(c->kind_ctx);
  if (o.hold_gate) {
    EXPECT_EQ(recorder_wait_flags(MMGR_GATE_PRI, 1000), 0);
  }
  if (o.arm_at == 0) {
    EXPECT_EQ(mw_mmgr_post(MMGR_MOVIE_ARM, 0), 0);
  }

  double vdelta = 90000.0 * v.tick / v.time_scale;
  double adelta = o.audio ? 90000.0 * o.audio->spf / o.audio->rate : 0;
  uint32_t nv = uint32_t(v.aus.size()), na = o.audio ? uint32_t(o.audio->frames.size()) : 0;
  uint32_t vi = 0, ai = 0, si = 0, pause_shift = 0;
  while (vi < nv) {
    if (o.arm_at && vi == o.arm_at) {
      EXPECT_EQ(mw_mmgr_post(MMGR_MOVIE_ARM, 0), 0);
    }
    while (si < o.steps.size() && o.steps[si].at == vi) {
      uint32_t code = o.steps[si++].code;
      EXPECT_EQ(mw_mmgr_post(code, 0), 0);
      if (code == MMGR_MOVIE_PAUSE) {
        // Once the mux holds, the recorder pauses the encoder, which ends
        // its stream; the next one starts later.
        EXPECT_EQ(recorder_wait_flags(MMGR_GATE_PAUSE, 10000), 0);
        vw.eos();
      }
      if (code == MMGR_MOVIE_RESUME)
        pause_shift += 90000 * 2;  // two seconds of pause
      wait_idle();
    }
    uint32_t n = 0;
    for (; n < o.chunk && vi < nv; n++) {
      const au &a = v.aus[vi++];
      vw.push(a.bytes.data(), uint32_t(a.bytes.size()), a.type,
              900000 + pause_shift + uint32_t(uint64_t(a.display * vdelta)));
    }
    // Sound up to the pictures' time.
    while (ai < na && double(ai) * adelta < double(vi) * vdelta) {
      const auto &f = o.audio->frames[ai++];
      aw.push(f.data(), uint32_t(f.size()), 0, 0);
    }
    EXPECT_EQ(mw_mmgr_post(MMGR_VIDEO_READY, n), 0);
    // The encoder's pace: the next pictures come a frame time apart.
    wait_idle(uint32_t(uint64_t(n) * 1000 * v.tick / v.time_scale));
    uint32_t taken = 0;
    for (int32_t i = 1; i <= iavobj_get_avail_desc(aobj); i++)
      taken += iavobj_peek_next_frame(aobj, uint32_t(i))->info1 == FMT_FRAME_TAKEN;
    res.audio_taken_waiting = std::max(res.audio_taken_waiting, taken);
  }
  while (si < o.steps.size())
    EXPECT_EQ(mw_mmgr_post(o.steps[si++].code, 0), 0);
  if (o.eos) {
    vw.eos();
    if (o.audio)
      aw.eos();
  }
  uint32_t t0 = now_ms();
  EXPECT_EQ(mw_mmgr_post(MMGR_VIDEO_READY, MMGR_FRAMES_ALL), 0);
  FLGPTN got = 0;
  (void)twai_flg(rec.head.flag_id, MMGR_INST_MOVIE_DONE, TWF_ORW, &got, 20000);
  res.done_ms = now_ms() - t0;
  res.flags = got;
  res.vdts_off = m->vdts_off;
  res.dropped = m->frames_dropped;
  res.audio_dropped = m->audio_dropped;
  if (o.hold_gate)
    (void)recorder_set_flags(MMGR_GATE_PRI);
  wait_idle(20);
  res.video_left = uint32_t(iavobj_get_avail_desc(vobj));
  // Frames the muxer took and the manager left behind.
  for (int32_t i = 1; i <= iavobj_get_avail_desc(aobj); i++)
    res.audio_left += iavobj_peek_next_frame(aobj, uint32_t(i))->info1 == FMT_FRAME_TAKEN;
  mw_mmgr_pool_free(&pool);
  (void)iav_set_stream_obj(IAV_SLOT_VENC, 0);
  (void)iav_set_stream_obj(IAV_SLOT_AENC, 0);
  (void)iavobj_delete(vobj);
  (void)iavobj_delete(aobj);
  return res;
}

inline std::string card_with_dir()
{
  std::string img = sdsys::make_card("256M", "-F 32");
  std::string out;
  EXPECT_EQ(imgdisk::sh("mmd -i " + img + " ::/DCIM ::/DCIM/100TEST", &out), 0) << out;
  return img;
}

// The card file D:\DIR\NAME copied to the host.
inline std::string pull_movie(const std::string &img, const std::string &card_name)
{
  std::string n = card_name.substr(3);  // past "D:\"
  for (char &ch : n)
    if (ch == '\\')
      ch = '/';
  std::string host = imgdisk::tmp_name(n.substr(n.rfind('/') + 1).c_str());
  std::string out;
  EXPECT_EQ(imgdisk::sh("mcopy -n -o -i " + img + " ::/" + n + " " + host, &out), 0) << out;
  return host;
}

// The MD5s of a movie's pictures as ffmpeg decodes them, " <md5>\n" a
// picture, in display order.
inline std::string picture_md5s(const std::string &movie)
{
  return run_out("ffmpeg -v error -i " + movie + " -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6");
}

// The same for a raw H.264 stream (the encoder's tap).
inline std::string h264_md5s(const std::string &stream)
{
  return run_out("ffmpeg -v error -f h264 -i " + stream + " -f framemd5 - | grep -v '^#' | cut -d, -f6");
}

inline void fsck_clean(const std::string &img)
{
  std::string out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &out), 0) << out;
}

inline uint32_t video_frames_of(const std::string &file)
{
  uint32_t n = 0;
  for (const packet &p : packets(file))
    n += p.stream == 0;
  return n;
}

// The files of a split recording, each whole, together the encoder's stream.
inline void check_parts(const std::string &img, const std::vector<std::string> &names, const video_es &v)
{
  std::string list = imgdisk::tmp_name("concat.txt");
  FILE *lf = fopen(list.c_str(), "w");
  ASSERT_NE(lf, nullptr);
  uint32_t sum = 0;
  for (const std::string &n : names) {
    std::string f = pull_movie(img, n);
    EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null -"), "") << n;
    uint32_t k = video_frames_of(f);
    EXPECT_GT(k, 0u) << n;
    // Every file starts on a key frame.
    std::vector<packet> p = packets(f);
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(p[0].key) << n;
    sum += k;
    fprintf(lf, "file '%s'\n", f.c_str());
  }
  fclose(lf);
  EXPECT_EQ(sum, v.aus.size());
  std::istringstream in(run_out("ffmpeg -v error -f concat -safe 0 -i " + list + " -map 0:v -f framemd5 -"));
  std::vector<std::string> got;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    got.push_back(line.substr(line.rfind(',') + 1));
  }
  EXPECT_EQ(got, v.md5);
}

// Boots with the card and records; the firmware's print ring is shown when
// the recording failed.
inline run_result boot_record(const std::string &img, const run_opts &o)
{
  run_result r;
  const sdsys::result &b = aiotest::boot(img, [&] { r = record(o); });
  if (getenv("MMGR_RING") || ::testing::Test::HasFailure() || !(r.flags & MMGR_INST_MOVIE_DONE))
    fprintf(stderr, "%s\n", b.ring.c_str());
  return r;
}

// An HDMI transmitter for the board's first output: it sets the channel up
// for a digital mode as the transmitter's driver would.
inline int hdmi_config(hdmi_dev_t *, uint32_t mode, uint32_t)
{
  const vout_dmode_t *m = vout_digital_mode(mode);
  vout_mode_info_t *c = vout_get_channel(0);
  if (m == nullptr || c == nullptr)
    return -1;
  c->mode = uint16_t(mode);
  c->width = m->width;
  c->height = m->height;
  c->field_height = m->field_height;
  c->format = m->interlaced ? 1 : 2;
  c->clocks_per_pixel = 1;
  c->rate_code = m->rate_code;
  return 0;
}
inline int hdmi_shutdown(hdmi_dev_t *) { return 0; }

// Vout 0 becomes a 1920 x 1080 HDMI output with its video layer on: the
// recorder codes a 1920 wide main window only for an output that shows it.
inline void full_hd_output()
{
  static hdmi_dev_t d{};
  strcpy(d.name, "TEST");
  d.config = hdmi_config;
  d.shutdown = hdmi_shutdown;
  (void)hdmi_unregister_device(0);
  EXPECT_EQ(hdmi_register_device(0, &d), 0);
  EXPECT_EQ(VXP_display_set_device(VOUT_DEV_HDMI, 12, 0, 0), 0);
  EXPECT_EQ(VXP_display_enable_layer(1), 0);
}

inline void full_hd_output_off() { (void)hdmi_unregister_device(0); }

// A stored bad-pixel map of the preview's readout (one pixel), which a
// recorder sets up again whenever its pipeline is back in preview.
inline void store_bad_pixel_map()
{
  static uint8_t area[IMG_BPC_PAGES_AT + 71680 + 40960 + 20480];
  EXPECT_EQ(img_bpc_map_init(area, sizeof area), 0);
  uint8_t *m = img_bpc_class_mask(0, nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  m[1000] = 0x10;
  EXPECT_EQ(img_save_bad_pixel(1), 0);
}

// The exposure the image pipeline gives a still's header: the capture's
// exposure record and the AE's still set it was made from.
struct still_exposure {
  img_capture_info_t record{};
  img_ae_info_t still_set{};
};

inline still_exposure pipeline_still_exposure()
{
  still_exposure e;
  EXPECT_EQ(img_get_capture_exif_info(1, &e.record), 0);
  e.still_set = img_config.ae[1];
  return e;
}

// exiftool's ExposureTime, FNumber and ISO of a header that carries the
// capture's record, once the record is checked against the AE's still set
// (the shutter position's time, the gain's ISO).
inline std::string exiftool_exposure(const still_exposure &e)
{
  EXPECT_NE(e.still_set.shutter_index, 0u) << "no still exposure from the AE";
  EXPECT_NE(e.still_set.agc_index, 0u) << "no still exposure from the AE";
  img_ae_info_t g = e.still_set;
  aaa_ae_agc_to_iso(&g);
  EXPECT_EQ(e.record.exposure_time[0], 1u);
  EXPECT_EQ(e.record.exposure_time[1],
            uint32_t(lround(1.0 / img_shutter_seconds(e.still_set.shutter_index))));
  EXPECT_EQ(e.record.iso, g.iso);
  char s[64];
  snprintf(s, sizeof s, "1/%u\n%g\n%u\n", unsigned(e.record.exposure_time[1]),
           e.record.fnumber[1] ? double(e.record.fnumber[0]) / e.record.fnumber[1] : 0.0,
           unsigned(e.record.iso));
  return s;
}

}  // namespace mmgrtest
