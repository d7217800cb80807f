// The AVCHD and TS muxers on the board: recordings through the bit-stream
// objects into files on a FAT32 card image, checked with ffprobe, ffmpeg,
// tstools and tshark, the clip information against ffprobe's packets, the
// packet timing (continuity, PCR, table repetition, decoding-time lead).
#include <map>

#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "ts_fixture.h"

namespace {

using namespace isotest;

uint32_t be32(const uint8_t *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct mux_case {
  const char *label;
  int mux;  // 1 AVCHD, 3 TS
  const char *name;
  const char *size;
  uint32_t ts, tick, frames, gop;
  char audio;  // 0 none, '3' AC-3, 'a' AAC, 'l' LPCM
  const char *codec;
  uint32_t gps = 0;  // GPS samples, one a second
};

const mux_case CASES[] = {
    {"Avchd_1080p2997_Ac3", 1, "CLIP.MTS", "1920x1080", 180000, 6006, 45, 15, '3', "ac3"},
    {"Avchd_1440x1080p2997_NoSound", 1, "NOSND.MTS", "1440x1080", 180000, 6006, 30, 15, 0, nullptr},
    {"Avchd_1080p2997_Lpcm", 1, "LPCM.MTS", "1920x1080", 180000, 6006, 30, 15, 'l', "pcm_bluray"},
    {"Ts_1080p2997_Aac", 3, "CLIP.TS", "1920x1080", 180000, 6006, 45, 15, 'a', "aac"},
    {"Ts_1440x1080p5994_Ac3", 3, "AC3.TS", "1440x1080", 180000, 3003, 60, 30, '3', "ac3"},
    // The real-time muxer: a packet in every slot of the clock.
    {"RealTimeTs_1080p2997_Ac3", 4, "LIVE.TS", "1920x1080", 180000, 6006, 45, 15, '3', "ac3"},
    {"Ts_1080p2997_Aac_Gps", 3, "GPS.TS", "1920x1080", 180000, 6006, 75, 15, 'a', "aac", 3},
};

// A whole file through the file stream, in the firmware.
std::vector<uint8_t> read_file(const uint16_t *name)
{
  static const uint16_t R[] = {'r', 0};
  std::vector<uint8_t> d;
  const mw_stream_ops_t *so = file_stream();
  ctx_stream_t *s = mw_stream_ctx_get();
  if (so && s && so->open(s, name, R) >= 0) {
    d.resize(size_t(so->getlength(s)));
    if (so->read(s, int32_t(d.size()), d.data()) != int32_t(d.size()))
      d.clear();
    (void)so->close(s);
  }
  if (s)
    (void)mw_stream_ctx_release(s);
  return d;
}

class TsMux : public ::testing::TestWithParam<mux_case> {};

void PrintTo(const mux_case &c, std::ostream *os) { *os << c.label; }

// Key video packets as ffprobe lists them: (pts, byte position).
std::vector<std::pair<uint64_t, uint64_t>> key_packets(const std::string &file)
{
  std::vector<std::pair<uint64_t, uint64_t>> v;
  std::istringstream in(
      run_out("ffprobe -v error -select_streams v -show_entries packet=pts,pos,flags -of csv=p=0 " + file));
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long pts = 0, pos = 0;
    char flags[16] = {};
    if (sscanf(line.c_str(), "%llu,%llu,%15s", &pts, &pos, flags) == 3 && flags[0] == 'K')
      v.push_back({pts, pos});
  }
  return v;
}

// The structure of a clip file: 192-byte packets in 6144-byte units,
// arrival times that count up, each PCR equal to its arrival header's low
// 30 bits, the end-of-stream packet on the video PID.
void check_m2ts_structure(const std::vector<uint8_t> &d)
{
  ASSERT_GT(d.size(), 0u);
  EXPECT_EQ(d.size() % 6144, 0u);
  uint32_t last = 0, pcrs = 0;
  bool end = false;
  for (size_t i = 0; i + 192 <= d.size(); i += 192) {
    const uint8_t *p = &d[i + 4];
    ASSERT_EQ(p[0], 0x47) << i;
    uint32_t ats = be32(&d[i]) & 0x3fffffffu;
    EXPECT_GE(ats, last) << i;
    last = ats;
    uint32_t pid = uint32_t(p[1] & 0x1f) << 8 | p[2];
    if (pid == TS_PID_PCR) {
      uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                      uint64_t(p[9]) << 1 | p[10] >> 7;
      uint64_t pcr = base * 300 + (uint32_t(p[10] & 1) << 8 | p[11]);
      EXPECT_EQ(uint32_t(pcr & 0x3fffffffu), ats) << i;
      pcrs++;
    }
    if (pid == TS_PID_VIDEO && memcmp(p + 183, "\x00\x00\x00\x01\x0a", 5) == 0 && p[4] == 0xb2)
      end = true;
  }
  EXPECT_GT(pcrs, 2u);
  EXPECT_TRUE(end);
}

// The timing of a stream of packets of `size` bytes (192 with arrival
// headers, 188 without): continuity counters that step by one on every PID
// but the null packets', PCRs that increase and lie at most pcr_gap apart
// (27 MHz), every DTS at or before its PTS; with arrival headers (whose packet clock
// the PCRs carry above its 30 bits) also PAT and PMT about every 100 ms,
// the SIT about every second, and no PES that starts more than 0.48 s
// before its decoding time.
void check_timing(const std::vector<uint8_t> &d, size_t size, uint64_t pcr_gap)
{
  const bool arrival = size == 192;
  std::map<uint32_t, int> cc;
  std::map<uint32_t, uint64_t> last_table;
  std::map<uint32_t, uint64_t> table_gap;
  uint64_t last_pcr = 0, pcr_clock = 0;
  uint32_t pcr_ats = 0, pcrs = 0, pes = 0;
  bool have_pcr = false;
  uint64_t most_lead = 0, most_pcr_gap = 0;
  for (size_t i = 0; i + size <= d.size(); i += size) {
    const uint8_t *p = &d[i + size - 188];
    const uint32_t pid = uint32_t(p[1] & 0x1f) << 8 | p[2];
    const uint32_t ats = arrival ? be32(&d[i]) & 0x3fffffffu : 0;
    // The packet's clock (27 MHz): the last PCR's with the arrival words'
    // distance since.
    const uint64_t clock = pcr_clock + ((ats - pcr_ats) & 0x3fffffffu);
    if (pid == TS_PID_NULL)
      continue;
    if (p[3] & 0x10) {
      int c = p[3] & 0xf;
      if (cc.count(pid)) {
        EXPECT_EQ(c, (cc[pid] + 1) & 0xf) << "PID " << pid << " at byte " << i;
      }
      cc[pid] = c;
    }
    if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
      uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                      uint64_t(p[9]) << 1 | p[10] >> 7;
      uint64_t pcr = base * 300 + (uint32_t(p[10] & 1) << 8 | p[11]);
      if (have_pcr) {
        EXPECT_GT(pcr, last_pcr) << i;
        most_pcr_gap = std::max(most_pcr_gap, pcr - last_pcr);
      }
      have_pcr = true;
      last_pcr = pcr_clock = pcr;
      pcr_ats = ats;
      pcrs++;
    }
    if (arrival && have_pcr && (pid == TS_PID_PAT || pid == TS_PID_PMT || pid == TS_PID_SIT) &&
        (p[1] & 0x40)) {
      if (last_table.count(pid))
        table_gap[pid] = std::max(table_gap[pid], clock - last_table[pid]);
      last_table[pid] = clock;
    }
    if ((pid == TS_PID_VIDEO || pid == TS_PID_AUDIO) && (p[1] & 0x40)) {
      size_t at = 4 + ((p[3] & 0x20) ? 1u + p[4] : 0u);
      const uint8_t *h = p + at;
      if (at + 14 > 188 || h[0] != 0 || h[1] != 0 || h[2] != 1)
        continue;
      uint32_t flags = h[7] >> 6;
      if (flags < 2)
        continue;
      auto stamp = [](const uint8_t *q) {
        return uint64_t(q[0] >> 1 & 7) << 30 | uint64_t(q[1]) << 22 | uint64_t(q[2] >> 1) << 15 |
               uint64_t(q[3]) << 7 | q[4] >> 1;
      };
      uint64_t pts = stamp(h + 9), dts = flags == 3 ? stamp(h + 14) : pts;
      EXPECT_LE(dts, pts) << "PID " << pid << " at byte " << i;
      pes++;
      if (arrival && have_pcr && dts * 300 > clock)
        most_lead = std::max(most_lead, dts * 300 - clock);
    }
  }
  EXPECT_GT(pcrs, 2u);
  EXPECT_GT(pes, 2u);
  EXPECT_LE(most_pcr_gap, pcr_gap) << "the largest PCR gap";
  if (arrival) {
    EXPECT_LE(most_lead, 13000000u) << "the largest lead of a PES before its decoding time";
    EXPECT_LE(table_gap[TS_PID_PAT], 2800000u);
    EXPECT_LE(table_gap[TS_PID_PMT], 2800000u);
    EXPECT_LE(table_gap[TS_PID_SIT], 27100000u);
  }
}

