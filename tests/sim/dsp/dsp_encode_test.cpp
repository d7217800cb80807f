#include "fake_arm.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "sim/dsp/dsp_model.h"

using namespace fake_arm;

namespace {

struct recording {
  std::vector<dsp_wire_desc_t> descs;  // in ring order, the end descriptor last
  std::string file;                    // Annex B
  std::vector<uint32_t> totals;        // total_pic_encoded_h264_mode per message
};

// Reads the descriptors the DSP wrote since slot `from` and appends their
// pictures to the file, the way the video bit-stream object consumes them.
void drain(recording &r, uint32_t &slot, FILE *f)
{
  for (;;) {
    dsp_wire_desc_t d;
    memcpy(&d, mem(INFO + slot * 16), 16);
    if (d.info == 0)
      return;
    r.descs.push_back(d);
    memset(mem(INFO + slot * 16), 0, 16);  // consumed
    slot = (slot + 1) % (INFO_LEN / 16);
    if (d.frame_no == DSP_WIRE_EOS_FRAME)
      return;
    uint32_t a = d.addr | 0xc0000000u, size = d.info >> 8;
    for (uint32_t i = 0; i < size; i++) {
      uint32_t p = a + i;
      if (p > BITS + BITS_LEN - 1)
        p -= BITS_LEN;
      fputc(*mem(p), f);
    }
  }
}

// A recording through the registers and DRAM: preprocessing, setup, encode,
// seconds of virtual time, stop with a flush.
recording record(uint16_t w, uint16_t h, uint8_t M, uint8_t N, uint32_t idr, uint32_t rate, uint32_t seconds,
                 const char *name, std::function<void()> faults = {})
{
  recording r;
  r.file = std::string(TEST_BINARY_DIR) + "/" + name;
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              if (faults)
                faults();
              wait_ms(40);
              dsp_wire_h264_encode_t e{};
              e.code = DSP_CMD_H264_ENCODE;
              e.vui_flags = DSP_VUI_ENABLE | DSP_VUI_ASPECT | DSP_VUI_VIDEO_SIGNAL | DSP_VUI_COLOUR;
              e.aspect_ratio_idc = 1;
              e.video_format = 5;
              e.colour_primaries = 1, e.transfer_characteristics = 1, e.matrix_coefficients = 1;
              send({bytes(preproc(w, h)), bytes(h264_setup(M, N, idr, rate)), bytes(e)});
              FILE *f = fopen(r.file.c_str(), "wb");
              uint32_t slot = 0;
              uint32_t last_msg = 0xffffffffu;
              vtime_t end = vcpu_now() + seconds * VTIME_S;
              while (vcpu_now() < end) {
                wait_ms(5);
                drain(r, slot, f);
                dsp_wire_enc_msg_t m = latest();
                if (m.msg_number != last_msg) {
                  last_msg = m.msg_number;
                  r.totals.push_back(m.total_pic_encoded_h264_mode);
                }
              }
              dsp_wire_h264_stop_t s{DSP_CMD_H264_STOP, 1};
              send({bytes(s)});
              for (int i = 0; i < 40 && (r.descs.empty() || r.descs.back().frame_no != DSP_WIRE_EOS_FRAME);
                   i++) {
                wait_ms(10);
                drain(r, slot, f);
              }
              wait_ms(70);
              EXPECT_EQ(latest().state, 0u);
              fclose(f);
            }),
            BOARD_STOP_POWER_OFF);
  return r;
}

// The value trace_headers prints for a syntax element ("name ... = v"), or -1.
int header_value(const std::string &trace, const char *name)
{
  size_t at = trace.find(name);
  if (at == std::string::npos)
    return -1;
  size_t eq = trace.find("= ", at), nl = trace.find('\n', at);
  if (eq == std::string::npos || eq > nl)
    return -1;
  return atoi(trace.c_str() + eq + 2);
}

char type_letter(uint32_t info)
{
  switch (info & 7) {
  case DSP_FT_IDR:
  case DSP_FT_I: return 'I';
  case DSP_FT_P: return 'P';
  default: return 'B';
  }
}

