// The AVCHD start-up of the boot option "demoapp" on the whole firmware: the
// start-up configures the AVCHD layout and its sound preset, and REC's
// record key then makes a clip in PRIVATE\AVCHD\BDMV with its clip
// information and playlist. ffprobe reads the clip as a transport stream
// with H.264 and the preset's sound, ffmpeg decodes it without a message
// to the microphone's tone (numpy), the playlist's play item and the clip
// information name the sound's coding, libbluray's tools find the title
// and its clip, and fsck.fat finds the card clean.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_rec_presets.h"
#include "app/app_sys.h"
#include "mw/dmf/avchd/avchd_mpls.h"
#include "sim/board/audio_in.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

// One entry of the first stream selected (a transport stream also lists
// its streams under its program).
std::string probe(const std::string &file, const char *stream, const char *entry)
{
  std::string out = shell::output(std::string("ffprobe -v error -select_streams ") + stream +
                                  " -show_entries stream=" + entry + " -of csv=p=0 " + file);
  return out.substr(0, out.find('\n'));
}

std::vector<uint8_t> bytes_of(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t be32(const uint8_t *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The strongest frequency of the clip's sound (mixed to one channel, the
// first tenth of a second left out) and its RMS level.
std::string tone_of(const std::string &clip)
{
  std::string raw = clip + ".raw", out;
  if (imgdisk::sh("ffmpeg -v error -y -i " + clip + " -map 0:a -f s16le -ac 1 -ar 48000 " + raw + " 2>&1",
                  &out) != 0)
    return out;
  out = shell::output(
      "/usr/bin/python3 -c \"import numpy as n,sys; a=n.fromfile(sys.argv[1],'<i2').astype(float)[4800:]; "
      "f=n.abs(n.fft.rfft(a*n.hanning(len(a)))); "
      "print(int(round(n.argmax(f)*48000.0/len(a))), int(n.sqrt(n.mean(a*a))))\" " +
      raw);
  (void)unlink(raw.c_str());
  return out;
}

TEST(AvchdStart, TheAvchdPresetRecordsAClipWithItsPlaylistInTheAvchdTree)
{
  const struct {
    const char *value, *message, *sound;
    uint8_t audio_format;
    uint8_t coding;  // the sound's coding type in the play item and the clip information
  } rows[] = {
      {"avchd", "DemoApp AVCHD audio CODEC set to AC3", "ac3", APP_AUDIO_AC3, 0x81},
      {"avchd,avchd_aac", "DemoApp AVCHD audio CODEC set to AAC", "aac", APP_AUDIO_AAC, 0x0f},
  };
  // The microphone hears a 1 kHz tone.
  std::string mic = imgdisk::tmp_name("avchd_mic.wav"), out;
  ASSERT_EQ(imgdisk::sh("sox -n -r 48000 -c 2 -b 16 " + mic + " synth 30 sine 1000 vol 0.5 2>&1", &out), 0)
      << out;
  char err[128] = {};
  ASSERT_EQ(audio_in_mic(mic.c_str(), err, sizeof err), 0) << err;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.value);
    board b("256M");
    demoapp_run run = boot_demoapp(b, r.value, true);
    std::string log = run.log;
    ASSERT_EQ(log, "");
    EXPECT_NE(run.start_log.find("DemoApp file system set to AVCHD"), std::string::npos);
    EXPECT_NE(run.start_log.find(r.message), std::string::npos);
    EXPECT_EQ(run.start_log.find("DemoApp DCF"), std::string::npos);
    EXPECT_EQ(run.audio_format, r.audio_format);
    EXPECT_EQ(imgdisk::fsck(b.img, &log), 0) << log;

    // The clip, its clip information and the playlist in the AVCHD tree;
    // nothing went into DCIM.
    ASSERT_EQ(imgdisk::sh("mdir -/ -b -i " + b.img + " ::/PRIVATE/AVCHD/BDMV 2>&1", &out), 0) << out;
    for (const char *f : {"INDEX.BDM", "MOVIEOBJ.BDM", "CLIPINF/00000.CPI", "STREAM/00000.MTS"})
      EXPECT_NE(out.find(std::string("::/PRIVATE/AVCHD/BDMV/") + f + "\n"), std::string::npos) << f << out;
    EXPECT_NE(out.find("::/PRIVATE/AVCHD/BDMV/PLAYLIST/00000.MPL\n"), std::string::npos) << out;
    EXPECT_NE(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA 2>&1", &out), 0) << out;

    std::string dir = imgdisk::tmp_name("avchd_start");
    ASSERT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir + " && mcopy -s -n -i " + b.img +
                              " ::/PRIVATE/AVCHD " + dir + "/ 2>&1",
                          &out),
              0)
        << out;
    std::string clip = dir + "/AVCHD/BDMV/STREAM/00000.MTS";
    EXPECT_EQ(shell::output("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + clip),
              "mpegts\n");
    EXPECT_EQ(probe(clip, "v:0", "codec_name"), "h264");
    EXPECT_EQ(probe(clip, "a:0", "codec_name"), r.sound);
    // The whole clip decodes, and its sound lasts about as long as the
    // recording.
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -xerror -i " + clip + " -f null - 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    double seconds = atof(probe(clip, "a:0", "duration").c_str());
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 5.0);
    // It is the microphone's tone, not silence.
    int hz = 0, rms = 0;
    std::string tone = tone_of(clip);
    ASSERT_EQ(sscanf(tone.c_str(), "%d %d", &hz, &rms), 2) << tone;
    EXPECT_NEAR(hz, 1000, 5);
    EXPECT_GT(rms, 3000);
    int channels = atoi(probe(clip, "a:0", "channels").c_str());
    uint8_t layout_rate = uint8_t((channels == 1 ? 1 : channels == 2 ? 3 : 6) << 4 | 1);  // 48 kHz

    // The playlist's play item lists the sound (PID 0x1100, the coding
    // type, layout and rate, language "eng"): the project's reader, and
    // the bytes of its stream attributes where the layout puts them (the
    // second 16-byte stream entry behind the play item's first 50 bytes).
    std::vector<uint8_t> mpl = bytes_of(dir + "/AVCHD/BDMV/PLAYLIST/00000.MPL");
    static avchd_mpls_t pl;
    ASSERT_EQ(avchd_mpls_parse(&pl, mpl.data(), uint32_t(mpl.size())), 0);
    ASSERT_EQ(pl.pitem_count, 1);
    avchd_pitem_body_t item{};
    ASSERT_EQ(avchd_mpls_read_pitem(&pl, 0, mpl.data(), uint32_t(mpl.size()), &item), 0);
    ASSERT_EQ(item.count[AVCHD_ST_AUDIO], 1);
    const avchd_stream_t &as = item.s[AVCHD_ST_AUDIO][0];
    EXPECT_EQ(as.pid, 0x1100);
    EXPECT_EQ(as.coding, r.coding);
    EXPECT_EQ(uint32_t(as.format << 4 | as.rate), layout_rate);
    EXPECT_EQ(as.lang, 0x656e67u);
    uint32_t at = be32(&mpl[8]) + 10;  // the first PlayItem, behind the PlayList's header
    EXPECT_EQ(at, pl.pitem[0].pos);
    ASSERT_LT(at + 50 + 32, mpl.size());
    const uint8_t *e = &mpl[at + 50 + 16];
    const uint8_t want[] = {9, 1, 0x11, 0x00, 0, 0, 0, 0, 0, 0, 5, r.coding, layout_rate, 'e', 'n', 'g'};
    EXPECT_EQ(std::vector<uint8_t>(e, e + 16), std::vector<uint8_t>(want, want + 16));
    // The clip information's second stream: PID 0x1100, 21 bytes of
    // coding information with the same type, layout, rate and language.
    std::vector<uint8_t> cpi = bytes_of(dir + "/AVCHD/BDMV/CLIPINF/00000.CPI");
    ASSERT_GT(cpi.size(), 340u);
    uint32_t prog = be32(&cpi[12]);
    ASSERT_EQ(prog, 278u);
    EXPECT_EQ(cpi[prog + 12], 2);  // streams
    const uint8_t ainfo[] = {0x11, 0x00, 21, r.coding, layout_rate, 'e', 'n', 'g'};
    EXPECT_EQ(std::vector<uint8_t>(&cpi[prog + 38], &cpi[prog + 46]), std::vector<uint8_t>(ainfo, ainfo + 8));
    // libbluray finds the title and resolves its playlist to the clip.
    (void)imgdisk::sh("bd_info " + dir + "/AVCHD 2>&1", &out);
    EXPECT_NE(out.find("HDMV titles         : 1"), std::string::npos) << out;
    (void)imgdisk::sh("bd_list_titles " + dir + "/AVCHD 2>&1", &out);
    EXPECT_NE(out.find("clips:   1 (playlist: 00000.mpls) V:1 A:1"), std::string::npos) << out;
    if (!::testing::Test::HasFailure())
      (void)imgdisk::sh("rm -rf " + dir, &out);
  }
  audio_in_off();
  (void)unlink(mic.c_str());
}

}  // namespace
