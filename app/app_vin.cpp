// The video-input records: the "ov5653" sensor (its recording modes by the
// core clock, the sensor set-up of each recording mode, the photo sizes)
// and the "adv7403" decoder (the recording modes its input format allows,
// the input's detection and tracking), their tables and slot calls.
#include "app/app_vin.h"

#include <string.h>

#include "app/app_display.h"
#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "app/app_sys.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "mw/vxp/vxp.h"
#include "peripheral/board_jack.h"
#include "platform/kernel/itron.h"

// Keeps one table of function pointers for the image sensor and one for the external decoder, and
// reaches both through calls that check the slot first. A register function has to fill a table
// before its calls do anything. The sensor side publishes its recording modes by core clock and
// maps a mode to display id, aspect and rate; the decoder side follows the input signal. What is
// found goes into sys_status, where the decoder's mode list is derived from the input mode stored
// just before.
vin_ops_t app_vin_sensor;
vin_hooks_t app_vin_decoder;

namespace {

constexpr uint32_t SLOW_CORE_HZ = 162000000u;  // at most this: the slow mode set
constexpr uint32_t MODES_FAST = 0x200f1a4u;    // 2, 5, 7, 8, 12, 13, 14, 15, 25
constexpr uint32_t MODES_SLOW = 0x200f100u;    // 8, 12, 13, 14, 15, 25
constexpr uint32_t PHOTO_SIZES_SET = 0x3eu;    // photo sizes 1..5
constexpr uint32_t SENSOR_MODE_ENTRIES = 28;
constexpr uint8_t NO_SIGNAL = 0, NO_SIGNAL_LOCK = 0x80;
// Loaded into a byte before the input mode is asked for; if it is still there afterwards, no mode
// was reported.
constexpr uint8_t NO_INPUT_MODE = 0xff;
constexpr uint8_t CHANNEL_FIRST = 1, CHANNEL_FIELDS = 3;
constexpr uint32_t WORD_DECODER_DEFAULT = 9, WORD_DECODER_FRAME = 11, WORD_DECODER_FIELD = 12;
constexpr int JACK_VIDEO_IN = 5;
constexpr int STARTUP_TRIES = 5;
constexpr RELTIM STARTUP_GAP_MS = 100;

// sensor_mode_map passes on only the aspect and the rate; the display id comes from MODE_MAP.
struct sensor_entry {
  uint32_t one, width, height, aspect;
  uint8_t rate, pad[3];
};

// Sensor set-ups of recording modes 0..27 for video standard 0 (A) and the
// other (B). Entries 16..24 (the YUV modes and the photo entry) are the
// decoder's; the sensor leaves them empty.
constexpr sensor_entry TABLE_A[SENSOR_MODE_ENTRIES] = {
    {1, 0, 0, 0, 60, {}},      {1, 1920, 1080, 2, 3, {}}, {1, 1920, 1080, 2, 1, {}},
    {1, 1920, 1080, 2, 0, {}}, {1, 1440, 1080, 2, 3, {}}, {1, 1440, 1080, 2, 1, {}},
    {1, 1440, 1080, 2, 0, {}}, {1, 1280, 720, 2, 3, {}},  {1, 1280, 720, 2, 1, {}},
    {1, 720, 480, 2, 3, {}},   {1, 720, 480, 1, 1, {}},   {1, 352, 240, 1, 1, {}},
    {1, 848, 480, 2, 3, {}},   {1, 848, 480, 2, 1, {}},   {1, 640, 480, 1, 1, {}},
    {1, 320, 240, 1, 1, {}},   {1, 0, 0, 0, 0, {}},       {1, 0, 0, 0, 0, {}},
    {1, 0, 0, 0, 0, {}},       {1, 0, 0, 0, 0, {}},       {1, 0, 0, 0, 0, {}},
    {1, 0, 0, 0, 0, {}},       {1, 0, 0, 0, 0, {}},       {1, 0, 0, 0, 0, {}},
    {1, 0, 0, 0, 0, {}},       {1, 320, 240, 1, 120, {}}, {1, 320, 240, 1, 180, {}},
    {1, 320, 240, 1, 240, {}},
};
// Differs from TABLE_A in the rate codes and in the taller pictures of entries 9 to 11, such as
// 720x576 for 720x480; entries 25 to 27 are the same in both.
constexpr sensor_entry TABLE_B[SENSOR_MODE_ENTRIES] = {
    {1, 0, 0, 0, 50, {}},        {1, 1920, 1080, 2, 50, {}}, {1, 1920, 1080, 2, 25, {}},
    {1, 1920, 1080, 2, 153, {}}, {1, 1440, 1080, 2, 50, {}}, {1, 1440, 1080, 2, 25, {}},
    {1, 1440, 1080, 2, 153, {}}, {1, 1280, 720, 2, 50, {}},  {1, 1280, 720, 2, 25, {}},
    {1, 720, 576, 2, 50, {}},    {1, 720, 576, 1, 25, {}},   {1, 352, 288, 1, 25, {}},
    {1, 848, 480, 2, 50, {}},    {1, 848, 480, 2, 25, {}},   {1, 640, 480, 1, 25, {}},
    {1, 320, 240, 1, 25, {}},    {1, 0, 0, 0, 0, {}},        {1, 0, 0, 0, 0, {}},
    {1, 0, 0, 0, 0, {}},         {1, 0, 0, 0, 0, {}},        {1, 0, 0, 0, 0, {}},
    {1, 0, 0, 0, 0, {}},         {1, 0, 0, 0, 0, {}},        {1, 0, 0, 0, 0, {}},
    {1, 0, 0, 0, 0, {}},         {1, 320, 240, 1, 120, {}},  {1, 320, 240, 1, 180, {}},
    {1, 320, 240, 1, 240, {}},
};

constexpr vin_photo_size_t PHOTO_SIZES[VIN_PHOTO_SIZES] = {
    {2, 2048, 1536, 1, 30}, {2, 2592, 1944, 1, 30}, {2, 3200, 2400, 1, 30},
    {2, 4000, 3000, 1, 30}, {2, 4608, 3456, 1, 30},
};

// Recording mode -> the display-mode id word and the table entry.
struct mode_row {
  uint8_t mode, word, entry;
};
// Mode 13 takes display word 3 and entry 13, which in TABLE_A gives aspect 2 and rate code 1.
// Modes 2 and 5 share entry 1 with mode 1, so the table's own entries 2 and 5 are not reached from
// here.
constexpr mode_row MODE_MAP[] = {
    {1, 0, 1}, {3, 0, 3},   {4, 0, 4},   {6, 0, 6},   {2, 0, 1},   {5, 0, 1},   {7, 2, 7},   {8, 3, 8},
    {9, 4, 9}, {10, 5, 10}, {11, 5, 11}, {12, 4, 12}, {13, 3, 13}, {14, 5, 14}, {15, 5, 15}, {25, 25, 25},
};

// The sensor's mode list (two-word entries, the mode in the second) and the
// photo list (three-word entries, the size number in the second).
uint32_t sensor_modes[9][2];
uint32_t sensor_mode_count;
uint32_t photo_list[VIN_PHOTO_SIZES][3];

void sensor_init() { app_vin_sensor_setup(get_core_freq()); }

// The check's result is dropped: callers through the slot get 0 and have to look at what became of
// mode and mask.
int shared_mode_check(int *mode, uint32_t *mask)
{
  (void)app_vin_mode_check(mode, mask);
  return 0;
}

// A mode without a row is only logged: the result is still 0 and out keeps what the caller had in
// it, so it should be preset.
int sensor_mode_map(int mode, vin_mode_t *out)
{
  const sensor_entry *table = app_pref_get8(PREF_VIDEO_STD) == 0 ? TABLE_A : TABLE_B;
  for (const mode_row &r : MODE_MAP) {
    if (r.mode != mode)
      continue;
    const sensor_entry &e = table[r.entry];
    out->display_id = uint8_t(app_display_ids[r.word]);
    out->aspect = e.aspect;
    out->rate_code = e.rate;
    return 0;
  }
  printk("Sensor ov5653 doesn't support this resolution");
  return 0;
}

const vin_photo_size_t *sensor_photo_sizes() { return PHOTO_SIZES; }
// Nothing to do, but a filled slot makes app_vin_sensor_startup answer 0 instead of -1.
int sensor_startup() { return 0; }
int sensor_spare() { return 12; }

// Reads the input mode from sys_status, so that has to be stored first. Bit n stands for recording
// mode n: 0xc80000 is modes 19, 22 and 23, and the fast core adds 17. An unknown input keeps the
// previous mask.
void decoder_set_modes()
{
  switch (sys_status.vin_mode) {
  case 100:
  case 116: sys_status.decoder_rec_modes = 0xac0000u; break;
  case 101:
  case 117: sys_status.decoder_rec_modes = sys_status.fast_core ? 0xca0000u : 0xc80000u; break;
  case 102:
  case 118: sys_status.decoder_rec_modes = 0xb00000u; break;
  case 103:
  case 119: sys_status.decoder_rec_modes = 0xa00000u; break;
  case 104:
  case 115:
  case 120:
  case 123: sys_status.decoder_rec_modes = 0xc00000u; break;
  default: printk("Unknown YUV signal"); break;
  }
}

int decoder_default_input(uint8_t *vin, uint8_t *channel)
{
  *vin = uint8_t(app_display_ids[WORD_DECODER_DEFAULT]);
  *channel = CHANNEL_FIRST;
  return 0;
}

bool no_signal(int flags) { return flags == NO_SIGNAL || flags == NO_SIGNAL_LOCK; }

// Follows the input and reconfigures the recorder when it changed. Gives -1 without a signal, 0
// when the input mode can't be read, else the detection flags; vin and channel are updated on the
// way, even when the result is -1.
int decoder_detect(uint8_t *vin, uint8_t *channel)
{
  uint32_t mode = app_pref_get32(PREF_MODE);
  int flags = VXP_video_input_detect();
  if (no_signal(flags)) {
    // One retry with another configuration: input 1 changes to the field input, while other inputs
    // keep their mode and go back to the first channel.
    if (*vin == 1) {
      *vin = uint8_t(app_display_ids[WORD_DECODER_FIELD]);
      *channel = CHANNEL_FIELDS;
      app_vin_hooks_apply(*vin, *channel);
    } else {
      *channel = CHANNEL_FIRST;
    }
    (void)app_rec_set_cmd77(*vin, *channel, mode);
    flags = VXP_video_input_detect();
    if (no_signal(flags))
      return -1;
  }
  uint8_t format = uint8_t(app_yuv_format(uint32_t(flags)));
  uint8_t field = uint8_t(app_field_toggle(format));
  // Compared with the channel in effect, so an unchanged signal does not set the recorder up again
  // on every call.
  if (field != sys_status.vin_channel) {
    bool fields = field == 3 || field == 2;
    *vin = uint8_t(app_display_ids[fields ? WORD_DECODER_FIELD : WORD_DECODER_FRAME]);
    *channel = field;
    app_vin_hooks_apply(*vin, *channel);
    (void)app_rec_set_cmd77(*vin, *channel, mode);
  }
  uint8_t now = NO_INPUT_MODE;
  (void)VXP_get_video_input_mode(&now);
  if (now == NO_INPUT_MODE)
    return 0;
  // The mode the decoder reports wins over the one derived from the format; if they differ, it is
  // applied and then read once more to see that the input still answers.
  if (now == *vin)
    return flags;
  *vin = now;
  app_vin_hooks_apply(*vin, *channel);
  (void)app_rec_set_cmd77(*vin, *channel, mode);
  now = NO_INPUT_MODE;
  (void)VXP_get_video_input_mode(&now);
  return now == NO_INPUT_MODE ? 0 : flags;
}

}  // namespace

