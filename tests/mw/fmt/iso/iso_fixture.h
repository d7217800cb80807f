// Recordings through the ISO muxers on the whole board: H.264 made by
// ffmpeg's libx264 and AAC made by ffmpeg's encoder, split into the frames
// the DSP hands over, go through the bit-stream objects the recorder uses
// into a file on a FAT32 card image; the host then reads the file back
// with mtools and checks it with ffprobe, ffmpeg and AtomicParsley.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "iav/obj/iavobj.h"
#include "mw/aio/aio_fixture.h"
#include "mw/fmt/iso/iso_boxes.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/iso/fmt_isomux.h"
#include "mw/idxtemp/idx_temp.h"
#include "mw/mw_index.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"

namespace isotest {

inline std::string run_out(const std::string &cmd)
{
  std::string out;
  (void)imgdisk::sh(cmd, &out);
  return out;
}

inline std::vector<uint8_t> slurp(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One access unit as the DSP delivers it: the delimiter, then for key
// frames the parameter sets, the SEI units and the slice, each behind a
// four-byte start code.
struct au {
  std::vector<uint8_t> bytes;
  uint32_t type;     // 1 IDR, 2 I, 3 P, 4 B
  uint32_t display;  // display order
};

struct video_es {
  std::string path;  // the Annex B file ffmpeg wrote
  uint32_t width = 0, height = 0, time_scale = 0, tick = 0, gop_n = 0;
  uint32_t gop_m = 3;  // pictures from one reference to the next
  std::vector<au> aus;
  std::vector<std::string> md5;  // framemd5 hashes of the source, display order
};

struct audio_es {
  std::vector<std::vector<uint8_t>> frames;  // encoder frames as the DSP delivers them
  uint32_t rate = 48000, channels = 2;
  uint32_t type = 0xff;      // AAC (raw frames, ADTS headers removed), 1 PCM, 0x11 IMA-ADPCM
  uint32_t spf = 1024;       // samples per frame
  std::vector<uint8_t> pcm;  // PCM and IMA-ADPCM: the source decoded, 16-bit interleaved
};

inline std::vector<std::string> framemd5(const std::string &file, const std::string &map)
{
  std::vector<std::string> out;
  std::istringstream in(run_out("ffmpeg -v error -i " + file + " " + map + " -f framemd5 -"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    auto at = line.rfind(',');
    if (at != std::string::npos)
      out.push_back(line.substr(at + 1));
  }
  return out;
}

// Encodes frames of testsrc2 with libx264: m - 1 B frames (two unless
// asked) between the references, closed GOPs of gop frames, one slice a
// picture. x264_more is appended to the encoder's parameters (later ones
// win, e.g. ":open-gop=1").
inline video_es make_video(const std::string &size, uint32_t ts, uint32_t tick, uint32_t frames, uint32_t gop,
                           const std::string &rate_opts, uint32_t m = 3, const std::string &x264_more = "")
{
  video_es v;
  v.gop_m = m;
  v.path = std::string(TEST_BINARY_DIR) + "/iso_" + std::to_string(getpid()) + "_" + size + "_" +
           std::to_string(ts) + "_" + std::to_string(frames) + "_" + std::to_string(m) + ".h264";
  v.time_scale = ts;
  v.tick = tick;
  v.gop_n = gop;
  sscanf(size.c_str(), "%ux%u", &v.width, &v.height);
  std::string rate = std::to_string(ts) + "/" + std::to_string(tick);
  std::string gen = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + rate + " -frames:v " +
                    std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 " + rate_opts +
                    " -x264-params aud=1:bframes=" + std::to_string(m - 1) +
                    ":b-adapt=0:b-pyramid=none:keyint=" + std::to_string(gop) +
                    ":min-keyint=" + std::to_string(gop) + ":scenecut=0:open-gop=0:slices=1:threads=4" +
                    x264_more + " " + v.path;
  std::string out;
  EXPECT_EQ(imgdisk::sh(gen, &out), 0) << gen << out;
  std::vector<uint8_t> es = slurp(v.path);
  // NAL units: offset of the payload, its end.
  std::vector<std::pair<size_t, size_t>> nals;
  for (size_t i = 0; i + 3 < es.size(); i++) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      if (!nals.empty()) {
        size_t end = i;
        while (end > nals.back().first && es[end - 1] == 0)
          end--;
        nals.back().second = end;
      }
      nals.push_back({i + 3, es.size()});
      i += 2;
    }
  }
  std::map<size_t, uint32_t> start_of;  // AU start offset -> AU index
  for (auto &n : nals) {
    uint8_t t = es[n.first] & 0x1f;
    if (t == 9) {
      start_of[n.first - 4] = uint32_t(v.aus.size());
      v.aus.push_back({});
    }
    if (v.aus.empty())
      continue;
    au &a = v.aus.back();
    static const uint8_t sc[4] = {0, 0, 0, 1};
    a.bytes.insert(a.bytes.end(), sc, sc + 4);
    a.bytes.insert(a.bytes.end(), es.begin() + long(n.first), es.begin() + long(n.second));
    if (t == 5)
      a.type = 1;
    if (t == 1 && a.type == 0) {
      // slice_type: second Exp-Golomb value of the header.
      uint32_t bitpos = 8;
      auto bit = [&]() {
        uint32_t b = (es[n.first + bitpos / 8] >> (7 - bitpos % 8)) & 1;
        bitpos++;
        return b;
      };
      auto ue = [&]() {
        int z = 0;
        while (bit() == 0)
          z++;
        uint32_t val = 0;
        for (int k = 0; k < z; k++)
          val = val << 1 | bit();
        return (1u << z) - 1 + val;
      };
      (void)ue();
      uint32_t st = ue() % 5;
      a.type = st == 2 ? 2 : st == 0 ? 3 : 4;
    }
  }
  // Display order from ffprobe's frames, which come in display order with
  // the position of their packet.
  std::istringstream fr(run_out("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 " + v.path));
  std::string line;
  uint32_t d = 0;
  while (std::getline(fr, line)) {
    if (line.empty())
      continue;
    size_t pos = std::stoul(line);
    auto it = start_of.find(pos);
    EXPECT_NE(it, start_of.end()) << pos;
    if (it != start_of.end())
      v.aus[it->second].display = d;
    d++;
  }
  EXPECT_EQ(d, v.aus.size());
  v.md5 = framemd5(v.path, "");
  return v;
}

inline audio_es make_audio(double seconds)
{
  audio_es a;
  std::string path = std::string(TEST_BINARY_DIR) + "/iso_" + std::to_string(getpid()) + ".aac";
  std::string gen = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
                    std::to_string(seconds) + " -ac 2 -c:a aac -b:a 128k -f adts " + path;
  std::string out;
  EXPECT_EQ(imgdisk::sh(gen, &out), 0) << out;
  std::vector<uint8_t> d = slurp(path);
  unlink(path.c_str());
  for (size_t i = 0; i + 7 <= d.size();) {
    size_t len = size_t(d[i + 3] & 3) << 11 | size_t(d[i + 4]) << 3 | d[i + 5] >> 5;
    size_t head = (d[i + 1] & 1) ? 7 : 9;
    if (len <= head || i + len > d.size())
      break;
    a.frames.emplace_back(d.begin() + long(i + head), d.begin() + long(i + len));
    i += len;
  }
  return a;
}

// The data chunk of a WAV file.
inline std::vector<uint8_t> wav_data(const std::vector<uint8_t> &d)
{
  for (size_t i = 12; i + 8 <= d.size();) {
    size_t len = get_le32(&d[i + 4]);
    if (memcmp(&d[i], "data", 4) == 0)
      return std::vector<uint8_t>(d.begin() + long(i + 8), d.begin() + long(std::min(d.size(), i + 8 + len)));
    i += 8 + len + (len & 1);
  }
  return {};
}

// Two different tones left and right, so that a swap of the channels or
// of the bytes of a sample shows.
inline std::string two_tones(double seconds, uint32_t rate)
{
  return "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=" + std::to_string(rate) +
         ":d=" + std::to_string(seconds) + "\"";
}

// 16-bit stereo PCM as the audio input delivers it, in frames of spf
// samples.
inline audio_es make_pcm(double seconds, uint32_t spf)
{
  audio_es a;
  a.type = 1;
  a.spf = spf;
  std::string path = std::string(TEST_BINARY_DIR) + "/iso_" + std::to_string(getpid()) + ".wav";
  std::string gen = "ffmpeg -v error -y " + two_tones(seconds, a.rate) + " -c:a pcm_s16le " + path;
  std::string out;
  EXPECT_EQ(imgdisk::sh(gen, &out), 0) << out;
  a.pcm = wav_data(slurp(path));
  unlink(path.c_str());
  size_t n = size_t(spf) * 2 * a.channels;
  for (size_t i = 0; i + n <= a.pcm.size(); i += n)
    a.frames.emplace_back(a.pcm.begin() + long(i), a.pcm.begin() + long(i + n));
  return a;
}

// IMA-ADPCM blocks of 2048 bytes (2041 stereo samples each) made by
// ffmpeg's encoder; the reference samples are ffmpeg's decode of them.
inline audio_es make_ima(double seconds)
{
  audio_es a;
  a.type = 0x11;
  a.spf = 2041;
  std::string path = std::string(TEST_BINARY_DIR) + "/iso_" + std::to_string(getpid()) + "_ima.wav";
  std::string raw = path + ".raw";
  std::string gen = "ffmpeg -v error -y " + two_tones(seconds, a.rate) +
                    " -c:a adpcm_ima_wav -block_size 2048 " + path + " && ffmpeg -v error -y -i " + path +
                    " -f s16le " + raw;
  std::string out;
  EXPECT_EQ(imgdisk::sh(gen, &out), 0) << out;
  std::vector<uint8_t> d = wav_data(slurp(path));
  a.pcm = slurp(raw);
  unlink(path.c_str());
  unlink(raw.c_str());
  for (size_t i = 0; i + 2048 <= d.size(); i += 2048)
    a.frames.emplace_back(d.begin() + long(i), d.begin() + long(i + 2048));
  return a;
}

// ---- The recording on the board ----------------------------------------------------------

struct rec_opts {
  int mux = 7;  // muxer index: 7 MP4, 8 MOV, 9 3GP
  const char *name = "D:\\REC.MP4";
  const video_es *video = nullptr;
  const audio_es *audio = nullptr;
  uint32_t budget = 4;
  uint32_t queue = 8;            // most video frames waiting in their bit-stream object
  uint32_t pts_base = 900000;    // 30-bit time stamp of the first displayed frame
  std::vector<uint32_t> cut_at;  // frames written at which the card image is copied
  std::string image;             // the card image (for the copies)
  bool close = true;
  uint32_t frames = 0;                       // video frames to feed (0 = all)
  std::vector<std::vector<uint8_t>> text;    // samples of an extra track, one a second
  uint32_t text_type = 0x74657874u;          // its sample-entry type ('text')
  std::function<void(ctx_format_t &)> tune;  // last changes to the context before open
  // Without close: runs on the open instance after the last frame.
  std::function<void(fmt_handle_t *, ctx_format_t &)> at_end;
  // Every other frame ends in zero bytes, as a DSP may deliver it.
  bool trailing_zeros = false;
  bool iso = true;  // the muxer is one of the ISO muxers (its movie-box size is taken at close)
};

struct rec_result {
  int open_rc = -99, close_rc = -99, last_rc = -99;
  uint32_t frames = 0, audio_frames = 0, syncs = 0;
  uint32_t moov_estimate = 0;  // the movie-box size the close made room for (0: not closed)
  std::vector<std::string> copies;
  double mux_cpu_s = 0;   // CPU time of the muxer's open, process and close calls
  int most_per_call = 0;  // the largest count of video frames one process call wrote
};

// CPU seconds of the calling thread (the firmware task).
inline double thread_cpu_s()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct ring_writer {
  uint32_t id = 0, wp = 0, base = 0, end = 0, frame_no = 0;
  void init(uint32_t obj)
  {
    id = obj;
    iavobj_bits_info_t bi{};
    (void)iavobj_get_bits_info(obj, &bi);
    base = wp = bi.bits_base;
    end = bi.bits_limit + 1;
  }
  // Puts a frame into the bits ring and commits its descriptor.
  void push(const uint8_t *p, uint32_t n, uint32_t type, uint32_t pts)
  {
    uint32_t start = wp;
    for (uint32_t i = 0; i < n; i++) {
      *reinterpret_cast<uint8_t *>(uintptr_t(wp)) = p[i];
      if (++wp == end)
        wp = base;
    }
    bits_info_t d{frame_no++, 0, start, n << 8 | type};
    iavobj_dsp_update_desc(id, &d);
    iavobj_t &o = iavobj_tbl[id - 1];
    // The time stamp and the flags (bit 7: a second field follows) as the
    // DSP writes them.
    auto *bi = reinterpret_cast<bits_info_t *>(uintptr_t(o.desc_wp - 15));
    bi->info1 = pts & 0x3fffffffu;
    bi->size_type = (bi->size_type & ~0xf8u) | (type & 0xf8u);
  }
  void eos()
  {
    bits_info_t d{frame_no++, 0, 0xffffffffu, IAVOBJ_EOS_SIZE << 8};
    iavobj_dsp_update_desc(id, &d);
    // The time-stamp word as the DSP writes it: not the mark of a taken
    // frame that a slot used before may still hold.
    iavobj_t &o = iavobj_tbl[id - 1];
    reinterpret_cast<bits_info_t *>(uintptr_t(o.desc_wp - 15))->info1 = 0;
  }
  // What the mux manager does after process: removes the consumed frames.
  uint32_t drop_taken()
  {
    uint32_t n = 0;
    while (iavobj_get_avail_desc(id) > 0) {
      bits_info_t *d = iavobj_peek_next_frame(id, 1);
      if (d == nullptr || d->info1 != FMT_FRAME_TAKEN)
        break;
      (void)iavobj_remove_next_frame(id);
      n++;
    }
    return n;
  }
};

inline std::vector<uint16_t> w(const char *s) { return aiotest::w(s); }

// The index implementation and the active drive D:, as the recorder's
// set-up leaves them.
inline const mw_index_ops_t *storage_setup()
{
  // The middleware may still be registering its implementations when the
  // card's insertion reaches the test.
  EXPECT_TRUE(sdsys::wait_until([] { return mw_ctx.dpof != nullptr; }, 20000));
  int32_t slot = 3;
  (void)mw_sys_cmd_set_active_slot(&slot);
  uint8_t id = 0;
  if (mw_ctx.index_count == 0)
    (void)mw_index_register_ops(&idx_temp_ops, &id);
  const mw_index_ops_t *ops = nullptr;
  (void)mw_index_get_table(id, &ops);
  return ops;
}

inline const mw_stream_ops_t *file_stream()
{
  const mw_stream_ops_t *o = nullptr;
  (void)mw_stream_get_ops(mw_impl_ids.stream_file, &o);
  return o;
}

// The movie-box size routine's answer as the close (or the recovery) used
// it: taken when the muxer opens the file again to write the box, through
// stream operations that are the file stream's with that open wrapped (the
// instance is cleared once the close is done).
namespace moov_probe {

inline const mw_stream_ops_t *file_ops;
inline ctx_fmt_isomux_t *instance;
inline ctx_format_t *context;
inline uint32_t size;
inline mw_stream_ops_t ops;

inline int open(ctx_stream_t *s, const uint16_t *path, const uint16_t *mode)
{
  // On a copy: the routine also sets the instance's audio box sizes.
  if (instance) {
    ctx_fmt_isomux_t in = *instance;
    size = isomux_moov_size(in.kind, &in, context);
  }
  return file_ops->open(s, path, mode);
}

// Stream operations for c that take the size at each open, for in.
inline const mw_stream_ops_t *arm(const mw_stream_ops_t *so, ctx_fmt_isomux_t *in, ctx_format_t *c)
{
  file_ops = so;
  instance = in;
  context = c;
  size = 0;
  ops = *so;
  ops.open = open;
  return &ops;
}

}  // namespace moov_probe

// Runs in the firmware: one recording from open to close (or to the cut).
inline rec_result record(const rec_opts &o)
{
  rec_result r;
  const mw_index_ops_t *iops = storage_setup();
  EXPECT_NE(iops, nullptr);
  const mw_stream_ops_t *so = file_stream();
  EXPECT_NE(so, nullptr);
  if (!iops || !so)
    return r;
  // Sync the recording every 256 KB, as the card's write-behind does.
  (void)so->set(nullptr, MW_STREAM_SYNC_BYTES, 256 * 1024);
  const fmt_ops_t *fmt = nullptr;
  EXPECT_EQ(mw_fmt_get_table(mw_impl_ids.mux[o.mux], &fmt), 0);
  uint32_t vobj = iavobj_create(8u << 20, 16 * 256);
  uint32_t aobj = iavobj_create(256u << 10, 16 * 256);
  EXPECT_NE(vobj, 0u);
  EXPECT_NE(aobj, 0u);
  (void)iav_set_stream_obj(IAV_SLOT_VENC, vobj);
  (void)iav_set_stream_obj(IAV_SLOT_AENC, aobj);
  ring_writer vw, aw, xw;
  vw.init(vobj);
  aw.init(aobj);
  uint32_t xobj = 0;
  if (!o.text.empty()) {
    xobj = iavobj_create(64u << 10, 16 * 64);
    (void)iav_set_stream_obj(IAV_SLOT_JENC, xobj);
    xw.init(xobj);
  }

  static ctx_format_t ctx;
  memset(&ctx, 0, sizeof ctx);
  const video_es &v = *o.video;
  auto name = w(o.name);
  ctx.kind = FMT_KIND_MOVIE;
  mw_wcscpy(ctx.file_name, name.data());
  mw_wcscpy(ctx.index_name, name.data());
  ctx.stream_ops = so;
  ctx.stream = mw_stream_ctx_get();
  ctx.index_ops = iops;
  ctx.index_handle = mw_index_alloc_context();
  ctx.video_type = 1;
  ctx.scan_type = 1;
  ctx.gop_m = uint16_t(v.gop_m);
  ctx.gop_n = uint16_t(v.gop_n);
  ctx.idr_interval = 1;
  ctx.aspect_x = 16;
  ctx.aspect_y = 9;
  ctx.width = v.width;
  ctx.height = v.height;
  ctx.display_w = uint16_t(v.width);
  ctx.display_h = uint16_t(v.height);
  ctx.pixel_aspect[0] = ctx.pixel_aspect[1] = 1;
  ctx.time_scale = v.time_scale;
  ctx.frame_tick = v.tick;
  ctx.video_bitrate[0] = 15000000;
  ctx.video_bitrate[1] = 20000000;
  ctx.video_bits = vobj;
  ctx.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(vw.base));
  ctx.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(vw.end));
  if (o.audio) {
    ctx.audio_type = o.audio->type;
    ctx.audio_channels = o.audio->channels;
    ctx.audio_rate = o.audio->rate;
    ctx.audio_spf = uint16_t(o.audio->spf);
    ctx.audio_bits = aobj;
    ctx.audio_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(aw.base));
    ctx.audio_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(aw.end));
  }
  if (xobj) {
    ctx.extra_count = 1;
    ctx.extra[0].entry_type = o.text_type;
    ctx.extra[0].bits = xobj;
    ctx.extra[0].ring_base = reinterpret_cast<uint8_t *>(uintptr_t(xw.base));
    ctx.extra[0].ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(xw.end));
    ctx.extra[0].sample_duration = 90000;
  }
  ctx.file_seq = 1;
  ctx.stop_flag = 1;
  ctx.no_lead = 1;  // closed GOPs: no B frame displays before its key frame
  ctx.rate_factor = 1.0;
  if (o.tune)
    o.tune(ctx);
  fmt_handle_t *h = fmt_alloc_format_context();
  EXPECT_NE(h, nullptr);
  h->kind = FMT_KIND_MOVIE;
  h->context = &ctx;
  double t0 = thread_cpu_s();
  r.open_rc = fmt->open(h);
  r.mux_cpu_s += thread_cpu_s() - t0;
  if (r.open_rc == 0) {
    double vdelta = 90000.0 * v.tick / v.time_scale;
    uint32_t nv = o.frames ? o.frames : uint32_t(v.aus.size());
    uint32_t vi = 0, ai = 0, cut = 0;
    size_t xi = 0;
    bool xeos = false;
    uint32_t na = o.audio ? uint32_t(o.audio->frames.size()) : 0;
    bool veos = false, aeos = !o.audio;
    for (int guard = 0; guard < 200000; guard++) {
      while (vi < nv && iavobj_get_avail_desc(vobj) < int32_t(o.queue)) {
        const au &a = v.aus[vi++];
        uint32_t pts = o.pts_base + uint32_t(uint64_t(a.display * vdelta));
        if (o.trailing_zeros && vi % 2) {
          std::vector<uint8_t> z = a.bytes;
          z.insert(z.end(), vi % 4 == 1 ? 3 : 1, 0);
          vw.push(z.data(), uint32_t(z.size()), a.type, pts);
        } else {
          vw.push(a.bytes.data(), uint32_t(a.bytes.size()), a.type, pts);
        }
      }
      if (vi == nv && !veos && o.close) {
        vw.eos();
        veos = true;
      }
      while (o.audio && ai < na && iavobj_get_avail_desc(aobj) < 16) {
        const auto &f = o.audio->frames[ai++];
        aw.push(f.data(), uint32_t(f.size()), 0, 0);
      }
      if (o.audio && ai == na && !aeos) {
        aw.eos();
        aeos = true;
      }
      while (xobj && xi < o.text.size() && iavobj_get_avail_desc(xobj) < 4) {
        const auto &t = o.text[xi++];
        xw.push(t.data(), uint32_t(t.size()), 0, 0);
      }
      if (xobj && xi == o.text.size() && !xeos) {
        xw.eos();
        xeos = true;
      }
      t0 = thread_cpu_s();
      r.last_rc = fmt->process(h, FMT_OP_FORWARD, o.budget, 0);
      r.mux_cpu_s += thread_cpu_s() - t0;
      r.most_per_call = std::max(r.most_per_call, r.last_rc);
      vw.drop_taken();
      aw.drop_taken();
      if (xobj)
        xw.drop_taken();
      while (cut < o.cut_at.size() && ctx.frames_written >= o.cut_at[cut]) {
        std::string copy = o.image + ".cut" + std::to_string(cut);
        EXPECT_EQ(imgdisk::sh("cp --sparse=always " + o.image + " " + copy), 0);
        r.copies.push_back(copy);
        cut++;
      }
      if (r.last_rc == -6 || (r.last_rc < 0 && r.last_rc != -2))
        break;
      if (r.last_rc == -2 && vi == nv && (!o.audio || ai == na) && !o.close)
        break;
    }
    r.frames = ctx.video_frames;
    r.audio_frames = ctx.audio_frames;
    if (!o.close && o.at_end)
      o.at_end(h, ctx);
    if (o.close) {
      if (o.iso)
        ctx.stream_ops = moov_probe::arm(so, static_cast<ctx_fmt_isomux_t *>(h->instance), &ctx);
      t0 = thread_cpu_s();
      r.close_rc = fmt->close(h);
      r.mux_cpu_s += thread_cpu_s() - t0;
      r.moov_estimate = moov_probe::size;
      ctx.stream_ops = so;
    }
    r.frames = ctx.video_frames;
    r.audio_frames = ctx.audio_frames;
    if (o.close)
      (void)so->close(ctx.stream);
  }
  (void)fmt_release_format_context(h);
  (void)mw_index_release_context(ctx.index_handle);
  (void)mw_stream_ctx_release(ctx.stream);
  (void)iav_set_stream_obj(IAV_SLOT_VENC, 0);
  (void)iav_set_stream_obj(IAV_SLOT_AENC, 0);
  (void)iavobj_delete(vobj);
  (void)iavobj_delete(aobj);
  if (xobj) {
    (void)iav_set_stream_obj(IAV_SLOT_JENC, 0);
    (void)iavobj_delete(xobj);
  }
  return r;
}