// The clip information file against the clip: packet count, times, and
// every fine entry of the EP map at a key packet that ffprobe lists.
void check_cpi(const std::vector<uint8_t> &cpi, const std::string &clip, size_t clip_len)
{
  ASSERT_GT(cpi.size(), 400u);
  EXPECT_EQ(memcmp(cpi.data(), "HDMV0100", 8), 0);
  EXPECT_EQ(be32(&cpi[8]), 252u);
  EXPECT_EQ(be32(&cpi[56]), clip_len / 192);  // number of source packets
  auto keys = key_packets(clip);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(be32(&cpi[252 + 18]), uint32_t(keys[0].first / 2));  // presentation start = first PTS / 2
  uint32_t cpi_at = be32(&cpi[16]);
  const uint8_t *e = &cpi[cpi_at + 8];
  uint32_t nc = (be32(e + 2) >> 2) & 0xffff, nf = (be32(e + 2) & 3) << 16 | (uint32_t(e[6]) << 8 | e[7]);
  uint32_t map = cpi_at + 6 + be32(e + 8);
  const uint8_t *coarse = &cpi[map + 4];
  const uint8_t *fine = &cpi[map + be32(&cpi[map])];
  ASSERT_EQ(nf, keys.size());
  EXPECT_EQ(cpi.size(), size_t(map + 4 + 8 * nc + 4 * nf + 4 + 94));
  uint32_t ci = 0;
  for (uint32_t f = 0; f < nf; f++) {
    while (ci + 1 < nc && (be32(coarse + 8 * (ci + 1)) >> 14) <= f)
      ci++;
    uint32_t cw = be32(coarse + 8 * ci), cspn = be32(coarse + 8 * ci + 4);
    uint32_t fw = be32(fine + 4 * f);
    uint64_t spn = (cspn & 0xfffe0000u) | (fw & 0x1ffff);
    EXPECT_EQ(spn, keys[f].second / 192) << f;
    EXPECT_EQ((fw >> 17) & 0x7ff, (keys[f].first >> 9) & 0x7ff) << f;
    EXPECT_EQ(cw & 0x3fff, (keys[f].first >> 19) & 0x3fff) << f;
  }
}

