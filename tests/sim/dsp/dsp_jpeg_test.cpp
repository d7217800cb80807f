// JPEG encoding: a still capture's steps and pictures, Motion-JPEG at its
// frame-rate control, and a picture in video; the files are checked with
// ffprobe and ffmpeg, the quantisation tables byte for byte.
#include "fake_arm.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "sim/dsp/dsp_model.h"

using namespace fake_arm;

namespace {

constexpr uint32_t JBITS = 0xc1400000u;
constexpr uint32_t JBITS_LEN = 0x400000u;
constexpr uint32_t JINFO = 0xc0120000u;
constexpr uint32_t JINFO_LEN = 0x1000u;
constexpr uint32_t QUANT = 0xc0130000u;

dsp_wire_jpeg_setup_t jpeg_setup(uint8_t chroma_format, bool with_quant)
{
  dsp_wire_jpeg_setup_t s{};
  s.code = DSP_CMD_JPEG_ENC_SETUP;
  s.chroma_format = chroma_format;
  s.bits_fifo_base = phys(JBITS), s.bits_fifo_limit = phys(JBITS + JBITS_LEN - 1);
  s.info_fifo_base = phys(JINFO), s.info_fifo_limit = phys(JINFO + JINFO_LEN - 1);
  s.quant_matrix_addr = with_quant ? phys(QUANT) : 0;
  return s;
}

// The quantiser values the tests hand over: luma then chroma, natural order.
uint8_t quant_value(int table, int i) { return uint8_t(table ? 20 + i : 2 + (i % 8) + 3 * (i / 8)); }

// Descriptors of the JPEG ring up to and with the end descriptor.
std::vector<dsp_wire_desc_t> jpeg_descs()
{
  std::vector<dsp_wire_desc_t> out;
  for (uint32_t a = JINFO; a + 16 <= JINFO + JINFO_LEN; a += 16) {
    dsp_wire_desc_t d;
    memcpy(&d, mem(a), sizeof d);
    if (d.info == 0)
      break;
    out.push_back(d);
    if (d.frame_no == DSP_WIRE_EOS_FRAME)
      break;
  }
  return out;
}

std::string save(const dsp_wire_desc_t &d, const std::string &name)
{
  std::string path = std::string(TEST_BINARY_DIR) + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(mem(d.addr | 0xc0000000u), 1, d.info >> 8, f);
  fclose(f);
  return path;
}

// The quantisation tables of a JPEG file, as stored (zig-zag order).
std::vector<std::vector<uint8_t>> dqt_tables(const std::string &path)
{
  std::vector<uint8_t> b;
  FILE *f = fopen(path.c_str(), "rb");
  int c;
  while (f && (c = fgetc(f)) != EOF)
    b.push_back(uint8_t(c));
  if (f)
    fclose(f);
  std::vector<std::vector<uint8_t>> tables(2);
  for (size_t i = 2; i + 4 < b.size() && b[i] == 0xff && b[i + 1] != 0xda;) {
    size_t len = size_t(b[i + 2]) << 8 | b[i + 3];
    if (b[i + 1] == 0xdb)
      for (size_t t = i + 4; t + 65 <= i + 2 + len; t += 65)
        if ((b[t] & 0xf0) == 0 && (b[t] & 0xf) < 2)
          tables[b[t] & 0xf].assign(b.begin() + long(t) + 1, b.begin() + long(t) + 65);
    i += 2 + len;
  }
  return tables;
}

constexpr int ZIGZAG[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace

// Two pictures: per picture a message with the raw picture, one with the
// main and thumbnail pictures, one with both coded; the end descriptor
// comes one message before the idle state.
TEST(DspJpeg, StillCaptureStepsThroughRawYuvAndCodedPictures)
{
  std::vector<dsp_wire_enc_msg_t> msgs;
  std::vector<dsp_wire_desc_t> descs;
  std::string main_file, thumb_file;
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              memset(mem(JINFO), 0, JINFO_LEN);
              for (int t = 0; t < 2; t++)
                for (int i = 0; i < 64; i++)
                  *mem(QUANT + uint32_t(64 * t + i)) = quant_value(t, i);
              wait_ms(40);
              dsp_wire_still_capture_t c = still_capture_cmd(2, 1280, 960, JBITS, JINFO);
              send({bytes(jpeg_setup(0, true)), bytes(c)});
              msgs = watch(400);
              descs = jpeg_descs();
              ASSERT_EQ(descs.size(), 5u);
              main_file = save(descs[0], "dsp_still.jpg");
              thumb_file = save(descs[1], "dsp_thumb.jpg");
            }),
            BOARD_STOP_POWER_OFF);

  // From the first message of the capture.
  size_t at = 0;
  while (at < msgs.size() && msgs[at].encode_op_mode != 5)
    at++;
  ASSERT_GE(msgs.size(), at + 7);
  const char *want[] = {"R-001", "RY001", "--111", "R-111", "RY111", "--221", "--220"};
  for (int i = 0; i < 7; i++) {
    const dsp_wire_enc_msg_t &m = msgs[at + size_t(i)];
    std::string got;
    got += m.raw_pic_addr != 0xdeadbeefu ? 'R' : '-';
    got += m.encode_y_pic_addr != 0xdeadbeefu ? 'Y' : '-';
    got += char('0' + m.total_pic_encoded_jpeg_mode);
    got += char('0' + m.total_thumbnail_encoded_jpeg_mode);
    got += char('0' + m.state);
    EXPECT_EQ(got, want[i]) << "message " << i;
  }
  const dsp_wire_enc_msg_t &raw = msgs[at], &yuv = msgs[at + 1];
  EXPECT_EQ(raw.raw_pic_width, 1280u);
  EXPECT_EQ(raw.raw_pic_height, 960u);
  EXPECT_EQ(raw.raw_pic_pitch, 2560u);
  EXPECT_EQ(yuv.encode_yuv_pitch, 640u);
  EXPECT_EQ(yuv.encode_uv_pic_addr, yuv.encode_y_pic_addr + 640u * 480u);
  EXPECT_EQ(yuv.thumbnail_pic_y_pitch, 160u);

  const uint8_t types[] = {DSP_FT_JPEG, DSP_FT_THUMB, DSP_FT_JPEG, DSP_FT_THUMB};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(descs[size_t(i)].info & 0xff, types[i]) << i;
    EXPECT_EQ(descs[size_t(i)].frame_no, uint32_t(i / 2)) << i;
    EXPECT_EQ(descs[size_t(i)].addr % 32, 0u);
  }
  EXPECT_EQ(descs[0].addr, phys(JBITS));
  EXPECT_EQ(descs[4].frame_no, DSP_WIRE_EOS_FRAME);
  EXPECT_EQ(descs[4].info, DSP_WIRE_EOS_INFO);

  for (const std::string &f : {main_file, thumb_file})
    EXPECT_EQ(sh("ffmpeg -v error -xerror -err_detect explode -i " + f + " -f null - 2>&1"), "") << f;
  EXPECT_EQ(sh("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " + main_file),
            "640,480,yuvj420p\n");
  EXPECT_EQ(sh("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + thumb_file), "160,120\n");
  // The tables are the ones handed over, stored in zig-zag order.
  std::vector<std::vector<uint8_t>> dqt = dqt_tables(main_file);
  ASSERT_EQ(dqt[0].size(), 64u);
  ASSERT_EQ(dqt[1].size(), 64u);
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 64; i++)
      EXPECT_EQ(dqt[size_t(t)][size_t(i)], quant_value(t, ZIGZAG[i])) << "table " << t << " entry " << i;
}