// Runs in the firmware: what the editor's recovery entry does with a
// recording whose index file survived: loads the saved context and
// instance, binds fresh streams to them and rebuilds the file.
inline int recover(const char *name)
{
  const mw_index_ops_t *iops = storage_setup();
  const mw_stream_ops_t *so = file_stream();
  if (!iops || !so)
    return -100;
  auto wname = w(name);
  static ctx_format_t ctx;
  static ctx_fmt_isomux_t in;
  static uint8_t slot[ISOMUX_IDX_CTX_SLOT];
  ctx_index_t *ih = mw_index_alloc_context();
  int32_t g = iops->open(ih, wname.data(), 1);
  if (g != 0 || ih->inst == nullptr) {
    (void)mw_index_release_context(ih);
    return -101;
  }
  if (iops->read(ih, ISOMUX_IDX_CTX, ISOMUX_IDX_CTX_SLOT, slot) < 0)
    return -102;
  memcpy(&ctx, slot, sizeof ctx);
  if (iops->read(ih, ISOMUX_IDX_INST, ISOMUX_IDX_INST_SLOT, slot) < 0)
    return -103;
  memcpy(&in, slot, sizeof in);
  ctx.stream_ops = moov_probe::arm(so, &in, &ctx);
  ctx.stream = mw_stream_ctx_get();
  ctx.index_ops = iops;
  ctx.index_handle = ih;
  ctx.index_buf = nullptr;
  ctx.copy_raw = ctx.copy_buf = nullptr;
  ctx.copy_size = 0;
  int rc = fmt_isomux_recover(&in, &ctx);
  if (ih->inst)
    (void)iops->close(ih);
  (void)mw_index_release_context(ih);
  (void)mw_stream_ctx_release(ctx.stream);
  return rc;
}

