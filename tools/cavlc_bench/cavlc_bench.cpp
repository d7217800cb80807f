// Instructions per second of video of the ARM-side CAVLC coding, counted by
// callgrind, against the 216 M instructions a second of the ARM926EJ-S core:
// the encoder library at 1280x720 and 1920x1080, 30 pictures a second (one
// I and 29 P), and the decoder library at 720x480.
//
// The pictures are x264's Baseline coding of a test pattern at 720x480; the
// encoder's macroblock records are those pictures' records (from the decoder
// library and the DSP stand-in's unpacking), tiled to the larger sizes.
// Without an argument the program runs itself under callgrind once per
// measurement and prints the table: each row says whether its goal (at most
// 50 % of the budget for the encoder at 1280x720, 25 % for the decoder) is
// met; 1920x1080 is shown without a goal.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iav/cavlc/cavlc_enc.h"
#include "iav/cavlc/cavld.h"
#include "sim/dsp/dsp_cavld.h"
#include "tools/common/annexb.h"
#include "tools/common/read_file.h"
#include "tools/common/callgrind_count.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr double BUDGET = 216e6;  // instructions a second
constexpr int FRAMES = 30;        // one second: one I and 29 P pictures

using annexb::bitw;

// The header stream of a picture of w x h macroblocks: parameter sets and
// an IDR slice for the first, a P slice header for the others.
bytes header_stream(uint32_t w, uint32_t h, int n)
{
  bytes s = n == 0 ? annexb::baseline_parameter_sets(w, h, 40) : bytes();
  bitw sh;
  sh.ue(0);
  sh.ue(n == 0 ? 7 : 5);
  sh.ue(0);
  sh.put(4, uint32_t(n) & 15);
  if (n == 0) {
    sh.ue(0);      // idr_pic_id
    sh.put(2, 0);  // no_output_of_prior_pics, long_term_reference
  } else {
    sh.put(3, 0);  // override, reordering, adaptive marking
  }
  sh.ue(0);  // slice_qp_delta
  annexb::put_nal(s, n == 0 ? 0x65 : 0x41, sh);
  return s;
}

bytes read_file(const std::string &path)
{
  bytes b;
  read_whole_file(path.c_str(), &b);
  return b;
}

struct decoded {
  std::vector<bytes> pics;     // the x264 pictures
  std::vector<bytes> records;  // encode-direction records per picture
  std::vector<std::vector<uint32_t>> offsets;
};

int prepare(decoded &d, bool keep_records)
{
  std::string file = "/tmp/cavlc_bench_480p.264";
  std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30 -frames:v 30 -pix_fmt yuv420p "
      "-c:v libx264 -profile:v baseline -b:v 2500k -x264-params "
      "partitions=i4x4:bframes=0:slices=1:ref=1:keyint=30:threads=1 -f h264 " +
      file;
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "cavlc_bench: ffmpeg with libx264 could not make the pictures\n");
    return -1;
  }
  d.pics = annexb::pictures(read_file(file));
  if (d.pics.size() != FRAMES)
    return -1;
  if (!keep_records)
    return 0;
  static bytes work(CAVLD_WORK_SIZE), linear(CAVLD_LINEAR_SIZE);
  static std::vector<uint32_t> out(CAVLD_OUT_SIZE / 4);
  cavld_ctx_t *c = cavld_ctx();
  memset(c, 0, sizeof *c);
  c->work_mem = work.data();
  c->linear_buf = linear.data();
  c->out_buf = out.data();
  cavld_init();
  cavld_get_version();
  dspsim::cavld_recoder r;
  for (bytes p : d.pics) {
    c->read_pos = c->pic_start = p.data();
    c->pic_last = p.data() + p.size() - 1;
    if (cavld_decode_slice() < 0)
      return -1;
    bytes priv;
    for (uint32_t *w = c->out_buf; w < c->out_pos; ++w)
      priv.insert(priv.end(), {uint8_t(*w >> 24), uint8_t(*w >> 16), uint8_t(*w >> 8), uint8_t(*w)});
    bool eos = false;
    if (dspsim::cavld_unpack(r, priv.data(), priv.size(), &eos) < 0)
      return -1;
    d.records.push_back(r.mb);
    d.offsets.push_back(r.mb_offsets);
  }
  cavld_close();
  return 0;
}

int run_decoder(decoded &d)
{
  static bytes work(CAVLD_WORK_SIZE), linear(CAVLD_LINEAR_SIZE);
  static std::vector<uint32_t> out(CAVLD_OUT_SIZE / 4);
  std::vector<bytes> in = d.pics;
  cavld_ctx_t *c = cavld_ctx();
  memset(c, 0, sizeof *c);
  c->work_mem = work.data();
  c->linear_buf = linear.data();
  c->out_buf = out.data();
  CALLGRIND_TOGGLE_COLLECT;
  cavld_init();
  cavld_get_version();
  int bad = 0;
  for (bytes &p : in) {
    c->read_pos = c->pic_start = p.data();
    c->pic_last = p.data() + p.size() - 1;
    bad += cavld_decode_slice() < 0;
  }
  cavld_close();
  CALLGRIND_TOGGLE_COLLECT;
  return bad ? -1 : 0;
}

