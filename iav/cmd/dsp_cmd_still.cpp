// Still, JPEG and OSD commands (class 0x40).
#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd_build.h"

using namespace dspcmd;

namespace {

// The functions here turn a caller's record, or plain arguments, into one DSP command: they fill a
// local rec at fixed byte offsets, pass it with a descriptor to issue and return its result. The
// descriptor supplies the command code, size, route and title, and a table of field names and
// offsets. Payload starts at byte 4, after the code word. The setters use literal offsets and
// never consult the tables, so a moved field has to be changed in both places. Apart from the slot
// check in the CAVLC report, no input is validated.
constexpr field STILL_FIELDS[] = {H8("output_select", 4),
                                  H8("input_format", 5),
                                  H8("vsync_skip", 6),
                                  H8("resume", 7),
                                  H32("number_frames_to_capture", 8),
                                  D16("vidcap_w", 12),
                                  D16("vidcap_h", 14),
                                  D16("main_w", 16),
                                  D16("main_h", 18),
                                  D16("encode_w", 20),
                                  D16("encode_h", 22),
                                  D16("encode_x", 24),
                                  D16("encode_y", 26),
                                  D16("preview_w", 28),
                                  D16("preview_h", 30),
                                  D16("thumbnail_w", 32),
                                  D16("thumbnail_h", 34),
                                  H32("input_center_x", 36),
                                  H32("input_center_y", 40),
                                  H32("zoom_factor_x", 44),
                                  H32("zoom_factor_y", 48),
                                  H32("jpeg_bits_fifo_start", 52),
                                  H32("jpeg_info_fifo_start", 56),
                                  H32("sensor_readout_mode", 60),
                                  H8("sensor_id", 64),
                                  H8("field_format", 65),
                                  H8("sensor_resolution", 66),
                                  H8("sensor_pattern", 67),
                                  H8("first_line_field", 68, 8),
                                  D16("thumbnail_active_h", 76)};
// The last field ends at byte 78 and the size is rounded up to whole words, giving 80. The eight
// bytes of first_line_field, 68 to 75, are the tail of the twelve-byte copy in
// dsp_cmd_still_capture.
DSP_DESC(STILL, DSP_CMD_STILL_CAPTURE, 80, RING, LOG_CMD, "# still capture command", STILL_FIELDS);

// Many names match the still capture table but the offsets don't, because the source addresses and
// pitches come first: main_w is at 24 here and at 16 there.
constexpr field FROM_MEM_FIELDS[] = {H8("output_select", 4),
                                     H8("input_format", 5),
                                     H8("bayer_pattern", 6),
                                     H8("resolution", 7),
                                     H32("input_address", 8),
                                     H32("input_chroma_address", 12),
                                     D16("input_pitch", 16),
                                     D16("input_chroma_pitch", 18),
                                     D16("input_h", 20),
                                     D16("input_w", 22),
                                     D16("main_w", 24),
                                     D16("main_h", 26),
                                     D16("encode_w", 28),
                                     D16("encode_h", 30),
                                     D16("encode_x", 32),
                                     D16("encode_y", 34),
                                     D16("preview_w", 36),
                                     D16("preview_h", 38),
                                     D16("thumbnail_w", 40),
                                     D16("thumbnail_h", 42),
                                     H32("input_center_x", 44),
                                     H32("input_center_y", 48),
                                     H32("zoom_factor_x", 52),
                                     H32("zoom_factor_y", 56),
                                     H32("jpeg_bits_fifo_start", 60),
                                     H32("jpeg_info_fifo_start", 64),
                                     D16("thumbnail_active_h", 68)};
DSP_DESC(FROM_MEM, DSP_CMD_STILL_PROC_FROM_MEM, 72, RING, LOG_CMD, "still processing from memory command",
         FROM_MEM_FIELDS);

constexpr field MJPEG_FIELDS[] = {H32("bits_fifo_next", 4),         H32("info_fifo_next", 8),
                                  H32("start_encode_frame_no", 12), H32("encode_duration", 16),
                                  H8("framerate_control_M", 20),    H8("framerate_control_N", 21)};
DSP_DESC(MJPEG, DSP_CMD_MJPEG_CAPTURE, 24, RING, LOG_CMD, "MJPEG capture command", MJPEG_FIELDS);

constexpr field FADE_FIELDS[] = {H8("cmd", 4)};
DSP_DESC(FADE, DSP_CMD_VIDEO_FADE, 8, RING, LOG_CMD, "video fin fout command", FADE_FIELDS);

// One table serves both commands below, since each carries a single 32-bit enable at byte 4. A
// change here affects both.
constexpr field ENABLE32_FIELDS[] = {H32("enable", 4)};
DSP_DESC(MJPEG_H264, DSP_CMD_MJPEG_WITH_H264, 8, RING, LOG_CMD, "MJPEG with h264 capture command",
         ENABLE32_FIELDS);
DSP_DESC(JPEG_H264, DSP_CMD_JPEG_WITH_H264, 8, RING, LOG_CMD, "JPEG with h264 capture command",
         ENABLE32_FIELDS);

// Only the count is listed. The number of results varies with the slot, so
// dsp_cmd_cavlc_results_report prints them itself.
constexpr field CAVLC_FIELDS[] = {D8("num_of_cavlc_results", 4)};
// 128 bytes is a whole command slot (DSP_CMD_SIZE), so the payload has no room to grow.
DSP_DESC(CAVLC, DSP_CMD_CAVLC_RESULTS_REPORT, 128, DEFAULT_OR_RING, LOG_CMD,
         "%s cavlc results report command", CAVLC_FIELDS);

// The offsets have gaps: osd_height is at 28 although osd_width ends at 26, and one spare byte
// follows each blend area enable so that the 16-bit width after it stays aligned.
constexpr field OSD_FIELDS[] = {H8("chan_id", 4),
                                H8("stream_id", 5),
                                H8("enable", 6),
                                H8("still_osd", 7),
                                H32("osd_addr_y", 8),
                                H32("osd_addr_uv", 12),
                                H32("alpha_addr_y", 16),
                                H32("alpha_addr_uv", 20),
                                D16("osd_width", 24),
                                D16("osd_height", 28),
                                D16("osd_start_x", 30),
                                D16("osd_start_y", 32),
                                H8("blend_area2_enable", 36),
                                D16("blend_area2_width", 38),
                                D16("blend_area2_pitch", 40),
                                D16("blend_area2_height", 42),
                                D16("blend_area2_start_x", 44),
                                D16("blend_area2_start_y", 46),
                                H32("blend_area2_y_addr", 48),
                                H32("blend_area2_uv_addr", 52),
                                H32("blend_area2_alpha_addr", 56),
                                H8("blend_area3_enable", 60),
                                D16("blend_area3_width", 62),
                                D16("blend_area3_pitch", 64),
                                D16("blend_area3_height", 66),
                                D16("blend_area3_start_x", 68),
                                D16("blend_area3_start_y", 70),
                                H32("blend_area3_y_addr", 72),
                                H32("blend_area3_uv_addr", 76),
                                H32("blend_area3_alpha_addr", 80)};
DSP_DESC(OSD, DSP_CMD_OSD_BLEND, 84, RING, LOG_CMD, "OSD blend command", OSD_FIELDS);

constexpr field INTERVAL_FIELDS[] = {H32("action", 4), H32("num_of_frame", 8)};
DSP_DESC(INTERVAL, DSP_CMD_INTERVAL_CAPTURE, 12, RING, LOG_CMD, "interval capture command", INTERVAL_FIELDS);

// Byte 22, which dsp_cmd_raw_capture also fills, has no entry in this table.
constexpr field RAW_FIELDS[] = {H32("info_fifo_base", 4), H32("info_fifo_limit", 8),
                                D16("width", 12),         D16("height", 14),
                                D32("frames", 16),        D16("frame_divider", 20)};
DSP_DESC(RAW, DSP_CMD_RAW_CAPTURE, 24, RING, LOG_CMD, "raw capture command", RAW_FIELDS);

}  // namespace

