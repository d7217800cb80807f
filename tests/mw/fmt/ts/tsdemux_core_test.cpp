// The transport-stream demux core on small streams built here with the
// packet writers: what reaches the decoder's rings, request by request,
// against what the stream holds: audio frames that fit one packet, a
// request that stops after n pictures, a full video ring that pauses the
// walk and an access unit larger than the whole ring.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "iav/obj/iavobj.h"
#include "mem_stream.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/fmt/ts/fmt_ts_demux.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/fmt/ts/fmt_ts_read.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_fixture.h"
#include "ts_demux_rig.h"
#include "ts_fixture.h"

namespace {

using namespace memstream;
using namespace tsdemuxtest;

// A stream of 188-byte packets, one PES per access unit or audio frame.
struct ts_builder {
  bytes out;
  uint32_t cc[2] = {};
  void pes(uint32_t pid, const uint8_t *hdr, uint32_t hlen, const bytes &payload)
  {
    ts_ring_t ring{payload.data(), payload.data() + payload.size()};
    const uint8_t *src = payload.data();
    uint32_t left = uint32_t(payload.size());
    for (bool first = true; first || left; first = false) {
      uint32_t room = TS_PAYLOAD_SIZE - (first ? hlen : 0);
      uint32_t n = left < room ? left : room;
      uint8_t pkt[TS_PACKET_SIZE];
      ts_buf_t b{pkt, sizeof pkt, 0};
      ASSERT_EQ(ts_write_pes_packet(&b, pid, cc[pid == TS_PID_AUDIO]++ & 15, first, 0, first ? hdr : nullptr,
                                    first ? hlen : 0, &src, &ring, n),
                0);
      out.insert(out.end(), pkt, pkt + sizeof pkt);
      left -= n;
    }
  }
};

// An access unit: delimiter, an SPS and an IDR slice for a key, else a
// P slice, filled to size bytes.
bytes access_unit(bool key, uint32_t size, uint8_t seed)
{
  bytes u = {0, 0, 0, 1, 0x09, uint8_t(key ? 0x10 : 0x30)};
  if (key)
    u.insert(u.end(), {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e});
  u.insert(u.end(), {0, 0, 1, uint8_t(key ? 0x65 : 0x41)});
  for (uint32_t i = 0; u.size() < size; i++)
    u.push_back(uint8_t(1 + (i + seed) % 250));
  return u;
}

// n access units (a key every 4th) of au_size bytes, each followed by two
// AAC frames of 60 bytes (one packet each).
stream make_stream(uint32_t n, uint32_t au_size)
{
  stream s;
  ts_builder b;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t h[24];
    uint64_t pts = 900000 + uint64_t(i) * 3003;
    s.aus.push_back(access_unit(i % 4 == 0, au_size, uint8_t(i)));
    b.pes(TS_PID_VIDEO, h, ts_pes_video_header(h, pts, pts), s.aus.back());
    for (int k = 0; k < 2; k++) {
      bytes a(60, uint8_t(0x20 + s.audio.size()));
      uint32_t hl = ts_pes_audio_header(h, TS_AUDIO_AAC, pts + uint64_t(k) * 1920, 60, 48000, 2);
      b.pes(TS_PID_AUDIO, h, hl, a);
      s.audio.push_back(a);
    }
  }
  s.file = b.out;
  return s;
}

// What the video ring must show for the access units: a GOP header ahead
// of every key, the end of sequence once at the end.
bytes expected_video(const stream &st, const ctx_format_t &c)
{
  bytes v;
  for (size_t i = 0; i < st.aus.size(); i++) {
    if (i % 4 == 0) {
      uint8_t g[FMT_GOP_HEADER_SIZE];
      fmt_gop_header_bytes(g, c.frame_tick, c.time_scale, 0, 0, c.gop_m, c.gop_n, 3003 + i * 3003);
      v.insert(v.end(), g, g + sizeof g);
    }
    v.insert(v.end(), st.aus[i].begin(), st.aus[i].end());
  }
  v.insert(v.end(), {0, 0, 0, 1, 0x0a});
  return v;
}

