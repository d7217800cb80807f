// "t img" options of exposure, raw capture and calibration: the sensor's
// gain index, fine gain and shutter (with raw captures along a sweep), the
// manual exposure, raw dumps and the raw re-processing, the black level and
// its stored calibration, the anti-flicker algorithm, the image DSP's
// filters, the vignette compensation, the white-balance calibration, the
// strobe, and the private EXIF data of a picture on the card; face
// detection, the DSP's bad-frame detection and its memory profile as far
// as the system has them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/boot/dsp_boot.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/img/aaa.h"
#include "mw/img/calib_mgr.h"
#include "mw/img/img_black.h"
#include "mw/img/img_colour.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_filters.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_pipe.h"
#include "mw/img/img_raw_dump.h"
#include "mw/img/img_sensor.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/img/img_vignette.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/tcmd_img.h"

namespace timg {

namespace {

// Parses and runs the exposure, raw capture and calibration options of the shell's "t img" test
// command. In argv, index 0 is the command, index 1 the option, and the option's values start at
// index 2. The handlers check these values first, print usage text and return -1 for bad ones, and
// then call the sensor driver, the image manager or the calibration store. The two sweep options
// share run_sweep and the two manual exposure options share manual_exposure; both switch auto
// exposure off before they set shutter or gain, since a running AE could replace the values.
constexpr int AGC_INDEX_MAX = 161;
// The usage texts repeat these limits as plain numbers, so a change here needs the texts changed
// as well.
constexpr int SHUTTER_MIN = 1, SHUTTER_MAX = 511;
constexpr int FINE_GAIN_MAX = 5954;  // milli-EV of the sensor's highest gain
constexpr int RAW_FRAMES_MAX = 100;
// Site numbers in the calibration store; the same number has to be used to find an area and to
// save or reset it.
constexpr uint32_t CAL_SITE_WB = 8, CAL_SITE_BLC = 10;
constexpr uint32_t TAG_MAKERNOTE = 0x927c;
// Caps both the pool buffer and the dump: a longer maker note is shown up to its first 65536
// bytes.
constexpr uint32_t EXIF_NOTE_MAX = 64 * 1024;

// atoi gives 0 for text without digits and reports no error, so callers rely on is_number to
// refuse such text.
int num(const char *s) { return atoi(s); }

// The arguments from index first on are all numbers.
bool numbers(int argc, char **argv, int first)
{
  // The empty string is tested on its own because is_number accepts it. With first at or past argc
  // there is nothing to check and the result is true.
  for (int i = first; i < argc; i++)
    if (!*argv[i] || !is_number(argv[i]))
      return false;
  return true;
}

int video_raw_capture() { return mw_sensor_img_cmd(MW_IMG_SENSOR_VIDEO_RAW_CAPTURE, 0, 0); }

// A sweep of a sensor setting: v1 alone sets it; v1 v2 sets v1 and takes
// one video raw capture; v1 < v2 with a step takes a capture at every
// step from v1 to v2. The captures counted as they go.
struct sweep {
  // Inclusive bounds of the setting and of the step; the step bounds apply to the three-value
  // form.
  int lo, hi, step_lo, step_hi;
  // Applies one value; a result other than 0 ends the sweep.
  int (*set)(int v);
  // Name of the setting in the refusal messages.
  const char *what;
};

// Tells the three forms apart by argc: 3 sets, 4 sets and captures once, 5 sweeps. Returns -1 for
// refused arguments, otherwise 0 or the failure that stopped it.
int run_sweep(vexsh_job_t *job, int argc, char **argv, const sweep &s,
              void (*usage)(vexsh_job_t *, const char *))
{
  // wants_help also covers a missing value, so argv[2] exists once this block is passed.
  if (wants_help(argc, argv) || argc > 5 || !numbers(argc, argv, 2)) {
    if (!wants_help(argc, argv))
      vexsh_printf(job, "invalid input value\n");
    usage(job, argv[0]);
    return -1;
  }
  // A missing second value defaults to v1, so the range test below works for one value as well as
  // for two.
  int v1 = num(argv[2]), v2 = argc > 3 ? num(argv[3]) : v1, step = argc > 4 ? num(argv[4]) : 0;
  bool ok = v1 >= s.lo && v1 <= s.hi && v2 >= s.lo && v2 <= s.hi;
  // The lower step bound is above zero in both sweeps, which is what makes the loop below come to
  // an end.
  if (argc == 5)
    ok = ok && v1 < v2 && step >= s.step_lo && step <= s.step_hi;
  if (!ok) {
    vexsh_printf(job, "invalid input value\n");
    usage(job, argv[0]);
    return -1;
  }
  // Done after the arguments have passed, so a mistyped command leaves auto exposure as it was. It
  // is not switched back on here.
  ae_off();
  if (argc == 3) {
    int rc = s.set(v1);
    if (rc != 0)
      vexsh_printf(job, "the sensor refused %s %d\n", s.what, v1);
    return rc;
  }
  int count = 0, rc = 0;
  // With two values the second is range-checked but last stays v1, so the loop runs once. With a
  // step, v2 is a limit that need not be hit: 0 10 4 captures at 0, 4 and 8, because 12 is past
  // 10.
  int last = argc == 5 ? v2 : v1;
  for (int v = v1; v <= last && rc == 0; v += argc == 5 ? step : 1) {
    if (s.set(v) != 0) {
      vexsh_printf(job, "the sensor refused %s %d\n", s.what, v);
      return -1;
    }
    (void)dly_tsk(200);  // the setting reaches a whole frame
    // A failed capture ends the loop through its condition, so count holds the captures that
    // succeeded.
    rc = video_raw_capture();
    if (rc == 0)
      vexsh_printf(job, "video raw capture count = %d\n", ++count);
  }
  return rc;
}

void agcidx_usage(vexsh_job_t *job, const char *n)
{
  vexsh_printf(
      job,
      "Usage: t %s -agcidx [idx]:\tset the sensor gain index\n"
      "       t %s -agcidx [idx] [idx]:\tset it and take one video raw capture\n"
      "       t %s -agcidx [idx1] [idx2] [step]:\ta video raw capture at every step from idx1 to idx2\n"
      "                  idx = 0 ... 161, step = 1 ... 10\n\n",
      n, n, n);
}

void sht_cc_usage(vexsh_job_t *job, const char *n)
{
  vexsh_printf(
      job,
      "Usage: t %s -sht_cc [sht]:\tset the electronic shutter (0 dB gain)\n"
      "       t %s -sht_cc [sht] [sht]:\tset it and take one video raw capture\n"
      "       t %s -sht_cc [sht1] [sht2] [step]:\ta video raw capture at every step from sht1 to sht2\n"
      "                  sht = 1 ... 511, step = 2 ... 50\n\n",
      n, n, n);
}

int set_agc_index(int v) { return ov5653_set_agc_index(uint32_t(v)); }

// The gain goes to 0 dB first so that the shutter alone varies the exposure. If the sensor refuses
// the gain, the shutter stays untouched.
int set_shutter_0db(int v)
{
  if (ov5653_set_agc_db(0) != 0)
    return -1;
  return img_sensor_exposure_refresh(uint16_t(v));
}

// The raw dump of a mode (0 video, 1 still) through the sensor image manager.
int raw_dump(int still)
{
  return mw_sensor_img_cmd(still ? MW_IMG_SENSOR_CMD814 : MW_IMG_SENSOR_VIDEO_RAW_CAPTURE, 0, 0);
}

// -me / -mepraw: mode v or 0 video, s or 1 still; -1 for another.
int me_mode(const char *m)
{
  if (!strcmp(m, "v") || !strcmp(m, "0"))
    return 0;
  if (!strcmp(m, "s") || !strcmp(m, "1"))
    return 1;
  return -1;
}

void me_usage(vexsh_job_t *job, const char *n, const char *opt)
{
  // opt[3] tells the two options apart: it is the terminating NUL of "-me" but the 'p' of
  // "-mepraw", so the longer text appears for the raw variant.
  vexsh_printf(job,
               "Usage: t %s %s [mode] [shutter_idx] [agc_idx]:\tmanual exposure%s\n"
               "                  mode = v|0: video, s|1: still\n"
               "                  shutter_idx = 1 ... 511, agc_idx = 0 ... 161\n\n",
               n, opt, opt[3] ? " and a raw capture" : "");
}

// The manual exposure of a mode from the driver's shutter and gain
// indexes: 0, or -1 for a mode or index the option refuses.
int manual_exposure(vexsh_job_t *job, int argc, char **argv, bool raw)
{
  const char *opt = raw ? "-mepraw" : "-me";
  // The number check starts at index 3 because argv[2] may be the letter v or s, which me_mode
  // judges.
  if (wants_help(argc, argv) || argc != 5 || !numbers(argc, argv, 3)) {
    me_usage(job, argv[0], opt);
    return -1;
  }
  int mode = me_mode(argv[2]);
  if (mode < 0) {
    vexsh_printf(job, "Error: Undefined mode\n");
    return -1;
  }
  int sht = num(argv[3]), agc = num(argv[4]);
  if (sht < SHUTTER_MIN || sht > SHUTTER_MAX || agc < 0 || agc > AGC_INDEX_MAX) {
    vexsh_printf(job, "invalid input value\n");
    me_usage(job, argv[0], opt);
    return -1;
  }
  // The braces zero the fields that are not set below, so the image manager gets no stack
  // leftovers.
  img_ae_info_t e{};
  e.shutter_index = uint16_t(sht);
  e.agc_index = uint16_t(agc);
  e.dgain = 1024;
  ae_off();
  img_set_manual_exposure(mode ? uint8_t(IMG_MODE_STILL) : uint8_t(IMG_MODE_VIDEO), &e);
  // Both modes hand the exposure to the image manager, but video also programs the sensor at once.
  // The shutter goes first, and a refused shutter skips the gain.
  if (mode == 0 && (img_sensor_exposure_refresh(uint16_t(sht)) != 0 || set_agc_index(agc) != 0)) {
    vexsh_printf(job, "the sensor refused shutter %d, gain index %d\n", sht, agc);
    return -1;
  }
  vexsh_printf(job, "%s manual exposure: shutter %d, agc %d\n", mode ? "still" : "video", sht, agc);
  if (!raw)
    return 0;
  (void)dly_tsk(200);
  // mode is 0 or 1 at this point, the numbering raw_dump expects, and the dump's result becomes
  // the option's result.
  return raw_dump(mode);
}

}  // namespace

int opt_agcidx(vexsh_job_t *job, int argc, char **argv)
{
  static const sweep s = {0, AGC_INDEX_MAX, 1, 10, set_agc_index, "gain index"};
  return run_sweep(job, argc, argv, s, agcidx_usage);
}

int opt_sht_cc(vexsh_job_t *job, int argc, char **argv)
{
  // The step starts at 2 here, so "-sht_cc 1 5 1" is refused while "-agcidx 1 5 1" runs.
  static const sweep s = {SHUTTER_MIN, SHUTTER_MAX, 2, 50, set_shutter_0db, "shutter"};
  return run_sweep(job, argc, argv, s, sht_cc_usage);
}

int opt_fagc(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  auto usage = [&] {
    vexsh_printf(job,
                 "Usage: t %s -agc:           get the current fine gain of sensor\n"
                 "       t %s -agc range:     get the min/max fine gain value\n"
                 "       t %s -agc [idx]:     set the current fine gain of sensor\n"
                 "                  idx = [min index] ... [max index]\n\n",
                 n, n, n);
  };
  // A call without a value is a valid read here, so wants_help, which is true for it, does not
  // fit; "--help" is compared by hand below.
  if (argc < 3) {
    vexsh_printf(job, "the current fine gain of sensor: %d\n", int(ov5653_state.gain_ev));
    return 0;
  }
  if (!strcmp(argv[2], "--help") || argc > 3) {
    usage();
    return -1;
  }
  if (!strcmp(argv[2], "range")) {
    vexsh_printf(job, "the fine gain range is [%d ~ %d]\n", 0, FINE_GAIN_MAX);
    return 0;
  }
  // The conversion runs before the text is checked. Text that is not a number is refused by the
  // condition below whatever v became.
  int v = num(argv[2]);
  if (!*argv[2] || !is_number(argv[2]) || v < 0 || v > FINE_GAIN_MAX) {
    vexsh_printf(job, "invalid input index value\n");
    usage();
    return -1;
  }
  ae_off();
  return ov5653_set_fine_gain(uint32_t(v));
}

int opt_me(vexsh_job_t *job, int argc, char **argv) { return manual_exposure(job, argc, argv, false); }

int opt_mepraw(vexsh_job_t *job, int argc, char **argv) { return manual_exposure(job, argc, argv, true); }

// Raw dumps of num frames with the stabiliser stopped around them.
int opt_raw(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  // The values are read only with exactly four arguments. mode becomes -1 when either of them is
  // not a number, so a malformed frame count is refused through mode too.
  int mode = argc == 4 && numbers(argc, argv, 2) ? num(argv[2]) : -1, frames = argc == 4 ? num(argv[3]) : 0;
  if (wants_help(argc, argv) || (mode != 0 && mode != 1) || frames < 1 || frames > RAW_FRAMES_MAX) {
    if (!wants_help(argc, argv))
      vexsh_printf(job, "invalid input value\n");
    vexsh_printf(job,
                 "Usage: t %s -raw [mode] [num]:\tvideo or still raw capture to the card\n"
                 "                  mode = 0: video, 1: still, num = 1 ... 100\n\n",
                 n);
    return -1;
  }
  // The state is taken before the stabiliser is stopped, so that it is started again below only if
  // it was active.
  bool eis = img_eis_get_state() != 0;
  if (eis)
    (void)img_eis_disable();
  int rc = 0, done = 0;
  // The first failed dump ends the loop, but not the function: the stabiliser is still restored
  // below and rc keeps the failure.
  for (int i = 0; i < frames && rc == 0; i++) {
    rc = raw_dump(mode);
    if (rc == 0)
      vexsh_printf(job, "%s raw capture count = %d\n", mode ? "still" : "video", ++done);
  }
  // Starting depends on a successful enable. The outcome does not alter rc, which reports the
  // dumps.
  if (eis && img_eis_enable() == 0)
    (void)img_eis_start();
  return rc;
}

// The raw file re-processed with the image settings in force.
int opt_raw_enc(vexsh_job_t *job, int argc, char **argv)
{
  static const char PATH[] = "D:\\FILE0001.raw";
  if (argc != 2) {
    vexsh_printf(job, "Usage: t %s -raw_enc:\tencode the raw file %s\n", argv[0], PATH);
    return -1;
  }
  // The request ends right after the path and its terminating NUL. Being static, the buffer keeps
  // the bytes of the previous run, so it is cleared before it is filled.
  static uint8_t req[IMG_RAW_REQ_PATH + sizeof PATH];
  memset(req, 0, sizeof req);
  // The offsets are a fixed layout: the window at 0 to 19, three white-balance gains as
  // little-endian 16-bit values at 20, 22 and 24, the colour matrix from 26, the RGB to YUV matrix
  // from 44, the noise filter from 68, the sharpness from 78, the variant byte at 89 and the gamma
  // table from 90. A block that grew would run into its neighbour.
  memcpy(req, img_config.window, 20);
  uint32_t g[3] = {};
  img_last_wb_gain(g);
  for (int i = 0; i < 3; i++)
    put_le16(req + 20 + 2 * i, uint16_t(g[i]));
  (void)img_get_color_matrix(IMG_MODE_STILL, req + 26);
  (void)img_get_rgb_to_yuv_matrix(IMG_MODE_STILL, req + 44);
  (void)img_get_cfa_noise_filter(req + 68);
  (void)img_get_luma_sharpness(req + 78);
  req[89] = img_param.still_variant;
  (void)img_get_gamma_table(IMG_MODE_STILL, req + 90);
  memcpy(req + IMG_RAW_REQ_PATH, PATH, sizeof PATH);
  int rc = mw_sensor_img_cmd(MW_IMG_SENSOR_CMD84B, mw_cmd_arg(req), 0);
  vexsh_printf(job, "raw encode of %s: %s\n", PATH, rc == 0 ? "done" : "failed");
  return rc;
}

int opt_blc(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  if (argc == 2) {
    int16_t b[4] = {};
    (void)img_get_black_level(b);
    vexsh_printf(job, "current black level: %d %d %d %d\n", b[0], b[1], b[2], b[3]);
    return 0;
  }
  const char *a = argv[2];
  if (argc == 3 && !strcmp(a, "cal_rd")) {
    // Points at the calibration store's area for the site; null means that there is none to read.
    const uint8_t *area = calib_site_area(CAL_SITE_BLC);
    if (area == nullptr) {
      vexsh_printf(job, "no calibration store\n");
      return -1;
    }
    int16_t m[IMG_BLC_LEVELS];
    // Copied into an int16_t array so that the values can be read whatever the alignment of the
    // byte area.
    memcpy(m, area, sizeof m);
    vexsh_printf(job, "============= bl info stored in NAND============\n");
    for (int s = 0; s < 2; s++) {
      // The video levels start at index 0 and the still ones at IMG_BLC_STILL_AT; ten of each are
      // printed.
      const int16_t *v = m + s * IMG_BLC_STILL_AT;
      vexsh_printf(job, "%s %d %d %d %d %d %d %d %d %d %d\n", s ? "still:" : "video:", v[0], v[1], v[2], v[3],
                   v[4], v[5], v[6], v[7], v[8], v[9]);
    }
    return 0;
  }
  if (argc == 3 && !strcmp(a, "cal_rst")) {
    int rc = calib_reset(CAL_SITE_BLC);
    vexsh_printf(job, "reset the stored black level: %s\n", rc == 0 ? "done" : "failed");
    return rc;
  }
  // One number goes to the four channels alike, and a leading minus is accepted: "-blc -64" passes
  // {-64, -64, -64, -64}.
  if (argc == 3 && *a && is_number(a)) {
    int16_t v = int16_t(num(a));
    const int16_t four[4] = {v, v, v, v};
    return img_set_black_level(four);
  }
  // A request for help arrives here as well; it skips the error message but still returns -1.
  if (strcmp(a, "--help"))
    vexsh_printf(job, "invalid input value\n");
  vexsh_printf(job,
               "Usage: t %s -blc:           get the current black level\n"
               "       t %s -blc [val]:     set the black level of the four channels\n"
               "       t %s -blc cal_rd:    show the black level calibration stored in NAND\n"
               "       t %s -blc cal_rst:   reset the stored black level calibration\n\n",
               n, n, n, n);
  return -1;
}

int opt_flicker(vexsh_job_t *job, int argc, char **argv)
{
  // A missing, extra or non-numeric argument turns into -1, so the single range test below covers
  // bad form and bad value.
  int mode = argc == 3 && *argv[2] && is_number(argv[2]) ? num(argv[2]) : -1;
  if (mode < 0 || mode > 2) {
    vexsh_printf(job,
                 "Usage: t %s -flicker [mode]: set antiflicker algorithm\n                 mode = [0..2]\n\n",
                 argv[0]);
    return -1;
  }
  (void)aaa_set_flash_mode(uint8_t(mode));
  // Prints the status variable after the call rather than echoing the requested mode, because the
  // call's own result is dropped.
  vexsh_printf(job, "img_flicker_status = %d\n", int(img_flicker_status));
  return 0;
}

int opt_idsp(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: t %s -idsp:\tshow the image DSP filter settings\n", argv[0]);
    return -1;
  }
  // Zeroed because the getters' results are not checked, so a getter that fills nothing leaves a
  // defined value to print. The sizes 10 and 11 match the room opt_raw_enc leaves for the same two
  // getters, 68 to 77 and 78 to 88.
  uint8_t cfa[10] = {}, sharp[11] = {}, median = 0, dir = 0, res[2] = {};
  uint16_t sat = 0;
  (void)img_get_cfa_noise_filter(cfa);
  (void)img_get_luma_sharpness(sharp);
  (void)img_get_chroma_median_filter(&median);
  (void)img_get_main_resampler_bandwidth(res);
  (void)img_get_luma_direction_filter(&dir);
  (void)img_get_digital_gain_sat_level(&sat);
  // Of the noise filter and sharpness blocks, just the first byte is shown.
  vexsh_printf(job, "cfa noise filter:%d\n", cfa[0]);
  vexsh_printf(job, "luma sharpen filter:%d\n", sharp[0]);
  vexsh_printf(job, "chroma median filter:%d\n", median);
  vexsh_printf(job, "main resampler filter:%d %d\n", res[0], res[1]);
  vexsh_printf(job, "luma directional filter:%d\n", dir);
  vexsh_printf(job, "digital gain saturation level:%d\n", sat);
  return 0;
}