int app_vin_mode_check(int *mode, uint32_t *mask)
{
  // The range test comes first because a shift by a negative count or by 32 is undefined. With
  // mask 0x200f100, mode 13 has bits 8 and 12 below it, so mask becomes 2, its position among the
  // allowed modes; mode 5 is not allowed and becomes 8 at position 0.
  if (*mode >= 0 && *mode < 32 && (*mask >> *mode & 1u)) {
    *mask = uint32_t(bit_count32(*mask & ((1u << *mode) - 1u)));
    return 0;
  }
  // The search below needs at least one set bit to end.
  if (*mask == 0)
    return 0;
  int low = 0;
  while (!(*mask >> low & 1u))
    low++;
  *mode = low;
  *mask = 0;
  return 1;
}

void app_vin_sensor_setup(uint32_t core_hz)
{
  sys_status.sensor_mode_set = SENSOR_MODE_ENTRIES;
  sys_status.zoom_present = 1;
  // These lists spell out the bits of MODES_FAST and MODES_SLOW in ascending order; change list
  // and mask together, and keep within the nine rows of sensor_modes.
  static constexpr uint8_t FAST[] = {2, 5, 7, 8, 12, 13, 14, 15, 25};
  static constexpr uint8_t SLOW[] = {8, 12, 13, 14, 15, 25};
  // Exactly 162 MHz still counts as slow.
  bool fast = core_hz > SLOW_CORE_HZ;
  sys_status.sensor_rec_modes = fast ? MODES_FAST : MODES_SLOW;
  const uint8_t *list = fast ? FAST : SLOW;
  // The elements are single bytes, so sizeof is also their number.
  sensor_mode_count = fast ? sizeof FAST : sizeof SLOW;
  memset(sensor_modes, 0, sizeof sensor_modes);
  for (uint32_t i = 0; i < sensor_mode_count; i++)
    sensor_modes[i][1] = list[i];
  sys_status.sensor_photo_modes = PHOTO_SIZES_SET;
  // Numbers run from 1 to 5, matching bits 1 to 5 of PHOTO_SIZES_SET.
  for (uint32_t i = 0; i < VIN_PHOTO_SIZES; i++)
    photo_list[i][1] = i + 1;
}

