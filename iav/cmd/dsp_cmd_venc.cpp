// Video encode commands (class 0x30).
#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd_build.h"

using namespace dspcmd;

namespace {

// Packs a command's first word: the code in the low bits, chan in bits 24 to 29 and stream in bits
// 30 and 31. The masks drop higher bits, so a large chan cannot spill into the stream bits. With
// chan 2 and stream 1 the code is ORed with 0x42000000.
uint32_t code_word(uint32_t code, uint32_t chan, uint32_t stream)
{
  return code | (chan & 0x3f) << 24 | (stream & 0x3) << 30;
}

// Each entry pairs a name with a byte offset in the command, and the offsets must match the writes
// in dsp_cmd_video_preproc. Offsets 20 and 22 are written there but have no entry here.
constexpr field PREPROC_FIELDS[] = {H8("input_format", 4),
                                    H8("sensor_id", 5),
                                    H8("keep_states", 6),
                                    H8("vin_frame_rate", 7),
                                    D16("vidcap_w", 8),
                                    D16("vidcap_h", 10),
                                    D16("main_w", 12),
                                    D16("main_h", 14),
                                    D16("encode_w", 16),
                                    D16("encode_h", 18),
                                    D16("preview_w", 24),
                                    D16("preview_h", 26),
                                    H32("input_center_x", 28),
                                    H32("input_center_y", 32),
                                    H32("zoom_factor_x", 36),
                                    H32("zoom_factor_y", 40),
                                    H32("aaa_data_fifo_start", 44),
                                    H32("sensor_readout_mode", 48),
                                    H8("noise_filter_strength", 52),
                                    H8("image_stabilize_strength", 53),
                                    H8("bit_resolution", 54),
                                    H8("bayer_pattern", 55),
                                    H8("preview_format", 56),
                                    H8("preview_frame_rate", 57),
                                    H8("vin_decimation_frame_rate", 58),
                                    H8("vin_frame_rate_ext", 59),
                                    H8("vdsp_int_factor", 60)};
DSP_DESC(PREPROC, DSP_CMD_VIDEO_PREPROC, 64, DEFAULT_OR_RING, LOG_CMD, "%s video preprocessing command",
         PREPROC_FIELDS);

constexpr field FAST_AAA_FIELDS[] = {D16("input_image_width", 4), D16("input_image_height", 6),
                                     H32("start_record_id", 8), H8("start_stop", 12)};
DSP_DESC(FAST_AAA, DSP_CMD_FAST_AAA_CAPTURE, 16, RING, LOG_CMD, "Fast AAA capture command", FAST_AAA_FIELDS);

// Offsets here are those of the finished command, not of the caller's structure, which is packed
// differently. dsp_cmd_h264_encode also writes bytes 41 and 42, which have no entry.
constexpr field ENCODE_FIELDS[] = {H32("bits_fifo_next", 4),
                                   H32("info_fifo_next", 8),
                                   H32("start_encode_frame_no", 12),
                                   H32("encode_duration", 16),
                                   H8("is_flush", 20),
                                   H8("avc_compat", 21),
                                   H8("enable_slow_shutter", 24),
                                   H8("res_rate_min", 25),
                                   H8("alpha", 26),
                                   H8("beta", 27),
                                   H8("en_loop_filter", 28),
                                   H8("max_upsampling_rate", 29),
                                   H8("slow_shutter_upsampling_rate", 30),
                                   H8("frame_cropping_flag", 31),
                                   D16("frame_crop_left_offset", 32),
                                   D16("frame_crop_right_offset", 34),
                                   D16("frame_crop_top_offset", 36),
                                   D16("frame_crop_bottom_offset", 38),
                                   H8("num_ref_frame", 40),
                                   D16("height_mjpeg_h264_simultaneous", 44),
                                   D16("width_mjpeg_h264_simultaneous", 46),
                                   H16("vui_flags", 48),
                                   H8("aspect_ratio_idc", 50),
                                   D16("SAR_width", 52),
                                   D16("SAR_height", 54),
                                   H8("video_format", 56),
                                   H8("colour_primaries", 57),
                                   H8("transfer_characteristics", 58),
                                   H8("matrix_coefficients", 59),
                                   H8("chroma_sample_loc_type", 60),
                                   H8("max_bytes_per_pic_denom", 64),
                                   H8("max_bits_per_mb_denom", 65),
                                   H8("log2_max_mv_length_horizontal", 66),
                                   H8("log2_max_mv_length_vertical", 67),
                                   H16("num_reorder_frames", 68),
                                   H16("max_dec_frame_buffering", 70),
                                   H8("piv_mode_sel", 72),
                                   H8("I_IDR_sp_rc_handle_mask", 76),
                                   H8("IDR_QP_adj_str", 77),
                                   H8("IDR_class_adj_limit", 78),
                                   H8("I_QP_adj_str", 80),
                                   H8("I_class_adj_limit", 81),
                                   H8("firstGOPstartB", 82),
                                   H8("au_type", 83)};
DSP_DESC(ENCODE, DSP_CMD_H264_ENCODE, 88, RING, LOG_CMD, "h264 encode command", ENCODE_FIELDS);

constexpr field STOP_FIELDS[] = {H32("stop_method", 4)};
DSP_DESC(STOP, DSP_CMD_H264_ENCODE_STOP, 8, RING, LOG_CMD, "h264 encode_stop command", STOP_FIELDS);

}  // namespace