// Still capture record: the command's fields from byte 0 (offset - 4), with
// the JPEG bit-stream object id as a word at byte 48 in place of the fifo
// starts and the thumbnail_active_h word at byte 72.
int dsp_cmd_still_capture(const void *p, int flag)
{
  rec r;
  for (uint32_t i = 0; i < 4; i++)
    r.u8(4 + i, in8(p, i));
  r.u32(8, in32(p, 4));
  // Twelve 16-bit sizes, vidcap_w to thumbnail_h: record bytes 8 to 31 go to command bytes 12 to
  // 35. The last pass, i = 11, moves byte 30 to 34.
  for (uint32_t i = 0; i < 12; i++)
    r.u16(12 + 2 * i, in16(p, 8 + 2 * i));
  for (uint32_t i = 0; i < 4; i++)
    r.u32(36 + 4 * i, in32(p, 32 + 4 * i));
  uint32_t obj = in32(p, 48);
  // With a nonzero flag neither fifo start is written and the object id has no effect. Record byte
  // 52 is not read in either case, which keeps sensor_readout_mode at 56, four below its place in
  // the command.
  if (!flag) {
    r.u32(52, obj_bits_base(obj));
    r.u32(56, obj_desc_base(obj));
  }
  r.u32(60, in32(p, 56));
  // One run covers the four single-byte sensor fields at 64 to 67 and the eight bytes of
  // first_line_field.
  for (uint32_t i = 0; i < 12; i++)
    r.u8(64 + i, in8(p, 60 + i));
  // The record holds a word but the command field is 16 bits wide, so the upper half is dropped:
  // 0x000100f0 is sent as 0x00f0.
  r.u16(76, in32(p, 72) & 0xffff);
  return issue(STILL, r);
}

