// Image-pipeline and filter commands (classes 0x20 and 0xf0).
#include "comsvc/mmu/cache.h"
#include "iav/cmd/dsp_cmd_build.h"

using namespace dspcmd;

namespace {

// The last argument of first_line_field is a count: it is eight single bytes, 8 to 15. The table
// thus covers the 12 bytes that dsp_cmd_sensor_input_setup copies.
constexpr field SENSOR_FIELDS[] = {H8("sensor_id", 4), H8("field_format", 5), H8("sensor_resolution", 6),
                                   H8("sensor_pattern", 7), H8("first_line_field", 8, 8)};
// The %s in the title goes with DEFAULT_OR_RING. The descriptors here with plain RING have titles
// without it, so change target and title together.
DSP_DESC(SENSOR, DSP_CMD_SENSOR_INPUT_SETUP, 16, DEFAULT_OR_RING, LOG_IDSP, "%s sensor input setup command",
         SENSOR_FIELDS);

constexpr field RGB_GAIN_FIELDS[] = {H32("r_gain", 4), H32("g_even_gain", 8), H32("g_odd_gain", 12),
                                     H32("b_gain", 16)};
DSP_DESC(RGB_GAIN, DSP_CMD_RGB_GAIN_ADJUST, 20, DEFAULT_OR_RING, LOG_IDSP, "%s RGB gain adjustment command",
         RGB_GAIN_FIELDS);

constexpr field VIGNETTE_FIELDS[] = {H8("enable", 4),
                                     H8("tile_size", 5),
                                     H8("num_tiles_horizontal", 6),
                                     H8("num_tiles_vertical", 7),
                                     H32("tile_gain_addr_red", 8),
                                     H32("tile_gain_addr_green_even", 12),
                                     H32("tile_gain_addr_green_odd", 16),
                                     H32("tile_gain_addr_blue", 20),
                                     H8("lookup_shift", 24)};
DSP_DESC(VIGNETTE, DSP_CMD_VIGNETTE_COMPENSATION, 28, DEFAULT_OR_RING, LOG_IDSP,
         "%s vignette compensation command", VIGNETTE_FIELDS);

// The tile entries come from a table defined elsewhere and this adds the last one. It ends at 62 +
// 2 = 64, the size of the command.
constexpr auto AAA_FIELDS = join(AAA_TILE_FIELDS, {H16("af_tile_strength", 62)});
DSP_DESC(AAA, DSP_CMD_AAA_STATS_SETUP, 64, DEFAULT_OR_RING, LOG_IDSP, "%s AAA statistics setup command",
         AAA_FIELDS.f);

// Shared by the sharpen, noise and CFA resampler descriptors, so an entry added here shows up in
// the log of all three.
constexpr field STRENGTH_FIELDS[] = {H8("strength", 4)};
DSP_DESC(SHARPEN, DSP_CMD_LUMA_SHARPEN_SETUP, 8, DEFAULT_OR_RING, LOG_IDSP, "%s luma sharpen setup command",
         STRENGTH_FIELDS);
DSP_DESC(NOISE, DSP_CMD_NOISE_FILTER_SETUP, 8, DEFAULT_OR_RING, LOG_IDSP, "%s noise filter setup command",
         STRENGTH_FIELDS);

constexpr field RGB2RGB_FIELDS[] = {H16("matrix_values", 4, 9)};
DSP_DESC(RGB2RGB, DSP_CMD_RGB_TO_RGB_SETUP, 24, DEFAULT_OR_RING, LOG_IDSP, "%s RGB to RGB setup command",
         RGB2RGB_FIELDS);
// Nine 16-bit matrix values fill bytes 4 to 21, so the offsets follow directly at 22 and all
// twelve can be filled by one loop.
constexpr field RGB2YUV_FIELDS[] = {H16("matrix_values", 4, 9), H16("y_offset", 22), H16("u_offset", 24),
                                    H16("v_offset", 26)};
DSP_DESC(RGB2YUV, DSP_CMD_RGB_TO_YUV_SETUP, 28, DEFAULT_OR_RING, LOG_IDSP, "%s RGB to YUV setup command",
         RGB2YUV_FIELDS);

constexpr field GAMMA_FIELDS[] = {H32("tone_curve_addr_red", 4), H32("tone_curve_addr_green", 8),
                                  H32("tone_curve_addr_blue", 12)};
DSP_DESC(GAMMA, DSP_CMD_GAMMA_TABLE_SETUP, 16, DEFAULT_OR_RING, LOG_IDSP,
         "%s gamma curve lookup table setup command", GAMMA_FIELDS);

// Bytes 5 to 7 have no entry, as the address after the enable byte starts on a word. The 32
// threshold bytes run from 36 to 67, right up to the tables address.
constexpr field BPC_FIELDS[] = {H8("dynamic_bad_pixel_enable", 4),
                                H32("bad_pixel_input_addr", 8),
                                H32("bad_pixel_buf_size", 12),
                                H32("bad_pixel_input_pitch", 16),
                                H32("window_offset_vertical", 20),
                                H32("window_offset_horizontal", 24),
                                D32("window_width", 28),
                                D32("window_height", 32),
                                H8("hot pixel detection threshold", 36, 32),
                                H32("thresh_tables_addr", 68),
                                H16("shift0_to_4", 72),
                                H8("shift5", 74),
                                H8("mode", 75)};
DSP_DESC(BPC, DSP_CMD_BAD_PIXEL_CORRECT_SETUP, 76, DEFAULT_OR_RING, LOG_IDSP,
         "%s bad pixel correct setup command", BPC_FIELDS);

// This command logs under LOG_CMD, unlike the others in these tables, which use LOG_IDSP.
constexpr field FADE_SETUP_FIELDS[] = {H16("fade_in_duration", 4), H16("fade_out_duration", 6)};
DSP_DESC(FADE_SETUP, DSP_CMD_VIDEO_FADE_SETUP, 8, DEFAULT_OR_RING, LOG_CMD, "%s video fin fout setup command",
         FADE_SETUP_FIELDS);

constexpr field CFA_LEAK_FIELDS[] = {H8("alpha_rr", 4),  H8("alpha_rb_duration", 5), H8("alpha_br", 6),
                                     H8("alpha_bb", 7),  H16("saturation_level", 8), H16("threah_k0", 10),
                                     H8("threah_k1", 12)};
DSP_DESC(CFA_LEAK, DSP_CMD_CFA_LEAKAGE_FILTER_SETUP, 16, DEFAULT_OR_RING, LOG_IDSP,
         "%s CFA domain leakage filter setup command", CFA_LEAK_FIELDS);

// Three groups of four bytes and six single ones fill bytes 4 to 21 without a gap, matching the
// 18-byte copy in dsp_cmd_mctf_strength.
constexpr field MCTF_FIELDS[] = {H8("alpha_table", 4, 4), H8("threshold_1", 8, 4), H8("threshold_2", 12, 4),
                                 H8("mv_coh", 16),        H8("edge_1", 17),        H8("edge_2", 18),
                                 H8("edge_3", 19),        H8("edge_4", 20),        H8("selection_mode", 21)};
DSP_DESC(MCTF, DSP_CMD_MCTF_STRENGTH, 24, DEFAULT_OR_RING, LOG_IDSP,
         "%s MCTF strength parameters setup command", MCTF_FIELDS);

constexpr field SLOW_FIELDS[] = {H8("slow_shutter_upsampling_rate", 4)};
DSP_DESC(SLOW, DSP_CMD_SLOW_SHUTTER_UPSAMPLING, 8, RING, LOG_IDSP, "Set slow shutter upsampling rate command",
         SLOW_FIELDS);
constexpr field REPEAT_FIELDS[] = {H32("repeat frame", 4)};
DSP_DESC(REPEAT, DSP_CMD_SENSOR_REPEAT_FRAME, 8, RING, LOG_IDSP, "Set sensor repeat frame command",
         REPEAT_FIELDS);

constexpr field CFA_NOISE_FIELDS[] = {H32("enable", 4),
                                      H32("center_weight_red", 8),
                                      H32("center_weight_green", 12),
                                      H32("center_weight_blue", 16),
                                      H32("thresh_red", 20),
                                      H32("thresh_green", 24),
                                      H32("thresh_blue", 28)};
DSP_DESC(CFA_NOISE, DSP_CMD_CFA_NOISE_FILTER, 32, DEFAULT_OR_RING, LOG_IDSP,
         "%s cfa noise filter setup command", CFA_NOISE_FIELDS);
constexpr field LEVEL_FIELDS[] = {H32("level", 4)};
DSP_DESC(SAT_LEVEL, DSP_CMD_DIGITAL_GAIN_SAT_LEVEL, 8, DEFAULT_OR_RING, LOG_IDSP,
         "%s digital gain sat. level command", LEVEL_FIELDS);
constexpr field ENABLE32_FIELDS[] = {H32("enable", 4)};
DSP_DESC(CHROMA_MEDIAN, DSP_CMD_CHROMA_MEDIAN_FILTER, 8, DEFAULT_OR_RING, LOG_IDSP,
         "%s chroma median filter setup command", ENABLE32_FIELDS);
// The strength is a whole word here, so this command cannot use STRENGTH_FIELDS, whose entry is
// one byte.
constexpr field STRENGTH32_FIELDS[] = {H32("strength", 4)};
DSP_DESC(LUMA_DIR, DSP_CMD_LUMA_DIRECTION_FILTER, 8, DEFAULT_OR_RING, LOG_IDSP,
         "%s luma direction filter setup command", STRENGTH32_FIELDS);
constexpr field SHARPNESS_FIELDS[] = {H32("lp_coef", 8, 6), H32("alpha_max_pos", 32),
                                      H32("alpha_max_neg", 36), H32("thresh_gradient", 40)};
DSP_DESC(SHARPNESS, DSP_CMD_LUMA_SHARPNESS, 44, DEFAULT_OR_RING, LOG_IDSP, "%s luma sharpeness setup command",
         SHARPNESS_FIELDS);
constexpr field MAIN_RS_FIELDS[] = {H8("strength_luma", 4), H8("strength_chroma", 5)};
DSP_DESC(MAIN_RS, DSP_CMD_MAIN_RESAMPLER_BANDWIDTH, 8, DEFAULT_OR_RING, LOG_IDSP,
         "%s main resampler bandwidth command", MAIN_RS_FIELDS);
DSP_DESC(CFA_RS, DSP_CMD_CFA_RESAMPLER_BANDWIDTH, 8, DEFAULT_OR_RING, LOG_IDSP,
         "%s CFA resampler bandwidth command", STRENGTH_FIELDS);

// Selects the table set for the next vignette command. It is flipped before use, so starting at 1
// makes the first call take vignette_a, the second vignette_b, and so on in turn.
uint8_t vignette_toggle = 1;

}  // namespace