// Motion-JPEG of the encode picture, 4:2:2, one frame of every two, six
// pictures, then the end; a picture in video lands in the video ring.
TEST(DspJpeg, MotionJpegAtItsRateAndAPictureInVideo)
{
  std::vector<dsp_wire_desc_t> descs;
  std::vector<dsp_wire_enc_msg_t> msgs;
  std::vector<std::string> files;
  dsp_wire_desc_t piv{};
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              memset(mem(JINFO), 0, JINFO_LEN);
              memset(mem(INFO), 0, INFO_LEN);
              wait_ms(40);
              dsp_wire_mjpeg_capture_t c{};
              c.code = DSP_CMD_MJPEG_CAPTURE;
              c.encode_duration = 6;
              c.framerate_control_M = 1, c.framerate_control_N = 2;
              send({bytes(preproc(160, 96)), bytes(jpeg_setup(1, false)), bytes(c)});
              msgs = watch(600);
              descs = jpeg_descs();
              for (size_t i = 0; i + 1 < descs.size(); i++)
                files.push_back(save(descs[i], "dsp_mjpeg" + std::to_string(i) + ".jpg"));

              // A picture in video: one JPEG among the H.264 pictures.
              send({bytes(h264_setup(1, 30, 1, 300000)), bytes(dsp_wire_h264_encode_t{DSP_CMD_H264_ENCODE})});
              wait_ms(150);
              send({bytes(dsp_wire_word_t{DSP_CMD_JPEG_WITH_H264, 1})});
              wait_ms(100);
              for (uint32_t a = INFO; a < INFO + INFO_LEN; a += 16) {
                dsp_wire_desc_t d;
                memcpy(&d, mem(a), sizeof d);
                if ((d.info & 0xff) == DSP_FT_JPEG && d.info >> 8)
                  piv = d;
              }
              EXPECT_EQ(latest().total_pic_encoded_jpeg_mode, 7u);  // counted as JPEG
              EXPECT_GT(latest().total_pic_encoded_h264_mode, 0u);
              if (piv.info)
                files.push_back(save(piv, "dsp_piv.jpg"));
            }),
            BOARD_STOP_POWER_OFF);
  ASSERT_EQ(descs.size(), 7u);
  EXPECT_EQ(descs.back().frame_no, DSP_WIRE_EOS_FRAME);
  for (size_t i = 0; i < 6; i++)
    EXPECT_EQ(descs[i].info & 0xff, DSP_FT_JPEG);
  // Busy in MJPEG mode while it runs, idle once it ends; one picture per
  // two messages.
  size_t first = 0, last = 0;
  for (size_t i = 0; i < msgs.size(); i++) {
    if (msgs[i].encode_op_mode == 3 && msgs[i].state == 1 && !first)
      first = i;
    if (msgs[i].state == 1)
      last = i;
  }
  ASSERT_GT(last, first);
  EXPECT_NEAR(double(last - first), 12.0, 2.0);
  EXPECT_EQ(msgs.back().state, 0u);
  EXPECT_EQ(msgs.back().total_pic_encoded_jpeg_mode, 6u);
  ASSERT_EQ(files.size(), 7u) << "no picture in video";
  for (const std::string &f : files) {
    EXPECT_EQ(sh("ffmpeg -v error -xerror -err_detect explode -i " + f + " -f null - 2>&1"), "") << f;
    EXPECT_EQ(sh("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " + f),
              "160,96,yuvj422p\n")
        << f;
  }
}

