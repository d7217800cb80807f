// The OV5653's sensor modes and status records.
#include "peripheral/ov5653.h"

#include <string.h>

namespace {

// The mode table's windows: output, capture origin, readout, rate, column.
constexpr ov5653_mode_win_t MODES[OV5653_MODES] = {
    {1920, 1080, 0, 4, 1920, 1084, 30, 1, 2, 0},
    {1280, 720, 0, 2, 1280, 724, 60, 1, 7, 1},
    {1280, 720, 0, 4, 1280, 724, 30, 1, 15, 2},
    {960, 720, 160, 4, 1280, 724, 30, 1, 15, 3},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 5},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 6},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 7},
    {1296, 972, 0, 4, 1296, 976, 30, 1, 5, 8},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
    {1280, 720, 0, 4, 1280, 724, 60, 1, 7, 10},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 11},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 12},
    {2592, 1944, 0, 4, 2592, 1948, 10, 1, 1, 13},
    {2592, 1944, 0, 4, 2592, 1948, 10, 1, 1, 14},
    {2592, 1944, 0, 4, 2592, 1948, 10, 1, 1, 15},
    {960, 720, 160, 4, 1280, 724, 30, 1, 15, 16},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 17},
    {320, 240, 0, 4, 320, 244, 120, 1, 17, 18},
};

// The 35 and 5954 are the same upper limits that ov5653_set_agc_db and ov5653_set_fine_gain check
// their arguments against, so a change here has to be made there too.
constexpr ov5653_agc_range_t AGC_RANGE = {0, 97, 16, 96, 96, 35, 5954, 0, 0, 0};

// One shared record, filled on first use by whichever of ov5653_get_status and ov5653_set_flip
// comes first. Its built field tells whether the constant part is in place.
ov5653_status_t status;

// Fills the record from the constants, wiping whatever it held. It must therefore run before an
// orientation is stored in it; ov5653_set_flip keeps to that order. The bayer value 1 is the one
// ov5653_set_flip gives for the upright picture.
void build_status()
{
  memset(&status, 0, sizeof status);
  status.kind = OV5653_KIND;
  status.bayer = 1;
  status.full_w = OV5653_FULL_W;
  status.full_h = OV5653_FULL_H;
  status.nmodes = OV5653_MODES;
  status.still_mode = OV5653_STILL_MODE;
  memcpy(status.mode, MODES, sizeof MODES);
  status.agc_range = AGC_RANGE;
  // Set last, so that later calls skip the rebuild and the flip and bayer values written since
  // then survive.
  status.built = 1;
}

}  // namespace

extern "C" {

// Hands out a copy, so a caller can't change the shared record. A null out is allowed and still
// builds the record, which is how power_up uses it.
int ov5653_get_status(ov5653_status_t *out)
{
  if (!status.built)
    build_status();
  // The readout status word follows the binning of the column in force.
  uint8_t b = ov5653_state.binning;
  // Worked out anew on each call because ov5653_load_column and ov5653_set_binning_mode change
  // s.binning. Binning 0 gives 0, 1 gives 1, and 2 or 3 gives 4.
  status.status = b == 2 || b == 3 ? 4 : b == 1 ? 1 : 0;
  if (out != nullptr)
    *out = status;
  return 0;
}

int ov5653_get_agc_range(ov5653_agc_range_t *out)
{
  if (out != nullptr)
    *out = AGC_RANGE;
  return 0;
}

// Null for a mode past the table. The unused rows still give a valid pointer to an all-zero
// window, so a caller must also look at ready before using it, as ov5653_init does.
const ov5653_mode_win_t *ov5653_mode_win(uint32_t mode)
{
  return mode < OV5653_MODES ? &MODES[mode] : nullptr;
}

// Describes how a class's frame lies on its mask: the sizes of both, the divisor, and the offset
// between window and mask. A bad class or a null out gives -1 with nothing written; otherwise the
// record is zeroed first, so fields not set below read 0.
int ov5653_set_skip_bin_table(uint32_t cls, ov5653_skip_bin_t *out)
{
  if (cls > 2 || out == nullptr)
    return -1;
  *out = {};
  // Each class's mask holds the still picture (the full readout from its
  // 4th row, the still window) binned by the class's divisor, from the
  // array's top left; a class frame is the whole binned picture as its
  // column reads it from the window's row, so its pixels are the mask's.
  // The crops of the zoom steps start on even columns: the pages of the
  // even phases suffice.
  const ov5653_mode_win_t &still = MODES[OV5653_STILL_MODE];
  struct readout {
    uint8_t mode, column, divisor;
  };
  // Class 0 is the still mode itself. Class 1 takes mode 8, whose 1296x972 is 2592x1944 halved.
  // Class 2 takes mode 18 with divisor 8: its mask is 324x243 while its frame is 320x240. The
  // columns repeat those in the MODES rows and must change with them.
  static constexpr readout CLASS[3] = {{OV5653_STILL_MODE, 1, 1}, {8, 5, 2}, {18, 17, 8}};
  const readout &r = CLASS[cls];
  const ov5653_mode_win_t &m = MODES[r.mode];
  // The cast comes before the minus sign so that the negation is done on a signed number. A window
  // starting at row 4 gives an origin of -4.
  out->origin_y = -int32_t(m.win_y);
  out->origin_x = -int32_t(m.win_x);
  out->mask_w = still.out_w / r.divisor;
  out->mask_h = still.out_h / r.divisor;
  out->frame_w = m.out_w;
  out->frame_h = m.out_h;
  out->divisor = r.divisor;
  out->valid = 1;
  // 0x55 has bits 0, 2, 4 and 6 set: the even phases.
  out->pages = 0x55;
  out->column = r.column;
  return 0;
}

}  // extern "C"

// ---- Driver -----------------------------------------------------------------
#include <math.h>

#include "chip/dsp.h"
#include "chip/ov5653.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "peripheral/vin.h"
#include "platform/kernel/itron.h"

// Static storage starts out as zero, and the code relies on it: powered and regs_loaded at 0 make
// the first ov5653_init run the full set-up, and column 0 means that no column has been written
// yet.
ov5653_state_t ov5653_state;

