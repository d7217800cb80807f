// Recordings through the encoder's codec cells, checked with outside tools:
// IMA ADPCM against ffmpeg and sox, AAC and AC-3 against the host encoders.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/adec.h"
#include "audio/audio_codec.h"
#include "audio_task_fixture.h"

using namespace audfix;

namespace {

std::string dir() { return test_dir("audio_task_codec"); }

wav_pcm_t sox_input(const std::string &name, uint32_t rate, int channels, const std::string &synth,
                    double secs)
{
  wav_pcm_t w;
  std::string path = dir() + "/" + name + ".wav";
  if (run_cmd("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + path +
              " synth " + std::to_string(secs) + " " + synth) != 0 ||
      !read_wav(path, &w))
    w.samples.clear();
  return w;
}

void put16(std::vector<uint8_t> &v, uint32_t x)
{
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x)
{
  put16(v, x & 0xffff);
  put16(v, x >> 16);
}
void tag(std::vector<uint8_t> &v, const char *t)
{
  for (int i = 0; i < 4; i++)
    v.push_back(uint8_t(t[i]));
}

std::vector<uint8_t> wav_file(uint16_t fmt, int channels, uint32_t rate, uint16_t align, uint16_t bits,
                              uint32_t spb, const std::vector<uint8_t> &data, uint32_t samples)
{
  std::vector<uint8_t> v;
  bool adpcm = fmt == 0x11;
  tag(v, "RIFF");
  put32(v, 0);
  tag(v, "WAVE");
  tag(v, "fmt ");
  put32(v, adpcm ? 20 : 16);
  put16(v, fmt);                                        // format tag
  put16(v, uint32_t(channels));                         // channels
  put32(v, rate);                                       // sample rate
  put32(v, adpcm ? rate * align / spb : rate * align);  // byte rate
  put16(v, align);                                      // block align
  put16(v, bits);                                       // bits per sample
  if (adpcm) {
    put16(v, 2);    // extra bytes
    put16(v, spb);  // samples per block
    tag(v, "fact");
    put32(v, 4);
    put32(v, samples);
  }
  tag(v, "data");
  put32(v, uint32_t(data.size()));
  v.insert(v.end(), data.begin(), data.end());
  uint32_t riff = uint32_t(v.size() - 8);
  v[4] = uint8_t(riff), v[5] = uint8_t(riff >> 8), v[6] = uint8_t(riff >> 16), v[7] = uint8_t(riff >> 24);
  return v;
}

std::vector<int16_t> raw16(const std::string &path)
{
  std::vector<uint8_t> d = read_file(path);
  std::vector<int16_t> s(d.size() / 2);
  for (size_t i = 0; i < s.size(); i++)
    s[i] = int16_t(get_le16(&d[2 * i]));
  return s;
}

double snr_db(const std::vector<int16_t> &ref, const std::vector<int16_t> &got, size_t from, size_t to)
{
  double sig = 0, err = 0;
  for (size_t i = from; i < to; i++) {
    sig += double(ref[i]) * ref[i];
    err += double(ref[i] - got[i]) * (ref[i] - got[i]);
  }
  return 10 * std::log10(sig / (err > 0 ? err : 1e-9));
}

// What the input task hands on at full gain.
std::vector<int16_t> at_full_gain(const std::vector<int16_t> &x)
{
  std::vector<int16_t> y(x.size());
  for (size_t i = 0; i < x.size(); i++)
    y[i] = int16_t((x[i] * 0x7fff) >> 15);
  return y;
}

std::string err_of(const std::string &cmd)
{
  std::string e = dir() + "/stderr.txt";
  (void)system((cmd + " > /dev/null 2> " + e).c_str());
  std::vector<uint8_t> d = read_file(e);
  return std::string(d.begin(), d.end());
}

audio_enc_cfg_t cfg_of(uint8_t type, uint32_t rate, int channels)
{
  audio_enc_cfg_t c{};
  c.type = type;
  c.sample_rate = rate;
  c.channels = uint8_t(channels);
  return c;
}

// A recording with the fades off (full gain from the first frame).
recording_t record_flat(audio_enc_cfg_t cfg, const std::vector<int16_t> &pcm, int channels, uint32_t buffers)
{
  recording_t r;
  uint32_t step = aenc_get_frame_size(cfg.type);
  uint32_t obj = make_obj(step);
  cfg.bs_id = obj;
  EXPECT_EQ(audio_rec_setup(&cfg), 0) << ring_text();
  if (audio_col(cfg.type) == 2) {
    // The flow memory is taken at the set-up and held to the exit.
    T_RMPL m{};
    EXPECT_EQ(ref_mpl(audio_sys.heap_id, &m), E_OK);
    uint32_t used = AUDIO_HEAP_BYTES - uint32_t(m.fmplsz);
    printf("audio heap high-water mark of an AAC recording (type 0x%02x): %u of %u bytes\n", cfg.type,
           unsigned(used), unsigned(AUDIO_HEAP_BYTES));
    EXPECT_LE(used, AUDIO_HEAP_BYTES);
  }
  ain_set_fade_times(0, 0);
  EXPECT_EQ(audio_encode_chksta_rdy(), 0) << ring_text();
  EXPECT_EQ(audio_encode_start(), 0);
  feeder f{&pcm, channels};
  (void)dly_tsk(5);
  for (uint32_t b = 0; b < buffers && f.step(); b++) {
    (void)dly_tsk(20);
    take_frames(obj, &r.frames, &r.ends);
  }
  EXPECT_EQ(audio_encode_stop(), 0);
  for (int guard = 0; guard < 100 && f.step(); guard++) {
    (void)dly_tsk(20);
    take_frames(obj, &r.frames, &r.ends);
  }
  EXPECT_EQ(audio_encode_chksta_rdy(), 0) << ring_text();
  take_frames(obj, &r.frames, &r.ends);
  EXPECT_EQ(audio_encode_exit(), 0);
  return r;
}

}  // namespace

