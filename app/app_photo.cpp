// Photo quality control and the remaining-shot count.
#include "app/app_photo.h"

#include "app/app_prec.h"
#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"

namespace {

// Estimates how many photos still fit and sets up each capture. The photo size gives a size per
// picture from a table, the free space above the reserve is divided by it, and the result is kept
// in the preferences, where app_photo_capture_quality takes one off per call.
constexpr uint32_t PREF_CAPTURE_NUMBER = 0x54;
constexpr uint32_t PREF_REMAINING = 0x80, PREF_ESTIMATE = 0x88;
constexpr uint8_t QUALITY_AUTO = 3;
constexpr int32_t QUALITY_OF_MODE[3] = {95, 90, 80};
constexpr int32_t JPEG_QUALITY_AUTO = 0xff;

struct size_row {
  uint32_t width, height;  // height 0: any
  uint32_t kb;
};
// The first match wins, so a row with a height must precede its width's height-0 row: 2592x1728
// gives 1458, 2592x1944 gives 1640. A 1280x960 picture matches no row and gets OTHER_KB.
constexpr size_row ESTIMATES[] = {
    {320, 0, 384},    {352, 0, 384},      {640, 0, 384},     {720, 0, 384},      {848, 0, 384},
    {1280, 720, 384}, {1280, 800, 384},   {1280, 1024, 512}, {1440, 0, 512},     {1920, 0, 768},
    {2112, 0, 768},   {2592, 1728, 1458}, {2592, 0, 1640},   {2880, 1620, 1458}, {2880, 0, 1926},
    {3200, 0, 2500},  {3456, 0, 2970},    {3488, 0, 2970},   {3664, 0, 3440},    {4000, 0, 3910},
    {4224, 0, 4150},
};
constexpr uint32_t OTHER_KB = 1024;

}  // namespace

uint32_t app_photo_estimate_kb(uint32_t width, uint32_t height)
{
  for (const size_row &r : ESTIMATES)
    if (r.width == width && (r.height == 0 || r.height == height))
      return r.kb;
  return OTHER_KB;
}

uint32_t app_photo_shots(int32_t free_kb, uint32_t estimate_kb)
{
  // Tested while signed, so the subtraction below stays positive: 50000 KB free at 3910 KB each
  // gives 37712 / 3910 = 9.
  if (free_kb <= APP_PHOTO_RESERVE_KB || estimate_kb == 0)
    return 0;
  return uint32_t(free_kb - APP_PHOTO_RESERVE_KB) / estimate_kb;
}

int app_set_photo_quality_control(void)
{
  uint32_t est = app_photo_estimate_kb(APP_PHOTO_WIDTH, APP_PHOTO_HEIGHT);
  // An unchanged estimate in automatic mode keeps the stored count.
  if (app_pref_get8(PREF_PHOTO_QUALITY) == QUALITY_AUTO && app_pref_get16(PREF_ESTIMATE) == est)
    return 0;
  app_pref_set16(PREF_ESTIMATE, uint16_t(est));
  app_pref_set32(PREF_REMAINING, app_photo_shots(app_free_space(), est));
  return 0;
}

int app_remaining_shots(uint32_t *n)
{
  uint32_t shots = app_photo_shots(app_free_space(),
                                   app_photo_estimate_kb(APP_PHOTO_WIDTH, APP_PHOTO_HEIGHT));
  app_pref_set32(PREF_REMAINING, shots);
  if (n)
    *n = shots;
  return 0;
}

int app_capture_number(void)
{
  uint8_t c = app_pref_get8(PREF_CAPTURE_NUMBER);
  // 0, 1 and 2 give 1, 2 and 3; a larger value gives 1.
  int n = c <= 2 ? c + 1 : 1;
  printk("Set capture number %d", n);
  return n;
}

int app_photo_capture_quality(void)
{
  uint8_t mode = app_pref_get8(PREF_PHOTO_QUALITY);
  int32_t q = mode < 3 ? QUALITY_OF_MODE[mode] : JPEG_QUALITY_AUTO;
  (void)mw_rec_cmd(MW_REC_SET_JPEG_QUALITY, mw_impl_ids.rec_inst[1], q);
  uint32_t left = app_pref_get32(PREF_REMAINING);
  // Stops at 0 instead of wrapping.
  app_pref_set32(PREF_REMAINING, left ? left - 1 : 0);
  return 0;
}
