// JPEG/EXIF stills through the EXIF muxer: JPEG streams made by cjpeg (the
// form the DSP encoder hands over) go through a bit-stream object into a
// file in memory, which the host checks with exiftool, exiv2, jpeginfo and
// djpeg.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/img/img_exif.h"
#include "mw/mw_fixture.h"
#include "mw/mw_util.h"
#include "peripheral/gps_exif.h"
#include "platform/fat/image_disk.h"

namespace exiftest {

using bytes = std::vector<uint8_t>;

inline std::string run_out(const std::string &cmd)
{
  std::string out;
  (void)imgdisk::sh(cmd + " 2>&1", &out);
  return out;
}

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

// A picture from ffmpeg's test source coded by cjpeg with its default
// tables: SOI, APP0, two DQT, SOF0, four DHT, SOS at byte 609.
inline bytes make_jpeg(int w, int h, const char *src = "testsrc", const char *extra = "")
{
  std::string ppm = imgdisk::tmp_name("src.ppm"), jpg = imgdisk::tmp_name("src.jpg");
  std::string cmd = "ffmpeg -v error -y -f lavfi -i " + std::string(src) + "=size=" + std::to_string(w) +
                    "x" + std::to_string(h) + " -frames:v 1 " + ppm + " && cjpeg -quality 85 " + extra + " " +
                    ppm + " > " + jpg;
  EXPECT_EQ(imgdisk::sh(cmd), 0) << cmd;
  bytes b = slurp(jpg);
  unlink(ppm.c_str());
  unlink(jpg.c_str());
  return b;
}

// The muxer's sink: a file in memory.
struct mem_file {
  bytes data;
  size_t pos = 0;
  int fail_after = -1;  // writes that succeed before every write fails
};
inline mem_file sink;

inline int32_t sink_write(ctx_stream_t *, int32_t n, const void *p)
{
  if (sink.fail_after == 0)
    return -1;
  if (sink.fail_after > 0)
    sink.fail_after--;
  if (sink.pos + size_t(n) > sink.data.size())
    sink.data.resize(sink.pos + size_t(n));
  memcpy(sink.data.data() + sink.pos, p, size_t(n));
  sink.pos += size_t(n);
  return n;
}
inline int64_t sink_seek(ctx_stream_t *, int64_t off, int whence)
{
  int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(sink.pos) : int64_t(sink.data.size());
  if (base + off < 0)
    return -1;
  sink.pos = size_t(base + off);
  return int64_t(sink.pos);
}
inline int64_t sink_getpos(ctx_stream_t *) { return int64_t(sink.pos); }
inline const mw_stream_ops_t sink_ops = {nullptr,    nullptr,   nullptr, nullptr,     nullptr, nullptr,
                                         sink_write, sink_seek, nullptr, sink_getpos, nullptr, nullptr};

// Frames into the JPEG object's ring as the DSP leaves them.
struct ring {
  uint32_t id = 0, wp = 0, base = 0, end = 0, no = 0;
  void init(uint32_t obj)
  {
    id = obj;
    iavobj_bits_info_t bi{};
    (void)iavobj_get_bits_info(obj, &bi);
    base = wp = bi.bits_base;
    end = bi.bits_limit + 1;
  }
  void push(const bytes &p, uint32_t type)
  {
    uint32_t start = wp;
    for (uint8_t b : p) {
      *reinterpret_cast<uint8_t *>(uintptr_t(wp)) = b;
      if (++wp == end)
        wp = base;
    }
    bits_info_t d{no++, 0, start, uint32_t(p.size()) << 8 | type};
    iavobj_dsp_update_desc(id, &d);
  }
};

// A fixed exposure record with values exiftool reads back.
inline exif_info_t exposure()
{
  exif_info_t r{};
  r.exposure_time[0] = 1, r.exposure_time[1] = 60;
  r.fnumber[0] = 28, r.fnumber[1] = 10;
  r.exposure_program = 2;
  r.focal_length[0] = 63, r.focal_length[1] = 10;
  r.subject_distance[0] = 3, r.subject_distance[1] = 1;
  r.focal_35mm = 35;
  r.shutter_speed[0] = 5907, r.shutter_speed[1] = 1000;
  r.aperture[0] = 297, r.aperture[1] = 100;
  r.exposure_bias[0] = -1, r.exposure_bias[1] = 3;
  r.max_aperture[0] = 297, r.max_aperture[1] = 100;
  r.digital_zoom[0] = 1, r.digital_zoom[1] = 1;
  r.metering_mode = 2;
  r.light_source = 0;
  memcpy(r.flashpix_version, "0100", 4);
  r.color_space = 1;
  r.sensing_method = 2;
  r.exposure_index[0] = 100, r.exposure_index[1] = 1;
  r.file_source = 3;
  r.scene_type = 1;
  r.flash = 0x18;
  r.iso = 160;
  r.gain_control = 1;
  return r;
}

struct shot {
  bytes main, six;  // type 5 and type 6 frames
  bytes second;     // 3-JPEG: the thumbnail of the second pass
  uint32_t mode = EXIFMUX_MODE_THUMB;
  bool three = false;
  bool gps = true;
  uint16_t thumb_w = 160, thumb_h = 120;
  uint32_t width = 320, height = 240;
  std::function<void()> before;                  // settings made after init
  std::vector<std::pair<bytes, uint32_t>> lead;  // frames ahead of the picture's: {bytes, type}
  bool eos_first = false;                        // an end descriptor ahead of everything
  uint8_t frame_select = 0;
  uint32_t count = 0;                                // descriptors searched beyond the first
  bool from_pipeline = false;                        // the exposure record of capture 1 of the image pipeline
  std::function<void(uint32_t obj, void *h)> after;  // in the firmware, after the process calls
};

struct result {
  int open = -9, process = -9, process2 = -9, close = -9;
  bytes file;
  std::string log;
  uint32_t error = 0, thumb_size = 0;
  std::string date;  // the context's date text
};

// Runs the muxer in the firmware over one picture.
inline result mux(const shot &s)
{
  result r;
  sink = mem_file{};
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(4u << 20), 0);
    uint32_t obj = iavobj_create(1u << 20, 16 * 16);
    ASSERT_NE(obj, 0u);
    (void)iav_set_stream_obj(IAV_SLOT_JENC, obj);
    ring rw;
    rw.init(obj);
    ASSERT_EQ(fmt_exifmux_init(), 0);
    if (s.gps) {
      gps_exif_set_latitude(0, 48, 51, 30);
      gps_exif_set_longitude(1, 2, 17, 40);
      gps_exif_set_altitude(0, 35);
    }
    if (s.before)
      s.before();
    static ctx_format_t ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.kind = FMT_KIND_PICTURE;
    auto name = mwtest::w("D:\\DCIM\\100TEST\\IMG_0001.JPG");
    memcpy(ctx.file_name, name.data(), name.size() * 2);
    ctx.stream_ops = &sink_ops;
    ctx.width = s.width;
    ctx.height = s.height;
    ctx.thumb_w = s.thumb_w;
    ctx.thumb_h = s.thumb_h;
    ctx.video_bits = obj;
    ctx.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(rw.base));
    ctx.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(rw.end));
    fmt_still_ctx(&ctx)->three_jpeg = s.three;
    fmt_still_ctx(&ctx)->info_supplied = !s.from_pipeline;
    fmt_still_ctx(&ctx)->capture_index = 1;
    fmt_still_ctx(&ctx)->frame_select = s.frame_select;
    fmt_still_ctx(&ctx)->info = exposure();
    fmt_handle_t h{FMT_KIND_PICTURE, &ctx, nullptr};
    if (s.eos_first) {
      bits_info_t e{rw.no++, 0, 0xffffffffu, IAVOBJ_EOS_SIZE << 8};
      iavobj_dsp_update_desc(obj, &e);
    }
    for (const auto &f : s.lead)
      rw.push(f.first, f.second);
    rw.push(s.main, 5);
    if (!s.six.empty())
      rw.push(s.six, 6);
    r.open = fmt_exifmux_open(&h);
    r.process = fmt_exifmux_process(&h, s.mode, s.count, 0);
    if (!s.second.empty()) {
      rw.push(s.second, 6);
      r.process2 = fmt_exifmux_process(&h, s.mode, 0, 0);
    }
    if (s.after)
      s.after(obj, &h);
    r.close = fmt_exifmux_close(&h);
    r.error = ctx.error;
    r.date = std::string(ctx.date, strnlen(ctx.date, sizeof ctx.date));
    r.thumb_size = ctx.thumb_size;
    r.log = mwtest::ring();
  });
  r.file = sink.data;
  return r;
}

