// The DCF branch of the start-up on a booted middleware: with the print
// orders on, selecting the card's root loads them (without, the load fails
// the selection), and MISC, their folder, is on the card (mdir; fsck.fat
// finds the card clean); the DMF option preference sets (1) or clears (2)
// the DCF option 0x80 and leaves the settings alone otherwise.
#include <gtest/gtest.h>

#include <string>

#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/mw_dmf.h"

namespace {

uint32_t dcf_options()
{
  dcf_setting_t s = {};
  (void)mw_dmf_cmd(MW_DMF_GET_CONFIG, 0, int32_t(uintptr_t(&s)));
  return s.options;
}

TEST(AppDcfStart, PrintOrdersMakeMiscAtTheRootAndTheDmfOptionSetsOrClearsOption80)
{
  std::string img = sdsys::make_card("256M", "-F 32"), out;
  struct {
    uint8_t pref;
    uint32_t before;  // option 0x80 before the call
    int rc;
    uint32_t after;
  } rows[] = {{1, 0, 0, 0x80}, {1, 0x80, 0, 0x80}, {2, 0x80, 0, 0}, {0, 0x80, 0, 0x80}, {3, 0, 0, 0}};
  uint32_t got[5] = {}, others[5] = {};
  int rcs[5] = {};
  int root_rc = -9;
  app_prefs = app_prefs_defaults;
  aiotest::boot(img, [&] {
    ASSERT_EQ(app_dcf_layout2(), 0);
    ASSERT_EQ(app_dpof_enable(), 0);
    auto d = mwtest::w("D:");
    root_rc = mw_sys_cmd_set_root(d.data());
    uint32_t base = dcf_options() & ~0x80u;
    for (size_t i = 0; i < 5; i++) {
      dcf_setting_t s = {};
      (void)mw_dmf_cmd(MW_DMF_GET_CONFIG, 0, int32_t(uintptr_t(&s)));
      s.options = base | rows[i].before;
      ASSERT_EQ(mw_dmf_cmd(MW_DMF_SET_CONFIG, 0, int32_t(uintptr_t(&s))), 0);
      app_pref_set8(PREF_DMF_OPTION, rows[i].pref);
      rcs[i] = app_dmf_option_apply();
      got[i] = dcf_options() & 0x80u;
      others[i] = dcf_options() & ~0x80u;
      EXPECT_EQ(others[i], base) << "row " << i;
    }
  });
  // The root selected with its print orders (the bit-stream database, not
  // started in this boot, answers -8; a failed print-order load adds -4).
  EXPECT_TRUE(root_rc == 0 || root_rc == -8) << root_rc;
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(rcs[i], rows[i].rc) << "row " << i;
    EXPECT_EQ(got[i], rows[i].after) << "row " << i;
  }
  ASSERT_EQ(imgdisk::sh("mdir -b -i " + img + " :: 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("::/MISC/\n"), std::string::npos) << out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img + " 2>&1", &out), 0) << out;
  unlink(img.c_str());
}

}  // namespace
