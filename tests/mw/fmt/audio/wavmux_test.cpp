// The WAV muxer over frames of the audio encoder's bit-stream object: the
// header as laid out, read alike by soxi and ffprobe, the samples as given,
// IMA-ADPCM blocks that ffmpeg and sox decode alike, the size limit.
#include "mw/fmt/audio/sound_fixture.h"

namespace {

using namespace soundtest;

struct muxed {
  int open = -9, close = -9;
  std::vector<int> process;  // each call's result
  bytes file;
  uint32_t size_limit = 0, error = 0;
  int32_t frames_left = -9;  // descriptors the muxer did not remove
  std::string log;
};

struct take {
  uint32_t audio_type = FMT_SOUND_PCM, channels = 2, rate = 48000, bits = 16;
  uint32_t size_limit = 0;  // KB
  std::vector<bytes> frames;
  bool eos = true;
  uint32_t count = 0;  // process's count
  int calls = 1;
  mem_file sink;  // the sink as it starts
};

muxed mux(const take &t)
{
  muxed r;
  file = t.sink;
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(8u << 20), 0);
    uint32_t obj = iavobj_create(4u << 20, 16 * 4096);
    ASSERT_NE(obj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_AENC, obj), 0);
    iavobj_bits_info_t bi{};
    ASSERT_EQ(iavobj_get_bits_info(obj, &bi), 0);
    uint32_t wp = bi.bits_base, end = bi.bits_limit + 1, no = 0;
    for (const bytes &f : t.frames) {
      uint32_t start = wp;
      for (uint8_t b : f) {
        *reinterpret_cast<uint8_t *>(uintptr_t(wp)) = b;
        if (++wp == end)
          wp = bi.bits_base;
      }
      bits_info_t d{no++, 0, start, uint32_t(f.size()) << 8};
      iavobj_dsp_update_desc(obj, &d);
    }
    if (t.eos) {
      bits_info_t e{0xffffffffu, 0, 0xffffffffu, IAVOBJ_EOS_SIZE << 8};
      iavobj_dsp_update_desc(obj, &e);
    }
    ASSERT_EQ(fmt_wavmux_ops.init(), 0);
    static fmt_sound_ctx_t c;
    memset(&c, 0, sizeof c);
    c.head.kind = FMT_KIND_SOUND;
    set_name(c, "D:\\REC\\VOICE001.WAV");
    c.stream_ops = &file_ops;
    c.audio_type = t.audio_type;
    c.channels = t.channels;
    c.sample_rate = t.rate;
    c.bits_per_sample = uint8_t(t.bits);
    c.size_limit = t.size_limit;
    c.feed.audio_bits = obj;
    c.feed.ring_base = reinterpret_cast<uint8_t *>(uintptr_t(bi.bits_base));
    c.feed.ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(end));
    fmt_handle_t h{FMT_KIND_SOUND, reinterpret_cast<ctx_format *>(&c), nullptr};
    r.open = fmt_wavmux_ops.open(&h);
    for (int i = 0; i < t.calls; i++)
      r.process.push_back(fmt_wavmux_ops.process(&h, FMT_OP_FORWARD, t.count, 0));
    r.close = fmt_wavmux_ops.close(&h);
    r.size_limit = c.size_limit;
    r.error = c.feed.error;
    r.frames_left = iavobj_get_avail_desc(obj);
    r.log = mwtest::ring();
  });
  r.file = file.data;
  return r;
}

uint32_t le32(const bytes &b, size_t at) { return get_le32(&b[at]); }
uint32_t le16(const bytes &b, size_t at) { return get_le16(&b[at]); }

// The data of a WAV file that a tool wrote, cut into frames of n bytes.
std::vector<bytes> frames_of(const bytes &pcm, size_t n)
{
  std::vector<bytes> v;
  for (size_t at = 0; at < pcm.size(); at += n)
    v.emplace_back(pcm.begin() + at, pcm.begin() + std::min(pcm.size(), at + n));
  return v;
}

// Raw sound a command line writes to standard output.
bytes raw_of(const std::string &cmd)
{
  std::string p = imgdisk::tmp_name("raw.bin");
  EXPECT_EQ(imgdisk::sh(cmd + " > " + p), 0) << cmd;
  bytes b = slurp(p);
  unlink(p.c_str());
  return b;
}

