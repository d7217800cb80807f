// Calibrations measured on the stand-in's raw stills of the whole sensor.
// Lens shading: on a flat scene with shading on, the firmware's vignette
// calibration measures a 42 x 32 grid, and with the gains it computed
// applied through 0x2003 the still's corners come back to the centre's luma
// (Pillow on PNGs ffmpeg made of the pictures). Bad pixels: the firmware's
// detection finds exactly the injected defects, its mask packs and unpacks
// with the same count, and with its correction set-up applied numpy finds
// no defect of the raw dump off its neighbours.
#include "fake_arm.h"

#include <unistd.h>

#include <set>
#include <string>
#include <utility>

#include "mw/img/img_bpc.h"
#include "mw/img/img_vignette.h"
#include "sim/dsp/dsp_model.h"

using namespace fake_arm;

namespace {

constexpr uint32_t JBITS = 0xc1400000u, JBITS_LEN = 0x400000u;
constexpr uint32_t JINFO = 0xc0120000u, JINFO_LEN = 0x1000u;
constexpr uint32_t TABLES = 0xc1a00000u;                     // the four gain tables for the DSP
constexpr uint32_t MASK = 0xc1900000u, MASK2 = 0xc1b00000u;  // detected and unpacked masks
constexpr uint32_t SW = 2592, SH = 1944, MPITCH = SW / 8;

struct shot {
  std::vector<uint16_t> raw;  // 2592 x 1944
  std::vector<uint8_t> y;     // the still's 640 x 480 luma
};

// One still of the whole sensor: its raw picture and the luma of its main
// picture.
void capture(shot &s)
{
  memset(mem(JINFO), 0, JINFO_LEN);
  dsp_wire_jpeg_setup_t j{};
  j.code = DSP_CMD_JPEG_ENC_SETUP;
  j.bits_fifo_base = phys(JBITS), j.bits_fifo_limit = phys(JBITS + JBITS_LEN - 1);
  j.info_fifo_base = phys(JINFO), j.info_fifo_limit = phys(JINFO + JINFO_LEN - 1);
  dsp_wire_still_capture_t c = still_capture_cmd(1, 2592, 1944, JBITS, JINFO);
  send({bytes(j), bytes(c)});
  uint32_t raw = 0, y = 0, pitch = 0;
  for (const dsp_wire_enc_msg_t &m : watch(300)) {
    if (m.raw_pic_addr != 0xdeadbeefu && m.raw_pic_addr != 0)
      raw = m.raw_pic_addr | 0xc0000000u, pitch = m.raw_pic_pitch;
    if (m.encode_y_pic_addr != 0xdeadbeefu && m.encode_y_pic_addr != 0)
      y = m.encode_y_pic_addr | 0xc0000000u;
  }
  ASSERT_NE(raw, 0u);
  ASSERT_NE(y, 0u);
  ASSERT_EQ(pitch, 2592u * 2);
  s.raw.resize(2592 * 1944);
  memcpy(s.raw.data(), mem(raw), s.raw.size() * 2);
  s.y.resize(640 * 480);
  for (uint32_t r = 0; r < 480; r++)
    memcpy(&s.y[r * 640], mem(y + r * 640), 640);
}

// The DSP booted and a first still taken; false when none came.
bool boot_and_capture(shot &s)
{
  boot();
  wait_ms(40);
  capture(s);
  return !s.raw.empty();
}

// The luma as a PNG (ffmpeg from the plain grey samples).
std::string png(const std::vector<uint8_t> &y, const std::string &name)
{
  std::string base = std::string(TEST_BINARY_DIR) + "/" + name + "_" + std::to_string(getpid());
  FILE *f = fopen((base + ".gray").c_str(), "wb");
  fwrite(y.data(), 1, y.size(), f);
  fclose(f);
  sh("ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 640x480 -i " + base + ".gray " + base + ".png");
  unlink((base + ".gray").c_str());
  return base + ".png";
}

// Pillow: the mean luma of each corner's 24 x 24 pixels over the mean of
// the centre's, the lowest of the four.
double corner_ratio(const std::string &file)
{
  std::string py = "/usr/bin/python3 -c \"from PIL import Image\n"
                   "im = Image.open('" +
                   file +
                   "').convert('L'); w, h = im.size; n = 24\n"
                   "def m(x, y): b = list(im.crop((x, y, x + n, y + n)).getdata()); return sum(b) / len(b)\n"
                   "c = m(w // 2 - n // 2, h // 2 - n // 2)\n"
                   "print(min(m(x, y) for x in (0, w - n) for y in (0, h - n)) / c, c)\"";
  std::string out = sh(py);
  return out.empty() ? -1 : atof(out.c_str());
}

// A flat grey clip as the sensor's scene; its file name.
std::string flat_scene()
{
  std::string flat = std::string(TEST_BINARY_DIR) + "/flat_" + std::to_string(getpid()) + ".y4m";
  sh("ffmpeg -v error -y -f lavfi -i color=c=0xc8c8c8:s=320x240 -frames:v 1 -pix_fmt yuv420p " + flat);
  return flat;
}

// The worst distance of the defects from their neighbours in a raw dump
// (numpy), as a fraction of full scale; -1 when the script gave nothing.
double defect_residue(const std::vector<uint16_t> &raw, const std::string &listing, int *count)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/bpc_" + std::to_string(getpid()) + ".raw";
  FILE *f = fopen(file.c_str(), "wb");
  fwrite(raw.data(), 2, raw.size(), f);
  fclose(f);
  std::string out = sh("/usr/bin/python3 " TEST_SOURCE_DIR "/tests/sim/dsp/defect_residue.py " + file + " " +
                       std::to_string(SW) + " " + std::to_string(SH) + " " + std::to_string(SW) + " " +
                       listing);
  unlink(file.c_str());
  double worst = -1;
  if (sscanf(out.c_str(), "%d %lf", count, &worst) != 2)
    return -1;
  return worst;
}

}  // namespace