TEST(DspEncode, RecordingIsHighProfileCabacWithTheDescriptorsFrameTypes)
{
  recording r = record(320, 176, 3, 12, 2, 1000000, 2, "dsp_encode.h264");
  ASSERT_GE(r.descs.size(), 2u);
  const dsp_wire_desc_t &eos = r.descs.back();
  EXPECT_EQ(eos.frame_no, DSP_WIRE_EOS_FRAME);
  EXPECT_EQ(eos.addr, DSP_WIRE_EOS_ADDR);
  EXPECT_EQ(eos.info, DSP_WIRE_EOS_INFO);
  r.descs.pop_back();
  EXPECT_EQ(eos.pts, std::max_element(r.descs.begin(), r.descs.end(), [](auto &a, auto &b) {
                       return a.frame_no < b.frame_no;
                     })->pts);
  // Two seconds at 30000/1001: 60 pictures, all flushed at the stop.
  EXPECT_NEAR(double(r.descs.size()), 60.0, 1.0);
  // The first message of the run reports 0; totals never go back.
  ASSERT_FALSE(r.totals.empty());
  for (size_t i = 1; i < r.totals.size(); i++)
    EXPECT_GE(r.totals[i], r.totals[i - 1]);

  // Pictures start 32-byte aligned; frame numbers count in decode order.
  for (size_t i = 0; i < r.descs.size(); i++) {
    EXPECT_EQ(r.descs[i].addr % 32, 0u);
    EXPECT_EQ(r.descs[i].frame_no, uint32_t(i));
  }
  EXPECT_EQ(r.descs[0].info & 7, DSP_FT_IDR);

  EXPECT_EQ(sh("ffmpeg -v error -xerror -err_detect explode -i " + r.file + " -f null - 2>&1"), "");
  std::string info = sh("ffprobe -v error -select_streams v -show_entries stream=profile,width,height "
                        "-of default=nw=1 " +
                        r.file);
  EXPECT_NE(info.find("profile=High"), std::string::npos) << info;
  EXPECT_NE(info.find("width=320"), std::string::npos) << info;
  EXPECT_NE(info.find("height=176"), std::string::npos) << info;
  std::string hdr = sh("ffmpeg -v trace -i " + r.file +
                       " -c copy -bsf:v trace_headers -f null - 2>&1 "
                       "| grep -E 'entropy_coding_mode_flag|aspect_ratio_idc|colour_primaries' | sort -u");
  EXPECT_EQ(header_value(hdr, "entropy_coding_mode_flag"), 1) << hdr;  // CABAC
  EXPECT_EQ(header_value(hdr, "aspect_ratio_idc"), 1) << hdr;          // the VUI asked for
  EXPECT_EQ(header_value(hdr, "colour_primaries"), 1) << hdr;

  // Frame types: ffprobe's display order against the descriptors sorted by PTS.
  std::string types = sh("ffprobe -v error -select_streams v -show_entries frame=pict_type "
                         "-of csv=p=0 " +
                         r.file + " | tr -d '\\n'");
  std::vector<dsp_wire_desc_t> by_pts = r.descs;
  std::stable_sort(by_pts.begin(), by_pts.end(), [](auto &a, auto &b) { return a.pts < b.pts; });
  std::string expect;
  for (auto &d : by_pts)
    expect += type_letter(d.info);
  EXPECT_EQ(types, expect);
  // M = 3: B pictures between the references; I every 12, IDR every 24.
  EXPECT_NE(expect.find("PBB"), std::string::npos) << expect;
  EXPECT_EQ(expect[12], 'I') << expect;
  EXPECT_EQ(by_pts[24].info & 7, DSP_FT_IDR);
  // PTS on the 90 kHz display grid.
  EXPECT_EQ(by_pts[3].pts, 3u * 3003u);
}

TEST(DspEncode, BurstPadsOnePictureAndNoEosLeavesTheEndOut)
{
  recording normal = record(64, 48, 1, 30, 1, 200000, 1, "dsp_plain.h264");
  recording r = record(64, 48, 1, 30, 1, 200000, 1, "dsp_burst.h264", [] {
    EXPECT_EQ(dsp_test::fault("burst", "5000"), 0);
    EXPECT_EQ(dsp_test::fault("no-eos", "on"), 0);
  });
  ASSERT_FALSE(r.descs.empty());
  EXPECT_NE(r.descs.back().frame_no, DSP_WIRE_EOS_FRAME);
  EXPECT_EQ(normal.descs.back().frame_no, DSP_WIRE_EOS_FRAME);
  uint32_t first = r.descs[0].info >> 8, plain = normal.descs[0].info >> 8;
  EXPECT_EQ(first, plain + 5000);  // deterministic: the same picture, padded
  EXPECT_EQ(sh("ffmpeg -v error -xerror -i " + r.file + " -f null - 2>&1"), "");
}

// An OSD area of 64 x 32 at (32, 16) with its own luma, neutral chroma and
// full alpha: the encoded pictures carry it there (ffmpeg's decode of the
// first picture, cropped, against the area's luma by ImageMagick's PSNR),
// and a recording without it does not.
TEST(DspEncode, AnOsdBlendAreaIsInTheEncodedPictures)
{
  constexpr uint32_t Y = 0xc2000000u, UV = 0xc2010000u, A = 0xc2020000u, W = 64, H = 32;
  std::string pgm = std::string(TEST_BINARY_DIR) + "/dsp_blend_area.pgm";
  FILE *f = fopen(pgm.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fprintf(f, "P5 %u %u 255\n", W, H);
  std::vector<uint8_t> luma(W * H);
  for (uint32_t r = 0; r < H; r++)
    for (uint32_t c = 0; c < W; c++)
      luma[r * W + c] = ((r / 8 + c / 8) % 2) ? 235 : 16;  // 8 x 8 squares
  fwrite(luma.data(), 1, luma.size(), f);
  fclose(f);
  auto blended = [&] {
    memcpy(mem(Y), luma.data(), luma.size());
    memset(mem(UV), 0x80, W * H / 2);
    memset(mem(A), 0xff, W * H);
    dsp_wire_osd_blend_t b{};
    b.code = DSP_CMD_OSD_BLEND;
    b.enable = 1;
    b.osd_addr_y = Y, b.osd_addr_uv = UV, b.alpha_addr_y = A;
    b.osd_width = W, b.osd_pitch = W, b.osd_height = H, b.osd_start_x = 32, b.osd_start_y = 16;
    send({bytes(b)});
    wait_ms(40);
  };
  recording with = record(320, 176, 1, 30, 1, 2000000, 1, "dsp_blend.h264", blended);
  recording without = record(320, 176, 1, 30, 1, 2000000, 1, "dsp_noblend.h264");
  auto psnr = [&](const recording &r) {
    std::string crop = r.file + ".area.pgm";
    std::string err = sh("ffmpeg -v error -y -i " + r.file +
                         " -frames:v 1 -vf crop=64:32:32:16,extractplanes=y -f image2 -c:v pgm " + crop +
                         " 2>&1");
    EXPECT_EQ(err, "");
    std::string out = sh("compare -metric PSNR " + pgm + " " + crop + " null: 2>&1");
    return atof(out.c_str());
  };
  double in_area = psnr(with), none = psnr(without);
  EXPECT_GE(in_area, 30.0) << "the area in the encoded picture";
  EXPECT_LT(none, 15.0) << "without the area the picture has none of it";
}

}  // namespace