// Still-from-memory record: the command's fields from byte 0 (offset - 4),
// the chroma pitch and thumbnail_active_h as words, the JPEG object id at 56.
int dsp_cmd_still_proc_from_mem(const void *p)
{
  rec r;
  for (uint32_t i = 0; i < 4; i++)
    r.u8(4 + i, in8(p, i));
  r.u32(8, in32(p, 4));
  r.u32(12, in32(p, 8));
  r.u16(16, in16(p, 12));
  // The chroma pitch is a word at record byte 16 and only its low half is sent. Record bytes 14
  // and 15 are skipped. Together these use up the four-byte shift, so from byte 20 to 59 record
  // and command offsets are equal.
  r.u16(18, in32(p, 16) & 0xffff);
  for (uint32_t i = 0; i < 12; i++)
    r.u16(20 + 2 * i, in16(p, 20 + 2 * i));
  for (uint32_t i = 0; i < 4; i++)
    r.u32(44 + 4 * i, in32(p, 44 + 4 * i));
  // The loop above read zoom_factor_y from byte 56, so the object id is taken from the word after
  // it, at 60.
  uint32_t obj = in32(p, 60);
  // There is no flag here as in dsp_cmd_still_capture: both fifo starts are taken from the object
  // on every call.
  r.u32(60, obj_bits_base(obj));
  r.u32(64, obj_desc_base(obj));
  r.u16(68, in32(p, 64) & 0xffff);
  return issue(FROM_MEM, r);
}

// MJPEG record: start frame, duration (words), M, N (bytes).
int dsp_cmd_mjpeg_capture(const void *p)
{
  rec r;
  // The record has no fifo fields, so its offsets trail the command's by 12: the start frame moves
  // from 0 to 12, M from 8 to 20.
  r.u32(12, in32(p, 0));
  r.u32(16, in32(p, 4));
  r.u8(20, in8(p, 8));
  r.u8(21, in8(p, 9));
  return issue(MJPEG, r);
}

// Uses byte 2 of the record alone; bytes 0 and 1 are not read.
int dsp_cmd_video_fade(const void *p)
{
  rec r;
  r.u8(4, in8(p, 2));
  return issue(FADE, r);
}

