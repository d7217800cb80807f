// The AVI muxer on the board: recordings of H.264 from libx264 with and
// without sound go through the bit-stream objects into a file on a FAT32
// card image; the host reads it back with mtools and checks it with
// ffprobe, ffmpeg, mediainfo and exiftool, and against the file's own
// standard index.
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/avi/avi_fixture.h"
#include "mw/mw_fixture.h"

namespace {

using namespace avitest;

// AC-3 frames of 1536 samples made by ffmpeg's encoder, cut at the packet
// boundaries ffprobe reports.
audio_es make_ac3(double seconds)
{
  audio_es a;
  a.type = 0x2000;
  a.spf = 1536;
  std::string path = imgdisk::tmp_name("SRC.AC3");
  std::string out;
  EXPECT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
                            std::to_string(seconds) + " -ac 2 -c:a ac3 -b:a 192k " + path,
                        &out),
            0)
      << out;
  std::vector<uint8_t> d = slurp(path);
  std::istringstream in(run_out("ffprobe -v error -show_entries packet=size,pos -of csv=p=0 " + path));
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long pos = 0;
    unsigned size = 0;
    if (sscanf(line.c_str(), "%u,%llu", &size, &pos) == 2 && size && pos + size <= d.size())
      a.frames.emplace_back(d.begin() + long(pos), d.begin() + long(pos + size));
  }
  unlink(path.c_str());
  return a;
}

struct avi_case {
  const char *label;
  const char *size;
  uint32_t ts, tick, frames, gop;
  char audio;            // 0 none, 'a' AAC, 'i' IMA-ADPCM
  uint8_t at_close;      // header inserted at close
  const char *mkfs;      // file system and cluster size of the card
  uint32_t avix_mb;      // 'AVIX' limit (0xffffffff: none)
  uint32_t texts;        // samples of an extra track, one a second
  uint8_t priv = 1;      // private data on
  uint16_t tail_ms = 0;  // cut at close
  uint32_t kept = 0;     // frames the file keeps (0: all)
};

const avi_case CASES[] = {
    {"AacAtClose512", "1280x720", 30000, 1001, 45, 15, 'a', 1, "-F 32 -s 1", 0xffffffffu, 0},
    {"VideoOnlyAtOpen4K", "1280x720", 30000, 1001, 45, 15, 0, 0, "-F 16 -s 8", 0xffffffffu, 0},
    {"ImaAtOpen32K", "1280x720", 60000, 1001, 60, 30, 'i', 0, "-F 16 -s 64", 0xffffffffu, 0},
    {"AacExtraTrackAtClose32K", "1280x720", 30000, 1001, 90, 15, 'a', 1, "-F 16 -s 64", 0xffffffffu, 3},
    {"Ac3AtOpen512", "1280x720", 30000, 1001, 45, 15, 'c', 0, "-F 32 -s 1", 0xffffffffu, 0},
    {"AacNoPrivateDataAtClose4K", "1280x720", 30000, 1001, 45, 15, 'a', 1, "-F 16 -s 8", 0xffffffffu, 0, 0},
    // 1 MB of movie data: the rest of the recording goes to an 'AVIX' RIFF.
    {"AvixAacAtClose", "1280x720", 30000, 1001, 150, 15, 'a', 1, "-F 16 -s 8", 1, 0},
    {"AvixAacAtOpen", "1280x720", 30000, 1001, 150, 15, 'a', 0, "-F 16 -s 8", 1, 0},
    // Thirty seconds with sound at the 1 MB limit: ffprobe and ffmpeg read
    // every frame of both RIFFs, the source's pictures.
    {"AvixThirtySecondsAacAtClose", "320x240", 30000, 1001, 900, 15, 'a', 1, "-F 16 -s 8", 1, 0},
    // 1000 ms at 29.97 frames a second in groups of M = 3: 30 frames go, and
    // the chunks behind the last kept one become JUNK.
    {"TailCutAacAtClose", "640x360", 30000, 1001, 100, 15, 'a', 1, "-F 32 -s 1", 0xffffffffu, 0, 1, 1000, 70},
    {"TailCutAacAtOpen", "640x360", 30000, 1001, 100, 15, 'a', 0, "-F 32 -s 1", 0xffffffffu, 0, 1, 1000, 70},
    // Over a minute with sound: the index pages fill and go to the card many times.
    {"OverAMinuteAacAtClose4K", "320x240", 30000, 1001, 1900, 15, 'a', 1, "-F 16 -s 8", 0xffffffffu, 0},
};

class AviMux : public ::testing::TestWithParam<avi_case> {};

void PrintTo(const avi_case &c, std::ostream *os) { *os << c.label; }
std::string case_name(const ::testing::TestParamInfo<avi_case> &i) { return i.param.label; }