int app_vin_sensor_set(const vin_ops_t *ops)
{
  if (ops == nullptr)
    return -1;
  memset(&app_vin_sensor, 0, sizeof app_vin_sensor);
  // The whole record is copied, which lets the register functions build theirs as a local
  // variable.
  memcpy(&app_vin_sensor, ops, sizeof app_vin_sensor);
  return 0;
}

int app_vin_ops_set(const vin_hooks_t *hooks)
{
  if (hooks == nullptr)
    return -1;
  memset(&app_vin_decoder, 0, sizeof app_vin_decoder);
  memcpy(&app_vin_decoder, hooks, sizeof app_vin_decoder);
  return 0;
}

int app_vin_ov5653_register(void)
{
  // Starts out zeroed, so a slot that is not assigned stays null and its call reports that it is
  // missing.
  vin_ops_t r = {};
  (void)mw_str_to_wcs(r.name, "ov5653");
  r.init = sensor_init;
  r.mode_check = shared_mode_check;
  r.mode_map = sensor_mode_map;
  r.photo_sizes = sensor_photo_sizes;
  r.startup = sensor_startup;
  r.spare = sensor_spare;
  return app_vin_sensor_set(&r);
}

int app_vin_adv7403_register(void)
{
  vin_hooks_t r = {};
  (void)mw_str_to_wcs(r.name, "adv7403");
  r.set_modes = decoder_set_modes;
  r.default_input = decoder_default_input;
  r.mode_check = shared_mode_check;
  r.detect = decoder_detect;
  return app_vin_ops_set(&r);
}

