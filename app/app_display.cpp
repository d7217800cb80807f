// The display-mode id table and the switch of the display output to a mode
// the output takes.
#include "app/app_display.h"

#include <string.h>

#include "app/afw.h"
#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/display/display_vxp.h"
#include "peripheral/vout/vout_reg.h"

uint32_t app_display_ids[APP_DID_WORDS];
const uint32_t app_layer_record_modes[APP_LAYER_RECORDS] = {5, 6, 2, 4};

namespace {

constexpr uint8_t OUT_LCD = 0, OUT_TV = 1, OUT_HDMI = 2, OUT_NONE = 0xff;
constexpr uint32_t PANEL = 0;  // the LCD's registry slot
// Sensor display modes that keep the default id, and the project modes.
constexpr uint8_t VIN_SENSOR_HD_A = 11, VIN_SENSOR_HD_B = 12;
constexpr uint8_t VIN_PROJECT_FIRST = 0x64, VIN_PROJECT_FIRST_B = 0x74, VIN_PROJECT_SECOND = 0x65;

// Per video standard: sensor (0-6) and project (7-12) ids, then the LCD,
// secondary LCD, LCD parameter, external-input, alternative LCD and the
// three further words (18-25).
constexpr uint32_t SENSOR_IDS[2][7] = {{1, 2, 3, 4, 0xd, 5, 0xb}, {6, 7, 8, 9, 0xe, 0xa, 0xc}};
constexpr uint32_t PROJECT_IDS[2][6] = {{0x64, 0x65, 0x66, 0x67, 0x68, 0x73},
                                        {0x74, 0x75, 0x76, 0x77, 0x78, 0x83}};
constexpr uint32_t TAIL_IDS[2][8] = {{0x26, 0x24, 1, 0xe, 2, 2, 2, 0x10},
                                     {0x25, 0x22, 2, 0xe, 2, 2, 2, 0x10}};
// Per TV system: the first, second and third HD ids, its successor and
// the default id.
constexpr uint32_t TV_IDS[2][5] = {{0, 3, 1, 2, 5}, {9, 8, 7, 4, 6}};

uint32_t id(int word) { return app_display_ids[word]; }

// The recording modes of the small pictures, whose main records take the
// TV's own OSD size.
bool small_mode(uint32_t mode) { return (mode >= 11 && mode <= 15) || (mode >= 25 && mode <= 27); }
constexpr uint32_t TV_OSD_W = 720, TV_OSD_H_480 = 480, TV_OSD_H_576 = 576;
constexpr uint32_t TV_SYSTEM_1 = 1;

// The records' window of each recording mode 11-27 by its picture: 4:3
// (0), wide (1) or external input (2). The 480-line pictures of a 4:3
// mode sit in the middle of the 720 pixels, on 576 lines also in the
// middle of the lines.
constexpr uint32_t LAYER_MODE_FIRST = 11, LAYER_MODE_LAST = 27;
constexpr uint8_t PIC_43 = 0;
constexpr uint8_t LAYER_PICTURE[LAYER_MODE_LAST - LAYER_MODE_FIRST + 1] = {
    PIC_43, 1,      1,     PIC_43, PIC_43,           // 11 CIF, 12-13 WVGA, 14 VGA, 15 QVGA
    2,      2,      2,     2,      2,      2, 2, 2,  // 16-23 the external input
    PIC_43,                                          // 24 the photo mode
    PIC_43, PIC_43, PIC_43};                         // 25-27 the high-rate QVGA modes
constexpr uint16_t WIN_43_X = 40, WIN_43_W = 640, WIN_43_H = 480;

// Size classes of the 28 recording modes: the HD modes lowest, then SD,
// the external input and the photo mode, the small pictures (6) and the
// QVGA pictures (7).
constexpr uint8_t MODE_CLASS[28] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 4, 6, 6, 6,
                                    6, 7, 5, 5, 5, 5, 5, 5, 5, 5, 5, 7, 7, 7};
constexpr uint8_t CLASS_SMALL = 6, CLASS_QVGA = 7;
constexpr uint32_t SENSOR_MODE_SETS_6 = 6;
constexpr uint8_t VIN_SENSOR_FIRST = 1, VIN_SENSOR_LAST = 19, VIN_KEEPS_LAYERS = 23;
constexpr uint32_t ANY_EXTRA = 0xfe;