// The vignette compensation of video or still switched on or off; the tile
// and the pattern are the test's.
int opt_vnc(vexsh_job_t *job, int argc, char **argv)
{
  static const char *const TILES[4] = {"64Hx64V", "64Hx128V", "128Hx64V", "128Hx128V"};
  // ok guards the conversions: without it the four values stay -1 and are refused below, and
  // argv[5] is not touched when it does not exist.
  bool ok = argc == 6 && numbers(argc, argv, 2);
  int mode = ok ? num(argv[2]) : -1, on = ok ? num(argv[3]) : -1, tile = ok ? num(argv[4]) : -1,
      pattern = ok ? num(argv[5]) : -1;
  if (mode < 0 || mode > 1 || on < 0 || on > 1 || tile < 0 || tile > 3 || pattern < 0 || pattern > 3) {
    if (!wants_help(argc, argv))
      vexsh_printf(job, "invalid input value\n");
    vexsh_printf(
        job,
        "Usage: t %s -vnc [mode] [enable] [tile] [pattern]:\tvignette compensation test\n"
        "                  mode = 0: video, 1: still, enable = 0|1\n"
        "                  tile = 0: 64Hx64V, 1: 64Hx128V, 2: 128Hx64V, 3: 128Hx128V, pattern = 0..3\n\n",
        argv[0]);
    return -1;
  }
  int rc = img_set_vignette_enable(uint8_t(on));
  vexsh_printf(job, "%s vignette compensation %s, tile %s, pattern %d\n", mode ? "still" : "video",
               on ? "on" : "off", TILES[tile], pattern);
  return rc;
}

