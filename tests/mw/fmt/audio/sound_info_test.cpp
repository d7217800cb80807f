// The file information of sound files on the card (MW_FMT_GET_FILE_INFO
// with the audio type): parsed once into the format cache by the file's
// demuxer, as ffprobe reads the file; a broken file is not valid.
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/audio/sound_fixture.h"
#include "mw/fmt/fmt_info.h"

namespace {

using namespace soundtest;

// Tools build the files and copy them onto a card image before the boot, the firmware is asked
// inside it, and its answers are held against ffprobe only after it ends.
TEST(SoundInfo, SoundFilesOnTheCardAsFfprobeReadsThem)
{
  struct file {
    const char *name;
    const fmt_ops_t *ops;
    // Goes between ffmpeg's global options and the output path; it names the container with -f
    // because the .bin name tells ffmpeg nothing.
    std::string args;
    uint32_t audio_type;
  } files[] = {
      {"VOICE.WAV", &fmt_wavdemux_ops, "-f lavfi -i sine=d=2:sample_rate=32000 -ac 1 -c:a pcm_s16le -f wav",
       FMT_ADEC_PCM},
      {"SONG.MP3", &fmt_mp3demux_ops,
       "-f lavfi -i sine=d=3:sample_rate=44100 -ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -f mp3",
       FMT_ADEC_MPA},
      {"CLIP.AC3", &fmt_ac3demux_ops,
       "-f lavfi -i sine=d=2:sample_rate=48000 -ac 2 -c:a ac3 -b:a 192k -f ac3", FMT_ADEC_AC3},
  };
  std::string img = sdsys::make_card("64M", "-F 32"), out;
  for (const file &f : files) {
    std::string host = spill(ffmake(f.args, "snd.bin"), "snd.bin");
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/" + f.name, &out), 0) << out;
  }
  // 5000 equal bytes hold no RIFF header, so only the name says WAV.
  std::string bad = spill(bytes(5000, 0x11), "bad.bin");
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + bad + " ::/BAD.WAV", &out), 0) << out;
  fmt_audio_info_t info[3] = {}, again{}, broken{};
  // -9 marks a call that never ran, distinct from both 0 and -1.
  int rc[3] = {-9, -9, -9}, again_rc = -9, bad_rc = -9;
  aiotest::boot(img, [&] {
    auto ask = [](const fmt_ops_t *ops, const char *name, fmt_audio_info_t *i) {
      std::string path = std::string("D:\\") + name;
      // The request keeps only a pointer into n, so n has to live until the call returns.
      auto n = mwtest::w(path.c_str());
      i->type = FMT_INFO_AUDIO;
      fmt_info_req_t req{ops, n.data(), i, mw_impl_ids.stream_file};
      return mw_fmt_get_file_info(&req);
    };
    for (int i = 0; i < 3; i++)
      rc[i] = ask(files[i].ops, files[i].name, &info[i]);
    // The second answer comes from the cache: no format is needed.
    again_rc = ask(nullptr, files[1].name, &again);
    bad_rc = ask(&fmt_wavdemux_ops, "BAD.WAV", &broken);
  });
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(files[i].name);
    ASSERT_EQ(rc[i], 0);
    // Probes the copy read back from the card, the same bytes the firmware parsed.
    auto p = probe(spill(aiotest::mtype(img, files[i].name), "back.bin"));
    EXPECT_EQ(info[i].audio_type, files[i].audio_type);
    EXPECT_EQ(std::to_string(info[i].sample_rate), p["sample_rate"]);
    EXPECT_EQ(std::to_string(info[i].channels), p["channels"]);
    // ffprobe gives seconds as text: "2.000000" becomes 2000 ms. The 30 ms allowed covers one MP3
    // frame, 1152 samples at 44100 Hz or about 26 ms.
    EXPECT_NEAR(info[i].duration_ms, atof(p["format.duration"].c_str()) * 1000, 30);
  }
  EXPECT_EQ(again_rc, 0);
  // again started zeroed, so a match with SONG.MP3's duration means the call filled it in.
  EXPECT_EQ(again.duration_ms, info[1].duration_ms);
  EXPECT_EQ(bad_rc, -1);
  unlink(img.c_str());
}

}  // namespace
