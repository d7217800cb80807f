// The firmware's view of the command records against the golden images the
// DSP stand-in reads too: every builder, fed caller values that match an
// image, must put exactly that image into its command area slot.
#include <map>

#include "iav_fixture.h"
#include "support/dsp_golden.h"

using namespace iavfix;

namespace {

using dsp_golden::command;

// A caller record under construction.
struct caller {
  // Zero-filled, so a record byte that a feeder leaves out reaches the builder as 0. The helpers
  // check no bounds; the furthest write is the object id at offset 144 in feed_capture_video,
  // ending at 148.
  uint8_t b[256] = {};
  // Keeps only the low 8 bits of v, which the matrix loops rely on: i * 7 + 1 for i = 127 is 890
  // and is stored as 122.
  void u8(uint32_t off, uint32_t v) { b[off] = uint8_t(v); }
  void u16(uint32_t off, uint32_t v) { put_le16(b + off, uint16_t(v)); }
  void u32(uint32_t off, uint32_t v) { put_le32(b + off, v); }
  // n bytes of the golden image from image offset from, at caller offset to.
  void copy(uint32_t to, const std::vector<uint8_t> &img, uint32_t from, uint32_t n)
  {
    // The range from + n must lie inside the image, since indexing a vector is unchecked. Feeders
    // use this where a field has the same bytes in record and image and only its offset differs.
    memcpy(b + to, &img[from], n);
  }
};

uint32_t v(const command &c, const char *name) { return dsp_golden::value_of(c, name); }

// Bit-stream objects whose rings lie where the images say: the builders take
// these addresses from the objects.
enum : uint32_t { OBJ_VIDEO = 1, OBJ_JPEG, OBJ_DEC, OBJ_JDEC, OBJ_AAA, OBJ_CAPTURE };
// Writes the table entry directly instead of creating an object, because the rings must lie at the
// exact addresses in the images. Ids start at 1, so id 1 is entry 0. Both limits are inclusive.
void place_object(uint32_t id, uint32_t bits_base, uint32_t bits_limit, uint32_t desc_base,
                  uint32_t desc_limit)
{
  iavobj_t &o = iavobj_tbl[id - 1];
  // Clears the whole entry first, so read and write positions or bindings from an earlier user of
  // this id do not survive.
  o = {};
  o.id = id;
  // The callers pass DSP addresses and the table holds ARM ones: 0x03600000 becomes 0xc3600000.
  // The lengths below are the same in either view.
  o.bits_base = bits_base | 0xc0000000u;
  o.bits_limit = bits_limit | 0xc0000000u;
  // The limit is the last byte of the ring, hence the + 1: 0x03600000 to 0x037fffff gives 0x200000
  // bytes.
  o.bits_len = bits_limit - bits_base + 1;
  o.desc_base = desc_base | 0xc0000000u;
  o.desc_limit = desc_limit | 0xc0000000u;
  o.desc_len = desc_limit - desc_base + 1;
}

// The quantisation matrix buffer where the images expect it.
constexpr uint32_t QUANT_ADDR = 0xc3540000u;

using feeder = std::function<int(const command &, const std::vector<uint8_t> &)>;

int feed_h264_setup(const command &c, const std::vector<uint8_t> &)
{
  caller in;
  // The top byte of the command code carries two caller fields: its low six bits go to byte 0 and
  // its upper two to byte 1. A top byte of 0x42 gives 2 and 1.
  in.u8(0, c.code >> 24 & 0x3f);
  in.u8(1, c.code >> 30);
  in.u8(2, v(c, "mode"));
  in.u8(3, v(c, "M"));
  in.u8(4, v(c, "N"));
  in.u8(5, v(c, "quality"));
  in.u32(8, v(c, "average_bitrate"));
  in.u32(12, v(c, "vbr_cntl"));
  in.u32(16, v(c, "rate_control_word"));
  in.u32(20, v(c, "target_storage_space"));
  in.u16(24, v(c, "vin_frame_rate"));
  in.u16(26, v(c, "vout_frame_rate") & 0x7f);  // bit 7 is the builder's own (mode 2)
  in.u8(28, v(c, "frame_sync"));
  in.u16(30, v(c, "initial_fade_in_gain"));
  in.u16(32, v(c, "final_fade_out_gain"));
  in.u8(34, v(c, "audio_in_freq"));
  in.u32(36, v(c, "idr_interval"));
  in.u32(40, v(c, "cpb_user_size"));
  in.u32(48, v(c, "vbr_cbp_rate"));
  // The order of the names is the layout of the record: entry i goes to byte 52 + i, so the seven
  // fill bytes 52 to 58. Reordering the list would feed the wrong fields.
  const char *qp[] = {"qp_min_on_I", "qp_max_on_I", "qp_min_on_P",          "qp_max_on_P",
                      "qp_min_on_B", "qp_max_on_B", "force_intlc_tb_iframe"};
  for (uint32_t i = 0; i < 7; i++)
    in.u8(52 + i, v(c, qp[i]));
  // One image byte comes from two caller bytes: the low six bits from byte 59 and bit 7 from byte
  // 64. For 0xa8 the caller passes 0x28 and 1. Bit 6 is not passed on.
  in.u8(59, v(c, "level_byte") & 0x3f);
  // The record names the object by id only; the ring addresses in the image have to come from the
  // entry place_object filled.
  in.u32(60, OBJ_VIDEO);
  in.u8(64, v(c, "level_byte") >> 7);
  return dsp_cmd_h264_encode_setup(in.b);
}

int feed_jpeg_setup(const command &c, const std::vector<uint8_t> &)
{
  caller in;
  in.u8(2, v(c, "chroma_format"));
  // A pattern unlike the 255 - i of the capture feeders, so the matrix check at the end of the
  // test can tell which builder wrote the buffer last.
  for (uint32_t i = 0; i < 128; i++)
    in.u8(3 + i, i * 7 + 1);
  in.u8(131, v(c, "frame_rate"));
  in.u32(132, OBJ_JPEG);
  return dsp_cmd_jpeg_encode_setup(in.b, 0);
}

int feed_h264_dec_setup(const command &, const std::vector<uint8_t> &img)
{
  caller in;
  in.copy(0, img, 12, 40);  // the ten fade words
  in.u32(40, OBJ_DEC);
  in.u32(44, OBJ_VIDEO);
  in.u32(48, 1);  // the first object
  return dsp_cmd_h264_decode_setup(in.b);
}

int feed_jpeg_dec_setup(const command &, const std::vector<uint8_t> &img)
{
  caller in;
  in.u32(0, OBJ_JDEC);
  // Image bytes 4 to 11 are not copied, so the builder must produce them without the caller's
  // help; the comparison still covers them.
  in.copy(4, img, 12, 12);
  in.copy(16, img, 24, 3);
  return dsp_cmd_jpeg_decode_setup(in.b);
}

int feed_preproc(const command &c, const std::vector<uint8_t> &img)
{
  caller in;
  in.copy(0, img, 4, 3);
  // The image splits the rate into seven low bits and an extension, which the caller passes as one
  // number: 7 and 1 join to 7 | 1 << 7 = 0x87.
  in.u16(4, v(c, "vin_frame_rate") | v(c, "vin_frame_rate_ext") << 7);
  in.copy(6, img, 8, 20);
  // From offset 28 on, record and image offsets agree; before that the record is packed two bytes
  // tighter, which leaves its bytes 26 and 27 at zero.
  in.copy(28, img, 28, 24);
  in.copy(52, img, 52, 7);
  return dsp_cmd_video_preproc(in.b);
}

int feed_h264_encode(const command &c, const std::vector<uint8_t> &img)
{
  caller in;
  in.u8(0, c.code >> 24 & 0x3f);
  in.u8(1, c.code >> 30);
  in.copy(4, img, 12, 8);
  in.copy(12, img, 20, 2);
  // The record has no padding where the image has some: image bytes 22 and 23 are skipped here,
  // and bytes 61 to 63 further down. The builder must still leave in those gaps what the image
  // shows.
  in.copy(14, img, 24, 8);
  in.copy(22, img, 32, 8);
  in.copy(30, img, 40, 3);
  in.copy(34, img, 44, 6);
  in.copy(40, img, 50, 1);
  in.copy(42, img, 52, 4);
  in.copy(46, img, 56, 5);
  in.copy(51, img, 64, 4);
  in.copy(56, img, 68, 5);
  in.copy(61, img, 76, 3);
  in.copy(64, img, 80, 4);
  return dsp_cmd_h264_encode(in.b);
}

int feed_still_capture(const command &, const std::vector<uint8_t> &img)
{
  caller in;
  in.copy(0, img, 4, 4);
  in.copy(4, img, 8, 4);
  in.copy(8, img, 12, 24);
  in.copy(32, img, 36, 16);
  in.u32(48, OBJ_JPEG);
  in.copy(56, img, 60, 4);
  in.copy(60, img, 64, 12);
  // A 16-bit field in the image but a 32-bit word in the caller's record, so it is widened here
  // instead of copied.
  in.u32(72, get_le16(&img[76]));
  return dsp_cmd_still_capture(in.b, 0);
}

int feed_cavlc(const command &c, const std::vector<uint8_t> &img)
{
  uint32_t bits[6][4] = {}, totals[6] = {};
  uint32_t n = v(c, "num_of_cavlc_results");
  for (uint32_t i = 0; i < n; i++) {
    // The image keeps four arrays of six words, 24 bytes apart, while the builder takes one row of
    // four words per result, so this transposes them. Result 2, word 3 is read from 8 + 72 + 8 =
    // 88.
    for (uint32_t k = 0; k < 4; k++)
      bits[i][k] = get_le32(&img[8 + 24 * k + 4 * i]);
    // The totals form a fifth array, right after the other four: 8 + 4 * 24 = 104.
    totals[i] = get_le32(&img[104 + 4 * i]);
  }
  // The builder takes the count less one. The image must therefore hold 1 to 6 results: 0 would
  // wrap to 0xffffffff, and more than 6 would overrun the local arrays.
  return dsp_cmd_cavlc_results_report(n - 1, bits, totals);
}

int feed_capture_video(const command &, const std::vector<uint8_t> &img)
{
  caller in;
  for (uint32_t i = 0; i < 128; i++)
    in.u8(i, 255 - i);
  in.copy(128, img, 16, 4);
  // A single byte in the image, a whole word in the record.
  in.u32(132, img[20]);
  // These two words stand in opposite order in record and image: image offset 36 goes to 136 and
  // 32 to 140. Copying eight bytes at once would swap them.
  in.copy(136, img, 36, 4);
  in.copy(140, img, 32, 4);
  in.u32(144, OBJ_CAPTURE);
  return dsp_cmd_capture_video_picture(in.b);
}

// The builder of each image, by image name.
const std::map<std::string, feeder> &feeders()
{
  using img_t = const std::vector<uint8_t> &;
  // Built on the first call and kept. A key must equal the image's name exactly, as the test looks
  // it up by c.name; a feeder whose name matches no image is never run and not reported.
  static const std::map<std::string, feeder> f = {
      {"h264 encode setup", feed_h264_setup},
      {"h264 encode setup (stream 0)", feed_h264_setup},
      {"jpeg encode setup", feed_jpeg_setup},
      {"h264 decode setup", feed_h264_dec_setup},
      {"jpeg decode setup", feed_jpeg_dec_setup},
      {"jpeg decode setup to reset idsp",
       [](const command &, img_t) { return dsp_cmd_jpeg_decode_setup_reset(); }},
      {"reset operation", [](const command &, img_t) { return dsp_cmd_reset_operation(); }},
      {"video output restart", [](const command &, img_t) { return dsp_cmd_video_output_restart(0); }},
      {"vin timer mode",
       [](const command &c, img_t) {
         uint8_t b[1] = {uint8_t(v(c, "timer_scaler"))};
         return dsp_cmd_vin_timer_mode(b);
       }},
      {"chip select", [](const command &c, img_t) { return dsp_cmd_chip_select(int(v(c, "chip_type"))); }},
      {"hd echo setup", [](const command &c, img_t) { return dsp_cmd_hd_echo_setup(v(c, "enable")); }},
      {"system info setup", [](const command &, img_t img) { return dsp_cmd_system_info_setup(&img[4]); }},
      {"vout switch in eis",
       [](const command &c, img_t) { return dsp_cmd_vout_switch_in_eis(v(c, "enable")); }},
      {"RGB gain adjustment", [](const command &, img_t img) { return dsp_cmd_rgb_gain_adjust(&img[4]); }},
      {"AAA statistics setup",
       [](const command &c, img_t img) {
         caller tiles;
         tiles.copy(0, img, 16, 48);
         // The object id follows directly after the 48 copied tile bytes. The three enables do not
         // belong to this record and go to the builder as a separate array.
         tiles.u32(48, OBJ_AAA);
         uint8_t en[3] = {uint8_t(v(c, "ae_awb_enb")), uint8_t(v(c, "af_enb")),
                          uint8_t(v(c, "histogram_enb"))};
         return dsp_cmd_aaa_stats_setup(tiles.b, en);
       }},
      {"RGB to YUV setup", [](const command &, img_t img) { return dsp_cmd_rgb_to_yuv_setup(&img[4]); }},
      {"noise filter setup",
       [](const command &c, img_t) { return dsp_cmd_noise_filter_setup(v(c, "strength")); }},
      {"video fin fout setup",
       [](const command &, img_t img) {
         caller in;
         in.copy(2, img, 4, 4);
         return dsp_cmd_video_fade_setup(in.b);
       }},
      {"video preprocessing", feed_preproc},
      {"video preprocessing (rate 0x87)", feed_preproc},
      {"Fast AAA capture",
       [](const command &, img_t img) {
         caller in;
         in.copy(0, img, 4, 9);
         return dsp_cmd_fast_aaa_capture(in.b);
       }},
      {"h264 encode", feed_h264_encode},
      {"h264 encode_stop",
       [](const command &c, img_t) {
         uint8_t s[3] = {uint8_t(c.code >> 24 & 0x3f), uint8_t(c.code >> 30), uint8_t(v(c, "stop_method"))};
         return dsp_cmd_h264_encode_stop(s);
       }},
      {"h264 encode_stop (stream 0, method 1)",
       [](const command &c, img_t) {
         // This image is for stream 0, so the two bytes otherwise taken from the command code are
         // plain zeros.
         uint8_t s[3] = {0, 0, uint8_t(v(c, "stop_method"))};
         return dsp_cmd_h264_encode_stop(s);
       }},
      {"still capture", feed_still_capture},
      {"MJPEG capture",
       [](const command &, img_t img) {
         caller in;
         in.copy(0, img, 12, 10);
         return dsp_cmd_mjpeg_capture(in.b);
       }},
      {"video fin fout",
       [](const command &c, img_t) {
         uint8_t b[3] = {0, 0, uint8_t(v(c, "cmd"))};
         return dsp_cmd_video_fade(b);
       }},
      {"cavlc results report", feed_cavlc},
      {"interval capture",
       [](const command &c, img_t) {
         return dsp_cmd_interval_capture(v(c, "action"), v(c, "num_of_frame"));
       }},
      {"h264 decode",
       [](const command &c, img_t img) {
         caller in;
         in.u32(0, v(c, "bits_fifo_start") | 0xc0000000u);  // ARM addresses in, DSP addresses out
         in.u32(4, v(c, "bits_fifo_end") | 0xc0000000u);
         in.copy(8, img, 12, 20);
         return dsp_cmd_h264_decode(in.b);
       }},
      {"jpeg decode",
       [](const command &c, img_t img) {
         caller in;
         in.u32(0, v(c, "bits_fifo_start") | 0xc0000000u);
         in.u32(4, v(c, "bits_fifo_end") | 0xc0000000u);
         // Record bytes 10 and 11 stay zero as padding, so that the next eight bytes start on a
         // word boundary at 12.
         in.copy(8, img, 12, 2);
         in.copy(12, img, 16, 8);
         in.copy(20, img, 24, 1);
         return dsp_cmd_jpeg_decode(in.b);
       }},
      {"rescale postproc",
       [](const command &, img_t img) {
         caller in;
         in.copy(0, img, 4, 32);
         return dsp_cmd_rescale_postproc(in.b);
       }},
      {"h264 bits fifo update",
       [](const command &c, img_t) {
         return dsp_cmd_h264_bits_fifo_update(v(c, "start") | 0xc0000000u, v(c, "end") | 0xc0000000u,
                                              v(c, "third_word"));
       }},
      {"h264 playback speed",
       [](const command &, img_t img) {
         caller in;
         in.copy(0, img, 4, 4);
         return dsp_cmd_h264_playback_speed(in.b);
       }},
      {"h264 trickplay",
       [](const command &c, img_t) {
         uint8_t b[2] = {0, uint8_t(v(c, "mode"))};
         return dsp_cmd_h264_trickplay(b);
       }},
      {"h264 decode stop",
       [](const command &c, img_t) {
         uint8_t b[2] = {0, uint8_t(v(c, "stop_flag"))};
         return dsp_cmd_h264_decode_stop(b);
       }},
      {"capture video picture", feed_capture_video},
      {"capture still picture",
       [](const command &, img_t img) {
         caller in;
         in.copy(0, img, 20, 8);
         in.copy(8, img, 28, 3);
         for (uint32_t i = 0; i < 128; i++)
           in.u8(11 + i, 255 - i);
         // The matrix starts at the odd offset 11, so the id lands at 11 + 128 = 139, which is not
         // word-aligned.
         in.u32(139, OBJ_CAPTURE);
         return dsp_cmd_capture_still_picture(in.b);
       }},
      {"JPEG decode freeze",
       [](const command &c, img_t) { return dsp_cmd_jpeg_decode_freeze(v(c, "if_freeze")); }},
      {"multi scene setup",
       [](const command &, img_t img) {
         caller in;
         in.copy(0, img, 4, 6);
         return dsp_cmd_multi_scene_setup(in.b);
       }},
      {"dsp special",
       [](const command &c, img_t) { return dsp_cmd_special(v(c, "p0"), v(c, "p1"), v(c, "p2")); }},
      {"switch vout in encoding",
       [](const command &c, img_t) { return dsp_cmd_switch_vout_in_encoding(v(c, "enable")); }},
      {"enable no delay",
       [](const command &c, img_t) {
         // The area the image names, as the ARM sees it.
         dsp_cmd_state.no_delay_ready = 1;
         dsp_cmd_state.no_delay_mask = 0;
         // Four slots of 32 bytes in a row, at +0, +32, +64 and +96 from the image's address. They
         // are set by hand so that the builder's choice of slot decides the address it writes into
         // the command.
         for (int i = 0; i < 4; i++)
           dsp_cmd_state.no_delay_slot[i] = reinterpret_cast<uint8_t *>(
               uintptr_t(v(c, "dram_address") + 32 * i));
         return dsp_cmd_enable_no_delay(uint8_t(v(c, "enable")));
       }},
      {"dsp rate control", [](const command &c, img_t) { return dsp_cmd_rate_control(v(c, "sel")); }},
      {"ff0a", [](const command &c, img_t) { return dsp_cmd_ff0a(v(c, "value")); }},
  };
  return f;
}

}  // namespace

