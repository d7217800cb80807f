// The calibration at start-up: every site the camera module has is marked
// in use, and the calibration manager applies what it stores for each.
#include "app/app_calib.h"

#include <string.h>

#include "app/app_main_loop.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/nvd/nvd.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gfx.h"
#include "mw/img/calib_mgr.h"
#include "mw/mw_util.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"

app_calib_site_t app_calib_sites[APP_CALIB_SITES];

namespace {

constexpr int SECTION_5 = 4;  // the item of calibration id 5
constexpr uint32_t FIRST_REBUILT = 2, LAST_REBUILT = 4;
constexpr uint32_t LENS_SITE = 1, SENSOR_SITE_FIRST = 5, SENSOR_SITE_LAST = 7, SITE_KIND_2 = 10;

constexpr int GROUP_1S = 1;
constexpr int COUNTDOWN_FROM = 7;
// The countdown's screen objects: the frame, three step marks and the
// result line.
constexpr int OBJ_FRAME = 0x99, OBJ_STEP_A = 0x9a, OBJ_STEP_B = 0x9b, OBJ_RESULT = 0x9c, OBJ_BAR = 0x9d;
constexpr uint32_t RESULT_SIZE = 160;

int countdown = COUNTDOWN_FROM;

void show(int id) { (void)mw_gfx_cmd(MW_GFX_SHOW, 0, id); }
void hide(int id) { (void)mw_gfx_cmd(MW_GFX_HIDE, 0, id); }

void countdown_screen(int n)
{
  switch (n) {
  case 6:
    // "Processing......" goes with the frame (the layouts have no
    // calibration screen yet: the calls are refused).
    hide(OBJ_FRAME), hide(OBJ_RESULT), hide(OBJ_BAR);
    break;
  case 5: show(OBJ_BAR), show(OBJ_FRAME), show(OBJ_STEP_A); break;
  case 3: hide(OBJ_STEP_A), show(OBJ_STEP_B); break;
  case 1: hide(OBJ_STEP_B), show(OBJ_RESULT); break;
  default: break;
  }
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
  char result[RESULT_SIZE];
  // The manager runs the command, stores its result and prints the result
  // line, which goes to the result object.
  (void)calib_execute(&calib_script, result, sizeof result);
  show(OBJ_RESULT);
  countdown = COUNTDOWN_FROM;
  (void)app_timer_unsubscribe(GROUP_1S, calib_timer_handler);
}
