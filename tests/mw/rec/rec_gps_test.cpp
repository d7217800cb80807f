// The GPS track of a transport-stream recording through the recorder: the
// movie recorder gives each enabled extension track an instance of the
// extension manager and a bit-stream object, the mux context carries the
// track to the TS muxer. The firmware registers no extension manager; the
// test binds its own, whose task writes one frame of the GPS store's
// position into the track's object each period while the recording runs.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_ext.h"
#include "mw/fmt/ts/ts_demux_rig.h"
#include "mw/fmt/ts/ts_fixture.h"
#include "mw/mw_fixture.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_record_fixture.h"
#include "peripheral/gps_exif.h"

namespace {

using namespace mmgrtest;
using namespace rectest;

// ---- The test's extension manager -------------------------------------------------
// Frame layout (the test's own): "GPS,<no>,<N|S>,<d>,<m>,<s>,<E|W>,<d>,<m>,<s>,<alt ref>,<metres>".

constexpr uint32_t POLL_MS = 10;

struct ext_inst {
  bool used = false;
  int32_t period = 0, type = 0;
  uint32_t obj = 0, wp = 0, frames = 0, elapsed = 0;
  volatile bool run = false, quit = false, done = false;
  ID task = 0;
  bool obj_alive_at_stop = false;
};
ext_inst insts[2];
uint8_t stacks[2][8192];
std::mutex log_lock;
std::vector<std::string> cmd_log;

std::string position_frame(uint32_t no)
{
  uint8_t s = 0, w = 0, below = 0;
  uint32_t la[3] = {}, lo[3] = {}, alt = 0;
  gps_exif_get_latitude(&s, &la[0], &la[1], &la[2]);
  gps_exif_get_longitude(&w, &lo[0], &lo[1], &lo[2]);
  gps_exif_get_altitude(&below, &alt);
  char b[96];
  snprintf(b, sizeof b, "GPS,%u,%c,%u,%u,%u,%c,%u,%u,%u,%u,%u", unsigned(no), s ? 'S' : 'N', unsigned(la[0]),
           unsigned(la[1]), unsigned(la[2]), w ? 'W' : 'E', unsigned(lo[0]), unsigned(lo[1]), unsigned(lo[2]),
           unsigned(below), unsigned(alt));
  return b;
}

// A frame into the bits ring and its descriptor, as the DSP side writes them.
void put_frame(ext_inst &e, const std::string &f)
{
  iavobj_t &o = iavobj_tbl[e.obj - 1];
  if (iavobj_get_avail_desc(e.obj) + 1 >= int32_t(o.total_desc_count))
    return;
  uint32_t base = o.bits_base, end = o.bits_limit + 1;
  if (e.wp == 0)
    e.wp = base;
  uint32_t start = e.wp;
  for (char ch : f) {
    *reinterpret_cast<uint8_t *>(uintptr_t(e.wp)) = uint8_t(ch);
    if (++e.wp == end)
      e.wp = base;
  }
  (void)loc_cpu();
  uint32_t d = o.desc_wp + 1;
  o.desc_wp = (d < o.desc_limit ? d : o.desc_base) + 15;
  auto *bi = reinterpret_cast<bits_info_t *>(uintptr_t(o.desc_wp - 15));
  *bi = {e.frames, 0, start, uint32_t(f.size()) << 8};
  o.avail_desc_count++;
  (void)unl_cpu();
  e.frames++;
}

void ext_task(VP_INT exinf)
{
  ext_inst &e = insts[exinf];
  while (!e.quit) {
    if (e.run && e.elapsed >= uint32_t(e.period)) {
      put_frame(e, position_frame(e.frames));
      e.elapsed = 0;
    }
    (void)dly_tsk(POLL_MS);
    e.elapsed += POLL_MS;
  }
  e.done = true;
}

int ext_init() { return 0; }

int ext_func(mw_cmd_t cmd, int32_t v, int32_t id)
{
  {
    std::lock_guard<std::mutex> g(log_lock);
    char b[40];
    snprintf(b, sizeof b, "%02x %d %d", unsigned(cmd & 0xff), int(v), int(id));
    cmd_log.push_back(b);
  }
  if (cmd == MW_EXT_CREATE) {
    for (int i = 0; i < 2; i++)
      if (!insts[i].used) {
        insts[i] = {};
        insts[i].used = true;
        return i;
      }
    return -1;
  }
  if (id < 0 || id > 1 || !insts[id].used)
    return -1;
  ext_inst &e = insts[id];
  switch (cmd) {
  case MW_EXT_SET_PERIOD: e.period = v; return 0;
  case MW_EXT_SET_0E: e.type = v; return 0;
  case MW_EXT_SET_OBJ: {
    // The muxer reads the object through an extension slot.
    e.obj = uint32_t(v);
    if (iavobj_set_ext_use_mode(e.obj) != 0)
      return -1;
    T_CTSK ct = {TA_HLNG | TA_ACT,  VP_INT(id), reinterpret_cast<FP>(ext_task), 40,
                 sizeof stacks[id], stacks[id]};
    e.task = acre_tsk(&ct);
    return e.task > 0 ? 0 : -1;
  }
  case MW_EXT_RUN:
    e.elapsed = uint32_t(e.period);  // the first frame at once
    e.run = true;
    return 0;
  case MW_EXT_PAUSE: e.run = false; return 0;
  case MW_EXT_STOP:
    e.obj_alive_at_stop = iavobj_get_bits_len(e.obj) > 0;
    e.run = false;
    e.quit = true;
    for (int i = 0; i < 100 && !e.done; i++)
      (void)dly_tsk(POLL_MS);
    if (e.task > 0)
      (void)del_tsk(e.task);
    e.task = 0;
    return 0;
  case MW_EXT_DELETE: e.used = false; return 0;
  default: return 0;
  }
}

const mw_ops6_t EXT_OPS = {ext_init, {nullptr, nullptr, nullptr, nullptr}, ext_func};

// The recorder's GPS track 0: registered as a GPS track, enabled, one frame
// each period.
void enable_gps_track(uint32_t period_ms)
{
  EXPECT_EQ(mw_rec_cmd(MW_REC_REGISTER_EXT_TRACK, mw_impl_ids.rec_inst[0], MMGR_EXT_TYPE_GPS), 0);
  uint32_t a[4] = {0, 1, period_ms, 0};
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_EXT_PERIOD, mw_impl_ids.rec_inst[0], mw_cmd_arg(a)), 0);
}