// White-balance calibration: 0 the golden gains, 1 and 2 the low and high
// colour temperature against the reference averages, 3 the adjust gains
// back to 1024, 4 saved into the calibration store and shown, 5 shown.
int opt_wb_cal(vexsh_job_t *job, int argc, char **argv)
{
  int kind = argc >= 3 && *argv[2] && is_number(argv[2]) ? num(argv[2]) : -1;
  bool refs = kind == 1 || kind == 2;
  // Kinds 1 and 2 need the three reference averages, so "-wb_cal 1 500 1024 600" has 6 arguments;
  // the other kinds take exactly 3.
  bool ok = kind >= 0 && kind <= 5 && argc == (refs ? 6 : 3) && numbers(argc, argv, 2);
  // The averages travel as 16-bit values, so 1 to 65535 is the range that survives the cast below;
  // zero is refused.
  if (ok && refs)
    ok = num(argv[3]) > 0 && num(argv[3]) < 65536 && num(argv[4]) > 0 && num(argv[4]) < 65536 &&
         num(argv[5]) > 0 && num(argv[5]) < 65536;
  if (!ok) {
    if (!wants_help(argc, argv))
      vexsh_printf(job, "invalid input value\n");
    vexsh_printf(
        job,
        "Usage: t %s -wb_cal [0]:\tmeasure the golden gains\n"
        "       t %s -wb_cal [1|2] [R] [G] [B]:\tlow or high colour-temperature adjust gain from the "
        "reference averages (G 1024)\n"
        "       t %s -wb_cal [3]:\treset the adjust gain to 1024\n"
        "       t %s -wb_cal [4]:\tsave into the calibration store and show\n"
        "       t %s -wb_cal [5]:\tshow\n\n",
        argv[0], argv[0], argv[0], argv[0], argv[0]);
    return -1;
  }
  if (kind == 4) {
    // The live calibration is copied into the store's area before the save, because calib_save is
    // given just the site number and no data.
    uint8_t *area = calib_site_area(CAL_SITE_WB);
    if (area != nullptr)
      memcpy(area, &img_wb_cal, sizeof img_wb_cal);
    if (area == nullptr || calib_save(CAL_SITE_WB) != 0) {
      vexsh_printf(job, "cannot save the white-balance calibration\n");
      return -1;
    }
  }
  // Kind 4 runs on into this block after its save and so shows what it stored; kind 5 comes
  // straight here. Kinds 0 to 3 go on to the sensor command.
  if (kind >= 4) {
    const img_wb_cal_t &c = img_wb_cal;
    vexsh_printf(job, "Low Color-Temperature Tgt Ravg: %d, Tgt Gavg: %d, Tgt Bavg: %d\n", c.lct_tgt[0],
                 c.lct_tgt[1], c.lct_tgt[2]);
    vexsh_printf(job, "High Color-Temperature Tgt Ravg: %d, Tgt Gavg: %d, Tgt Bavg: %d\n", c.hct_tgt[0],
                 c.hct_tgt[1], c.hct_tgt[2]);
    vexsh_printf(job, "Low Color-Temperature Ref Ravg: %d, Ref Gavg: %d, Ref Bavg: %d\n", c.lct_ref[0],
                 c.lct_ref[1], c.lct_ref[2]);
    vexsh_printf(job, "High Color-Temperature Ref Ravg: %d, Ref Gavg: %d, Ref Bavg: %d\n", c.hct_ref[0],
                 c.hct_ref[1], c.hct_ref[2]);
    return 0;
  }
  // Thirteen bytes: the kind at 0, three 16-bit target averages at 1 to 6 that are read after the
  // command, and three references at 7 to 12. A red reference of 500 is 0x01F4, stored as F4 at 7
  // and 01 at 8.
  uint8_t req[13] = {uint8_t(kind)};
  if (refs)
    for (int i = 0; i < 3; i++)
      put_le16(req + 7 + 2 * i, uint16_t(num(argv[3 + i])));
  int rc = mw_sensor_img_cmd(MW_IMG_SENSOR_GET_LCT_AVERAGE, mw_cmd_arg(req), 0);
  if (rc != 0) {
    vexsh_printf(job, "white-balance calibration failed\n");
    return -1;
  }
  static const char *const C[3] = {"R", "G", "B"};
  // The targets come back in the buffer that carried the request, so they are read only after the
  // command has returned 0.
  for (int i = 0; i < 3; i++)
    vexsh_printf(job, "\tTarget %savg : %d\n", C[i], get_le16(req + 1 + 2 * i));
  if (refs)
    for (int i = 0; i < 3; i++)
      vexsh_printf(job, "\tReference %savg : %d\n", C[i], get_le16(req + 7 + 2 * i));
  return 0;
}