int run_encoder(decoded &d, uint32_t w, uint32_t h)
{
  // The rings: every picture's stream and tiled records.
  std::vector<bytes> hdr(FRAMES), mb(FRAMES);
  for (int n = 0; n < FRAMES; ++n) {
    hdr[size_t(n)] = header_stream(w, h, n);
    hdr[size_t(n)].resize(hdr[size_t(n)].size() + 64, 0);
    const bytes &rec = d.records[size_t(n)];
    const std::vector<uint32_t> &off = d.offsets[size_t(n)];
    bytes &m = mb[size_t(n)];
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        size_t k = (y % 30) * 45 + x % 45;
        size_t end = k + 1 < off.size() ? off[k + 1] : rec.size();
        m.insert(m.end(), rec.begin() + long(off[k]), rec.begin() + long(end));
      }
    m.resize(m.size() + 64, 0);
  }
  bytes out(8 << 20);
  static cavlc_enc_t enc;
  static cavlc_ctrl_t c;
  c = {};
  c.out_base = out.data();
  c.out_limit = out.data() + out.size() - 1;
  uint64_t total = 0;
  CALLGRIND_TOGGLE_COLLECT;
  for (int n = 0; n < FRAMES; ++n) {
    c.hdr_base = hdr[size_t(n)].data();
    c.hdr_limit = c.hdr_base + hdr[size_t(n)].size() - 1;
    c.mb_base = mb[size_t(n)].data();
    c.mb_limit = c.mb_base + mb[size_t(n)].size() - 1;
    if (n == 0)
      cavlc_enc_setup_on(&enc, &c);
    c.mb_rp = c.mb_base;
    c.out_wp = c.out_base;
    c.in_addr = c.hdr_base;
    c.in_size = uint32_t(hdr[size_t(n)].size());
    c.slot = 0;
    cavlc_enc_frame_on(&enc, &c);
    total += c.out_bytes;
    if (c.encode_error)
      break;
  }
  CALLGRIND_TOGGLE_COLLECT;
  if (c.encode_error) {
    fprintf(stderr, "cavlc_bench: the encoder refused a picture (error %#x)\n", c.encode_error);
    return -1;
  }
  fprintf(stderr, "cavlc_bench: %ux%u coded at %.0f kbit/s\n", w * 16, h * 16, double(total) * 8 / 1000);
  return 0;
}

// Runs one measurement under callgrind: the instructions counted, or -1.
double measure(const char *self, const char *what)
{
  return callgrind_count(std::string(self) + " " + what,
                         std::string("/tmp/cavlc_bench.") + what + ".callgrind", false);
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc > 1) {
    decoded d;
    bool dec = !strcmp(argv[1], "dec480");
    if (prepare(d, !dec) < 0)
      return 1;
    if (dec)
      return run_decoder(d) < 0;
    if (!strcmp(argv[1], "enc720"))
      return run_encoder(d, 80, 45) < 0;
    if (!strcmp(argv[1], "enc1080"))
      return run_encoder(d, 120, 68) < 0;
    return 2;
  }
  struct row {
    const char *what, *title;
    double goal;  // at most this share of the budget; 0: no goal
  } rows[] = {
      {"enc720", "encoder 1280x720 30 fps ", 0.50},
      {"enc1080", "encoder 1920x1080 30 fps", 0},  // shown, no goal
      {"dec480", "decoder 720x480 30 fps  ", 0.25},
  };
  printf("CAVLC coding, instructions per second of video (one I and 29 P pictures), budget %.0f M/s\n",
         BUDGET / 1e6);
  int res = 0, met = 0, goals = 0;
  for (const row &r : rows) {
    double n = measure(argv[0], r.what);
    if (n < 0) {
      printf("%s: no measurement (valgrind and ffmpeg with libx264 are needed)\n", r.title);
      res = 1;
      continue;
    }
    if (r.goal <= 0) {
      printf("%s: %7.1f M instructions/s, %5.1f %% of the budget (no goal)\n", r.title, n / 1e6,
             100 * n / BUDGET);
      continue;
    }
    bool ok = n / BUDGET <= r.goal;
    printf("%s: %7.1f M instructions/s, %5.1f %% of the budget, goal at most %.0f %%: %s\n", r.title, n / 1e6,
           100 * n / BUDGET, 100 * r.goal, ok ? "met" : "NOT met");
    goals += 1;
    met += ok;
  }
  if (!res)
    printf("%d of %d goals met\n", met, goals);
  return res;
}
