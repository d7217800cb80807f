// Sound recordings on the board, driven through the middleware API alone:
// the microphone plays a sox-made WAV, the sound recorder records it into
// a WAV file on the card through the sound mux, and the file is read with
// soxi, ffprobe, ffmpeg and sox and compared with the microphone's samples.
#include <cmath>
#include <sstream>

#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_sys.h"
#include "mw/mw_transit.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_sound.h"
#include "mw/vxp/vxp.h"
#include "sim/board/audio_in.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "support/factory_flash.h"

namespace {

using namespace mmgrtest;

constexpr uint32_t SOUND = 0x70000000u;  // the sound recorder's nibble of the transit flags
constexpr uint32_t WAIT = 1u << 31;

// The media-file names: D:\DCIM\100TEST\SND_nnnn.<ext>.
int sound_dmf(mw_cmd_t cmd, int32_t param)
{
  const int32_t *r = rec_of(param);
  switch (cmd) {
  case MW_DMF_CREATE_FILE: {
    char n[64];
    snprintf(n, sizeof n, "D:\\DCIM\\100TEST\\SND_%04d.%s", int(created.size() + 1),
             narrow(name_of(r[1])).c_str());
    created.push_back(n);
    widen(name_of(r[2]), n);
    return 0;
  }
  case MW_DMF_DEL_FILE: deleted.push_back(narrow(name_of(r[1]))); return 0;
  default: return -1;
  }
}
constexpr mw_dmf_ops_t sound_dmf_ops = {mf_init, mf_create, nullptr, nullptr, nullptr, sound_dmf};

std::vector<uint32_t> events;
int note_event(uint32_t e)
{
  events.push_back(e);
  return 0;
}

struct take {
  uint32_t rate = 48000;
  uint8_t channels = 2;
  uint8_t type = 0;       // 0 PCM, 0x60 IMA-ADPCM
  uint32_t limit_mb = 0;  // the sound recorder's file limit (0: its default)
  uint32_t record_ms = 3000;
};

struct take_result {
  int record = -9, idle = -9;
  uint8_t state_rec = 0xff, state_after = 0xff;
  bool closed = false;  // the mux gave its context back
  std::vector<uint32_t> events;
  std::string ring;
};

take_result record_sound(const take &t)
{
  take_result r;
  EXPECT_NE(storage_setup(), nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&sound_dmf_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 1, 0), 0);  // the sound files' root
  created.clear();
  deleted.clear();
  events.clear();
  const int32_t inst = mw_impl_ids.rec_inst[2];
  rec_sound_inst_t *s = rec_sound_get(0);
  EXPECT_NE(s, nullptr);
  if (s == nullptr)
    return r;
  (void)VXP_rec_config_streams(1, VXP_MUX_WAV);
  rec_audio_set_t a = {t.rate, 0, t.type, t.channels, 0, 0, {}};
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_SOUND, inst, mw_cmd_arg(&a)), 0);
  if (t.limit_mb)
    (void)mw_rec_cmd(MW_REC_SET_SOUND_LIMIT, inst, int32_t(t.limit_mb));
  (void)mw_set_event_cb(note_event);
  r.record = mw_rec_transit(SND_ST_RECORD, SOUND | WAIT);
  r.state_rec = s->head.state;
  // A full file ends the recording by itself.
  for (uint32_t waited = 0; waited < t.record_ms && s->head.state == SND_ST_RECORD; waited += 50)
    (void)dly_tsk(50);
  if (s->head.state == SND_ST_RECORD)
    r.idle = mw_rec_transit(SND_ST_IDLE, SOUND | WAIT);
  for (int i = 0; i < 200 && s->pool->sound_in_use; i++)
    (void)dly_tsk(50);
  r.closed = s->pool->sound_in_use == 0;
  r.state_after = s->head.state;
  (void)mw_set_event_cb(nullptr);
  r.events = events;
  r.ring = mwtest::ring();
  return r;
}

take_result boot_and_record(const std::string &img, const std::string &mic, const take &t)
{
  take_result r;
  (void)aiotest::boot_factory(
      img, [&] { r = record_sound(t); }, 600,
      [&] {
        char err[128] = {};
        EXPECT_EQ(audio_in_mic(mic.c_str(), err, sizeof err), 0) << err;
      },
      "sdspeed=high app=disable");
  audio_in_off();
  return r;
}