// ---- Host checks ----------------------------------------------------------------------------

inline std::string pull(const std::string &img, const std::string &name)
{
  std::string host = imgdisk::tmp_name(name.c_str());
  std::string out;
  EXPECT_EQ(imgdisk::sh("mcopy -n -o -i " + img + " ::/" + name + " " + host, &out), 0) << out;
  return host;
}

struct packet {
  int stream;
  int64_t pts, dts;
  bool key;
};

inline std::vector<packet> packets(const std::string &file)
{
  std::vector<packet> v;
  std::istringstream in(
      run_out("ffprobe -v error -show_entries packet=stream_index,pts,dts,flags -of csv=p=0 " + file));
  std::string line;
  while (std::getline(in, line)) {
    packet p{};
    char flags[16] = {};
    long long pts = 0, dts = 0;
    if (sscanf(line.c_str(), "%d,%lld,%lld,%15s", &p.stream, &pts, &dts, flags) == 4) {
      p.pts = pts;
      p.dts = dts;
      p.key = flags[0] == 'K';
      v.push_back(p);
    }
  }
  return v;
}

inline std::string stream_field(const std::string &file, int index, const std::string &key)
{
  std::string out = run_out("ffprobe -v error -select_streams " + std::to_string(index) +
                            " -show_entries stream=" + key + " -of default=nw=1:nk=1 " + file);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// The box tree as AtomicParsley -T prints it: depth (indentation), type,
// offset and size of each box in file order.
struct atom {
  int depth;
  std::string type;
  uint64_t at, size;
};

inline std::vector<atom> atom_tree(const std::string &file)
{
  std::vector<atom> v;
  std::istringstream in(run_out("AtomicParsley " + file + " -T"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "\xef\xbb\xbf") == 0)
      line.erase(0, 3);
    auto a = line.find("Atom ");
    if (a == std::string::npos)
      continue;
    atom t{};
    t.depth = int(a);
    t.type = line.substr(a + 5, 4);
    unsigned long long at = 0, size = 0;
    auto rest = line.substr(a + 9);
    if (sscanf(rest.c_str(), " @ %llu of size: %llu", &at, &size) != 2)
      continue;
    t.at = at;
    t.size = size;
    v.push_back(t);
  }
  if (!v.empty())
    return v;
  // AtomicParsley leaves QuickTime files alone: ffprobe's trace of the
  // boxes it reads, each with its parent, gives the same tree.
  std::istringstream tr(run_out("ffprobe -v trace " + file + " 2>&1 | grep \"type:'\""));
  std::vector<std::string> path;
  while (std::getline(tr, line)) {
    auto a = line.find("type:'"), b = line.find("parent:'");
    if (a == std::string::npos || b == std::string::npos)
      continue;
    std::string type = line.substr(a + 6, 4), parent = line.substr(b + 8, 4);
    size_t d = 0;
    if (parent != "root") {
      while (!path.empty() && path.back() != parent)
        path.pop_back();
      d = path.size();
    } else {
      path.clear();
    }
    path.push_back(type);
    unsigned long long size = 0;
    auto z = line.find("sz: ");
    if (z != std::string::npos)
      size = std::stoull(line.substr(z + 4));
    v.push_back({int(d == 0 ? 0 : 5 + 4 * (int(d) - 1)), type, 0, size});
  }
  return v;
}