TEST(DspCalib, BadPixelsDetectedPackedAndCorrectedFromTheRawStill)
{
  std::string flat = flat_scene();
  ASSERT_EQ(dsp_model_set_sensor(flat.c_str()), 0);
  dsp_model_scene_ev(384);
  ASSERT_EQ(dsp_model_sensor_defects(200, 11), 0);
  std::set<std::pair<uint32_t, uint32_t>> injected, found;
  uint32_t x, y, v;
  for (uint32_t i = 0; dsp_model_sensor_defect_get(i, &x, &y, &v) == 0; i++)
    injected.insert({x, y});
  int detected = -1;
  uint32_t packed_count = 0, unpacked_count = 0, unpacked_len = 0;
  bool same_mask = false;
  static uint8_t packed[71680];
  shot before, after;
  EXPECT_EQ(board_fixture::run([&] {
              if (!boot_and_capture(before))
                return;
              // Detection over the whole sensor into the mask (level 0: the
              // geometry, correction off).
              memset(mem(MASK), 0, MPITCH * SH);
              (void)img_bpc_correction_setup(0, MASK, MPITCH, SW, SH);
              img_bpc_thresh_t t{2, 300, 300, 0, 0, 0};
              detected = img_bpc_detect_frame(before.raw.data(), &t);
              for (uint32_t yy = 0; yy < SH; yy++)
                for (uint32_t b = 0; b < MPITCH; b++)
                  for (uint32_t k = 0; mem(MASK)[yy * MPITCH + b] && k < 8; k++)
                    if (mem(MASK)[yy * MPITCH + b] >> k & 1)
                      found.insert({8 * b + k, yy});
              // Packed into the stored area's capacity and back.
              uint32_t len = sizeof packed;
              packed_count = img_bpc_pack(mem(MASK), SW * SH, packed, &len);
              memset(mem(MASK2), 0xff, MPITCH * SH);
              unpacked_len = MPITCH * SH;
              unpacked_count = img_bpc_unpack(packed, len, mem(MASK2), &unpacked_len);
              same_mask = memcmp(mem(MASK), mem(MASK2), MPITCH * SH) == 0;
              // The correction at level 3 with the unpacked mask.
              (void)img_bpc_correction_setup(3, MASK2, MPITCH, SW, SH);
              const img_bpc_setup_t &s = img_bpc_setup;
              dsp_wire_bad_pixel_t b{};
              b.code = DSP_CMD_BAD_PIXEL;
              b.enable = s.enable, b.mode = s.mode;
              b.mask_addr = phys(s.input_addr), b.pitch = s.pitch, b.buf_size = s.buf_size;
              b.width = s.width, b.height = s.height;
              send({bytes(b)});
              wait_ms(40);
              capture(after);
            }),
            BOARD_STOP_POWER_OFF);
  (void)dsp_model_set_sensor_defects(nullptr);
  dsp_model_scene_off();
  (void)dsp_model_set_sensor(nullptr);
  unlink(flat.c_str());
  EXPECT_EQ(detected, 200);
  EXPECT_TRUE(found == injected) << found.size() << " found";
  EXPECT_EQ(packed_count, 200u);
  EXPECT_EQ(unpacked_count, 200u);
  EXPECT_EQ(unpacked_len, MPITCH * SH);
  EXPECT_TRUE(same_mask);
  ASSERT_FALSE(after.raw.empty());
  std::string listing = std::string(TEST_BINARY_DIR) + "/bpc_list_" + std::to_string(getpid()) + ".txt";
  FILE *f = fopen(listing.c_str(), "w");
  for (const auto &p : injected)
    fprintf(f, "%u %u\n", p.first, p.second);
  fclose(f);
  int n0 = 0, n1 = 0;
  double r0 = defect_residue(before.raw, listing, &n0), r1 = defect_residue(after.raw, listing, &n1);
  unlink(listing.c_str());
  EXPECT_GT(n1, 190);
  EXPECT_GT(r0, 0.5) << "the defects stand out without correction";
  EXPECT_GE(r1, 0);
  EXPECT_LE(r1, 0.02) << "each corrected defect within 2 % of full scale of its neighbours";
}

