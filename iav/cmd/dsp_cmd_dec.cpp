// Decode commands (class 0x50).
#include <stdio.h>

#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd_build.h"
#include "iav/obj/iavobj.h"

using namespace dspcmd;

namespace {

// Each entry pairs a name for the log with the byte offset of the value in the command. Offsets
// start at 4 because the first word of a command is its code. The table must stay in step with the
// writes in dsp_cmd_h264_decode.
constexpr field H264_DEC_FIELDS[] = {
    H32("bits_fifo_start", 4),   H32("bits_fifo_end", 8),        H32("num_pics", 12),
    H32("num_frame_decode", 16), H32("first_frame_display", 20), H32("fade_in_on", 24),
    H32("fade_out_on", 28)};
DSP_DESC(H264_DEC, DSP_CMD_H264_DECODE, 32, RING, LOG_CMD, "h264 decode command", H264_DEC_FIELDS);

// Bytes 14 and 15 have no entry: the two single-byte values end at 13 and frame_duration starts on
// the next word, at 16. The size of 28 likewise rounds up from the single byte at 24.
constexpr field JPEG_DEC_FIELDS[] = {H32("bits_fifo_start", 4), H32("bits_fifo_end", 8),
                                     H8("rotation", 12),        H8("ycbcr_position", 13),
                                     H32("frame_duration", 16), H32("num_frame_decode", 20),
                                     H8("already_decoded", 24)};
DSP_DESC(JPEG_DEC, DSP_CMD_JPEG_DECODE, 28, RING, LOG_CMD, "jpeg decode command", JPEG_DEC_FIELDS);

// The entries cover bytes 4 to 35 without a gap, 32 bytes in all, which is what lets
// dsp_cmd_rescale_postproc copy its record byte by byte.
constexpr field RESCALE_FIELDS[] = {D16("input_center_x", 4),
                                    D16("input_center_y", 6),
                                    D16("display_win_offset_x", 8),
                                    D16("display_win_offset_y", 10),
                                    D16("display_win_width", 12),
                                    D16("display_win_height", 14),
                                    H32("zoom_factor_x", 16),
                                    H32("zoom_factor_y", 20),
                                    H8("apply_yuv", 24),
                                    H8("apply_luma", 25),
                                    H8("apply_noise", 26),
                                    H8("pip_enable", 27),
                                    D16("pip_x_offset", 28),
                                    D16("pip_y_offset", 30),
                                    D16("pip_x_size", 32),
                                    D16("pip_y_size", 34)};
DSP_DESC(RESCALE, DSP_CMD_RESCALE_POSTPROC, 36, RING, LOG_CMD, "rescale postproc command", RESCALE_FIELDS);

// C++ has no zero-length arrays, so the descriptors without a field table point at this dummy
// entry and give a field count of 0.
constexpr field NO_FIELDS[] = {{nullptr, 0, W8, 0, HEX}};
// The code and three words make 16 bytes. The null title goes with LOG_NONE, so a change to
// another log class needs a title and a field table as well.
constexpr desc BITS_UPDATE = {DSP_CMD_H264_BITS_FIFO_UPDATE, 16, RING, LOG_NONE, nullptr, NO_FIELDS, 0};

constexpr field SPEED_FIELDS[] = {H16("speed", 4), H8("scan_mode", 6), H8("direction", 7)};
DSP_DESC(SPEED, DSP_CMD_H264_PLAYBACK_SPEED, 8, RING, LOG_CMD, "h264 playback speed command", SPEED_FIELDS);
constexpr field TRICK_FIELDS[] = {H8("mode", 4)};
DSP_DESC(TRICK, DSP_CMD_H264_TRICKPLAY, 8, RING, LOG_CMD, "h264 trickplay command", TRICK_FIELDS);
constexpr field DEC_STOP_FIELDS[] = {H8("stop_flag", 4)};
DSP_DESC(DEC_STOP, DSP_CMD_H264_DECODE_STOP, 8, RING, LOG_CMD, "h264 decode stop command", DEC_STOP_FIELDS);

// Two header words and six scenes of 20 bytes make 128. Several values share one word here, which
// a table of byte offsets cannot express, so dsp_cmd_multi_scene_decode prints them itself.
constexpr desc MULTI_SCENE = {DSP_CMD_MULTI_SCENE_DECODE,   128,       RING, LOG_CMD,
                              "multi scene decode command", NO_FIELDS, 0};

// The address pairs at 4 and 24 are filled by capture_split, which writes a start at the given
// offset and an end 4 bytes later. Moving a pair means changing the offsets passed in
// dsp_cmd_capture_video_picture too.
constexpr field CAPTURE_VIDEO_FIELDS[] = {H32("coded_pic_base", 4),
                                          H32("coded_pic_limit", 8),
                                          H32("quant_matrix_addr", 12),
                                          D16("target_pic_width", 16),
                                          D16("target_pic_height", 18),
                                          H8("pic_structure", 20),
                                          H32("thumbnail_pic_base", 24),
                                          H32("thumbnail_pic_limit", 28),
                                          D8("thumbnail_letterbox_strip_height", 32),
                                          H8("thumbnail_letterbox_strip_y", 33),
                                          H8("thumbnail_letterbox_strip_cb", 34),
                                          H8("thumbnail_letterbox_strip_cr", 35),
                                          D16("thumbnail_width", 36),
                                          D16("thumbnail_height", 38)};
DSP_DESC(CAPTURE_VIDEO, DSP_CMD_CAPTURE_VIDEO_PICTURE, 40, RING, LOG_CMD, "capture video picture command",
         CAPTURE_VIDEO_FIELDS);

constexpr field FREEZE_FIELDS[] = {H8("if_freeze", 4)};
DSP_DESC(FREEZE, DSP_CMD_JPEG_DECODE_FREEZE, 8, RING, LOG_CMD, "JPEG decode freeze command", FREEZE_FIELDS);

// The thumbnail pair sits at 12 here, not at 24 as in the video command, and the matrix address
// comes last. The two layouts cannot share a table or a fill loop.
constexpr field CAPTURE_STILL_FIELDS[] = {H32("coded_pic_base", 4),
                                          H32("coded_pic_limit", 8),
                                          H32("thumbnail_pic_base", 12),
                                          H32("thumbnail_pic_limit", 16),
                                          D16("thumbnail_width", 20),
                                          D16("thumbnail_height", 22),
                                          D16("thumbnail_letterbox_strip_width", 24),
                                          D16("thumbnail_letterbox_strip_height", 26),
                                          H8("thumbnail_letterbox_strip_y", 28),
                                          H8("thumbnail_letterbox_strip_cb", 29),
                                          H8("thumbnail_letterbox_strip_cr", 30),
                                          H32("quant_matrix_addr", 32)};
DSP_DESC(CAPTURE_STILL, DSP_CMD_CAPTURE_STILL_PICTURE, 36, RING, LOG_CMD, "capture still picture command",
         CAPTURE_STILL_FIELDS);

constexpr field SCENE_SETUP_FIELDS[] = {D8("if_save_thumbnail", 4), D8("total_thumbnail", 5),
                                        D16("saving_thumbnail_width", 6), D16("saving_thumbnail_height", 8)};
DSP_DESC(SCENE_SETUP, DSP_CMD_MULTI_SCENE_SETUP, 12, RING, LOG_CMD, "multi scene setup command",
         SCENE_SETUP_FIELDS);

// The coded picture takes the ring up to the last 0xc800 bytes, the
// thumbnail those.
constexpr uint32_t THUMB_BYTES = 0xc800;

// Divides the bit buffer of object obj between the two pictures, with both end addresses
// inclusive. A base of 0x100000 and a limit of 0x1fffff give the coded picture 0x100000 to
// 0x1f37ff and the thumbnail 0x1f3800 to 0x1fffff, before dsp_addr is applied. The buffer must be
// larger than THUMB_BYTES, or nothing is left for the coded picture.
void capture_split(rec &r, uint32_t obj, uint32_t coded_off, uint32_t thumb_off)
{
  uint32_t base = iavobj_get_bits_base(obj), limit = iavobj_get_bits_limit(obj);
  r.u32(coded_off, dsp_addr(base));
  r.u32(coded_off + 4, dsp_addr(limit - THUMB_BYTES));
  r.u32(thumb_off, dsp_addr(limit - THUMB_BYTES + 1));
  r.u32(thumb_off + 4, dsp_addr(limit));
}

}  // namespace

