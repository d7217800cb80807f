// An encode driven through the operation API on the board's own DSP: the
// video bit-stream object's descriptors, written out in ring order as an
// Annex B file, are checked with ffmpeg and ffprobe.
#include <algorithm>
#include <cstdio>
#include <string>

#include "iav_fixture.h"
#include "iav/img/img_vdsp.h"
#include "support/shell.h"
#include "iav/status/iav_status.h"

using namespace iavfix;

namespace {

struct request {
  uint16_t w, h;  // picture size; 1080 is coded as 1088 and cropped
  uint8_t M, N;
  uint32_t idr_interval;
  uint32_t bitrate;  // bits per second
  uint32_t ms;       // virtual time to record
  const char *file;
};

struct recording {
  std::vector<bits_info_t> descs;  // frame descriptors in ring order, without the end
  bool eos = false;
  uint64_t bytes = 0;
  vtime_t recorded = 0;  // from the encode start to the stop
};

recording record(const request &q)
{
  recording r;
  EXPECT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        ASSERT_EQ(iav_get_enc_state(), uint32_t(ENC_IDLE_STATE));
        uint32_t obj = iavobj_create(0x600000, 0x4000);
        ASSERT_NE(obj, 0u) << ring_text();

        uint16_t coded_h = uint16_t((q.h + 15) & ~15);
        static video_preproc_t pre;
        pre = {};
        pre.vin_frame_rate = 0;  // 30000/1001
        pre.vidcap_w = pre.main_w = pre.encode_w = pre.preview_w = q.w;
        pre.vidcap_h = pre.main_h = pre.encode_h = pre.preview_h = coded_h;
        uint32_t handed = 0;
        (void)img_vdsp_timing_last(&handed);
        img_vdsp_frame_word = 0x55;
        ASSERT_EQ(set_video_preproc(&pre), 0);
        // The image pipeline is handed the record, and its frame word starts again.
        uint32_t now = 0;
        EXPECT_EQ(img_vdsp_timing_last(&now), &pre);
        EXPECT_EQ(now, handed + 1);
        EXPECT_EQ(img_vdsp_frame_word, 0u);

        h264_enc_setup_t setup{};
        setup.mode = 1;
        setup.M = q.M;
        setup.N = q.N;
        setup.idr_interval = q.idr_interval;
        setup.average_bitrate = q.bitrate;
        setup.rate_control = 1;  // constant bit rate
        setup.custom_level_idc = 41;
        setup.bits_obj = obj;
        ASSERT_EQ(start_h264_encode_setup(&setup, 1), 0) << ring_text();

        h264_enc_t enc{};
        enc.en_loop_filter = 1;
        enc.num_ref_frame = 1;
        if (coded_h != q.h) {
          enc.frame_cropping_flag = 1;
          enc.frame_crop_bottom_offset = uint16_t((coded_h - q.h) / 2);  // in chroma lines
        }
        enc.vui_flags = 0x1 | 0x2 | 0x10 | 0x40;  // VUI: aspect ratio, signal type, colour description
        enc.aspect_ratio_idc = 1;
        enc.video_format = 5;
        enc.colour_primaries = 1;
        enc.transfer_characteristics = 1;
        enc.matrix_coefficients = 1;
        ASSERT_EQ(start_h264_encode(&enc, 1), 0) << ring_text();
        EXPECT_EQ(iav_get_total_h264_encoded(), 0u);

        FILE *f = fopen(q.file, "wb");
        ASSERT_NE(f, nullptr);
        r.recorded = encode_for(obj, q.ms, r.eos, [&](const bits_info_t &d, std::vector<uint8_t> &pic) {
          r.descs.push_back(d);
          fwrite(pic.data(), 1, pic.size(), f);
          r.bytes += pic.size();
        });
        fclose(f);
        (void)dly_tsk(100);
        EXPECT_EQ(iav_get_enc_state(), uint32_t(ENC_IDLE_STATE));
      },
      true, true));
  return r;
}

char letter(const bits_info_t &d)
{
  switch (d.size_type & 0xff) {
  case 1:
  case 2: return 'I';
  case 3: return 'P';
  default: return 'B';
  }
}

// The values a syntax element takes in the stream's headers ("name=v ...",
// each value once), as ffmpeg's header trace prints them ("name bits = v").
std::string header_values(const std::string &file, const char *name)
{
  return shell::output("ffmpeg -v trace -i " + file +
                       " -c copy -bsf:v trace_headers -f null - 2>&1 | grep -E ' " + name +
                       " +[01]+ = ' | sed 's/.* = /" + name + "=/' | sort -u | tr '\\n' ' '");
}