// Maps a frame rate to a factor: multiples of 60 are divided by 30, multiples of 50 by 25, and
// other rates up to 60 give 1. So 60 gives 2, 120 gives 4, 100 gives 4 and 30 gives 1. The order
// of the tests matters.
uint8_t dsp_vdsp_int_factor(uint32_t r)
{
  // Must come first: 0 would pass the test for multiples of 60 and give 0, and 50 would pass the
  // one for multiples of 50 and give 2.
  if (r == 0 || r == 1 || r == 50)
    return 1;
  // Tested before 50, so a rate divisible by both takes this branch: 300 gives 10 here, not 12.
  if (r % 60 == 0)
    return uint8_t(r / 30);
  if (r % 50 == 0)
    return uint8_t(r / 25);
  // Catches the low rates that are not multiples, such as 24, 25 or 59.
  if (r <= 60)
    return 1;
  // Reached only by rates above 60 that divide by neither 60 nor 50, for example 75. The caller
  // stores the returned 0 in the command and still issues it.
  printk("video preprocessing command: Unsupported vin frame rate");
  return 0;
}

// Builds the command from the caller's packed parameters at p. Up to the size fields the source
// offsets differ from the command's; from byte 28 on, the copied fields sit at the same offset in
// both.
int dsp_cmd_video_preproc(const void *p)
{
  rec r;
  r.u8(4, in8(p, 0));  // input_format
  r.u8(5, in8(p, 1));  // sensor_id
  r.u8(6, in8(p, 2));  // keep_states
  // The 16-bit rate is kept whole because three command bytes derive from it: the low seven bits,
  // the bits above them and the factor.
  uint32_t rate = in16(p, 4);
  r.u8(7, rate & 0x7f);              // vin_frame_rate
  // Source bytes 6 to 25 land at command bytes 8 to 27. The two values without a name are i = 6
  // and 7, at command offsets 20 and 22.
  for (uint32_t i = 0; i < 10; i++)  // capture, main, encode, two values, preview sizes
    r.u16(8 + 2 * i, in16(p, 6 + 2 * i));
  for (uint32_t i = 0; i < 6; i++)  // centre, zoom, aaa fifo, readout mode
    r.u32(28 + 4 * i, in32(p, 28 + 4 * i));
  // Ends at byte 58. Bytes 59 and 60 are computed from the rate below rather than copied.
  for (uint32_t i = 0; i < 7; i++)  // filter strengths .. vin_decimation_frame_rate
    r.u8(52 + i, in8(p, 52 + i));
  // Together with byte 7 this carries rates above 127: 240 is stored as 112 in byte 7 and 1 here,
  // since 128 + 112 = 240.
  r.u8(59, rate >> 7);                  // vin_frame_rate_ext
  r.u8(60, dsp_vdsp_int_factor(rate));  // vdsp_int_factor
  return issue(PREPROC, r);
}