// IMA ADPCM blocks of 2041 samples wrapped as a WAV decode with ffmpeg and
// sox without a message and as well as ffmpeg's own encoding of the same
// input (SNR within 1 dB). The two decoders reconstruct a code differently
// (ffmpeg by the product (2d + 1) x step / 8, sox by the reference
// shift-and-add), so their samples differ by a few steps of rounding; each
// block's header brings them together again.
TEST(AudioCodec, ImaAdpcmBlocksDecodeWithFfmpegAndSox)
{
  if (!have_tool("sox") || !have_tool("ffmpeg"))
    GTEST_SKIP() << "sox or ffmpeg not installed";
  for (int channels : {2, 1}) {
    SCOPED_TRACE(channels);
    wav_pcm_t in = sox_input("adpcm_in" + std::to_string(channels), 48000, channels,
                             "sine 300-3000 whitenoise vol 0.3", 1.2);
    ASSERT_FALSE(in.samples.empty());
    const uint32_t buffers = 24;
    recording_t r;
    ASSERT_TRUE(run([&] { r = record_flat(cfg_of(0x60, 48000, channels), in.samples, channels, buffers); }));
    ASSERT_GE(r.frames.size(), buffers);
    std::vector<uint8_t> data;
    const uint16_t align = uint16_t(channels == 2 ? 2048 : 1024);
    for (uint32_t f = 0; f < buffers; f++) {
      ASSERT_EQ(r.frames[f].data.size(), align);
      data.insert(data.end(), r.frames[f].data.begin(), r.frames[f].data.end());
    }
    std::string ours = dir() + "/ours.wav";
    ASSERT_TRUE(write_file(ours, wav_file(0x11, channels, 48000, align, 4, 2041, data, buffers * 2041)));
    EXPECT_EQ(err_of("ffmpeg -v error -y -i " + ours + " -f s16le " + dir() + "/ff.raw"), "");
    EXPECT_EQ(err_of("sox " + ours + " -D -t raw -e signed -b 16 " + dir() + "/sox.raw"), "");
    std::vector<int16_t> ff = raw16(dir() + "/ff.raw"), sx = raw16(dir() + "/sox.raw");
    ASSERT_EQ(ff.size(), size_t(buffers) * 2041 * channels);
    ASSERT_EQ(sx.size(), ff.size());
    // The decoder cell reconstructs as the reference decoder does.
    std::vector<uint32_t> words(2041);
    for (uint32_t f = 0; f < buffers; f++) {
      ASSERT_EQ(ima_decode_block(r.frames[f].data.data(), 2041, uint32_t(channels), words.data()), align);
      for (uint32_t i = 0; i < 2041; i++)
        for (int c = 0; c < channels; c++)
          ASSERT_EQ(int16_t(words[i] >> (16 * c)), sx[(f * 2041 + i) * channels + c]) << "block " << f;
    }
    // The decoders' disagreement lies far below the coding error.
    pcm_diff_t between = pcm_compare(ff, sx), coding = pcm_compare(at_full_gain(in.samples), sx);
    EXPECT_GT(20 * std::log10(coding.rms / between.rms), 20.0) << between.rms << " against " << coding.rms;
    for (uint32_t f = 0; f < buffers; f++)
      for (int c = 0; c < channels; c++)
        EXPECT_EQ(ff[f * 2041 * channels + c], sx[f * 2041 * channels + c]) << "first sample of block " << f;
    // ffmpeg's own coder on the same input, same block size.
    std::string wav_in = dir() + "/adpcm_in" + std::to_string(channels) + ".wav";
    ASSERT_EQ(run_cmd("ffmpeg -v error -y -i " + wav_in + " -c:a adpcm_ima_wav -block_size " +
                      std::to_string(align) + " " + dir() + "/ref.wav"),
              0);
    ASSERT_EQ(run_cmd("ffmpeg -v error -y -i " + dir() + "/ref.wav -f s16le " + dir() + "/ref.raw"), 0);
    std::vector<int16_t> ref = raw16(dir() + "/ref.raw");
    std::vector<int16_t> x = at_full_gain(in.samples);
    size_t from = 2041u * channels, to = ff.size();
    ASSERT_GE(ref.size(), to);
    double ours_db = snr_db(x, sx, from, to), ref_db = snr_db(x, ref, from, to);
    EXPECT_GT(ours_db, 10.0);
    EXPECT_LE(std::fabs(ours_db - ref_db), 1.0) << "ours " << ours_db << " dB, ffmpeg " << ref_db << " dB";
  }
}