vout_dev_cfg_t layer_record(int i) { return {VOUT_DEV_ANY, app_layer_record_modes[i], 0, ANY_EXTRA}; }

uint32_t record_lines(int i)
{
  return app_layer_record_modes[i] == 5 || app_layer_record_modes[i] == 2 ? 480 : 576;
}

int layer_default(int i)
{
  vout_dev_cfg_t r = layer_record(i);
  int rc = VXP_display_cmd12(&r, 0);
  if (rc < 0)
    printk("app_display: layer record %u keeps its window", unsigned(r.mode));
  return rc;
}

uint8_t mode_class(uint32_t mode) { return mode < sizeof MODE_CLASS ? MODE_CLASS[mode] : 0; }

void show_display_mode() { (void)app_change_display(app_display_mode_for_rec_mode()); }

int mode_change(uint32_t old_mode, uint32_t new_mode)
{
  uint8_t from = mode_class(old_mode), to = mode_class(new_mode);
  if (from >= CLASS_SMALL && to >= CLASS_SMALL) {
    app_display_layers_default();
    (void)app_select_video_source(1);
    show_display_mode();
  } else if (from > to) {
    app_vout_layers_for_mode();
    show_display_mode();
    (void)app_select_video_source(1);
  } else {
    (void)app_select_video_source(1);
    app_vout_layers_for_mode();
    show_display_mode();
  }
  if (sys_status.sensor_mode_set == SENSOR_MODE_SETS_6 && to == CLASS_QVGA)
    app_vout_layers_for_mode();
  if (sys_status.display_output != OUT_NONE)
    (void)app_show_layer(1);
  return 0;
}

bool hdmi_takes(uint32_t mode) { return mode < 32 && ((sys_status.hdmi_cap >> mode) & 1u); }

// HDMI: the second HD id, the third, its successor and the default id fall
// back in this order while the sink lacks the mode; past the default id
// the LCD's id.
uint32_t hdmi_mode(uint32_t mode)
{
  static constexpr int CHAIN[] = {APP_DID_HD2, APP_DID_HD3, APP_DID_HD4, APP_DID_DEFAULT};
  if (mode == id(APP_DID_HD1))
    mode = id(APP_DID_HD2);
  for (size_t i = 0; i < sizeof CHAIN / sizeof CHAIN[0]; i++) {
    if (mode != id(CHAIN[i]) || hdmi_takes(mode))
      continue;
    if (CHAIN[i] == APP_DID_DEFAULT) {
      printk("HDMI capability does not meet requirement, use LCD");
      return id(APP_DID_LCD);
    }
    mode = id(CHAIN[i + 1]);
  }
  return mode;
}

void main_osd_sizes(uint32_t w, uint32_t h, const char *who)
{
  for (int i = 0; i < APP_LAYER_MAIN; i++) {
    vout_dev_cfg_t r = layer_record(i);
    if (VXP_display_cmd24(&r, w, h) < 0)
      printk("%s: layer record %u keeps its OSD size", who, unsigned(r.mode));
  }
}

// A composite TV shows the default id; with the second TV system a small
// picture's main records are sized 720 x 480 when REC changes its mode and
// 720 x 576 otherwise.
uint32_t tv_mode(uint32_t mode, bool changed)
{
  if (mode == id(APP_DID_HD1))
    mode = id(APP_DID_HD2);
  if (!sys_status.component) {
    if (sys_status.tv_system == TV_SYSTEM_1 && small_mode(app_pref_get32(PREF_MODE))) {
      bool rec = changed && afw_ctx.current == AFW_APP(APP_REC);
      main_osd_sizes(TV_OSD_W, rec ? TV_OSD_H_480 : TV_OSD_H_576, "app_change_display");
    }
    return id(APP_DID_DEFAULT);
  }
  return mode == id(APP_DID_LCD) ? id(APP_DID_DEFAULT) : mode;
}

}  // namespace

void app_display_ids_setup(void)
{
  uint32_t s = sys_status.video_standard ? 1 : 0;
  memcpy(&app_display_ids[APP_DID_SENSOR], SENSOR_IDS[s], sizeof SENSOR_IDS[s]);
  memcpy(&app_display_ids[APP_DID_PROJECT], PROJECT_IDS[s], sizeof PROJECT_IDS[s]);
  memcpy(&app_display_ids[APP_DID_LCD], TAIL_IDS[s], sizeof TAIL_IDS[s]);
  app_tv_ids_setup();
  sys_status.ext_display_mode = uint8_t(id(APP_DID_EXT_INPUT));
}