void check(const request &q, const recording &r)
{
  std::string file = q.file;
  ASSERT_TRUE(r.eos) << "no end of stream";
  ASSERT_FALSE(r.descs.empty());
  // One picture per frame period of the time recorded (30000/1001), all of
  // them flushed at the stop.
  double periods = double(r.recorded) * 30000.0 / 1001.0 / double(VTIME_S);
  EXPECT_NEAR(double(r.descs.size()), periods, 2.0);

  EXPECT_EQ(shell::output("ffmpeg -v error -xerror -err_detect explode -i " + file + " -f null - 2>&1"), "");
  std::string info = shell::output(
      "ffprobe -v error -select_streams v -show_entries stream=profile,width,height,nb_read_frames "
      "-count_frames -of default=nw=1 " +
      file);
  EXPECT_NE(info.find("profile=High\n"), std::string::npos) << info;
  EXPECT_NE(info.find("width=" + std::to_string(q.w) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("height=" + std::to_string(q.h) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("nb_read_frames=" + std::to_string(r.descs.size()) + "\n"), std::string::npos) << info;

  EXPECT_EQ(header_values(file, "entropy_coding_mode_flag"), "entropy_coding_mode_flag=1 ");  // CABAC
  EXPECT_EQ(header_values(file, "aspect_ratio_idc"), "aspect_ratio_idc=1 ");
  EXPECT_EQ(header_values(file, "video_format"), "video_format=5 ");
  EXPECT_EQ(header_values(file, "colour_primaries"), "colour_primaries=1 ");
  EXPECT_EQ(header_values(file, "matrix_coefficients"), "matrix_coefficients=1 ");

  // Frame types: ffprobe's, in display order, against the descriptors'
  // sorted by their PTS; the GOP asked for: B pictures between references,
  // I every N, IDR every N * idr_interval.
  std::vector<bits_info_t> by_pts = r.descs;
  std::stable_sort(by_pts.begin(), by_pts.end(), [](auto &a, auto &b) { return a.info1 < b.info1; });
  std::string want;
  for (const bits_info_t &d : by_pts)
    want += letter(d);
  EXPECT_EQ(shell::output("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 " +
                          file + " | tr -d '\\n'"),
            want);
  uint32_t idrs = 0;
  for (size_t n = 0; n < by_pts.size(); n++) {
    uint32_t type = by_pts[n].size_type & 0xff;
    if (type == 1)
      idrs++;
    if (n % (q.N * q.idr_interval) == 0) {
      EXPECT_EQ(type, 1u) << "IDR expected at " << n << ": " << want;
    } else if (n % q.N == 0) {
      EXPECT_EQ(type, 2u) << "I expected at " << n << ": " << want;
    } else if (q.M > 1 && n % q.M != 0 && n + q.M < by_pts.size() && (n + 1) % q.N != 0) {
      EXPECT_EQ(type, 4u) << "B expected at " << n << ": " << want;
    }
  }
  std::string nal5 = shell::output("ffmpeg -v trace -i " + file +
                                   " -c copy -bsf:v trace_headers -f null - 2>&1 "
                                   "| grep -cE 'trace_headers.* nal_unit_type +[01]+ = 5$'");
  EXPECT_EQ(atoi(nal5.c_str()), int(idrs)) << "IDR slices";
  // Descriptors count pictures in decode order from the start.
  for (size_t i = 0; i < r.descs.size(); i++)
    EXPECT_EQ(r.descs[i].info0, uint32_t(i));

  // Constant bit rate with a one-second buffer: the stream never spends more
  // than the rate over the time plus the buffer, and keeps near the rate
  // once the buffer has settled (the second half).
  double secs = double(r.descs.size()) * 1001.0 / 30000.0;
  double rate = double(r.bytes) * 8.0 / secs;
  EXPECT_LE(rate, q.bitrate * (1.0 + 1.0 / secs)) << rate << " bit/s";
  EXPECT_GE(rate, q.bitrate * 0.8) << rate << " bit/s";
  uint64_t late = 0;
  size_t half = r.descs.size() / 2;
  for (size_t i = half; i < r.descs.size(); i++)
    late += r.descs[i].size_type >> 8;
  double late_rate = double(late) * 8.0 / (double(r.descs.size() - half) * 1001.0 / 30000.0);
  EXPECT_NEAR(late_rate / q.bitrate, 1.0, 0.15) << late_rate << " bit/s in the second half";
}

}  // namespace

TEST(DspEncodeApi, SmallRecordingThroughTheOperationApiIsTheStreamAskedFor)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/iav_encode_small.h264";
  request q = {320, 180, 3, 12, 2, 600000, 2000, file.c_str()};
  recording r = record(q);
  check(q, r);
}