struct host_case {
  const char *name;
  uint8_t type;
  const char *tool;  // command line before IN OUT
  bool adts;
  const char *profile;
};

// AAC and AC-3 frames through the codec cells equal what the host encoders
// write for the same PCM (ADTS headers aside), and pass ffprobe.
TEST(AudioCodec, AacAndAc3FramesEqualTheHostEncoders)
{
  if (!have_tool("sox") || !have_tool("ffprobe"))
    GTEST_SKIP() << "sox or ffprobe not installed";
  const std::string bin = TEST_BINARY_DIR;
  const host_case cases[] = {
      {"aac_lc", 0x20, "/tools/aacenc/aacenc -q 0 -b 128000", true, "LC"},  // the firmware's level
      {"aac_he", 0x21, "/tools/aacenc/aacenc -q 0 -p he -b 64000", true, "HE-AAC"},
      {"ac3", 0x50, "/tools/ac3enc/ac3enc -b 192", false, ""},
  };
  wav_pcm_t in = sox_input("host_in", 48000, 2, "sine 440 sine 2500 vol 0.5", 2.0);
  ASSERT_FALSE(in.samples.empty());
  for (const host_case &hc : cases) {
    SCOPED_TRACE(hc.name);
    const uint32_t buffers = 12;
    audio_enc_cfg_t cfg = cfg_of(hc.type, 48000, 2);
    cfg.ac3_acmod = 2;
    cfg.ac3_bit_rate = 192000;
    recording_t r;
    if (hc.adts) {
      // The default mode ("r") gives raw frames, which the movie muxers
      // store as they come: no ADTS header in front.
      ASSERT_TRUE(run([&] { r = record_flat(cfg, in.samples, 2, buffers); }));
      ASSERT_GE(r.frames.size(), buffers);
      for (uint32_t f = 0; f < buffers; f++) {
        const std::vector<uint8_t> &a = r.frames[f].data;
        ASSERT_GE(a.size(), 2u) << "frame " << f;
        EXPECT_FALSE(a[0] == 0xff && (a[1] & 0xf0) == 0xf0) << "frame " << f;
      }
      // The host encoder writes ADTS: mode "t" (option index 1) for the
      // comparison.
      cfg.pcm_notify = 1;
      cfg.enc_opt_idx = 1;
    }
    ASSERT_TRUE(run([&] { r = record_flat(cfg, in.samples, 2, buffers); }));
    ASSERT_GE(r.frames.size(), buffers);
    EXPECT_EQ(r.ends, 1);
    // The host encoder on the PCM the input task handed on.
    uint32_t per = hc.type == 0x21 ? 2048 : aenc_frame_samples(hc.type);
    std::vector<int16_t> x = at_full_gain(in.samples);
    x.resize(size_t(buffers) * per * 2);
    std::vector<uint8_t> pcm;
    for (int16_t s : x)
      put16(pcm, uint16_t(s));
    std::string wav = dir() + "/" + hc.name + "_in.wav", out = dir() + "/" + hc.name + "_ref";
    ASSERT_TRUE(write_file(wav, wav_file(1, 2, 48000, 4, 16, 1, pcm, 0)));
    ASSERT_EQ(run_cmd(bin + hc.tool + " " + wav + " " + out), 0);
    std::vector<uint8_t> ref = read_file(out);
    std::vector<uint8_t> ours;
    size_t p = 0;
    for (uint32_t f = 0; f < buffers; f++) {
      const std::vector<uint8_t> &a = r.frames[f].data;
      size_t len = hc.adts ? ((ref[p + 3] & 3) << 11 | ref[p + 4] << 3 | ref[p + 5] >> 5) : a.size();
      ASSERT_LE(p + len, ref.size());
      ASSERT_EQ(a.size(), len) << "frame " << f;
      size_t skip = hc.adts ? 7 : 0;
      EXPECT_TRUE(std::equal(a.begin() + skip, a.end(), ref.begin() + p + skip)) << "frame " << f;
      ours.insert(ours.end(), a.begin(), a.end());
      p += len;
    }
    std::string file = dir() + "/" + hc.name + (hc.adts ? ".aac" : ".ac3");
    ASSERT_TRUE(write_file(file, ours));
    std::string probe = dir() + "/probe.txt";
    ASSERT_EQ(
        system(("ffprobe -v error -count_frames -show_entries stream=codec_name,profile,sample_rate,channels,"
                "nb_read_frames -of default=nw=1 " +
                file + " > " + probe)
                   .c_str()),
        0);
    std::vector<uint8_t> t = read_file(probe);
    std::string text(t.begin(), t.end());
    EXPECT_NE(text.find(hc.adts ? "codec_name=aac" : "codec_name=ac3"), std::string::npos) << text;
    EXPECT_NE(text.find("sample_rate=48000"), std::string::npos) << text;
    EXPECT_NE(text.find("channels=2"), std::string::npos) << text;
    EXPECT_NE(text.find("nb_read_frames=" + std::to_string(buffers)), std::string::npos) << text;
    if (*hc.profile) {
      EXPECT_NE(text.find(std::string("profile=") + hc.profile), std::string::npos) << text;
    }
  }
}

