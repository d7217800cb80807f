// The GUI board tests' set-up on a booted board: a card for the saved OSD
// bitmaps, the LCD's OSD with a palette and the GUI's resources and
// layouts, and the uniform grey picture the snapshots show under the OSD.
// Each step answers "" when it went, else what failed.
#pragma once

#include <string.h>

#include <string>

#include "fio/romfs/romfs.h"
#include "iav/vout/dsp_vout.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "system/sd_fixture.h"
#include "ui/gui_res.h"
#include "ui/layouts/layouts.h"

namespace guiboard {

constexpr int SCR_W = 320, SCR_H = 240;

// A FAT16 card image of 64 MB.
struct card {
  std::string img = sdsys::make_card("64M", "-F 16");
  sdcard_config_t cfg{};
  card()
  {
    cfg.kind = SDCARD_SDSC;
    cfg.image = img.c_str();
  }
};

inline std::string fail(const char *what, int rc) { return std::string(what) + ": " + std::to_string(rc); }

// The grey picture (luma 100, neutral chroma) under the LCD's OSD, blended
// at full strength.
inline std::string grey_under_osd()
{
  void *grey = nullptr;
  if (int rc = mw_mpl_get(MW_POOL_HEAP, &grey, nullptr, 2 * SCR_W); rc != 0)
    return fail("picture buffer", rc);
  memset(grey, 100, SCR_W);
  memset(static_cast<uint8_t *>(grey) + SCR_W, 128, SCR_W);
  const uint32_t image[3] = {uint32_t(mw_cmd_arg(grey)), uint32_t(mw_cmd_arg(grey)) + SCR_W, SCR_W};
  if (int rc = dsp_set_vout_default_image(image, 1); rc != 0)
    return fail("default picture", rc);
  if (int rc = mw_display_cmd(MW_DISP_SET_BLEND, 0, 15); rc != 0)
    return fail("blend", rc);
  return "";
}

// After the card's insertion (when with_card), the ROMFS and the
// middleware: the LCD's OSD with the palette (rgb and val, 256 entries
// each), the fonts, strings and bitmaps of the ROMFS and the compiled
// layouts. Software scaling off, or on with the panel's size as the largest
// OSD (the layout buffer is kept, the OSD is the panel's).
inline std::string start_gui(bool with_card, const uint8_t *rgb, const uint8_t *val, bool scaled)
{
  if (with_card && !sdsys::wait_event(0, SCARDMGR_EV_INSERT))
    return "no card";
  if (!sdsys::wait_until([] { return romfs_is_init() != 0; }, 5000))
    return "no ROMFS";
  if (!sdsys::wait_mw_started())
    return "no middleware";
  const vout_dev_cfg_t lcd = {VOUT_DEV_LCD, 0, 0, 0};
  int rc;
  if ((rc = mw_resource_cmd(MW_RES_DSP_MODE, 0, 0)) != 0)
    return fail("DSP mode", rc);
  if ((rc = mw_disp_cmd_set_palette(rgb, val)) != 0)
    return fail("palette", rc);
  if ((rc = mw_disp_cmd_config(0, &lcd)) != 0)
    return fail("LCD", rc);
  if ((rc = mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3)) != 0)
    return fail("OSD layer", rc);
  if ((rc = gobj_load_fonts_rom()) != 0 || (rc = gobj_load_strings_rom()) != 0 ||
      (rc = gobj_load_bitmaps_rom()) != 0)
    return fail("resources", rc);
  if ((rc = mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_SW_SCALER), scaled ? 1 : 0)) != 0)
    return fail("software scaling", rc);
  if (scaled && ((rc = mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_MAX_WIDTH), SCR_W)) != 0 ||
                 (rc = mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_MAX_HEIGHT), SCR_H)) != 0))
    return fail("largest OSD", rc);
  if ((rc = gui_layouts_install()) != 0)
    return fail("layouts", rc);
  return "";
}

}  // namespace guiboard