int app_vin_sensor_init(void)
{
  if (!app_vin_sensor.init)
    return -1;
  app_vin_sensor.init();
  return 0;
}

int app_vin_mode_map(int mode, vin_mode_t *out)
{
  return app_vin_sensor.mode_map && out ? app_vin_sensor.mode_map(mode, out) : -1;
}

const vin_photo_size_t *app_vin_photo_sizes(void)
{
  return app_vin_sensor.photo_sizes ? app_vin_sensor.photo_sizes() : nullptr;
}

int app_vin_sensor_startup(void) { return app_vin_sensor.startup ? app_vin_sensor.startup() : -1; }

int app_vin_set_modes(void)
{
  if (!app_vin_decoder.set_modes)
    return -1;
  app_vin_decoder.set_modes();
  return 0;
}

int app_vin_default_input(uint8_t *vin, uint8_t *channel)
{
  return app_vin_decoder.default_input && vin && channel ? app_vin_decoder.default_input(vin, channel) : -1;
}

int app_vin_detect(uint8_t *vin, uint8_t *channel)
{
  return app_vin_decoder.detect && vin && channel ? app_vin_decoder.detect(vin, channel) : -1;
}

void app_vin_hooks_apply(uint8_t vin, uint8_t channel)
{
  // Stored before app_vin_set_modes, which picks the mask from this value.
  sys_status.vin_mode = vin;
  sys_status.vin_channel = channel;
  (void)app_vin_set_modes();
}

namespace {

// The input's mode into the display mode bytes; an unknown mode leaves them.
void video_in_mode()
{
  uint8_t mode = NO_INPUT_MODE;
  (void)VXP_get_video_input_mode(&mode);
  if (mode != NO_INPUT_MODE)
    sys_status.vin_mode = mode;
}

}  // namespace

void app_vin_startup_input(void)
{
  // The defaults go in first, so each early return and failed try leaves a valid setting.
  sys_status.vin_mode = uint8_t(app_display_ids[APP_DID_SENSOR_DEFAULT]);
  sys_status.vin_channel = 0;
  if (!board_jack_detect(JACK_VIDEO_IN))
    return;
  for (int i = 0; i < STARTUP_TRIES; i++) {
    // Waits between tries only: five failures cost four gaps, 400 ms, with none before the first
    // or after the last.
    if (i > 0)
      (void)dly_tsk(STARTUP_GAP_MS);
    // The decoder answers 0x80 until its first configuration.
    if (!no_signal(VXP_video_input_detect())) {
      video_in_mode();
      return;
    }
  }
  if (boot_option_has("project", "pvr"))
    video_in_mode();
}
