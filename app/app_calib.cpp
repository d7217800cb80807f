// The calibration at start-up: every site the camera module has is marked
// in use, and the calibration manager applies what it stores for each.
#include "app/app_calib.h"

#include <stdio.h>
#include <string.h>

#include "app/app_main_loop.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/nvd/nvd.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gfx.h"
#include "mw/gfx/gobj.h"
#include "mw/img/calib_mgr.h"
#include "mw/mw_util.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "ui/layouts/layout_ids.h"

app_calib_site_t app_calib_sites[APP_CALIB_SITES];

namespace {

constexpr int SECTION_5 = 4;  // the item of calibration id 5
constexpr uint32_t FIRST_REBUILT = 2, LAST_REBUILT = 4;
constexpr uint32_t LENS_SITE = 1, SENSOR_SITE_FIRST = 5, SENSOR_SITE_LAST = 7, SITE_KIND_2 = 10;

constexpr int GROUP_1S = 1;
constexpr int COUNTDOWN_FROM = 7;
// The countdown's screen objects: the frame, its title and the steps 3, 2
// and 1 in one place, the last of which then shows the result.
constexpr int OBJ_FRAME = GUI_REC_CALIB_FRAME, OBJ_STEP_A = GUI_REC_CALIB_STEP3,
              OBJ_STEP_B = GUI_REC_CALIB_STEP2, OBJ_RESULT = GUI_REC_CALIB_RESULT,
              OBJ_BAR = GUI_REC_CALIB_TITLE;
static_assert(GUI_PREC_CALIB_FRAME == OBJ_FRAME && GUI_PREC_CALIB_STEP3 == OBJ_STEP_A &&
                  GUI_PREC_CALIB_STEP2 == OBJ_STEP_B && GUI_PREC_CALIB_RESULT == OBJ_RESULT &&
                  GUI_PREC_CALIB_TITLE == OBJ_BAR,
              "REC and PREC give the countdown the same ids");
// Their text slots (the layouts' string indexes).
constexpr int SLOT_TITLE = 196, SLOT_STEP_A = 197, SLOT_STEP_B = 198, SLOT_RESULT = 199;
// The result's colours (outline, text) by its outcome; the layouts' own
// for the steps.
constexpr int OUTLINE_RESULT = 0xed, TEXT_OK = 0x0c, TEXT_NG = 0x09, OUTLINE_STEP = 13, TEXT_STEP = 15;
constexpr uint32_t RESULT_SIZE = 160;

int countdown = COUNTDOWN_FROM;

void show(int id) { (void)mw_gfx_cmd(MW_GFX_SHOW, 0, id); }
void hide(int id) { (void)mw_gfx_cmd(MW_GFX_HIDE, 0, id); }
void colours(int id, int outline, int text)
{
  int32_t c[2] = {outline, text};
  (void)mw_gfx_cmd(MW_GFX_SET_COLOUR, id, mw_cmd_arg(c));
}
void set_text(int slot, const char *text)
{
  uint16_t wide[RESULT_SIZE];
  char cut[RESULT_SIZE];
  snprintf(cut, sizeof cut, "%s", text);
  (void)mw_str_to_wcs(wide, cut);
  (void)gobj_set_string(0, slot, wide);
}

void countdown_screen(int n)
{
  switch (n) {
  case 6:
    hide(OBJ_FRAME), hide(OBJ_RESULT), hide(OBJ_BAR);
    set_text(SLOT_TITLE, "Processing......");
    set_text(SLOT_STEP_A, "3");
    set_text(SLOT_STEP_B, "2");
    set_text(SLOT_RESULT, "1");
    colours(OBJ_RESULT, OUTLINE_STEP, TEXT_STEP);
    break;
  case 5: show(OBJ_BAR), show(OBJ_FRAME), show(OBJ_STEP_A); break;
  case 3: hide(OBJ_STEP_A), show(OBJ_STEP_B); break;
  case 1: hide(OBJ_STEP_B), show(OBJ_RESULT); break;
  default: break;
  }
}

// The result on the last step's object, in the colour of its outcome.
void show_result(int rc, const char *text)
{
  set_text(SLOT_RESULT, text);
  colours(OBJ_RESULT, OUTLINE_RESULT, rc == 0 ? TEXT_OK : TEXT_NG);
  show(OBJ_RESULT);
}

}  // namespace

int app_calib_startup(void)
{
  memset(app_calib_sites, 0, sizeof app_calib_sites);
  lens_info_t lens = {};
  lens_get_info(&lens);
  ov5653_status_t sensor = {};
  (void)ov5653_get_status(&sensor);
  const uint8_t *lens_bytes = reinterpret_cast<const uint8_t *>(&lens);
  const uint8_t *sensor_bytes = reinterpret_cast<const uint8_t *>(&sensor);
  for (uint32_t site = 1; site <= APP_CALIB_LAST_MARKED; site++) {
    app_calib_site_t &e = app_calib_sites[site];
    e.enable = 1;
    e.kind = site == SITE_KIND_2 ? 2 : 1;
    if (site == LENS_SITE)
      e.flag = lens_bytes[3];
    else if (site >= SENSOR_SITE_FIRST && site <= SENSOR_SITE_LAST)
      e.flag = sensor_bytes[1];
  }
  int rc = calib_start();
  if (rc != 0)
    printk("app_calib_startup: the stored calibration table was not taken");
  if (nvd_obj_get_size(CALIB_NVD_OBJ, SECTION_5) > 0)
    (void)nvd_obj_erase(CALIB_NVD_OBJ, SECTION_5);
  for (uint32_t id = FIRST_REBUILT; id <= LAST_REBUILT; id++)
    (void)calib_rebuild(id);
  for (uint32_t site = 1; site < APP_CALIB_SITES; site++)
    if (app_calib_sites[site].enable)
      (void)calib_init_site(site);
  return rc;
}

int app_calib_script_check(char letter, int set_mode)
{
  // The drive letter is the card manager's; the script's text only names a
  // site or a system command of the calibration manager's tables.
  char path[sizeof CALIB_SCRIPT_PATH];
  memcpy(path, CALIB_SCRIPT_PATH, sizeof path);
  path[0] = letter;
  uint16_t wide[sizeof path];
  (void)mw_str_to_wcs(wide, path);
  ff_stat_t st = {};
  if (ff_fstat(wide, &st) != 0 || (st.size_lo | st.size_hi) == 0) {
    printk("NO Cal.txt EXISTS !!!");
    return -1;
  }
  if (set_mode) {
    app_shared.calib_mode = 1;
    app_idle_stop();
  }
  if (calib_run_script(path) != 0)
    return -1;
  countdown = COUNTDOWN_FROM;
  return app_timer_subscribe(GROUP_1S, calib_timer_handler);
}

void calib_timer_handler(int why)
{
  if (why != APP_TIMER_TICK)
    return;
  countdown--;
  countdown_screen(countdown);
  if (countdown > 0) {
    printk("calib_timer_handler:%d", countdown);
    return;
  }
  printk("Calibration is beginning......");
  hide(OBJ_RESULT);
  char result[RESULT_SIZE] = "";
  // The manager runs the command, stores its result and prints the result
  // line, which goes to the result object.
  int rc = calib_execute(&calib_script, result, sizeof result);
  show_result(rc, result);
  countdown = COUNTDOWN_FROM;
  (void)app_timer_unsubscribe(GROUP_1S, calib_timer_handler);
}