int dsp_cmd_sensor_input_setup(const void *p)
{
  rec r;
  // The record has the command's layout from byte 4 on, so its 12 bytes move over unchanged.
  for (uint32_t i = 0; i < 12; i++)
    r.u8(4 + i, in8(p, i));
  return issue(SENSOR, r);
}

int dsp_cmd_rgb_gain_adjust(const void *p)
{
  rec r;
  for (uint32_t i = 0; i < 4; i++)
    r.u32(4 + 4 * i, in32(p, 4 * i));
  return issue(RGB_GAIN, r);
}

// Caller record: enable, tile_size, tiles horizontal, vertical; four table
// pointers (red, green even, green odd, blue); lookup_shift.
int dsp_cmd_vignette_compensation(const void *p)
{
  rec r;
  for (uint32_t i = 0; i < 4; i++)
    r.u8(4 + i, in8(p, i));
  // Switching sets leaves the tables named by the previous command untouched while this call fills
  // the other set. The flip happens on each call, whatever issue later returns.
  vignette_toggle ^= 1;
  uint8_t *const *set = vignette_toggle ? dsp_param_bufs.vignette_b : dsp_param_bufs.vignette_a;
  for (uint32_t i = 0; i < 4; i++) {
    const void *table = reinterpret_cast<const void *>(uintptr_t(in32(p, 4 + 4 * i)));
    // A null table pointer in the record, or a set without a buffer for this colour, sends address
    // 0 instead of copying. For i = 2 the pointer comes from record byte 12 and the 2048-byte
    // table's address goes to command byte 16, green odd.
    r.u32(8 + 4 * i, table && set[i] ? to_param_buf(set[i], table, 2048) : 0);
  }
  r.u8(24, in8(p, 20));
  return issue(VIGNETTE, r);
}