// Requests of two pictures each walk the whole stream: each returns after
// its second picture, the next one goes on from there, every audio frame
// (each in a single packet) is committed once, in order, the last marked
// as the end.
TEST(TsDemuxCore, RequestsStopAfterTheirPicturesAndOnePacketAudioFramesAreCommitted)
{
  stream st = make_stream(9, 500);
  std::vector<int> fed;
  rig r;
  mwtest::run([&] {
    r.open(st, 64 * 1024);
    for (int i = 0; i < 10 && r.c.video_dts != FMT_DTS_END; i++) {
      fed.push_back(tsdmx_walk(&r.d, &r.c, 2));
      r.take();
    }
  });
  EXPECT_EQ(fed, (std::vector<int>{2, 2, 2, 2, 1}));
  EXPECT_EQ(r.video, expected_video(st, r.c));
  ASSERT_EQ(r.audio.size(), st.audio.size());
  for (size_t i = 0; i < st.audio.size(); i++) {
    bytes want = st.audio[i];
    want.push_back(i + 1 == st.audio.size() ? 1 : 0);
    EXPECT_EQ(r.audio[i], want) << i;
  }
  EXPECT_EQ(r.c.audio_dts, FMT_DTS_END);
}

// A video ring that holds only two access units at a time: the walk
// pauses on the unit that does not fit and gives it whole, from its first
// packet, once the decoder has read the ring; nothing is lost or doubled.
TEST(TsDemuxCore, AFullRingPausesTheWalkAndTheUnitComesWholeLater)
{
  stream st = make_stream(8, 1500);
  rig r;
  std::vector<int> fed;
  mwtest::run([&] {
    r.open(st, 4096);
    for (int i = 0; i < 20 && r.c.video_dts != FMT_DTS_END; i++) {
      fed.push_back(tsdmx_walk(&r.d, &r.c, 100));
      r.take();
    }
  });
  ASSERT_GT(fed.size(), 3u);
  for (int f : fed)
    EXPECT_LE(f, 2);
  EXPECT_EQ(r.video, expected_video(st, r.c));
  EXPECT_EQ(r.audio.size(), st.audio.size());
  EXPECT_EQ(r.c.invalid, 0u);
}

// A GPS track: its frames (one of a packet, one of three) go whole into
// the track's own ring, one descriptor each, numbered in order with the
// engine's time for each (base + duration x (number + 1)); with room for
// two descriptors the walk pauses on the third frame and gives it later
// from its first packet: nothing lost or doubled, the pictures and the
// sound as without the track. A track without a ring is passed over.
TEST(TsDemuxCore, GpsFramesGoWholeIntoTheTracksRingAndPauseWithoutLoss)
{
  stream st;
  std::vector<bytes> gps;
  {
    ts_builder b;
    for (uint32_t i = 0; i < 8; i++) {
      uint8_t h[24];
      uint64_t pts = 900000 + uint64_t(i) * 3003;
      st.aus.push_back(access_unit(i % 4 == 0, 1500, uint8_t(i)));
      b.pes(TS_PID_VIDEO, h, ts_pes_video_header(h, pts, pts), st.aus.back());
      bytes a(60, uint8_t(0x20 + i));
      b.pes(TS_PID_AUDIO, h, ts_pes_audio_header(h, TS_AUDIO_AAC, pts, 60, 48000, 2), a);
      st.audio.push_back(a);
      if (i % 2 == 0) {
        bytes g(i == 2 ? 400 : 40);
        for (size_t k = 0; k < g.size(); k++)
          g[k] = uint8_t(i * 16 + k);
        b.pes(TS_PID_GPS_DEFAULT, h, ts_pes_gps_header(h, pts, uint32_t(g.size())), g);
        gps.push_back(g);
      }
    }
    st.file = b.out;
  }
  struct run_result {
    std::vector<bytes> frames;
    std::vector<uint32_t> numbers, times;
    bytes video;
    size_t audio = 0;
    uint32_t walks = 0;
  };
  auto play = [&](uint32_t descs, bool bound) {
    run_result out;
    rig r;
    mwtest::run([&] {
      r.open(st, 1u << 16);
      uint32_t xobj = iavobj_create(4096, 16 * descs);
      ASSERT_NE(xobj, 0u);
      ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_EXT1, xobj), 0);
      fmt_extra_track_t &x = r.c.extra[0];
      r.c.extra_count = 1;
      x.entry_type = TS_GPS_FORMAT;
      x.sample_duration = 90000;
      x.reserved[0] = TS_PID_GPS_DEFAULT;
      if (bound) {
        x.bits = xobj;
        x.ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(xobj)));
        x.ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(xobj)) + 1);
      }
      r.c.video_base_ts = 1000;
      tsdmx_restart(&r.d, &r.c, 0);
      for (; out.walks < 20 && r.c.video_dts != FMT_DTS_END; out.walks++) {
        (void)tsdmx_walk(&r.d, &r.c, 100);
        r.take();
        for (uint32_t at; (at = iavobj_get_desc_rp(xobj)) != 0xffffffffu;) {
          const auto *bi = reinterpret_cast<const bits_info_t *>(uintptr_t(at));
          bytes f(bi->size_type >> 8);
          for (size_t i = 0; i < f.size(); i++)
            f[i] = *reinterpret_cast<const uint8_t *>(bi->addr + i);
          out.frames.push_back(f);
          out.numbers.push_back(bi->info0);
          out.times.push_back(bi->info1);
          (void)iavobj_dsp_update_bits_rp(xobj, f.size());
          (void)iavobj_update_desc_rp(xobj);
        }
      }
      out.video = r.video;
      out.audio = r.audio.size();
      EXPECT_EQ(r.c.invalid, 0u);
    });
    return out;
  };
  run_result all = play(16, true), paused = play(2, true), unbound = play(16, false);
  EXPECT_EQ(all.frames, gps);
  EXPECT_EQ(all.numbers, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(all.times, (std::vector<uint32_t>{91000, 181000, 271000, 361000}));
  EXPECT_EQ(paused.frames, gps);
  EXPECT_EQ(paused.numbers, all.numbers);
  EXPECT_GT(paused.walks, all.walks) << "two descriptors pause the walk";
  EXPECT_EQ(paused.video, all.video);
  EXPECT_TRUE(unbound.frames.empty());
  EXPECT_EQ(unbound.video, all.video);
  EXPECT_EQ(all.audio, st.audio.size());
  EXPECT_EQ(paused.audio, st.audio.size());
}

