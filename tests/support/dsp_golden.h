// Golden byte images of the DSP command records: for each command its code,
// its record size and every named field (offset, width in bytes, value).
// Bytes not named are 0. The firmware's builders must produce exactly these
// bytes from matching caller values, and the DSP stand-in must read these
// values back from them; both sides test against this one table.
//
// Values are chosen so that a field at a wrong offset or width shows: no two
// neighbouring fields share a value, and multi-byte fields have distinct
// bytes. Addresses are DSP addresses (bits 28-31 clear).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace dsp_golden {

// Holds one table of expected DSP command records and the helpers that look an entry up and turn
// it into bytes. A test picks an entry with find or walks commands(), feeds a builder with the
// numbers value_of returns, and compares the builder's record with what render makes of the same
// entry. In the other direction, the rendered bytes go to a reader whose results are checked
// against the named values. Both directions draw on the same constant table, so editing an entry
// changes the expected input and the expected bytes together.
struct field {
  const char *name;
  // Counted from the start of the record, not from the end of the code word. The code fills bytes
  // 0 to 3, so the fields in the table start at 4. Two-byte fields sit on even offsets and
  // four-byte fields on multiples of 4.
  uint16_t off;
  uint8_t width;   // 1, 2 or 4 bytes
  // A plain bit pattern, zero-extended to 32 bits whatever the width. 0xff68 in a two-byte field
  // comes back from value_of as 65384; a test that needs it as a signed 16-bit number must narrow
  // it first, which gives -152. Negative constants cannot be written directly, since brace
  // initialization rejects that narrowing, hence forms like 0xfffffffeu. The value must fit its
  // width: render drops higher bytes, while value_of returns the number whole, so the two would
  // disagree.
  uint32_t value;
};

// One expected record. The same command may have several entries with different values, so an
// entry is identified by its name and not by its code: 0x1005 and 0x3001 each occur twice.
struct command {
  const char *name;    // the builder's command, as its header names it
  // Compare this as a whole word, because the stream bits are already merged in. Stream 1 gives (1
  // << 30) | 0x1002 = 0x40001002, while the stream 0 entry of the same command holds just
  // 0x00001002.
  uint32_t code;       // word 0 as sent (with chan_id/stream_id bits where present)
  // Not used by render, which gives 128 bytes for any entry, so a test has to check the length
  // separately. It is a multiple of 4 and covers the last field plus any padding: "vin timer mode"
  // has a one-byte field at offset 4 and a size of 8, leaving bytes 5 to 7 zero. A size of 4 means
  // the record is the code word alone.
  uint16_t size;       // record length handed to the command path
  // May be empty, as for "reset operation". Leaving a field out is itself an expectation: its
  // bytes must be 0. The stream 0 encode setup does not list "quality", so byte 7 of that record
  // has to be zero.
  std::vector<field> fields;
};

// The record as the command area slot holds it (128 bytes, zero-padded).
inline std::vector<uint8_t> render(const command &c)
{
  // Starting from zeros is what gives unnamed fields, padding and the tail after the record their
  // expected value. The vector does not grow later, so off + width of a field must stay within
  // 128. The longest record, "cavlc results report", has its last named field at 112 with width 4,
  // ending at 116.
  std::vector<uint8_t> b(128, 0);
  // Writes a number least significant byte first by shifting, so the image is the same whatever
  // the byte order of the host running the test. The code word and the fields both go through it,
  // so they share one layout rule.
  auto put = [&](uint16_t off, uint8_t w, uint32_t v) {
    // For average_bitrate 12000000 = 0x00b71b00 at offset 8 with width 4, the loop stores 00, 1b,
    // b7, 00 in bytes 8 to 11. The width must not exceed 4, because a shift by 32 is undefined for
    // a 32-bit value.
    for (uint8_t i = 0; i < w; i++)
      b[off + i] = uint8_t(v >> (8 * i));
  };
  // Code 0x40001002 becomes the bytes 02 10 00 40. It is written before the fields, so a field
  // wrongly given an offset below 4 would overwrite part of it and show up as a changed code.
  put(0, 4, c.code);
  // Fields are placed by offset, so their order in the list does not matter unless two overlap;
  // then the later one wins.
  for (const field &f : c.fields)
    put(f.off, f.width, f.value);
  return b;
}