// The other two AAC modes wrap the raw frames: "a" (option index 2) puts
// an ADIF header before the first, "l" (3) sends LATM inside LOAS. faad
// decodes the ADIF file (ffmpeg reads no ADIF), ffmpeg the LOAS stream,
// both without a complaint.
TEST(AudioCodec, AdifAndLoasModesWrapTheRawFrames)
{
  if (!have_tool("sox") || !have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "sox, ffmpeg or faad not installed";
  wav_pcm_t in = sox_input("wrap_in", 48000, 2, "sine 440 sine 2500 vol 0.5", 2.0);
  ASSERT_FALSE(in.samples.empty());
  struct mode_case {
    uint8_t idx;
    const char *ext;
  };
  for (const mode_case &m : {mode_case{2, "adif.aac"}, mode_case{3, "latm.loas"}}) {
    SCOPED_TRACE(m.ext);
    audio_enc_cfg_t cfg = cfg_of(0x20, 48000, 2);
    cfg.pcm_notify = 1;
    cfg.enc_opt_idx = m.idx;
    recording_t r;
    ASSERT_TRUE(run([&] { r = record_flat(cfg, in.samples, 2, 12); }));
    ASSERT_GE(r.frames.size(), 12u);
    std::vector<uint8_t> ours;
    for (const auto &f : r.frames)
      ours.insert(ours.end(), f.data.begin(), f.data.end());
    ASSERT_GE(ours.size(), 4u);
    if (m.idx == 2)
      EXPECT_EQ(std::string(ours.begin(), ours.begin() + 4), "ADIF");
    else
      EXPECT_TRUE(ours[0] == 0x56 && (ours[1] & 0xe0) == 0xe0) << "LOAS sync";
    std::string file = dir() + "/" + m.ext;
    ASSERT_TRUE(write_file(file, ours));
    if (m.idx == 2) {
      std::string wav = dir() + "/adif.wav";
      EXPECT_EQ(err_of("faad -q -o " + wav + " " + file), "");
      // All but the encoder's first (priming) frame come out.
      EXPECT_GE(read_file(wav).size(), 44u + 11u * 1024 * 4);
    } else {
      EXPECT_EQ(err_of("ffmpeg -v error -f loas -i " + file + " -f null -"), "");
    }
  }
}