// The strobe: 0 status, 1 charge and fire, 2 and 3 charging by hand, 4
// charging until full (at most 10 s).
int opt_f_tst(vexsh_job_t *job, int argc, char **argv)
{
  int mode = argc == 3 && *argv[2] && is_number(argv[2]) ? num(argv[2]) : -1;
  if (mode < 0 || mode > 4) {
    vexsh_printf(
        job,
        "Usage: t %s -f_tst [mode]:\tstrobe test\n"
        "                  mode = 0: status, 1: charge and fire, 2: start charging, 3: stop charging,\n"
        "                         4: automatic charging\n\n",
        argv[0]);
    return -1;
  }
  int rc = 0;
  switch (mode) {
  case 0: {
    // A negative status is an error code: Level then shows 0 and Status the code itself. Otherwise
    // Status is reduced to 0 or 1, so a status of 3 prints Level 3 and Status 1.
    int st = strobe_get_status();
    vexsh_printf(job, "Level : %d\n", st < 0 ? 0 : st);
    vexsh_printf(job, "Status : %d\n", st < 0 ? st : st > 0 ? 1 : 0);
    return st < 0 ? -1 : 0;
  }
  // The trigger is skipped when charging could not be started.
  case 1: rc = strobe_charge_start() == 0 && strobe_trigger() == 0 ? 0 : -1; break;
  case 2: rc = strobe_charge_start(); break;
  case 3: rc = strobe_charge_stop(); break;
  default:
    rc = strobe_charge_start();
    // Up to ten polls, one second apart. A failed start skips the loop, and a full charge returns
    // from inside it after stopping the charger.
    for (int s = 1; rc == 0 && s <= 10; s++) {
      int st = strobe_get_status();
      if (st < 0) {
        rc = -1;
        // Leaves the for loop and not the switch, so charging is still stopped below.
        break;
      }
      if (st > 0) {
        vexsh_printf(job, "Fully Charging !\n");
        return strobe_charge_stop();
      }
      vexsh_printf(job, "Charging, %d Seconds!\n", s);
      (void)dly_tsk(1000);
    }
    (void)strobe_charge_stop();
    break;
  }
  if (rc != 0)
    vexsh_printf(job, "the strobe refused mode %d\n", mode);
  return rc;
}