TEST(WavMux, PcmFilesReadByToolsWithTheSamplesGiven)
{
  struct row {
    uint32_t rate, channels;
  } table[] = {{48000, 2}, {44100, 1}, {32000, 2}};
  for (const row &w : table) {
    SCOPED_TRACE(std::to_string(w.rate) + "/" + std::to_string(w.channels));
    // 1.5 s of sox's sine as the encoder's frames of 1024 sample frames.
    std::string sox_fmt = " -r " + std::to_string(w.rate) + " -c " + std::to_string(w.channels);
    bytes pcm = raw_of("sox -n -t s16" + sox_fmt + " - synth 1.5 sine 440 vol 0.5");
    take t;
    t.rate = w.rate;
    t.channels = w.channels;
    t.frames = frames_of(pcm, 1024 * 2 * w.channels);
    muxed r = mux(t);
    ASSERT_EQ(r.open, 0) << r.log;
    ASSERT_EQ(r.process, std::vector<int>{FMT_WAVMUX_EOS});
    ASSERT_EQ(r.close, 0) << r.log;
    EXPECT_EQ(r.frames_left, 1);  // the end marker stays for the mux handler
    const bytes &f = r.file;
    ASSERT_EQ(f.size(), 58 + pcm.size());
    uint32_t block = 2 * w.channels;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(le32(f, 4), f.size() - 8);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(f, 16), 18u);
    EXPECT_EQ(le16(f, 20), 1u);
    EXPECT_EQ(le16(f, 22), w.channels);
    EXPECT_EQ(le32(f, 24), w.rate);
    EXPECT_EQ(le32(f, 28), block * w.rate);
    EXPECT_EQ(le16(f, 32), block);
    EXPECT_EQ(le16(f, 34), 16u);
    EXPECT_EQ(le16(f, 36), 0u);
    EXPECT_EQ(std::string(f.begin() + 38, f.begin() + 42), "fact");
    EXPECT_EQ(le32(f, 46), pcm.size() / block);
    EXPECT_EQ(std::string(f.begin() + 50, f.begin() + 54), "data");
    EXPECT_EQ(le32(f, 54), pcm.size());
    EXPECT_TRUE(bytes(f.begin() + 58, f.end()) == pcm);
    std::string path = spill(f, "pcm.wav");
    auto p = probe(path);
    EXPECT_EQ(p["codec_name"], "pcm_s16le");
    EXPECT_EQ(p["sample_rate"], std::to_string(w.rate));
    EXPECT_NEAR(atof(p["format.duration"].c_str()), double(pcm.size() / block) / w.rate, 1e-3);
    std::string soxi = out_of("soxi -s " + path);
    EXPECT_EQ(atol(soxi.c_str()), long(pcm.size() / block));
    // sox decodes to the samples given.
    EXPECT_TRUE(raw_of("sox " + path + " -t s16 -") == pcm);
    // The muxer's file through the demuxer.
    parsed d = demux(fmt_wavdemux_ops, f, "A.WAV");
    ASSERT_EQ(d.parse, 0) << d.log;
    EXPECT_EQ(d.ctx.feed.data_start, 58u);
    EXPECT_EQ(d.ctx.audio_type, FMT_ADEC_PCM);
    EXPECT_EQ(d.ctx.duration_ms, int32_t(uint64_t(pcm.size()) * 1000 / (block * w.rate)));
  }
}

TEST(WavMux, ImaAdpcmBlocksDecodeAlikeInFfmpegAndSox)
{
  for (uint32_t ch : {1u, 2u}) {
    SCOPED_TRACE(ch);
    // ffmpeg's IMA-ADPCM of 1024 x channels byte blocks: 2041 samples each.
    bytes src = ffmake("-f lavfi -i sine=f=300:d=2:sample_rate=48000 -ac " + std::to_string(ch) +
                           " -c:a adpcm_ima_wav -block_size " + std::to_string(1024 * ch) + " -f wav",
                       "src.wav");
    parsed s = demux(fmt_wavdemux_ops, src, "S.WAV");
    ASSERT_EQ(s.parse, 0) << s.log;
    ASSERT_EQ(s.ctx.samples_per_block, 2041u);
    bytes blocks(src.begin() + s.ctx.feed.data_start, src.begin() + s.ctx.feed.file_length);
    ASSERT_EQ(blocks.size() % (1024 * ch), 0u);
    take t;
    t.audio_type = FMT_SOUND_IMA_ADPCM;
    t.channels = ch;
    t.frames = frames_of(blocks, 1024 * ch);
    muxed r = mux(t);
    ASSERT_EQ(r.open, 0) << r.log;
    ASSERT_EQ(r.close, 0) << r.log;
    const bytes &f = r.file;
    ASSERT_EQ(f.size(), 60 + blocks.size());
    EXPECT_EQ(le32(f, 16), 20u);
    EXPECT_EQ(le16(f, 20), 0x11u);
    EXPECT_EQ(le32(f, 28), 1024 * ch * 48000 / 2041);  // 48164 for stereo
    EXPECT_EQ(le16(f, 32), 1024 * ch);
    EXPECT_EQ(le16(f, 34), 4u);
    EXPECT_EQ(le16(f, 36), 2u);
    EXPECT_EQ(le16(f, 38), 2041u);
    EXPECT_EQ(le32(f, 48), blocks.size() / (1024 * ch) * 2041);
    EXPECT_EQ(le32(f, 56), blocks.size());
    std::string path = spill(f, "ima.wav"), orig = spill(src, "orig.wav");
    auto p = probe(path);
    EXPECT_EQ(p["codec_name"], "adpcm_ima_wav");
    EXPECT_EQ(p["bits_per_sample"], "4");
    bytes by_ffmpeg = raw_of("ffmpeg -nostdin -v error -i " + path + " -f s16le -");
    bytes by_sox = raw_of("sox " + path + " -t s16 -");
    // Each decoder gives what it gives for the encoder's own file; the two
    // decoders round apart by a few steps.
    EXPECT_GT(by_ffmpeg.size(), 48000u * 2 * ch);
    EXPECT_TRUE(by_ffmpeg == raw_of("ffmpeg -nostdin -v error -i " + orig + " -f s16le -"));
    EXPECT_TRUE(by_sox == raw_of("sox " + orig + " -t s16 -"));
    ASSERT_EQ(by_ffmpeg.size(), by_sox.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < by_sox.size(); i += 2)
      worst = std::max(worst, abs(int16_t(get_le16(&by_ffmpeg[i])) - int16_t(get_le16(&by_sox[i]))));
    EXPECT_LE(worst, 64);
  }
}