int dsp_cmd_aaa_stats_setup(const void *tiles, const void *enables)
{
  rec r;
  // The record orders these flags differently from the command: its second and third bytes change
  // places, which is why they are not copied in a loop.
  r.u8(4, in8(enables, 0));  // ae_awb_enb
  r.u8(5, in8(enables, 2));  // histogram_enb
  r.u8(6, in8(enables, 1));  // af_enb
  // The object id comes right after the 48 bytes of tile fields and is not sent itself; the
  // command gets the object's buffer bounds instead.
  uint32_t obj = in32(tiles, 48);
  r.u32(8, obj_bits_base(obj));
  r.u32(12, obj_bits_limit(obj));
  // The last byte lands at 16 + 47 = 63, the end of the command. af_tile_strength at 62 is
  // therefore taken from record bytes 46 and 47.
  for (uint32_t off = 0; off < 48; off++)  // the tile fields, packed from byte 0
    r.u8(16 + off, in8(tiles, off));
  return issue(AAA, r);
}

int dsp_cmd_luma_sharpen_setup(uint32_t strength)
{
  rec r;
  r.u8(4, strength);
  return issue(SHARPEN, r);
}

int dsp_cmd_rgb_to_rgb_setup(const void *p)
{
  rec r;
  for (uint32_t i = 0; i < 9; i++)
    r.u16(4 + 2 * i, in16(p, 2 * i));
  return issue(RGB2RGB, r);
}

