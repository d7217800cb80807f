// Sound files through the sound formats in the firmware: a file in memory
// as the source or the sink stream, files made by ffmpeg and sox, and what
// ffprobe says of them.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/audio/fmt_audio.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_fixture.h"
#include "platform/fat/image_disk.h"

namespace soundtest {

using bytes = std::vector<uint8_t>;

inline bytes slurp(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string spill(const bytes &b, const char *what)
{
  std::string p = imgdisk::tmp_name(what);
  FILE *f = fopen(p.c_str(), "wb");
  if (f) {
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  return p;
}

// A tool's standard output alone (its messages go nowhere).
inline std::string out_of(const std::string &cmd, int *status = nullptr)
{
  std::string out;
  int st = imgdisk::sh("(" + cmd + ") 2>/dev/null", &out);
  if (status)
    *status = st;
  return out;
}

// A file an ffmpeg command line writes: "ffmpeg -v error -y <args> <file>".
inline bytes ffmake(const std::string &args, const char *what)
{
  std::string p = imgdisk::tmp_name(what);
  std::string err;
  int st = imgdisk::sh("ffmpeg -nostdin -v error -y " + args + " " + p, &err);
  EXPECT_EQ(st, 0) << args << "\n" << err;
  bytes b = slurp(p);
  unlink(p.c_str());
  return b;
}

// ffprobe's facts of the first audio stream ("channels", ...) and of the
// format ("format.duration"); "N/A" values are left out.
inline std::map<std::string, std::string> probe(const std::string &path, const std::string &extra = "")
{
  std::map<std::string, std::string> m;
  std::string out = out_of(
      "ffprobe -v error " + extra +
      " -select_streams a:0 -show_entries "
      "stream=codec_name,sample_rate,channels,block_align,duration,bits_per_sample,nb_read_packets:format="
      "duration -of flat " +
      path);
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"')
        v = v.substr(1, v.size() - 2);
      if (k.rfind("streams.stream.0.", 0) == 0)
        k = k.substr(17);
      if (v != "N/A")
        m[k] = v;
    }
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  return m;
}

// The file in memory behind the stream operations (read, write, seek).
struct mem_file {
  bytes data;
  size_t pos = 0;
  bool open = false;
  int fail_open = 0, fail_close = 0;
  int64_t fail_seek_from = -1;  // seeks at or past this offset fail
  int64_t base = 0;             // the position the file's first byte stands for
  int writes_ok = -1;           // writes that succeed before every write fails (-1: all)
  int report_error = 0;         // what the stream's error query answers
};
inline mem_file file;

inline int f_open(ctx_stream_t *, const uint16_t *, const uint16_t *)
{
  if (file.fail_open)
    return -1;
  file.open = true;
  file.pos = 0;
  return 0;
}
inline int f_close(ctx_stream_t *)
{
  file.open = false;
  return file.fail_close ? -1 : 0;
}
inline int32_t f_read(ctx_stream_t *, int32_t n, void *buf)
{
  if (n < 0)
    return -1;
  size_t left = file.pos < file.data.size() ? file.data.size() - file.pos : 0;
  size_t k = size_t(n) < left ? size_t(n) : left;
  memcpy(buf, file.data.data() + file.pos, k);
  file.pos += k;
  return int32_t(k);
}
inline int32_t f_write(ctx_stream_t *, int32_t n, const void *p)
{
  if (file.writes_ok == 0)
    return -1;
  if (file.writes_ok > 0)
    file.writes_ok--;
  if (file.pos + size_t(n) > file.data.size())
    file.data.resize(file.pos + size_t(n));
  memcpy(file.data.data() + file.pos, p, size_t(n));
  file.pos += size_t(n);
  return n;
}
inline int64_t f_seek(ctx_stream_t *, int64_t off, int whence)
{
  int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(file.pos) : int64_t(file.data.size());
  int64_t to = base + off;
  if (to < 0 || (file.fail_seek_from >= 0 && to >= file.fail_seek_from))
    return -1;
  file.pos = size_t(to);
  return to;
}
inline int64_t f_getpos(ctx_stream_t *) { return file.base + int64_t(file.pos); }
inline int64_t f_getlength(ctx_stream_t *) { return int64_t(file.data.size()); }
inline int f_func(uint32_t cmd, uint32_t) { return cmd == MW_STREAM_GET_ERROR ? file.report_error : -1; }
inline const mw_stream_ops_t file_ops = {nullptr, nullptr, nullptr, f_open,   f_close,     f_read,
                                         f_write, f_seek,  nullptr, f_getpos, f_getlength, f_func};

inline void set_name(fmt_sound_ctx_t &c, const char *name)
{
  auto n = mwtest::w(name);
  memset(c.head.file_name, 0, sizeof c.head.file_name);
  memcpy(c.head.file_name, n.data(), n.size() * 2);
}

// What a demuxer made of a file: the parse's result and the context, the
// chunks fed (each descriptor's bytes), and the print ring.
struct parsed {
  int parse = -9, close = -9;
  fmt_sound_ctx_t ctx{};
  std::vector<bytes> chunks;
  std::vector<uint32_t> types;
  std::string log;
};

// Steps of the feed after the parse: {what, n}.
struct step {
  uint32_t what, n;
};

// Opens the demuxer on the file, parses it, runs the steps and collects
// every chunk the decoder's ring received.
inline parsed demux(const fmt_ops_t &ops, const bytes &data, const char *name,
                    const std::vector<step> &steps = {}, std::function<void()> after_parse = nullptr,
                    const mem_file &source = mem_file{})
{
  parsed r;
  file = source;
  file.data = data;
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(4u << 20), 0);
    uint32_t obj = iavobj_create(1u << 20, 16 * 1024);
    ASSERT_NE(obj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_ADEC, obj), 0);
    iavobj_t &o = iavobj_tbl[obj - 1];
    ASSERT_EQ(ops.init(), 0);
    static fmt_sound_ctx_t c;
    memset(&c, 0, sizeof c);
    c.head.kind = FMT_KIND_SOUND;
    set_name(c, name);
    c.stream_ops = &file_ops;
    c.feed.audio_bits = obj;
    c.feed.ring_base = reinterpret_cast<uint8_t *>(uintptr_t(o.bits_base));
    c.feed.ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(o.bits_limit) + 1);
    fmt_handle_t h{FMT_KIND_SOUND, reinterpret_cast<ctx_format *>(&c), nullptr};
    ASSERT_EQ(ops.open(&h), 0);
    r.parse = ops.process(&h, FMT_AUDDEMUX_PARSE, 0, 0);
    if (after_parse)
      after_parse();
    for (const step &s : steps) {
      (void)ops.process(&h, s.what, s.n, 0);
      // The decoder takes what was fed, so that the ring never fills.
      for (uint32_t dp; (dp = iavobj_get_desc_rp(obj)) != 0xffffffffu;) {
        auto d = reinterpret_cast<bits_info_t *>(uintptr_t(dp));
        bytes k;
        uintptr_t p = d->addr;
        for (uint32_t i = 0; i < d->size_type >> 8; i++) {
          k.push_back(*reinterpret_cast<uint8_t *>(p));
          if (++p == uintptr_t(c.feed.ring_limit))
            p = uintptr_t(c.feed.ring_base);
        }
        r.chunks.push_back(k);
        r.types.push_back(d->size_type & 0xff);
        if (d->size_type >> 8)
          (void)iavobj_dsp_update_bits_rp(obj, d->size_type >> 8);
        (void)iavobj_update_desc_rp(obj);
      }
    }
    r.close = ops.close(&h);
    r.ctx = c;
    r.log = mwtest::ring();
  });
  return r;
}

}  // namespace soundtest