// Checks a finished recording of v (and a when given) in file: the box
// tree, the samples and their times, the decoded pictures.
// audio_frames: the sound frames the muxer counted (0: not known);
// moov_estimate: the movie-box size the muxer made room for (0: not known).
inline void check_movie(const std::string &file, const video_es &v, const audio_es *a, uint32_t frames,
                        const char *brand, const char *rate, uint32_t audio_frames = 0,
                        uint32_t moov_estimate = 0)
{
  std::vector<uint8_t> bytes = slurp(file);
  ASSERT_GT(bytes.size(), 64u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&bytes[8]), 4), brand);

  // ftyp, then moov (its last child a free box, its user data with the
  // maker box), then mdat.
  std::vector<atom> t = atom_tree(file);
  std::vector<std::string> top;
  for (const atom &x : t)
    if (x.depth == 0)
      top.push_back(x.type);
  // A rebuilt recording may end with a free box over the rest of its
  // last cluster.
  if (top.size() == 4 && top[3] == "free")
    top.pop_back();
  // An edited movie has its free box between the movie box and the media
  // data, over the rest of the head's clusters (at least 12 bytes).
  for (size_t i = 0; i < t.size(); i++)
    if (t[i].depth == 0 && t[i].type == "free" && top.size() == 4 && top[2] == "free") {
      EXPECT_GE(t[i].size, 12u);
      top.erase(top.begin() + 2);
      break;
    }
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  int moov_child = -1;
  bool maker = false;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i].type == "VEXA")
      maker = true;
    if (i > 0 && t[i].depth > 0 && t[i].depth <= 5)
      moov_child = int(i);
  }
  EXPECT_TRUE(maker);
  ASSERT_GE(moov_child, 0);
  // The movie box's size is what its children fill.
  uint64_t moov_size = 0, children = 0;
  for (const atom &x : t) {
    if (x.depth == 0 && x.type == "moov")
      moov_size = x.size;
    if (x.depth == 5)
      children += x.size;
  }
  EXPECT_EQ(children + 8, moov_size);
  EXPECT_EQ(t[size_t(moov_child)].type, "free");
  // The muxer sized the room for the movie box before writing it, by the
  // size routine, and put the free box behind it up to the media data. The
  // boxes in front of the free box must fit that room, and the routine is
  // exact: its answer is what the writer put, to the byte (a larger answer
  // would leave the free box short of the media data).
  if (moov_estimate) {
    // The movie box's head and its children up to the free box, as found
    // in the file (the box's size field says the estimate plus the free box).
    uint64_t written = 8 + children - t[size_t(moov_child)].size;
    EXPECT_GE(moov_estimate, written) << "the movie box overran the room made for it";
    EXPECT_EQ(moov_estimate, written) << "the movie-box size routine is not exact";
  }

  // Every frame is a sample; the key frames are the IDRs; decoding times
  // step by the frame duration of the time-to-sample table; the edit list
  // starts the presentation at 0.
  std::vector<packet> p = packets(file);
  std::vector<packet> vp, ap;
  for (const packet &k : p)
    if (k.stream < 2)
      (k.stream == 0 ? vp : ap).push_back(k);
  ASSERT_EQ(vp.size(), frames);
  int64_t min_pts = INT64_MAX;
  bool alternate = v.tick == 3003 && v.time_scale == 180000;
  for (uint32_t i = 0; i < frames; i++) {
    EXPECT_EQ(vp[i].key, v.aus[i].type == 1) << i;
    min_pts = std::min(min_pts, vp[i].pts);
    if (i > 0) {
      int64_t step = vp[i].dts - vp[i - 1].dts;
      int64_t want = alternate ? 1501 + int64_t((i - 1) % 2) : int64_t(90000) * v.tick / v.time_scale;
      EXPECT_EQ(step, want) << i;
    }
  }
  EXPECT_EQ(min_pts, 0);
  EXPECT_EQ(stream_field(file, 0, "r_frame_rate"), rate);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
  std::vector<std::string> want(v.md5.begin(), v.md5.begin() + frames);
  EXPECT_EQ(framemd5(file, "-map 0:v"), want);

  if (a) {
    ASSERT_FALSE(ap.empty());
    EXPECT_EQ(stream_field(file, 1, "sample_rate"), std::to_string(a->rate));
    EXPECT_EQ(stream_field(file, 1, "channels"), std::to_string(a->channels));
    uint64_t samples = ap.size() * uint64_t(a->spf);
    if (a->type == 0xff) {
      // AudioSpecificConfig of AAC LC, 48 kHz, stereo: 0x1190.
      static const uint8_t dsi[] = {0x05, 0x80, 0x80, 0x05};
      auto it = std::search(bytes.begin(), bytes.end(), dsi, dsi + 4);
      ASSERT_NE(it, bytes.end());
      EXPECT_EQ(get_be16(&*(it + 4)), 0x1190);
      if (audio_frames) {
        EXPECT_EQ(ap.size(), audio_frames);
      }
    } else {
      EXPECT_EQ(stream_field(file, 1, "codec_name"), a->type == 1 ? "pcm_s16le" : "adpcm_ima_wav");
      // The decoded sound is the source's from its first sample on, in
      // whole frames.
      std::string raw = file + ".s16";
      EXPECT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + file + " -map 0:a -f s16le " + raw), 0);
      std::vector<uint8_t> got = slurp(raw);
      unlink(raw.c_str());
      size_t bpf = size_t(a->spf) * 2 * a->channels;
      samples = got.size() / (2 * a->channels);
      EXPECT_EQ(got.size() % bpf, 0u);
      if (audio_frames) {
        EXPECT_EQ(got.size(), audio_frames * bpf);
      }
      ASSERT_LE(got.size(), a->pcm.size());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), a->pcm.begin()))
          << "decoded sound differs from the source";
    }
    // Sound ends within one of its frames of the picture.
    double vend = double(frames) * v.tick / v.time_scale;
    double aend = double(samples) / a->rate;
    EXPECT_LT(aend, vend + double(a->spf) / a->rate);
    EXPECT_GT(aend, vend - double(a->spf) / a->rate);
  }
}