// Face detection: a test picture read from the card and the tracking
// switches; the system has no face detector, so a loaded picture is not
// searched.
int opt_face(vexsh_job_t *job, int argc, char **argv)
{
  static uint8_t face_track, smile_track;
  const char *a = argc >= 3 ? argv[2] : "";
  if (!strcmp(a, "ldimg") && argc == 7 && numbers(argc, argv, 4)) {
    int w = num(argv[4]), h = num(argv[5]), action = num(argv[6]);
    // At the largest size the buffer is 1920 x 1080 x 2 = 4147200 bytes. Values outside the limits
    // fall through to the usage text.
    if (w > 0 && h > 0 && w <= 1920 && h <= 1080 && action >= 1 && action <= 3) {
      // A YUV 4:2:2 picture, two bytes a pixel.
      uint32_t size = uint32_t(w) * uint32_t(h) * 2;
      // mem is where the data goes and raw is what rel_align_buf takes back, so both have to be
      // kept.
      void *mem = nullptr, *raw = nullptr;
      if (get_align_buf(&mem, &raw, size, 32, 1) != 0) {
        vexsh_printf(job, "cannot allocate %d memory!\n", int(size));
        return -1;
      }
      ff_file_t *f = ff_fopen(argv[3], "r");
      // A file that did not open counts as 0 bytes read, so the size test below covers a failed
      // open and a short file alike. File and buffer are given back before that test, so the
      // returns after it have nothing to release.
      uint32_t got = f ? ff_fread(mem, 1, size, f) : 0;
      if (f)
        (void)ff_fclose(f);
      (void)rel_align_buf(raw, 1);
      if (got != size) {
        vexsh_printf(job, "unable to open '%s'!\n", argv[3]);
        return -1;
      }
      vexsh_printf(job, "Read Done\n");
      vexsh_printf(job, "no face detector on this system\n");
      return -1;
    }
  } else if ((!strcmp(a, "ftrack") || !strcmp(a, "strack")) && argc == 4 &&
             (!strcmp(argv[3], "0") || !strcmp(argv[3], "1"))) {
    (a[0] == 'f' ? face_track : smile_track) = uint8_t(num(argv[3]));
    // "ftrack" and "strack" differ in their first letter, which picks both the flag and the
    // wording.
    vexsh_printf(job, "%s tracking %s\n", a[0] == 'f' ? "face" : "smile", num(argv[3]) ? "on" : "off");
    return 0;
  }
  vexsh_printf(job,
               "Usage: t %s -face ldimg [file] [width] [height] [action]:\tload a test image\n"
               "                  action = 1: face tracking, 2: smile detection, 3: red-eye removal\n"
               "       t %s -face ftrack [0|1]:\tface tracking off/on\n"
               "       t %s -face strack [0|1]:\tsmile tracking off/on\n\n",
               argv[0], argv[0], argv[0]);
  return -1;
}