std::vector<int16_t> s16(const std::string &file, uint32_t rate, uint32_t channels)
{
  std::string raw = imgdisk::tmp_name("snd.raw");
  (void)run_out("ffmpeg -v error -y -i " + file + " -f s16le -ac " + std::to_string(channels) + " -ar " +
                std::to_string(rate) + " " + raw);
  std::vector<uint8_t> b = slurp(raw);
  unlink(raw.c_str());
  std::vector<int16_t> v(b.size() / 2);
  memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

// The largest difference of the recorded frames from the microphone's,
// the recording found in the microphone's frames (a sweep: one place fits),
// past the first half second (the fade-in) and before the last tenth (the
// stop's last frames); -1 when it is nowhere.
int worst_lsb(const std::vector<int16_t> &got, const std::vector<int16_t> &mic, uint32_t channels,
              uint32_t rate)
{
  size_t skip = rate / 2 * channels, probe = 256 * channels, tail = rate / 10 * channels;
  if (got.size() < skip + probe + tail)
    return -1;
  for (size_t at = 0; at + got.size() <= mic.size() + skip; at += channels) {
    bool fits = true;
    for (size_t i = 0; i < probe && fits; i++)
      fits = abs(got[skip + i] - mic[at + i]) <= 3;
    if (!fits)
      continue;
    // The recording's frames from here on, against the microphone's.
    int worst = 0;
    for (size_t i = skip; i + tail < got.size() && at + i - skip < mic.size(); i++)
      worst = std::max(worst, abs(got[i] - mic[at + i - skip]));
    return worst;
  }
  return -1;
}

class RecSound : public ::testing::Test {
protected:
  static std::string mic_of(uint32_t rate, uint32_t channels)
  {
    std::string mic = imgdisk::tmp_name(("mic" + std::to_string(rate) + ".wav").c_str());
    std::string out;
    std::string tones = channels == 2 ? "sine 200-6000 sine 300-9000" : "sine 200-6000";
    EXPECT_EQ(imgdisk::sh("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                              " -b 16 " + mic + " synth 20 " + tones + " vol 0.5",
                          &out),
              0)
        << out;
    return mic;
  }
};

// PCM at three rates, mono and stereo: the file on the card is a WAV that
// soxi and ffprobe read alike, its fact and data sizes agreeing, and its
// samples are the microphone's after the fade-in.
TEST_F(RecSound, PcmRecordingsAreTheMicrophonesSamples)
{
  struct row {
    uint32_t rate;
    uint8_t channels;
  };
  for (const row &q : {row{48000, 2}, row{44100, 1}, row{32000, 2}}) {
    SCOPED_TRACE(std::to_string(q.rate) + " Hz, " + std::to_string(q.channels) + " channels");
    std::string img = card_with_dir();
    std::string mic = mic_of(q.rate, q.channels);
    take t;
    t.rate = q.rate;
    t.channels = q.channels;
    take_result r = boot_and_record(img, mic, t);
    EXPECT_EQ(r.record, 0) << r.ring;
    EXPECT_EQ(r.state_rec, SND_ST_RECORD);
    EXPECT_EQ(r.idle, 0) << r.ring;
    EXPECT_EQ(r.state_after, SND_ST_IDLE);
    EXPECT_TRUE(r.closed) << r.ring;
    ASSERT_EQ(created.size(), 1u) << r.ring;
    EXPECT_EQ(created[0], "D:\\DCIM\\100TEST\\SND_0001.WAV");
    std::string f = pull_movie(img, created[0]);
    std::string probe = run_out(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bits_per_sample -of default=nw=1 " +
        f);
    EXPECT_EQ(probe, "codec_name=pcm_s16le\nsample_rate=" + std::to_string(q.rate) +
                         "\nchannels=" + std::to_string(q.channels) + "\nbits_per_sample=16\n");
    std::vector<uint8_t> head = slurp(f);
    ASSERT_GT(head.size(), 58u);
    EXPECT_EQ(head[32] | head[33] << 8, 2 * q.channels) << "block align";
    // soxi's sample count is the fact chunk's; the data chunk's size agrees.
    uint64_t samples = std::stoull("0" + run_out("soxi -s " + f));
    uint64_t data = slurp(f).size() - 58;
    EXPECT_EQ(samples * 2 * q.channels, data);
    EXPECT_GE(samples, uint64_t(q.rate) * 5 / 2);
    EXPECT_LE(samples, uint64_t(q.rate) * 4);
    std::vector<int16_t> got = s16(f, q.rate, q.channels), want = s16(mic, q.rate, q.channels);
    // The input's gain stage at its ceiling (0x7fff of 0x8000) rounds down:
    // at most 1 LSB of difference.
    int worst = worst_lsb(got, want, q.channels, q.rate);
    EXPECT_GE(worst, 0) << "the microphone's samples are in the file";
    EXPECT_LE(worst, 1);
    unlink(mic.c_str());
    fsck_clean(img);
  }
}

// IMA-ADPCM: blocks of 1024 bytes a channel holding 2041 samples each, which
// ffmpeg and sox decode alike.
TEST_F(RecSound, ImaAdpcmRecordingsDecodeAlikeInFfmpegAndSox)
{
  std::string img = card_with_dir();
  std::string mic = mic_of(48000, 2);
  take t;
  t.type = 0x60;
  take_result r = boot_and_record(img, mic, t);
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_TRUE(r.closed) << r.ring;
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + f), "adpcm_ima_wav\n");
  std::vector<uint8_t> b = slurp(f);
  ASSERT_GT(b.size(), 60u);
  EXPECT_EQ(b[32] | b[33] << 8, 2048) << "block align: 1024 bytes a channel";
  EXPECT_EQ(b[38] | b[39] << 8, 2041) << "samples per block";
  std::string a = imgdisk::tmp_name("ff.raw"), s = imgdisk::tmp_name("sox.raw");
  (void)run_out("ffmpeg -v error -y -i " + f + " -f s16le " + a);
  (void)run_out("sox " + f + " -t s16 " + s);
  std::vector<uint8_t> fa = slurp(a), sa = slurp(s);
  EXPECT_GT(fa.size(), 48000u * 4 * 2);
  ASSERT_EQ(fa.size(), sa.size());
  // The two decoders round the steps apart a little (up to some tens of
  // LSB within a block); a block read wrongly by either would be noise.
  double sig = 0, err = 0;
  for (size_t i = 0; i + 1 < fa.size(); i += 2) {
    double f = int16_t(fa[i] | fa[i + 1] << 8), x = int16_t(sa[i] | sa[i + 1] << 8);
    sig += f * f;
    err += (f - x) * (f - x);
  }
  EXPECT_GT(10 * log10(sig / (err > 1 ? err : 1)), 40.0);
  unlink(a.c_str());
  unlink(s.c_str());
  unlink(mic.c_str());
  fsck_clean(img);
}

// A size limit ends the file with the muxer's full result: the recording
// stops by itself with the file-full event and a closed header.
TEST_F(RecSound, ASizeLimitEndsTheRecordingWithAClosedFile)
{
  std::string img = card_with_dir();
  std::string mic = mic_of(48000, 2);
  take t;
  t.limit_mb = 1;  // about 5.5 s of 48 kHz stereo
  t.record_ms = 12000;
  take_result r = boot_and_record(img, mic, t);
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_EQ(r.idle, -9) << "the recording ended before the stop";
  EXPECT_EQ(r.state_after, SND_ST_IDLE);
  EXPECT_TRUE(r.closed) << r.ring;
  EXPECT_NE(std::find(r.events.begin(), r.events.end(), SND_EVT_FILE_FULL), r.events.end());
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  uint64_t samples = std::stoull("0" + run_out("soxi -s " + f));
  uint64_t data = slurp(f).size() - 58;
  EXPECT_EQ(samples * 4, data);
  EXPECT_GE(data, 1024u * 1024u);
  EXPECT_LT(data, 1024u * 1024u + 48000u * 4);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  unlink(mic.c_str());
  fsck_clean(img);
}

}  // namespace