// Passes false for with_iav, so iav_init does not run and the fake DSP's frame clock never starts.
// The body therefore sets up the command area, queue and parameter buffers itself, and calls the
// ring copy in place of the interrupt.
TEST(DspCmdGolden, EveryBuilderWritesTheGoldenImage)
{
  ASSERT_TRUE(run(
      [] {
        void *p = nullptr, *raw = nullptr;
        ASSERT_EQ(get_align_buf(&p, &raw, sizeof(dsp_cmd_area_t), 32, 1), 0);
        auto *area = static_cast<dsp_cmd_area_t *>(p);
        memset(area, 0, sizeof *area);
        ASSERT_EQ(dsp_cmd_queue_init(area), 0);
        ASSERT_EQ(dsp_param_bufs_init(), 0);
        // The buffers and objects outlive this board: put them back however the
        // body ends.
        struct restore {
          // Saves the pointer when the object is constructed, so this must stay ahead of the
          // assignment of QUANT_ADDR below. A failing ASSERT returns from the lambda, and the
          // destructor runs on that path too.
          uint8_t *quant = dsp_param_bufs.quant_matrix;
          ~restore()
          {
            dsp_param_bufs.quant_matrix = quant;
            for (uint32_t id = OBJ_VIDEO; id <= OBJ_CAPTURE; id++)
              iavobj_tbl[id - 1] = {};
          }
        } restore;
        dsp_param_bufs.quant_matrix = reinterpret_cast<uint8_t *>(uintptr_t(QUANT_ADDR));
        place_object(OBJ_VIDEO, 0x03600000, 0x037fffff, 0x03580000, 0x03583fff);
        place_object(OBJ_JPEG, 0x03700000, 0x0371ffff, 0x03720000, 0x037203ff);
        place_object(OBJ_DEC, 0x03800000, 0x039fffff, 0x03a80000, 0x03a803ff);
        place_object(OBJ_JDEC, 0x03a00000, 0x03a3ffff, 0x03a90000, 0x03a903ff);
        place_object(OBJ_AAA, 0x03b00000, 0x03b09fff, 0x03b10000, 0x03b103ff);
        place_object(OBJ_CAPTURE, 0x03c00000, 0x03c1ffff, 0x03c20000, 0x03c203ff);
        dsp_cmd_state.cmd_log_on = 1;
        dsp_cmd_state.idsp_log_on = 1;

        for (const command &c : dsp_golden::commands()) {
          SCOPED_TRACE(c.name);
          auto it = feeders().find(c.name);
          ASSERT_NE(it, feeders().end()) << "no builder fed for this image";
          std::vector<uint8_t> img = dsp_golden::render(c);
          // Zeroed before each builder so that the count tells afterwards how the command
          // travelled: nonzero means written straight to the area, zero means still waiting in the
          // ring.
          area->count = 0;
          ASSERT_EQ(it->second(c, img), 0);
          bool direct = area->count != 0;  // direct writes land at once
          if (!direct)
            dsp_copy_ring_to_cmd_area(0);
          ASSERT_EQ(area->count, 1u);
          if (direct)  // that period's interrupt leaves the area to it
            dsp_copy_ring_to_cmd_area(0);
          // For a direct write this shows that the copy neither dropped the command nor added a
          // second one.
          ASSERT_EQ(area->count, 1u);
          // Compares the whole 128-byte slot, including bytes no feeder supplied. EXPECT rather
          // than ASSERT lists every differing byte of an image in one run.
          for (uint32_t i = 0; i < 128; i++)
            EXPECT_EQ(area->slot[0][i], img[i]) << "byte " << i;
          // The reset operation leaves the path switching until the DSP answers.
          dsp_cmd_ctl()->switching = 0;
          // No DSP frame runs here to answer, so both marks are cleared by hand; otherwise they
          // would carry over into the next image.
          iav_ctx.switch_req = 0;
        }
        // The matrix travels in its buffer, never by the caller's address.
        EXPECT_EQ(dsp_param_bufs.quant_matrix[0], 255u);
        // The capture pattern ends in 255 - 127 = 128. The pattern of the JPEG encode setup would
        // have left 1 and 122 in the two bytes checked.
        EXPECT_EQ(dsp_param_bufs.quant_matrix[127], 128u);
      },
      false));
}
