// The sound demuxers on files ffmpeg writes: the parse agrees with ffprobe,
// broken files are refused with their message, and the chunks fed to the
// decoder are the file's sound data, also after stepping back.
#include <math.h>

#include "mw/fmt/audio/sound_fixture.h"
#include "mw/cmd/mw_cmd_fmt.h"

namespace {

using namespace soundtest;

struct made {
  const fmt_ops_t *ops;
  const char *name;   // what the demuxer is given
  std::string args;   // ffmpeg: input and coding
  uint32_t frame;     // samples of one coded frame (the duration's tolerance)
  uint32_t channels;  // 0: ffprobe's
};

std::string sine(uint32_t rate, uint32_t ch, double secs)
{
  char b[160];
  snprintf(b, sizeof b, "-f lavfi -i sine=f=440:d=%g:sample_rate=%u -ac %u", secs, unsigned(rate),
           unsigned(ch));
  return b;
}

double num(const std::map<std::string, std::string> &m, const char *k)
{
  auto it = m.find(k);
  return it == m.end() ? NAN : atof(it->second.c_str());
}

TEST(SoundDemux, FfmpegFilesParseAsFfprobeReadsThem)
{
  const made table[] = {
      {&fmt_aacdemux_ops, "A.AAC", sine(48000, 2, 5) + " -c:a aac -f adts", 1024, 0},
      {&fmt_aacdemux_ops, "A.AAC", sine(44100, 1, 4) + " -c:a aac -f adts", 1024, 0},
      {&fmt_aacdemux_ops, "A.AAC", sine(32000, 2, 3) + " -c:a aac -f adts", 1024, 0},
      {&fmt_aacdemux_ops, "A.aac", sine(16000, 1, 3) + " -c:a aac -f adts", 1024, 0},
      {&fmt_ac3demux_ops, "A.AC3", sine(48000, 2, 4) + " -c:a ac3 -b:a 192k -f ac3", 1536, 0},
      {&fmt_ac3demux_ops, "A.AC3", sine(44100, 1, 3) + " -c:a ac3 -b:a 96k -f ac3", 1536, 0},
      {&fmt_ac3demux_ops, "A.AC3", sine(32000, 2, 3) + " -c:a ac3 -f ac3", 1536, 0},
      {&fmt_ac3demux_ops, "A.AC3", sine(48000, 5, 3) + " -channel_layout 5.0 -c:a ac3 -b:a 448k -f ac3", 1536,
       0},
      {&fmt_mp3demux_ops, "A.MP3",
       sine(44100, 2, 4) + " -c:a libmp3lame -b:a 128k -write_xing 0 -metadata title=t -f mp3", 1152, 0},
      {&fmt_mp3demux_ops, "A.MP3", sine(48000, 1, 3) + " -c:a libmp3lame -b:a 64k -write_xing 0 -f mp3", 1152,
       0},
      {&fmt_mp3demux_ops, "A.MP3", sine(22050, 2, 4) + " -c:a libmp3lame -b:a 64k -write_xing 0 -f mp3", 576,
       0},
      {&fmt_mp3demux_ops, "A.MP3", sine(16000, 1, 4) + " -c:a libmp3lame -b:a 32k -write_xing 0 -f mp3", 576,
       0},
      {&fmt_mp3demux_ops, "A.MP3", sine(11025, 1, 4) + " -c:a libmp3lame -b:a 16k -write_xing 0 -f mp3", 576,
       0},
      {&fmt_mp3demux_ops, "A.MP3", sine(8000, 1, 4) + " -c:a libmp3lame -b:a 8k -write_xing 0 -f mp3", 576,
       0},
      {&fmt_wavdemux_ops, "A.WAV", sine(48000, 2, 3) + " -c:a pcm_s16le -f wav", 1, 0},
      {&fmt_wavdemux_ops, "A.WAV", sine(8000, 1, 2) + " -c:a pcm_s16le -f wav", 1, 0},
      {&fmt_wavdemux_ops, "A.WAV", sine(48000, 2, 3) + " -c:a adpcm_ima_wav -block_size 2048 -f wav", 2041,
       0},
      {&fmt_wavdemux_ops, "A.WAV", sine(32000, 1, 3) + " -c:a adpcm_ima_wav -f wav", 2041, 0},
  };
  for (const made &m : table) {
    SCOPED_TRACE(m.args);
    bytes f = ffmake(m.args, "in.bin");
    std::string path = spill(f, "probe.bin");
    auto p = probe(path);
    parsed r = demux(*m.ops, f, m.name);
    ASSERT_EQ(r.parse, 0) << r.log;
    EXPECT_EQ(r.close, 0);
    double rate = num(p, "sample_rate");
    EXPECT_EQ(double(r.ctx.sample_rate), rate);
    EXPECT_EQ(double(r.ctx.channels), num(p, "channels"));
    // ffprobe's own duration of a raw AAC or MP3 stream is an estimate
    // from its bit rate: the packets it reads, each a frame, are exact.
    double dur = num(p, "format.duration");
    if (m.ops == &fmt_aacdemux_ops || m.ops == &fmt_mp3demux_ops)
      dur = num(probe(path, "-count_packets"), "nb_read_packets") * m.frame / rate;
    // Within one coded frame and the millisecond the parse rounds to.
    EXPECT_NEAR(r.ctx.duration_ms / 1000.0, dur, m.frame / rate + 0.0015) << r.ctx.duration_ms;
    EXPECT_EQ(r.ctx.feed.chunk_size, FMT_SOUND_CHUNK);
    // Constant-rate MP3: the walk lands on every header it examines.
    if (m.ops == &fmt_mp3demux_ops) {
      EXPECT_EQ(r.ctx.vbr, 0);
    }
  }
}

// A stereo AC-3 frame stream with a byte-swapped copy and with the audio
// coding mode of every frame rewritten: the channels by the mode (1+1 is
// two), the same rate and duration in either byte order.
TEST(SoundDemux, Ac3ByteOrderAndCodingModes)
{
  bytes f = ffmake(sine(48000, 2, 2) + " -c:a ac3 -b:a 192k -f ac3", "in.ac3");
  ASSERT_GT(f.size(), 8u);
  std::string in = spill(f, "plain.ac3"), sw = imgdisk::tmp_name("swab.ac3");
  ASSERT_EQ(imgdisk::sh("dd if=" + in + " of=" + sw + " conv=swab status=none"), 0);
  bytes s = slurp(sw);
  ASSERT_EQ(s.size(), f.size());
  EXPECT_EQ(s[0], 0x77);
  parsed a = demux(fmt_ac3demux_ops, f, "A.AC3"), b = demux(fmt_ac3demux_ops, s, "B.AC3");
  ASSERT_EQ(a.parse, 0) << a.log;
  ASSERT_EQ(b.parse, 0) << b.log;
  EXPECT_EQ(b.ctx.sample_rate, 48000u);
  EXPECT_EQ(b.ctx.channels, 2u);
  EXPECT_EQ(b.ctx.bit_rate, 192000u);
  EXPECT_EQ(b.ctx.duration_ms, a.ctx.duration_ms);
  // acmod is the top three bits of header byte 6 (byte 7 when swapped).
  const uint32_t want[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  for (uint32_t acmod = 0; acmod < 8; acmod++) {
    bytes g = f, t = s;
    g[6] = uint8_t((g[6] & 0x1f) | acmod << 5);
    t[7] = uint8_t((t[7] & 0x1f) | acmod << 5);
    parsed x = demux(fmt_ac3demux_ops, g, "A.AC3"), y = demux(fmt_ac3demux_ops, t, "A.AC3");
    EXPECT_EQ(x.ctx.channels, want[acmod]) << acmod;
    EXPECT_EQ(y.ctx.channels, want[acmod]) << acmod;
  }
  // ffprobe reads the 1+1 mode as two channels too.
  bytes g = f;
  for (size_t i = 0; i + 7 < g.size(); i += 768)  // 192 kbit/s at 48 kHz: 768-byte frames
    g[i + 6] = uint8_t(g[i + 6] & 0x1f);
  auto p = probe(spill(g, "dual.ac3"));
  EXPECT_EQ(p["channels"], "2");
}

// An MP3 file behind a 4096-byte ID3v2 tag: the data starts after the tag
// and its duration leaves the tag out; VBR files take the frames' mean rate.
TEST(SoundDemux, Mp3TagVersionsAndVariableRate)
{
  bytes f = ffmake(sine(44100, 2, 4) + " -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3",
                   "in.mp3");
  ASSERT_EQ(f[0], 0xff);
  bytes t = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x20, 0};  // syncsafe 4096
  t.resize(4106, 0);
  t.insert(t.end(), f.begin(), f.end());
  parsed a = demux(fmt_mp3demux_ops, f, "A.MP3"), b = demux(fmt_mp3demux_ops, t, "B.MP3");
  ASSERT_EQ(a.parse, 0) << a.log;
  ASSERT_EQ(b.parse, 0) << b.log;
  EXPECT_EQ(a.ctx.feed.data_start, 0u);
  EXPECT_EQ(b.ctx.feed.data_start, 4106u);
  EXPECT_EQ(b.ctx.duration_ms, a.ctx.duration_ms);
  EXPECT_EQ(a.ctx.bit_rate, 128u);
  EXPECT_EQ(a.ctx.vbr, 0);
  // VBR: the mean of the frames examined, near the true duration.
  bytes v = ffmake(
      "-f lavfi -i anoisesrc=d=4:r=44100:a=0.3 -ac 2 -c:a libmp3lame -q:a 2 -write_xing 0 -f mp3", "vbr.mp3");
  parsed c = demux(fmt_mp3demux_ops, v, "V.MP3");
  ASSERT_EQ(c.parse, 0) << c.log;
  EXPECT_EQ(c.ctx.vbr, 1);
  EXPECT_NEAR(c.ctx.duration_ms, 4000, 400);
}

// Broken and foreign files: each refused by the parse with its message,
// and a refused file feeds nothing.
TEST(SoundDemux, BrokenFilesAreRefusedWithTheirMessage)
{
  bytes wav = ffmake(sine(48000, 2, 1) + " -c:a pcm_s16le -f wav", "in.wav");
  bytes ima = ffmake(sine(48000, 2, 1) + " -c:a adpcm_ima_wav -block_size 2048 -f wav", "ima.wav");
  bytes adts = ffmake(sine(48000, 2, 1) + " -c:a aac -f adts", "in.aac");
  bytes mp3 = ffmake(sine(44100, 2, 1) + " -c:a libmp3lame -write_xing 0 -id3v2_version 0", "in.mp3");
  auto patched = [](bytes b, size_t at, std::initializer_list<uint8_t> v) {
    for (uint8_t x : v)
      b[at++] = x;
    return b;
  };
  // The "fmt " chunk of ffmpeg's WAV lies at 12: tag 20, channels 22, rate 24,
  // bytes per second 28, block align 32.
  bytes asf = {0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
               0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c};
  asf.insert(asf.end(), mp3.begin(), mp3.end());
  bytes junk(12000, 0x55);
  // A chunk of size all ones between "fmt " and "data": 4 GB to skip.
  bytes endless(wav.begin(), wav.begin() + 36);
  const uint8_t list[12] = {'L', 'I', 'S', 'T', 0xff, 0xff, 0xff, 0xff, 'I', 'N', 'F', 'O'};
  endless.insert(endless.end(), list, list + sizeof list);
  endless.insert(endless.end(), wav.begin() + 36, wav.end());
  struct bad {
    const fmt_ops_t *ops;
    bytes file;
    const char *message;
  } table[] = {
      {&fmt_wavdemux_ops, patched(ima, 32, {0x00, 0x04}), "IMA-ADPCM block layout does not match"},
      {&fmt_wavdemux_ops, patched(ima, 22, {0, 0}), "channels, rate, block align or byte rate is 0"},
      {&fmt_wavdemux_ops, patched(wav, 28, {0, 0, 0, 0}), "channels, rate, block align or byte rate is 0"},
      {&fmt_wavdemux_ops, patched(wav, 24, {0, 0, 0, 0}), "channels, rate, block align or byte rate is 0"},
      {&fmt_wavdemux_ops, patched(wav, 20, {0x55, 0}), "format tag is neither PCM nor IMA-ADPCM"},
      {&fmt_wavdemux_ops, patched(wav, 8, {'A', 'V', 'I', ' '}), "not a RIFF WAVE file"},
      {&fmt_wavdemux_ops, bytes(wav.begin(), wav.begin() + 30), "short fmt chunk"},
      {&fmt_wavdemux_ops, endless, "a chunk runs past the file's end"},
      {&fmt_aacdemux_ops, patched(adts, 3, {uint8_t(adts[3] & 0xfc), 0, uint8_t(adts[5] & 0x1f)}),
       "ADTS frame length or sampling rate is 0"},
      {&fmt_aacdemux_ops, patched(adts, 2, {uint8_t((adts[2] & 0xc3) | 13 << 2)}),
       "Unknown sampling_frequency_index = d"},
      {&fmt_aacdemux_ops, junk, "neither ADTS nor ADIF"},
      {&fmt_ac3demux_ops, junk, "ac3demux: Cannot found sync word after parsing 0x2800 data"},
      {&fmt_ac3demux_ops, bytes(100, 0x55), "fmt_ac3demux_parse(): Cannot found sync word"},
      {&fmt_mp3demux_ops, asf, "fmt_mp3demux_parse(): This is ASF header, reported invalid."},
      {&fmt_mp3demux_ops, junk, "mp3demux: Cannot find syncword after searching 0x1401 bytes, invalid"},
      {&fmt_mp3demux_ops, bytes(100, 0x55), "fmt_mp3demux_parse(): Cannot found sync word"},
      {&fmt_mp3demux_ops, patched(mp3, 0, {'I', 'D', '3', 4, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f}),
       "fmt_mp3demux_parse(): Cannot found sync word"},
  };
  int row = 0;
  for (const bad &b : table) {
    SCOPED_TRACE(row++);
    parsed r = demux(*b.ops, b.file, "X.BIN", {{FMT_AUDDEMUX_FORWARD, 4}, {FMT_AUDDEMUX_END, 0}});
    EXPECT_EQ(r.parse, -1);
    EXPECT_NE(r.log.find(b.message), std::string::npos) << r.log;
    EXPECT_TRUE(r.chunks.empty());
    EXPECT_EQ(r.ctx.head.valid, 0u);
  }
}

// The feed: the chunks concatenated are the sound data from its start to
// its end (a WAV's trailing chunk left out), the last one marked, nothing
// after the end; a step back lands on a chunk boundary from the data start.
TEST(SoundDemux, FedChunksAreTheDataAndStepBackLandsOnChunks)
{
  bytes wav = ffmake(sine(48000, 2, 1) + " -c:a pcm_s16le -f wav", "in.wav");
  bytes mp3 = ffmake(sine(44100, 2, 3) + " -c:a libmp3lame -write_xing 0 -f mp3",
                     "in.mp3");  // with its ID3v2 tag
  bytes ac3 = ffmake(sine(48000, 2, 1) + " -c:a ac3 -f ac3", "in.ac3");
  bytes ac3_lead(1000, 0);
  ac3_lead.insert(ac3_lead.end(), ac3.begin(), ac3.end());
  // A chunk after the data: no sound, not fed.
  bytes tail = wav;
  const uint8_t list[12] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  tail.insert(tail.end(), list, list + sizeof list);
  struct row {
    const fmt_ops_t *ops;
    bytes file;
    size_t after;  // bytes after the sound data
  } table[] = {
      {&fmt_wavdemux_ops, tail, sizeof list}, {&fmt_mp3demux_ops, mp3, 0}, {&fmt_ac3demux_ops, ac3_lead, 0}};
  for (const row &t : table) {
    parsed r = demux(*t.ops, t.file, "A.BIN",
                     {{FMT_AUDDEMUX_FORWARD, 3},
                      {FMT_AUDDEMUX_FORWARD, 1000},
                      {FMT_AUDDEMUX_FORWARD, 5},
                      {FMT_AUDDEMUX_END, 0},
                      {FMT_AUDDEMUX_BACK, 2}});
    ASSERT_EQ(r.parse, 0) << r.log;
    uint32_t start = r.ctx.feed.data_start, end = uint32_t(t.file.size() - t.after);
    ASSERT_GT(start, 0u);
    bytes all;
    for (const bytes &k : r.chunks)
      all.insert(all.end(), k.begin(), k.end());
    EXPECT_TRUE(all == bytes(t.file.begin() + start, t.file.begin() + end))
        << all.size() << " " << end - start;
    ASSERT_FALSE(r.types.empty());
    EXPECT_EQ(r.types.back(), 1u);
    for (size_t i = 0; i + 1 < r.types.size(); i++)
      EXPECT_EQ(r.types[i], 0u);
    EXPECT_EQ(r.ctx.end_marker[0], -1);
  }
  ASSERT_GT(mp3.size(), 8 * FMT_SOUND_CHUNK);
  {
    // Five chunks fed, two back: the next chunk is the data's fourth.
    parsed r = demux(fmt_mp3demux_ops, mp3, "A.MP3",
                     {{FMT_AUDDEMUX_FORWARD, 5},
                      {FMT_AUDDEMUX_BACK, 2},
                      {FMT_AUDDEMUX_FORWARD, 1},
                      {FMT_AUDDEMUX_BACK, 100},
                      {FMT_AUDDEMUX_FORWARD, 1}});
    ASSERT_EQ(r.chunks.size(), 7u);
    uint32_t s = r.ctx.feed.data_start, k = FMT_SOUND_CHUNK;
    EXPECT_GT(s, 0u);
    EXPECT_TRUE(r.chunks[5] == bytes(mp3.begin() + s + 3 * k, mp3.begin() + s + 4 * k));
    EXPECT_TRUE(r.chunks[6] == bytes(mp3.begin() + s, mp3.begin() + s + k));
  }
}

// ADIF headers as laid out in ISO/IEC 14496-3: the ADIF header and the
// first program_config_element, with and without the copyright id.
struct bit_writer {
  bytes b;
  uint32_t n = 0;
  void put(uint32_t v, uint32_t bits)
  {
    while (bits--) {
      if (n % 8 == 0)
        b.push_back(0);
      b.back() |= uint8_t(((v >> bits) & 1) << (7 - n % 8));
      n++;
    }
  }
};

bytes adif(bool copyright, uint32_t type, uint32_t bitrate, uint32_t sf_index)
{
  bit_writer w;
  w.put(0x41444946, 32);  // adif_id
  w.put(copyright, 1);    // copyright_id_present
  if (copyright) {
    w.put(0x12345678, 32);  // copyright_id: 72 bits
    w.put(0x9abcdef0, 32);
    w.put(0x11, 8);
  }
  w.put(0, 1);         // original_copy
  w.put(0, 1);         // home
  w.put(type, 1);      // bitstream_type
  w.put(bitrate, 23);  // bitrate
  w.put(0, 4);         // num_program_config_elements
  if (type == 0)
    w.put(0x1234, 20);  // adif_buffer_fullness
  w.put(0, 4);          // element_instance_tag
  w.put(1, 2);          // object_type
  w.put(sf_index, 4);   // sampling_frequency_index
  w.b.resize(4000, 0);
  return w.b;
}

TEST(SoundDemux, AdifHeadersGiveRateAndDuration)
{
  struct row {
    bool copyright;
    uint32_t type, bitrate, sf_index, rate;
    int32_t duration_ms;
  } table[] = {
      {false, 0, 128000, 3, 48000, 250},                                    // 4000 bytes at 128 kbit/s
      {true, 0, 64000, 4, 44100, 500},    {false, 1, 96000, 8, 16000, -1},  // variable rate: no duration
      {true, 1, 96000, 11, 8000, -1},     {false, 0, 0, 5, 32000, -1},      // no bit rate: no duration
      {false, 0, 32000, 14, 48000, 1000},                                   // index beyond the table: 48000
  };
  for (const row &t : table) {
    SCOPED_TRACE(t.sf_index);
    parsed r = demux(fmt_aacdemux_ops, adif(t.copyright, t.type, t.bitrate, t.sf_index), "A.AAC");
    ASSERT_EQ(r.parse, 0) << r.log;
    EXPECT_EQ(r.ctx.aac_kind, 1);
    EXPECT_EQ(r.ctx.sample_rate, t.rate);
    EXPECT_EQ(r.ctx.bit_rate, t.bitrate);
    EXPECT_EQ(r.ctx.duration_ms, t.duration_ms);
    EXPECT_NE(r.log.find("ADIF sampling rate " + std::to_string(t.rate)), std::string::npos);
  }
}

// A failed parse on a source that reports a fault of its own is not final:
// the next call parses again. Without the report the refusal stays.
TEST(SoundDemux, AParseFailedByTheSourceIsTriedAgain)
{
  bytes wav = ffmake(sine(48000, 2, 1) + " -c:a pcm_s16le -f wav", "in.wav");
  bytes broken = wav;
  broken[8] = 'X';
  for (int report : {1, 0}) {
    SCOPED_TRACE(report);
    int again = -9;
    mem_file source;
    source.report_error = report;
    parsed r = demux(
        fmt_wavdemux_ops, broken, "A.WAV", {{FMT_AUDDEMUX_FORWARD, 1}},
        [&] {
          again = int(file.data[8]);
          file.data = wav;  // the card answers again
          file.report_error = 0;
        },
        source);
    EXPECT_EQ(r.parse, -1);
    EXPECT_EQ(again, 'X');
    EXPECT_EQ(r.ctx.head.valid, report ? 1u : 0u);
    EXPECT_EQ(r.chunks.size(), report ? 1u : 0u);
  }
}

TEST(SoundDemux, FuncsClaimTheirExtensions)
{
  struct {
    const fmt_ops_t *ops;
    const char *yes, *no;
  } table[] = {{&fmt_wavdemux_ops, "D:\\A.wav", "D:\\A.MP3"},
               {&fmt_aacdemux_ops, "D:\\A.Aac", "D:\\A.AC3"},
               {&fmt_ac3demux_ops, "D:\\A.AC3", "D:\\A.AAC"},
               {&fmt_mp3demux_ops, "D:\\X.mp3", "D:\\X.MP4"},
               {&fmt_wavmux_ops, "D:\\A.WAV", "D:\\A.WAVE"}};
  for (auto &t : table) {
    auto y = mwtest::w(t.yes), n = mwtest::w(t.no);
    EXPECT_EQ(t.ops->func(MW_FMT_CHECK_FILE_NAME, uint32_t(uintptr_t(y.data()))), 0) << t.yes;
    EXPECT_EQ(t.ops->func(MW_FMT_CHECK_FILE_NAME, uint32_t(uintptr_t(n.data()))), -1) << t.no;
  }
  EXPECT_EQ(fmt_wavmux_ops.func(MW_FMT_GET_CAPABILITY, 0), 1);
  EXPECT_EQ(fmt_wavmux_ops.func(MW_FMT_RESERVE_ESTIMATE, 0), 1024);
  EXPECT_EQ(fmt_mp3demux_ops.func(MW_FMT_GET_CAPABILITY, 0), 2);
}

}  // namespace