TEST_P(AviMux, RecordingPassesTheOutsideToolsAndItsOwnIndex)
{
  const avi_case &c = GetParam();
  video_es v = make_video(c.size, c.ts, c.tick, c.frames, c.gop, "-preset veryfast -b:v 8M");
  double seconds = double(c.frames) * c.tick / c.ts + 0.3;
  audio_es a;
  if (c.audio == 'a')
    a = make_audio(seconds);
  else if (c.audio == 'i')
    a = make_ima(seconds);
  else if (c.audio == 'c')
    a = make_ac3(seconds);
  std::string img = sdsys::make_card(strstr(c.mkfs, "-s 8") ? "128M" : "256M", c.mkfs);
  rec_result r;
  std::string log;
  aiotest::boot(img, [&] {
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_HDR_AT_CLOSE, c.at_close);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, c.avix_mb);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_PRIV_DATA, c.priv);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_TAIL_CUT, c.tail_ms);
    rec_opts o = avi_rec("D:\\REC.AVI", &v, c.audio ? &a : nullptr);
    for (uint32_t i = 0; i < c.texts; i++)
      o.text.push_back({'G', 'P', 'S', uint8_t('0' + i), 0, 1, 2});  // 7 bytes: written unpadded
    o.text_type = 0x67707320u;                                       // 'gps '
    o.pts_base = 0x40000000u - 20 * 3003;
    r = record(o);
    log = mwtest::ring();
  });
  EXPECT_EQ(r.open_rc, 0) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  uint32_t kept = c.kept ? c.kept : c.frames;
  EXPECT_EQ(r.frames, kept);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  // The temporary index went with the close.
  EXPECT_NE(imgdisk::sh(std::string("mdir -i ") + img + " ::/*.IDX"), 0);
  std::string file = pull(img, "REC.AVI");
  check_avi(file, v, c.audio != 0, kept, c.avix_mb == 1 ? 2 : 1);
  std::vector<uint8_t> f = slurp(file);
  ASSERT_GT(f.size(), 1024u);
  std::vector<chunk> cs = chunks(f);

  // The header's sizes.
  const chunk *hdrl = find(cs, "LIST");
  ASSERT_NE(hdrl, nullptr);
  uint32_t streams = 1 + (c.audio ? 1 : 0) + (c.texts ? 1 : 0);
  EXPECT_EQ(hdrl->size, (c.audio ? 558u : 396u) + (c.texts ? 124u : 0u));
  EXPECT_EQ(get_le32(&f[find(cs, "avih")->data + 24]), streams);
  ASSERT_NE(find(cs, "vprp"), nullptr);
  EXPECT_EQ(find(cs, "vprp")->size, 68u);
  EXPECT_EQ(find(cs, "dmlh")->size, 28u);
  EXPECT_EQ(get_le32(&f[find(cs, "dmlh")->data]), kept);
  const chunk *info = find(cs, "ICRD");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->size, 12u);

  // Key frames: the IDRs of the source.
  std::vector<ix_entry> ve = ix(f, *find(cs, "ix00"));
  uint32_t keys = 0;
  for (const ix_entry &e : ve)
    keys += e.key;
  EXPECT_EQ(keys, (kept + c.gop - 1) / c.gop);
  if (c.audio) {
    EXPECT_EQ(stream_field(file, 1, "codec_tag"), c.audio == 'a'   ? "0x00ff"
                                                  : c.audio == 'c' ? "0x2000"
                                                                   : "0x0011");
  }
  if (c.texts) {
    const chunk *ix02 = find(cs, "ix02");
    ASSERT_NE(ix02, nullptr);
    std::vector<ix_entry> xe = ix(f, *ix02);
    EXPECT_EQ(xe.size(), c.texts);
    for (const ix_entry &e : xe) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[e.pos - 8]), 4), "02gp");
      EXPECT_EQ(get_le32(&f[e.pos - 4]), 7u);
    }
  }
  EXPECT_EQ(stream_field(file, 0, "codec_name"), "h264");
  EXPECT_EQ(stream_field(file, 0, "time_base"), std::to_string(c.tick) + "/" + std::to_string(c.ts));

  // mediainfo names the extension's format; exiftool reads the date and
  // time of the INFO list as the muxer took them from the clock.
  if (c.avix_mb == 1) {
    EXPECT_NE(run_out("mediainfo --Inform='General;%Format_Profile%' " + file).find("OpenDML"),
              std::string::npos);
  }
  EXPECT_EQ(run_out("exiftool -s3 -DateCreated " + file), "1970:01:01\n");
  EXPECT_EQ(run_out("exiftool -u -b -Unknown_ICRT " + file), "00:00:00");
  // The private data is there exactly when it is switched on.
  size_t vexa = 0;
  for (size_t i = 0; vexa == 0 && i + 40 <= f.size(); i++)
    if (memcmp(&f[i], "VEXA", 4) == 0 && memcmp(&f[i + 36], "kfrm", 4) == 0)
      vexa = i;
  EXPECT_EQ(vexa != 0, c.priv != 0);
  if (vexa) {
    // Its key-frame list is the index's key frames, 1-based; a composition
    // offset a frame follows.
    std::vector<uint32_t> want, have;
    for (size_t i = 0; i < ve.size(); i++)
      if (ve[i].key)
        want.push_back(uint32_t(i + 1));
    uint32_t n = get_be32(&f[vexa + 40]);
    for (uint32_t k = 0; k < n && vexa + 48 + 4 * k <= f.size(); k++)
      have.push_back(get_be32(&f[vexa + 44 + 4 * k]));
    EXPECT_EQ(have, want);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[vexa + 44 + 4 * n]), 4), "pts ");
    EXPECT_EQ(get_be32(&f[vexa + 8]) >> 16 & 0xff, 3u);  // M
  }
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, AviMux, ::testing::ValuesIn(CASES), case_name);

}  // namespace
