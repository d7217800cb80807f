// The stand-in's view of the command records against the golden images.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "sim/dsp/wire.h"
#include "support/dsp_golden.h"

namespace {

// Gives the golden command as the wire struct T, so each member is read at the offset the compiler
// gave it. A member of the wrong width or place then picks up other bytes, and its value differs
// from the golden one. T must be trivially copyable and no longer than the rendered image.
template <typename T>
T view(const dsp_golden::command &c)
{
  std::vector<uint8_t> b = dsp_golden::render(c);
  T r;
  // Copying avoids reading a T through a pointer into a byte vector, which would break the
  // aliasing rules. It overwrites the whole of r, which is why r needs no initial value, and the
  // multi-byte members are then taken in the host's byte order.
  memcpy(&r, b.data(), sizeof r);
  return r;
}

// For each record the stand-in reads: its fields by the golden names.
using reader = std::function<std::map<std::string, uint32_t>(const dsp_golden::command &)>;

// The table is keyed by wire command code, and each reader returns golden field name to value as
// the struct sees it. Only the names listed are compared, so a member the model starts to use
// needs its own entry here before a wrong offset can be noticed.
const std::map<uint32_t, reader> &readers()
{
  // Built on the first call and shared by later ones. The returned reference matters to the test
  // below, which compares an iterator from one call of readers() with end() from another: both
  // must belong to the same map.
  static const std::map<uint32_t, reader> r = {
      {DSP_CMD_H264_ENC_SETUP,
       [](const dsp_golden::command &c) {
         // The struct named here has to be the one for the key above it. Another record's struct
         // would still compile, and just the compared values could show the mix-up.
         auto s = view<dsp_wire_h264_setup_t>(c);
         // The strings are the golden table's names, because the test looks the expected value up
         // by them. They need not match the members: rate_control answers for "rate_control_word"
         // and level for "level_byte". Renaming a member is harmless, renaming a string is not.
         return std::map<std::string, uint32_t>{{"mode", s.mode},
                                                {"M", s.M},
                                                {"N", s.N},
                                                {"average_bitrate", s.average_bitrate},
                                                {"rate_control_word", s.rate_control},
                                                {"bits_fifo_base", s.bits_fifo_base},
                                                {"bits_fifo_limit", s.bits_fifo_limit},
                                                {"info_fifo_base", s.info_fifo_base},
                                                {"info_fifo_limit", s.info_fifo_limit},
                                                {"vin_frame_rate", s.vin_frame_rate},
                                                {"vout_frame_rate", s.vout_frame_rate},
                                                {"idr_interval", s.idr_interval},
                                                {"qp_min_on_I", s.qp_min_on_I},
                                                {"qp_max_on_B", s.qp_max_on_B},
                                                {"level_byte", s.level}};
       }},
      {DSP_CMD_JPEG_ENC_SETUP,
       [](const dsp_golden::command &c) {
         auto j = view<dsp_wire_jpeg_setup_t>(c);
         // The four FIFO names also occur in the H.264 setup, but they are looked up within the
         // one command being checked, so the same name may have a different offset and value in
         // each record.
         return std::map<std::string, uint32_t>{{"chroma_format", j.chroma_format},
                                                {"bits_fifo_base", j.bits_fifo_base},
                                                {"bits_fifo_limit", j.bits_fifo_limit},
                                                {"info_fifo_base", j.info_fifo_base},
                                                {"info_fifo_limit", j.info_fifo_limit},
                                                {"quant_matrix_addr", j.quant_matrix_addr},
                                                {"frame_rate", j.frame_rate}};
       }},
      {DSP_CMD_STILL_CAPTURE,
       [](const dsp_golden::command &c) {
         auto s = view<dsp_wire_still_capture_t>(c);
         // Of the first_line_field array just element 7 is compared. Its place depends on the
         // start of the array and on seven element widths, so a wrong element type shows here
         // where element 0 would still agree.
         return std::map<std::string, uint32_t>{{"output_select", s.output_select},
                                                {"number_frames_to_capture", s.number_frames_to_capture},
                                                {"vidcap_w", s.vidcap_w},
                                                {"vidcap_h", s.vidcap_h},
                                                {"main_w", s.main_w},
                                                {"main_h", s.main_h},
                                                {"encode_w", s.encode_w},
                                                {"encode_h", s.encode_h},
                                                {"thumbnail_w", s.thumbnail_w},
                                                {"thumbnail_h", s.thumbnail_h},
                                                {"jpeg_bits_fifo_start", s.jpeg_bits_fifo_start},
                                                {"jpeg_info_fifo_start", s.jpeg_info_fifo_start},
                                                {"first_line_field_7", s.first_line_field[7]},
                                                {"thumbnail_active_h", s.thumbnail_active_h}};
       }},
      {DSP_CMD_MJPEG_CAPTURE,
       [](const dsp_golden::command &c) {
         auto m = view<dsp_wire_mjpeg_capture_t>(c);
         return std::map<std::string, uint32_t>{{"bits_fifo_next", m.bits_fifo_next},
                                                {"start_encode_frame_no", m.start_encode_frame_no},
                                                {"encode_duration", m.encode_duration},
                                                {"framerate_control_M", m.framerate_control_M},
                                                {"framerate_control_N", m.framerate_control_N}};
       }},
      {DSP_CMD_JPEG_DEC_SETUP,
       [](const dsp_golden::command &c) {
         auto j = view<dsp_wire_jpeg_dec_setup_t>(c);
         return std::map<std::string, uint32_t>{{"bits_fifo_base", j.bits_fifo_base},
                                                {"bits_fifo_limit", j.bits_fifo_limit},
                                                {"cross_fade_total_frames", j.cross_fade_total_frames},
                                                {"background_y", j.background_y},
                                                {"background_cb", j.background_cb},
                                                {"background_cr", j.background_cr}};
       }},
      {DSP_CMD_JPEG_DECODE,
       [](const dsp_golden::command &c) {
         auto j = view<dsp_wire_jpeg_decode_t>(c);
         return std::map<std::string, uint32_t>{{"bits_fifo_start", j.bits_fifo_start},
                                                {"bits_fifo_end", j.bits_fifo_end},
                                                {"rotation", j.rotation},
                                                {"ycbcr_position", j.ycbcr_position},
                                                {"frame_duration", j.frame_duration},
                                                {"num_frame_decode", j.num_frame_decode},
                                                {"already_decoded", j.already_decoded}};
       }},
      {DSP_CMD_CAPTURE_VIDEO,
       [](const dsp_golden::command &c) {
         auto v = view<dsp_wire_capture_video_t>(c);
         // The struct shortens the golden name: strip_cr stands for
         // "thumbnail_letterbox_strip_cr". The still variant below does the same for its four
         // strip members.
         return std::map<std::string, uint32_t>{
             {"coded_pic_base", v.coded_pic_base},         {"coded_pic_limit", v.coded_pic_limit},
             {"quant_matrix_addr", v.quant_matrix_addr},   {"target_pic_width", v.target_pic_width},
             {"target_pic_height", v.target_pic_height},   {"pic_structure", v.pic_structure},
             {"thumbnail_pic_base", v.thumbnail_pic_base}, {"thumbnail_pic_limit", v.thumbnail_pic_limit},
             {"thumbnail_letterbox_strip_cr", v.strip_cr}, {"thumbnail_width", v.thumbnail_width},
             {"thumbnail_height", v.thumbnail_height}};
       }},
      {DSP_CMD_CAPTURE_STILL,
       [](const dsp_golden::command &c) {
         // DSP_CMD_CAPTURE_STILL is a different key from DSP_CMD_STILL_CAPTURE above and has a
         // struct of its own; the two are easily swapped when editing.
         auto v = view<dsp_wire_capture_still_t>(c);
         return std::map<std::string, uint32_t>{{"coded_pic_base", v.coded_pic_base},
                                                {"coded_pic_limit", v.coded_pic_limit},
                                                {"thumbnail_pic_base", v.thumbnail_pic_base},
                                                {"thumbnail_pic_limit", v.thumbnail_pic_limit},
                                                {"thumbnail_width", v.thumbnail_width},
                                                {"thumbnail_height", v.thumbnail_height},
                                                {"thumbnail_letterbox_strip_width", v.strip_width},
                                                {"thumbnail_letterbox_strip_height", v.strip_height},
                                                {"thumbnail_letterbox_strip_y", v.strip_y},
                                                {"thumbnail_letterbox_strip_cr", v.strip_cr},
                                                {"quant_matrix_addr", v.quant_matrix_addr}};
       }},
      {DSP_CMD_VIN_TIMER_MODE,
       [](const dsp_golden::command &c) {
         return std::map<std::string, uint32_t>{
             {"timer_scaler", view<dsp_wire_timer_mode_t>(c).timer_scaler}};
       }},
      {DSP_CMD_RGB_GAIN,
       [](const dsp_golden::command &c) {
         auto g = view<dsp_wire_rgb_gain_t>(c);
         // Two members of equal width that changed places would be noticed only where their golden
         // values differ, so distinct values make the stronger check for a group like this.
         return std::map<std::string, uint32_t>{{"r_gain", g.r_gain},
                                                {"g_even_gain", g.g_even_gain},
                                                {"g_odd_gain", g.g_odd_gain},
                                                {"b_gain", g.b_gain}};
       }},
      {DSP_CMD_AAA_SETUP,
       [](const dsp_golden::command &c) {
         auto a = view<dsp_wire_aaa_setup_t>(c);
         return std::map<std::string, uint32_t>{{"ae_awb_enb", a.ae_awb_enb},
                                                {"histogram_enb", a.histogram_enb},
                                                {"af_enb", a.af_enb},
                                                {"data_fifo_base", a.data_fifo_base},
                                                {"data_fifo_limit", a.data_fifo_limit},
                                                {"ae_awb_tile_num_col", a.ae_awb_tile_num_col},
                                                {"ae_awb_tile_height", a.ae_awb_tile_height},
                                                {"ae_awb_pix_max_value", a.ae_awb_pix_max_value},
                                                {"ae_awb_tile_min_max_shift", a.ae_awb_tile_min_max_shift},
                                                {"af_tile_num_col", a.af_tile_num_col},
                                                {"af_tile_strength", a.af_tile_strength}};
       }},
      {DSP_CMD_RGB_TO_YUV,
       [](const dsp_golden::command &c) {
         auto m = view<dsp_wire_rgb_to_yuv_t>(c);
         // The casts keep a negative entry to its 16 bits. Widened directly to uint32_t, -2 would
         // become 0xfffffffe, while a two-byte golden value has to stay below 0x10000; through
         // uint16_t it is 0xfffe. Elements 0 and 8 lie eight widths apart, so a wrong element type
         // shows up in the second.
         return std::map<std::string, uint32_t>{{"matrix_values[0]", uint16_t(m.matrix[0])},
                                                {"matrix_values[8]", uint16_t(m.matrix[8])},
                                                {"y_offset", uint16_t(m.y_offset)},
                                                {"v_offset", uint16_t(m.v_offset)}};
       }},
      {DSP_CMD_VIDEO_PREPROC,
       [](const dsp_golden::command &c) {
         auto p = view<dsp_wire_preproc_t>(c);
         // vin_decimation_frame_rate goes through uint8_t for the same reason as the matrix
         // entries above, here with one byte: -1 compares as 0xff and not as 0xffffffff.
         return std::map<std::string, uint32_t>{
             {"vin_frame_rate", p.vin_frame_rate},
             {"vidcap_w", p.vidcap_w},
             {"vidcap_h", p.vidcap_h},
             {"main_h", p.main_h},
             {"encode_w", p.encode_w},
             {"encode_h", p.encode_h},
             {"preview_w", p.preview_w},
             {"preview_h", p.preview_h},
             {"zoom_factor_y", p.zoom_factor_y},
             {"aaa_data_fifo_start", p.aaa_data_fifo_start},
             {"bayer_pattern", p.bayer_pattern},
             {"vin_decimation_frame_rate", uint8_t(p.vin_decimation_frame_rate)},
             {"vin_frame_rate_ext", p.vin_frame_rate_ext},
             {"vdsp_int_factor", p.vdsp_int_factor}};
       }},
      {DSP_CMD_H264_ENCODE,
       [](const dsp_golden::command &c) {
         auto e = view<dsp_wire_h264_encode_t>(c);
         // alpha is cut to its one byte before the comparison, so a negative value matches its
         // stored form. The crop and SAR members have shorter or lower-case names than the golden
         // fields they answer for.
         return std::map<std::string, uint32_t>{{"frame_cropping_flag", e.frame_cropping_flag},
                                                {"frame_crop_left_offset", e.crop_left},
                                                {"frame_crop_bottom_offset", e.crop_bottom},
                                                {"alpha", uint8_t(e.alpha)},
                                                {"vui_flags", e.vui_flags},
                                                {"aspect_ratio_idc", e.aspect_ratio_idc},
                                                {"SAR_width", e.sar_width},
                                                {"SAR_height", e.sar_height},
                                                {"video_format", e.video_format},
                                                {"matrix_coefficients", e.matrix_coefficients},
                                                {"chroma_sample_loc", e.chroma_sample_loc},
                                                {"num_reorder_frames", e.num_reorder_frames},
                                                {"max_dec_frame_buffering", e.max_dec_frame_buffering},
                                                {"I_QP_adj_str", e.i_qp_adj_str},
                                                {"au_type", e.au_type}};
       }},
      {DSP_CMD_H264_STOP,
       [](const dsp_golden::command &c) {
         return std::map<std::string, uint32_t>{{"stop_method", view<dsp_wire_h264_stop_t>(c).stop_method}};
       }},
      {DSP_CMD_INTERVAL_CAPTURE,
       [](const dsp_golden::command &c) {
         auto i = view<dsp_wire_interval_t>(c);
         return std::map<std::string, uint32_t>{{"action", i.action}, {"num_of_frame", i.num_of_frame}};
       }},
      {DSP_CMD_H264_DECODE,
       [](const dsp_golden::command &c) {
         auto d = view<dsp_wire_h264_decode_t>(c);
         return std::map<std::string, uint32_t>{{"bits_fifo_start", d.bits_fifo_start},
                                                {"bits_fifo_end", d.bits_fifo_end},
                                                {"first_frame_display", d.first_frame_display},
                                                {"fade_out_on", d.fade_out_on}};
       }},
      {DSP_CMD_BITS_FIFO_UPDATE,
       [](const dsp_golden::command &c) {
         auto u = view<dsp_wire_bits_update_t>(c);
         return std::map<std::string, uint32_t>{{"start", u.start}, {"end", u.end}, {"third_word", u.third}};
       }},
      {DSP_CMD_NO_DELAY,
       [](const dsp_golden::command &c) {
         auto n = view<dsp_wire_no_delay_t>(c);
         return std::map<std::string, uint32_t>{{"enable", n.enable}, {"dram_address", n.dram_address}};
       }},
      {DSP_CMD_FF0A,
       [](const dsp_golden::command &c) {
         // dsp_wire_word_t is the general record of a code and one argument, which the JPEG test
         // also uses for DSP_CMD_JPEG_WITH_H264. A change to it therefore reaches more than this
         // command.
         return std::map<std::string, uint32_t>{{"value", view<dsp_wire_word_t>(c).arg}};
       }},
  };
  return r;
}

// Runs from the golden commands to the readers: each command picks its reader by code, the reader
// extracts the struct's values, and each value is compared with the golden one of that name.
TEST(DspGolden, TheStandInReadsEveryGoldenFieldItActsOn)
{
  int checked = 0;
  for (const dsp_golden::command &c : dsp_golden::commands()) {
    auto it = readers().find(dsp_wire_code_of(c.code));
    // A golden command without a reader is passed over, not failed. Leaving out a reader is
    // therefore silent, except for the count at the end.
    if (it == readers().end())
      continue;
    // Field names repeat between records, bits_fifo_base for one, so a failure message needs the
    // command's name to be of use.
    SCOPED_TRACE(c.name);
    std::map<std::string, uint32_t> got = it->second(c);
    // The loop follows the reader's names, not the golden fields, so a golden field that no reader
    // lists goes unmentioned.
    for (auto &[name, value] : got)
      EXPECT_EQ(value, dsp_golden::value_of(c, name.c_str())) << name;
    // Counts commands compared, including those with mismatches, since a failed EXPECT_EQ does not
    // leave the loop.
    checked++;
  }
  // Keeps the test from passing on nothing, as it would with an empty golden list or codes that
  // match no key. The count is of commands, not readers: the table has 20 entries, so reaching 22
  // takes several golden commands sharing a code. Lower it only when golden commands are removed
  // on purpose.
  EXPECT_GE(checked, 22);
}

// Checks the golden data by itself, including commands that have no reader, so that a mismatch in
// the test above can be put down to the wire structs and not to a badly entered field.
TEST(DspGolden, ImagesAreConsistent)
{
  for (const dsp_golden::command &c : dsp_golden::commands()) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(c.size, 128u);
    EXPECT_EQ(c.size % 4, 0u);
    // One flag per byte of the record, 0 while no field has claimed it.
    std::vector<uint8_t> seen(c.size, 0);
    // Bytes 0 to 3 count as taken from the start, so a golden field placed at an offset below 4 is
    // reported as an overlap.
    for (int i = 0; i < 4; i++)
      seen[size_t(i)] = 1;
    for (const dsp_golden::field &f : c.fields) {
      EXPECT_TRUE(f.width == 1 || f.width == 2 || f.width == 4) << f.name;
      // For example, a two-byte field may stand at offset 6, but a four-byte one there leaves 6 %
      // 4 = 2 and fails.
      EXPECT_EQ(f.off % f.width, 0u) << f.name;  // natural alignment of the records
      // This has to be an ASSERT: the loop below indexes seen with these offsets and would run
      // past its end. In an 8-byte record a two-byte field at 6 just fits, as 6 + 2 = 8. A failure
      // ends the whole test, so later commands are not examined.
      ASSERT_LE(f.off + f.width, c.size) << f.name;
      for (int i = 0; i < f.width; i++) {
        // Tested before the byte is marked, or each field would collide with itself. With a
        // four-byte field at 4 and then a two-byte one at 6, bytes 6 and 7 are each reported under
        // the second name. Bytes that no field claims are not reported, so gaps are allowed.
        EXPECT_EQ(seen[size_t(f.off + i)], 0) << f.name << " overlaps";
        seen[size_t(f.off + i)] = 1;
      }
      if (f.width < 4) {
        // The limit is 256 for one byte and 65536 for two, so a golden value that its field could
        // not hold is caught here. Negative values must be entered in their stored form, 0xff for
        // a one-byte -1, which is what the casts in the readers produce.
        EXPECT_LT(uint64_t(f.value), 1ull << (8 * f.width)) << f.name;
      }
    }
  }
}

}  // namespace