TEST_P(TsMux, RecordingPassesTheOutsideTools)
{
  const mux_case &c = GetParam();
  video_es v = make_video(c.size, c.ts, c.tick, c.frames, c.gop, "-preset veryfast -b:v 3M");
  audio_es a;
  double seconds = double(c.frames) * c.tick / c.ts + 0.5;
  if (c.audio == 'a') {
    a = make_audio(seconds);
  } else if (c.audio == '3') {
    a = tstest::ac3_track(seconds);
  } else if (c.audio == 'l') {
    a = tstest::lpcm_track(seconds);  // the stream carries the big-endian samples as they are
  }
  std::string img = sdsys::make_card("256M", "-F 32");
  std::string dname = std::string("D:\\") + c.name;
  rec_result r;
  int32_t seek_entry = -2;
  uint32_t seek_spn = 0;
  std::vector<uint8_t> cpi_bytes, cpi_copy;
  int copy_rc = -2;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = c.mux;
    o.name = dname.c_str();
    o.video = &v;
    o.audio = c.audio ? &a : nullptr;
    o.tune = [](ctx_format_t &ctx) { ctx.no_lead = 0; };
    for (uint32_t i = 0; i < c.gps; i++) {
      std::string t = "$GPGGA," + std::to_string(i);
      o.text.push_back(std::vector<uint8_t>(t.begin(), t.end()));
    }
    o.text_type = TS_GPS_FORMAT;
    r = record(o);
    if (c.mux == 1) {
      // The time search on the file just written: a target before the
      // first entry point gives the first one.
      static ctx_format_t q;
      memset(&q, 0, sizeof q);
      q.stream2_ops = file_stream();
      q.stream2 = mw_stream_ctx_get();
      uint16_t cpi[160];
      auto wname = w(dname.c_str());
      ASSERT_EQ(avchd_cpi_name_of(wname.data(), cpi, 160), 0);
      seek_entry = avchd_cpi_seek_pktcnt(&q, cpi, 0, &seek_spn);
      (void)mw_stream_ctx_release(q.stream2);
      // The copy that names a following clip.
      cpi_bytes = read_file(cpi);
      copy_rc = avchd_cpi_write_copy(cpi, 2);
      cpi_copy = read_file(cpi);
    }
  });
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, c.frames);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  std::string file = pull(img, c.name);
  std::vector<uint8_t> bytes = slurp(file);

  std::string probe = tstest::programs(file);
  EXPECT_NE(probe.find("program|program_id=1|pmt_pid=256|pcr_pid=4097|"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=h264|id=0x1011"), std::string::npos) << probe;
  if (c.codec) {
    EXPECT_NE(probe.find(std::string("codec_name=") + c.codec + "|id=0x1100"), std::string::npos) << probe;
  } else {
    EXPECT_EQ(probe.find("id=0x1100"), std::string::npos) << probe;
  }
  if (c.gps) {
    // The GPS track: its own PID and stream type, one PES a sample.
    EXPECT_NE(probe.find("id=0x1600"), std::string::npos) << probe;
    std::string pmt = run_out("tsinfo " + file + " 2>/dev/null");
    EXPECT_NE(pmt.find("PID 1600 (5632) -> Stream type a0"), std::string::npos) << pmt;
    std::vector<std::string> pes = tstest::pes_payloads(slurp(file), 188, 0x1600);
    EXPECT_EQ(pes, (std::vector<std::string>{"$GPGGA,0", "$GPGGA,1", "$GPGGA,2"}));
  }
  std::vector<uint8_t> vwant;
  for (const au &x : v.aus)
    vwant.insert(vwant.end(), x.bytes.begin(), x.bytes.end());
  if (c.mux == 1)
    vwant.insert(vwant.end(), {0, 0, 0, 1, 0x0a});  // the clip's end-of-stream unit
  std::vector<uint8_t> vgot = tstest::ffmpeg_copy(file, "0:v", "h264");
  EXPECT_TRUE(vgot == vwant) << tstest::first_diff(vgot, vwant);
  EXPECT_EQ(framemd5(file, "-map 0:v"), v.md5);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
  if (c.audio == '3') {
    // Every frame the muxer took, in order (the sound ends with the pictures).
    std::vector<uint8_t> got = tstest::ffmpeg_copy(file, "0:a", "ac3"), want;
    for (size_t i = 0; i < r.audio_frames && i < a.frames.size(); i++)
      want.insert(want.end(), a.frames[i].begin(), a.frames[i].end());
    EXPECT_GT(r.audio_frames, 0u);
    EXPECT_TRUE(got == want) << tstest::first_diff(got, want);
  }
  if (c.audio == 'l') {
    // ffmpeg's decode of the sound is the input's samples, frame for frame.
    std::string raw = file + ".pcm";
    EXPECT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + file + " -map 0:a -f s16le " + raw, &out), 0) << out;
    std::vector<uint8_t> got = slurp(raw);
    unlink(raw.c_str());
    EXPECT_GT(r.audio_frames, 0u);
    size_t n = size_t(r.audio_frames) * 960;
    ASSERT_LE(n, a.pcm.size());
    std::vector<uint8_t> want(a.pcm.begin(), a.pcm.begin() + long(n));
    EXPECT_TRUE(got == want) << tstest::first_diff(got, want);
  }
  if (c.audio == 'a') {
    std::vector<uint8_t> got = tstest::ffmpeg_copy(file, "0:a", "adts");
    size_t n = 0;
    for (size_t i = 0; i + 7 <= got.size(); n++) {
      size_t len = size_t(got[i + 3] & 3) << 11 | size_t(got[i + 4]) << 3 | got[i + 5] >> 5;
      ASSERT_LT(n, a.frames.size());
      EXPECT_TRUE(std::vector<uint8_t>(got.begin() + long(i + 7), got.begin() + long(i + len)) == a.frames[n])
          << n;
      i += len;
    }
    EXPECT_EQ(n, r.audio_frames);
  }
  std::string plain = file;
  // PCRs every 90 ms (the real-time muxer: 100 ms), sent in the first
  // packet slot from then on (a slot lasts at most 2256 ticks at 18 Mbit/s).
  check_timing(bytes, c.mux == 1 ? 192 : 188, (c.mux == 4 ? 2700000u : 2430000u) + 2256u);
  if (c.mux == 1) {
    check_m2ts_structure(bytes);
    plain = tstest::strip_arrival(file);
    check_cpi(cpi_bytes, file, bytes.size());
    // The copy: 16 bytes more, every start address 16 further, the
    // connection entry naming clip 00002, the rest unchanged.
    EXPECT_EQ(copy_rc, 0);
    ASSERT_EQ(cpi_copy.size(), cpi_bytes.size() + 16);
    for (int k = 0; k < 5; k++)
      EXPECT_EQ(be32(&cpi_copy[8 + 4 * k]), be32(&cpi_bytes[8 + 4 * k]) + 16) << k;
    EXPECT_EQ(be32(&cpi_copy[40]), 192u);
    EXPECT_EQ(cpi_copy[51] & 1, 1);
    EXPECT_EQ(std::string(cpi_copy.begin() + 226, cpi_copy.begin() + 235), "00002M2TS");
    EXPECT_TRUE(std::equal(cpi_bytes.begin() + 220, cpi_bytes.end(), cpi_copy.begin() + 236));
    EXPECT_EQ(seek_entry, 0);
    auto keys = key_packets(file);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(seek_spn, keys[0].second / 192);
  } else if (c.mux == 3) {
    EXPECT_EQ(bytes.size() % 188, 0u);
    // The first PMT carries the frame count, its section still valid.
    EXPECT_EQ(be32(&bytes[236]), c.frames);
  } else {
    // Constant packet rate: between two PCRs the clock moved one packet
    // period for every packet (at 22 Mbit/s 1845 ticks, at the NTSC frame
    // rate one more and 504 per mille), null packets filling the slots in
    // which nothing was due.
    ASSERT_EQ(bytes.size() % 188, 0u);
    uint64_t last_pcr = 0;
    size_t last_at = 0, nulls = 0, pcrs = 0;
    for (size_t i = 0; i + 188 <= bytes.size(); i += 188) {
      const uint8_t *p = &bytes[i];
      uint32_t pid = uint32_t(p[1] & 0x1f) << 8 | p[2];
      nulls += pid == TS_PID_NULL;
      if (pid != TS_PID_PCR)
        continue;
      uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                      uint64_t(p[9]) << 1 | p[10] >> 7;
      uint64_t pcr = base * 300 + (uint32_t(p[10] & 1) << 8 | p[11]);
      if (pcrs++) {
        uint64_t slots = (i - last_at) / 188;
        uint64_t want = slots * 1846504 / 1000;
        EXPECT_LE(pcr - last_pcr, want + 1) << i;
        EXPECT_GE(pcr - last_pcr, want - 1) << i;
      }
      last_pcr = pcr;
      last_at = i;
    }
    EXPECT_GT(pcrs, 10u);
    EXPECT_GT(nulls, 100u);
  }
  // tstools: the program tables and no CRC error; tshark: no error.
  std::string info = run_out("tsinfo " + plain + " 2>/dev/null");
  EXPECT_NE(info.find("Program 1 -> PID 0100"), std::string::npos) << info;
  EXPECT_NE(info.find("PID 1011"), std::string::npos) << info;
  EXPECT_EQ(info.find("CRC"), std::string::npos) << info;
  std::string expert = run_out("tshark -X read_format:\"MPEG2 transport stream\" -r " + plain +
                               " -z expert -q 2>/dev/null");
  EXPECT_EQ(expert.find("Error"), std::string::npos) << expert;
  EXPECT_EQ(expert.find("missed"), std::string::npos) << expert;
  if (plain != file)
    unlink(plain.c_str());
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, TsMux, ::testing::ValuesIn(CASES),
                         [](const auto &i) { return std::string(i.param.label); });

}  // namespace