// Sensor defects: each one's value stands in the raw picture of a still
// capture at its coordinates, from a file and placed by a seed alike; with
// 0x200a's mask marking them, each takes its same-colour neighbours' mean
// and none is more than 2 % of full scale from them.
TEST(DspJpeg, SensorDefectsStandInTheRawPictureAndTheMaskCorrectsThem)
{
  constexpr uint32_t MASK = 0xc1900000u, PITCH = 1280 / 8;
  uint32_t worst = 0, corrected = 0;
  std::string file = std::string(TEST_BINARY_DIR) + "/dsp_defects_" + std::to_string(getpid()) + ".txt";
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  fprintf(f, "# x y value\n0 0 16383\n1279 959 0\n640 480 12345\n");
  fclose(f);
  struct found {
    uint32_t x, y, want, got;
  };
  std::vector<found> seen;
  for (int round = 0; round < 3; round++) {
    if (round == 0)
      ASSERT_EQ(dsp_model_set_sensor_defects(file.c_str()), 0);
    else
      ASSERT_EQ(dsp_model_sensor_defects(200, 7), 0);
    EXPECT_EQ(board_fixture::run([&] {
                boot();
                memset(mem(JINFO), 0, JINFO_LEN);
                wait_ms(40);
                if (round == 2) {
                  memset(mem(MASK), 0, PITCH * 960);
                  uint32_t x, y, v;
                  for (uint32_t i = 0; dsp_model_sensor_defect_get(i, &x, &y, &v) == 0; i++)
                    if (x < 1280 && y < 960)
                      *mem(MASK + y * PITCH + x / 8) |= uint8_t(1u << (x % 8));
                  dsp_wire_bad_pixel_t b{};
                  b.code = DSP_CMD_BAD_PIXEL;
                  b.enable = 3, b.mode = 3;
                  b.mask_addr = phys(MASK), b.pitch = PITCH, b.buf_size = PITCH * 960;
                  b.width = 1280, b.height = 960;
                  send({bytes(b)});
                  wait_ms(40);
                }
                dsp_wire_still_capture_t c = still_capture_cmd(1, 1280, 960, JBITS, JINFO);
                send({bytes(jpeg_setup(0, true)), bytes(c)});
                uint32_t raw = 0;
                for (const dsp_wire_enc_msg_t &m : watch(200))
                  if (m.raw_pic_addr != 0xdeadbeefu && m.raw_pic_addr != 0)
                    raw = m.raw_pic_addr | 0xc0000000u;
                ASSERT_NE(raw, 0u);
                uint32_t x, y, v;
                auto px = [&](uint32_t xx, uint32_t yy) {
                  const uint8_t *p = mem(raw + yy * 2560 + 2 * xx);
                  return uint32_t(p[0] | p[1] << 8);
                };
                for (uint32_t i = 0; dsp_model_sensor_defect_get(i, &x, &y, &v) == 0; i++) {
                  if (x >= 1280 || y >= 960)
                    continue;
                  if (round < 2) {
                    seen.push_back({x, y, v, px(x, y)});
                    continue;
                  }
                  if (x < 2 || y < 2 || x >= 1278 || y >= 958)
                    continue;
                  // A corrected pixel carries bit 15 above its 14-bit value.
                  EXPECT_EQ(px(x, y) & 0x8000u, 0x8000u) << x << "," << y;
                  uint32_t c = px(x, y) & 0x3fffu;
                  uint32_t mean = (px(x - 2, y) + px(x + 2, y) + px(x, y - 2) + px(x, y + 2)) / 4;
                  uint32_t d = c > mean ? c - mean : mean - c;
                  worst = d > worst ? d : worst;
                  corrected++;
                }
              }),
              BOARD_STOP_POWER_OFF);
  }
  (void)dsp_model_set_sensor_defects(nullptr);
  unlink(file.c_str());
  ASSERT_GE(seen.size(), 3u + 10u) << "the file's three and some of the 200 within 1280 x 960";
  for (const found &s : seen)
    EXPECT_EQ(s.got, s.want) << s.x << "," << s.y;
  EXPECT_GE(corrected, 10u);
  EXPECT_LE(worst, 16383u * 2 / 100) << "a corrected pixel against its neighbours";
  // A malformed file is refused and leaves no defects.
  f = fopen(file.c_str(), "w");
  fprintf(f, "1 2\n");
  fclose(f);
  EXPECT_EQ(dsp_model_set_sensor_defects(file.c_str()), -1);
  uint32_t x, y, v;
  EXPECT_EQ(dsp_model_sensor_defect_get(0, &x, &y, &v), -1);
  unlink(file.c_str());
}

