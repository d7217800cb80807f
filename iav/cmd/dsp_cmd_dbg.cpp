// Debug, special and no-delay commands (class 0xff).
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd_build.h"

using namespace dspcmd;

namespace {

constexpr field DRAM_FIELDS[] = {H32("dram_addr", 4)};
DSP_DESC(DEBUG0, DSP_CMD_DEBUG_0, 8, DEFAULT_OR_RING, LOG_IDSP, "%s dsp debug_0 command", DRAM_FIELDS);
DSP_DESC(DEBUG1, DSP_CMD_DEBUG_1, 8, DEFAULT_OR_RING, LOG_IDSP, "%s dsp debug_1 command", DRAM_FIELDS);
constexpr field SPECIAL_FIELDS[] = {H32("p0", 4), H32("p1", 8), H32("p2", 12)};
DSP_DESC(SPECIAL, DSP_CMD_SPECIAL, 16, DEFAULT_OR_RING, LOG_IDSP, "%s dsp special command", SPECIAL_FIELDS);
constexpr field CROP_FIELDS[] = {H8("enable", 4), D16("offset_horiz", 6), D16("offset_vert", 8)};
// 28 bytes are sent although the fields end at offset 9; the rest stay zero from the record's
// initialiser.
DSP_DESC(CROP, DSP_CMD_BAD_PIXEL_MASK_CROP, 28, DEFAULT_OR_RING, LOG_IDSP, "%s dsp bad pixel mask cropping",
         CROP_FIELDS);
constexpr field ENABLE_FIELDS[] = {H8("enable", 4)};
DSP_DESC(VOUT_ENC, DSP_CMD_SWITCH_VOUT_IN_ENCODING, 8, DEFAULT_OR_RING, LOG_CMD,
         "%s switch vout in encoding command", ENABLE_FIELDS);
constexpr field NO_DELAY_FIELDS[] = {H8("enable", 4), H32("dram_address", 8)};
// The two no-delay descriptors differ only in their log header. What the DSP is told to enable or
// disable lies in the mask byte at offset 4.
DSP_DESC(ENABLE_ND, DSP_CMD_NO_DELAY, 16, DEFAULT_OR_RING, LOG_IDSP, "%s enable no delay command",
         NO_DELAY_FIELDS);
DSP_DESC(DISABLE_ND, DSP_CMD_NO_DELAY, 16, DEFAULT_OR_RING, LOG_IDSP, "%s disable no delay command",
         NO_DELAY_FIELDS);
constexpr field SEL_FIELDS[] = {H8("sel", 4)};
DSP_DESC(RATE, DSP_CMD_RATE_CONTROL, 8, DEFAULT_OR_RING, LOG_CMD, "%s dsp rate control command", SEL_FIELDS);
constexpr field VALUE_FIELDS[] = {H32("value", 4)};
// With LOG_NONE and no header this command leaves no log lines, so its field table is never
// printed.
DSP_DESC(FF0A, DSP_CMD_FF0A, 8, DEFAULT_OR_RING, LOG_NONE, nullptr, VALUE_FIELDS);

// The filter set of offsets 62-99; the two debug commands differ in its
// number.
#define AAA_FILTER_FIELDS(n)                                                                              \
  {                                                                                                       \
    H8("af_horizontal_filter" #n "_mode", 62), H8("af_horizontal_filter" #n "_stage1_enb", 63),           \
        H8("af_horizontal_filter" #n "_stage2_enb", 64), H8("af_horizontal_filter" #n "_stage3_enb", 65), \
        H16("af_horizontal_filter" #n "_gain", 66, 7), H16("af_horizontal_filter" #n "_shift", 80, 4),    \
        H16("af_horizontal_filter" #n "_bias_off", 88), H16("af_vertical_filter" #n "_thresh", 90),       \
        H16("af_tile_fv" #n "_horizontal_shift", 92), H16("af_tile_fv" #n "_vertical_shift", 94),         \
        H16("af_tile_fv" #n "_horizontal_weight", 96), H16("af_tile_fv" #n "_vertical_weight", 98)        \
  }
// The 26 tile fields and 12 filter fields are joined at compile time into one table of 38. The
// tile part ends at offset 61 and the filter part fills 62-99, which gives the size of 100.
constexpr auto AAA_DEBUG1_FIELDS = join(AAA_TILE_FIELDS, AAA_FILTER_FIELDS(1));
DSP_DESC(AAA_DEBUG1, DSP_CMD_AAA_STATS_DEBUG1, 100, DEFAULT_OR_RING, LOG_IDSP,
         "%s AAA statistics debug1 command", AAA_DEBUG1_FIELDS.f);
constexpr auto AAA_DEBUG2_FIELDS = join(AAA_TILE_FIELDS, AAA_FILTER_FIELDS(2));
DSP_DESC(AAA_DEBUG2, DSP_CMD_AAA_STATS_DEBUG2, 100, DEFAULT_OR_RING, LOG_IDSP,
         "%s AAA statistics debug2 command", AAA_DEBUG2_FIELDS.f);
#undef AAA_FILTER_FIELDS

// 3072 bytes, of which the four slots take the first 128.
constexpr uint32_t NO_DELAY_AREA_SIZE = 0xc00;
void *no_delay_raw;

// Sends the current mask and the address of slot 0, the start of the area. Enable and disable both
// end here, after they have changed the mask.
int send_no_delay(const desc &d)
{
  if (!dsp_cmd_state.no_delay_ready) {
    // No area: no 0xff08 may carry an address the DSP would read.
    printk("ERR: no delay area is missing, 0x%x is not sent", unsigned(DSP_CMD_NO_DELAY));
    dsp_cmd_state.last_result = -1;
    return -1;
  }
  rec r;
  r.u8(4, dsp_cmd_state.no_delay_mask);
  r.u32(8, uint32_t(uintptr_t(dsp_cmd_state.no_delay_slot[0])));
  return issue(d, r);
}

// Both conditions are needed: dsp_cmd_enable_no_delay sets the mask bit even when its allocation
// failed, so a set bit alone does not prove that the slot pointer is valid.
bool slot_enabled(uint8_t bit, const char *refusal)
{
  if (dsp_cmd_state.no_delay_ready && (dsp_cmd_state.no_delay_mask & bit))
    return true;
  printk("%s", refusal);
  return false;
}

uint32_t *slot_words(int i) { return reinterpret_cast<uint32_t *>(dsp_cmd_state.no_delay_slot[i]); }

}  // namespace

int dsp_cmd_debug_0(const void *addr)
{
  rec r;
  r.u32(4, dsp_addr_of(addr));
  return issue(DEBUG0, r);
}

int dsp_cmd_debug_1(const void *addr)
{
  rec r;
  r.u32(4, dsp_addr_of(addr));
  return issue(DEBUG1, r);
}

int dsp_cmd_special(uint32_t p0, uint32_t p1, uint32_t p2)
{
  rec r;
  r.u32(4, p0);
  r.u32(8, p1);
  r.u32(12, p2);
  return issue(SPECIAL, r);
}

// Record: three enable bytes, the common tile set (the fields of offsets
// 16-61 packed from byte 4), the first filter set, the second filter set
// (each the 38 bytes of offsets 62-99), then the 3A object id.
int dsp_cmd_aaa_stats_debug(const void *p)
{
  // COMMON is the length of offsets 16-61 and FILTER that of offsets 62-99. In the caller's record
  // the tile set therefore starts at byte 4, the filter sets at 50 and 88, and the object id at
  // 126.
  constexpr uint32_t COMMON = 46, FILTER = 38;
  const uint8_t *b = static_cast<const uint8_t *>(p);
  uint32_t obj = in32(p, 4 + COMMON + 2 * FILTER);
  // Pass 0 builds the debug1 command and pass 1 the debug2 command. Each starts from a fresh
  // zeroed record; only the filter set and the descriptor differ.
  for (int which = 0; which < 2; which++) {
    rec r;
    for (uint32_t i = 0; i < 3; i++)
      r.u8(4 + i, b[i]);
    // The FIFO range comes from the object and not from the caller's record, which has no fields
    // for offsets 8-15.
    r.u32(8, obj_bits_base(obj));
    r.u32(12, obj_bits_limit(obj));
    // Copied as raw bytes, so the caller's 16-bit and 32-bit values must already be little-endian
    // and packed in the command's own layout.
    memcpy(r.b + 16, b + 4, COMMON);
    memcpy(r.b + 62, b + 4 + COMMON + FILTER * which, FILTER);
    int res = issue(which ? AAA_DEBUG2 : AAA_DEBUG1, r);
    // Leaves after the second command, or after the first if that failed, so the result returned
    // is that of the last command sent.
    if (res < 0 || which)
      return res;
  }
  return 0;
}

int dsp_cmd_bad_pixel_mask_crop(const void *p)
{
  rec r;
  r.u8(4, in8(p, 0));
  r.u16(6, in16(p, 2));
  r.u16(8, in16(p, 4));
  return issue(CROP, r);
}

int dsp_cmd_switch_vout_in_encoding(uint32_t enable)
{
  rec r;
  r.u8(4, enable);
  return issue(VOUT_ENC, r);
}

int dsp_cmd_enable_no_delay(uint8_t bits)
{
  // The area is allocated only once. After a failure no_delay_ready stays 0, so the next enable
  // tries again.
  if (!dsp_cmd_state.no_delay_ready) {
    void *area = nullptr;
    if (get_align_buf(&area, &no_delay_raw, NO_DELAY_AREA_SIZE, 32, 0) != 0) {
      printk("get turbo cmd buf failed");
    } else {
      // Zeroed before its address is sent, so that the DSP finds zeros in slots nobody has written
      // yet.
      memset(area, 0, NO_DELAY_AREA_SIZE);
      // Slot i starts at 32 * i, so slot 2 is at byte 64. A slot holds at most eight words; the
      // longest record written, the EIS crop, takes six.
      for (int i = 0; i < 4; i++)
        dsp_cmd_state.no_delay_slot[i] = static_cast<uint8_t *>(area) + 32 * i;
      dsp_cmd_state.no_delay_ready = 1;
    }
  }
  // Done even when the allocation failed: send_no_delay then sends nothing and gives -1, but the
  // bits stay in the mask and go out with the next enable that gets its area.
  dsp_cmd_state.no_delay_mask |= bits;
  return send_no_delay(ENABLE_ND);
}

int dsp_cmd_disable_no_delay(uint8_t bits)
{
  // With the mask at 0x5, disabling 0x4 leaves 0x1. The area and its contents are kept, so a later
  // enable of the same bit finds the old words still in the slot.
  dsp_cmd_state.no_delay_mask &= uint8_t(~bits);
  return send_no_delay(DISABLE_ND);
}

int dsp_cmd_rate_control(uint32_t sel)
{
  rec r;
  r.u8(4, sel);
  return issue(RATE, r);
}

int dsp_cmd_ff0a(uint32_t value)
{
  rec r;
  r.u32(4, value);
  return issue(FF0A, r) == 0 ? 0 : -1;
}

uint8_t *dsp_get_no_delay_area(void) { return dsp_cmd_state.no_delay_slot[0]; }

int dsp_no_delay_bayer_pattern(const uint32_t *rec)
{
  // The bit and the slot index must match in each writer: bit 0x1 goes with slot 0, 0x2 with slot
  // 1, 0x4 with slot 2 and 0x8 with slot 3.
  if (!slot_enabled(0x1, "Not enable dsp bayerpattern turbo command"))
    return -1;
  slot_words(0)[0] = rec[0];
  if (dsp_cmd_state.idsp_log_on == 1) {
    printk("dsp no delay command for bayerpattern setup");
    printk("DSP_LOG: bayerpattern = 0x%X", unsigned(rec[0]));
  }
  return 0;
}

int dsp_no_delay_eis_crop(const uint32_t *rec)
{
  if (!slot_enabled(0x2, "Not enable dsp eis bad crop turbo command"))
    return -1;
  // The words are stored one at a time in rising order, directly in the area whose address the DSP
  // was given.
  for (int i = 0; i < 6; i++)
    slot_words(1)[i] = rec[i];
  if (dsp_cmd_state.idsp_log_on == 1) {
    printk("dsp no delay command for eis bad crop setup");
    printk("DSP_LOG: x_direct = 0x%X", unsigned(rec[0]));
    printk("DSP_LOG: y_direct = 0x%X", unsigned(rec[1]));
    printk("DSP_LOG: eis_vector_x = 0x%X", unsigned(rec[2]));
    printk("DSP_LOG: eis_vector_y = 0x%X", unsigned(rec[3]));
    printk("DSP_LOG: eis_max_vin_width = %d", int(rec[4]));
    printk("DSP_LOG: eis_max_vin_height = %d", int(rec[5]));
  }
  return 0;
}

int dsp_no_delay_wb_gain(const uint32_t *rec)
{
  if (!slot_enabled(0x4, "Not enable dsp wb gain turbo command"))
    return -1;
  // The greens change places on the way: the caller's words {1, 2, 3, 4} are stored as {1, 3, 2,
  // 4}. The log lines below read the slot's order, not the caller's.
  uint32_t *w = slot_words(2);
  w[0] = rec[0];  // r
  w[1] = rec[2];  // odd-row green
  w[2] = rec[1];  // even-row green
  w[3] = rec[3];  // b
  if (dsp_cmd_state.idsp_log_on == 1) {
    printk("dsp no delay command for wb gain setup");
    printk("DSP_LOG: r_gain = 0x%X", unsigned(w[0]));
    printk("DSP_LOG: g_odd_row_gain = 0x%X", unsigned(w[1]));
    printk("DSP_LOG: b_gain = 0x%X", unsigned(w[3]));
  }
  return 0;
}

int dsp_no_delay_bad_pixel(const uint32_t *rec)
{
  if (!slot_enabled(0x8, "Not enable dsp bad pixel correction command"))
    return -1;
  // Uses 16 of the slot's 32 bytes; the remaining words keep the zeros from the allocation.
  for (int i = 0; i < 4; i++)
    slot_words(3)[i] = rec[i];
  if (dsp_cmd_state.idsp_log_on == 1) {
    printk("dsp no delay command for bad pixel correction");
    printk("DSP_LOG: bad_pixel_mask_addr = 0x%X", unsigned(rec[0]));
    printk("DSP_LOG: num_rows = 0x%X", unsigned(rec[1]));
    printk("DSP_LOG: pitch_per_row = 0x%X", unsigned(rec[2]));
    printk("DSP_LOG: num_columns = 0x%X", unsigned(rec[3]));
  }
  return 0;
}