// The segments of a JPEG file up to SOS: {marker, offset, length}.
struct segment {
  uint8_t marker;
  size_t off;
  uint32_t len;
};
inline std::vector<segment> segments(const bytes &f)
{
  std::vector<segment> v;
  size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xff) {
    uint32_t len = get_be16(&f[i + 2]);
    v.push_back({f[i + 1], i, len});
    if (f[i + 1] == 0xda)
      break;
    i += 2 + len;
  }
  return v;
}

// exiftool's tags as "Group:Name" -> value.
inline std::map<std::string, std::string> tags_of(const std::string &file)
{
  std::map<std::string, std::string> m;
  std::istringstream in(run_out("exiftool -a -G1 -s -n " + file));
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':', line.find(']'));
    if (line.size() < 3 || line[0] != '[' || colon == std::string::npos)
      continue;
    std::string group = line.substr(1, line.find(']') - 1);
    std::string name = line.substr(line.find(']') + 1, colon - line.find(']') - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    m[group + ":" + name] = value;
  }
  return m;
}

// The TIFF structure of APP1: entry counts of IFD0, Exif, GPS and IFD1.
struct tiff_view {
  size_t tiff = 0;
  uint16_t n0 = 0, ne = 0, ng = 0, n1 = 0;
  uint32_t next0 = 0, first_value = 0;
};
inline tiff_view tiff_of(const bytes &f)
{
  tiff_view t;
  for (const segment &s : segments(f))
    if (s.marker == 0xe1)
      t.tiff = s.off + 10;
  const uint8_t *p = &f[t.tiff];
  auto entry_value = [&](uint32_t ifd, uint16_t tag) -> uint32_t {
    uint16_t n = get_be16(p + ifd);
    for (uint16_t i = 0; i < n; i++)
      if (get_be16(p + ifd + 2 + 12 * i) == tag)
        return get_be32(p + ifd + 2 + 12 * i + 8);
    return 0;
  };
  t.n0 = get_be16(p + 8);
  t.next0 = get_be32(p + 10 + 12 * t.n0);
  t.first_value = entry_value(8, 0x010e);  // ImageDescription: the first value out of line
  uint32_t exif = entry_value(8, 0x8769), gps = entry_value(8, 0x8825);
  t.ne = get_be16(p + exif);
  if (gps)
    t.ng = get_be16(p + gps);
  if (t.next0)
    t.n1 = get_be16(p + t.next0);
  return t;
}

// The exiftool verdict with the deviations this layout has by design.
inline std::vector<std::string> validate(const std::string &file)
{
  std::vector<std::string> bad;
  std::istringstream in(run_out("exiftool -validate -warning -a -G1 -s " + file));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("Validate") != std::string::npos)
      continue;
    // IFD1 carries a GPSInfo pointer of 0; PrintIM sits at the end of IFD0.
    if (line.find("Bad GPS directory") != std::string::npos ||
        line.find("entries in IFD0 out of sequence") != std::string::npos)
      continue;
    bad.push_back(line);
  }
  return bad;
}

// Copies b to the card image as /name.
inline void put_on_card(const std::string &img, const bytes &b, const char *name)
{
  std::string f = spill(b, name);
  std::string out;
  EXPECT_EQ(imgdisk::sh("mcopy -o -i " + img + " " + f + " ::/" + name, &out), 0) << out;
  unlink(f.c_str());
}

}  // namespace exiftest