int dsp_cmd_rgb_to_yuv_setup(const void *p)
{
  rec r;
  // The value at i = 9 goes to byte 22, which is y_offset, so the offsets must directly follow the
  // matrix in the caller's record.
  for (uint32_t i = 0; i < 12; i++)  // nine matrix values, three offsets
    r.u16(4 + 2 * i, in16(p, 2 * i));
  return issue(RGB2YUV, r);
}

int dsp_cmd_gamma_table_setup(const void *p)
{
  rec r;
  // The caller passes three 512-byte curves back to back, red, green and blue, so p must cover
  // 1536 bytes. Each goes to its own tone_curve buffer, and the command carries the resulting
  // addresses.
  for (uint32_t i = 0; i < 3; i++)
    r.u32(4 + 4 * i,
          to_param_buf(dsp_param_bufs.tone_curve[i], static_cast<const uint8_t *>(p) + 512 * i, 512));
  return issue(GAMMA, r);
}

int dsp_cmd_noise_filter_setup(uint32_t strength)
{
  rec r;
  r.u8(4, strength);
  return issue(NOISE, r);
}

// Caller record: laid out as the command from byte 4 (enable, map address,
// size, pitch, window, thresholds, tables address, shifts, mode).
int dsp_cmd_bad_pixel_correct_setup(const void *p)
{
  rec r;
  uint32_t map = in32(p, 4), size = in32(p, 8);
  // The map is used in place rather than copied, so what the CPU has written must reach memory
  // before the DSP reads it. The caller has to keep the map there while it is in use. With a zero
  // address or size there is nothing to clean, yet the command is still sent.
  if (map && size)
    clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(map)), size);
  r.u8(4, in8(p, 0));
  r.u32(8, dsp_addr(map));
  // Moves size, pitch, the two window offsets, width and height: record bytes 8 to 31 become
  // command bytes 12 to 35.
  for (uint32_t i = 0; i < 6; i++)
    r.u32(12 + 4 * i, in32(p, 8 + 4 * i));
  for (uint32_t i = 0; i < 32; i++)
    r.u8(36 + i, in8(p, 32 + i));
  r.u32(68, in32(p, 64));
  r.u16(72, in16(p, 68));
  r.u8(74, in8(p, 70));
  r.u8(75, in8(p, 71));
  return issue(BPC, r);
}