// The GPS frames of a transport stream as the demux core gives them to the
// track's ring (its extra-track path), one descriptor each.
std::vector<std::string> demuxed_gps_frames(const std::vector<uint8_t> &file)
{
  std::vector<std::string> out;
  tsdemuxtest::stream st;
  st.file = file;
  tsdemuxtest::rig r;
  mwtest::run([&] {
    r.open(st, 4u << 20, 64);
    uint32_t xobj = iavobj_create(64u << 10, 16 * 64);
    ASSERT_NE(xobj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_EXT1, xobj), 0);
    fmt_extra_track_t &x = r.c.extra[0];
    r.c.extra_count = 1;
    x.entry_type = TS_GPS_FORMAT;
    x.sample_duration = 45000;
    x.reserved[0] = TS_PID_GPS_DEFAULT;
    x.bits = xobj;
    x.ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(xobj)));
    x.ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(xobj)) + 1);
    tsdmx_restart(&r.d, &r.c, 0);
    for (int walks = 0; walks < 20000 && r.c.video_dts != FMT_DTS_END; walks++) {
      (void)tsdmx_walk(&r.d, &r.c, 100);
      r.take();
      for (uint32_t at; (at = iavobj_get_desc_rp(xobj)) != 0xffffffffu;) {
        const auto *bi = reinterpret_cast<const bits_info_t *>(uintptr_t(at));
        std::string f(bi->size_type >> 8, '\0');
        for (size_t i = 0; i < f.size(); i++)
          f[i] = char(*reinterpret_cast<const uint8_t *>(bi->addr + i));
        out.push_back(f);
        (void)iavobj_dsp_update_bits_rp(xobj, uint32_t(f.size()));
        (void)iavobj_update_desc_rp(xobj);
      }
    }
    EXPECT_EQ(r.c.invalid, 0u);
  });
  return out;
}

class RecGps : public ::testing::Test {
protected:
  static void SetUpTestSuite() { make_sources(&sensor, &mic, "8 sine 440"); }
  static void TearDownTestSuite()
  {
    unlink(sensor.c_str());
    unlink(mic.c_str());
  }
  static std::string sensor, mic;
};
std::string RecGps::sensor, RecGps::mic;

