// A recording of sound alone through the AVI muxer: one sound stream, every
// frame the encoder gave in its standard index, and ffmpeg's decode of the
// file is its decode of the encoder's frames.
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/avi/avi_fixture.h"

namespace {

using namespace avitest;

TEST(AviMuxSound, ARecordingWithoutPicturesHoldsEverySoundFrame)
{
  audio_es a = make_audio(2.0);
  video_es none;  // no pictures
  none.time_scale = 30000;
  none.tick = 1001;
  none.gop_n = 15;
  std::string img = sdsys::make_card("128M", "-F 16 -s 8");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o = avi_rec("D:\\SOUND.AVI", &none, &a);
    o.tune = [](ctx_format_t &c) {
      c.video_type = 0;
      c.video_bits = 0;
    };
    r = record(o);
  });
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(r.audio_frames, a.frames.size());
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  std::string file = pull(img, "SOUND.AVI");
  EXPECT_EQ(run_out("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 " + file),
            "aac,audio\n");
  std::vector<probe_packet> p = probe_packets(file);
  EXPECT_EQ(p.size(), a.frames.size());
  std::vector<uint8_t> f = slurp(file);
  std::vector<chunk> cs = chunks(f);
  // The sound is the first stream: its chunks and index are number 0.
  const chunk *ix00 = find(cs, "ix00");
  ASSERT_NE(ix00, nullptr);
  EXPECT_EQ(find(cs, "ix01"), nullptr);
  std::vector<ix_entry> e = ix(f, *ix00);
  ASSERT_EQ(e.size(), a.frames.size());
  for (size_t i = 0; i < e.size(); i++) {
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[e[i].pos - 8]), 4), "00wb") << i;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + long(e[i].pos), f.begin() + long(e[i].pos + e[i].size)),
              a.frames[i])
        << i;
  }
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
  unlink(file.c_str());
  unlink(img.c_str());
}

}  // namespace
