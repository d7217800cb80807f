// Preferences in the non-volatile store of the board's NAND: a stored
// record is taken only when it is the 528-byte record of this version
// without the reset mark; anything else is replaced by the defaults, saved
// and read back.
#include <string.h>

#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "fio/nand/nand_fixture.h"
#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"

using namespace nandtest;

namespace {

class AppPrefs : public NandTest {
protected:
  void run(std::function<void()> body)
  {
    boot([&] {
      for (int i = 0; i < NFTL_PARTS; i++)
        ASSERT_EQ(nftl_api_init_lock(i), 0);
      for (int i = 0; i < NVD_OBJS; i++)
        ASSERT_EQ(nvd_init_lock(i), 0);
      body();
      for (int i = 0; i < NVD_OBJS; i++) {
        EXPECT_EQ(nvd_obj_deinit(i), 0);
        EXPECT_EQ(nvd_deinit_lock(i), 0);
      }
      for (int i = 0; i < NFTL_PARTS; i++) {
        if (nftl_api_is_init(i)) {
          EXPECT_EQ(nftl_api_deinit(i), 0);
        }
        EXPECT_EQ(nftl_api_deinit_lock(i), 0);
      }
    });
  }
};

std::vector<uint8_t> record(uint32_t size, uint16_t version, uint32_t reset_mark, uint8_t volume)
{
  std::vector<uint8_t> r(size, 0);
  memcpy(r.data(), app_prefs_defaults.b, size < APP_PREFS_SIZE ? size : APP_PREFS_SIZE);
  if (size > APP_PREFS_SIZE)
    memset(r.data() + APP_PREFS_SIZE, 0xab, size - APP_PREFS_SIZE);
  r[PREF_VERSION] = uint8_t(version);
  r[PREF_VERSION + 1] = uint8_t(version >> 8);
  if (size >= PREF_RESET_MARK + 4)
    memcpy(&r[PREF_RESET_MARK], &reset_mark, 4);
  if (size > PREF_VOLUME)
    r[PREF_VOLUME] = volume;
  return r;
}

TEST_F(AppPrefs, OnlyTheRecordOfThisSizeAndVersionIsTakenElseTheDefaultsAreStored)
{
  struct {
    const char *what;
    uint32_t size;  // 0: nothing stored
    uint16_t version;
    uint32_t reset_mark;
    bool kept;
  } cases[] = {
      {"nothing stored", 0, 0, 0, false},
      {"the record", APP_PREFS_SIZE, APP_PREFS_VERSION, 0, true},
      {"an older version", APP_PREFS_SIZE, 0x16, 0, false},
      {"the reset mark", APP_PREFS_SIZE, APP_PREFS_VERSION, 1, false},
      {"a longer item", 1024, APP_PREFS_VERSION, 0, false},
      {"a shorter item", 100, APP_PREFS_VERSION, 0, false},
  };
  make_chip(nand_chip_board_geom);
  run([&] {
    for (auto c : cases) {
      (void)nvd_obj_erase(0, 0);
      if (c.size) {
        std::vector<uint8_t> r = record(c.size, c.version, c.reset_mark, 9);
        ASSERT_EQ(nvd_obj_save(0, 0, r.data(), c.size), 0) << c.what;
      }
      memset(&sys_status, 0x5a, sizeof sys_status);
      memset(&app_prefs, 0x5a, sizeof app_prefs);
      EXPECT_EQ(app_prefs_load(), 0) << c.what;
      EXPECT_EQ(sys_status.prefs, &app_prefs) << c.what;
      EXPECT_EQ(sys_status.storage, 0) << c.what << ": the status record is cleared and no more";
      EXPECT_EQ(app_pref_get16(PREF_VERSION), APP_PREFS_VERSION) << c.what;
      EXPECT_EQ(app_pref_get8(PREF_VOLUME), c.kept ? 9 : 5) << c.what;
      if (!c.kept) {
        EXPECT_EQ(memcmp(&app_prefs, &app_prefs_defaults, APP_PREFS_SIZE), 0) << c.what;
        EXPECT_EQ(nvd_obj_get_size(0, 0), APP_PREFS_SIZE) << c.what << ": the defaults are stored";
      }
    }
  });
}

}  // namespace