// The whole movie: it decodes without an error to the encoder's pictures and
// the card stays clean.
void expect_whole_movie(const std::string &img, const std::string &f, const std::string &tap)
{
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  std::string fmd5 = picture_md5s(f);
  EXPECT_GE(fmd5.size(), 80u * 34);  // " <md5>\n" a picture
  EXPECT_EQ(h264_md5s(tap).substr(0, fmd5.size()), fmd5);
  fsck_clean(img);
}

// With the test's extension manager the GPS frames reach the file: ffprobe
// lists the GPS PID, the PMT gives it stream type 0xA0, and the track's PES
// frames, read back through the demux core's extra-track path, come in
// order, one each half second, each with the position the store held when
// it was written (the store changes half-way).
// The recorder configured the instance, started it with the encoder and, at
// the stop, stopped it while its object still existed and then deleted it.
TEST_F(RecGps, TheTracksFramesReachTheTransportStreamWithTheStoresPositions)
{
  std::string img = card_with_dir();
  api_opts o;
  o.full_hd_output = true;
  o.mux_format = VXP_MUX_TS;
  o.record_ms = 2000;
  o.before_preview = [] {
    cmd_log.clear();
    ASSERT_EQ(mw_ext_register(&EXT_OPS), 0);
    enable_gps_track(500);
    gps_exif_set_latitude(0, 48, 51, 30);
    gps_exif_set_longitude(1, 2, 17, 40);
    gps_exif_set_altitude(0, 35);
  };
  o.during = [](api_result &) {
    (void)dly_tsk(2000);
    gps_exif_set_latitude(1, 33, 52, 4);
    gps_exif_set_longitude(0, 151, 12, 36);
    gps_exif_set_altitude(1, 7);
  };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  std::string probe = run_out("ffprobe -v error -show_entries stream=id -of compact " + f);
  EXPECT_NE(probe.find("id=0x1600"), std::string::npos) << probe;
  std::string pmt = run_out("tsinfo " + f + " 2>/dev/null");
  EXPECT_NE(pmt.find("PID 1600 (5632) -> Stream type a0"), std::string::npos) << pmt;

  std::vector<uint8_t> bytes = slurp(f);
  std::vector<std::string> frames = demuxed_gps_frames(bytes);
  ASSERT_GE(frames.size(), 6u) << r.ring;
  EXPECT_EQ(frames, tstest::pes_payloads(bytes, 188, 0x1600)) << "each frame is one PES of the GPS PID";
  printf("%zu GPS frames\n", frames.size());
  EXPECT_LE(frames.size(), 10u);
  const std::string A = ",N,48,51,30,W,2,17,40,0,35", B = ",S,33,52,4,E,151,12,36,1,7";
  size_t first_b = frames.size();
  for (size_t i = 0; i < frames.size(); i++) {
    std::string head = "GPS," + std::to_string(i);
    ASSERT_EQ(frames[i].substr(0, head.size()), head) << frames[i];
    std::string pos = frames[i].substr(head.size());
    EXPECT_TRUE(pos == A || pos == B) << frames[i];
    if (pos == B && first_b == frames.size())
      first_b = i;
    if (first_b < i) {
      EXPECT_EQ(pos, B) << "the store's new position stays";
    }
  }
  EXPECT_GE(first_b, 2u) << "frames of the first position come first";
  EXPECT_LT(first_b, frames.size()) << "the store's change reaches the track";

  // The recorder's commands to the instance, in order.
  std::vector<std::string> want_head = {"11 0 0", "06 500 0", "0e 1 0", "09 0 0", "02 0 0"};
  ASSERT_GE(cmd_log.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(cmd_log.begin(), cmd_log.begin() + 5), want_head);
  EXPECT_EQ(cmd_log[5].substr(0, 3), "0d ");
  EXPECT_EQ(std::vector<std::string>(cmd_log.begin() + 6, cmd_log.begin() + 8),
            (std::vector<std::string>{"08 0 0", "0a 0 0"}));
  EXPECT_EQ(std::vector<std::string>(cmd_log.end() - 2, cmd_log.end()),
            (std::vector<std::string>{"0c 0 0", "12 0 0"}));
  EXPECT_TRUE(insts[0].obj_alive_at_stop) << "the instance stops before its object goes";
  EXPECT_LT(iavobj_get_bits_len(insts[0].obj), 0) << "the object is deleted at the stop";
  expect_whole_movie(img, f, tap);
  unlink(tap.c_str());
}

