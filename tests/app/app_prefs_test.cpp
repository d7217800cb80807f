// Preferences in the non-volatile store of the board's NAND: a stored
// record is taken only when it is the 528-byte record of this version
// without the reset mark; anything else is replaced by the defaults, saved
// and read back.
#include <string.h>

#include "app/app_prefs.h"
#include "comsvc/idc/idc.h"
#include "app/app_sys.h"
#include "app_store_fixture.h"
#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"

using namespace nandtest;

namespace {

// Drives the preference load and the factory reset against a real object store on a simulated NAND
// chip, with object (0, 0) as the meeting point. Each test erases that object, optionally saves a
// record there itself, calls the code under test, then compares three things: the record in
// app_prefs, the stored object and the status in sys_status. The chip has to be made before run
// starts, since the store calls happen inside it.
class AppPrefs : public apptest::AppStoreTest {};

// Starts from the defaults so that a record differs from a good one only in what the caller asks
// for. The version is written low byte first and without a size check, so size must reach past
// PREF_VERSION + 1; the reset mark and volume are skipped when the record is too short to hold
// them.
std::vector<uint8_t> record(uint32_t size, uint16_t version, uint32_t reset_mark, uint8_t volume)
{
  std::vector<uint8_t> r(size, 0);
  memcpy(r.data(), app_prefs_defaults.b, size < APP_PREFS_SIZE ? size : APP_PREFS_SIZE);
  // With size 1024 the first 528 bytes form a valid record and the rest is 0xab, so nothing but
  // the item's length gives a reason to refuse it.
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
  // Every refused row with a stored item departs from the good record in one respect, which ties a
  // failure to one check.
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
      // All cases share one run, so both structures are filled with junk first; values left by the
      // previous case could otherwise pass for a successful load.
      memset(&sys_status, 0x5a, sizeof sys_status);
      memset(&app_prefs, 0x5a, sizeof app_prefs);
      EXPECT_EQ(app_prefs_load(), 0) << c.what;
      EXPECT_EQ(sys_status.prefs, &app_prefs) << c.what;
      EXPECT_EQ(sys_status.storage, 0) << c.what << ": the status record is cleared and no more";
      EXPECT_EQ(app_pref_get16(PREF_VERSION), APP_PREFS_VERSION) << c.what;
      // Volume tells the two outcomes apart: 9 was put in the stored record, 5 is the default.
      EXPECT_EQ(app_pref_get8(PREF_VOLUME), c.kept ? 9 : 5) << c.what;
      if (!c.kept) {
        EXPECT_EQ(memcmp(&app_prefs, &app_prefs_defaults, APP_PREFS_SIZE), 0) << c.what;
        // The size shows the replacement too: after the 1024-byte or 100-byte item the object must
        // be 528 bytes long.
        EXPECT_EQ(nvd_obj_get_size(0, 0), APP_PREFS_SIZE) << c.what << ": the defaults are stored";
      }
    }
  });
}

// Literal bytes are used here because a comparison with app_prefs_defaults would still pass if
// that table were changed by mistake.
TEST_F(AppPrefs, AFreshStoreGetsTheFactoryDefaultsByteForByte)
{
  // The record's defaults: the fields this firmware uses, the image tuning
  // bytes 0x18-0x34 and three further bytes; all else 0.
  uint8_t want[APP_PREFS_SIZE] = {};
  const struct {
    uint32_t off;
    uint8_t v;
  } set[] = {{0x00, 0x17}, {0x07, 1}, {0x0c, 2}, {0x15, 1},    {0x16, 0x96}, {0x37, 1},    {0x3b, 2},
             {0x4c, 5},    {0x50, 2}, {0x58, 1}, {0x60, 0x41}, {0x61, 0x41}, {0x62, 0x7d}, {0x66, 6}};
  const uint8_t tuning[] = {0x32, 0x32, 0x32, 0x60, 0x32, 0x01, 0x04, 0x20, 0x80, 0x00,
                            0x00, 0x02, 0x40, 0x6e, 0xaa, 0xd2, 0x06, 0x06, 0x08, 0x08,
                            0x32, 0x32, 0x2d, 0x28, 0x08, 0x20, 0x27, 0x2e, 0x36};
  // The 29 bytes fill 0x18 to 0x34, and no entry of set falls in that range, so the order of the
  // two steps does not matter.
  memcpy(want + 0x18, tuning, sizeof tuning);
  for (const auto &e : set)
    want[e.off] = e.v;
  make_chip(nand_chip_board_geom);
  run([&] {
    (void)nvd_obj_erase(0, 0);
    ASSERT_EQ(app_prefs_load(), 0);
    for (uint32_t i = 0; i < APP_PREFS_SIZE; i++)
      EXPECT_EQ(app_prefs.b[i], want[i]) << "byte 0x" << std::hex << i;
    EXPECT_EQ(app_pref_get8(PREF_GOP_KIND), 1) << "the simple GOP";
  });
}

}  // namespace

