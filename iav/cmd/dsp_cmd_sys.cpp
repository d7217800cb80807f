// System commands (class 0x10).
#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd_build.h"

using namespace dspcmd;

namespace {

// chan_id in bits 24-29 and stream_id in bits 30-31 above the code.
uint32_t code_word(uint32_t code, uint32_t chan, uint32_t stream)
{
  // The masks keep an oversized number out of its neighbour's bits, so channel 64 wraps to 0.
  // Channel 5 with stream 2 adds 0x05000000 and 0x80000000, giving 0x85000000 above the code. The
  // parts are merged with OR, so the code itself must leave bits 24 to 31 clear.
  return code | (chan & 0x3f) << 24 | (stream & 0x3) << 30;
}

// The code word at byte 0 is not listed. This is the one command in the file whose builder writes
// that word itself, to add the channel and stream; the others leave it to the descriptor's code.
constexpr field H264_SETUP_FIELDS[] = {H8("mode", 4),
                                       H8("M", 5),
                                       H8("N", 6),
                                       H8("quality", 7),
                                       H32("average_bitrate", 8),
                                       H32("vbr_cntl", 12),
                                       H32("rate_control", 16),
                                       H32("target_storage_space", 20),
                                       H32("bits_fifo_base", 24),
                                       H32("bits_fifo_limit", 28),
                                       H32("info_fifo_base", 32),
                                       H32("info_fifo_limit", 36),
                                       H8("audio_in_freq", 40),
                                       H8("vin_frame_rate", 41),
                                       H8("vout_frame_rate", 42),
                                       H8("frame_sync", 43),
                                       H16("initial_fade_in_gain", 44),
                                       H16("final_fade_out_gain", 46),
                                       H32("idr_interval", 48),
                                       H32("cpb_user_size", 52),
                                       H32("pjpg_bits_fifo_base", 56),
                                       H32("pjpg_bits_fifo_limit", 60),
                                       H32("vbr_cbp_rate", 64),
                                       H8("qp_min_on_I", 68),
                                       H8("qp_max_on_I", 69),
                                       H8("qp_min_on_P", 70),
                                       H8("qp_max_on_P", 71),
                                       H8("qp_min_on_B", 72),
                                       H8("qp_max_on_B", 73),
                                       H8("force_intlc_tb_iframe", 74),
                                       H8("custom_level_idc", 75)};
// Titles of DEFAULT_OR_RING descriptors contain a %s and the titles for the other routes don't.
// Changing a route means changing the title with it.
DSP_DESC(H264_SETUP, DSP_CMD_H264_ENCODE_SETUP, 76, DEFAULT_OR_RING, LOG_CMD, "%s h264 encode setup command",
         H264_SETUP_FIELDS);

constexpr field JPEG_SETUP_FIELDS[] = {H8("chroma_format", 4),     H32("bits_fifo_base", 8),
                                       H32("bits_fifo_limit", 12), H32("info_fifo_base", 16),
                                       H32("info_fifo_limit", 20), H32("quant_matrix_addr", 24),
                                       H8("frame_rate", 28)};
DSP_DESC(JPEG_SETUP, DSP_CMD_JPEG_ENCODE_SETUP, 32, DEFAULT_OR_RING, LOG_CMD, "%s jpeg encode setup command",
         JPEG_SETUP_FIELDS);

// The ten fade words after the fifo pair are in the same order as in the caller's record, which
// lets dsp_cmd_h264_decode_setup copy them in one loop. Reordering them here alone would mislabel
// them.
constexpr field H264_DEC_SETUP_FIELDS[] = {
    H32("bits_fifo_base", 4),        H32("bits_fifo_limit", 8),      H32("fade_in_pic_addr", 12),
    H32("fade_in_pic_pitch", 16),    H32("fade_in_alpha_start", 20), H32("fade_in_alpha_step", 24),
    H32("fade_in_total_frames", 28), H32("fade_out_pic_addr", 32),   H32("fade_out_pic_pitch", 36),
    H32("fade_out_alpha_start", 40), H32("fade_out_alpha_step", 44), H32("fade_out_total_frames", 48)};
DSP_DESC(H264_DEC_SETUP, DSP_CMD_H264_DECODE_SETUP, 52, RING, LOG_CMD, "h264 decode setup command",
         H264_DEC_SETUP_FIELDS);

constexpr field JPEG_DEC_SETUP_FIELDS[] = {H32("bits_fifo_base", 4),
                                           H32("bits_fifo_limit", 8),
                                           H32("cross_fade_alpha_start", 12),
                                           H32("cross_fade_alpha_step", 16),
                                           H32("cross_fade_total_frames", 20),
                                           H8("background_y", 24),
                                           H8("background_cb", 25),
                                           H8("background_cr", 26)};
DSP_DESC(JPEG_DEC_SETUP, DSP_CMD_JPEG_DECODE_SETUP, 28, RING, LOG_CMD, "jpeg decode setup command",
         JPEG_DEC_SETUP_FIELDS);
// Shares code, size and fields with JPEG_DEC_SETUP. Only the title differs, which tells a reset
// from an ordinary setup.
DSP_DESC(JPEG_DEC_RESET, DSP_CMD_JPEG_DECODE_SETUP, 28, RING, LOG_CMD,
         "jpeg decode setup command to reset idsp", JPEG_DEC_SETUP_FIELDS);

// C++ has no zero-length arrays, so commands without fields share this one placeholder entry with
// a null name, and their descriptors give 0 after the table.
constexpr field NO_FIELDS[] = {{nullptr, 0, W8, 0, HEX}};
// Four bytes is the code word alone, with no payload.
constexpr desc RESET_OP = {DSP_CMD_RESET_OPERATION,   4,         RESET, LOG_CMD,
                           "reset operation command", NO_FIELDS, 0};
constexpr desc VOUT_RESTART = {DSP_CMD_VIDEO_OUTPUT_RESTART,
                               4,
                               DEFAULT_OR_RING,
                               LOG_CMD,
                               "%s video output restart command",
                               NO_FIELDS,
                               0};

constexpr field TIMER_FIELDS[] = {H8("timer_scaler", 4)};
// The only DIRECT command in this file; dsp_cmd_vin_timer_mode handles a result specific to it.
DSP_DESC(TIMER_MODE_CMD, DSP_CMD_VIN_TIMER_MODE, 8, DIRECT, LOG_CMD, "vin timer mode command", TIMER_FIELDS);

constexpr field CHIP_FIELDS[] = {H8("chip_type", 4)};
DSP_DESC(CHIP_SELECT, DSP_CMD_CHIP_SELECT, 8, DEFAULT_OR_RING, LOG_CMD, "%s chip select command",
         CHIP_FIELDS);

// The enable is a single byte, unlike the 32-bit enable of the MJPEG and JPEG with h264 commands.
constexpr field ENABLE_FIELDS[] = {H8("enable", 4)};
DSP_DESC(HD_ECHO, DSP_CMD_HD_ECHO_SETUP, 8, DEFAULT_OR_RING, LOG_CMD, "%s hd echo setup command",
         ENABLE_FIELDS);
DSP_DESC(VOUT_EIS, DSP_CMD_VOUT_SWITCH_IN_EIS, 8, DEFAULT_OR_RING, LOG_CMD, "%s vout switch in eis",
         ENABLE_FIELDS);

constexpr field SYSINFO_FIELDS[] = {H8("preview_type", 4), H8("slow_shutter_possible", 5),
                                    H8("lcd_rotate", 6)};
DSP_DESC(SYSINFO, DSP_CMD_SYSTEM_INFO_SETUP, 8, DEFAULT_OR_RING, LOG_CMD, "%s system info setup command",
         SYSINFO_FIELDS);

}  // namespace