TEST(DspCalib, VignetteCalibrationOnAFlatSceneFlattensTheCorners)
{
  std::string flat = flat_scene();
  ASSERT_EQ(dsp_model_set_sensor(flat.c_str()), 0);
  dsp_model_set_shading(1);
  dsp_model_scene_ev(384);  // the flat grey well inside the raw's range
  static vig_work_t work;
  static vig_cal_out_t out;
  vig_cal_req_t q{};
  q.compensate_ratio = 1024, q.lookup_shift = 1;
  shot before, after;
  int rc = -2;
  EXPECT_EQ(
      board_fixture::run([&] {
        if (!boot_and_capture(before))
          return;
        rc = img_vig_measure(before.raw.data(), 2592, 1944, 2592 * 2, &q, &work);
        img_vig_fill_output(&q, &work, 2, &out);
        // The tables where the DSP reads them, 20 points a row: the
        // 42 x 32 grid of 64-pixel tiles at every fourth point with
        // its last, 12 x 9 points 256 pixels apart over the picture
        // (the whole array).
        dsp_wire_vignette_t v{};
        v.code = DSP_CMD_VIGNETTE;
        v.enable = 1, v.tile_size = VIG_TILE_256, v.tiles_h = 12, v.tiles_v = 9;
        v.lookup_shift = out.lookup_shift;
        auto at = [](uint32_t k, uint32_t n, uint32_t fine) { return k + 1 == n ? fine - 1 : 4 * k; };
        const uint8_t *t[4] = {out.r, out.ge, out.go, out.b};
        for (uint32_t i = 0; i < 4; i++) {
          uint8_t *d = mem(TABLES + i * VIG_DSP_TABLE);
          memset(d, 0x80, VIG_DSP_TABLE);
          for (uint32_t j = 0; j < 9; j++)
            for (uint32_t x = 0; x < 12; x++)
              d[j * VIG_DSP_ROW + x] = t[i][at(j, 9, out.tiles_v) * out.tiles_h + at(x, 12, out.tiles_h)];
          v.table[i] = phys(TABLES + i * VIG_DSP_TABLE);
        }
        send({bytes(v)});
        wait_ms(40);
        capture(after);
      }),
      BOARD_STOP_POWER_OFF);
  dsp_model_set_shading(0);
  dsp_model_scene_off();
  (void)dsp_model_set_sensor(nullptr);
  unlink(flat.c_str());
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(q.tiles_h, 42);
  EXPECT_EQ(q.tiles_v, 32);
  // Half the light at the corners: a ratio of about 2.
  EXPECT_GT(q.max_ratio, 1900);
  EXPECT_LT(q.max_ratio, 2100);
  ASSERT_FALSE(after.y.empty());
  std::string a = png(before.y, "shading_before"), b = png(after.y, "shading_after");
  double ra = corner_ratio(a), rb = corner_ratio(b);
  EXPECT_LT(ra, 0.7) << "the shading shows without compensation";
  EXPECT_GT(rb, 0.97) << "corners within 3 % of the centre";
  EXPECT_LT(rb, 1.03);
  unlink(a.c_str());
  unlink(b.c_str());
}
