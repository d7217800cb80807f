// Transport streams for the TS tests: H.264 from ffmpeg's libx264 (through
// the ISO tests' splitter into access units with their display order) and
// AC-3 frames from ffmpeg's encoder, and the outside tools' verdicts on a
// file: ffprobe's programs and streams, ffmpeg's stream copies.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mw/fmt/iso/iso_fixture.h"
#include "mw/fmt/ts/fmt_ts_layout.h"

namespace tstest {

using isotest::run_out;
using isotest::slurp;

// AC-3 at 48 kHz, 192 kbit/s: 768-byte frames of 1536 samples.
inline std::vector<std::vector<uint8_t>> make_ac3(double seconds, uint32_t rate = 48000)
{
  std::string path = imgdisk::tmp_name("ts.ac3");
  std::string gen = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                    ":duration=" + std::to_string(seconds) + " -ac 2 -c:a ac3 -b:a 192k -f ac3 " + path;
  std::string out;
  EXPECT_EQ(imgdisk::sh(gen, &out), 0) << out;
  std::vector<uint8_t> d = slurp(path);
  unlink(path.c_str());
  std::vector<std::vector<uint8_t>> frames;
  size_t n = size_t(192000) * 1536 / rate / 8;
  for (size_t i = 0; i + n <= d.size(); i += n) {
    EXPECT_EQ(d[i], 0x0b);
    EXPECT_EQ(d[i + 1], 0x77);
    frames.emplace_back(d.begin() + long(i), d.begin() + long(i + n));
  }
  return frames;
}

// 16-bit stereo LPCM as the recorder's LPCM encoder gives it: 960-byte
// frames of big-endian samples.
inline isotest::audio_es lpcm_track(double seconds)
{
  isotest::audio_es a = isotest::make_pcm(seconds, 240);
  a.type = TS_AUDIO_LPCM;
  for (std::vector<uint8_t> &f : a.frames)
    for (size_t i = 0; i + 1 < f.size(); i += 2)
      std::swap(f[i], f[i + 1]);
  return a;
}

// The same as the sound track a recording takes: AC-3 frames of 1536 samples.
inline isotest::audio_es ac3_track(double seconds)
{
  isotest::audio_es a;
  a.frames = make_ac3(seconds);
  a.type = TS_AUDIO_AC3;
  a.spf = 1536;
  return a;
}

// Pictures [from, to) of a stream as the encoder gives a split file's: in
// display order from 0.
inline isotest::video_es slice_es(const isotest::video_es &v, uint32_t from, uint32_t to)
{
  isotest::video_es s = v;
  s.aus.assign(v.aus.begin() + from, v.aus.begin() + to);
  for (isotest::au &a : s.aus)
    a.display -= from;
  s.md5.assign(v.md5.begin() + from, v.md5.begin() + to);
  return s;
}

// The sound frames that go with pictures [from, to) of tick 90 kHz ticks.
inline isotest::audio_es slice_sound(const isotest::audio_es &a, uint32_t from, uint32_t to, uint32_t tick)
{
  isotest::audio_es s = a;
  auto at = [&](uint32_t f) {
    size_t k = size_t(double(f) * tick / (90000.0 * a.spf / a.rate));
    return std::min(k, a.frames.size());
  };
  s.frames.assign(a.frames.begin() + long(at(from)), a.frames.begin() + long(at(to)));
  return s;
}

// The last changes to the context of split file k of a recording whose
// slices (slice_es) start at key pictures: every file after the first goes
// on from the time line and packet clock the muxer carried from the one
// before, its pictures timed from its own first one.
inline void split_file_tune(ctx_format_t &ctx, uint32_t k, uint32_t pts_base = 900000)
{
  ctx.no_lead = 0;
  if (k) {
    ctx.file_seq = 2;
    ctx.first_pts = pts_base;
  }
}

// Program 1 and the streams as ffprobe sees them, one compact line each.
inline std::string programs(const std::string &file)
{
  return run_out(
      "ffprobe -v error -show_entries program=program_id,pmt_pid,pcr_pid:stream=id,codec_name -of compact " +
      file);
}

// The stream copy ffmpeg makes of one stream of a file, as raw bytes.
inline std::vector<uint8_t> ffmpeg_copy(const std::string &file, const std::string &map,
                                        const std::string &fmt)
{
  std::string path = imgdisk::tmp_name("copy.es");
  std::string out;
  (void)imgdisk::sh("ffmpeg -v error -y -i " + file + " -map " + map + " -c copy -f " + fmt + " " + path,
                    &out);
  std::vector<uint8_t> d = slurp(path);
  unlink(path.c_str());
  return d;
}

// Where two byte strings first differ, for a failure message.
inline std::string first_diff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i])
    i++;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i);
}

// The payloads of the PES packets on one PID, in order (packets of size
// 188, or 192 with arrival headers).
inline std::vector<std::string> pes_payloads(const std::vector<uint8_t> &d, size_t size, uint32_t pid)
{
  std::vector<std::string> out;
  for (size_t i = 0; i + size <= d.size(); i += size) {
    const uint8_t *p = &d[i + size - 188];
    if ((uint32_t(p[1] & 0x1f) << 8 | p[2]) != pid)
      continue;
    size_t at = 4;
    if (p[3] & 0x20)
      at += 1 + p[4];
    if (p[1] & 0x40) {
      at += 9 + p[at + 8];
      out.emplace_back();
    }
    if (!out.empty() && at < 188)
      out.back().append(reinterpret_cast<const char *>(p + at), 188 - at);
  }
  return out;
}

// A transport stream without its 4-byte arrival headers.
inline std::string strip_arrival(const std::string &m2ts)
{
  std::vector<uint8_t> d = slurp(m2ts);
  std::string path = m2ts + ".188";
  FILE *f = fopen(path.c_str(), "wb");
  for (size_t i = 0; i + 192 <= d.size(); i += 192)
    fwrite(&d[i + 4], 1, 188, f);
  fclose(f);
  return path;
}

}  // namespace tstest