// Record: bits start and end addresses, num_pics, num_frame_decode,
// first_frame_display, fade_in_on, fade_out_on.
int dsp_cmd_h264_decode(const void *p)
{
  rec r;
  r.u32(4, dsp_addr(in32(p, 0)));
  r.u32(8, dsp_addr(in32(p, 4)));
  // The command runs 4 bytes ahead of the record because of its code word: i = 4 takes record byte
  // 24 to fade_out_on at 28. These are plain numbers, so they skip the dsp_addr step of the two
  // addresses.
  for (uint32_t i = 0; i < 5; i++)
    r.u32(12 + 4 * i, in32(p, 8 + 4 * i));
  return issue(H264_DEC, r);
}

// Record: the command's fields from byte 0 (offset - 4).
int dsp_cmd_jpeg_decode(const void *p)
{
  rec r;
  r.u32(4, dsp_addr(in32(p, 0)));
  r.u32(8, dsp_addr(in32(p, 4)));
  r.u8(12, in8(p, 8));
  r.u8(13, in8(p, 9));
  // Record bytes 10 and 11 are passed over, which keeps the distance of 4 between record and
  // command offsets across the gap.
  r.u32(16, in32(p, 12));
  r.u32(20, in32(p, 16));
  r.u8(24, in8(p, 20));
  return issue(JPEG_DEC, r);
}

