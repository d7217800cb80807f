// A CAVLC recording on the board's own DSP, driven through the operation
// API: the DSP's front half leaves header NAL units and macroblock records,
// the CAVLC task codes them into the video object, and the object's pictures
// written out as Annex B are checked with ffmpeg and ffprobe against what the
// DSP decided and reconstructed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "iav/iav_cavlc_task.h"
#include "iav_fixture.h"
#include "iav/status/iav_status.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"

using namespace iavfix;

namespace {

constexpr uint32_t RECORD_RING = 0x400000;

struct request {
  uint16_t w, h;     // picture size; 1080 is coded as 1088 and cropped
  uint32_t bitrate;  // bits per second
  uint32_t ms;       // virtual time to record
  bool wraps;        // the pictures' records pass the record ring's end
  std::string file;
};

struct recording {
  std::vector<uint32_t> sizes;  // coded bytes of each picture, in order
  std::vector<uint8_t> types;   // descriptor frame types
  std::vector<std::vector<uint8_t>> pics;
  bool eos = false;
  vtime_t recorded = 0;
  std::vector<dsp_test::cavlc_picture> dsp;  // the front half's pictures
};

recording record(const request &q)
{
  recording r;
  EXPECT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        uint32_t obj = iavobj_create(0x600000, 0x4000);
        ASSERT_NE(obj, 0u) << ring_text();
        // The two rings the DSP fills for the CAVLC task.
        ASSERT_EQ(pjpeg_mem_alloc(RECORD_RING, 0x10000), 0) << ring_text();
        cavlc_ctrl_t *c = cavlc_encode_init(nullptr);
        cavlc_encode_setup(obj);

        uint16_t coded_h = uint16_t((q.h + 15) & ~15);
        static video_preproc_t pre;
        pre = {};
        pre.vin_frame_rate = 0;  // 30000/1001
        pre.vidcap_w = pre.main_w = pre.encode_w = pre.preview_w = q.w;
        pre.vidcap_h = pre.main_h = pre.encode_h = pre.preview_h = coded_h;
        ASSERT_EQ(set_video_preproc(&pre), 0);

        h264_enc_setup_t setup{};
        setup.mode = 1;
        setup.M = 1;
        setup.N = 30;
        setup.idr_interval = 1;
        setup.average_bitrate = q.bitrate;
        setup.rate_control = 1;
        setup.custom_level_idc = 40;
        setup.bits_obj = obj;
        setup.cavlc_ctrl = uint32_t(uintptr_t(c));
        ASSERT_EQ(start_h264_encode_setup(&setup, 1), 0) << ring_text();
        h264_enc_t enc{};
        enc.num_ref_frame = 1;
        if (coded_h != q.h) {
          enc.frame_cropping_flag = 1;
          enc.frame_crop_bottom_offset = uint16_t((coded_h - q.h) / 2);
        }
        ASSERT_EQ(start_h264_encode(&enc, 1), 0) << ring_text();

        FILE *f = fopen(q.file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        r.recorded = encode_for(obj, q.ms, r.eos, [&](const bits_info_t &d, std::vector<uint8_t> &pic) {
          fwrite(pic.data(), 1, pic.size(), f);
          r.sizes.push_back(uint32_t(pic.size()));
          r.types.push_back(uint8_t(d.size_type & 0xff));
          r.pics.push_back(std::move(pic));
        });
        fclose(f);
        (void)dly_tsk(100);
        EXPECT_EQ(cavlc_stats.dropped, 0u);
        r.dsp = dsp_test::cavlc_pictures();
        pjpeg_mem_release();
      },
      true, true));
  return r;
}

// A header value of every slice, or of the parameter sets, in stream order,
// as ffmpeg's header trace prints them ("name bits = v").
std::vector<int> traced(const std::string &file, const char *name)
{
  std::string out = shell::output("ffmpeg -v trace -i " + file +
                                  " -c copy -bsf:v trace_headers -f null - 2>&1 | grep -E '\\] +[0-9]+ +" +
                                  name + " +[01]+ = ' | sed 's/.* = //'");
  std::vector<int> v;
  std::istringstream in(out);
  for (int x; in >> x;)
    v.push_back(x);
  return v;
}

