// The calibration at start-up: every site the camera module has is marked
// in use, and the calibration manager applies what it stores for each.
#include "app/app_calib.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/nvd/nvd.h"
#include "mw/img/calib_mgr.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"

app_calib_site_t app_calib_sites[APP_CALIB_SITES];

namespace {

constexpr int SECTION_5 = 4;  // the item of calibration id 5
constexpr uint32_t FIRST_REBUILT = 2, LAST_REBUILT = 4;
constexpr uint32_t LENS_SITE = 1, SENSOR_SITE_FIRST = 5, SENSOR_SITE_LAST = 7, SITE_KIND_2 = 10;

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