void app_tv_ids_setup(void)
{
  uint32_t t = sys_status.tv_system ? 1 : 0;
  memcpy(&app_display_ids[APP_DID_HD1], TV_IDS[t], sizeof TV_IDS[t]);
}

void app_tv_system_setup(void)
{
  app_tv_ids_setup();
  if (small_mode(app_pref_get32(PREF_MODE)))
    main_osd_sizes(TV_OSD_W, TV_OSD_H_480, "app_tv_system_setup");
}

int app_hdmi_capability_read(void)
{
  uint32_t cap = 0;
  int rc = VXP_display_hdmi_check(&cap);
  sys_status.hdmi_cap = rc < 0 ? 0 : cap;
  return rc;
}

int app_change_display(uint32_t mode)
{
  bool changed = sys_status.display_mode != uint8_t(mode);
  sys_status.display_mode = uint8_t(mode);
  printk("===>>> app_change_display --- mode:%d ", int(mode));
  if (sys_status.ext_display_mode != id(APP_DID_EXT_INPUT))
    mode = sys_status.ext_display_mode;
  uint8_t out = sys_status.display_output;
  uint32_t param = 2;
  switch (out) {
  case OUT_LCD: mode = id(APP_DID_LCD); break;
  case OUT_HDMI: mode = hdmi_mode(mode); break;
  case OUT_TV: mode = tv_mode(mode, changed); break;
  default: break;
  }
  if (out == OUT_HDMI || out == OUT_TV)
    param = mode == id(APP_DID_DEFAULT) ? 1 : 2;
  sys_status.display_mode_applied = uint8_t(mode);
  uint32_t type = out;
  // An output that ends on an LCD id shows the picture on the LCD with the
  // LCD's own parameter.
  if (out != OUT_LCD && (mode == id(APP_DID_LCD) || mode == id(APP_DID_LCD2))) {
    type = OUT_LCD;
    param = id(APP_DID_LCD_PARAM);
  }
  // A zoom the new output does not keep is taken back first.
  if (!afw_is_busy())
    app_dzoom_reset();
  if (out == OUT_LCD) {
    mode = sys_status.lcd_panel_option == 1 ? id(APP_DID_LCD_ALT) : id(APP_DID_LCD);
    param = id(APP_DID_LCD_PARAM);
  }
  sys_status.display_param = uint8_t(param);
  if (out == OUT_NONE)
    return 0;
  int rc = VXP_display_set_device(type, mode, param, sys_status.component);
  if (rc < 0)
    printk("app_change_display: output %u mode %u refused (%d)", unsigned(type), unsigned(mode), rc);
  if (type == OUT_LCD)
    app_lcd_panel_apply();
  return rc;
}

void app_lcd_panel_apply(void)
{
  // The panel driver's register call is the panel's power switch: the
  // panel is switched on here (the flip setting is not passed through it,
  // a 0 would blank the screen).
  (void)lcd_op_set_panel_reg(PANEL, 1);
  (void)lcd_op_adjust_a(PANEL, sys_status.panel_adj[APP_LCD_ADJ_A]);
  (void)lcd_op_adjust_b(PANEL, sys_status.panel_adj[APP_LCD_ADJ_B]);
  (void)lcd_op_adjust_c(PANEL, sys_status.panel_adj[APP_LCD_ADJ_C]);
}

void app_lcd_defaults(void)
{
  static constexpr uint8_t DEFAULTS[3] = {0x41, 0x41, 0x7d};  // preference bytes 0x60..0x62
  for (int i = 0; i < 3; i++) {
    sys_status.panel_adj[i] = DEFAULTS[i];
    app_pref_set8(uint32_t(PREF_LCD_ADJ + i), DEFAULTS[i]);
  }
  (void)lcd_op_adjust_b(PANEL, DEFAULTS[APP_LCD_ADJ_B]);
  (void)lcd_op_adjust_a(PANEL, DEFAULTS[APP_LCD_ADJ_A]);
  (void)lcd_op_adjust_c(PANEL, DEFAULTS[APP_LCD_ADJ_C]);
}