// Builds the setup from a record laid out differently from the command: bytes 8 to 23 match, but
// the later fields are reordered, so each has its own source offset. The bits fifo range can come
// from two sources, the stream object or the CAVLC control block, and the block is applied last so
// that it wins.
int dsp_cmd_h264_encode_setup(const void *p)
{
  rec r;
  uint32_t chan = in8(p, 0), stream = in8(p, 1), mode = in8(p, 2);
  r.u32(0, code_word(DSP_CMD_H264_ENCODE_SETUP, chan, stream));
  r.u8(4, mode);
  r.u8(5, in8(p, 3));      // M
  r.u8(6, in8(p, 4));      // N
  r.u8(7, in8(p, 5));      // quality
  r.u32(8, in32(p, 8));    // average_bitrate
  r.u32(12, in32(p, 12));  // vbr_cntl
  r.u32(16, in32(p, 16));  // rate-control word
  r.u32(20, in32(p, 20));  // target_storage_space
  uint32_t obj = in32(p, 60);
  uint32_t cavlc = in32(p, 44);
  bool main_stream = chan == 0 && stream == 0;
  // Only channel 0, stream 0 takes its fifo ranges from the object. For other streams the object
  // id is ignored and bytes 24 to 39 are not written here, though the CAVLC step below may still
  // fill 24 to 31.
  if (main_stream) {
    r.u32(24, obj_bits_base(obj));   // bits_fifo_base
    r.u32(28, obj_bits_limit(obj));  // bits_fifo_limit
    r.u32(32, obj_desc_base(obj));   // info_fifo_base
    r.u32(36, obj_desc_limit(obj));  // info_fifo_limit
  }
  r.u8(40, in8(p, 34));  // audio_in_freq
  uint32_t vin_rate = in16(p, 24), vout_rate = in16(p, 26);
  r.u8(41, vin_rate & 0x7f);  // vin_frame_rate
  uint32_t vout = vout_rate & 0x7f;
  // Bit 7 is set only in mode 2 and only for rates other than 0, 1 and 3. Rate 60 is sent as 0x3c
  // in mode 1 and as 0xbc in mode 2. The test uses the full 16-bit rate, not the masked one, so
  // 0x80 counts as nonzero although its low seven bits are 0.
  if (mode == 2 && vout_rate != 0 && vout_rate != 1 && vout_rate != 3)
    vout |= 0x80;
  r.u8(42, vout);          // vout_frame_rate
  r.u8(43, in8(p, 28));    // frame_sync
  r.u16(44, in16(p, 30));  // initial_fade_in_gain
  r.u16(46, in16(p, 32));  // final_fade_out_gain
  r.u32(48, in32(p, 36));  // idr_interval
  r.u32(52, in32(p, 40));  // cpb_user_size
  // Zero means no control block. Otherwise the word is used as an address and read directly, so
  // the block must be reachable through a 32-bit pointer and readable for at least 24 bytes.
  if (cavlc) {
    // The CAVLC control block: out_base, out_limit, hdr_base, hdr_limit,
    // mb_base, mb_limit lead it.
    const uint8_t *cb = reinterpret_cast<const uint8_t *>(uintptr_t(cavlc));
    uint32_t hdr_base = in32(cb, 8), hdr_limit = in32(cb, 12);
    uint32_t mb_base = in32(cb, 16), mb_limit = in32(cb, 20);
    r.u32(56, dsp_addr(mb_base));   // pjpg_bits_fifo_base
    r.u32(60, dsp_addr(mb_limit));  // pjpg_bits_fifo_limit
    // When both macroblock limits are set, the header range replaces the bits fifo range written
    // above for the main stream. If either is zero, the earlier values stay. This applies to every
    // stream, not just the main one.
    if (mb_base && mb_limit) {
      r.u32(24, dsp_addr(hdr_base));
      r.u32(28, dsp_addr(hdr_limit));
    }
  }
  r.u32(64, in32(p, 48));  // vbr_cbp_rate
  // Record bytes 52 to 58: six QP bounds in the order I, P, B with min before max, then
  // force_intlc_tb_iframe at 74.
  for (uint32_t i = 0; i < 7; i++)
    r.u8(68 + i, in8(p, 52 + i));                         // qp bounds, force_intlc_tb_iframe
  // The low six bits hold the level and bit 7 comes from bit 0 of record byte 64; bit 6 stays
  // clear. Level 41 (0x29) with that bit set gives 0xa9.
  r.u8(75, (in8(p, 59) & 0x3f) | (in8(p, 64) & 1) << 7);  // level byte
  return issue(H264_SETUP, r);
}