// An access unit larger than the whole video ring can never be fed: the
// walk ends with the error flags instead of pausing on it for ever.
TEST(TsDemuxCore, AnAccessUnitLargerThanTheRingEndsTheFeed)
{
  stream st = make_stream(3, 6000);
  rig r;
  int first = -9;
  std::string log;
  mwtest::run([&] {
    r.open(st, 4096);
    first = tsdmx_walk(&r.d, &r.c, 100);
    log = mwtest::ring();
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(r.c.invalid, 1u);
  EXPECT_EQ(r.c.error, 1u);
  EXPECT_NE(log.find("never fits the video ring"), std::string::npos);
}

// An M2TS file that ffmpeg made with our PIDs: walked without its sound,
// the video ring holds ffmpeg's own copy of the video stream, a GOP header
// ahead of each key and the end of sequence behind the last picture.
TEST(TsDemuxCore, FfmpegM2tsWalksToItsOwnVideoStream)
{
  std::string file = imgdisk::tmp_name("walk.m2ts"), out;
  std::string gen =
      "ffmpeg -v error -y -f lavfi -i testsrc2=rate=30000/1001:size=640x360 -f lavfi -i sine=duration=1"
      " -frames:v 30 -c:v libx264 -pix_fmt yuv420p -x264-params aud=1:keyint=10:min-keyint=10:scenecut=0"
      " -c:a ac3 -streamid 0:0x1011 -streamid 1:0x1100 -mpegts_pmt_start_pid 0x100 -mpegts_m2ts_mode 1"
      " -f mpegts " +
      file;
  ASSERT_EQ(imgdisk::sh(gen, &out), 0) << out;
  stream st;
  st.file = tstest::slurp(file);
  bytes want = tstest::ffmpeg_copy(file, "0:v", "h264");
  ASSERT_FALSE(want.empty());
  rig r;
  int keys = 0;
  mwtest::run([&] {
    files[u"T"] = st.file;
    r.open(st, 256 * 1024);
    r.d.pkt_size = TS_SOURCE_PACKET_SIZE;
    r.d.tp_off = 4;
    r.d.packets = uint32_t(st.file.size() / TS_SOURCE_PACKET_SIZE);
    r.d.want_audio = 0;
    r.d.win_count = 0;
    tsdmx_find_first(&r.d, &r.c);
    tsdmx_restart(&r.d, &r.c, 0);
    for (int i = 0; i < 10 && r.c.video_dts != FMT_DTS_END; i++) {
      (void)tsdmx_walk(&r.d, &r.c, 8);
      r.take();
    }
  });
  EXPECT_EQ(r.c.error, 0u);
  bytes got;
  for (size_t i = 0; i < r.video.size();) {
    if (i + 5 <= r.video.size() && r.video[i] == 0 && r.video[i + 1] == 0 && r.video[i + 2] == 0 &&
        r.video[i + 3] == 1 && r.video[i + 4] == 0x7a) {
      keys++;
      i += FMT_GOP_HEADER_SIZE;
      continue;
    }
    got.push_back(r.video[i++]);
  }
  want.insert(want.end(), {0, 0, 0, 1, 0x0a});
  EXPECT_EQ(keys, 3);
  EXPECT_TRUE(got == want) << tstest::first_diff(got, want);
  unlink(file.c_str());
}

// The key-picture indexes of the I pictures in what the video ring got, in
// order (each key's access unit carries its index after its slice start).
std::vector<uint32_t> keys_fed(const bytes &v)
{
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 20 <= v.size(); i++)
    if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 0 && v[i + 3] == 1 && v[i + 4] == 0x09 && v[i + 5] == 0x10)
      out.push_back(uint32_t(v[i + 19] - 1) * 250 + uint32_t(v[i + 18] - 1));
  return out;
}

