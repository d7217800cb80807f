// The vignette calibration's dump files on the card: the raw frame and the
// Y and UV planes before, the same after a second capture with the new
// tables in force, the four gain tables in binary and as text. mtools
// takes them off the card and numpy reads them.
#include <stdio.h>

#include <vector>

#include "mw/img/board/board_preview.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_vignette.h"
#include "platform/kernel/itron.h"

namespace {

// The numbers of a text table: a line a grid row, values ended by tabs.
std::vector<std::vector<int>> text_table(const std::string &path)
{
  std::vector<std::vector<int>> rows;
  FILE *f = fopen(path.c_str(), "r");
  if (!f)
    return rows;
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    std::vector<int> row;
    for (char *p = line; *p && *p != '\n';) {
      char *end = nullptr;
      long v = strtol(p, &end, 10);
      if (end == p || *end != '\t')
        break;
      row.push_back(int(v));
      p = end + 1;
    }
    rows.push_back(row);
  }
  fclose(f);
  return rows;
}

}  // namespace

// Every dump of one calibration with all six bits set: the raw frames of
// 2592 x 1944 16-bit samples, the planes of a byte a pixel, the binary
// tables of 42 x 32 gains equal to the output record's; the text tables
// hold the working gains of the calibration's channels, which the output
// record's tables take by the sensor's Bayer pattern (B G / G R: its R
// table from the calibration's P11, its B table from P00).
TEST(VignetteDumpBoard, EveryDumpOfTheSaveFlagsLandsOnTheCard)
{
  std::string img = mmgrtest::card_with_dir(), clip = imgdisk::tmp_name("vigdump.y4m"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i color=c=0xa0a0a0:s=640x360:r=30 -frames:v 2 "
                        "-pix_fmt yuv420p " +
                            clip,
                        &out),
            0)
      << out;
  static vig_cal_out_t table;
  vig_cal_req_t req{};
  int cal = -9;
  imgboard::on_board(
      img, clip,
      [&] {
        EXPECT_EQ(imgboard::enter_preview(640, 368), 0);
        EXPECT_EQ(imgboard::raw_still_size(), 0);
        dsp_model_set_shading(1);
        (void)dly_tsk(1500);
        req.compensate_ratio = 1024;
        req.lookup_shift = 1;
        req.save_flags = 0x3f;
        req.out_addr = uint32_t(uintptr_t(&table));
        cal = vexa_img_cal_vignette(&req);
        (void)mw_rec_transit(STM_IDLE, imgboard::AV_WAIT);
      },
      [&](const sdsys::result &b) {
        EXPECT_NE(b.ring.find("rawfn: D:\\vigcal_before_"), std::string::npos);
        EXPECT_NE(b.ring.find("rawfn: D:\\vigcal_after_"), std::string::npos);
      },
      240);
  dsp_model_set_shading(0);
  ASSERT_EQ(cal, 0);
  ASSERT_EQ(req.tiles_h, 42);
  ASSERT_EQ(req.tiles_v, 32);
  // The run's number: the one of its before-frame.
  ASSERT_EQ(imgdisk::sh("mdir -b -i " + img + " ::/", &out), 0) << out;
  size_t at = out.find("vigcal_before_");
  ASSERT_NE(at, std::string::npos) << out;
  std::string run = out.substr(at + 14, out.find('.', at) - at - 14);
  struct want {
    const char *name;
    long size;
  } files[] = {
      {"before_%s.raw", 2592L * 1944 * 2}, {"before_%s.y", 2592L * 1944}, {"before_%s.uv", 2592L * 1944},
      {"after_%s.raw", 2592L * 1944 * 2},  {"after_%s.y", 2592L * 1944},  {"after_%s.uv", 2592L * 1944},
      {"gain_R_%s.bin", 42 * 32},          {"gain_B_%s.bin", 42 * 32},    {"gain_Ge_%s.bin", 42 * 32},
      {"gain_Go_%s.bin", 42 * 32},
  };
  std::vector<std::string> local;
  for (const want &w : files) {
    char name[64];
    snprintf(name, sizeof name, w.name, run.c_str());
    std::string host = imgdisk::tmp_name(name);
    local.push_back(host);
    EXPECT_EQ(imgdisk::sh("mcopy -o -i " + img + " ::/vigcal_" + name + " " + host, &out), 0) << name << out;
    FILE *f = fopen(host.c_str(), "rb");
    long size = -1;
    if (f) {
      fseek(f, 0, SEEK_END);
      size = ftell(f);
      fclose(f);
    }
    EXPECT_EQ(size, w.size) << name;
  }
  // numpy: the binary R table is the output record's.
  std::string r_bin = local[6];
  FILE *f = fopen(r_bin.c_str(), "rb");
  std::vector<uint8_t> r(42 * 32);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fread(r.data(), 1, r.size(), f), r.size());
  fclose(f);
  EXPECT_EQ(memcmp(r.data(), table.r, r.size()), 0);
  ASSERT_EQ(imgdisk::sh("/usr/bin/python3 -c \"import sys, numpy as np\n"
                        "t = np.fromfile(sys.argv[1], np.uint8).reshape(32, 42)\n"
                        "print(int(t.min()), int(t.max()), int(t[16, 21]), int(t[0, 0]))\" " +
                            r_bin,
                        &out),
            0);
  int lo = 0, hi = 0, centre = 0, corner = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%d %d %d %d", &lo, &hi, &centre, &corner), 4) << out;
  EXPECT_NEAR(centre, 128, 4) << "unity at the centre";
  EXPECT_GT(corner, 200) << "about twice in the corner";
  // The text tables: the working gains, P11's equal to the R table.
  char name[64];
  snprintf(name, sizeof name, "gain_Go_%s.txt", run.c_str());
  std::string go = imgdisk::tmp_name(name);
  EXPECT_EQ(imgdisk::sh("mcopy -o -i " + img + " ::/vigcal_" + std::string(name) + " " + go, &out), 0) << out;
  std::vector<std::vector<int>> rows = text_table(go);
  ASSERT_EQ(rows.size(), 32u);
  for (size_t j = 0; j < rows.size(); j++) {
    ASSERT_EQ(rows[j].size(), 42u) << "row " << j;
    for (size_t i = 0; i < 42; i++)
      ASSERT_EQ(rows[j][i], table.r[j * 42 + i]) << i << "," << j;
  }
  local.push_back(go);
  for (const std::string &p : local)
    unlink(p.c_str());
  unlink(img.c_str());
  unlink(clip.c_str());
}