// The record is packed: chroma format at byte 2, the 128-byte matrix from 3 to 130, the frame rate
// at 131 and the object id at 132.
int dsp_cmd_jpeg_encode_setup(const void *p, int flag)
{
  rec r;
  r.u8(4, in8(p, 2));  // chroma_format
  uint32_t obj = in32(p, 132);
  // A nonzero flag leaves all four fifo words unwritten, and the object id is then unused.
  if (!flag) {
    r.u32(8, obj_bits_base(obj));
    r.u32(12, obj_bits_limit(obj));
    r.u32(16, obj_desc_base(obj));
    r.u32(20, obj_desc_limit(obj));
  }
  // The matrix is too large for a 32-byte command, so the command carries only an address. Every
  // call names the same quant_matrix buffer, so two setups don't get separate storage for their
  // matrices.
  r.u32(24, to_param_buf(dsp_param_bufs.quant_matrix, static_cast<const uint8_t *>(p) + 3, 128));
  r.u8(28, in8(p, 131));  // frame_rate
  return issue(JPEG_SETUP, r);
}

int dsp_cmd_h264_decode_setup(const void *p)
{
  rec r;
  // The word at 48 chooses between two object ids: nonzero takes the one at 40, zero the one at
  // 44.
  uint32_t obj = in32(p, 48) ? in32(p, 40) : in32(p, 44);
  r.u32(4, obj_bits_base(obj));
  r.u32(8, obj_bits_limit(obj));
  // Record bytes 0 to 39 fill command bytes 12 to 51, exactly up to the 52-byte size.
  for (uint32_t i = 0; i < 10; i++)
    r.u32(12 + 4 * i, in32(p, 4 * i));  // fade words
  return issue(H264_DEC_SETUP, r);
}

