// ADV7403 video decoder driver. The decoder measures the input (block
// length of eight lines in 28.636 MHz counts, lines per field, sync count)
// and reports the composite standard; the driver names the format from
// those and sets the video input block up for a configured format.
#include "peripheral/adv7403.h"

#include <string.h>

#include "chip/adv7403.h"
#include "comsvc/idc/idc.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "peripheral/vin.h"
#include "peripheral/vout/vout_reg.h"
#include "platform/kernel/itron.h"

namespace {

// Drives the decoder over I2C, with the shared state st between the calls. adv7403_config comes
// first: its first call builds the mutex and format table, and each call sets the clocks, resets
// the chip, writes a register table and programs the capture window. adv7403_detect then matches
// the measured input against STDI, runs the composite check and picks one of the two results by
// the kind that config stored. adv7403_get_lock follows the signal through the interrupt status
// bits. Both return 0x80 until config has run.
constexpr int TRIES = 20;
constexpr uint32_t POLL_MS = 16;
constexpr uint8_t NONE = 0xff;
constexpr uint8_t NTSC = 15, PAL = 31;

// Five bytes, a pad byte, seven 16-bit words.
struct format_entry {
  uint8_t kind, composite, scan, rate_code, bus;
  uint16_t h_total, v_total, h_start, v_start, width, height, code;
};
// Five bytes, one pad byte and 7 x 2 bytes make 20. adv7403_get_info hands the table out as raw
// bytes, so a change of this layout reaches its callers.
static_assert(sizeof(format_entry) == 20, "format_entry");

struct format_row {
  uint8_t format;
  format_entry e;
};
// Copied into st.table at the index given by format; numbers without a row keep an all-zero entry.
// Rows with scan 1 hold the height of one field, such as 540 for a 1080-line picture, while
// v_total counts the whole frame of 1125 lines.
constexpr format_row FORMAT_ROWS[] = {
    {1, {1, 0, 1, 0, 2, 2200, 1125, 188, 20, 1920, 540, 15}},
    {2, {1, 0, 2, 1, 2, 1650, 750, 220, 22, 1280, 720, 11}},
    {3, {1, 0, 2, 1, 2, 858, 525, 52, 32, 720, 480, 37}},
    {4, {1, 0, 1, 0, 1, 858, 525, 122, 18, 720, 240, 23}},
    {15, {2, 1, 1, 0, 1, 1716, 525, 0, 12, 1440, 240, 17}},
    {17, {1, 0, 1, 25, 2, 2640, 1125, 188, 20, 1920, 540, 15}},
    {18, {1, 0, 2, 50, 2, 1980, 750, 220, 22, 1280, 720, 11}},
    {19, {1, 0, 2, 50, 2, 864, 625, 62, 38, 720, 576, 43}},
    {20, {1, 0, 1, 25, 1, 864, 625, 126, 20, 720, 288, 25}},
    {31, {2, 1, 1, 25, 1, 1728, 625, 0, 12, 1440, 288, 17}},
};

// Register set-up tables: register, then one value per column.
struct reg_row {
  // Tables with two columns fill v[0] and v[1] only, so column numbers 3 and 4 are meaningful for
  // COMPONENT alone.
  uint8_t reg, v[4];
};
constexpr reg_row HD[] = {
    {0x00, {0x00, 0x00}}, {0x03, {0x08, 0x08}}, {0x05, {0x01, 0x01}}, {0x06, {0x0a, 0x0c}},
    {0x1d, {0x47, 0x47}}, {0x3a, {0x20, 0x20}}, {0x3b, {0x80, 0x80}}, {0x3c, {0x5c, 0x5d}},
    {0x6b, {0xc1, 0xc1}}, {0x7b, {0x1c, 0x1c}}, {0x80, {0x00, 0x00}}, {0x85, {0x19, 0x19}},
    {0x87, {0xe7, 0xea}}, {0x88, {0xbc, 0x50}}, {0x8f, {0x02, 0x03}}, {0x90, {0xfc, 0xfa}},
    {0x86, {0x06, 0x06}}, {0x10, {0xff, 0xff}},
};
constexpr reg_row COMPONENT[] = {
    {0x00, {0x09, 0x09, 0x00, 0x00}}, {0x03, {0x08, 0x08, 0x08, 0x08}}, {0x05, {0x01, 0x01, 0x01, 0x01}},
    {0x06, {0x06, 0x07, 0x0a, 0x0c}}, {0x1d, {0x47, 0x47, 0x47, 0x47}}, {0x3a, {0x11, 0x11, 0x21, 0x21}},
    {0x3b, {0x80, 0x80, 0x80, 0x80}}, {0x3c, {0x5c, 0x5c, 0x5c, 0x5d}}, {0x7b, {0x1c, 0x1c, 0x1c, 0x1c}},
    {0x80, {0x00, 0x00, 0x00, 0x00}}, {0x6b, {0xc3, 0xc3, 0xc3, 0xc3}}, {0x85, {0x19, 0x19, 0x19, 0x19}},
    {0x86, {0x06, 0x06, 0x06, 0x06}}, {0x10, {0xff, 0xff, 0xff, 0xff}},
};
// The rows must stay in this order: register 0x0e is written twice, with 0x80 ahead of the group
// from 0x81 to 0x86 and with 0x00 after it. COMPOSITE2 has the same bracket.
constexpr reg_row COMPOSITE3[] = {
    {0x00, {0x03, 0x03}}, {0x03, {0x0c, 0x0c}}, {0x04, {0x57, 0x57}}, {0x17, {0x41, 0x41}},
    {0x1d, {0x47, 0x47}}, {0x0f, {0x40, 0x40}}, {0xe8, {0x65, 0x65}}, {0xe9, {0x14, 0x07}},
    {0xea, {0x63, 0x63}}, {0x31, {0x02, 0x12}}, {0x3a, {0x17, 0x17}}, {0x3b, {0x80, 0x80}},
    {0x3d, {0x42, 0x42}}, {0x3e, {0x64, 0x64}}, {0x3f, {0xe4, 0xe4}}, {0x69, {0x00, 0x00}},
    {0xf3, {0x01, 0x01}}, {0xf9, {0x03, 0x03}}, {0x0e, {0x80, 0x80}}, {0x81, {0x30, 0x30}},
    {0x90, {0xc9, 0xc9}}, {0x91, {0x40, 0x40}}, {0x92, {0x3c, 0x3c}}, {0x93, {0xca, 0xca}},
    {0x94, {0xd5, 0xd5}}, {0xb1, {0xff, 0xff}}, {0xb6, {0x08, 0x08}}, {0xc0, {0x9a, 0x9a}},
    {0xcf, {0x50, 0x50}}, {0xd0, {0x4e, 0x4e}}, {0xd6, {0xdd, 0xdd}}, {0xd7, {0xe2, 0xe2}},
    {0xe5, {0x51, 0x51}}, {0x86, {0x06, 0x06}}, {0x0e, {0x00, 0x00}}, {0x10, {0xff, 0xff}},
};
constexpr reg_row COMPOSITE2[] = {
    {0x00, {0x00, 0x00}}, {0x03, {0x0c, 0x0c}}, {0x04, {0x57, 0x57}}, {0x1d, {0x47, 0x47}},
    {0x0f, {0x40, 0x40}}, {0xe8, {0x65, 0x65}}, {0xe9, {0x14, 0x07}}, {0xea, {0x63, 0x63}},
    {0x31, {0x02, 0x12}}, {0x3a, {0x13, 0x13}}, {0x3b, {0x80, 0x80}}, {0x3d, {0xa2, 0xa2}},
    {0x3e, {0x64, 0x64}}, {0x3f, {0xe4, 0xe4}}, {0x69, {0x03, 0x03}}, {0xf3, {0x03, 0x03}},
    {0xf9, {0x03, 0x03}}, {0x0e, {0x80, 0x80}}, {0x81, {0x30, 0x30}}, {0x90, {0xc9, 0xc9}},
    {0x91, {0x40, 0x40}}, {0x92, {0x3c, 0x3c}}, {0x93, {0xca, 0xca}}, {0x94, {0xd5, 0xd5}},
    {0xb1, {0xff, 0xff}}, {0xb6, {0x08, 0x08}}, {0xc0, {0x9a, 0x9a}}, {0xcf, {0x50, 0x50}},
    {0xd0, {0x4e, 0x4e}}, {0xd6, {0xdd, 0xdd}}, {0xd7, {0xe2, 0xe2}}, {0xe5, {0x51, 0x51}},
    {0x86, {0x06, 0x06}}, {0x0e, {0x00, 0x00}}, {0x10, {0xff, 0xff}},
};
constexpr reg_row DIGITAL[] = {
    {0x05, {0x00, 0x00}}, {0x06, {0x0e, 0x0f}}, {0x1d, {0x47, 0x47}}, {0x3a, {0x11, 0x11}},
    {0x3b, {0x80, 0x80}}, {0x3c, {0x53, 0x53}}, {0x6b, {0xc3, 0xc3}}, {0x7b, {0x1c, 0x1c}},
    {0x80, {0x00, 0x00}}, {0x85, {0x19, 0x19}}, {0x8f, {0x00, 0x00}}, {0x90, {0x00, 0x00}},
    {0xf3, {0x07, 0x07}}, {0x86, {0x06, 0x06}}, {0x10, {0xff, 0xff}},
};

// Standard identification: format, block length, lines per field, sync
// count (bounds included), in order.
struct stdi_row {
  uint16_t format, bl_min, bl_max, lines_min, lines_max, sync_min, sync_max;
};
// The first matching row wins, which matters where ranges overlap: block length 13750 with 318
// lines and sync count 5 fits both the row of 15 and the row of 31, and is taken as 15. Block
// lengths are in 27 MHz counts, the unit adv7403_detect converts to.
constexpr stdi_row STDI[] = {
    {0, 3183, 3223, 1080, 1180, 8, 12},  {0, 3183, 3223, 1075, 1175, 4, 8},
    {0, 3180, 3220, 1080, 1180, 8, 12},  {0, 3180, 3220, 1075, 1175, 4, 8},
    {1, 6360, 6440, 553, 605, 18, 22},   {1, 6360, 6440, 536, 588, 2, 8},
    {2, 4760, 4840, 729, 781, 7, 11},    {2, 4760, 4840, 724, 776, 3, 7},
    {16, 3428, 3468, 1080, 1180, 7, 11}, {16, 3428, 3468, 1075, 1175, 4, 8},
    {17, 7632, 7712, 553, 605, 18, 22},  {17, 7632, 7712, 536, 588, 3, 7},
    {18, 5710, 5790, 729, 781, 7, 11},   {18, 5710, 5790, 724, 776, 3, 7},
    {3, 6800, 6880, 524, 580, 4, 8},     {19, 6872, 6952, 624, 690, 3, 7},
    {15, 13640, 13800, 269, 319, 4, 8},  {4, 13640, 13800, 261, 311, 2, 4},
    {31, 13744, 13904, 318, 392, 3, 7},  {20, 13744, 13904, 310, 384, 2, 4},
};

#pragma pack(push, 1)
// Packed, so the fields before the table take 1 + 2 + 4 + 5 = 12 bytes, which the assertion below
// checks. In lock, bit 0 stands for the measured input and bit 1 for the composite one.
struct {
  uint8_t init;
  uint16_t mtx;
  uint32_t lock;
  uint8_t reg42, last_status, kind, last_format, pad;
  format_entry table[ADV7403_FORMATS];
} st;
#pragma pack(pop)
static_assert(sizeof(st) == 12 + ADV7403_INFO_BYTES, "adv7403 state");

void wr(uint8_t reg, uint8_t v)
{
  uint16_t b = v;
  (void)idc_write(ADV7403_I2C_CHANNEL, IDC_TYPE_REG8_8, ADV7403_ADDR_WR, reg, &b, 1);
}

uint8_t rd(uint8_t reg)
{
  uint16_t b = 0;
  (void)idc_read(ADV7403_I2C_CHANNEL, IDC_TYPE_REG8_8, ADV7403_ADDR_RD, reg, &b, 1);
  return uint8_t(b);
}

// Switches the register map while keeping the other bits of the select register. Callers hold the
// mutex from switching on until switching off, because the same register addresses mean something
// else in between.
void sub_map(bool on)
{
  uint8_t v = rd(ADV7403_MAP_SELECT);
  wr(ADV7403_MAP_SELECT, on ? uint8_t(v | ADV7403_MAP_INT) : uint8_t(v & ~ADV7403_MAP_INT));
  (void)dly_tsk(1);
}

void lock() { (void)loc_mtx(st.mtx); }
void unlock() { (void)unl_mtx(st.mtx); }

template <size_t N>
void write_table(const reg_row (&t)[N], uint32_t column)
{
  // Columns are counted from 1, so column 2 reads v[1]; a column of 0 would index before the
  // array.
  for (const reg_row &r : t)
    wr(r.reg, r.v[column - 1]);
}

// Reads the measurement-valid register up to 20 times; false when the
// decoder answered 0x43 (no measurement).
bool wait_valid()
{
  for (int i = 0; i < TRIES; i++) {
    uint8_t v = rd(ADV7403_STDI_BL_HI);
    if (v == 0x43)
      return false;
    if (v & ADV7403_STDI_VALID)
      return true;
    (void)dly_tsk(POLL_MS);
  }
  // Running out of polls, after 20 x 16 = 320 ms, also answers true; only the value 0x43 answers
  // false.
  return true;
}

bool in(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// Restarts the standard search, polls for lock and reads the standard from bits 4 to 6 of the
// status: 0 and 1 mean NTSC, 5 and 7 give no result, and 2, 3, 4 and 6 count as PAL. A status of
// 0x40 plus the lock bits, for example, is standard 4 and so PAL.
uint8_t composite_check()
{
  wr(ADV7403_AUTODETECT, 0xff);
  (void)dly_tsk(1);
  uint8_t s = 0;
  for (int i = 0; i < TRIES; i++) {
    s = rd(ADV7403_STATUS1);
    if ((s & 7) == ADV7403_STATUS_LOCKED)
      break;
    (void)dly_tsk(POLL_MS);
  }
  // Cleared before the tests, so each return without a standard leaves the composite bit off.
  st.lock &= ~2u;
  if ((s & ADV7403_STATUS_LOCKED) != ADV7403_STATUS_LOCKED)
    return NONE;
  uint32_t std = (s >> 4) & 7;
  if (std <= 1) {
    st.lock |= 2;
    st.last_format = NTSC;
    printk("NTSC signal detected!");
    return NTSC;
  }
  if (std == 5 || std == 7)
    return NONE;
  st.lock |= 2;
  st.last_format = PAL;
  printk("PAL signal detected!");
  return PAL;
}

}  // namespace

int adv7403_init(void)
{
  // The power register is read once and written back with and without the reset bit, so its other
  // bits survive the reset pulse. The delays give the chip time to take the reset and to come out
  // of it before the next access.
  uint8_t p = rd(ADV7403_POWER);
  wr(ADV7403_POWER, uint8_t(p | ADV7403_RESET));
  (void)dly_tsk(2);
  wr(ADV7403_POWER, uint8_t(p & ~ADV7403_RESET));
  (void)dly_tsk(5);
  lock();
  sub_map(true);
  wr(ADV7403_INT1_MASK, 0xff);
  wr(ADV7403_INT1_CLEAR, 0x00);
  st.reg42 = rd(ADV7403_INT1_STATUS);
  wr(0x48, 0xff);
  wr(0x47, 0x00);
  wr(0x4c, 0xff);
  // Neither 6 nor 7, so the first such reading in adv7403_get_lock does not count as a change.
  st.last_status = 0x17;
  wr(0x4b, 0x00);
  (void)rd(0x4a);
  sub_map(false);
  unlock();
  return 0;
}

int adv7403_config(uint32_t format, uint32_t interface)
{
  // Runs once. The mutex has to exist before adv7403_init below takes it, and the memset has to
  // come before the mutex id and the table are stored.
  if (!st.init) {
    T_CMTX cm = {TA_TFIFO, 0};
    ER_ID m = acre_mtx(&cm);
    memset(&st, 0, sizeof st);
    st.mtx = uint16_t(m > 0 ? m : 0);
    for (const format_row &r : FORMAT_ROWS)
      st.table[r.format] = r.e;
    st.init = 1;
  }
  // The default is 74.25 MHz / 1.001, for the 59.94 Hz family. The other clocks follow from the
  // frame totals: format 19 needs 864 x 625 x 50 = 27000000, and format 20 needs 864 x 625 x 25 =
  // 13500000.
  uint32_t clk = 74175824;
  if (format == 3 || format == 15 || format == 0x13 || format == 31)
    clk = 27000000;
  else if (format == 0x11 || format == 0x12)
    clk = 74250000;
  else if (format == 4 || format == 0x14)
    clk = 13500000;
  (void)rct_set_sensor_clk_freq(clk);
  rct_set_ext_clk_freq(clk);
  (void)adv7403_init();
  bool composite = format == NTSC || format == PAL;
  // Only a composite format on interface 2 or 3 keeps that number; everything else becomes 1.
  // adv7403_detect later uses kind to choose between the measured and the composite result.
  st.kind = composite ? uint8_t(interface == 2 || interface == 3 ? interface : 1) : 1;
  switch (format) {
  case 0x12: write_table(HD, 1); break;
  case 0x11: write_table(HD, 2); break;
  case 3: write_table(COMPONENT, 1); break;
  case 0x13: write_table(COMPONENT, 2); break;
  case 2: write_table(COMPONENT, 3); break;
  case 1: write_table(COMPONENT, 4); break;
  case 4: write_table(DIGITAL, 1); break;
  case 0x14: write_table(DIGITAL, 2); break;
  case NTSC:
  case PAL:
    if (interface == 3)
      write_table(COMPOSITE3, format == NTSC ? 1 : 2);
    else if (interface == 2)
      write_table(COMPOSITE2, format == NTSC ? 1 : 2);
    break;
  default: break;
  }
  bool g1 = (format >= 1 && format <= 4) || (format >= 9 && format <= 12) || (format >= 17 && format <= 20) ||
            (format >= 25 && format <= 28);
  // For format 1 the derived bytes are cfg[1] = 13, cfg[7] = 0, cfg[8] = 1 and cfg[10] = cfg[11] =
  // 1; for format 15 they are 9, 1, 0 and 0.
  uint8_t cfg[12] = {};
  cfg[1] = g1 ? 13 : 9;
  cfg[5] = st.kind == 1 ? 1 : 0;  // detection bit: 0x7c bit 5 for a measured input, else 0x37 bit 3
  bool in_b = (format >= 1 && format <= 4) || format == 7 || (format >= 17 && format <= 20) || format == 23;
  cfg[7] = ((format >= 9 && format <= 12) || (format >= 25 && format <= 28) || !in_b) ? 1 : 0;
  cfg[8] = g1 ? 1 : 0;
  cfg[10] = cfg[11] = (format == 1 || format == 4 || format == 17 || format == 20) ? 1 : 0;
  (void)vin_reset();
  (void)vin_config(cfg);
  if (format < ADV7403_FORMATS) {
    // The window's end is inclusive, hence the - 1: format 1 runs from 188 to 188 + 1920 - 1 =
    // 2107 across and from 20 to 559 down.
    const format_entry &e = st.table[format];
    (void)vin_set_capture_window(e.h_start, e.v_start, uint16_t(e.h_start + e.width - 1),
                                 uint16_t(e.v_start + e.height - 1));
    // The second position lies 20 short of the window's end, at 2087 and 539 for format 1. The
    // size test skips it for an all-zero entry, where 0 - 21 would wrap round in 16 bits.
    if (e.width && e.height)
      (void)vin_set_reg18(uint16_t(e.h_start + e.width - 1 - 20), uint16_t(e.v_start + e.height - 1 - 20));
  }
  (void)vin_enable();
  (void)dly_tsk(10);
  (void)vin_disable();
  (void)dly_tsk(10);
  (void)vin_enable();
  return 0;
}

int adv7403_get_info(uint8_t *buf)
{
  if (!buf)
    return -1;
  // The caller's buffer must hold ADV7403_INFO_BYTES. The copy includes the rate codes that
  // adv7403_detect has updated.
  memcpy(buf, st.table, ADV7403_INFO_BYTES);
  return 0;
}

int adv7403_detect(uint32_t *out)
{
  if (!st.init)
    return 0x80;
  lock();
  if (out)
    *out = NONE;
  uint8_t measured = NONE, composite = NONE;
  // Tells whether the mutex is still held after the measuring part, which may release it early, so
  // that it is released exactly once on each path.
  bool locked_section = true;
  if (wait_valid()) {
    // Converts 28.636 MHz counts to the 27 MHz counts of STDI: a raw 6788 becomes 6400, the middle
    // of format 1's range. The 14-bit reading times 27000 stays within 32 bits.
    uint32_t bl = (uint32_t(rd(ADV7403_STDI_BL_HI) & 0x3f) << 8 | rd(ADV7403_STDI_BL_LO)) * 27000u / 28636u;
    uint8_t b3 = rd(ADV7403_STDI_LINES_HI);
    // One register holds both values, the sync count in the upper five bits and the top three bits
    // of the line count below. With 0x92 here and 0x33 in the low register, sync is 18 and lines
    // is 563, which fits format 1.
    uint32_t sync = b3 >> 3, lines = uint32_t(b3 & 7) << 8 | rd(ADV7403_STDI_LINES_LO);
    for (const stdi_row &r : STDI)
      if (in(bl, r.bl_min, r.bl_max) && in(lines, r.lines_min, r.lines_max) &&
          in(sync, r.sync_min, r.sync_max)) {
        measured = uint8_t(r.format);
        break;
      }
    wr(ADV7403_STDI_CTRL, 2);
    // The measuring path reports the component numbers 4 and 20; NTSC and PAL as results come only
    // from composite_check.
    if (measured == NTSC)
      measured = 4;
    else if (measured == PAL)
      measured = 20;
    if (measured != NONE)
      st.lock |= 1;
    else
      st.lock &= ~1u;
    st.last_format = measured;
    if (wait_valid()) {
      uint32_t field = (uint32_t(rd(ADV7403_FIELD_HI) & 0x1f) << 8) + rd(ADV7403_FIELD_LO);
      // Separates the two field rates of one format by exact count: the longer field, 1756, sets
      // rate code 0 for format 1 or 1 for formats 2 and 3, and the shorter, 1754, sets 30 or 60.
      // Another count leaves the code as it was.
      uint16_t v = uint16_t(double(field) * 27.0 / 28.615962158203125);
      unlock();
      locked_section = false;
      if (measured == 1 && (v == 1756 || v == 1754))
        st.table[1].rate_code = v == 1756 ? 0 : 30;
      else if ((measured == 2 || measured == 3) && (v == 1756 || v == 1754))
        st.table[measured].rate_code = v == 1756 ? 1 : 60;
    }
  }
  if (locked_section)
    unlock();
  composite = composite_check();
  // Both paths have run by now, whatever the input; the kind set by adv7403_config decides which
  // answer counts. No format gives -2, with NONE already stored in out.
  uint8_t result = st.kind == 2 || st.kind == 3 ? composite : measured;
  if (result == NONE)
    return -2;
  if (out)
    *out = result;
  return 0;
}

int adv7403_get_lock(void)
{
  if (!st.init)
    return 0x80;
  lock();
  sub_map(true);
  wr(ADV7403_INT_CLEAR_ALL, 0xf2);
  wr(ADV7403_AUTODETECT, 0xff);
  uint8_t s = rd(ADV7403_INT1_STATUS), raw = rd(ADV7403_INT_RAW);
  // Unlock is tested before lock, so when both are pending the input counts as unlocked. The
  // composite pair below follows the same rule.
  if (s & ADV7403_INT_UNLOCK) {
    wr(ADV7403_INT1_CLEAR, ADV7403_INT_UNLOCK);
    st.lock &= ~1u;
    printk("Input is unlocked");
  } else if (s & (ADV7403_INT_LOCK | ADV7403_INT_FSC_LOCK)) {
    wr(ADV7403_INT1_CLEAR, (s & ADV7403_INT_LOCK) ? ADV7403_INT_LOCK : ADV7403_INT_FSC_LOCK);
    st.lock |= 1;
  }
  if (s & ADV7403_INT_CVBS_UNLOCK) {
    wr(ADV7403_INT1_CLEAR, ADV7403_INT_CVBS_UNLOCK);
    st.lock &= ~2u;
    printk("Composite Input is unlocked");
  } else if (s & ADV7403_INT_CVBS_LOCK) {
    wr(ADV7403_INT1_CLEAR, ADV7403_INT_CVBS_LOCK);
    st.lock |= 2;
    printk("Composite input is locked");
  }
  uint8_t r = raw & 0x17;
  if (r == 6 || r == 7) {
    // A flip between 6 and 7 since the last such reading clears the composite bit, and a repeated
    // value sets it: 6, 7, 7 clears on the second call and sets again on the third.
    bool changed = st.last_status == (r == 6 ? 7 : 6);
    if (changed)
      st.lock &= ~2u;
    else
      st.lock |= 2;
    st.last_status = r;
  }
  sub_map(false);
  // Copied while the mutex is held, so the returned flags belong to this reading.
  uint32_t flags = st.lock;
  unlock();
  return int(flags & 0xff);
}

int adv7403_read_status(void)
{
  (void)rd(0);
  return 0;
}

namespace {
int op_config(uint32_t format, uint32_t interface) { return adv7403_config(format, interface); }
}  // namespace

int adv7403_register(void)
{
  vdec_dev_t d{};
  strcpy(d.name, "ADV7403");
  d.init = adv7403_init;
  d.config = op_config;
  d.get_info = adv7403_get_info;
  d.detect_signal = adv7403_detect;
  d.get_lock = adv7403_get_lock;
  return vdec_register_device(&d);
}