// The DSP's bad-frame detection and memory profile: the DSP interface has
// no command for either.
int opt_bfd(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 3 || (strcmp(argv[2], "on") && strcmp(argv[2], "off"))) {
    vexsh_printf(job, "Usage: t %s -bfd [on|off]:\tturn on/off ucode bad frame detection(BFD)\n", argv[0]);
    return -1;
  }
  // A well-formed call also returns -1, since the request cannot be carried out.
  vexsh_printf(job, "the DSP has no bad frame detection command\n");
  return -1;
}

int opt_mem(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: t %s -mem:\tprofile of ucode's memory usage\n", argv[0]);
    return -1;
  }
  vexsh_printf(job, "@@_ 1.ucode dram base: 0x%x\n", unsigned(dsp_ctl.dram_dsp_base));
  vexsh_printf(job, "the DSP has no memory profile command\n");
  return -1;
}

namespace {

// The maker note of the named file (UTF-16, the task's paths UTF-16).
int exif_read(vexsh_job_t *job, const uint16_t *name)
{
  uint32_t size = 0, place = 0;
  // The query is made of 32-bit words with addresses cast into them, so it needs pointers that fit
  // in 32 bits. q holds the tag and the places for the size and the file offset; arg pairs it with
  // the file name. These locals have to live until the command returns.
  const uint32_t q[3] = {TAG_MAKERNOTE, uint32_t(uintptr_t(&size)), uint32_t(uintptr_t(&place))};
  const uint32_t arg[2] = {uint32_t(uintptr_t(name)), uint32_t(uintptr_t(q))};
  if (mw_plyr_cmd(MW_PLYR_GET_MAKERNOTE, mw_impl_ids.plyr_photo, mw_cmd_arg(arg)) != 0 || size == 0 ||
      place == 0) {
    vexsh_printf(job, "no private exif data\n");
    return -1;
  }
  if (size > EXIF_NOTE_MAX)
    size = EXIF_NOTE_MAX;
  void *mem = nullptr, *raw = nullptr;
  if (get_align_buf(&mem, &raw, size, 32, 1) != 0) {
    vexsh_printf(job, "get_private_exif_data_mpl() cannot get mpl\n");
    return -1;
  }
  // The mode string is UTF-16 like the path, because opt_exif has switched the task's file calls
  // to that encoding.
  static const uint16_t MODE_R[2] = {'r', 0};
  ff_file_t *f = ff_fopen(name, MODE_R);
  uint32_t got = 0;
  // A failed open or seek leaves got at 0. As size is not 0 here, the comparison below then
  // reports a failure.
  if (f && ff_fseek(f, int64_t(place), FF_SEEK_SET) == 0)
    got = ff_fread(mem, 1, size, f);
  if (f)
    (void)ff_fclose(f);
  int rc = got == size ? 0 : -1;
  if (rc == 0) {
    vexsh_printf(job, "private exif data: %d bytes at %d\n", int(size), int(place));
    const auto *b = static_cast<const uint8_t *>(mem);
    for (uint32_t i = 0; i < size; i += 16) {
      // Room for a full line: 7 characters of offset and colon, 16 times 3 for the bytes, and the
      // NUL make 56 of the 64.
      char line[16 * 3 + 16];
      int k = snprintf(line, sizeof line, "%06x:", unsigned(i));
      // The last line may be short: a note of 20 bytes prints 16 at 000000 and 4 at 000010.
      for (uint32_t j = i; j < size && j < i + 16; j++)
        k += snprintf(line + k, sizeof line - size_t(k), " %02x", b[j]);
      vexsh_printf(job, "%s\n", line);
    }
  } else {
    vexsh_printf(job, "cannot read the private exif data\n");
  }
  (void)rel_align_buf(raw, 1);
  return rc;
}

}  // namespace