namespace {

// The common register set, in order; a register 0 is a wait of that many ms.
struct reg_val {
  // A zero here turns the entry into a pause, and value is then the number of milliseconds, so one
  // entry can wait at most 255 ms.
  uint16_t reg;
  uint8_t value;
};
// The order matters, as the two pauses stand between particular writes. ov5653_init sends the list
// once; many of its registers are then overwritten by the column of the chosen mode.
constexpr reg_val COMMON[] = {
    {0x3008, 0x82}, {0x3008, 0x42}, {0, 2},         {0x3017, 0x7f}, {0x3018, 0xfc}, {0x3103, 0x93},
    {0x3501, 0x20}, {0x3502, 0x00}, {0x3503, 0x17}, {0x350a, 0x00}, {0x350b, 0x00}, {0x3600, 0x50},
    {0x3601, 0x0d}, {0x3603, 0xa7}, {0x3604, 0x40}, {0x3605, 0x04}, {0x3606, 0x3f}, {0x3612, 0x1a},
    {0x3615, 0x50}, {0x3620, 0x56}, {0x3630, 0x22}, {0x3631, 0x36}, {0x3632, 0x5f}, {0x3702, 0x3a},
    {0x3704, 0x18}, {0x3706, 0x41}, {0x370b, 0x40}, {0x370e, 0x00}, {0x3710, 0x28}, {0x3712, 0x13},
    {0x3800, 0x02}, {0x3801, 0x54}, {0x3810, 0x00}, {0x3815, 0x82}, {0x3830, 0x50}, {0x3836, 0x41},
    {0x3a00, 0x38}, {0x3a18, 0x00}, {0x3a19, 0xf8}, {0x3a1a, 0x06}, {0x3c01, 0x80}, {0x4000, 0x01},
    {0x4006, 0x00}, {0x4007, 0x04}, {0x401c, 0x48}, {0x401d, 0x08}, {0x5000, 0x00}, {0x5001, 0x00},
    {0x503d, 0x00}, {0x5046, 0x01}, {0x3406, 0x01}, {0x3400, 0x04}, {0x3401, 0x00}, {0x3402, 0x04},
    {0x3403, 0x00}, {0x3404, 0x04}, {0x3405, 0x00}, {0x3613, 0x44}, {0x3621, 0xaf}, {0x3703, 0x9a},
    {0x3705, 0xdc}, {0x370a, 0x81}, {0x370c, 0xc8}, {0x370d, 0x42}, {0x3711, 0x24}, {0x3713, 0x92},
    {0x3714, 0x17}, {0x3803, 0x0c}, {0x3804, 0x05}, {0x3805, 0x00}, {0x3806, 0x01}, {0x3807, 0xe0},
    {0x3808, 0x02}, {0x3809, 0x80}, {0x380a, 0x01}, {0x380b, 0xe0}, {0x380c, 0x08}, {0x380d, 0x38},
    {0x380e, 0x02}, {0x380f, 0xf8}, {0x3818, 0xc2}, {0x381a, 0x00}, {0x381c, 0x20}, {0x381d, 0x0a},
    {0x381e, 0x01}, {0x381f, 0x20}, {0x3820, 0x00}, {0x3821, 0x00}, {0x3824, 0x23}, {0x3825, 0x26},
    {0x5002, 0x02}, {0x5901, 0x04}, {0x4700, 0x04}, {0x4708, 0x07}, {0x3030, 0x20}, {0x401f, 0x03},
    {0x300f, 0x8e}, {0x3010, 0x10}, {0x3011, 0x10}, {0x3012, 0x02}, {0, 100},       {0x350c, 0x00},
    {0x350d, 0x00}, {0x3008, 0x02},
};

// The readout columns 1-23: per register one value per column.
struct column_row {
  uint16_t reg;
  // Columns count from 1, so column n is at index n - 1. Code that indexes this array must reject
  // column 0 first.
  uint8_t value[OV5653_COLUMNS];
};
// The values of 0x3818 and 0x3621 are those for the upright picture; oriented() adapts them when
// they are sent. ov5653_column_binning also reads bit 7 of 0x3621 and bit 2 of 0x5901 from here,
// so editing those bits changes the reported binning as well.
constexpr column_row COLUMN_TABLE[OV5653_COLUMN_REGS] = {
    {0x3613, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44,
              0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}},
    {0x3621, {0x2f, 0x2f, 0x2f, 0x2f, 0xaf, 0x2f, 0xaf, 0xaf, 0xaf, 0xaf, 0x2f, 0x2f,
              0x2f, 0x2f, 0xaf, 0x2f, 0xaf, 0xaf, 0xaf, 0x2f, 0x2f, 0xaf, 0x2f}},
    {0x3703, {0xe6, 0xe6, 0xe6, 0xe6, 0xb0, 0xe6, 0x9a, 0x9a, 0x9a, 0x9a, 0xe6, 0xe6,
              0xe6, 0xe6, 0x9a, 0xe6, 0x9a, 0x9a, 0x9a, 0xe6, 0xe6, 0x9a, 0xe6}},
    {0x3705, {0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda,
              0xda, 0xda, 0xda, 0xda, 0xdc, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda}},
    {0x370a, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
              0x80, 0x80, 0x80, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {0x370c, {0xa0, 0xa0, 0xa0, 0xa0, 0xc5, 0xa0, 0xc5, 0xc5, 0xc5, 0xc5, 0xa0, 0xa0,
              0xa0, 0xa0, 0xc5, 0xa0, 0xc8, 0xc5, 0xc5, 0xa0, 0xa0, 0xc5, 0xa0}},
    {0x370d, {0x04, 0x04, 0x04, 0x04, 0x42, 0x04, 0x42, 0x42, 0x42, 0x42, 0x04, 0x04,
              0x04, 0x04, 0x42, 0x04, 0x42, 0x42, 0x42, 0x04, 0x04, 0x42, 0x04}},
    {0x3713, {0x22, 0x22, 0x22, 0x22, 0x92, 0x22, 0x92, 0x92, 0x92, 0x92, 0x22, 0x22,
              0x22, 0x22, 0x92, 0x22, 0x92, 0x92, 0x92, 0x22, 0x22, 0x92, 0x22}},
    {0x3714, {0x27, 0x27, 0x27, 0x27, 0x17, 0x27, 0x17, 0x17, 0x17, 0x17, 0x27, 0x27,
              0x27, 0x27, 0x17, 0x27, 0x17, 0x17, 0x17, 0x27, 0x27, 0x17, 0x27}},
    {0x3803, {0x0e, 0x0e, 0x0c, 0x0a, 0x06, 0x0e, 0x0e, 0x0c, 0x0e, 0x0e, 0x0e, 0x0c,
              0x0c, 0x0c, 0x0e, 0x0e, 0x80, 0x0e, 0x0e, 0x0e, 0x0e, 0x0e, 0x0e}},
    {0x3804, {0x0a, 0x07, 0x05, 0x04, 0x05, 0x05, 0x05, 0x04, 0x03, 0x02, 0x05, 0x04,
              0x03, 0x02, 0x05, 0x05, 0x02, 0x03, 0x03, 0x03, 0x03, 0x04, 0x04}},
    {0x3805, {0x20, 0x80, 0xe0, 0x90, 0x10, 0x10, 0x00, 0x20, 0x56, 0xc8, 0x00, 0x20,
              0x56, 0xc8, 0x00, 0x00, 0x80, 0xd0, 0x10, 0xd0, 0x10, 0x28, 0x28}},
    {0x3806, {0x07, 0x04, 0x03, 0x02, 0x03, 0x03, 0x02, 0x02, 0x01, 0x01, 0x02, 0x02,
              0x01, 0x01, 0x02, 0x02, 0x00, 0x02, 0x01, 0x02, 0x01, 0x03, 0x03}},
    {0x3807, {0x9c, 0x3c, 0x52, 0x96, 0xd0, 0xd0, 0xd4, 0x56, 0xe4, 0x94, 0xd4, 0x56,
              0xe4, 0x94, 0xd4, 0xd4, 0xf4, 0x2a, 0xbe, 0x2a, 0xbe, 0x08, 0x08}},
    {0x3808, {0x0a, 0x07, 0x05, 0x04, 0x05, 0x05, 0x05, 0x04, 0x03, 0x02, 0x05, 0x04,
              0x03, 0x02, 0x05, 0x05, 0x01, 0x03, 0x03, 0x03, 0x03, 0x04, 0x04}},
    {0x3809, {0x20, 0x80, 0xe0, 0x90, 0x10, 0x10, 0x00, 0x20, 0x56, 0xc8, 0x00, 0x20,
              0x56, 0xc8, 0x00, 0x00, 0x40, 0xd0, 0x10, 0xd0, 0x10, 0x28, 0x28}},
    {0x380a, {0x07, 0x04, 0x03, 0x02, 0x03, 0x03, 0x02, 0x02, 0x01, 0x01, 0x02, 0x02,
              0x01, 0x01, 0x02, 0x02, 0x00, 0x02, 0x01, 0x02, 0x01, 0x03, 0x03}},
    {0x380b, {0x9c, 0x3c, 0x52, 0x96, 0xd0, 0xd0, 0xd4, 0x56, 0xe4, 0x94, 0xd4, 0x56,
              0xe4, 0x94, 0xd4, 0xd4, 0xf4, 0x2a, 0xbe, 0x2a, 0xbe, 0x08, 0x08}},
    {0x380c, {0x13, 0x0b, 0x0e, 0x12, 0x0c, 0x0c, 0x08, 0x0a, 0x0c, 0x0e, 0x08, 0x0a,
              0x0c, 0x0e, 0x0f, 0x0f, 0x07, 0x14, 0x19, 0x14, 0x19, 0x0f, 0x0f}},
    {0x380d, {0x20, 0x52, 0x7c, 0x32, 0x80, 0x80, 0x72, 0x32, 0x5a, 0x5e, 0x72, 0x32,
              0x5a, 0x5e, 0xa0, 0xa0, 0xd0, 0x00, 0x00, 0x00, 0x00, 0xa0, 0xa0}},
    {0x380e, {0x07, 0x04, 0x03, 0x02, 0x03, 0x03, 0x02, 0x02, 0x01, 0x01, 0x02, 0x02,
              0x01, 0x01, 0x03, 0x03, 0x01, 0x02, 0x01, 0x02, 0x01, 0x03, 0x03}},
    {0x380f, {0xaa, 0x50, 0x5f, 0xaf, 0xe8, 0xe8, 0xe4, 0x65, 0xfa, 0xb3, 0xe4, 0x65,
              0xfa, 0xb3, 0x20, 0x20, 0x90, 0x71, 0xf4, 0x71, 0xf4, 0x20, 0x20}},
    {0x3818, {0xc0, 0xc0, 0xc0, 0xc0, 0xc1, 0xc0, 0xc1, 0xc1, 0xc1, 0xc1, 0xc0, 0xc0,
              0xc0, 0xc0, 0xc1, 0xc0, 0xc2, 0xc1, 0xc1, 0xc0, 0xc0, 0xc1, 0xc0}},
    {0x381a, {0x3c, 0x1c, 0x1c, 0x1c, 0x3c, 0x1c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c,
              0x3c, 0x3c, 0x3c, 0x3c, 0x00, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c}},
    {0x381c, {0x20, 0x31, 0x32, 0x32, 0x20, 0x31, 0x30, 0x31, 0x31, 0x32, 0x32, 0x32,
              0x32, 0x33, 0x30, 0x32, 0x20, 0x31, 0x32, 0x32, 0x32, 0x30, 0x32}},
    {0x381d, {0x0a, 0xb6, 0x2c, 0x8c, 0x0a, 0xee, 0xf6, 0x76, 0xea, 0x36, 0x6a, 0xaa,
              0xe4, 0x0c, 0xf6, 0x6a, 0x0a, 0x9e, 0x0a, 0xbe, 0xfa, 0xc2, 0x50}},
    {0x381e, {0x01, 0x04, 0x03, 0x02, 0x01, 0x03, 0x05, 0x04, 0x03, 0x03, 0x02, 0x02,
              0x01, 0x01, 0x05, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x06, 0x03}},
    {0x381f, {0x20, 0x50, 0x64, 0xaf, 0x20, 0xe8, 0xc8, 0xcc, 0xe8, 0x48, 0xea, 0x66,
              0xfa, 0xb4, 0xc8, 0xf4, 0x20, 0x68, 0x9c, 0x4a, 0xde, 0x30, 0x28}},
    {0x3820, {0x00, 0x03, 0x03, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x03, 0x03,
              0x03, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x03, 0x00, 0x03}},
    {0x3821, {0x00, 0x1a, 0x1a, 0x1a, 0x00, 0x1a, 0x20, 0x20, 0x20, 0x20, 0x16, 0x1a,
              0x1a, 0x1a, 0x20, 0x16, 0x00, 0x20, 0x20, 0x16, 0x16, 0x20, 0x16}},
    {0x3824, {0x22, 0x22, 0x23, 0x24, 0x23, 0x23, 0x23, 0x23, 0x23, 0x24, 0x22, 0x24,
              0x24, 0x24, 0x23, 0x22, 0x24, 0x23, 0x24, 0x23, 0x23, 0x23, 0x22}},
    {0x3825, {0x50, 0x90, 0x60, 0x08, 0x78, 0xc8, 0x2a, 0x9a, 0xfe, 0x44, 0x90, 0x40,
              0xa6, 0xec, 0x2a, 0x90, 0x68, 0xc2, 0x22, 0x28, 0x88, 0x96, 0xfc}},
    {0x5002, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
              0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x5901, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
              0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

// Gain entries: 1/16 EV apart from entry 96 (1.0x) down to entry 2; entries
// 0 and 1 are both the top gain. The register pair is the sensor's gain
// code: bits 0-3 sixteenths above 1.0, each higher bit doubling.
constexpr ov5653_gain_t GAIN[OV5653_GAIN_ENTRIES] = {
    {15872, 5954, 0x01, 0xff}, {15872, 5954, 0x01, 0xff}, {15024, 5875, 0x01, 0xfd},
    {14387, 5812, 0x01, 0xfc}, {13777, 5750, 0x01, 0xfb}, {13193, 5688, 0x01, 0xfa},
    {12634, 5625, 0x01, 0xf9}, {12098, 5562, 0x01, 0xf8}, {11585, 5500, 0x01, 0xf7},
    {11094, 5438, 0x01, 0xf6}, {10624, 5375, 0x01, 0xf5}, {10173, 5312, 0x01, 0xf4},
    {9742, 5250, 0x01, 0xf3},  {9329, 5188, 0x01, 0xf2},  {8933, 5125, 0x01, 0xf1},
    {8555, 5062, 0x01, 0xf1},  {8192, 5000, 0x01, 0xf0},  {7845, 4938, 0x00, 0xff},
    {7512, 4875, 0x00, 0xfd},  {7194, 4812, 0x00, 0xfc},  {6889, 4750, 0x00, 0xfb},
    {6597, 4688, 0x00, 0xfa},  {6317, 4625, 0x00, 0xf9},  {6049, 4562, 0x00, 0xf8},
    {5793, 4500, 0x00, 0xf7},  {5547, 4438, 0x00, 0xf6},  {5312, 4375, 0x00, 0xf5},
    {5087, 4312, 0x00, 0xf4},  {4871, 4250, 0x00, 0xf3},  {4664, 4188, 0x00, 0xf2},
    {4467, 4125, 0x00, 0xf1},  {4277, 4062, 0x00, 0xf1},  {4096, 4000, 0x00, 0xf0},
    {3922, 3938, 0x00, 0x7f},  {3756, 3875, 0x00, 0x7d},  {3597, 3812, 0x00, 0x7c},
    {3444, 3750, 0x00, 0x7b},  {3298, 3688, 0x00, 0x7a},  {3158, 3625, 0x00, 0x79},
    {3025, 3562, 0x00, 0x78},  {2896, 3500, 0x00, 0x77},  {2774, 3438, 0x00, 0x76},
    {2656, 3375, 0x00, 0x75},  {2543, 3312, 0x00, 0x74},  {2435, 3250, 0x00, 0x73},
    {2332, 3188, 0x00, 0x72},  {2233, 3125, 0x00, 0x71},  {2139, 3062, 0x00, 0x71},
    {2048, 3000, 0x00, 0x70},  {1961, 2938, 0x00, 0x3f},  {1878, 2875, 0x00, 0x3d},
    {1798, 2812, 0x00, 0x3c},  {1722, 2750, 0x00, 0x3b},  {1649, 2688, 0x00, 0x3a},
    {1579, 2625, 0x00, 0x39},  {1512, 2562, 0x00, 0x38},  {1448, 2500, 0x00, 0x37},
    {1387, 2438, 0x00, 0x36},  {1328, 2375, 0x00, 0x35},  {1272, 2312, 0x00, 0x34},
    {1218, 2250, 0x00, 0x33},  {1166, 2188, 0x00, 0x32},  {1117, 2125, 0x00, 0x31},
    {1069, 2062, 0x00, 0x31},  {1024, 2000, 0x00, 0x30},  {981, 1938, 0x00, 0x1f},
    {939, 1875, 0x00, 0x1d},   {899, 1812, 0x00, 0x1c},   {861, 1750, 0x00, 0x1b},
    {825, 1688, 0x00, 0x1a},   {790, 1625, 0x00, 0x19},   {756, 1562, 0x00, 0x18},
    {724, 1500, 0x00, 0x17},   {693, 1438, 0x00, 0x16},   {664, 1375, 0x00, 0x15},
    {636, 1312, 0x00, 0x14},   {609, 1250, 0x00, 0x13},   {583, 1188, 0x00, 0x12},
    {558, 1125, 0x00, 0x11},   {535, 1062, 0x00, 0x11},   {512, 1000, 0x00, 0x10},
    {490, 938, 0x00, 0x0f},    {470, 875, 0x00, 0x0d},    {450, 812, 0x00, 0x0c},
    {431, 750, 0x00, 0x0b},    {412, 688, 0x00, 0x0a},    {395, 625, 0x00, 0x09},
    {378, 562, 0x00, 0x08},    {362, 500, 0x00, 0x07},    {347, 438, 0x00, 0x06},
    {332, 375, 0x00, 0x05},    {318, 312, 0x00, 0x04},    {304, 250, 0x00, 0x03},
    {292, 188, 0x00, 0x02},    {279, 125, 0x00, 0x01},    {267, 62, 0x00, 0x01},
    {256, 0, 0x00, 0x00},
};

// Input clock in Hz for each mode, in the order of MODES. The zeros stand at the modes whose ready
// flag is 0, which ov5653_init refuses before it reads this table. A mode made ready needs a clock
// here too.
constexpr uint32_t SENSOR_CLK[OV5653_MODES] = {23971444, 23976024, 23976024, 23976024, 0,       0, 0,
                                               0,        23976024, 0,        23976024, 0,       0, 23976024,
                                               23976024, 23976024, 23976024, 0,        24000000};

ov5653_state_t &s = ov5653_state;

// Puts the calling task to sleep, so anything that reaches this, ov5653_init and
// ov5653_load_column included, must run in a task and not in an interrupt handler.
void wait_ms(uint32_t ms) { (void)dly_tsk(ms); }

// The low 32 bits of the system time, which wrap. Callers should compare times by unsigned
// subtraction, as ov5653_load_column does, since that stays right across the wrap.
uint32_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

// Frame period of the current mode in ms (30 fps when unknown).
uint32_t frame_ms()
{
  // Rounded up so that the period is not understated: 30 fps gives 1029 / 30 = 34 ms, 60 fps gives
  // 17 ms and 120 fps gives 9 ms.
  uint32_t fps = s.cur_fps ? s.cur_fps : 30;
  return (1000 + fps - 1) / fps;
}

// The frame interrupt is the video input's picture interrupt; then the
// power-down and reset lines.
// A column's value as the orientation leaves it: turned round, 0x3818
// bits 5-6 01 and 0x3621 bit 5 clear; upright 10 and set.
constexpr uint8_t TURNED = OV5653_ORIENT_TURNED;
// Expects the upright value from COLUMN_TABLE and changes just the two registers named above. For
// 0x3818, 0xc1 stays 0xc1 upright and becomes 0xa1 when turned; for 0x3621, 0xaf stays 0xaf or
// becomes 0x8f. Other registers pass through unchanged, so every column register can be sent
// through it.
uint8_t oriented(uint16_t reg, uint8_t v)
{
  bool turned = s.flip == TURNED;
  if (reg == 0x3818)
    return uint8_t((v & ~0x60) | (turned ? 0x20 : 0x40));
  if (reg == 0x3621)
    return uint8_t(turned ? v & ~0x20 : v | 0x20);
  return v;
}

// Hooks up the frame interrupt, then steps the power-down and reset lines with a pause after each
// change, 160 ms in all. It has to finish before the first register write, since it also sets the
// speed of the control bus.
void power_up()
{
  (void)irq_config_type(DSP_IRQ_VIN, IRQ_TYPE_EDGE_RISING);
  (void)irq_request(DSP_IRQ_VIN, IRQ_OPT_SHARED, ov5653_frame_isr, nullptr);
  (void)irq_enable_handler(DSP_IRQ_VIN, ov5653_frame_isr);
  (void)ov5653_get_status(nullptr);
  s.status_built = 1;
  (void)idc_set_speed(OV5653_I2C_CHANNEL, IDC_SPEED_SLOW);
  (void)gpio_config(OV5653_PWDN_GPIO, GPIO_MODE_OUTPUT);
  // Power-down goes high for 100 ms and then low before reset is touched, so the reset pulse comes
  // after power-down has been released.
  gpio_set(OV5653_PWDN_GPIO);
  wait_ms(100);
  gpio_clr(OV5653_PWDN_GPIO);
  wait_ms(20);
  (void)gpio_config(OV5653_RESET_GPIO, GPIO_MODE_OUTPUT);
  gpio_clr(OV5653_RESET_GPIO);
  wait_ms(20);
  gpio_set(OV5653_RESET_GPIO);
  wait_ms(20);
  // From now on ov5653_init skips this sequence, so changing mode does not reset the sensor
  // through its pins.
  s.powered = 1;
}

// Records a gain without touching the sensor. The entry must be 0 to 96, which the callers make
// sure of.
void set_gain_fields(uint32_t entry)
{
  s.gain_entry = uint16_t(entry);
  s.gain_ev = uint16_t(GAIN[entry].ev_milli);
  // Six dB to one EV, rounded down: entry 80 has 1000 thousandths of an EV and gives 6 dB, entry 0
  // has 5954 and gives 35 dB.
  s.gain_db = uint16_t(6 * s.gain_ev / 1000);
}

void write_gain_code(uint32_t entry)
{
  (void)ov5653_write_reg(OV5653_GAIN_H, GAIN[entry].reg_350a);
  (void)ov5653_write_reg(OV5653_GAIN_L, GAIN[entry].reg_350b);
}

void write_extra(uint32_t extra)
{
  (void)ov5653_write_reg(OV5653_EXTRA_H, uint8_t(extra >> 8));
  (void)ov5653_write_reg(OV5653_EXTRA_L, uint8_t(extra));
}

// How many times longer a frame must be to bring the nominal rate down to fps: nominal 60 with fps
// 15 gives 4. The entries 8 and 4 stand for 7.5 and 3.75 fps. Modes with another nominal rate,
// such as 10 or 120, have no table and get 1, as does a rate that is not listed, with a message.
uint32_t rate_multiplier(uint32_t nominal, uint32_t fps)
{
  static const uint8_t R30[4][2] = {{30, 1}, {15, 2}, {8, 4}, {4, 8}};
  static const uint8_t R60[4][2] = {{60, 1}, {30, 2}, {15, 4}, {8, 8}};
  const uint8_t(*t)[2] = nominal == 30 ? R30 : nominal == 60 ? R60 : nullptr;
  if (t == nullptr)
    return 1;
  for (int i = 0; i < 4; i++)
    if (t[i][0] == fps)
      return t[i][1];
  printk("====This frame rate not supported====");
  return 1;
}

}  // namespace

extern "C" {

// Counts pictures from the video input. ov5653_load_column watches this count change to know that
// a frame has passed.
void ov5653_frame_isr(void *)
{
  s.frame_count = s.frame_count + 1;
  irq_ack(DSP_IRQ_VIN, 1);
}

// All register writes of this driver go through here, because s keeps copies of the timing and a
// few other registers. The shutter, gain and frame-rate code calculates from those copies, so a
// write that went round this function would leave them out of date.
int ov5653_write_reg(uint16_t reg, uint8_t value)
{
  uint16_t v = value;
  int rc = idc_write(OV5653_I2C_CHANNEL, IDC_TYPE_REG16_8, OV5653_ADDR_WR, reg, &v, 1);
  switch (reg) {
  // Each half replaces its own byte and keeps the other: a high byte 0x0b followed by a low byte
  // 0x52 leaves 0x0b52 = 2898. Between the two writes the copy mixes old and new.
  case OV5653_HTS_H: s.hts = uint16_t((s.hts & 0xff) | value << 8); break;
  case OV5653_HTS_L: s.hts = uint16_t((s.hts & 0xff00) | value); break;
  case OV5653_VTS_H: s.vts = uint16_t((s.vts & 0xff) | value << 8); break;
  case OV5653_VTS_L: s.vts = uint16_t((s.vts & 0xff00) | value); break;
  // ov5653_set_agc_index starts from this copy, so the orientation and binning bits last written
  // stay as they are.
  case 0x3621: s.reg_3621 = value; break;
  case 0x370d: s.reg_370d = value; break;
  case OV5653_EXTRA_H: s.extra_lines = uint16_t((s.extra_lines & 0xff) | value << 8); break;
  case OV5653_EXTRA_L: s.extra_lines = uint16_t((s.extra_lines & 0xff00) | value); break;
  default: break;
  }
  return rc;
}

int ov5653_read_reg(uint16_t reg, uint8_t *value)
{
  uint16_t v = 0;
  int rc = idc_read(OV5653_I2C_CHANNEL, IDC_TYPE_REG16_8, OV5653_ADDR_RD, reg, &v, 1);
  if (value)
    *value = uint8_t(v);
  return rc;
}

namespace {

// The column's registers under group hold (the group set-up, the 34
// registers, the extra lines and the slow shutter), launched together.
void write_column(uint32_t column)
{
  (void)ov5653_write_reg(0x3200, 0x00);
  (void)ov5653_write_reg(0x3201, 0xff);
  (void)ov5653_write_reg(0x3202, 0xff);
  (void)ov5653_write_reg(0x3203, 0xff);
  (void)ov5653_write_reg(OV5653_GROUP_HOLD, OV5653_GROUP_START);
  // Requires a column from 1 to OV5653_COLUMNS; both callers check that before they come here.
  for (const column_row &r : COLUMN_TABLE)
    (void)ov5653_write_reg(r.reg, oriented(r.reg, r.value[column - 1]));
  // Remembered so that ov5653_set_flip can later send the same column's values again in the new
  // orientation.
  s.column = uint8_t(column);
  // Lines added for the previous column must not stretch the new one. They are cleared first, and
  // put back below if a slower rate is still asked for, counted from the frame length that the
  // writes above have left in s.vts.
  write_extra(0);
  if (s.cur_fps != s.req_fps)
    (void)ov5653_set_slow_shutter(s.cur_mode, s.req_fps);
  (void)ov5653_write_reg(OV5653_GROUP_HOLD, OV5653_GROUP_END);
  (void)ov5653_write_reg(OV5653_GROUP_HOLD, OV5653_GROUP_LAUNCH);
}

}  // namespace

// The column's registers go in under group hold and take effect together
// at a frame boundary. Without frames (no video input) the wait ends after
// ten frame periods with a failure instead of holding its caller forever.
int ov5653_load_column(uint32_t column)
{
  if (column < 1 || column > OV5653_COLUMNS)
    return -1;
  // The binning is set here as well, because write_column records the column alone.
  write_column(column);
  s.binning = uint8_t(ov5653_column_binning(column));
  // The count is read after the launch, so a frame that came earlier can't pass for the
  // confirmation. At 30 fps the limit is 10 * 34 = 340 ms, at 10 fps it is 1000 ms.
  uint32_t start = s.frame_count, limit = 10 * frame_ms(), t0 = now_ms();
  while (s.frame_count == start) {
    if (now_ms() - t0 >= limit) {
      printk("ERR: ov5653_load_column: no frame in %u ms, column %u not confirmed", unsigned(limit),
             unsigned(column));
      // Even on this failure the registers have been sent, and s.column and s.binning already name
      // the new column.
      return -1;
    }
    wait_ms(1);
  }
  printk("###Binning mode:%d", int(s.binning));
  return 0;
}

// Derives the binning from the register values themselves: 0x3621 bit 7 says binned, and 0x5901
// bit 2 raises that to 2. Column 1 (0x2f) gives 0, column 5 (0xaf, 0x00) gives 1 and column 17
// (0xaf, 0x04) gives 2.
int ov5653_column_binning(uint32_t column)
{
  if (column < 1 || column > OV5653_COLUMNS)
    return -1;
  bool binned = false, scaled = false;
  for (const column_row &r : COLUMN_TABLE) {
    binned = binned || (r.reg == 0x3621 && (r.value[column - 1] & 0x80));
    scaled = scaled || (r.reg == 0x5901 && (r.value[column - 1] & 0x04));
  }
  return binned ? (scaled ? 2 : 1) : 0;
}

// Puts the output size together from its high and low registers, whatever order the rows come in.
// For column 1 the bytes 0x0a, 0x20 and 0x07, 0x9c give 2592 x 1948, the readout size in the still
// mode's row. Either pointer may be null.
int ov5653_column_readout(uint32_t column, uint16_t *width, uint16_t *height)
{
  if (column < 1 || column > OV5653_COLUMNS)
    return -1;
  uint16_t w = 0, h = 0;
  for (const column_row &r : COLUMN_TABLE) {
    uint8_t v = r.value[column - 1];
    if (r.reg == OV5653_OUT_W_H)
      w = uint16_t(w | v << 8);
    else if (r.reg == OV5653_OUT_W_H + 1)
      w = uint16_t(w | v);
    else if (r.reg == OV5653_OUT_H_H)
      h = uint16_t(h | v << 8);
    else if (r.reg == OV5653_OUT_H_H + 1)
      h = uint16_t(h | v);
  }
  if (width)
    *width = w;
  if (height)
    *height = h;
  return 0;
}

// Changes the readout column for a zoom step of the current mode. Unlike ov5653_load_column it
// does not wait for a frame: on return the new column has been launched but may not be in force
// yet. The binning comes from the zoom record, not from the column's registers.
int ov5653_set_binning_mode(uint32_t step)
{
  const ov5653_zoom_table_t *t = ov5653_zoom_table(s.cur_mode);
  if (t == nullptr || step > t->last_step)
    return -1;
  uint32_t column = t->step[step][OV5653_ZREC_COLUMN];
  if (column < 1 || column > OV5653_COLUMNS)
    return -1;
  write_column(column);
  s.binning = t->step[step][OV5653_ZREC_BINNING];
  printk("###Binning mode:%d", int(s.binning));
  return 0;
}

int ov5653_init(uint32_t mode)
{
  const ov5653_mode_win_t *w = ov5653_mode_win(mode);
  if (w == nullptr || !w->ready) {
    printk("display mode %d not ready yet !!", int(mode));
    return -1;
  }
  // Power-up and the common registers are done once, while clocks, column and video input are set
  // again on every call, so this function also serves to change mode.
  if (!s.powered)
    power_up();
  (void)rct_set_sensor_clk_freq(SENSOR_CLK[mode]);
  rct_set_ext_clk_freq(OV5653_PCLK_HZ);
  rct_set_sensor_clk_div(0);
  wait_ms(10);
  if (!s.regs_loaded) {
    for (const reg_val &r : COMMON) {
      if (r.reg == 0)
        wait_ms(r.value);
      else
        (void)ov5653_write_reg(r.reg, r.value);
    }
    s.regs_loaded = 1;
  }
  wait_ms(10);
  // Mode and rates must be in place before the column is loaded: write_column compares the two
  // rates, and the wait for a frame takes its limit from cur_fps. Setting both alike also drops a
  // slow shutter left from the previous mode.
  s.cur_mode = uint8_t(mode);
  s.cur_fps = s.req_fps = w->fps;
  // The result is kept and not acted on yet, so the video input is set up even if no frame arrived
  // in time.
  int rc = ov5653_load_column(w->column);
  // The video input is reset, configured and only then restarted. The capture window takes its
  // last column and row inclusively, hence the - 1: mode 0 covers columns 0 to 1919 and rows 4 to
  // 1083.
  vin_reset();
  static const uint8_t PROGRESSIVE_MASTER[12] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  (void)vin_config(PROGRESSIVE_MASTER);
  (void)vin_set_capture_window(w->win_x, w->win_y, uint16_t(w->win_x + w->out_w - 1),
                               uint16_t(w->win_y + w->out_h - 1));
  vin_restart();
  uint8_t id = 0;
  (void)ov5653_read_reg(OV5653_CHIP_ID, &id);
  printk("chip_id = 0x%x", unsigned(id));
  // Checked at the end, so a wrong chip is reported after the set-up has been done, and its -1
  // takes the place of the column's result.
  if (id != OV5653_CHIP_ID_R1B) {
    printk(" WRONG SENSOR CHIP VERSION!! Please use Versin R1B sensor!!");
    return -1;
  }
  return rc;
}

const ov5653_gain_t *ov5653_gain_entry(uint32_t index)
{
  return index < OV5653_GAIN_ENTRIES ? &GAIN[index] : nullptr;
}

int ov5653_set_flip(uint32_t orientation)
{
  // Any value other than TURNED is stored as given but acts as upright.
  s.flip = uint8_t(orientation);
  uint8_t bayer = s.flip == TURNED ? 2 : 1;
  // Built before flip and bayer are stored, since a later build would wipe them.
  if (!status.built)
    build_status();
  status.flip = s.flip;
  status.bayer = bayer;
  ov5653_set_zoom_bayer(bayer);
  // Before the first column there is nothing to rewrite. The orientation is remembered in s.flip,
  // and write_column applies it when a column is loaded.
  if (!s.regs_loaded || s.column == 0)
    return 0;
  // Sent in the order of COLUMN_TABLE, not of this list. 0x381a and 0x370d go out with their plain
  // column values, as oriented() changes only the other two.
  static constexpr uint16_t REWRITTEN[] = {0x3818, 0x381a, 0x370d, 0x3621};
  for (const column_row &r : COLUMN_TABLE)
    for (uint16_t reg : REWRITTEN)
      if (r.reg == reg)
        (void)ov5653_write_reg(reg, oriented(reg, r.value[s.column - 1]));
  return 0;
}

// Sets the gain by index, 96 being 1.0x and lower indexes giving more. Gain code, 0x3613 and
// 0x3621 go out in one group so that they take effect together.
int ov5653_set_agc_index(uint32_t i)
{
  if (i < 1 || i > 96)
    return -1;
  uint32_t entry = i;
  uint8_t r3613 = 0x44, r3621 = s.reg_3621;
  // In binned readout part of the index is moved out of the gain code. Indexes 81 to 96 keep their
  // own entry with 0x3621 bit 6 set; 65 to 80 use the entry 16 further down with the bit clear; up
  // to 64 it is 32 further down, with 0x3613 at 0xc4 as well. Index 48, for example, writes the
  // code of entry 80.
  if (s.binning == 1 || s.binning == 2) {
    if (i > 0x60) {
      entry = i + 0x20;
      r3621 = uint8_t(r3621 & ~0x40);
      r3613 = 0xc4;
    } else if (i > 0x50) {
      r3621 = uint8_t(r3621 | 0x40);
    } else if (i > 0x40) {
      entry = i + 0x10;
      r3621 = uint8_t(r3621 & ~0x40);
    } else {
      entry = i + 0x20;
      r3621 = uint8_t(r3621 & ~0x40);
      r3613 = 0xc4;
    }
    // Entry 96 is the last in GAIN. The shifts reach it exactly at their upper ends: 64 + 32 and
    // 80 + 16.
    if (entry > 96)
      entry = 96;
  }
  (void)ov5653_write_reg(OV5653_GROUP_HOLD, OV5653_GROUP_START);
  (void)ov5653_write_reg(0x3613, r3613);
  (void)ov5653_write_reg(0x3621, r3621);
  write_gain_code(entry);
  (void)ov5653_write_reg(OV5653_GROUP_HOLD, OV5653_GROUP_END);
  (void)ov5653_write_reg(OV5653_GROUP_HOLD, OV5653_GROUP_LAUNCH);
  // Records the index asked for, not the shifted entry, so the reported gain is the one the caller
  // requested.
  set_gain_fields(i);
  return 0;
}

int ov5653_set_agc_db(uint32_t db)
{
  // Just multiples of 3 are taken, which makes 33 the highest usable value and keeps the division
  // below exact.
  if (db > 35 || db % 3 != 0)
    return -1;
  // Eight entries of 1/16 EV make half an EV, or 3 dB: 6 dB gives 96 - 16 = entry 80, and 33 dB
  // gives entry 8.
  uint32_t entry = 96 - 8 * db / 3;
  write_gain_code(entry);
  s.gain_entry = uint16_t(entry);
  s.gain_ev = uint16_t(GAIN[entry].ev_milli);
  s.gain_db = uint16_t(db);
  return 0;
}

int ov5653_set_fine_gain(uint32_t ev)
{
  if (ev > 5954)
    return -1;
  // Walks from the top gain down to the first entry not above ev, so a value between two entries
  // gets the lower gain: 1030 lies between 1062 and 1000 and selects entry 80. Entry 96 has 0, so
  // the search always finds a match.
  uint32_t entry = 0;
  while (entry < 96 && uint32_t(GAIN[entry].ev_milli) > ev)
    entry++;
  write_gain_code(entry);
  set_gain_fields(entry);
  return 0;
}

int ov5653_get_table_entry(uint32_t index, uint32_t *value)
{
  if (index >= OV5653_SHUTTER_ENTRIES)
    return -1;
  // The exposure halves every 128 entries, counted in 1/512 microsecond: index 0 is 4096000000, or
  // 8 seconds, which still fits in 32 bits. Short exposures stop at 68526, about 134 microseconds;
  // index 2048, for instance, would come to 62500 and be raised to it.
  double v = 4096000000.0 / pow(2.0, double(index) / 128.0);
  uint32_t e = v < 68526.0 ? 68526u : uint32_t(v);
  if (value)
    *value = e;
  return 0;
}

// Groups 0 and 2 time the lines by the current mode's pixel clock, group 1
// by the still mode's (mode 14); every mode of this sensor runs at the one
// pixel clock, so no group is left without a line time.
int ov5653_set_shutter(uint32_t group, uint32_t index)
{
  if (index == 0 || index >= OV5653_SHUTTER_ENTRIES)
    return -1;
  // A line length of 0 means that no timing has been written yet; 1 takes its place.
  uint32_t hts = s.hts ? s.hts : 1;
  s.line_time_ns = uint32_t(1e9 / double(OV5653_PCLK_HZ) * double(hts));
  // The line time in the table's unit of 1/512 microsecond, so that t / d is a number of lines.
  // With a line of 30000 ns, d is 15360 and an entry of 16000000 (31.25 ms) gives 1041 lines. A d
  // of 0 is refused because it divides below.
  uint32_t d = s.line_time_ns * 512 / 1000;
  if (d == 0)
    return -1;
  uint32_t t = 0;
  (void)ov5653_get_table_entry(index, &t);
  uint32_t lines = t / d;
  uint32_t vts = s.vts;
  if (group == 0) {
    uint32_t limit = s.cur_fps == s.req_fps ? vts - 4 : vts + s.extra_lines - 4;
    if (lines > limit)
      lines = limit;
  } else if (group == 1 || group == 2) {
    // Groups 1 and 2 lengthen the frame instead. With vts 1000 and 1500 lines wanted, 500 extra
    // lines are added and the exposure becomes 1496, again 4 less than the whole frame. Exposures
    // that fit in the frame are held to vts - 4.
    if (lines > vts) {
      write_extra(lines - vts);
      lines -= 4;
    } else if (lines > vts - 4) {
      lines = vts - 4;
    }
  }
  // The registers take the line count shifted up by four bits, spread over three bytes: 1100 lines
  // become 17600 = 0x0044c0, sent as 0x00, 0x44, 0xc0.
  uint32_t v = lines * 16;
  (void)ov5653_write_reg(OV5653_EXPO_H, uint8_t(v >> 16));
  (void)ov5653_write_reg(OV5653_EXPO_M, uint8_t(v >> 8));
  (void)ov5653_write_reg(OV5653_EXPO_L, uint8_t(v));
  s.shutter_index = uint16_t(index);
  return 0;
}

// Despite its name this writes no register: it reports the current line length and the extra lines
// the rate would need. Either pointer may be null.
int ov5653_set_frame_rate(uint32_t mode, uint32_t fps, uint16_t *hts, uint16_t *extra)
{
  const ov5653_mode_win_t *w = ov5653_mode_win(mode);
  uint32_t k = rate_multiplier(w ? w->fps : 0, fps);
  if (hts)
    *hts = s.hts;
  // A frame k times as long needs k - 1 further frame lengths: 60 fps brought down to 15 with vts
  // 740 gives 740 * 3 = 2220. At the nominal rate k is 1 and the result is 0.
  if (extra)
    *extra = uint16_t(s.vts * (k - 1));
  return 0;
}

// Slows the frame rate by adding lines to each frame while the line time stays the same. Asking
// for the nominal rate writes 0 extra lines and so ends the slow shutter.
int ov5653_set_slow_shutter(uint32_t mode, uint32_t fps)
{
  uint16_t extra = 0;
  (void)ov5653_set_frame_rate(mode, fps, nullptr, &extra);
  write_extra(extra);
  // cur_fps keeps the nominal rate. The difference between the two tells write_column to add the
  // lines again, and ov5653_set_shutter to count them in its limit.
  s.req_fps = uint16_t(fps);
  printk("*~ OV5653 slow shutter ~*");
  return 0;
}

}  // extern "C"