TEST(DspEncodeApi, FullHdRecordingThroughTheOperationApiIsTheStreamAskedFor)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/iav_encode_1080.h264";
  request q = {1920, 1080, 3, 15, 1, 8000000, 2000, file.c_str()};
  recording r = record(q);
  check(q, r);
}

// A still capture through the operation API: the interface announces the
// raw and YUV pictures and the coded pair on the JPEG object's mailbox, then
// the end of the session; the object holds the main picture and the
// thumbnail as JPEG files, then the end of the stream.
TEST(DspEncodeApi, StillCaptureDeliversTheJpegPairAndTheSessionEnd)
{
  std::string main_file = std::string(TEST_BINARY_DIR) + "/iav_still.jpg";
  std::string thumb_file = std::string(TEST_BINARY_DIR) + "/iav_still_thumb.jpg";
  std::vector<uint32_t> codes;
  std::vector<uint32_t> types;
  EXPECT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        uint32_t obj = iavobj_create(0x200000, 0x400);
        ASSERT_NE(obj, 0u);
        static uint8_t jrec[136];
        memset(jrec, 0, sizeof jrec);
        for (int i = 0; i < 128; i++)
          jrec[3 + i] = uint8_t(4 + i % 16);
        jrec[131] = 30;
        put_le32(jrec + 132, obj);
        ASSERT_EQ(start_jpeg_encode_setup(jrec, 0), 0) << ring_text();
        int q = cre_mqueue(64);
        ASSERT_GT(q, 0);
        ASSERT_EQ(iavobj_set_frame_thres(q, obj, 1), 0);
        ASSERT_EQ(iavobj_set_mem_runout(q, obj, TYPE_DESC_BUF_NUM, 1000), 0);

        static uint8_t srec[76];
        memset(srec, 0, sizeof srec);
        put_le32(srec + 4, 1);  // one picture
        const uint16_t sizes[12] = {1280, 720, 1280, 720, 1280, 720, 0, 0, 320, 180, 160, 90};
        for (int i = 0; i < 12; i++)
          put_le16(srec + 8 + 2 * i, sizes[i]);
        put_le32(srec + 48, obj);
        ASSERT_EQ(start_still_capture(srec, 0), 0) << ring_text();
        (void)dly_tsk(400);
        uint32_t code = 0, p1 = 0, p2 = 0;
        while (prcv_mqueue(q, &code, &p1, &p2) == 0)
          codes.push_back(code == IAV_MSG_JPEG_READY && p1 == IAV_MSG_EOS ? 0xe05u : code);
        EXPECT_EQ(iav_get_enc_state(), uint32_t(ENC_IDLE_STATE));
        EXPECT_EQ(iav_get_enc_op_mode(), uint32_t(RJPEG_MODE));

        for (int i = 0; i < 3; i++) {
          bits_info_t *d = iavobj_peek_next_frame(obj, 1);
          ASSERT_NE(d, nullptr);
          uint32_t size = d->size_type >> 8;
          types.push_back(size == IAVOBJ_EOS_SIZE ? 0xe05u : d->size_type & 0xff);
          if (size != IAVOBJ_EOS_SIZE) {
            FILE *f = fopen(i == 0 ? main_file.c_str() : thumb_file.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(reinterpret_cast<const void *>(uintptr_t(d->addr)), 1, size, f);
            fclose(f);
          }
          ASSERT_EQ(iavobj_remove_next_frame(obj), 0);
        }
      },
      true, true));
  // The raw picture, the YUV pictures, the coded pair, the end.
  std::vector<uint32_t> want = {IAV_MSG_RAW_ADDR,  IAV_MSG_YUV_ADDR, IAV_MSG_JPEG_READY,
                                IAV_MSG_JPEG_DATA, 0xe05u,           IAV_MSG_RJPEG_DONE};
  EXPECT_EQ(codes, want);
  EXPECT_EQ(types, (std::vector<uint32_t>{5, 6, 0xe05u}));
  EXPECT_EQ(shell::output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + main_file),
            "1280,720\n");
  EXPECT_EQ(shell::output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + thumb_file),
            "160,90\n");
  EXPECT_EQ(shell::output("ffmpeg -v error -xerror -i " + main_file + " -f null - 2>&1"), "");
}
