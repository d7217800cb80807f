// The calibration at start-up on the board's NAND: the application marks
// sites 1..10 in its own table, and the calibration manager takes what the
// store holds. A first start stores the site table and the data sections;
// a later start keeps a site's stored calibration (its status and data), and
// data in the fifth section are erased.
#include <string.h>

#include "app/app_calib.h"
#include "app_store_fixture.h"
#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"
#include "mw/img/calib_mgr.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"

using namespace nandtest;

namespace {

class AppCalib : public apptest::AppStoreTest {};

TEST_F(AppCalib, TheSitesAreMarkedAndTheStoredCalibrationIsKeptAcrossStarts)
{
  make_chip(nand_chip_board_geom);
  run([&] {
    ASSERT_EQ(app_calib_startup(), 0);
    lens_info_t lens{};
    lens_get_info(&lens);
    ov5653_status_t sensor{};
    (void)ov5653_get_status(&sensor);
    for (uint32_t site = 0; site < APP_CALIB_SITES; site++) {
      const app_calib_site_t &e = app_calib_sites[site];
      bool marked = site >= 1 && site <= 10;
      EXPECT_EQ(e.enable, marked ? 1 : 0) << site;
      EXPECT_EQ(e.kind, !marked ? 0 : site == 10 ? 2 : 1) << site;
      uint8_t flag = site == 1                ? reinterpret_cast<const uint8_t *>(&lens)[3]
                     : site >= 5 && site <= 7 ? reinterpret_cast<const uint8_t *>(&sensor)[1]
                                              : 0;
      EXPECT_EQ(e.flag, flag) << site;
    }
    // The first start stored the table and the three data sections.
    EXPECT_EQ(nvd_obj_get_size(CALIB_NVD_OBJ, 0), int(CALIB_TABLE_SIZE));
    for (uint32_t id = 2; id <= 4; id++)
      EXPECT_EQ(nvd_obj_get_size(CALIB_NVD_OBJ, int(id) - 1), int(calib_section_size(id))) << id;

    // A white-balance calibration stored, data in the fifth section; then
    // the next start with nothing in memory.
    uint8_t *wb = calib_site_area(8);
    for (int i = 0; i < 12; i++)
      wb[2 * i] = uint8_t(0x10 + i), wb[2 * i + 1] = 0x04;
    calib_result_t r{};
    calib_store_result(8, 1, &r);
    ASSERT_EQ(calib_save(8), 0);
    ASSERT_EQ(calib_save_table(), 0);
    uint8_t junk[256];
    memset(junk, 0x5a, sizeof junk);
    ASSERT_EQ(nvd_obj_save(CALIB_NVD_OBJ, 4, junk, sizeof junk), 0);
    memset(calib_sites, 0, sizeof calib_sites);
    memset(wb, 0, 24);
    EXPECT_EQ(app_calib_startup(), 0);
    EXPECT_EQ(calib_sites[8].status, 1) << "the stored status is kept";
    EXPECT_EQ(wb[0], 0x10) << "the stored data are kept";
    EXPECT_EQ(wb[22], 0x1b);
    EXPECT_LE(nvd_obj_get_size(CALIB_NVD_OBJ, 4), 0) << "the fifth section is erased";
  });
}

}  // namespace