// The enable is read as a full word, so the record must provide four readable bytes, not just one.
int dsp_cmd_mjpeg_with_h264(const void *p)
{
  rec r;
  r.u32(4, in32(p, 0));
  return issue(MJPEG_H264, r);
}

// Takes the same record as dsp_cmd_mjpeg_with_h264; the descriptor alone makes it a different
// command.
int dsp_cmd_jpeg_with_h264(const void *p)
{
  rec r;
  r.u32(4, in32(p, 0));
  return issue(JPEG_H264, r);
}

// slot is the index of the last result, not a count: slot 2 sends results 0, 1 and 2, so both
// arrays must hold at least slot + 1 entries.
int dsp_cmd_cavlc_results_report(uint32_t slot, const uint32_t (*slot_bits)[4], const uint32_t *slot_total)
{
  // A seventh result would put its total at 104 + 4 * 6 = 128, just past the command, and its A
  // value at 32, over the first B value. Because slot is unsigned, a negative argument is refused
  // here too.
  if (slot > 5) {
    printk("ERR: cavlc results report holds 6 results, slot %d", int(slot));
    return -1;
  }
  rec r;
  uint32_t n = slot + 1;
  r.u8(4, n);
  // The source is grouped by slot, the command by letter: runs of six words for A, B, C and D
  // start at 8, 32, 56 and 80, and the totals at 104. For example, slot_bits[1][2] goes to 8 + 48
  // + 4 = 60. With fewer than six results the rest of each run is not written.
  for (uint32_t i = 0; i < n; i++) {
    for (uint32_t c = 0; c < 4; c++)
      r.u32(8 + 24 * c + 4 * i, slot_bits[i][c]);
    r.u32(104 + 4 * i, slot_total[i]);
  }
  int res = issue(CAVLC, r);
  // The values are printed only after issue has returned a non-negative result, so a failed
  // command leaves no result lines in the log.
  if (res >= 0 && log_on(LOG_CMD)) {
    static const char *const names[] = {"cavlcBits_A", "cavlcBits_B", "cavlcBits_C", "cavlcBits_D"};
    for (uint32_t i = 0; i < n; i++) {
      for (uint32_t c = 0; c < 4; c++)
        printk("DSP_LOG: %s[%d] = %d", names[c], int(i), int(slot_bits[i][c]));
      printk("DSP_LOG: totCavlcBits[%d] = %d", int(i), int(slot_total[i]));
    }
  }
  return res;
}

// OSD blend record: the command's fields from byte 0 (offset - 4).
int dsp_cmd_osd_blend(const void *p)
{
  rec r;
  // Copies 80 record bytes one by one, which keeps their byte order and carries the gap bytes
  // along with the fields.
  for (uint32_t i = 4; i < 84; i++)
    r.u8(i, in8(p, i - 4));
  // The loop has just copied record bytes 33 and 57 into these two places, so the clearing has to
  // come after it.
  r.b[37] = 0;  // padding stays zero
  r.b[61] = 0;
  return issue(OSD, r);
}

// Takes its two words as arguments instead of a record and passes them on unchanged.
int dsp_cmd_interval_capture(uint32_t action, uint32_t num_of_frame)
{
  rec r;
  r.u32(4, action);
  r.u32(8, num_of_frame);
  return issue(INTERVAL, r);
}

int dsp_cmd_raw_capture(const void *p)
{
  rec r;
  uint32_t obj = in32(p, 0);
  // The one-word object id becomes two words, the base and limit of the info fifo, so the fields
  // after it move up by eight: width goes from 4 to 12.
  r.u32(4, obj_desc_base(obj));
  r.u32(8, obj_desc_limit(obj));
  r.u16(12, in16(p, 4));
  r.u16(14, in16(p, 6));
  r.u32(16, in32(p, 8));
  r.u16(20, in16(p, 12));
  r.u8(22, in8(p, 14));
  return issue(RAW, r);
}