// The dependency bits of a source frame: sample_depends_on 2 for I and
// IDR pictures, else 1; sample_is_depended_on 1 for a reference picture
// (its slice's nal_ref_idc not 0), else 2.
inline uint8_t dependency_of(const au &a)
{
  uint8_t ref = 0;
  for (size_t i = 0; i + 4 < a.bytes.size(); i++) {
    if (a.bytes[i] == 0 && a.bytes[i + 1] == 0 && a.bytes[i + 2] == 1) {
      uint8_t t = a.bytes[i + 3] & 0x1f;
      if (t == 1 || t == 5) {
        ref = a.bytes[i + 3] >> 5 & 3;
        break;
      }
    }
  }
  return uint8_t((a.type <= 2 ? 0x20 : 0x10) | (ref ? 0x04 : 0x08));
}

// Checks the layout of a finished recording with the test's own box reader:
// the dependency box says for each of the first frames of v what its
// picture is; every track's header has the duration of its media; no NAL
// unit in a sample or in avcC ends in a zero byte; and the media data holds
// the samples ffprobe finds and nothing else, from its first byte to its last.
inline void check_layout(const std::string &file, const video_es &v, uint32_t frames)
{
  std::vector<uint8_t> f = slurp(file);
  isobox::movie m = isobox::read(f);
  ASSERT_TRUE(m.ok);
  const isobox::track *vt = isobox::handler(m, "vide");
  ASSERT_NE(vt, nullptr);
  ASSERT_TRUE(vt->has_sdtp);
  ASSERT_EQ(vt->sdtp.size(), frames);
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < frames; i++)
    if ((vt->sdtp[i] & 0x3c) != dependency_of(v.aus[i]) && wrong++ < 5)
      ADD_FAILURE() << "sample " << i << " type " << v.aus[i].type << ": sdtp 0x" << std::hex
                    << int(vt->sdtp[i]) << ", the picture says 0x" << int(dependency_of(v.aus[i]));
  EXPECT_EQ(wrong, 0u);

  for (const isobox::track &t : m.tracks) {
    ASSERT_GT(t.mdhd_scale, 0u);
    double media = double(t.mdhd_duration) * m.mvhd_scale / t.mdhd_scale;
    EXPECT_NEAR(double(t.tkhd_duration), media, 1.0) << t.handler << " track";
  }

  ASSERT_FALSE(vt->sps.empty());
  ASSERT_FALSE(vt->pps.empty());
  EXPECT_NE(vt->sps[0].back(), 0) << "SPS in avcC ends in a zero byte";
  EXPECT_NE(vt->pps[0].back(), 0) << "PPS in avcC ends in a zero byte";
  ASSERT_EQ(vt->offsets.size(), frames);
  uint32_t zero_end = 0, broken = 0;
  for (uint32_t i = 0; i < frames; i++) {
    uint64_t at = vt->offsets[i], end = at + vt->sizes[i];
    ASSERT_LE(end, f.size());
    while (at < end) {
      uint32_t n = isobox::be32(f, size_t(at));
      if (n == 0 || at + 4 + n > end) {
        broken++;
        break;
      }
      zero_end += f[size_t(at + 3 + n)] == 0;
      at += 4 + n;
    }
  }
  EXPECT_EQ(broken, 0u) << "samples whose NAL unit lengths do not fill them";
  EXPECT_EQ(zero_end, 0u) << "NAL units in samples that end in a zero byte";

  std::vector<std::pair<uint64_t, uint64_t>> spans;
  std::istringstream in(run_out("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 " + file));
  std::string line;
  while (std::getline(in, line)) {
    // ffprobe prints a packet's size before its position.
    unsigned long long pos = 0, size = 0;
    if (sscanf(line.c_str(), "%llu,%llu", &size, &pos) == 2)
      spans.push_back({pos, pos + size});
  }
  std::sort(spans.begin(), spans.end());
  ASSERT_FALSE(spans.empty());
  uint64_t at = m.mdat.body, gaps = 0, overlaps = 0;
  for (const auto &s : spans) {
    overlaps += s.first < at;
    gaps += s.first > at ? s.first - at : 0;
    at = std::max(at, s.second);
  }
  EXPECT_EQ(overlaps, 0u) << "samples that overlap";
  EXPECT_EQ(spans.front().first, m.mdat.body);
  EXPECT_EQ(gaps, 0u) << "bytes in mdat between samples that nothing refers to";
  EXPECT_EQ(at, m.mdat.end()) << "bytes at the end of mdat that nothing refers to";
}