int dsp_cmd_rescale_postproc(const void *p)
{
  rec r;
  // A byte copy serves the 8, 16 and 32-bit values alike, since it keeps their byte order. It
  // works because the record holds no address that would need dsp_addr.
  for (uint32_t i = 4; i < 36; i++)
    r.u8(i, in8(p, i - 4));
  return issue(RESCALE, r);
}

int dsp_cmd_h264_bits_fifo_update(uint32_t start, uint32_t end, uint32_t third)
{
  rec r;
  r.u32(4, dsp_addr(start));
  r.u32(8, dsp_addr(end));
  r.u32(12, third);
  int res = issue(BITS_UPDATE, r);
  // Counts on exactly 0, so a negative or a positive result from issue leaves the counter alone.
  if (res == 0)
    dsp_cmd_state.bits_update_count++;
  return res;
}

int dsp_cmd_h264_playback_speed(const void *p)
{
  rec r;
  r.u16(4, in16(p, 0));
  r.u8(6, in8(p, 2));
  r.u8(7, in8(p, 3));
  return issue(SPEED, r);
}

int dsp_cmd_h264_trickplay(const void *p)
{
  rec r;
  // The value sits at record byte 1; byte 0 is not read.
  r.u8(4, in8(p, 1));
  return issue(TRICK, r);
}

int dsp_cmd_h264_decode_stop(const void *p)
{
  rec r;
  r.u8(4, in8(p, 1));
  return issue(DEC_STOP, r);
}

// Record: total_scenes, start_scene_num, scene_num, end; six 20-byte scenes
// {offset_x, offset_y, width, height, source_base, source_size, type,
// rotation, thumbnail_id, decode_only}; fast_mode.
int dsp_cmd_multi_scene_decode(const void *p)
{
  rec r;
  // Read ahead of the scenes although it follows them in the record, at 4 + 6 * 20 = 124, because
  // it shares the first command word with the header values.
  uint32_t fast = in8(p, 4 + 6 * 20);
  // Packs five values into one word: 6, 1, 2 and 1 from the first four record bytes with a fast
  // mode of 1 give 0x11020106. The last two values are masked to 4 bits so that they cannot spill
  // into each other.
  r.u32(4, in8(p, 0) | in8(p, 1) << 8 | in8(p, 2) << 16 | (in8(p, 3) & 0xf) << 24 | (fast & 0xf) << 28);
  // All six scene slots are copied whatever total_scenes says, so the caller's record must be full
  // length even when it uses fewer.
  for (uint32_t i = 0; i < 6; i++) {
    const uint8_t *s = static_cast<const uint8_t *>(p) + 4 + 20 * i;
    // The command header takes 8 bytes and the record header 4. Scene 5 therefore goes from record
    // byte 104 to command byte 108 and ends exactly at 128.
    uint32_t o = 8 + 20 * i;
    r.u16(o, in16(s, 0));
    r.u16(o + 2, in16(s, 2));
    r.u16(o + 4, in16(s, 4));
    r.u16(o + 6, in16(s, 6));
    r.u32(o + 8, in32(s, 8));
    // The size keeps its low 24 bits and the type and rotation take the top byte: size 0x12345,
    // type 2, rotation 1 give 0x12012345. A source size above 0xffffff loses its upper bits.
    r.u32(o + 12, (in32(s, 12) & 0xffffff) | (in8(s, 16) & 0xf) << 24 | (in8(s, 17) & 0xf) << 28);
    r.u32(o + 16, (in8(s, 18) & 0xf) | (in8(s, 19) & 0xf) << 4);
  }
  int res = issue(MULTI_SCENE, r);
  // The log is unpacked from the command and not from the caller's record, so it shows the values
  // after masking. A change to the packing above needs the same change in these shifts.
  if (res >= 0 && log_on(LOG_CMD)) {
    uint32_t w = get_le32(r.b + 4);
    printk("DSP_LOG: total_scenes = 0x%X", unsigned(w & 0xff));
    printk("DSP_LOG: start_scene_num = 0x%X", unsigned(w >> 8 & 0xff));
    printk("DSP_LOG: scene_num = 0x%X", unsigned(w >> 16 & 0xff));
    printk("DSP_LOG: end = 0x%X", unsigned(w >> 24 & 0xf));
    for (int i = 0; i < 6; i++) {
      const uint8_t *s = r.b + 8 + 20 * i;
      uint32_t sz = get_le32(s + 12), id = get_le32(s + 16);
      // The cast makes the offset signed again, so a stored 0xfff0 prints as -16; width and height
      // are printed unsigned.
      printk("DSP_LOG: scene[%d].offset_x =      %d", i, int16_t(get_le16(s)));
      printk("DSP_LOG: scene[%d].offset_y =      %d", i, int16_t(get_le16(s + 2)));
      printk("DSP_LOG: scene[%d].width =         %d", i, get_le16(s + 4));
      printk("DSP_LOG: scene[%d].height =        %d", i, get_le16(s + 6));
      printk("DSP_LOG: scenc[%d].source_base = 0x%X", i, unsigned(get_le32(s + 8)));
      printk("DSP_LOG: scenc[%d].source_size = 0x%X", i, unsigned(sz & 0xffffff));
      printk("DSP_LOG: scenc[%d].source_type = 0x%X", i, unsigned(sz >> 24 & 0xf));
      printk("DSP_LOG: scenc[%d].rotation =    0x%X", i, unsigned(sz >> 28));
      printk("DSP_LOG: scenc[%d].thumbnail_id = 0x%X", i, unsigned(id & 0xf));
      printk("DSP_LOG: scenc[%d].decode_only =  0x%X", i, unsigned(id >> 4 & 0xf));
    }
    printk("DSP_LOG: fast_mode = 0x%X", unsigned(w >> 28));
  }
  return res;
}

