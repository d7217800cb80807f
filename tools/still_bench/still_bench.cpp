// Instructions per megapixel of the software Huffman transcoder, counted by
// callgrind, beside those of `jpegtran -optimize` over the same file: a
// 12-megapixel picture of ffmpeg's test pattern coded by `cjpeg -optimize`
// (its own Huffman tables). The ratio's goal is at most 2.
//
// Without an argument the program makes the picture, runs itself under
// callgrind for the transcoder (only the call is counted) and jpegtran for
// the reference, and prints the table.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "mw/fmt/still/fmt_still.h"
#include "tools/common/callgrind_count.h"
#include "tools/common/read_file.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int W = 4000, H = 3000;

bytes source;

// The picture's description as the EXIF demuxer's stream check makes it
// (offsets from the first marker after SOI), for a plain JFIF file.
bool describe(exif_picture_t *p)
{
  memset(p, 0, sizeof *p);
  exif_decode_desc_t &d = p->desc;
  size_t at = 2;
  while (at + 4 <= source.size() && source[at] == 0xff) {
    uint8_t m = source[at + 1];
    uint32_t len = uint32_t(source[at + 2] << 8 | source[at + 3]);
    uint32_t rel = uint32_t(at - 2);
    if (m == 0xdb && d.dqt_count < 3) {
      d.dqt_off[d.dqt_count] = rel;
      d.dqt_len[d.dqt_count++] = len;
    } else if (m == 0xc4 && d.dht_count < 4) {
      d.dht_off[d.dht_count] = rel;
      d.dht_len[d.dht_count++] = len;
    } else if (m == 0xc0) {
      d.sof_off = rel;
      d.sof_len = len;
      p->height = uint32_t(source[at + 5] << 8 | source[at + 6]);
      p->width = uint32_t(source[at + 7] << 8 | source[at + 8]);
      d.y_h = source[at + 11] >> 4;
      d.y_v = source[at + 11] & 15;
    } else if (m == 0xdd) {
      d.dri_off = rel;
      d.dri_len = len;
      d.restart_interval = uint32_t(source[at + 4] << 8 | source[at + 5]);
    } else if (m == 0xda) {
      d.sos_off = rel;
      d.sos_len = len;
      p->size = uint32_t(source.size());
      p->transcode = -1;
      return true;
    }
    at += 2 + len;
  }
  return false;
}

// Copies the picture as the demuxer feeds it and re-codes it.
int run_transcode(const char *path)
{
  if (!read_whole_file(path, &source))
    return 1;
  exif_picture_t p;
  if (!describe(&p))
    return 2;
  bytes ring(p.size + (8u << 20)), work(EXIFDEMUX_TRANSCODE_WORK);
  memcpy(ring.data(), source.data(), p.size);
  jpeg_huff_lut_init();
  CALLGRIND_TOGGLE_COLLECT;
  int n = jpeg_sw_transcode(ring.data(), work.data(), uint32_t(work.size()), uint32_t(ring.size()), &p);
  CALLGRIND_TOGGLE_COLLECT;
  return n > 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc > 2 && !strcmp(argv[1], "transcode"))
    return run_transcode(argv[2]);
  std::string dir = "/tmp/still_bench." + std::to_string(getpid());
  std::string jpg = dir + "/pic.jpg";
  std::string make = "mkdir -p " + dir +
                     " && ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(W) + "x" +
                     std::to_string(H) + " -frames:v 1 " + dir + "/pic.ppm && cjpeg -quality 90 -optimize " +
                     dir + "/pic.ppm > " + jpg;
  if (system(make.c_str()) != 0) {
    printf("no picture (ffmpeg and cjpeg are needed)\n");
    return 1;
  }
  double mp = W * double(H) / 1e6;
  double ours = callgrind_count(std::string(argv[0]) + " transcode " + jpg, dir + "/cg.ours", false);
  double ref = callgrind_count("jpegtran -optimize -outfile " + dir + "/ref.jpg " + jpg, dir + "/cg.ref",
                               true);
  (void)system(("rm -rf " + dir).c_str());
  if (ours < 0 || ref < 0) {
    printf("no measurement (valgrind and jpegtran are needed)\n");
    return 1;
  }
  printf("Huffman transcoder, %dx%d cjpeg -optimize picture (%.0f megapixels)\n", W, H, mp);
  printf("transcoder          : %8.2f M instructions per megapixel\n", ours / mp / 1e6);
  printf("jpegtran -optimize  : %8.2f M instructions per megapixel\n", ref / mp / 1e6);
  printf("ratio               : %8.2f (goal at most 2)%s\n", ours / ref, ours / ref <= 2 ? "" : "  OVER");
  return 0;
}