// What the next page flush would write: the pages in memory go to their
// regions and the context and instance to their slots, then the file is
// closed so that all of it is on the card (the state of a power cut right
// after a page flush).
inline void flush_for_cut(fmt_handle_t *h, ctx_format_t &c)
{
  auto *in = static_cast<ctx_fmt_isomux_t *>(h->instance);
  auto *pg = static_cast<uint8_t *>(c.index_buf);
  auto put = [&](int region, uint32_t off, uint32_t n) {
    EXPECT_GE(fmt_idxfile_write(in->wpos[region], n, pg + off, c.index_handle, c.index_ops), 0);
    in->wpos[region] += n;
  };
  put(ISO_R_VIDEO_SIZE, ISOMUX_PG_VIDEO_SIZE, 4 * c.video_page_entries);
  put(ISO_R_VIDEO_OFF, ISOMUX_PG_VIDEO_OFF, 4 * c.video_page_entries);
  put(ISO_R_CTTS, ISOMUX_PG_CTTS, 8 * c.video_page_entries);
  put(ISO_R_SYNC, ISOMUX_PG_SYNC, 4 * in->sync_page);
  put(ISO_R_AUDIO_SIZE, ISOMUX_PG_AUDIO_SIZE, 4 * c.audio_page_entries);
  put(ISO_R_AUDIO_OFF, ISOMUX_PG_AUDIO_OFF, 4 * c.audio_page_entries);
  in->flushed = in->index_written = 1;
  EXPECT_GE(isomux_save_state(in, &c), 0);
  (void)c.index_ops->flush(c.index_handle);
  (void)c.stream_ops->close(c.stream);
}

}  // namespace isotest