// Record: 128-byte matrix, target width, height (16), pic_structure (32),
// thumbnail width, height (16), strip height, y, cb, cr (8), object id (32).
int dsp_cmd_capture_video_picture(const void *p)
{
  rec r;
  // The object id closes the record: 128 matrix bytes, then 16 bytes of sizes, structure and strip
  // values.
  uint32_t obj = in32(p, 144);
  capture_split(r, obj, 4, 24);
  // The command carries an address in place of the matrix itself. The still capture passes the
  // same quant_matrix buffer, so the two commands share its contents.
  r.u32(12, to_param_buf(dsp_param_bufs.quant_matrix, p, 128));
  r.u16(16, in16(p, 128));
  r.u16(18, in16(p, 130));
  // The record holds this as a 32-bit value while the command has one byte for it, so the low byte
  // is kept.
  r.u8(20, in32(p, 132) & 0xff);
  for (uint32_t i = 0; i < 4; i++)
    r.u8(32 + i, in8(p, 140 + i));
  r.u16(36, in16(p, 136));
  r.u16(38, in16(p, 138));
  return issue(CAPTURE_VIDEO, r);
}

int dsp_cmd_jpeg_decode_freeze(uint32_t if_freeze)
{
  rec r;
  r.u8(4, if_freeze);
  return issue(FREEZE, r);
}

// Record: thumbnail width, height, strip width, height (16), strip y, cb,
// cr (8), 128-byte matrix, object id (32).
int dsp_cmd_capture_still_picture(const void *p)
{
  rec r;
  // The record is packed, with 8 + 3 + 128 bytes ahead of the id. It lies at 139, off any word
  // boundary, and cannot be read through a plain aligned struct.
  uint32_t obj = in32(p, 139);
  capture_split(r, obj, 4, 12);
  // Thumbnail and strip sizes are in the same order on both sides, so i = 3 moves the strip height
  // from record byte 6 to command byte 26.
  for (uint32_t i = 0; i < 4; i++)
    r.u16(20 + 2 * i, in16(p, 2 * i));
  for (uint32_t i = 0; i < 3; i++)
    r.u8(28 + i, in8(p, 8 + i));
  r.u32(32, to_param_buf(dsp_param_bufs.quant_matrix, static_cast<const uint8_t *>(p) + 11, 128));
  return issue(CAPTURE_STILL, r);
}

int dsp_cmd_multi_scene_setup(const void *p)
{
  rec r;
  r.u8(4, in8(p, 0));
  r.u8(5, in8(p, 1));
  r.u16(6, in16(p, 2));
  r.u16(8, in16(p, 4));
  return issue(SCENE_SETUP, r);
}