// A clip of more key pictures than the demuxer's table holds (its EP map
// spilled to the index while it was written): I-picture play forward from
// the start and backward from the end feeds every key once, in order,
// across the table's windows, and ends the stream after the last one.
TEST(AvchdDemux, KeyPlayCrossesTableWindowsWithoutGapOrRepetition)
{
  const uint32_t K = TSDMX_KEY_MAX + 300;
  std::vector<uint32_t> fwd, bwd, fwd3, bwd3, previews;
  std::vector<int> preview_rc;
  bool aligned = true;
  uint32_t eos = 0;
  int rc[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
  mwtest::run([&] {
    files.clear();
    index_mem.clear();
    // The clip: a key and a P picture per GOP, one packet each.
    ts_builder b;
    std::vector<uint32_t> spn;
    for (uint32_t i = 0; i < 2 * K; i++) {
      uint8_t h[24];
      uint64_t pts = 900000 + uint64_t(i) * 3003;
      bytes u = access_unit(i % 2 == 0, 60, 0);
      if (i % 2 == 0) {
        spn.push_back(uint32_t(b.out.size() / TS_PACKET_SIZE));
        u[18] = uint8_t(i / 2 % 250 + 1);
        u[19] = uint8_t(i / 2 / 250 + 1);
      }
      b.pes(TS_PID_VIDEO, h, ts_pes_video_header(h, pts, pts), u);
    }
    bytes m2ts;
    for (size_t at = 0; at < b.out.size(); at += TS_PACKET_SIZE) {
      m2ts.insert(m2ts.end(), 4, 0);
      m2ts.insert(m2ts.end(), b.out.begin() + long(at), b.out.begin() + long(at + TS_PACKET_SIZE));
    }
    static const char16_t CLIP[] = u"D:\\AVCHD\\BDMV\\STREAM\\00001.MTS";
    uint16_t cpi[160];
    ASSERT_EQ(avchd_cpi_name_of(reinterpret_cast<const uint16_t *>(CLIP), cpi, 160), 0);
    files[CLIP] = m2ts;
    // Its clip information, the map spilling to the index.
    ctx_stream_t s1{1, nullptr}, s2{2, nullptr};
    ctx_format_t w{};
    w.stream2_ops = &MEM;
    w.stream2 = &s2;
    w.width = 1280;
    w.height = 720;
    w.scan_type = 1;
    w.time_scale = 180000;
    w.frame_tick = 6006;
    w.aspect_x = 16;
    w.aspect_y = 9;
    w.gop_m = 1;
    w.gop_n = 2;
    w.idr_interval = 1;
    w.video_frames = 2 * K;
    bytes buf(AVCHD_EP_BUF_SIZE);
    avchd_ep_map_t ep;
    ctx_index_t ih{};
    avchd_ep_init(&ep, buf.data(), &IDX, &ih, 0x100000);
    for (uint32_t k = 0; k < K; k++)
      ASSERT_EQ(avchd_ep_append(&ep, 900000 + uint64_t(k) * 6006, spn[k], 1), 0);
    avchd_clip_info_t clip{};
    clip.ts_rate = 2000000;
    clip.packets = uint32_t(m2ts.size() / TS_SOURCE_PACKET_SIZE);
    clip.intime = 450000;
    clip.outtime = 450000 + K * 3003;
    ASSERT_EQ(avchd_cpi_write(&w, &clip, &ep, cpi), 0);
    // The demuxer on it, the decoder's rings drained between requests.
    rig r;
    stream st;
    st.file = bytes(TS_PACKET_SIZE);
    r.open(st, 64 * 1024);
    ctx_format_t &c = r.c;
    memcpy(c.file_name, CLIP, sizeof CLIP);
    c.kind = FMT_KIND_MOVIE;
    c.stream_ops = &MEM;
    c.stream = &s1;
    c.stream2_ops = &MEM;
    c.stream2 = &s2;
    c.audio_type = 0;
    c.audio_bits = 0;
    (void)fmt_avchddemux_ops.init();
    fmt_handle_t h{};
    h.kind = FMT_KIND_MOVIE;
    h.context = &c;
    rc[0] = fmt_avchddemux_ops.open(&h);
    // Previews: the key picture at a time, alone between two pads, the
    // walk left at the start.
    r.vread = iavobj_get_bits_wp(r.vobj);
    for (uint32_t k : {0u, 7u, K - 1}) {
      uint64_t t = uint64_t(2 * k) * 3003;
      preview_rc.push_back(fmt_avchddemux_ops.process(&h, 3, uint32_t(t), uint32_t(t >> 32)));
      aligned = aligned && iavobj_get_bits_wp(r.vobj) % 32 == 0;
      r.take();
    }
    previews = keys_fed(r.video);
    r.video.clear();
    rc[1] = fmt_avchddemux_ops.process(&h, 13, 0, 0);
    rc[2] = fmt_avchddemux_ops.process(&h, 11, 2, 0);
    r.vread = iavobj_get_bits_wp(r.vobj);
    for (int i = 0; i < 4000 && c.video_dts != FMT_DTS_END; i++) {
      (void)fmt_avchddemux_ops.process(&h, 0x10002, 8, 0);
      r.take();
    }
    fwd = keys_fed(r.video);
    for (size_t i = 0; i + 5 <= r.video.size(); i++)
      eos += memcmp(&r.video[i], "\0\0\0\1\x0a", 5) == 0;
    r.video.clear();
    uint64_t end = uint64_t(2 * K - 1) * 3003;
    rc[3] = fmt_avchddemux_ops.process(&h, 14, uint32_t(end), uint32_t(end >> 32));
    rc[4] = fmt_avchddemux_ops.process(&h, 12, 2, 0);
    for (int i = 0; i < 4000 && c.video_dts != FMT_DTS_END; i++) {
      (void)fmt_avchddemux_ops.process(&h, 0x20002, 8, 0);
      r.take();
    }
    bwd = keys_fed(r.video);
    r.video.clear();
    // Skipping key pictures at three times N x the IDR interval: every
    // third key, forward from the start and backward from the end.
    rc[6] = fmt_avchddemux_ops.process(&h, 13, 0, 0) | fmt_avchddemux_ops.process(&h, 11, 6, 0);
    for (int i = 0; i < 4000 && c.video_dts != FMT_DTS_END; i++) {
      (void)fmt_avchddemux_ops.process(&h, 0x10006, 8, 0);
      r.take();
    }
    fwd3 = keys_fed(r.video);
    r.video.clear();
    rc[7] = fmt_avchddemux_ops.process(&h, 14, uint32_t(end), uint32_t(end >> 32)) |
            fmt_avchddemux_ops.process(&h, 12, 6, 0);
    for (int i = 0; i < 4000 && c.video_dts != FMT_DTS_END; i++) {
      (void)fmt_avchddemux_ops.process(&h, 0x20006, 8, 0);
      r.take();
    }
    bwd3 = keys_fed(r.video);
    rc[5] = fmt_avchddemux_ops.close(&h);
  });
  for (int v : rc)
    EXPECT_EQ(v, 0);
  EXPECT_EQ(preview_rc, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(previews, (std::vector<uint32_t>{0, 7, K - 1}));
  EXPECT_TRUE(aligned);
  std::vector<uint32_t> want(K);
  for (uint32_t k = 0; k < K; k++)
    want[k] = k;
  EXPECT_EQ(fwd, want);
  EXPECT_EQ(eos, K);  // each picture followed by the end of sequence
  std::reverse(want.begin(), want.end());
  EXPECT_EQ(bwd, want);
  std::vector<uint32_t> want3, back3;
  for (uint32_t k = 0; k < K; k += 3)
    want3.push_back(k);
  for (int k = int(K) - 1; k >= 0; k -= 3)
    back3.push_back(uint32_t(k));
  EXPECT_EQ(fwd3, want3);
  EXPECT_EQ(bwd3, back3);
}

// A TS file of more I pictures than the TS demuxer's history keeps: normal
// play feeds every picture and records them; backward I-picture play from
// the end then gives the kept ones, newest first, and ends the stream at
// the oldest kept instead of reaching for a forgotten one.
TEST(TsDemux, HistoryKeepsTheNewestKeysAndBackwardPlayEndsAtTheOldest)
{
  const uint32_t K = 25600 + 100;
  std::vector<uint32_t> fwd, bwd;
  int rc[5] = {-9, -9, -9, -9, -9};
  mwtest::run([&] {
    files.clear();
    ts_builder b;
    ts_pmt_desc_t pd{};
    pd.ts_form = 1;
    pd.has_video = 1;
    pd.video_format = 5;
    pd.frame_rate = 4;
    pd.aspect_16_9 = 1;
    pd.gop_m = 1;
    pd.gop_n = 1;
    pd.idr = 1;
    pd.frame_count = K;
    uint8_t pmt[TS_PACKET_SIZE];
    ts_buf_t pb{pmt, sizeof pmt, 0};
    ASSERT_EQ(ts_write_pmt(&pb, &pd, 0), 0);
    b.out.assign(pmt, pmt + sizeof pmt);
    for (uint32_t i = 0; i < K; i++) {
      uint8_t h[24];
      uint64_t pts = 900000 + uint64_t(i) * 3003;
      bytes u = access_unit(true, 60, 0);
      u[18] = uint8_t(i % 250 + 1);
      u[19] = uint8_t(i / 250 + 1);
      b.pes(TS_PID_VIDEO, h, ts_pes_video_header(h, pts, pts), u);
    }
    static const char16_t NAME[] = u"D:\\LONG.TS";
    files[NAME] = b.out;
    rig r;
    stream st;
    st.file = bytes(TS_PACKET_SIZE);
    r.open(st, 64 * 1024);
    ctx_stream_t s1{1, nullptr};
    ctx_format_t &c = r.c;
    memcpy(c.file_name, NAME, sizeof NAME);
    c.kind = FMT_KIND_MOVIE;
    c.stream_ops = &MEM;
    c.stream = &s1;
    c.audio_type = 0;
    c.audio_bits = 0;
    (void)fmt_tsdemux_ops.init();
    fmt_handle_t h{};
    h.kind = FMT_KIND_MOVIE;
    h.context = &c;
    rc[0] = fmt_tsdemux_ops.open(&h);
    r.vread = iavobj_get_bits_wp(r.vobj);
    for (int i = 0; i < 4000 && c.video_dts != FMT_DTS_END; i++) {
      (void)fmt_tsdemux_ops.process(&h, 5, 100000, 0);
      r.take();
    }
    fwd = keys_fed(r.video);
    r.video.clear();
    uint64_t end = uint64_t(K - 1) * 3003;
    rc[1] = fmt_tsdemux_ops.process(&h, 14, uint32_t(end), uint32_t(end >> 32));
    rc[2] = fmt_tsdemux_ops.process(&h, 12, 1, 0);
    for (int i = 0; i < 8000 && c.video_dts != FMT_DTS_END; i++) {
      rc[3] = fmt_tsdemux_ops.process(&h, 0x20001, 8, 0);
      r.take();
    }
    bwd = keys_fed(r.video);
    rc[4] = fmt_tsdemux_ops.close(&h);
  });
  for (int v : rc)
    EXPECT_GE(v, 0);
  std::vector<uint32_t> want(K);
  for (uint32_t k = 0; k < K; k++)
    want[k] = k;
  EXPECT_EQ(fwd, want);
  std::reverse(want.begin(), want.end());
  want.resize(25600);
  EXPECT_EQ(bwd, want);
}

// The I-P-B look-ahead from a key picture: the two pictures after it in
// decoding order, P then B, give 1; B B P, P P and a key alone give 0; the
// stream stays where it was.
TEST(TsRead, IpbLookAheadFromAKeyPicture)
{
  struct row {
    const char *order;  // picture types in decoding order after the key
    uint32_t m;
    int want;
  } rows[] = {{"PBB", 3, 1}, {"BBP", 3, 0}, {"PP", 3, 0}, {"BBBP", 4, 0}, {"", 3, 0}};
  for (const row &w : rows) {
    ts_builder b;
    std::string order = std::string("I") + w.order + "I";
    for (size_t i = 0; i < order.size(); i++) {
      uint8_t h[24];
      bytes u = access_unit(order[i] == 'I', 80, 0);
      u[5] = order[i] == 'I' ? 0x10 : order[i] == 'P' ? 0x30 : 0x50;
      uint64_t pts = 900000 + uint64_t(i) * 3003;
      b.pes(TS_PID_VIDEO, h, ts_pes_video_header(h, pts, pts), u);
    }
    bytes m2ts;
    for (size_t at = 0; at < b.out.size(); at += TS_PACKET_SIZE) {
      m2ts.insert(m2ts.end(), 4, 0);
      m2ts.insert(m2ts.end(), b.out.begin() + long(at), b.out.begin() + long(at + TS_PACKET_SIZE));
    }
    int got = -9;
    int64_t pos = -1;
    mwtest::run([&] {
      files[u"I"] = m2ts;
      ctx_stream_t s{0, nullptr};
      ctx_format_t c{};
      c.stream_ops = &MEM;
      c.stream = &s;
      static const uint16_t NAME[] = {'I', 0}, R[] = {'r', 0};
      ASSERT_EQ(MEM.open(&s, NAME, R), 0);
      (void)MEM.seek(&s, 100, 0);
      got = avchd_peek_ipb(&c, 0, uint32_t(m2ts.size() / TS_SOURCE_PACKET_SIZE) - 1, w.m);
      pos = MEM.getpos(&s);
    });
    EXPECT_EQ(got, w.want) << "I" << w.order;
    EXPECT_EQ(pos, 100) << "I" << w.order;
  }
}

// Field-coded video: a PES holds both fields of a picture; the second
// field's delimiter at the start of a continuation packet is not fed, a
// continuation packet that starts otherwise is fed whole.
TEST(TsDemuxCore, TheSecondFieldsDelimiterIsNotFed)
{
  // The first field fills the first packet's payload (184 - 14 header
  // bytes) so the second begins a packet with its delimiter.
  bytes first = access_unit(true, 170, 1), second = access_unit(false, 300, 2);
  bytes unit = first;
  unit.insert(unit.end(), second.begin(), second.end());
  ts_builder b;
  uint8_t h[24];
  b.pes(TS_PID_VIDEO, h, ts_pes_video_header(h, 900000, 900000), unit);
  bytes next = access_unit(false, 100, 3);
  b.pes(TS_PID_VIDEO, h, ts_pes_video_header(h, 903003, 903003), next);
  stream st;
  st.file = b.out;
  rig r;
  mwtest::run([&] {
    r.open(st, 64 * 1024);
    r.d.field = 1;
    r.d.want_audio = 0;
    while (r.c.video_dts != FMT_DTS_END && tsdmx_walk(&r.d, &r.c, 8) >= 0 && r.c.video_dts != FMT_DTS_END) {
    }
    r.take();
  });
  bytes want;
  uint8_t g[FMT_GOP_HEADER_SIZE];
  fmt_gop_header_bytes(g, r.c.frame_tick, r.c.time_scale, 0, 0, r.c.gop_m, r.c.gop_n, 3003);
  want.insert(want.end(), g, g + sizeof g);
  want.insert(want.end(), first.begin(), first.end());
  want.insert(want.end(), second.begin() + 6, second.end());
  want.insert(want.end(), next.begin(), next.end());
  want.insert(want.end(), {0, 0, 0, 1, 0x0a});
  EXPECT_TRUE(r.video == want) << tstest::first_diff(r.video, want);
}

}  // namespace
