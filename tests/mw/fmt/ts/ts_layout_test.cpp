// The packet writers: tables and PES packets laid out as the muxers write
// them, read back by ffprobe and ffmpeg; the byte rules at their edges.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "ts_fixture.h"

namespace {

struct packets {
  std::vector<uint8_t> bytes;
  bool arrival;
  uint64_t clock = 0;
  uint8_t cc[0x2000] = {};

  // Runs a writer on a fresh packet, with its arrival header when asked.
  template <class F>
  void add(F write)
  {
    uint8_t p[192];
    ts_buf_t b{p, sizeof p, 0};
    if (arrival) {
      ASSERT_EQ(ts_write_arrival(&b, clock), 0);
    }
    ASSERT_EQ(write(&b), 0);
    ASSERT_EQ(b.pos, arrival ? 192u : 188u);
    bytes.insert(bytes.end(), p, p + b.pos);
    clock += 2256;
  }

  // One PES cut into packets.
  void pes(uint32_t pid, uint32_t prio, const uint8_t *hdr, uint32_t hlen,
           const std::vector<uint8_t> &payload)
  {
    ts_ring_t ring{payload.data(), payload.data() + payload.size()};
    const uint8_t *src = payload.data();
    uint32_t left = uint32_t(payload.size());
    bool first = true;
    while (first || left) {
      uint32_t h = first ? hlen : 0;
      uint32_t n = std::min(left, TS_PAYLOAD_SIZE - h);
      add([&](ts_buf_t *b) {
        return ts_write_pes_packet(b, pid, cc[pid]++, first, prio, hdr, h, &src, &ring, n);
      });
      left -= n;
      first = false;
    }
  }
};

struct layout_case {
  const char *name;
  bool m2ts;
  uint32_t audio;
};

class TsLayoutStream : public ::testing::TestWithParam<layout_case> {};

// A stream made of the writers alone: PAT, PMT, SIT, PCR, then video and
// AC-3 PES packets in decoding order. ffprobe finds program 1 with its
// PIDs and stream types; ffmpeg's copy of each stream gives back the bytes
// that went in; a decode reports nothing.
TEST_P(TsLayoutStream, ToolsFindTheProgramAndCopyTheStreamsBackByteExact)
{
  const layout_case &c = GetParam();
  static isotest::video_es v = isotest::make_video("320x240", 180000, 6006, 24, 12, "-b:v 400k");
  static std::vector<std::vector<uint8_t>> ac3 = tstest::make_ac3(0.9);
  ASSERT_FALSE(v.aus.empty());
  packets s;
  s.arrival = c.m2ts;
  ts_pmt_desc_t d{};
  d.ts_form = c.m2ts ? 0 : 1;
  d.has_video = 1;
  d.video_format = 6;
  d.frame_rate = 4;
  d.aspect_16_9 = 1;
  d.audio_type = c.audio;
  d.audio_rate = 48000;
  d.audio_channels = 2;
  s.add([&](ts_buf_t *b) { return ts_write_pat(b, s.cc[0]++); });
  s.add([&](ts_buf_t *b) { return ts_write_pmt(b, &d, s.cc[0x100]++); });
  s.add([&](ts_buf_t *b) { return ts_write_sit(b, s.cc[0x1f]++); });
  s.add([&](ts_buf_t *b) { return ts_write_pcr(b, s.clock); });
  const uint64_t start = 90000, vdur = 3003, adur = 2880;
  size_t ai = 0;
  std::vector<uint8_t> vwant, await;
  for (size_t i = 0; i < v.aus.size(); i++) {
    uint64_t dts = start + i * vdur;
    while (c.audio && ai < ac3.size() && start + ai * adur <= dts) {
      uint8_t h[24];
      uint32_t hl = ts_pes_audio_header(h, c.audio, start + vdur + ai * adur, uint32_t(ac3[ai].size()), 48000,
                                        2);
      s.pes(TS_PID_AUDIO, 1, h, hl, ac3[ai]);
      await.insert(await.end(), ac3[ai].begin(), ac3[ai].end());
      ai++;
    }
    if (i % 4 == 3)
      s.add([&](ts_buf_t *b) { return ts_write_pcr(b, s.clock); });
    uint8_t h[24];
    uint32_t hl = ts_pes_video_header(h, start + vdur * (v.aus[i].display + 1), dts);
    s.pes(TS_PID_VIDEO, 0, h, hl, v.aus[i].bytes);
    vwant.insert(vwant.end(), v.aus[i].bytes.begin(), v.aus[i].bytes.end());
  }
  if (c.m2ts) {
    // The end-of-stream unit reaches the copy too.
    s.add([&](ts_buf_t *b) { return ts_write_end(b, s.cc[TS_PID_VIDEO]); });
    vwant.insert(vwant.end(), {0, 0, 0, 1, 0x0a});
  }
  std::string file = imgdisk::tmp_name(c.m2ts ? "layout.m2ts" : "layout.ts");
  FILE *f = fopen(file.c_str(), "wb");
  fwrite(s.bytes.data(), 1, s.bytes.size(), f);
  fclose(f);

  std::string probe = tstest::programs(file);
  EXPECT_NE(probe.find("program|program_id=1|pmt_pid=256|pcr_pid=4097|"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=h264|id=0x1011"), std::string::npos) << probe;
  if (c.audio) {
    EXPECT_NE(probe.find("codec_name=ac3|id=0x1100"), std::string::npos) << probe;
  }
  std::vector<uint8_t> vgot = tstest::ffmpeg_copy(file, "0:v", "h264");
  EXPECT_TRUE(vgot == vwant) << tstest::first_diff(vgot, vwant);
  if (c.audio) {
    std::vector<uint8_t> agot = tstest::ffmpeg_copy(file, "0:a", "ac3");
    EXPECT_TRUE(agot == await) << tstest::first_diff(agot, await);
  }
  EXPECT_EQ(tstest::run_out("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
  // The section CRCs as tshark checks them (188-byte packets).
  std::string plain = c.m2ts ? tstest::strip_arrival(file) : file;
  std::string expert = tstest::run_out("tshark -X read_format:\"MPEG2 transport stream\" -r " + plain +
                                       " -z expert -q 2>/dev/null");
  EXPECT_EQ(expert.find("CRC"), std::string::npos) << expert;
  EXPECT_EQ(expert.find("Error"), std::string::npos) << expert;
  if (c.m2ts)
    unlink(plain.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, TsLayoutStream,
                         ::testing::Values(layout_case{"M2tsVideoOnly", true, TS_AUDIO_NONE},
                                           layout_case{"M2tsAc3", true, TS_AUDIO_AC3},
                                           layout_case{"TsAc3", false, TS_AUDIO_AC3}),
                         [](const auto &i) { return std::string(i.param.name); });

// The PMT's section length for each form, caption and sound, as the layout
// gives it; a GPS entry adds 15 bytes in the TS form.
TEST(TsLayout, PmtSectionLengthsFollowFormCaptionAndSound)
{
  struct row {
    uint8_t ts, caption;
    uint32_t audio, len;
  } rows[] = {{0, 0, TS_AUDIO_NONE, 40}, {0, 0, TS_AUDIO_LPCM, 55}, {0, 0, TS_AUDIO_AC3, 59},
              {0, 0, TS_AUDIO_AAC, 45},  {0, 1, TS_AUDIO_NONE, 48}, {0, 1, TS_AUDIO_LPCM, 63},
              {0, 1, TS_AUDIO_AC3, 67},  {0, 1, TS_AUDIO_AAC, 53},  {1, 0, TS_AUDIO_NONE, 48},
              {1, 0, TS_AUDIO_LPCM, 63}, {1, 0, TS_AUDIO_AC3, 67},  {1, 0, TS_AUDIO_AAC, 53},
              {1, 1, TS_AUDIO_NONE, 56}, {1, 1, TS_AUDIO_LPCM, 71}, {1, 1, TS_AUDIO_AC3, 75},
              {1, 1, TS_AUDIO_AAC, 61}};
  for (const row &r : rows) {
    ts_pmt_desc_t d{};
    d.ts_form = r.ts;
    d.caption = r.caption;
    d.has_video = 1;
    d.audio_type = r.audio;
    d.audio_channels = 2;
    d.audio_rate = 48000;
    EXPECT_EQ(ts_pmt_section_length(&d), r.len) << int(r.ts) << int(r.caption) << r.audio;
    uint8_t p[188];
    ts_buf_t b{p, sizeof p, 0};
    ASSERT_EQ(ts_write_pmt(&b, &d, 0), 0);
    EXPECT_EQ(uint32_t(p[6] & 0xf) << 8 | p[7], r.len);
    // The CRC over the section, including it, leaves 0.
    EXPECT_EQ(fmt_crc32_mpeg2(p + 5, r.len + 3), 0u);
    if (r.ts) {
      d.gps_count = 1;
      d.gps_type = TS_GPS_TYPE_DEFAULT;
      d.gps_pid[0] = TS_PID_GPS_DEFAULT;
      EXPECT_EQ(ts_pmt_section_length(&d), r.len + 15);
    }
  }
}

// The frame count written into a closed TS file's first PMT with the CRC
// recomputed after it: the section stays valid.
TEST(TsLayout, FrameCountInThePmtKeepsItsCrcValid)
{
  ts_pmt_desc_t d{};
  d.ts_form = 1;
  d.has_video = 1;
  d.audio_type = TS_AUDIO_AC3;
  uint8_t p[188];
  ts_buf_t b{p, sizeof p, 0};
  ASSERT_EQ(ts_write_pmt(&b, &d, 0), 0);
  uint32_t at = ts_pmt_frame_count_offset(&d);
  EXPECT_EQ(TS_PACKET_SIZE + at, 236u);
  p[at + 2] = 0x12;
  p[at + 3] = 0x34;
  EXPECT_NE(fmt_crc32_mpeg2(p + 5, 67 + 3), 0u);
  ts_pmt_recrc(p);
  EXPECT_EQ(fmt_crc32_mpeg2(p + 5, 67 + 3), 0u);
  d.frame_count = 0x1234;
  uint8_t q[188];
  ts_buf_t bq{q, sizeof q, 0};
  ASSERT_EQ(ts_write_pmt(&bq, &d, 0), 0);
  EXPECT_EQ(memcmp(p, q, 188), 0);
}

// Stuffing at the edges: a PES that fills the packet exactly has no
// adaptation field, one byte short gets the single length byte 0.
TEST(TsLayout, StuffingAtThePacketEdge)
{
  std::vector<uint8_t> au(171, 0xab);
  ts_ring_t ring{au.data(), au.data() + au.size()};
  uint8_t h[24];
  ASSERT_EQ(ts_pes_video_header(h, 90000, 90000), 14u);
  for (uint32_t n : {170u, 169u, 1u}) {
    uint8_t p[188];
    ts_buf_t b{p, sizeof p, 0};
    const uint8_t *src = au.data();
    ASSERT_EQ(ts_write_pes_packet(&b, TS_PID_VIDEO, 5, 1, 0, h, 14, &src, &ring, n), 0);
    ASSERT_EQ(b.pos, 188u);
    EXPECT_EQ(p[1], 0x50);  // payload_unit_start_indicator, PID high bits
    uint32_t fill = 184 - 14 - n;
    EXPECT_EQ(p[3], (fill ? 0x30 : 0x10) | 5) << n;
    if (fill) {
      EXPECT_EQ(p[4], fill - 1);
      if (fill > 1) {
        EXPECT_EQ(p[5], 0x00);
      }
    }
    EXPECT_EQ(memcmp(p + 4 + fill, h, 14), 0);
    EXPECT_EQ(src, au.data() + n);
  }
  const uint8_t *src = au.data();
  uint8_t p[188];
  ts_buf_t b{p, sizeof p, 0};
  EXPECT_EQ(ts_write_pes_packet(&b, TS_PID_VIDEO, 0, 1, 0, h, 14, &src, &ring, 171), -1);
  EXPECT_EQ(b.pos, 0u);
}

// Payload copied across the ring's end without a seam.
TEST(TsLayout, PayloadWrapsFromTheRingLimitToItsBase)
{
  std::vector<uint8_t> ring_mem(300);
  for (size_t i = 0; i < ring_mem.size(); i++)
    ring_mem[i] = uint8_t(i * 7);
  ts_ring_t ring{ring_mem.data(), ring_mem.data() + ring_mem.size()};
  const uint8_t *src = ring_mem.data() + 250;
  uint8_t p[188];
  ts_buf_t b{p, sizeof p, 0};
  ASSERT_EQ(ts_write_pes_packet(&b, TS_PID_VIDEO, 0, 0, 0, nullptr, 0, &src, &ring, 184), 0);
  for (uint32_t i = 0; i < 184; i++)
    ASSERT_EQ(p[4 + i], ring_mem[(250 + i) % 300]) << i;
  EXPECT_EQ(src, ring_mem.data() + 134);
}

// PES headers: a DTS only beyond 499 ticks, the time stamp coding over
// the full 33 bits, the audio headers' sizes and lengths.
TEST(TsLayout, PesHeadersAndTimeStamps)
{
  uint8_t h[24];
  EXPECT_EQ(ts_pes_video_header(h, 100000, 100000 - 499), 14u);
  EXPECT_EQ(h[7], 0x80);
  EXPECT_EQ(ts_pes_video_header(h, 100000, 100000 - 500), 19u);
  EXPECT_EQ(h[7], 0xc0);
  EXPECT_EQ(h[9] >> 4, 3);
  EXPECT_EQ(h[14] >> 4, 1);
  EXPECT_EQ(ts_get_timestamp(h + 14), 99500u);
  for (uint64_t t : {0ull, 1ull, 0xffffffffull, 0x100000000ull, 0x1ffffffffull}) {
    uint8_t s[5];
    ts_put_timestamp(s, 2, t);
    EXPECT_EQ(ts_get_timestamp(s), t);
    EXPECT_EQ(s[0] & 1, 1);
    EXPECT_EQ(s[2] & 1, 1);
    EXPECT_EQ(s[4] & 1, 1);
  }
  struct row {
    uint32_t type, size, id, len_add;
  } rows[] = {{TS_AUDIO_AC3, 17, 0xfd, 11}, {TS_AUDIO_LPCM, 18, 0xbd, 12}, {TS_AUDIO_AAC, 24, 0xc0, 18}};
  for (const row &r : rows) {
    EXPECT_EQ(ts_pes_audio_header(h, r.type, 1234, 500, 48000, 2), r.size);
    EXPECT_EQ(h[3], r.id);
    EXPECT_EQ(uint32_t(h[4]) << 8 | h[5], 500 + r.len_add);
    EXPECT_EQ(uint32_t(h[4]) << 8 | h[5], r.size - 6 + 500);
  }
  // The ADTS header of an AAC PES: frame length with its 7 bytes.
  ts_pes_audio_header(h, TS_AUDIO_AAC, 0, 500, 48000, 2);
  EXPECT_EQ(h[17], 0xff);
  EXPECT_EQ(uint32_t(h[20] & 3) << 11 | uint32_t(h[21]) << 3 | h[22] >> 5, 507u);
}

// The fixed packets: PCR base and extension, null and end-of-stream.
TEST(TsLayout, PcrNullAndEndPackets)
{
  uint8_t p[188];
  ts_buf_t b{p, sizeof p, 0};
  uint64_t t = 27000000ull * 100 + 299;
  ASSERT_EQ(ts_write_pcr(&b, t), 0);
  EXPECT_EQ(memcmp(p, "\x47\x10\x01\x20\xb7\x10", 6), 0);
  uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 | uint64_t(p[9]) << 1 |
                  p[10] >> 7;
  uint32_t ext = uint32_t(p[10] & 1) << 8 | p[11];
  EXPECT_EQ(base * 300 + ext, t);
  EXPECT_EQ(p[10] & 0x7e, 0x7e);
  b.pos = 0;
  ASSERT_EQ(ts_write_end(&b, 9), 0);
  EXPECT_EQ(memcmp(p, "\x47\x10\x11\x39\xb2\x00", 6), 0);
  EXPECT_EQ(memcmp(p + 183, "\x00\x00\x00\x01\x0a", 5), 0);
  b.pos = 0;
  ASSERT_EQ(ts_write_null(&b), 0);
  EXPECT_EQ(memcmp(p, "\x47\x1f\xff\x10", 4), 0);
  // A packet that does not fit the buffer is refused whole.
  b.pos = 100;
  EXPECT_EQ(ts_write_pat(&b, 0), -1);
  EXPECT_EQ(b.pos, 100u);
}

}  // namespace