// The maker note (private EXIF data) of a picture: found by the photo
// player's format layer, read from the file into a buffer of the pool and
// shown 16 bytes a line.
int opt_exif(vexsh_job_t *job, int argc, char **argv)
{
  uint16_t name[64] = {};
  const char *a = argc >= 3 ? argv[2] : "";
  bool ok = false;
  if (!strcmp(a, "load") && argc == 4) {
    // Widens the 8-bit name to 16-bit units; the uint8_t cast keeps bytes above 0x7f from being
    // sign-extended. At most 63 characters are copied, so the zero at the end of name stays.
    for (size_t i = 0; argv[3][i] && i + 1 < 64; i++)
      name[i] = uint8_t(argv[3][i]);
    ok = true;
  } else if ((!strcmp(a, "last") || !strcmp(a, "cur")) && argc == 3) {
    // "last" and "cur" are told apart by the first letter. An error and an empty name both end the
    // option here.
    int rc = a[0] == 'l' ? VXP_dmf_get_last_file(0, name, 64) : VXP_dmf_get_cur_file(0, name, 64);
    if (rc < 0 || name[0] == 0) {
      vexsh_printf(job, "no image file in sd card\n");
      return -1;
    }
    ok = true;
  }
  if (!ok) {
    vexsh_printf(job, "Usage: t img -exif load [file name] : load test image file\n"
                      "         img -exif [last] : get exif data of last image file in sd card\n"
                      "         img -exif [cur] : get exif data of current image file in sd card\n\n");
    return -1;
  }
  // The name is UTF-16: the format layer and the file open it so.
  ID tid = 0;
  (void)get_tid(&tid);
  // The code mode belongs to the task, so the old one is saved and set again after exif_read
  // whatever that returns; otherwise later 8-bit paths of this task would be taken for UTF-16. If
  // the old mode could not be read, 8-bit is set.
  int was = ff_get_task_code_mode(int(tid));
  (void)ff_set_task_code_mode(int(tid), FF_CODE_UTF16);
  int rc = exif_read(job, name);
  (void)ff_set_task_code_mode(int(tid), was < 0 ? FF_CODE_8BIT : was);
  return rc;
}

}  // namespace timg