// Caller record: object id, cross_fade_alpha_start, _step, _total_frames,
// background y, cb, cr.
int dsp_cmd_jpeg_decode_setup(const void *p)
{
  rec r;
  uint32_t obj = in32(p, 0);
  r.u32(4, obj_bits_base(obj));
  r.u32(8, obj_bits_limit(obj));
  r.u32(12, in32(p, 4));
  r.u32(16, in32(p, 8));
  r.u32(20, in32(p, 12));
  r.u8(24, in8(p, 16));
  r.u8(25, in8(p, 17));
  r.u8(26, in8(p, 18));
  return issue(JPEG_DEC_SETUP, r);
}

// Needs no record or object: it sets only the background colour and writes no fifo range or
// cross-fade values.
int dsp_cmd_jpeg_decode_setup_reset(void)
{
  rec r;
  // In limited-range YCbCr black is luma 16 with both chroma values at their midpoint, 128.
  r.u8(24, 0x10);  // background: black
  r.u8(25, 0x80);
  r.u8(26, 0x80);
  return issue(JPEG_DEC_RESET, r);
}

int dsp_cmd_reset_operation(void)
{
  rec r;
  return issue(RESET_OP, r);
}

// The argument is ignored; it has no effect on the command sent.
int dsp_cmd_video_output_restart(uint32_t)
{
  rec r;
  return issue(VOUT_RESTART, r);
}

int dsp_cmd_vin_timer_mode(const void *p)
{
  rec r;
  r.u8(4, in8(p, 0));
  int res = issue(TIMER_MODE_CMD, r);
  // A result of 1 is reported but is not an error, and it is returned unchanged, so callers should
  // test for a negative value rather than for nonzero.
  if (res == 1)
    printk("timer mode cmd is delayed by one sync");
  return res;
}

int dsp_cmd_chip_select(int chip_type)
{
  // A negative type is refused before a command is built. The field is one byte, so the type
  // should also be below 256.
  if (chip_type < 0)
    return -1;
  rec r;
  r.u8(4, uint32_t(chip_type));
  return issue(CHIP_SELECT, r);
}

int dsp_cmd_hd_echo_setup(uint32_t enable)
{
  rec r;
  r.u8(4, enable);
  return issue(HD_ECHO, r);
}

// The first three record bytes go to command bytes 4 to 6 in the same order.
int dsp_cmd_system_info_setup(const void *p)
{
  rec r;
  r.u8(4, in8(p, 0));
  r.u8(5, in8(p, 1));
  r.u8(6, in8(p, 2));
  return issue(SYSINFO, r);
}

int dsp_cmd_vout_switch_in_eis(uint32_t enable)
{
  rec r;
  r.u8(4, enable);
  return issue(VOUT_EIS, r);
}

// Sends nothing and reports failure with -1, the value dsp_cmd_chip_select also returns for a
// refused argument.
int dsp_cmd_unsupported(void) { return -1; }
// The same fixed failure for a two-argument signature; both arguments are ignored.
int dsp_cmd_unsupported_02(uint32_t, uint32_t) { return -1; }