uint32_t app_display_mode_for_rec_mode(void)
{
  switch (sys_status.vin_mode) {
  case VIN_SENSOR_HD_A:
  case VIN_SENSOR_HD_B: return id(APP_DID_DEFAULT);
  case VIN_PROJECT_FIRST:
  case VIN_PROJECT_FIRST_B: return id(APP_DID_HD4);
  case VIN_PROJECT_SECOND: return sys_status.display_mode;
  default:
    // The choice among the TV system's ids by recording mode has no table
    // here: every mode takes the second HD id, the one of the start-up's
    // default display mode.
    return id(APP_DID_HD2);
  }
}

int app_show_layer(uint32_t layer)
{
  if (sys_status.display_output != OUT_NONE) {
    int rc = VXP_display_enable_layer(layer);
    if (rc < 0)
      printk("app_show_layer: layer %u not shown (%d)", unsigned(layer), rc);
  }
  return 0;
}

int app_hide_layer_on_vout0(uint32_t layer)
{
  if (VXP_display_get_vout_state(0, 0x10) == 1) {
    int rc = VXP_display_disable_layer(layer);
    if (rc < 0)
      printk("app_hide_layer_on_vout0: layer %u not hidden (%d)", unsigned(layer), rc);
  }
  return 0;
}

int app_layer_window(uint32_t mode, uint32_t lines, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h)
{
  if (mode < LAYER_MODE_FIRST || mode > LAYER_MODE_LAST || LAYER_PICTURE[mode - LAYER_MODE_FIRST] != PIC_43)
    return -1;
  *x = WIN_43_X;
  *y = uint16_t(lines > WIN_43_H ? (lines - WIN_43_H) / 2 : 0);
  *w = WIN_43_W;
  *h = WIN_43_H;
  return 0;
}

void app_vout_layers_for_mode(void)
{
  uint32_t mode = app_pref_get32(PREF_MODE);
  for (int i = 0; i < APP_LAYER_RECORDS; i++) {
    display_rect_t r{};
    if (app_layer_window(mode, record_lines(i), &r.x, &r.y, &r.w, &r.h) != 0) {
      layer_default(i);
      continue;
    }
    vout_dev_cfg_t rec = layer_record(i);
    if (VXP_display_cmd13(&rec, 1, &r) < 0)
      printk("app_vout_layers_for_mode: layer record %u refused its window", unsigned(rec.mode));
  }
}

void app_osd_sizes_setup(void)
{
  static constexpr uint32_t OSD_W = 1920, OSD_H = 960;
  bool small = small_mode(app_pref_get32(PREF_MODE));
  for (int i = 0; i < APP_LAYER_RECORDS; i++) {
    vout_dev_cfg_t r = layer_record(i);
    bool main = i < APP_LAYER_MAIN;
    if (VXP_display_cmd24(&r, small && main ? TV_OSD_W : OSD_W, small && main ? TV_OSD_H_480 : OSD_H) < 0)
      printk("app_osd_sizes_setup: layer record %u keeps its OSD size", unsigned(r.mode));
  }
}

void app_display_layers_default(void)
{
  uint8_t vin = sys_status.vin_mode;
  if (vin >= VIN_SENSOR_FIRST && vin <= VIN_SENSOR_LAST) {
    for (int i = 0; i < APP_LAYER_RECORDS; i++)
      layer_default(i);
  } else if (vin != VIN_KEEPS_LAYERS) {
    for (int i = 0; i < APP_LAYER_MAIN; i++)
      layer_default(i);
  }
}

int app_layer_record_window(int i, uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
  if (i < 0 || i >= APP_LAYER_RECORDS)
    return -1;
  vout_dev_cfg_t rec = layer_record(i);
  const display_rect_t r = {x, y, w, h};
  return VXP_display_cmd13(&rec, 1, &r);
}

int app_layer_record_default(int i) { return i < 0 || i >= APP_LAYER_RECORDS ? -1 : layer_default(i); }

int app_mode_change(uint32_t old_mode, uint32_t new_mode) { return mode_change(old_mode, new_mode); }

int app_display_reinit(uint32_t old_mode, uint32_t new_mode) { return mode_change(old_mode, new_mode); }