// The caller's fields start at offset 0 and move up by four bytes, leaving the command's first
// word free.
int dsp_cmd_fast_aaa_capture(const void *p)
{
  rec r;
  r.u16(4, in16(p, 0));
  r.u16(6, in16(p, 2));
  r.u32(8, in32(p, 4));
  r.u8(12, in8(p, 8));
  return issue(FAST_AAA, r);
}

// Repacks the caller's structure field by field, because the gaps in the two layouts differ and
// one block copy would misplace values. Source bytes 0 and 1 go into the first word as channel and
// stream; the rest follow in source order.
int dsp_cmd_h264_encode(const void *p)
{
  rec r;
  r.u32(0, code_word(DSP_CMD_H264_ENCODE, in8(p, 0), in8(p, 1)));
  // Both fifo words are fixed at 0 and not taken from the caller.
  r.u32(4, 0);                      // bits_fifo_next
  r.u32(8, 0);                      // info_fifo_next
  r.u32(12, in32(p, 4));            // start_encode_frame_no
  r.u32(16, in32(p, 8));            // encode_duration
  r.u8(20, in8(p, 12));             // is_flush
  // Only bit 0 is passed on, so a caller's value of 2 becomes 0.
  r.u8(21, in8(p, 13) & 1);         // avc_compat
  // Source bytes 14 to 21 go to 24 to 31; command bytes 22 and 23 are skipped.
  for (uint32_t i = 0; i < 8; i++)  // slow shutter .. frame_cropping_flag
    r.u8(24 + i, in8(p, 14 + i));
  for (uint32_t i = 0; i < 4; i++)  // crop offsets
    r.u16(32 + 2 * i, in16(p, 22 + 2 * i));
  r.u8(40, in8(p, 30));  // num_ref_frame
  r.u8(41, in8(p, 31));  // two values passed through
  r.u8(42, in8(p, 32));
  // Height comes before width here, in the source as in the command, unlike the size pairs of the
  // preprocessing command.
  r.u16(44, in16(p, 34));           // height_mjpeg_h264_simultaneous
  r.u16(46, in16(p, 36));           // width_mjpeg_h264_simultaneous
  r.u16(48, in16(p, 38));           // VUI flags
  r.u8(50, in8(p, 40));             // aspect_ratio_idc
  r.u16(52, in16(p, 42));           // SAR_width
  r.u16(54, in16(p, 44));           // SAR_height
  for (uint32_t i = 0; i < 4; i++)  // video_format .. matrix_coefficients
    r.u8(56 + i, in8(p, 46 + i));
  r.u8(60, in8(p, 50));             // chroma sample location
  // Source bytes 51 to 54 are not aligned with their targets 64 to 67, and source byte 55 is
  // skipped before the next 16-bit value.
  for (uint32_t i = 0; i < 4; i++)  // restriction denominators, mv lengths
    r.u8(64 + i, in8(p, 51 + i));
  r.u16(68, in16(p, 56));           // num_reorder_frames
  r.u16(70, in16(p, 58));           // max_dec_frame_buffering
  r.u8(72, in8(p, 60));             // piv_mode_sel
  // Source bytes 61 to 67 are contiguous, but the command leaves byte 79 between this group and
  // the next, hence two loops.
  for (uint32_t i = 0; i < 3; i++)  // I/IDR rate-control handles
    r.u8(76 + i, in8(p, 61 + i));
  for (uint32_t i = 0; i < 4; i++)  // I_QP_adj_str .. au_type
    r.u8(80 + i, in8(p, 64 + i));
  return issue(ENCODE, r);
}

int dsp_cmd_h264_encode_stop(const void *p)
{
  rec r;
  r.u32(0, code_word(DSP_CMD_H264_ENCODE_STOP, in8(p, 0), in8(p, 1)));
  // The one-byte stop method is widened to fill the command's whole second word.
  r.u32(4, in8(p, 2));
  return issue(STOP, r);
}