void check(const request &q, const recording &r)
{
  const std::string &file = q.file;
  ASSERT_TRUE(r.eos) << "no end of stream";
  ASSERT_FALSE(r.sizes.empty());
  size_t n = r.sizes.size();
  double periods = double(r.recorded) * 30000.0 / 1001.0 / double(VTIME_S);
  EXPECT_NEAR(double(n), periods, 2.0);
  ASSERT_EQ(r.dsp.size(), n) << "pictures the DSP coded";

  EXPECT_EQ(shell::output("ffmpeg -v error -xerror -err_detect explode -i " + file + " -f null - 2>&1"), "");
  std::string info = shell::output(
      "ffprobe -v error -select_streams v -show_entries stream=profile,width,height,has_b_frames,nb_read_frames "
      "-count_frames -of default=nw=1 " +
      file);
  EXPECT_NE(info.find("Baseline\n"), std::string::npos) << info;
  EXPECT_NE(info.find("width=" + std::to_string(q.w) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("height=" + std::to_string(q.h) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("has_b_frames=0\n"), std::string::npos) << info;
  EXPECT_NE(info.find("nb_read_frames=" + std::to_string(n) + "\n"), std::string::npos) << info;
  std::string want;
  for (uint8_t t : r.types)
    want += t == 3 ? 'P' : 'I';
  EXPECT_EQ(want.substr(0, 1), "I");
  EXPECT_EQ(shell::output("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 " +
                          file + " | tr -d '\\n'"),
            want);

  // The decoder's pictures are the DSP's own reconstructions, made of
  // macroblocks of every kind.
  uint32_t kinds[5] = {};
  for (const auto &p : r.dsp)
    for (int k = 0; k < 5; k++)
      kinds[k] += p.kinds[k];
  for (int k = 0; k < 5; k++)
    EXPECT_GT(kinds[k], 0u) << "macroblock kind " << k;
  std::string md5s = shell::output(
      "ffmpeg -v error -i " + file +
      " -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $6}' | tr -d ' '");
  std::string own;
  for (const auto &p : r.dsp)
    own += p.md5 + "\n";
  EXPECT_EQ(md5s, own);

  // Each coded picture begins with the DSP's header bytes (all but the last,
  // which the slice data completes), and the headers hold what it decided.
  int coded_pics = 0;
  for (size_t i = 0; i < n; i++) {
    const std::vector<uint8_t> &h = r.dsp[i].header;
    ASSERT_GT(r.pics[i].size(), h.size()) << i;
    coded_pics += std::equal(h.begin(), h.end() - 1, r.pics[i].begin());
  }
  EXPECT_EQ(coded_pics, int(n));
  std::vector<int> qp_delta = traced(file, "slice_qp_delta"),
                   deblock = traced(file, "disable_deblocking_filter_idc");
  std::vector<int> frame_num = traced(file, "frame_num"), slice_type = traced(file, "slice_type");
  ASSERT_EQ(qp_delta.size(), n);
  ASSERT_EQ(frame_num.size(), n);
  ASSERT_EQ(slice_type.size(), n);
  uint32_t fn = 0;
  for (size_t i = 0; i < n; i++) {
    EXPECT_EQ(qp_delta[i], r.dsp[i].qp - 26) << i;
    EXPECT_EQ(slice_type[i], r.types[i] == 3 ? 5 : 7) << i;
    fn = r.types[i] == 1 ? 0 : fn;
    EXPECT_EQ(frame_num[i], int(fn % 16)) << i;
    fn++;
  }
  EXPECT_EQ(deblock, std::vector<int>(n, 1));
  // Parameter sets on every I picture (the trace shows the first pair once
  // more, from the stream's extradata).
  size_t sets = size_t(std::count_if(r.types.begin(), r.types.end(), [](uint8_t t) { return t != 3; })) + 1;
  const std::pair<const char *, int> fields[] = {{"profile_idc", 66},
                                                 {"pic_order_cnt_type", 2},
                                                 {"max_num_ref_frames", 1},
                                                 {"entropy_coding_mode_flag", 0},
                                                 {"deblocking_filter_control_present_flag", 1},
                                                 {"pic_width_in_mbs_minus1", (q.w + 15) / 16 - 1},
                                                 {"pic_height_in_map_units_minus1", (q.h + 15) / 16 - 1},
                                                 {"frame_cropping_flag", q.h % 16 ? 1 : 0}};
  for (const auto &[name, v] : fields)
    EXPECT_EQ(traced(file, name), std::vector<int>(sets, v)) << name;
  if (q.h % 16) {
    EXPECT_EQ(traced(file, "frame_crop_bottom_offset"), std::vector<int>(sets, (16 - q.h % 16) / 2));
  }

  // The results reports carried every picture's coded size back, and the QP
  // they steered keeps the rate near the one asked for once settled.
  uint64_t late = 0, records = 0;
  for (size_t i = 0; i < n; i++) {
    records += (r.dsp[i].record_bytes + 31) & ~31u;
    EXPECT_EQ(r.dsp[i].reported_bits, r.sizes[i] * 8) << i;
    if (i >= n / 2)
      late += r.sizes[i];
  }
  EXPECT_GT(records, q.wraps ? RECORD_RING : 0u) << "the record ring wrapped";
  double rate = double(late) * 8.0 / (double(n - n / 2) * 1001.0 / 30000.0);
  EXPECT_NEAR(rate / q.bitrate, 1.0, 0.3) << rate << " bit/s in the second half";
}

}  // namespace

TEST(CavlcBoardEncode, RecordingsAt720pAnd1080pDecodeToTheDspsOwnPictures)
{
  request q720 = {1280, 720, 4000000, 2000, false, std::string(TEST_BINARY_DIR) + "/cavlc_720p.h264"};
  recording r720 = record(q720);
  check(q720, r720);
  request q1080 = {1920, 1080, 8000000, 2000, true, std::string(TEST_BINARY_DIR) + "/cavlc_1080p.h264"};
  recording r1080 = record(q1080);
  check(q1080, r1080);
}
