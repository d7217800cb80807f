// The image pipeline on the whole board: the recorder in preview with a
// test clip as the sensor's scene.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

#include "mw/cmd/mw_cmd_img.h"
#include "mw/img/calib_mgr.h"
#include "mw/img/calib_script.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_transit.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_lib.h"
#include "mw/vxp/vxp.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "platform/kernel/itron.h"
#include "support/factory_flash.h"

namespace imgboard {

constexpr uint32_t AV_WAIT = 0x30000000u | 1u << 31;

// The recorder in preview of the sensor's 1920 x 1080 mode at 30 frames a
// second (or of another video-input mode) with an encode picture of w x h,
// its 3A set up by the pipeline start the recorder asks for; the
// transition's result.
inline int enter_preview(uint16_t w = 1280, uint16_t h = 720, int32_t vin_mode = 1)
{
  using namespace mmgrtest;
  EXPECT_NE(storage_setup(), nullptr);
  int32_t id = 0xff;
  EXPECT_EQ(mw_dmf_register_ops(&mf_ops, &id), 0);
  EXPECT_EQ(VXP_config_dmf(0, 2, 0), 0);
  // The sensor's 1920 x 1080 mode at 30 frames a second.
  EXPECT_EQ(mw_rec_cmd(MW_REC_SET_VIN_MODE, mw_impl_ids.rec_inst[0], vin_mode), 0);
  EXPECT_EQ(VXP_rec_config_streams(1, VXP_MUX_MP4), 0);
  rec_enc_config_t cfg = {};
  cfg.type = 1;
  cfg.width = w;  // a smaller encode picture: less for the stand-in to compute
  cfg.height = h;
  EXPECT_EQ(VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg)), 0);
  // The recorder's way into preview starts the image pipeline (its
  // parameter application sets the 3A up).
  return mw_rec_transit(STM_READY, AV_WAIT);
}

// The still size of the encoder set to the raw capture's (the full
// readout): the configuration's result.
inline int raw_still_size()
{
  rec_enc_config_t cfg = {};
  cfg.type = 2;
  cfg.width = 2592;
  cfg.height = 1944;
  return VXP_rec_cmd(MW_REC_SET_ENCODER_CONFIG, mw_cmd_arg(&cfg));
}

// A raw capture (the full readout, or a w x h one) through the recorder
// written to a host file; false when there was none. Retried as the
// calibrations do: the recorder may refuse a request while it comes back
// from the last capture.
inline bool dump_raw(const std::string &path, uint32_t w = 2592, uint32_t h = 1944)
{
  const size_t PIXELS = size_t(w) * h;
  uint32_t cap[4] = {};
  for (int i = 0; i < 5 && cap[1] == 0; i++) {
    cap[0] = 0x40021u;
    if (mw_rec_cmd(MW_REC_RAW_CAPTURE, mw_cur_rec, int32_t(uintptr_t(cap))) < 0)
      cap[1] = 0;
    (void)dly_tsk(100);
  }
  if (cap[1] == 0)
    return false;
  FILE *f = fopen(path.c_str(), "wb");
  bool ok = f && fwrite(reinterpret_cast<const void *>(uintptr_t(cap[1])), 2, PIXELS, f) == PIXELS;
  if (f)
    fclose(f);
  return mw_rec_cmd(MW_REC_RAW_CAPTURE_END, mw_cur_rec, 0) >= 0 && ok;
}

// One line of the calibration script run through the manager: its text
// ("no parse" when the line is not a command) and its result in *rc.
inline std::string calib_line(const std::string &line, int *rc)
{
  calib_script_t c{};
  char out[160] = "";
  if (calib_parse_script(line.data(), line.size(), &c) != 0)
    return "no parse";
  *rc = calib_execute(&c, out, sizeof out);
  return out;
}

// Boots the card image with the clip as the sensor's scene and runs body
// on the board; after(result) runs while the stand-in still holds the last
// pictures, before the scene and the clip are taken away.
inline void on_board(const std::string &img, const std::string &clip, std::function<void()> body,
                     std::function<void(const sdsys::result &)> after, unsigned limit_s = 120)
{
  nand_chip_t *chip = nullptr;
  const sdsys::result &b = aiotest::boot(img, body, limit_s, [&] {
    chip = factory_flash::with_microcode();
    ASSERT_NE(chip, nullptr);
    nand_ctrl_model_set_chip(chip);
    EXPECT_EQ(dsp_model_set_sensor(clip.c_str()), 0);
  });
  after(b);
  dsp_model_scene_off();
  (void)dsp_model_set_sensor(nullptr);
  nand_ctrl_model_set_chip(nullptr);
  if (chip)
    nand_chip_close(chip);
}

}  // namespace imgboard