// A pause of the recording pauses the track's instance and the resume
// starts it again: the instance writes no frames while the recording rests,
// and every frame it wrote, before the pause and after the resume, is in
// the file, whole and in order.
TEST_F(RecGps, APausedRecordingPausesTheTrack)
{
  std::string img = card_with_dir();
  api_opts o;
  o.full_hd_output = true;
  o.mux_format = VXP_MUX_TS;
  o.record_ms = 0;  // the stop comes at the end of `during`
  o.before_preview = [] {
    cmd_log.clear();
    ASSERT_EQ(mw_ext_register(&EXT_OPS), 0);
    enable_gps_track(500);
    gps_exif_set_latitude(0, 10, 20, 30);
  };
  uint32_t before = 0, after = 0, at_stop = 0;
  o.during = [&](api_result &r) {
    (void)dly_tsk(1500);
    r.pause = mw_rec_cmd(MW_REC_PAUSE, mw_impl_ids.rec_inst[0], 0);
    before = insts[0].frames;
    (void)dly_tsk(1500);
    after = insts[0].frames;
    r.resume = mw_rec_cmd(MW_REC_RESUME, mw_impl_ids.rec_inst[0], 0);
    (void)dly_tsk(1250);
    at_stop = insts[0].frames;
  };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  unlink(tap.c_str());
  EXPECT_EQ(r.pause, 0) << r.ring;
  EXPECT_EQ(r.resume, 0) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  EXPECT_GE(before, 3u);
  EXPECT_EQ(after, before) << "no frames while paused";
  EXPECT_GE(insts[0].frames, before + 2) << "frames again after the resume";
  auto at = [&](const std::string &c) {
    return std::find(cmd_log.begin(), cmd_log.end(), c) - cmd_log.begin();
  };
  EXPECT_LT(at("0b 0 0"), at("0c 0 0"));
  EXPECT_LT(at("0b 0 0"), ptrdiff_t(cmd_log.size()));
  EXPECT_EQ(std::count(cmd_log.begin(), cmd_log.end(), "0a 0 0"), 2) << "run at the start and at the resume";
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  std::vector<uint8_t> bytes = slurp(f);
  std::vector<std::string> frames = demuxed_gps_frames(bytes);
  printf("%zu GPS frames in the file, %u written, %u before the pause, %u before the stop\n", frames.size(),
         unsigned(insts[0].frames), unsigned(before), unsigned(at_stop));
  std::string probe = run_out("ffprobe -v error -show_entries stream=id -of compact " + f);
  EXPECT_NE(probe.find("id=0x1600"), std::string::npos) << probe;
  // The track goes on in the same file after the resume, and the frames
  // the muxer's clock had no slot for (the pause's drain ran it on, the
  // instance writes a frame at once on each run) go out too, the last ones
  // before the file is closed. The instance is stopped after the encoder:
  // a frame it writes while the recording stops may find the file closed.
  EXPECT_GE(at_stop, before + 2);
  EXPECT_GE(frames.size(), size_t(at_stop)) << "every frame written before the stop is in the file";
  EXPECT_LE(frames.size(), size_t(insts[0].frames));
  for (size_t i = 0; i < frames.size(); i++)
    EXPECT_EQ(frames[i], "GPS," + std::to_string(i) + ",N,10,20,30,E,0,0,0,0,0");
  EXPECT_EQ(frames, tstest::pes_payloads(bytes, 188, 0x1600)) << "each frame is one PES of the GPS PID";
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  fsck_clean(img);
}

// Without an extension manager the track's instance cannot be created: the
// recorder says so and records the movie without the track.
TEST_F(RecGps, WithoutAnExtensionManagerTheMovieIsRecordedWithoutTheTrack)
{
  std::string img = card_with_dir();
  api_opts o;
  o.full_hd_output = true;
  o.mux_format = VXP_MUX_TS;
  o.record_ms = 3000;
  o.before_preview = [] { enable_gps_track(500); };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  EXPECT_NE(r.ring.find("ext track task creat fail"), std::string::npos) << r.ring;
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  std::string probe = run_out("ffprobe -v error -show_entries stream=id -of compact " + f);
  EXPECT_NE(probe.find("id=0x1011"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("id=0x1600"), std::string::npos) << probe;
  expect_whole_movie(img, f, tap);
  unlink(tap.c_str());
}

}  // namespace