int dsp_cmd_video_fade_setup(const void *p)
{
  rec r;
  // The durations start at record byte 2; the first two bytes are not read.
  r.u16(4, in16(p, 2));
  r.u16(6, in16(p, 4));
  return issue(FADE_SETUP, r);
}

int dsp_cmd_cfa_leakage_filter_setup(const void *p)
{
  rec r;
  // The four alpha bytes are followed by two 16-bit values and a last byte, with no padding on
  // either side, so the distance between record and command stays 4.
  for (uint32_t i = 0; i < 4; i++)
    r.u8(4 + i, in8(p, i));
  r.u16(8, in16(p, 4));
  r.u16(10, in16(p, 6));
  r.u8(12, in8(p, 8));
  return issue(CFA_LEAK, r);
}

int dsp_cmd_mctf_strength(const void *p)
{
  rec r;
  // Copies the tables, thresholds and single values in one run, which holds as long as record and
  // command list them in the same order.
  for (uint32_t i = 0; i < 18; i++)
    r.u8(4 + i, in8(p, i));
  return issue(MCTF, r);
}

int dsp_cmd_slow_shutter_upsampling(uint32_t rate)
{
  rec r;
  r.u8(4, rate);
  return issue(SLOW, r);
}

int dsp_cmd_sensor_repeat_frame(uint32_t n)
{
  rec r;
  r.u32(4, n);
  return issue(REPEAT, r);
}

int dsp_cmd_cfa_noise_filter(const void *p)
{
  rec r;
  // The record has one byte per value and the command a full word, so each is widened: record byte
  // 1 becomes the word at 8, the red centre weight.
  for (uint32_t i = 0; i < 4; i++)
    r.u32(4 + 4 * i, in8(p, i));
  // The thresholds are 16-bit in the record, at 4, 6 and 8, and go to the words at 20, 24 and 28.
  for (uint32_t i = 0; i < 3; i++)
    r.u32(20 + 4 * i, in16(p, 4 + 2 * i));
  return issue(CFA_NOISE, r);
}

int dsp_cmd_digital_gain_sat_level(const void *p)
{
  rec r;
  // Widens a 16-bit level to the 32-bit word the command uses.
  r.u32(4, in16(p, 0));
  return issue(SAT_LEVEL, r);
}

int dsp_cmd_chroma_median_filter(const void *p)
{
  rec r;
  r.u32(4, in8(p, 0));
  return issue(CHROMA_MEDIAN, r);
}

int dsp_cmd_luma_direction_filter(const void *p)
{
  rec r;
  r.u32(4, in8(p, 0));
  return issue(LUMA_DIR, r);
}

int dsp_cmd_luma_sharpness(const void *p)
{
  rec r;
  r.u32(4, in8(p, 0));  // not logged
  // Six single coefficient bytes spread out into the words at 8 to 28, which the field table logs
  // as one array.
  for (uint32_t i = 0; i < 6; i++)
    r.u32(8 + 4 * i, in8(p, 1 + i));
  r.u32(32, in8(p, 7));
  r.u32(36, in8(p, 8));
  // One leading byte, six coefficients and two alpha bytes put this 16-bit value at the odd record
  // offset 9. The record is packed.
  r.u32(40, in16(p, 9));
  return issue(SHARPNESS, r);
}

int dsp_cmd_main_resampler_bandwidth(uint32_t luma, uint32_t chroma)
{
  rec r;
  // Both strengths are single bytes in the command, although they arrive as 32-bit arguments;
  // values must fit in 0 to 255.
  r.u8(4, luma);
  r.u8(5, chroma);
  return issue(MAIN_RS, r);
}

int dsp_cmd_cfa_resampler_bandwidth(uint32_t strength)
{
  rec r;
  r.u8(4, strength);
  return issue(CFA_RS, r);
}