namespace {

// Descriptors of a ring at base, up to the first empty slot or the end.
std::vector<dsp_wire_desc_t> descs_at(uint32_t base, uint32_t len)
{
  std::vector<dsp_wire_desc_t> out;
  for (uint32_t a = base; a + 16 <= base + len; a += 16) {
    dsp_wire_desc_t d;
    memcpy(&d, mem(a), sizeof d);
    if (d.info == 0)
      break;
    out.push_back(d);
  }
  return out;
}

}  // namespace

// A raw capture until stopped, 1280 x 960: four pictures fill the raw
// buffer's slots and, while the ARM takes none, no further picture is
// written over them; once the first descriptor is taken (its size cleared)
// the next picture goes into that slot. 0x3007 ends the run with the end
// descriptor, one message before the idle state. The samples are the raw
// signal's 12-bit values.
TEST(DspRaw, PicturesWaitForTheArmToTakeTheirSlots)
{
  std::vector<dsp_wire_desc_t> full, after_take, after_stop;
  std::vector<dsp_wire_enc_msg_t> msgs;
  uint16_t first_max = 0;
  EXPECT_EQ(board_fixture::run([&] {
              boot();
              memset(mem(JINFO), 0, JINFO_LEN);
              wait_ms(40);
              dsp_wire_raw_capture_t c{};
              c.code = DSP_CMD_RAW_CAPTURE;
              c.info_fifo_base = phys(JINFO), c.info_fifo_limit = phys(JINFO + JINFO_LEN - 1);
              c.width = 1280, c.height = 960;
              send({bytes(c)});
              wait_ms(600);
              full = descs_at(JINFO, JINFO_LEN);
              if (!full.empty()) {
                const uint16_t *s = reinterpret_cast<const uint16_t *>(mem(full[0].addr | 0xc0000000u));
                first_max = *std::max_element(s, s + 1280 * 960);
              }
              // The ARM takes the first picture.
              set_word(JINFO + 12, word(JINFO + 12) & 0xffu);
              wait_ms(150);
              after_take = descs_at(JINFO, JINFO_LEN);
              send({bytes(dsp_wire_h264_stop_t{DSP_CMD_H264_STOP, 0})});
              msgs = watch(200);
              after_stop = descs_at(JINFO, JINFO_LEN);
            }),
            BOARD_STOP_POWER_OFF);
  ASSERT_EQ(full.size(), 4u);
  const uint32_t bytes = 1280u * 960u * 2u;
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(full[i].frame_no, i);
    EXPECT_EQ(full[i].info, bytes << 8 | DSP_FT_RAW);
    EXPECT_EQ(full[i].addr, full[0].addr + i * bytes);  // one slot each
  }
  EXPECT_GT(first_max, 0u);
  EXPECT_LT(first_max, 4096u);
  ASSERT_EQ(after_take.size(), 5u);
  EXPECT_EQ(after_take[4].addr, full[0].addr);
  EXPECT_EQ(after_take[4].frame_no, 4u);
  ASSERT_EQ(after_stop.size(), 6u);
  EXPECT_EQ(after_stop[5].frame_no, DSP_WIRE_EOS_FRAME);
  EXPECT_EQ(after_stop[5].info, DSP_WIRE_EOS_INFO);
  // Op mode 7 while it runs with the pictures taken as the JPEG total,
  // then idle.
  size_t busy = 0;
  for (const dsp_wire_enc_msg_t &m : msgs)
    if (m.encode_op_mode == 7 && m.state == 1)
      busy++;
  EXPECT_GT(busy, 0u);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().state, 0u);
  EXPECT_EQ(msgs.front().total_pic_encoded_jpeg_mode, 5u);
}