// Value of a named field of c (for tests that feed the builder).
inline uint32_t value_of(const command &c, const char *name)
{
  // The whole name is compared, including any index, since "matrix_values[3]" is just a string and
  // not an array access. The first match is returned, so names must be unique within an entry.
  for (const field &f : c.fields)
    if (std::strcmp(f.name, name) == 0)
      return f.value;
  // An unlisted field reads as 0, matching the zero bytes render leaves for it: "cavlcBits_A[1]"
  // is not in its entry and gives 0. A misspelled name gives 0 as well, so a test cannot tell it
  // from a field that is really zero.
  return 0;
}

// Gives access to the single shared table by reference. It lives until the program ends and is
// const, so references to its entries and the pointers from find stay valid between tests.
inline const std::vector<command> &commands()
{
  // Built on the first call, so it is also ready for code that runs during static initialization.
  // Limit addresses are inclusive and ranges sharing a ring must join up. In "capture video
  // picture" the ring is 0x20000 bytes: the coded picture takes 0x03c00000 to 0x03c137ff (79872
  // bytes) and the thumbnail 0x03c13800 to 0x03c1ffff (51200), together 131072. "capture still
  // picture" uses the same four addresses, so change both entries together.
  static const std::vector<command> table = {
      // System commands.
      {"h264 encode setup", 0x40001002u, 76,   // stream_id 1 in bits 30-31
       {{"mode", 4, 1, 2}, {"M", 5, 1, 3}, {"N", 6, 1, 15}, {"quality", 7, 1, 2},
        {"average_bitrate", 8, 4, 12000000}, {"vbr_cntl", 12, 4, 0x11223344},
        {"rate_control_word", 16, 4, 0x5a0b0c03}, {"target_storage_space", 20, 4, 0x01020304},
        {"bits_fifo_base", 24, 4, 0}, {"bits_fifo_limit", 28, 4, 0},
        {"info_fifo_base", 32, 4, 0}, {"info_fifo_limit", 36, 4, 0},
        {"audio_in_freq", 40, 1, 5}, {"vin_frame_rate", 41, 1, 0x3c}, {"vout_frame_rate", 42, 1, 0x84},
        {"frame_sync", 43, 1, 1}, {"initial_fade_in_gain", 44, 2, 0x0102},
        {"final_fade_out_gain", 46, 2, 0x0304}, {"idr_interval", 48, 4, 4},
        {"cpb_user_size", 52, 4, 0x00a0b0c0}, {"pjpg_bits_fifo_base", 56, 4, 0},
        {"pjpg_bits_fifo_limit", 60, 4, 0}, {"vbr_cbp_rate", 64, 4, 0x0d0e0f10},
        {"qp_min_on_I", 68, 1, 10}, {"qp_max_on_I", 69, 1, 40}, {"qp_min_on_P", 70, 1, 11},
        {"qp_max_on_P", 71, 1, 41}, {"qp_min_on_B", 72, 1, 12}, {"qp_max_on_B", 73, 1, 42},
        {"force_intlc_tb_iframe", 74, 1, 1}, {"level_byte", 75, 1, 0x80 | 41}}},
      {"h264 encode setup (stream 0)", 0x00001002u, 76,
       {{"mode", 4, 1, 2}, {"M", 5, 1, 1}, {"N", 6, 1, 30}, {"average_bitrate", 8, 4, 6000000},
        {"rate_control_word", 16, 4, 3}, {"bits_fifo_base", 24, 4, 0x03600000},
        {"bits_fifo_limit", 28, 4, 0x037fffff}, {"info_fifo_base", 32, 4, 0x03580000},
        {"info_fifo_limit", 36, 4, 0x03583fff}, {"vin_frame_rate", 41, 1, 0},
        {"vout_frame_rate", 42, 1, 3}, {"idr_interval", 48, 4, 1}, {"level_byte", 75, 1, 40}}},
      {"jpeg encode setup", 0x1003u, 32,
       {{"chroma_format", 4, 1, 1}, {"bits_fifo_base", 8, 4, 0x03700000},
        {"bits_fifo_limit", 12, 4, 0x0371ffff}, {"info_fifo_base", 16, 4, 0x03720000},
        {"info_fifo_limit", 20, 4, 0x037203ff}, {"quant_matrix_addr", 24, 4, 0x03540000},
        {"frame_rate", 28, 1, 30}}},
      {"h264 decode setup", 0x1004u, 52,
       {{"bits_fifo_base", 4, 4, 0x03800000}, {"bits_fifo_limit", 8, 4, 0x039fffff},
        {"fade_in_pic_addr", 12, 4, 0x11111111}, {"fade_in_pic_pitch", 16, 4, 0x780},
        {"fade_in_alpha_start", 20, 4, 0x22}, {"fade_in_alpha_step", 24, 4, 0x33},
        {"fade_in_total_frames", 28, 4, 0x44}, {"fade_out_pic_addr", 32, 4, 0x55555555},
        {"fade_out_pic_pitch", 36, 4, 0x66}, {"fade_out_alpha_start", 40, 4, 0x77},
        {"fade_out_alpha_step", 44, 4, 0x88}, {"fade_out_total_frames", 48, 4, 0x99}}},
      {"jpeg decode setup", 0x1005u, 28,
       {{"bits_fifo_base", 4, 4, 0x03a00000}, {"bits_fifo_limit", 8, 4, 0x03a3ffff},
        {"cross_fade_alpha_start", 12, 4, 0x0a}, {"cross_fade_alpha_step", 16, 4, 0x0b},
        {"cross_fade_total_frames", 20, 4, 0x0c}, {"background_y", 24, 1, 0x20},
        {"background_cb", 25, 1, 0x70}, {"background_cr", 26, 1, 0x90}}},
      {"jpeg decode setup to reset idsp", 0x1005u, 28,
       {{"background_y", 24, 1, 0x10}, {"background_cb", 25, 1, 0x80}, {"background_cr", 26, 1, 0x80}}},
      {"reset operation", 0x1006u, 4, {}},
      {"video output restart", 0x1007u, 4, {}},
      {"vin timer mode", 0x1008u, 8, {{"timer_scaler", 4, 1, 33}}},
      {"chip select", 0x1009u, 8, {{"chip_type", 4, 1, 1}}},
      {"hd echo setup", 0x100au, 8, {{"enable", 4, 1, 1}}},
      {"system info setup", 0x100bu, 8,
       {{"preview_type", 4, 1, 2}, {"slow_shutter_possible", 5, 1, 1}, {"lcd_rotate", 6, 1, 3}}},
      {"vout switch in eis", 0x100cu, 8, {{"enable", 4, 1, 1}}},

      // Image pipeline.
      {"RGB gain adjustment", 0x2002u, 20,
       {{"r_gain", 4, 4, 1100}, {"g_even_gain", 8, 4, 1024}, {"g_odd_gain", 12, 4, 1025},
        {"b_gain", 16, 4, 1500}}},
      {"AAA statistics setup", 0x2004u, 64,
       {{"ae_awb_enb", 4, 1, 1}, {"histogram_enb", 5, 1, 1}, {"af_enb", 6, 1, 0},
        {"data_fifo_base", 8, 4, 0x03b00000}, {"data_fifo_limit", 12, 4, 0x03b09fff},
        {"ae_awb_tile_num_col", 16, 2, 12}, {"ae_awb_tile_num_row", 18, 2, 8},
        {"ae_awb_tile_col_start", 20, 2, 2}, {"ae_awb_tile_row_start", 22, 2, 3},
        {"ae_awb_tile_width", 24, 2, 40}, {"ae_awb_tile_height", 26, 2, 30},
        {"ae_awb_pix_min_value", 28, 4, 16}, {"ae_awb_pix_max_value", 32, 4, 16000},
        {"ae_awb_tile_rgb_shift", 36, 2, 4}, {"ae_awb_tile_y_shift", 38, 2, 5},
        {"ae_awb_tile_min_max_shift", 40, 2, 6}, {"af_tile_num_col", 42, 2, 6},
        {"af_tile_num_row", 44, 2, 4}, {"af_tile_col_start", 46, 2, 7},
        {"af_tile_row_start", 48, 2, 9}, {"af_tile_width", 50, 2, 64},
        {"af_tile_height", 52, 2, 48}, {"af_tile_active_width", 54, 2, 60},
        {"af_tile_active_height", 56, 2, 44}, {"af_tile_focus_value_shift", 58, 2, 3},
        {"af_tile_y_shift", 60, 2, 2}, {"af_tile_strength", 62, 2, 1}}},
      {"RGB to YUV setup", 0x2007u, 28,
       {{"matrix_values[0]", 4, 2, 0x0107}, {"matrix_values[1]", 6, 2, 0x0204},
        {"matrix_values[2]", 8, 2, 0x0064}, {"matrix_values[3]", 10, 2, 0xff68},
        {"matrix_values[4]", 12, 2, 0xfed6}, {"matrix_values[5]", 14, 2, 0x01c2},
        {"matrix_values[6]", 16, 2, 0x01c2}, {"matrix_values[7]", 18, 2, 0xfe87},
        {"matrix_values[8]", 20, 2, 0xffb7}, {"y_offset", 22, 2, 0xfff0},
        {"u_offset", 24, 2, 0x0080}, {"v_offset", 26, 2, 0x0080}}},
      {"noise filter setup", 0x2009u, 8, {{"strength", 4, 1, 7}}},
      {"video fin fout setup", 0x200bu, 8, {{"fade_in_duration", 4, 2, 0x0120}, {"fade_out_duration", 6, 2, 0x0340}}},

      // Video encode.
      {"video preprocessing", 0x3001u, 64,
       {{"input_format", 4, 1, 1}, {"sensor_id", 5, 1, 2}, {"keep_states", 6, 1, 1},
        {"vin_frame_rate", 7, 1, 0x3c}, {"vidcap_w", 8, 2, 1920}, {"vidcap_h", 10, 2, 1080},
        {"main_w", 12, 2, 1920}, {"main_h", 14, 2, 1088}, {"encode_w", 16, 2, 1280},
        {"encode_h", 18, 2, 720}, {"unlogged_0", 20, 2, 0x0a0b}, {"unlogged_1", 22, 2, 0x0c0d},
        {"preview_w", 24, 2, 320}, {"preview_h", 26, 2, 240},
        {"input_center_x", 28, 4, 960 << 16}, {"input_center_y", 32, 4, 540 << 16},
        {"zoom_factor_x", 36, 4, 0x10000}, {"zoom_factor_y", 40, 4, 0x10001},
        {"aaa_data_fifo_start", 44, 4, 0x03b00000}, {"sensor_readout_mode", 48, 4, 7},
        {"noise_filter_strength", 52, 1, 3}, {"image_stabilize_strength", 53, 1, 4},
        {"bit_resolution", 54, 1, 14}, {"bayer_pattern", 55, 1, 2}, {"preview_format", 56, 1, 0x81},
        {"preview_frame_rate", 57, 1, 30}, {"vin_decimation_frame_rate", 58, 1, 0xff},
        {"vin_frame_rate_ext", 59, 1, 0}, {"vdsp_int_factor", 60, 1, 2}}},
      {"video preprocessing (rate 0x87)", 0x3001u, 64,
       {{"vin_frame_rate", 7, 1, 0x07}, {"vidcap_w", 8, 2, 640}, {"vidcap_h", 10, 2, 360},
        {"vin_frame_rate_ext", 59, 1, 1}, {"vdsp_int_factor", 60, 1, 0}}},
      {"Fast AAA capture", 0x3002u, 16,
       {{"input_image_width", 4, 2, 1920}, {"input_image_height", 6, 2, 1080},
        {"start_record_id", 8, 4, 0x01020304}, {"start_stop", 12, 1, 1}}},
      {"h264 encode", 0x40003004u, 88,
       {{"bits_fifo_next", 4, 4, 0}, {"info_fifo_next", 8, 4, 0},
        {"start_encode_frame_no", 12, 4, 0x10}, {"encode_duration", 16, 4, 0xffffffffu},
        {"is_flush", 20, 1, 1}, {"avc_compat", 21, 1, 1}, {"enable_slow_shutter", 24, 1, 1},
        {"res_rate_min", 25, 1, 2}, {"alpha", 26, 1, 0xfe}, {"beta", 27, 1, 0x01},
        {"en_loop_filter", 28, 1, 1}, {"max_upsampling_rate", 29, 1, 4},
        {"slow_shutter_upsampling_rate", 30, 1, 2}, {"frame_cropping_flag", 31, 1, 1},
        {"frame_crop_left_offset", 32, 2, 0}, {"frame_crop_right_offset", 34, 2, 1},
        {"frame_crop_top_offset", 36, 2, 2}, {"frame_crop_bottom_offset", 38, 2, 4},
        {"num_ref_frame", 40, 1, 2}, {"unlogged_0", 41, 1, 0x5a}, {"unlogged_1", 42, 1, 0xa5},
        {"height_mjpeg_h264_simultaneous", 44, 2, 480}, {"width_mjpeg_h264_simultaneous", 46, 2, 640},
        {"vui_flags", 48, 2, 0x3f7b}, {"aspect_ratio_idc", 50, 1, 1}, {"SAR_width", 52, 2, 16},
        {"SAR_height", 54, 2, 11}, {"video_format", 56, 1, 5}, {"colour_primaries", 57, 1, 1},
        {"transfer_characteristics", 58, 1, 6}, {"matrix_coefficients", 59, 1, 4},
        {"chroma_sample_loc", 60, 1, 0x21}, {"max_bytes_per_pic_denom", 64, 1, 2},
        {"max_bits_per_mb_denom", 65, 1, 1}, {"log2_max_mv_length_horizontal", 66, 1, 11},
        {"log2_max_mv_length_vertical", 67, 1, 9}, {"num_reorder_frames", 68, 2, 3},
        {"max_dec_frame_buffering", 70, 2, 4}, {"piv_mode_sel", 72, 1, 1},
        {"I_IDR_sp_rc_handle_mask", 76, 1, 0x0f}, {"IDR_QP_adj_str", 77, 1, 2},
        {"IDR_class_adj_limit", 78, 1, 3}, {"I_QP_adj_str", 80, 1, 4},
        {"I_class_adj_limit", 81, 1, 5}, {"firstGOPstartB", 82, 1, 1}, {"au_type", 83, 1, 1}}},
      {"h264 encode_stop", 0x40003007u, 8, {{"stop_method", 4, 4, 0}}},
      {"h264 encode_stop (stream 0, method 1)", 0x3007u, 8, {{"stop_method", 4, 4, 1}}},

      // Still, JPEG and OSD.
      {"still capture", 0x4001u, 80,
       {{"output_select", 4, 1, 1}, {"input_format", 5, 1, 2}, {"vsync_skip", 6, 1, 3},
        {"resume", 7, 1, 0}, {"number_frames_to_capture", 8, 4, 1}, {"vidcap_w", 12, 2, 2592},
        {"vidcap_h", 14, 2, 1944}, {"main_w", 16, 2, 2592}, {"main_h", 18, 2, 1944},
        {"encode_w", 20, 2, 2560}, {"encode_h", 22, 2, 1920}, {"encode_x", 24, 2, 16},
        {"encode_y", 26, 2, 12}, {"preview_w", 28, 2, 320}, {"preview_h", 30, 2, 240},
        {"thumbnail_w", 32, 2, 160}, {"thumbnail_h", 34, 2, 120},
        {"input_center_x", 36, 4, 1296 << 16}, {"input_center_y", 40, 4, 972 << 16},
        {"zoom_factor_x", 44, 4, 0x10000}, {"zoom_factor_y", 48, 4, 0x10002},
        {"jpeg_bits_fifo_start", 52, 4, 0x03700000}, {"jpeg_info_fifo_start", 56, 4, 0x03720000},
        {"sensor_readout_mode", 60, 4, 1}, {"sensor_id", 64, 1, 2}, {"field_format", 65, 1, 0},
        {"sensor_resolution", 66, 1, 12}, {"sensor_pattern", 67, 1, 3},
        {"first_line_field_0", 68, 1, 4}, {"first_line_field_7", 75, 1, 9},
        {"thumbnail_active_h", 76, 2, 90}}},
      {"MJPEG capture", 0x4006u, 24,
       {{"bits_fifo_next", 4, 4, 0}, {"info_fifo_next", 8, 4, 0},
        {"start_encode_frame_no", 12, 4, 5}, {"encode_duration", 16, 4, 300},
        {"framerate_control_M", 20, 1, 1}, {"framerate_control_N", 21, 1, 2}}},
      {"video fin fout", 0x4007u, 8, {{"cmd", 4, 1, 2}}},
      {"cavlc results report", 0x4011u, 128,
       {{"num_of_cavlc_results", 4, 1, 3}, {"cavlcBits_A[0]", 8, 4, 100}, {"cavlcBits_A[2]", 16, 4, 102},
        {"cavlcBits_B[0]", 32, 4, 200}, {"cavlcBits_C[1]", 60, 4, 301}, {"cavlcBits_D[2]", 88, 4, 402},
        {"totCavlcBits[0]", 104, 4, 1000}, {"totCavlcBits[2]", 112, 4, 1002}}},
      {"interval capture", 0x4014u, 12, {{"action", 4, 4, 2}, {"num_of_frame", 8, 4, 5}}},

      // Decode.
      {"h264 decode", 0x5002u, 32,
       {{"bits_fifo_start", 4, 4, 0x03800000}, {"bits_fifo_end", 8, 4, 0x03812345},
        {"num_pics", 12, 4, 30}, {"num_frame_decode", 16, 4, 0xffffffffu},
        {"first_frame_display", 20, 4, 3003}, {"fade_in_on", 24, 4, 0}, {"fade_out_on", 28, 4, 1}}},
      {"jpeg decode", 0x5003u, 28,
       {{"bits_fifo_start", 4, 4, 0x03a00000}, {"bits_fifo_end", 8, 4, 0x03a01234},
        {"rotation", 12, 1, 1}, {"ycbcr_position", 13, 1, 2}, {"frame_duration", 16, 4, 90},
        {"num_frame_decode", 20, 4, 1}, {"already_decoded", 24, 1, 0}}},
      {"rescale postproc", 0x5005u, 36,
       {{"input_center_x", 4, 2, 960}, {"input_center_y", 6, 2, 540},
        {"display_win_offset_x", 8, 2, 8}, {"display_win_offset_y", 10, 2, 6},
        {"display_win_width", 12, 2, 304}, {"display_win_height", 14, 2, 228},
        {"zoom_factor_x", 16, 4, 0x20000}, {"zoom_factor_y", 20, 4, 0x20001},
        {"apply_yuv", 24, 1, 1}, {"apply_luma", 25, 1, 0}, {"apply_noise", 26, 1, 1},
        {"pip_enable", 27, 1, 1}, {"pip_x_offset", 28, 2, 200}, {"pip_y_offset", 30, 2, 150},
        {"pip_x_size", 32, 2, 96}, {"pip_y_size", 34, 2, 72}}},
      {"h264 bits fifo update", 0x5006u, 16,
       {{"start", 4, 4, 0x03800000}, {"end", 8, 4, 0x03804000}, {"third_word", 12, 4, 7}}},
      {"h264 playback speed", 0x5007u, 8, {{"speed", 4, 2, 0x200}, {"scan_mode", 6, 1, 1}, {"direction", 7, 1, 1}}},
      {"h264 trickplay", 0x5008u, 8, {{"mode", 4, 1, 2}}},
      {"h264 decode stop", 0x5009u, 8, {{"stop_flag", 4, 1, 1}}},
      {"capture video picture", 0x5011u, 40,   // object ring 0x03c00000, 131072 bytes
       {{"coded_pic_base", 4, 4, 0x03c00000}, {"coded_pic_limit", 8, 4, 0x03c137ff},
        {"quant_matrix_addr", 12, 4, 0x03540000}, {"target_pic_width", 16, 2, 1920},
        {"target_pic_height", 18, 2, 1080}, {"pic_structure", 20, 1, 1},
        {"thumbnail_pic_base", 24, 4, 0x03c13800}, {"thumbnail_pic_limit", 28, 4, 0x03c1ffff},
        {"thumbnail_letterbox_strip_height", 32, 1, 15}, {"thumbnail_letterbox_strip_y", 33, 1, 0x10},
        {"thumbnail_letterbox_strip_cb", 34, 1, 0x80}, {"thumbnail_letterbox_strip_cr", 35, 1, 0x81},
        {"thumbnail_width", 36, 2, 160}, {"thumbnail_height", 38, 2, 120}}},
      {"JPEG decode freeze", 0x5012u, 8, {{"if_freeze", 4, 1, 1}}},
      {"capture still picture", 0x5014u, 36,   // the same object ring as the video capture
       {{"coded_pic_base", 4, 4, 0x03c00000}, {"coded_pic_limit", 8, 4, 0x03c137ff},
        {"thumbnail_pic_base", 12, 4, 0x03c13800}, {"thumbnail_pic_limit", 16, 4, 0x03c1ffff},
        {"thumbnail_width", 20, 2, 160}, {"thumbnail_height", 22, 2, 120},
        {"thumbnail_letterbox_strip_width", 24, 2, 0x0102}, {"thumbnail_letterbox_strip_height", 26, 2, 12},
        {"thumbnail_letterbox_strip_y", 28, 1, 0x10}, {"thumbnail_letterbox_strip_cb", 29, 1, 0x7f},
        {"thumbnail_letterbox_strip_cr", 30, 1, 0x81}, {"quant_matrix_addr", 32, 4, 0x03540000}}},
      {"multi scene setup", 0x5015u, 12,
       {{"if_save_thumbnail", 4, 1, 1}, {"total_thumbnail", 5, 1, 6},
        {"saving_thumbnail_width", 6, 2, 160}, {"saving_thumbnail_height", 8, 2, 120}}},

      // Debug, special and no-delay.
      {"dsp special", 0xff03u, 16, {{"p0", 4, 4, 0x0a0b0c0d}, {"p1", 8, 4, 0x01020304}, {"p2", 12, 4, 0xfffffffeu}}},
      {"switch vout in encoding", 0xff07u, 8, {{"enable", 4, 1, 1}}},
      {"enable no delay", 0xff08u, 16, {{"enable", 4, 1, 0x5}, {"dram_address", 8, 4, 0xc3580000u}}},
      {"dsp rate control", 0xff09u, 8, {{"sel", 4, 1, 2}}},
      {"ff0a", 0xff0au, 8, {{"value", 4, 4, 0x180}}},
  };
  return table;
}

// The entry of the given name, or nullptr.
inline const command *find(const char *name)
{
  // The loop variable must stay a reference: the address returned is that of the table's own
  // entry, and a copy would be gone after the return. The whole name has to match, so "h264 encode
  // setup" does not find the "(stream 0)" entry. With duplicate names only the first could be
  // reached.
  for (const command &c : commands())
    if (std::strcmp(c.name, name) == 0)
      return &c;
  // Callers must test for this before dereferencing, since render and value_of take a reference
  // and have no way to accept a missing entry.
  return nullptr;
}

}  // namespace dsp_golden