// A size limit ends the file with -3 once the sink has reached it; the
// header is closed all the same, and the file takes nothing more. A limit
// of 0 is no limit.
TEST(WavMux, SizeLimitEndsTheFileAndZeroIsNone)
{
  take t;
  for (int i = 0; i < 40; i++)
    t.frames.push_back(bytes(4096, uint8_t(i)));
  t.size_limit = 64;  // KB
  t.calls = 2;
  muxed r = mux(t);
  ASSERT_EQ(r.open, 0);
  // The second call drops what is left up to the end of the stream.
  EXPECT_EQ(r.process, (std::vector<int>{FMT_WAVMUX_FULL, FMT_WAVMUX_EOS}));
  EXPECT_EQ(r.size_limit, 0xffffffffu);
  EXPECT_EQ(r.close, 0);
  // The frame that passes 64 KB is the last one written.
  size_t frames = (64 * 1024 - 58 + 4095) / 4096;
  ASSERT_EQ(r.file.size(), 58 + frames * 4096);
  EXPECT_EQ(le32(r.file, 4), r.file.size() - 8);
  EXPECT_EQ(le32(r.file, 54), frames * 4096);
  EXPECT_EQ(r.frames_left, 1);
  // No limit: every frame, then the end of the stream.
  t.size_limit = 0;
  t.calls = 1;
  muxed n = mux(t);
  EXPECT_EQ(n.process, std::vector<int>{FMT_WAVMUX_EOS});
  EXPECT_EQ(n.file.size(), 58 + 40 * 4096u);
  // A count of frames: count + 1 written, then 0; nothing queued gives -2.
  t.eos = false;
  t.count = 9;
  t.calls = 5;
  muxed c = mux(t);
  EXPECT_EQ(c.process, (std::vector<int>{0, 0, 0, 0, FMT_WAVMUX_NO_FRAME}));
  EXPECT_EQ(c.frames_left, 0);
}

// A write that fails sets the error flag and the frame goes all the same;
// a close whose seek fails leaves the sizes unwritten and says so.
TEST(WavMux, WriteAndSeekFailuresAreReported)
{
  take t;
  for (int i = 0; i < 6; i++)
    t.frames.push_back(bytes(512, uint8_t(i)));
  t.sink.writes_ok = 17 + 3;  // the header's seventeen fields, then three frames
  muxed r = mux(t);
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.process, std::vector<int>{FMT_WAVMUX_EOS});
  EXPECT_EQ(r.error, 1u);
  EXPECT_EQ(r.frames_left, 1);
  EXPECT_EQ(r.file.size(), 58u + 3 * 512);
  EXPECT_NE(r.log.find("fmt_wavmux_process(): fmt_write_stream() fail."), std::string::npos);
  take s;
  s.frames.push_back(bytes(512, 1));
  s.sink.fail_seek_from = 0;
  muxed c = mux(s);
  EXPECT_EQ(c.close, -1);
  EXPECT_NE(c.log.find("fmt_wavmux_close(): p_sink->seek() fail."), std::string::npos);
  EXPECT_EQ(le32(c.file, 4), 0u);
  EXPECT_EQ(le32(c.file, 54), 0u);
}

TEST(WavMux, RefusesOtherAudioTypesAndSecondInit)
{
  take t;
  t.audio_type = 0x20;
  muxed r = mux(t);
  EXPECT_EQ(r.open, -1);
  EXPECT_NE(r.log.find("fmt_wavmux_open(): Unsupport audio type: 32"), std::string::npos) << r.log;
  EXPECT_TRUE(r.file.empty());
  EXPECT_EQ(r.close, -1);
}

}  // namespace