namespace {

// The set-up menu's factory reset over a record of the user's own: the
// store holds the defaults afterwards, the record the defaults with the
// image flag kept and the factory's choices.
TEST_F(AppPrefs, TheFactoryResetStoresTheDefaultsAndSetsTheFactoryChoices)
{
  std::vector<uint8_t> stored(APP_PREFS_SIZE, 0);
  app_prefs_t after{};
  sys_status_t status{};
  make_chip(nand_chip_board_geom);
  run([&] {
    ASSERT_EQ(idc_init(), 0);
    (void)nvd_obj_erase(0, 0);
    app_prefs = app_prefs_defaults;
    // The image flag is the one value set here that must survive; the others differ from what the
    // reset should leave, such as volume 3 against 10, so an untouched field fails.
    app_pref_set8(PREF_IMAGE_FLAG, 0);
    app_pref_set8(PREF_VOLUME, 3);
    app_pref_set8(PREF_LANGUAGE, 1);
    app_pref_set8(PREF_ISO, 7);
    app_pref_set8(PREF_WHITE_BALANCE, 2);
    app_pref_set16(PREF_EXPOSURE, 9);
    app_pref_set32(PREF_SHOCK_Y, 8);
    ASSERT_EQ(nvd_obj_save(0, 0, app_prefs.b, APP_PREFS_SIZE), 0);
    // Non-zero seeds make the clearing of the status visible.
    sys_status.self_timer = 3;
    sys_status.rec_counter[0] = 11;
    ASSERT_EQ(app_prefs_factory_reset(), 0);
    // Reads the store directly, since app_prefs alone cannot show what was saved.
    ASSERT_EQ(nvd_obj_load(0, 0, stored.data(), APP_PREFS_SIZE), 0);
    after = app_prefs;
    status = sys_status;
  });
  // The factory choices are not in the store at this point: volume is 5 there but 10 in app_prefs.
  EXPECT_EQ(memcmp(stored.data(), app_prefs_defaults.b, APP_PREFS_SIZE), 0) << "the store holds the defaults";
  const struct {
    uint32_t off, bytes, value;
  } rows[] = {
      {PREF_IMAGE_FLAG, 1, 0},
      {PREF_LANGUAGE, 1, 5},
      {PREF_BW_LEVEL, 1, 6},
      {PREF_USB_AUTO_CAMERA, 1, 1},
      {PREF_USB_LOSS_OFF, 1, 5},
      {PREF_PANEL_FLIP, 1, 1},
      {PREF_SCREEN_SAVER, 1, 15},
      {PREF_SPEED_UNIT, 1, 1},
      {PREF_VOLUME, 1, 10},
      {PREF_COLOUR_MODE, 1, 0},
      {PREF_REC_QUALITY, 1, 0},
      {PREF_PHOTO_QUALITY, 1, 0},
      {PREF_DATE_FORMAT, 1, 1},
      {PREF_RESET_0X8D, 1, 0},
      {PREF_LOOP_SEGMENT, 1, 1},
      {PREF_MOTION_SENS, 1, 0},
      {PREF_MOTION_POSTREC, 1, 0},
      {PREF_GPS, 1, 1},
      {PREF_TIME_ZONE, 1, 4},
      {PREF_DATE_OVERLAY, 1, 1},
      {PREF_GPS_STAMP, 1, 1},
      {PREF_SPEED_LIMIT, 2, 999},
      {PREF_SHOCK_Y, 4, 0},
      {PREF_SHOCK_Z, 4, 0},
      {PREF_SHOCK_X, 4, 0},
      {PREF_ALARM, 1, 0},
      {PREF_MIC, 1, 0},
      {PREF_ISO, 1, 0},
      {PREF_WHITE_BALANCE, 1, 0},
      {PREF_EXPOSURE, 2, 6},
      {PREF_LIGHT, 1, 0},
  };
  for (const auto &r : rows) {
    uint32_t v = 0;
    // Copies one, two or four bytes into a zeroed word, which gives the value on a little-endian
    // host: 999 is stored as e7 03.
    memcpy(&v, after.b + r.off, r.bytes);
    EXPECT_EQ(v, r.value) << "preference 0x" << std::hex << r.off;
  }
  EXPECT_EQ(status.exposure_index, 6) << "from the record";
  EXPECT_EQ(status.self_timer, 0);
  EXPECT_EQ(status.rec_counter[0], 0u);
}

}  // namespace
