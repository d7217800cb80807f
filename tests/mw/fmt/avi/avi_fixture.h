// AVI recordings on the board: the ISO tests' recording loop with the AVI
// muxer, the recovery entry over a recording's index file, and readers of
// the RIFF chunks and standard indexes of the files written.
#pragma once

#include "base/byteorder.h"
#include "mw/fmt/avi/fmt_avimux.h"
#include "mw/fmt/iso/iso_fixture.h"

namespace avitest {

using namespace isotest;

// The options of a recording through the AVI muxer (no sound: a null a).
inline rec_opts avi_rec(const char *name, const video_es *v, const audio_es *a)
{
  rec_opts o;
  o.mux = MW_MUX_AVI;
  o.iso = false;
  o.name = name;
  o.video = v;
  o.audio = a;
  return o;
}

// A chunk of a RIFF file: its id, where its data starts, its size.
struct chunk {
  std::string id;
  size_t data, size;
};

// The chunks in [from, to), lists entered (their type is not a chunk).
inline void walk(const std::vector<uint8_t> &f, size_t from, size_t to, std::vector<chunk> *out)
{
  for (size_t i = from; i + 8 <= to && i + 8 <= f.size();) {
    std::string id(reinterpret_cast<const char *>(&f[i]), 4);
    size_t size = get_le32(&f[i + 4]);
    out->push_back({id, i + 8, size});
    if (id == "RIFF" || id == "LIST")
      walk(f, i + 12, std::min(i + 8 + size, to), out);
    i += 8 + size + (size & 1);
  }
}

inline std::vector<chunk> chunks(const std::vector<uint8_t> &f)
{
  std::vector<chunk> v;
  walk(f, 0, f.size(), &v);
  return v;
}

inline const chunk *find(const std::vector<chunk> &v, const std::string &id, int nth = 0)
{
  for (const chunk &c : v)
    if (c.id == id && nth-- == 0)
      return &c;
  return nullptr;
}

struct ix_entry {
  uint64_t pos;  // file position of the chunk data
  uint32_t size;
  bool key;
};

// The entries of a standard index chunk.
inline std::vector<ix_entry> ix(const std::vector<uint8_t> &f, const chunk &c)
{
  std::vector<ix_entry> v;
  uint32_t n = get_le32(&f[c.data + 4]);
  uint64_t base = get_le32(&f[c.data + 12]) | uint64_t(get_le32(&f[c.data + 16])) << 32;
  for (uint32_t i = 0; i < n && c.data + 32 + 8 * i <= f.size(); i++) {
    const uint8_t *e = &f[c.data + 24 + 8 * i];
    uint32_t size = get_le32(e + 4);
    v.push_back({base + get_le32(e), size & 0x7fffffffu, (size & 0x80000000u) == 0});
  }
  return v;
}

struct probe_packet {
  int stream;
  bool key;
  uint64_t pos;
  uint32_t size;
};

inline std::vector<probe_packet> probe_packets(const std::string &file)
{
  std::vector<probe_packet> v;
  std::istringstream in(
      run_out("ffprobe -v error -show_entries packet=stream_index,size,pos,flags -of csv=p=0 " + file));
  std::string line;
  while (std::getline(in, line)) {
    int s = 0;
    unsigned long long pos = 0;
    unsigned size = 0;
    char flags[16] = {};
    if (sscanf(line.c_str(), "%d,%u,%llu,%15s", &s, &size, &pos, flags) == 4)
      v.push_back({s, flags[0] == 'K', pos, size});
  }
  return v;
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
  static avimux_inst_t in;
  static uint8_t slot[AVIMUX_IDX_CTX_SLOT];
  ctx_index_t *ih = mw_index_alloc_context();
  int32_t g = iops->open(ih, wname.data(), 1);
  if (g != 0 || ih->inst == nullptr) {
    (void)mw_index_release_context(ih);
    return -101;
  }
  if (iops->read(ih, AVIMUX_IDX_CTX, AVIMUX_IDX_CTX_SLOT, slot) < 0)
    return -102;
  memcpy(&ctx, slot, sizeof ctx);
  if (iops->read(ih, AVIMUX_IDX_INST, AVIMUX_IDX_INST_SLOT, slot) < 0)
    return -103;
  memcpy(&in, slot, sizeof in);
  ctx.stream_ops = so;
  ctx.stream = mw_stream_ctx_get();
  ctx.index_ops = iops;
  ctx.index_handle = ih;
  ctx.index_buf = nullptr;
  ctx.copy_raw = ctx.copy_buf = nullptr;
  ctx.copy_size = 0;
  int rc = fmt_avimux_recover(&in, &ctx);
  if (ih->inst)
    (void)iops->close(ih);
  (void)mw_index_release_context(ih);
  (void)mw_stream_ctx_release(ctx.stream);
  return rc;
}

// The checks every finished AVI file passes: it is its RIFFs and nothing
// else; the standard indexes agree with ffprobe's packets (one an entry,
// key flags, positions, sizes); ffmpeg reads it silently and its pictures
// are the first frames of the source.
inline void check_avi(const std::string &file, const video_es &v, bool audio, uint32_t frames,
                      size_t riffs_want)
{
  std::vector<uint8_t> f = slurp(file);
  ASSERT_GT(f.size(), 1024u);
  std::vector<chunk> cs = chunks(f);
  size_t riffs = 0, end = 0;
  for (size_t i = 0; i + 8 <= f.size(); i += 8 + get_le32(&f[i + 4]), riffs++) {
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(&f[i]), 4), "RIFF") << i;
    end = i + 8 + get_le32(&f[i + 4]);
  }
  EXPECT_EQ(end, f.size());
  EXPECT_EQ(riffs, riffs_want);
  EXPECT_EQ(find(cs, "idx1"), nullptr);

  const chunk *ix00 = find(cs, "ix00");
  ASSERT_NE(ix00, nullptr);
  std::vector<ix_entry> ve = ix(f, *ix00);
  EXPECT_EQ(ve.size(), frames);
  std::vector<probe_packet> vp, ap;
  for (const probe_packet &p : probe_packets(file)) {
    if (p.stream == 0)
      vp.push_back(p);
    else if (p.stream == 1 && audio)
      ap.push_back(p);
  }
  ASSERT_EQ(vp.size(), ve.size());
  for (size_t i = 0; i < ve.size(); i++) {
    EXPECT_EQ(vp[i].key, ve[i].key) << i;
    EXPECT_EQ(vp[i].pos, ve[i].pos) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[ve[i].pos - 8]), 4), "00dc") << i;
    EXPECT_EQ(ve[i].size % 4, 0u);
  }
  if (audio) {
    const chunk *ix01 = find(cs, "ix01");
    ASSERT_NE(ix01, nullptr);
    std::vector<ix_entry> ae = ix(f, *ix01);
    ASSERT_EQ(ap.size(), ae.size());
    EXPECT_GT(ae.size(), 0u);
    for (size_t i = 0; i < ae.size(); i++) {
      EXPECT_EQ(ap[i].pos, ae[i].pos) << i;
      // The size field counts the padding (ffprobe reads it), the index
      // entry does not.
      EXPECT_EQ(ap[i].size, (ae[i].size + 3) & ~3u) << i;
      EXPECT_EQ(get_le32(&f[ae[i].pos - 4]), (ae[i].size + 3) & ~3u) << i;
    }
  }
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
  std::vector<std::string> want(v.md5.begin(), v.md5.begin() + long(std::min<size_t>(frames, v.md5.size())));
  EXPECT_EQ(framemd5(file, "-map 0:v"), want);
}

}  // namespace avitest
