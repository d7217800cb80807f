// The TS muxer's GPS track against a track that does not keep to the
// muxer's packet clock: on a stream in memory, with the pictures of
// ffmpeg's encoder, a track that wrote nothing for a while and then several
// frames at once, and that wrote more frames at the end than the clock had
// slots for. The file is checked with ffprobe.
#include <gtest/gtest.h>

#include <sstream>

#include "mem_stream.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/fmt/ts/ts_fixture.h"
#include "mw/mw_fixture.h"

namespace {

using namespace memstream;

constexpr uint32_t FRAMES = 90;      // 3 s at 29.97 frames a second
constexpr uint32_t GPS_DUR = 45000;  // a GPS frame each half second (90 kHz)

// The packet index of each PES start of a PID.
std::vector<size_t> pes_starts(const std::vector<uint8_t> &d, uint32_t pid)
{
  std::vector<size_t> at;
  for (size_t i = 0; i + 188 <= d.size(); i += 188)
    if ((uint32_t(d[i + 1] & 0x1f) << 8 | d[i + 2]) == pid && (d[i + 1] & 0x40))
      at.push_back(i / 188);
  return at;
}

size_t count_between(const std::vector<size_t> &v, size_t from, size_t to)
{
  size_t n = 0;
  for (size_t x : v)
    n += x > from && x < to;
  return n;
}

// The track writes frame 0 at the start, nothing for the next second and a
// half, then frames 1 to 3 at once (it had fallen behind), frames 4 and 5 a
// half second apart, and frames 6 and 7 together shortly before the last
// picture (ahead of the clock). Every frame is one PES of the GPS PID, in
// order: the backlog goes out at once, the frames that keep up half a second
// apart, and the frames still in the ring when the pictures end after them,
// before the close. ffprobe counts the track's packets.
TEST(TsMuxGps, EveryFrameTheTrackWroteReachesTheFileInOrder)
{
  isotest::video_es v = isotest::make_video("640x360", 180000, 6006, FRAMES, 15, "-preset veryfast -b:v 1M",
                                            1);
  ASSERT_EQ(v.aus.size(), size_t(FRAMES));
  std::vector<std::string> written;
  int open_rc = -99, last_rc = -99, close_rc = -99;
  mwtest::run([&] {
    files.clear();
    (void)fmt_tsmux_init();
    ASSERT_EQ(iav_buf_pool_init(1u << 21), 0);
    uint32_t vobj = iavobj_create(512u << 10, 16 * 64), xobj = iavobj_create(64u << 10, 16 * 64);
    ASSERT_NE(vobj, 0u);
    ASSERT_NE(xobj, 0u);
    (void)iav_set_stream_obj(IAV_SLOT_VENC, vobj);
    (void)iav_set_stream_obj(IAV_SLOT_JENC, xobj);
    isotest::ring_writer vw, xw;
    vw.init(vobj);
    xw.init(xobj);
    ctx_stream_t s{0, nullptr};
    static ctx_format_t c;
    memset(&c, 0, sizeof c);
    c.kind = FMT_KIND_MOVIE;
    mw_wcscpy(c.file_name, mwtest::w("GPS.TS").data());
    c.stream_ops = &MEM;
    c.stream = &s;
    c.video_type = 1;
    c.scan_type = 1;
    c.gop_m = 1;
    c.gop_n = 15;
    c.width = v.width;
    c.height = v.height;
    c.time_scale = v.time_scale;
    c.frame_tick = v.tick;
    c.video_bitrate[0] = c.video_bitrate[1] = 4000000;
    c.video_bits = vobj;
    c.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(vw.base));
    c.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(vw.end));
    c.extra_count = 1;
    c.extra[0].entry_type = TS_GPS_FORMAT;
    c.extra[0].bits = xobj;
    c.extra[0].ring_base = reinterpret_cast<uint8_t *>(uintptr_t(xw.base));
    c.extra[0].ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(xw.end));
    c.extra[0].sample_duration = GPS_DUR;
    c.file_seq = 1;
    c.rate_factor = 1.0;
    fmt_handle_t h{FMT_KIND_MOVIE, &c, nullptr};
    open_rc = fmt_tsmux_open(&h);
    ASSERT_EQ(open_rc, 0);
    c.max_video_frames = 0xfffffff0u;  // no card: no capacity limit
    auto gps = [&](uint32_t n) {
      for (uint32_t k = 0; k < n; k++) {
        std::string f = "$GPGGA," + std::to_string(written.size());
        xw.push(reinterpret_cast<const uint8_t *>(f.data()), uint32_t(f.size()), 0, 0);
        written.push_back(f);
      }
    };
    const double vdelta = 90000.0 * v.tick / v.time_scale;
    uint32_t vi = 0;
    bool veos = false;
    for (int guard = 0; guard < 10000; guard++) {
      while (vi < FRAMES && iavobj_get_avail_desc(vobj) < 8) {
        const isotest::au &a = v.aus[vi++];
        vw.push(a.bytes.data(), uint32_t(a.bytes.size()), a.type, 900000 + uint32_t(a.display * vdelta));
        if (vi == 1)
          gps(1);
        if (vi == 45)
          gps(3);
        if (vi == 60 || vi == 75)
          gps(1);
        if (vi == 85)
          gps(2);
      }
      if (vi == FRAMES && !veos) {
        vw.eos();
        veos = true;
      }
      last_rc = fmt_tsmux_process(&h, FMT_OP_FORWARD, 4, 0);
      vw.drop_taken();
      xw.drop_taken();
      if (last_rc < 0 && last_rc != -2)
        break;
    }
    close_rc = fmt_tsmux_close(&h);
    (void)iav_set_stream_obj(IAV_SLOT_VENC, 0);
    (void)iav_set_stream_obj(IAV_SLOT_JENC, 0);
    (void)iavobj_delete(vobj);
    (void)iavobj_delete(xobj);
  });
  EXPECT_EQ(open_rc, 0);
  EXPECT_EQ(last_rc, -6);
  EXPECT_EQ(close_rc, 0);
  ASSERT_EQ(written.size(), 8u);
  const std::vector<uint8_t> &d = files[u"GPS.TS"];
  EXPECT_EQ(tstest::pes_payloads(d, 188, TS_PID_GPS_DEFAULT), written);

  std::vector<size_t> g = pes_starts(d, TS_PID_GPS_DEFAULT), pics = pes_starts(d, TS_PID_VIDEO);
  ASSERT_EQ(g.size(), 8u);
  ASSERT_EQ(pics.size(), size_t(FRAMES));
  // The backlog at once: no picture between frames 1 and 3.
  EXPECT_EQ(count_between(pics, g[1], g[3]), 0u) << "the frames of a track behind go out together";
  // Frames that keep up: about 15 pictures (half a second) apart.
  EXPECT_GE(count_between(pics, g[3], g[4]), 12u);
  EXPECT_GE(count_between(pics, g[4], g[5]), 12u);
  // Frames 6 and 7 were ahead: the last goes out after the last picture.
  EXPECT_GT(g[7], pics.back()) << "the ring is drained at the end";

  std::string f = imgdisk::tmp_name("gps.ts");
  FILE *o = fopen(f.c_str(), "wb");
  ASSERT_NE(o, nullptr);
  fwrite(d.data(), 1, d.size(), o);
  fclose(o);
  // ffprobe's streams as "index,id" lines; the GPS stream's packets.
  std::istringstream streams(
      isotest::run_out("ffprobe -v error -show_entries stream=index,id -of csv=p=0 " + f));
  std::string line, index;
  while (std::getline(streams, line))
    if (line.size() > 7 && line.substr(line.size() - 7) == ",0x1600")
      index = line.substr(0, line.size() - 7);
  ASSERT_FALSE(index.empty()) << "ffprobe lists the GPS PID";
  // ffprobe's packets of the GPS stream: one a frame, their time stamps a
  // frame duration apart.
  std::istringstream pts(isotest::run_out("ffprobe -v error -select_streams " + index +
                                          " -show_entries packet=pts -of csv=p=0 " + f));
  std::vector<uint64_t> got;
  while (std::getline(pts, line))
    if (!line.empty())
      got.push_back(std::stoull(line));
  ASSERT_EQ(got.size(), written.size()) << "ffprobe's packets of the GPS stream";
  for (size_t k = 1; k < got.size(); k++)
    EXPECT_EQ(got[k] - got[k - 1], GPS_DUR) << k;
  EXPECT_EQ(isotest::run_out("ffmpeg -v error -i " + f + " -map 0:v -f null - 2>&1"), "");
  unlink(f.c_str());
}

}  // namespace
