// Recording presets: the container and the automatic bit rate by video mode.
#include "app/app_rec_presets.h"

#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/mw_dmf.h"
#include "mw/vxp/vxp.h"

namespace {

constexpr uint32_t PREF_QUALITY = 0x14;
constexpr uint32_t PREF_RATE_CONTROL = 0x13;
constexpr uint32_t PREF_MANUAL_RATE = 0x16;  // u16, 100 kbit/s steps

// Bit rate in tenths of Mbit/s for quality 0, 1, 2 by video mode.
struct rate_row {
  uint8_t q[3];
};
constexpr rate_row row_of(uint32_t mode)
{
  if (mode == 0)
    return {{40, 40, 40}};
  if ((mode >= 1 && mode <= 6) || (mode >= 16 && mode <= 21))
    return {{80, 60, 40}};
  if (mode >= 7 && mode <= 9)
    return {{60, 40, 30}};
  if (mode == 10 || mode == 22)
    return {{40, 30, 20}};
  if (mode == 11 || mode == 15 || mode == 23 || mode == 24)
    return {{7, 6, 5}};
  if (mode == 12)
    return {{60, 40, 40}};
  if (mode == 13)
    return {{40, 30, 30}};
  if (mode == 14)
    return {{20, 20, 20}};
  if (mode >= 25 && mode <= 27)
    return {{28, 24, 20}};
  return {{0, 0, 0}};
}

// Root descriptions: {type 0, top folder, sub-folder, free name, thumbnail
// folder}, strings as the media-file management takes them.
constexpr uint16_t DCIM[] = {'D', 'C', 'I', 'M', 0};
constexpr uint16_t MEDIA[] = {'M', 'E', 'D', 'I', 'A', 0};
constexpr uint16_t IMAGE[] = {'I', 'M', 'A', 'G', 'E', 0};
constexpr uint16_t SOUND[] = {'S', 'O', 'U', 'N', 'D', 0};
constexpr uint16_t VIDEO[] = {'V', 'I', 'D', 'E', 'O', 0};
constexpr uint16_t VEXI[] = {'V', 'E', 'X', 'I', 0};
constexpr uint16_t VEXS[] = {'V', 'E', 'X', 'S', 0};
constexpr uint16_t VEXV[] = {'V', 'E', 'X', 'V', 0};
constexpr uint16_t FILE_[] = {'F', 'I', 'L', 'E', 0};
constexpr uint16_t SMALL[] = {'S', 'M', 'A', 'L', 'L', 0};
constexpr uint16_t MISC[] = {'M', 'I', 'S', 'C', 0};
constexpr uint16_t PLIST[] = {'p', 'L', 'i', 's', 't', 0};
constexpr uint16_t PLS[] = {'p', 'l', 's', 0};

uint32_t w(const uint16_t *s) { return uint32_t(uintptr_t(s)); }

struct root_desc {
  int32_t root;
  uint32_t desc[5];
};

int configure(const root_desc *roots, int n)
{
  for (int i = 0; i < n; i++)
    (void)VXP_config_dmf(DMF_ID_DCF, roots[i].root, uint32_t(uintptr_t(roots[i].desc)));
  (void)VXP_plist_init(0, MISC, PLIST, PLS, 4);
  return 0;
}

}  // namespace

int app_dcf_layout1(void)
{
  static const root_desc ROOTS[] = {{0, {0, w(DCIM), w(MEDIA), w(VEXI), 0}},
                                    {1, {0, w(DCIM), w(MEDIA), w(VEXS), 0}},
                                    {2, {0, w(DCIM), w(MEDIA), w(VEXV), w(SMALL)}}};
  return configure(ROOTS, 3);
}

int app_dcf_layout2(void)
{
  static const root_desc ROOTS[] = {{3, {0, w(DCIM), w(MEDIA), w(FILE_), w(SMALL)}}};
  return configure(ROOTS, 1);
}

int app_dcf_layout3(void)
{
  static const root_desc ROOTS[] = {{0, {0, w(DCIM), w(IMAGE), w(VEXI), 0}},
                                    {1, {0, w(DCIM), w(SOUND), w(VEXS), 0}},
                                    {2, {0, w(DCIM), w(VIDEO), w(VEXV), w(SMALL)}}};
  return configure(ROOTS, 3);
}

int32_t app_rec_container(void) { return APP_CONTAINER_MP4; }

uint32_t app_auto_bitrate_tenths(uint32_t mode, uint32_t quality)
{
  return row_of(mode).q[quality < 3 ? quality : 0];
}

int app_rc_qmode_selector(void)
{
  uint32_t bps;
  if (app_pref_get8(PREF_RATE_CONTROL) == 1) {
    bps = uint32_t(app_pref_get16(PREF_MANUAL_RATE)) * 100000u;
  } else {
    bps = app_auto_bitrate_tenths(app_pref_get32(PREF_MODE), app_pref_get8(PREF_QUALITY)) * 100000u;
    if (bps == 0)
      bps = 4000000;
    printk("app_rc_qmode_selector ==> CBR %d.%d Mbps", int(bps / 1000000), int(bps / 100000 % 10));
  }
  sys_status.rec_bitrate = uint8_t(bps / 1000000);
  sys_status.rec_bitrate_tenths = uint8_t(bps / 100000 % 10);
  return 0;
}
