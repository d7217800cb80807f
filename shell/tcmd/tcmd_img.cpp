// "t img": image tuning from the console. The 3A switches and read-outs,
// auto focus and the lens driver, the sensor gain, the slow-shutter rate and
// the LCD size; every option prints its usage on "--help", a missing
// argument or a bad one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "comsvc/mem/mem.h"
#include "fio/ff/ff.h"
#include "mw/img/img_eis_gyro.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa.h"
#include "iav/img/img_dsp.h"
#include "mw/img/aaa_adj.h"
#include "mw/img/aaa_af.h"
#include "mw/img/aaa_still.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_dzscan.h"
#include "mw/img/img_eis.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_pipe.h"
#include "mw/mw.h"
#include "mw/mw_sys.h"
#include "mw/mw_transit.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "shell/tcmd/tcmd_img.h"
#include "shell/tcmd/test_cmd.h"

namespace timg {

// Takes an optional leading minus, then digits to the end of the string: "-12" passes, "1.5" and
// "12a" fail. A string with no digits passes too, so options that must refuse an empty argument
// also test its first character. No range is checked here; callers convert with atoi or strtoul
// and compare limits themselves.
bool is_number(const char *s)
{
  if (*s == '-')
    s++;
  for (; *s; s++)
    if (*s < '0' || *s > '9')
      return false;
  return true;
}

// The count is tested first, so argv[2] is read just when it exists. Options where a missing
// argument means "show the current value", such as -agc and -iris, test argc themselves instead of
// calling this.
bool wants_help(int argc, char **argv) { return argc < 3 || !strcmp(argv[2], "--help"); }

// Fetches the 3A switch bytes into the caller's eight-byte buffer: byte 0 is AE, 1 AWB, 2 AF and 3
// ADJ, as the info option prints them. The callers change the byte they need and send the whole
// buffer back with MW_IMG_SENSOR_CMD857.
int read_flags(uint8_t *f8)
{
  // Clearing first means that a read which fills nothing leaves zeros instead of stack contents,
  // which matters because the callers ignore the result.
  memset(f8, 0, 8);
  return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD885, mw_cmd_arg(f8), 0);
}

// Read, change, write back: the set command carries the flags together, so the other switches have
// to be read first to keep their values. Used before a manual gain is set.
void ae_off()
{
  uint8_t f[8];
  (void)read_flags(f);
  f[0] = 0;
  (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(f), 0);
}

}  // namespace timg

namespace {

using namespace timg;

// Indexed with 0 or 1. Callers reduce the flag byte with "? 1 : 0", because any non-zero byte
// counts as on and would otherwise index past the second entry.
const char *const ONOFF[2] = {"off", "on"};

// This list is plain text, separate from the OPTIONS table that timg_cmd searches. A new option
// has to be added in both places to be listed as well as run; -ae, -awb and -af, for example, are
// in the table but not in this text. The name is passed twice, once for each %s.
void usage_all(vexsh_job_t *job, const char *n)
{
  vexsh_printf(job,
               "Usage: t %s [OPTION] VALUE...\nSupported options:\n"
               "\t-3a:        3A(AE/AWB/AF/ADJ) control\n"
               "\t-aeb:       AEB test function\n"
               "\t-agc:       agc control\n"
               "\t-agcidx:    agcidx control\n"
               "\t-bfd:       turn on/off ucode bad frame detection(BFD)\n"
               "\t-blc:       black level correction\n"
               "\t-bpc:       bad pixel correction\n"
               "\t-dzoom:     digital zoom control\n"
               "\t-eis:       electronic image stabilizer(EIS) test function\n"
               "\t-face:      Face Detect test function\n"
               "\t-fagc:      fine agc control\n"
               "\t-flicker:   antiflicker test function\n"
               "\t-f_tst:     strobe test\n"
               "\t-fr:        slow shutter control\n"
               "\t-iris:      iris control\n"
               "\t-idsp:      idsp information\n"
               "\t-lens:      lens calibration and test functions\n"
               "\t-mem:       profile of ucode's memory usage\n"
               "\t-raw:       still/video raw capture\n"
               "\t-raw_enc:   raw-encode function\n"
               "\t-sht_cc:    e-shutter change and capture\n"
               "\t-vnc:       vignette compensation\n"
               "\t-vin:       video input function\n"
               "\t-exif:      private exif info\n"
               "Try 't %s [OPTION] --help' for more information.\n",
               n, n);
}

// Handles the four switches as a group, where -ae, -awb, -af and -adj change one each. The flags
// are read before the argument is compared, so the info branch prints fresh values.
int opt_3a(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  if (wants_help(argc, argv)) {
    vexsh_printf(
        job,
        "Usage: t %s -3a  [on|off|]:\tturn on/off 3A\n         %s -3a  [info]   :\tdisplay 3A status\n"
        "         %s -3a  [mode]   :\tenter 3A tuning mode\n",
        n, n, n);
    return -1;
  }
  uint8_t f[8];
  (void)read_flags(f);
  const char *a = argv[2];
  if (!strcmp(a, "on") || !strcmp(a, "off")) {
    // The second letter tells the two words apart once strcmp has accepted one of them: 'n' in
    // "on" gives 1, 'f' in "off" gives 0. The single-switch options use the same test.
    uint8_t v = a[1] == 'n' ? 1 : 0;
    f[0] = f[1] = f[2] = f[3] = v;
    return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(f), 0);
  }
  if (!strcmp(a, "info")) {
    vexsh_printf(job, "ae :%s\n", ONOFF[f[0] ? 1 : 0]);
    vexsh_printf(job, "awb:%s\n", ONOFF[f[1] ? 1 : 0]);
    vexsh_printf(job, "af :%s\n", ONOFF[f[2] ? 1 : 0]);
    vexsh_printf(job, "adj:%s\n", ONOFF[f[3] ? 1 : 0]);
    return 0;
  }
  if (!strcmp(a, "mode"))
    return mw_call_event_cb(0xfffeff02u);
  vexsh_printf(job,
               "Usage: t %s -3a  [on|off|]:\tturn on/off 3A\n         %s -3a  [info]   :\tdisplay 3A status\n"
               "         %s -3a  [mode]   :\tenter 3A tuning mode\n",
               n, n, n);
  return -1;
}

// Writes through printk and takes no job, whereas the lines before it in "-ae info" go through
// vexsh_printf. The casts match the field types to the %d formats.
void print_ae(const char *what, const img_ae_info_t &e)
{
  printk("%s ae_info: ev:%4d sht:%4d agc:%4d iris:%4d dgain:%4d flash:%d", what, int(e.ev_index),
         int(e.shutter_index), int(e.agc_index), int(e.iris_index), int(e.dgain), int(e.flash));
}

// Every accepted argument returns inside the block; a missing or unknown one falls out of it to
// the usage text and -1.
int opt_ae(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  if (!wants_help(argc, argv)) {
    uint8_t f[8];
    (void)read_flags(f);
    const char *a = argv[2];
    if (!strcmp(a, "on") || !strcmp(a, "off")) {
      // Just the AE byte changes; bytes 1 to 3 go back as read_flags delivered them, so AWB, AF
      // and ADJ keep their state.
      f[0] = a[1] == 'n' ? 1 : 0;
      return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(f), 0);
    }
    if (!strcmp(a, "slowshutter")) {
      // A toggle with no on or off argument: any non-zero range becomes 0, and 0 becomes 1. The
      // message is chosen from the new value, so it reports the state after the change.
      img_config.expo_range = img_config.expo_range ? 0 : 1;
      vexsh_printf(job, img_config.expo_range ? " --- Turn on slowshutter. ---\n"
                                              : " --- Turn off slowshutter. ---\n");
      return 0;
    }
    if (!strcmp(a, "slowshutter_fps")) {
      vexsh_printf(job, " --- AE slowshutter fps =  %d ---\n", int(ae_state.slow_fps));
      return 0;
    }
    if (!strcmp(a, "info")) {
      vexsh_printf(job, "AE :%s\n", ONOFF[f[0] ? 1 : 0]);
      vexsh_printf(job, "luma:%d target:%d ev:%d\n", int(ae_state.ae_luma_stat), int(ae_state.target),
                   int(img_config.ae[0].ev_index));
      // The video figures come from the first entry of img_config.ae, the still figures from the
      // last AAA result, so the two lines can differ while nothing is wrong.
      print_ae("video", img_config.ae[0]);
      print_ae("still", aaa_result.still_exposure);
      return 0;
    }
  }
  vexsh_printf(job,
               "Usage: t %s -ae  [on|off]:\tturn on/off AE\n         %s -ae  [info]  :\tdisplay AE status\n"
               "         %s -ae  [slowshutter]  :\tturn on/off slowshutter\n",
               n, n, n);
  return -1;
}

// Same shape as opt_ae, working on flag byte 1. The info branch adds the last white balance gains,
// which img_last_wb_gain puts in the order red, green, blue.
int opt_awb(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  if (!wants_help(argc, argv)) {
    uint8_t f[8];
    (void)read_flags(f);
    const char *a = argv[2];
    if (!strcmp(a, "on") || !strcmp(a, "off")) {
      f[1] = a[1] == 'n' ? 1 : 0;
      return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(f), 0);
    }
    if (!strcmp(a, "info")) {
      vexsh_printf(job, "AWB :%s\n", ONOFF[f[1] ? 1 : 0]);
      uint32_t g[3];
      img_last_wb_gain(g);
      vexsh_printf(job, "wb gain: R:%d G:%d B:%d\n", int(g[0]), int(g[1]), int(g[2]));
      return 0;
    }
  }
  vexsh_printf(
      job, "Usage: t %s -awb  [on|off]:\tturn on/off AWB\n         %s -awb  [info]  :\tdisplay AWB status\n",
      n, n);
  return -1;
}

// Reads, describes or sets the sensor gain in dB. The local usage lambda is shared by the help
// request and the rejected value, both of which return -1.
int opt_agc(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  auto usage = [&] {
    vexsh_printf(job,
                 "Usage: t %s -agc:           get the current agc of sensor\n"
                 "       t %s -agc range:     get the min/max agc value\n"
                 "       t %s -agc [db]:      set the current agc of sensor\n"
                 "                  db = [min db] ... [max db]\n"
                 "                       (3|6|9|12.... has to be multiple of 3)\n\n",
                 n, n, n);
  };
  // No argument is a query here, not a request for help, so this comes before any look at argv[2].
  // The value is the driver's recorded state, not a fresh read from the sensor.
  if (argc < 3) {
    vexsh_printf(job, "the current agc of sensor: %ddb\n", int(ov5653_state.gain_db));
    return 0;
  }
  if (!strcmp(argv[2], "--help")) {
    usage();
    return -1;
  }
  if (!strcmp(argv[2], "range")) {
    vexsh_printf(job, "the agc range is [%ddb ~ %ddb]\n", 0, 33);
    return 0;
  }
  int db = atoi(argv[2]);
  // The is_number test is needed besides the range: atoi turns "abc" into 0, which would pass as a
  // valid gain of 0 dB. Accepted are the multiples of 3 from 0 to 33, so 12 passes while 10 and 36
  // are refused.
  if (!is_number(argv[2]) || db < 0 || db > 33 || db % 3 != 0) {
    vexsh_printf(job, "invalid input db value\n");
    usage();
    return -1;
  }
  // A manual exposure: AE off, then the gain.
  ae_off();
  // The driver's result becomes the option's result. AE stays off afterwards; "-ae on" or "-3a on"
  // turns it back on.
  return ov5653_set_agc_db(uint32_t(db));
}

// Needs both a mode and a rate, hence the test for four arguments rather than wants_help. Nothing
// is sent unless both values are in the printed lists: "-fr 2 15" passes mode 2 and rate 15 to the
// command, while "-fr 3 15" is refused because 3 is not a listed mode.
int opt_fr(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  auto usage = [&] {
    vexsh_printf(job,
                 "Usage: t %s -fr [mode] [fr]:\tset the slow-shutter frame rate of a sensor mode\n"
                 "                 mode = 1 SENSOR_HD, 2 SENSOR_SD, 4 SENSOR_HD_PAL, 5 SENSOR_SD_PAL,\n"
                 "                        8 SENSOR_SDWIDE, 9 SENSOR_SDWIDE_PAL\n"
                 "                 fr = 60, 30, 15, 8 or 4\n\n",
                 n);
  };
  if (argc < 4 || !strcmp(argv[2], "--help")) {
    usage();
    return -1;
  }
  int mode = atoi(argv[2]), fr = atoi(argv[3]);
  bool mode_ok = mode == 1 || mode == 2 || mode == 4 || mode == 5 || mode == 8 || mode == 9;
  bool fr_ok = fr == 60 || fr == 30 || fr == 15 || fr == 8 || fr == 4;
  if (!is_number(argv[2]) || !is_number(argv[3]) || !mode_ok || !fr_ok) {
    vexsh_printf(job, "invalid input value\n");
    usage();
    return -1;
  }
  return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD8B0, mode, fr);
}

// The digital zoom: its table, its state, and moves in (0) or out (1) at
// speed 1 (slowest) to 5 by a number of steps, or a stop (2).
int opt_dzoom(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  if (!wants_help(argc, argv)) {
    const char *a = argv[2];
    if (!strcmp(a, "info")) {
      // The ratio at the last step is the largest one, in thousandths. It is printed with one
      // decimal, cut and not rounded: 2550 gives 2550 / 1000 = 2 and 2550 % 1000 / 100 = 5, so
      // "2.5x".
      uint32_t r = img_dzoom_ratio_at(dzoom_state.last_step);
      vexsh_printf(job, "total steps: %d\n", int(dzoom_state.last_step));
      vexsh_printf(job, "max ratio: %d.%dx\n", int(r / 1000), int(r % 1000 / 100));
      return 0;
    }
    if (!strcmp(a, "status")) {
      vexsh_printf(job, "current step: %d\n", int(dzoom_state.cur_step));
      // Step 0 is no digital zoom, so any later step counts as being in the digital region.
      vexsh_printf(job, "digital region: %d\n", dzoom_state.cur_step > 0 ? 1 : 0);
      return 0;
    }
    // All three numbers are required even for a stop, where speed and distance are then ignored:
    // "2 0 0" stops the zoom. A request that fails this test or the limits below reaches the error
    // message and the usage.
    if (argc >= 5 && is_number(argv[2]) && is_number(argv[3]) && is_number(argv[4])) {
      int dir = atoi(argv[2]), speed = atoi(argv[3]);
      uint32_t dist = uint32_t(strtoul(argv[4], nullptr, 10));
      if (dir == 2)
        return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD8A4, 0, 0);
      if ((dir == 0 || dir == 1) && speed >= 1 && speed <= 5) {
        // The request is laid out byte by byte: direction at 0, speed at 2, and the distance at 4
        // to 7, low byte first. A distance of 300 (0x12c) is stored as 0x2c, 0x01, 0, 0. Bytes 1
        // and 3 stay zero.
        uint8_t req[8] = {
            uint8_t(dir),       0, uint8_t(speed), 0, uint8_t(dist), uint8_t(dist >> 8), uint8_t(dist >> 16),
            uint8_t(dist >> 24)};
        return mw_sensor_img_cmd(MW_IMG_SENSOR_DZOOM_REQUEST, mw_cmd_arg(req), 0);
      }
    }
    vexsh_printf(job, "invalid input value\n");
  }
  vexsh_printf(job,
               "Usage: t %s -dzoom  [info]  :\tdisplay the zoom table\n"
               "         %s -dzoom  [status]:\tdisplay the zoom state\n"
               "         %s -dzoom  [dir] [speed] [dist]:\tzoom in (0), out (1) or stop (2)\n"
               "                    speed = 1 (slowest) .. 5 (fastest), dist = steps\n",
               n, n, n);
  return -1;
}

// AF capability: 0 none, 1 full (continuous and single), 2 normal (single only).
const char *const AF_CAPS[3] = {"None", "Full", "Normal"};
// Set by "-af cap" and kept until the next one. The values 0 to 2 override what the lens reports;
// no argument of that option can bring back 0xff.
uint8_t af_cap = 0xff;  // 0xff: by the lens (full with an AF family)
// Entry 0 is written by cst and entry 1 by sst; capinfo prints both.
uint8_t af_power[2];    // continuous and still power levels

void af_usage(vexsh_job_t *job, const char *n)
{
  vexsh_printf(
      job,
      "Usage: t %s -af  [on|off]:\tturn on/off AF\n         %s -af  [capinfo]  :\tdisplay AF status\n"
      "         %s -af  [cap]  :\tset AF capability\n         %s -af  [cst]  :\tset continuous AF setting\n"
      "         %s -af  [sst]  :\tset still AF setting\n         %s -af  [ifc]  :\tstill af quality check\n"
      "         %s -af  [snap]  :\ttake pictures\n",
      n, n, n, n, n, n, n);
}

// The AF focus values of the last statistics block: each tile's FV1, FV2
// and luma, then their averages.
void af_show(vexsh_job_t *job)
{
  // The AF part starts at a fixed offset inside the shared statistics block. Its tiles follow each
  // other row by row, eight bytes each.
  const uint8_t *b = img_aaa_stat_block() + IMG_AAA_AF_OFFSET;
  uint32_t sum[3] = {};
  static const char *const WHAT[3] = {"FV1", "FV2", "Luma"};
  for (const char *what : WHAT) {
    // Picks the field's byte offset within a tile from the letters of its name: 'L' gives luma at
    // 0, the '1' of "FV1" gives 2, and "FV2" gets 4. Changing the strings in WHAT would change
    // this choice.
    int off = what[0] == 'L' ? 0 : what[2] == '1' ? 2 : 4;
    vexsh_printf(job, "%s\n", what);
    for (int r = 0; r < AAA_AF_ROWS; r++) {
      for (int c = 0; c < AAA_AF_COLS; c++) {
        const uint8_t *p = b + 8 * (r * AAA_AF_COLS + c) + off;
        // Each value is 16 bits, low byte first: the bytes 0x34, 0x12 read as 0x1234, or 4660.
        uint32_t v = uint32_t(p[0] | p[1] << 8);
        // Half the byte offset is the index, so the sums are ordered luma, FV1, FV2, not in the
        // order they are printed. That is why the averages below use sum[1], sum[2] and then
        // sum[0]. The divisions drop the remainder.
        sum[off / 2] += v;
        vexsh_printf(job, "%8d", int(v));
      }
      vexsh_printf(job, "\n");
    }
  }
  vexsh_printf(job, "avg FV1:%8d FV2:%8d Luma:%8d\n", int(sum[1] / AAA_AF_TILES), int(sum[2] / AAA_AF_TILES),
               int(sum[0] / AAA_AF_TILES));
}

int opt_af(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  if (wants_help(argc, argv)) {
    af_usage(job, n);
    return -1;
  }
  const char *a = argv[2];
  aaa_af_io_t *io = aaa_af_exchange();
  // An override from "-af cap" wins; without one, a lens with AF gives 1 (full) and any other
  // gives 0 (none). The value 2 can come from the override alone.
  uint8_t cap = af_cap != 0xff ? af_cap : img_lens_has_af(img_state.lens_kind) ? 1 : 0;
  if (!strcmp(a, "on") || !strcmp(a, "off")) {
    uint8_t f[8];
    (void)read_flags(f);
    f[2] = a[1] == 'n' ? 1 : 0;
    return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(f), 0);
  }
  if (!strcmp(a, "capinfo")) {
    // The bound keeps the table index valid whatever the capability holds; a value outside 0 to 2
    // would print as "None".
    vexsh_printf(job, "AF capability: %s\n", AF_CAPS[cap < 3 ? cap : 0]);
    vexsh_printf(job, "continuous AF: focus range %d, focus area %d, power level %d\n",
                 int(io->in[AAA_AF_IN_BOUNDARY]), 0, int(af_power[0]));
    vexsh_printf(job, "still AF: focus range %d, focus area %d, power level %d\n",
                 int(io->in[AAA_AF_IN_BOUNDARY]), int(io->in[AAA_AF_IN_SAF_CMD]), int(af_power[1]));
    return 0;
  }
  if (!strcmp(a, "show")) {
    af_show(job);
    return 0;
  }
  // The range is tested before the cast to uint8_t, so the 0xff that means "by the lens" cannot be
  // stored from here.
  if (!strcmp(a, "cap") && argc >= 4 && is_number(argv[3]) && atoi(argv[3]) >= 0 && atoi(argv[3]) <= 2) {
    af_cap = uint8_t(atoi(argv[3]));
    return 0;
  }
  // cst / sst RANGE AREA POWER: range 0..3 (3 the macro pair), area 0..2.
  if ((!strcmp(a, "cst") || !strcmp(a, "sst")) && argc >= 6 && is_number(argv[3]) && is_number(argv[4]) &&
      is_number(argv[5]) && atoi(argv[3]) >= 0 && atoi(argv[3]) <= 3 && atoi(argv[4]) >= 0 &&
      atoi(argv[4]) <= 2) {
    // The focus range is one shared input: cst and sst both write it, so the later command
    // replaces the range of the earlier one. The area is stored for sst alone, and capinfo prints
    // a fixed 0 as the continuous area.
    io->in[AAA_AF_IN_BOUNDARY] = uint8_t(atoi(argv[3]));
    if (a[0] == 's')
      io->in[AAA_AF_IN_SAF_CMD] = uint8_t(atoi(argv[4]));
    af_power[a[0] == 's' ? 1 : 0] = uint8_t(atoi(argv[5]));
    return 0;
  }
  af_usage(job, n);
  return -1;
}

void lens_usage(vexsh_job_t *job, const char *n)
{
  vexsh_printf(
      job,
      "Usage: t %s -lens [linfo]:\tlens information\n         %s -lens [init|park]:\tinitialise, park\n"
      "         %s -lens [zi|zo] STEPS:\tzoom in, out\n         %s -lens [fn|ff] STEPS:\tfocus near, far\n"
      "         %s -lens [zst|fst]:\tzoom, focus status\n",
      n, n, n, n, n);
}

// Shows or drives the lens directly through its driver. Once a request is recognised the option
// returns 0, and the driver's own result is printed for init, park and the moves, so a failed move
// shows in the text and not in the return value.
int opt_lens(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  if (wants_help(argc, argv)) {
    lens_usage(job, n);
    return -1;
  }
  const char *a = argv[2];
  if (!strcmp(a, "linfo")) {
    // Zeroed before the call, so a field the driver does not fill prints as 0. The two status
    // structures below are treated the same way.
    lens_info_t li{};
    lens_get_info(&li);
    vexsh_printf(job, "lens id: %d, capability: 0x%x, zoom ratio: %d, flash: %d\n", int(li.lens_id),
                 unsigned(li.lens_cap), int(li.zoom_ratio), int(li.supported_flash));
    vexsh_printf(job, "zoom range: %d, pi: %d, wide: %d, tele: %d, speed: %d, u-step: %d\n",
                 int(li.zoom_range), int(li.zoom_pi_point), int(li.zoom_wide), int(li.zoom_tele),
                 int(li.zoom_speed), int(li.zoom_micro_step));
    vexsh_printf(job, "focus range: %d, pi: %d, inf: %d, upend: %d, speed: %d, u-step: %d\n",
                 int(li.focus_range), int(li.focus_pi_point), int(li.focus_inf), int(li.focus_upper),
                 int(li.focus_speed), int(li.focus_micro_step));
    return 0;
  }
  if (!strcmp(a, "fst")) {
    lens_focus_status_t f{};
    (void)lens_get_focus_status(&f);
    vexsh_printf(job, "focus point: %d, far: %d, near: %d, mid: %d, macro: %d, motor: %d\n", int(f.point),
                 int(f.far_point), int(f.near_point), int(f.middle_point), int(f.macro_point), int(f.motor));
    return 0;
  }
  if (!strcmp(a, "zst")) {
    lens_zoom_status_t z{};
    (void)lens_get_zoom_status(&z);
    vexsh_printf(job, "zoom point: %d, focal length: %d, motor: %d\n", int(z.point), int(z.focal_length),
                 int(z.motor));
    return 0;
  }
  if (!strcmp(a, "init") || !strcmp(a, "park")) {
    int rc = a[0] == 'i' ? lens_init() : lens_park();
    vexsh_printf(job, "%s: %d\n", a, rc);
    return 0;
  }
  // The step count must be above zero, since the direction is given by the command's name and not
  // by a sign. "zi 0" and "zi -5" both end in the usage text.
  if ((!strcmp(a, "zi") || !strcmp(a, "zo") || !strcmp(a, "fn") || !strcmp(a, "ff")) && argc >= 4 &&
      is_number(argv[3]) && atoi(argv[3]) > 0) {
    uint32_t steps = uint32_t(atoi(argv[3]));
    // The first letter selects zoom or focus, the second the direction. With the four names
    // already checked, 'i' is zoom in, 'n' is focus near, and the other letter in each pair is 'o'
    // or 'f'.
    int rc = a[0] == 'z' ? (a[1] == 'i' ? lens_zoom_in(0, steps) : lens_zoom_out(0, steps))
                         : (a[1] == 'n' ? lens_focus_near(0, steps) : lens_focus_far(0, steps));
    vexsh_printf(job, "%s %d: %d\n", a, int(steps), rc);
    return 0;
  }
  lens_usage(job, n);
  return -1;
}

// The stabiliser's state: on and the variant (none on a board without one).
// The stabiliser on (enable and start a run) or off; its state after.
int eis_switch(vexsh_job_t *job, bool on)
{
  // Switching on takes two calls, and the run is started just when enabling succeeded. The state
  // is printed in either case, so after a failure the console shows what the stabiliser really
  // holds next to the error that is returned.
  int rc = on ? img_eis_enable() : img_eis_disable();
  if (on && rc == 0)
    rc = img_eis_start();
  vexsh_printf(job, "enable: %d\n", img_eis_get_state());
  return rc;
}

void eis_usage(vexsh_job_t *job, const char *n)
{
  vexsh_printf(job, "Usage: t %s -eis [status]:\tdisplay the stabilizer status\n", n);
  vexsh_printf(job, "       t %s -eis [on|off]:\tturn on/off the stabilizer\n", n);
  vexsh_printf(job, "       t %s -eis set_adc_rate [ms]:\tset the gyro sampling period\n", n);
  vexsh_printf(job, "       t %s -eis capwin_off:\tturn off the capture window mode\n", n);
  vexsh_printf(job, "       t %s -eis mctf [mv_coh] [lamda]:\tset the MCTF strength\n", n);
  vexsh_printf(job, "       t %s -eis mctf_info:\tshow the MCTF strength\n", n);
  vexsh_printf(job, "       t %s -eis log [file] [sec]:\tlog the gyro samples of 1..60 s into a file\n", n);
  vexsh_printf(job, "       t %s -eis log2 [file] [sec]:\tlog them frame by frame (first column the frame)\n",
               n);
  vexsh_printf(job, "       t %s -eis mov [dx] [dy]:\tmove the capture window by whole pixels\n", n);
  vexsh_printf(job, "       t %s -eis shake [sec]:\tthe window offsets once a second for 1..60 s\n", n);
}

// The gyro is the stabiliser and it runs: else its state is printed.
bool gyro_running(vexsh_job_t *job)
{
  // Kind 0 is the DIS type and 0xff stands for no stabiliser, as the status option shows; neither
  // has gyro samples to log. Both log functions call this before they open a file or take memory.
  if (img_eis_get_state() && img_sync.eis_kind != 0 && img_sync.eis_kind != 0xff)
    return true;
  vexsh_printf(job, "enable: %d\n", img_eis_get_state());
  return false;
}

// The gyro's samples of sec seconds frame by frame, as the stabiliser's
// debug copy holds them: one line a sample, the frame's number first.
int eis_log2(vexsh_job_t *job, const char *file, int sec)
{
  if (!gyro_running(job))
    return -1;
  ff_file_t *f = ff_fopen(file, "w");
  if (!f) {
    vexsh_printf(job, "unable to open '%s'!\n", file);
    return -1;
  }
  // Copying is switched on without a log buffer, because the samples are fetched frame by frame
  // below. The frame count is read after that, so the first samples written belong to a later
  // frame.
  eis_gyro_debug(1, nullptr, 0);
  uint32_t last = eis_gyro.frames, frames = 0, samples = 0;
  uint8_t fps = img_eis_frame_fps();
  // Polls about twice per frame so that a new frame is seen before the next one replaces it: at 30
  // fps the wait is 500 / 30 = 16 ms against a frame of 33 ms. With no known rate it waits 10 ms,
  // which also avoids a division by zero.
  uint32_t poll = fps ? 500u / fps : 10, end = uint32_t(sec) * 1000;
  int rc = 0;
  // Time is counted in waits, not read from a clock, so the time spent writing lines is not
  // included and a run can last longer than sec seconds.
  for (uint32_t t = 0; t < end && rc == 0; t += poll) {
    (void)dly_tsk(poll ? poll : 1);
    // An unchanged count means that this frame's samples have already been written; going on would
    // put them in the file twice.
    if (eis_gyro.frames == last)
      continue;
    last = eis_gyro.frames;
    const uint16_t *x = nullptr, *y = nullptr;
    uint32_t n = eis_gyro_debug_frame(&x, &y);
    for (uint32_t k = 0; k < n && rc == 0; k++) {
      char line[48];
      int len = snprintf(line, sizeof line, "%6d %5d %5d %5d %5d\n", int(frames), x[k], y[k],
                         x[k] - int(eis_gyro.mean_q8[0] / 256), y[k] - int(eis_gyro.mean_q8[1] / 256));
      // A short write sets the error, which ends both loops. Control still reaches the lines that
      // stop the copying and close the file.
      if (ff_fwrite(line, 1, uint32_t(len), f) != uint32_t(len))
        rc = -1;
    }
    samples += n;
    // Counts the frames handled here, not the gyro's own number, so the first column runs on
    // without a gap even if a poll comes too late for a frame.
    frames++;
  }
  eis_gyro_debug(0, nullptr, 0);
  (void)ff_fclose(f);
  vexsh_printf(job, "%d samples of %d frames to '%s'\n", int(samples), int(frames), file);
  return rc;
}

// The window offsets the stabiliser applied, once a second.
int eis_shake(vexsh_job_t *job, int sec)
{
  if (!img_eis_get_state()) {
    vexsh_printf(job, "enable: 0\n");
    return -1;
  }
  // Blocks the calling task for one second per line. The frame count is taken before each wait and
  // subtracted after it, which gives the frames handled in that second; 0 would mean the gyro
  // processing stood still.
  for (int s = 1; s <= sec; s++) {
    uint32_t before = eis_gyro.frames;
    (void)dly_tsk(1000);
    vexsh_printf(job, "shake %d: offset %d %d, %d frames\n", s, int(eis_win.last[0]), int(eis_win.last[1]),
                 int(eis_gyro.frames - before));
  }
  return 0;
}

// The gyro's raw samples of sec seconds into a file: one line a sample
// (number, X and Y counts, and each less the axis's zero-rate level).
int eis_log(vexsh_job_t *job, const char *file, int sec)
{
  if (!gyro_running(job))
    return -1;
  // A period of 0 is replaced by 1 ms, since it is the divisor on the next line.
  uint32_t period = eis_run.period_ms ? eis_run.period_ms : 1;
  // One pair per sampling period, two 16-bit counts per pair: 10 s at 4 ms gives 10000 / 4 = 2500
  // pairs and 2500 * 2 * 2 = 10000 bytes. The callers' limit of 60 s keeps this at 240000 bytes or
  // less.
  uint32_t pairs = uint32_t(sec) * 1000 / period, bytes = pairs * 2 * sizeof(uint16_t);
  void *mem = nullptr, *raw = nullptr;
  // mem is the aligned address to write to, raw the one to give back to rel_align_buf; every way
  // out after this point has to release raw.
  if (get_align_buf(&mem, &raw, bytes, 8, 1) != 0) {
    vexsh_printf(job, "cannot allocate %d memory!\n", int(bytes));
    return -1;
  }
  ff_file_t *f = ff_fopen(file, "w");
  if (!f) {
    vexsh_printf(job, "unable to open '%s'!\n", file);
    (void)rel_align_buf(raw, 1);
    return -1;
  }
  auto *log = static_cast<uint16_t *>(mem);
  // Lends the buffer to the gyro code, with its size in pairs and not in bytes. The samples are
  // gathered while this task sleeps, and nothing is written to the card until the run is over.
  eis_gyro_debug(1, log, pairs);
  (void)dly_tsk(uint32_t(sec) * 1000);
  // The count is taken first, then logging is stopped, so the gyro code has let go of the buffer
  // before it is read out and released.
  uint32_t n = eis_gyro_debug_count();
  eis_gyro_debug(0, nullptr, 0);
  int rc = 0;
  for (uint32_t k = 0; k < n && rc == 0; k++) {
    char line[48];
    // X and Y alternate in the buffer, so pair k sits at 2k and 2k + 1; pair 3 is entries 6 and 7.
    // They are widened to int because the difference from the mean can be negative.
    int x = log[2 * k], y = log[2 * k + 1];
    // The mean carries eight fraction bits, so dividing by 256 gives whole counts: a mean of
    // 512000 is 2000, and a sample of 2010 prints as 10. The mean is read at this point, not
    // stored with each sample.
    int len = snprintf(line, sizeof line, "%6d %5d %5d %5d %5d\n", int(k), x, y,
                       x - int(eis_gyro.mean_q8[0] / 256), y - int(eis_gyro.mean_q8[1] / 256));
    if (ff_fwrite(line, 1, uint32_t(len), f) != uint32_t(len))
      rc = -1;
  }
  (void)ff_fclose(f);
  (void)rel_align_buf(raw, 1);
  vexsh_printf(job, "%d samples to '%s'\n", int(n), file);
  return rc;
}

// A chain of separate tests, each with its own exact argument count. A known name with a wrong
// count or a value out of range matches none of them and ends in the usage text, which is why
// several conditions include the range checks.
int opt_eis(vexsh_job_t *job, int argc, char **argv)
{
  // The temporal filter's strength last set here.
  static int mctf_a = -1, mctf_b = -1;
  const char *a = wants_help(argc, argv) ? "" : argv[2];
  if (!strcmp(a, "status")) {
    vexsh_printf(job, "enable: %d\n", img_eis_get_state());
    // With kind 0xff the type line is left out altogether; 0 is printed as DIS and any other kind
    // as EIS.
    if (img_sync.eis_kind != 0xff)
      vexsh_printf(job, img_sync.eis_kind == 0 ? "stabilizer type: DIS\n" : "stabilizer type: EIS\n");
    return 0;
  }
  if (argc == 3 && (!strcmp(a, "on") || !strcmp(a, "off")))
    return eis_switch(job, a[1] == 'n');
  // The setter is called inside the condition, so a period that it refuses falls through to the
  // usage just like a malformed argument.
  if (!strcmp(a, "set_adc_rate") && argc == 4 && is_number(argv[3]) &&
      img_eis_set_adc_rate(uint32_t(atoi(argv[3]))) == 0)
    return 0;
  if (!strcmp(a, "capwin_off") && argc == 3) {
    img_eis_capwin_off();
    return 0;
  }
  if (!strcmp(a, "mctf") && argc == 5 && is_number(argv[3]) && is_number(argv[4])) {
    int mv = atoi(argv[3]), lamda = atoi(argv[4]);
    if (mv >= 0 && mv <= 255 && lamda >= 0 && lamda <= 15) {
      // Remembered for mctf_info, before the result of the call is known: what is shown later is
      // the last accepted request.
      mctf_a = mv, mctf_b = lamda;
      vexsh_printf(job, "$$$ mv_coh = %d\n", mv);
      // The printed value has the upper four bits set, so a lamda of 5 shows as 0xf5, while the
      // call below is given the plain 5. mctf_info prints it in the same form.
      vexsh_printf(job, "$$$ lamda = 0x%x\n", lamda | 0xf0);
      return img_set_mctf_strength(uint8_t(mv), uint8_t(lamda));
    }
  }
  if (!strcmp(a, "log") && argc == 5 && is_number(argv[4]) && atoi(argv[4]) >= 1 && atoi(argv[4]) <= 60)
    return eis_log(job, argv[3], atoi(argv[4]));
  if (!strcmp(a, "log2") && argc == 5 && is_number(argv[4]) && atoi(argv[4]) >= 1 && atoi(argv[4]) <= 60)
    return eis_log2(job, argv[3], atoi(argv[4]));
  // The first character is tested too, so an empty argument is refused; mov does the same for both
  // of its numbers.
  if (!strcmp(a, "shake") && argc == 4 && *argv[3] && is_number(argv[3]) && atoi(argv[3]) >= 1 &&
      atoi(argv[3]) <= 60)
    return eis_shake(job, atoi(argv[3]));
  if (!strcmp(a, "mov") && argc == 5 && *argv[3] && *argv[4] && is_number(argv[3]) && is_number(argv[4])) {
    int dx = atoi(argv[3]), dy = atoi(argv[4]);
    if (dx >= -256 && dx <= 256 && dy >= -256 && dy <= 256) {
      // Whole pixels are converted to units of 1/256 pixel: a dx of 3 is passed as 768 and -2 as
      // -512. The limit of 256 pixels each way is checked before the multiplication.
      int rc = img_eis_change_capwin(dx * 256, dy * 256);
      vexsh_printf(job, "mov %d %d: %d, offset %d %d\n", dx, dy, rc, int(eis_win.last[0]),
                   int(eis_win.last[1]));
      return rc;
    }
  }
  if (!strcmp(a, "mctf_info") && argc == 3) {
    vexsh_printf(job, "$$$ mv_coh = %d\n", mctf_a);
    // Before the first mctf command both values are -1. The strength then prints as 0, because
    // OR-ing 0xf0 into -1 would show all bits set.
    vexsh_printf(job, "$$$ lamda = 0x%x\n", mctf_b < 0 ? 0 : mctf_b | 0xf0);
    return 0;
  }
  eis_usage(job, argv[0]);
  return -1;
}

// The iris: its index, its range (the lens's fully open to smallest
// aperture), or a new index within the range (MW_IMG_SENSOR_CMD893).
int opt_iris(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  lens_info_t info{};
  lens_get_info(&info);
  if (argc == 2) {
    lens_iris_status_t st{};
    (void)lens_get_iris_status(&st);
    vexsh_printf(job, "the current iris index: %d\n", int(st.point));
    return 0;
  }
  if (argc == 3 && !strcmp(argv[2], "range")) {
    vexsh_printf(job, "the iris range is [%d ~ %d]\n", int(info.iris_full_open), int(info.iris_smallest));
    return 0;
  }
  if (argc == 3 && is_number(argv[2])) {
    int idx = atoi(argv[2]);
    // Both ends are included, and the fully open aperture has the lower index. An index outside
    // gets the error line and then the usage.
    if (idx >= int(info.iris_full_open) && idx <= int(info.iris_smallest))
      return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD893, idx, 0);
    vexsh_printf(job, "invalid input index value\n");
  }
  vexsh_printf(job,
               "Usage: t %s -iris:          get the current iris\n"
               "       t %s -iris range:    get the min/max iris value\n"
               "       t %s -iris [idx]:    set the current iris value\n"
               "                  idx = [min index] ... [max index]\n\n",
               n, n, n);
  return -1;
}

// The digital effect n (MW_IMG_SENSOR_CMD833).
int opt_digitaleff(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 3 || !is_number(argv[2]) || argv[2][0] == '\0') {
    vexsh_printf(job, "Usage: t %s -digitaleff [n]:\tset the digital effect\n", argv[0]);
    return -1;
  }
  return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD833, atoi(argv[2]), 0);
}

// The video input mode through the recorder: 0 HD (the 1920 x 1080 input),
// 1 SD (960 x 720), 2 PHOTO (1296 x 972), 3 SDWIDE (1280 x 720 at 60), 4 HD
// 30 (1280 x 720 at 30).
int opt_vin(vexsh_job_t *job, int argc, char **argv)
{
  // Translates the console's mode numbers to the recorder's: 2 (PHOTO) is sent as 11 and 1 (SD) as
  // 5. The range test below keeps the index inside the five entries, so a new mode needs a change
  // in both places and in the usage text.
  static const int32_t VIN[5] = {1, 5, 11, 3, 4};
  if (wants_help(argc, argv) || !is_number(argv[2]) || atoi(argv[2]) < 0 || atoi(argv[2]) > 4) {
    // The error line is meant for a bad value; a plain request for help gets the usage alone.
    if (!wants_help(argc, argv))
      vexsh_printf(job, "invalid input value\n");
    vexsh_printf(job, "Usage: t %s -vin [mode]:\tset the video input mode\n", argv[0]);
    vexsh_printf(job, "                 mode = 0: HD, 1: SD, 2: PHOTO, 3: SDWIDE, 4: HD 30\n\n");
    return -1;
  }
  return mw_rec_cmd(MW_REC_SET_VIN_MODE, mw_cur_rec, VIN[atoi(argv[2])]);
}

int opt_lcd(vexsh_job_t *job, int argc, char **argv)
{
  static const char *const SIZES[3] = {"Set LCD size to 360x240 4:3", "Set LCD size to 360x240 16:9",
                                       "Set LCD size to 320x240 4:3"};
  if (wants_help(argc, argv) || !is_number(argv[2])) {
    vexsh_printf(job, "Usage: t %s -lcd [lcd_id]:\tset the LCD size\n                 lcd_id = 0..2\n\n",
                 argv[0]);
    return -1;
  }
  int id = atoi(argv[2]);
  // Keeps the index within SIZES, whose three entries match the ids 0 to 2 in the usage.
  if (id < 0 || id > 2) {
    vexsh_printf(job, "Undefined LCD_ID!\n");
    return -1;
  }
  vexsh_printf(job, "%s\n", SIZES[id]);
  return 0;
}

// The adjustment stage: its 3A flag, the text tables of a mode from the
// card, the tables in use.
int opt_adj(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  if (!wants_help(argc, argv)) {
    const char *a = argv[2];
    uint8_t f[8];
    (void)read_flags(f);
    if (!strcmp(a, "on") || !strcmp(a, "off")) {
      f[3] = a[1] == 'n' ? 1 : 0;
      return mw_sensor_img_cmd(MW_IMG_SENSOR_CMD857, mw_cmd_arg(f), 0);
    }
    if (!strcmp(a, "info")) {
      vexsh_printf(job, "ADJ :%s\n", ONOFF[f[3] ? 1 : 0]);
      return 0;
    }
    // Checked once for load and status. Without a valid v or s the mode below still becomes video,
    // but neither branch runs then, so that default is not used.
    bool mode_ok = argc >= 4 && (!strcmp(argv[3], "v") || !strcmp(argv[3], "s"));
    uint8_t mode = mode_ok && argv[3][0] == 's' ? IMG_MODE_STILL : IMG_MODE_VIDEO;
    // The path is the fifth argument, after the mode: "-adj load s FILE" reads FILE into the still
    // tables. The loader's result is returned.
    if (!strcmp(a, "load") && mode_ok && argc >= 5)
      return aaa_adj_load_file(argv[4], mode);
    if (!strcmp(a, "status") && mode_ok) {
      aaa_adj_dump_tables(mode);
      return 0;
    }
    vexsh_printf(job, "invalid input value\n");
  }
  vexsh_printf(
      job, "Usage: t %s -adj  [on|off]:\tturn on/off ADJ\n         %s -adj  [info]  :\tdisplay ADJ\n", n, n);
  vexsh_printf(job,
               "       t %s -adj  load [mode] [path]:\tread header file from SD card\n"
               "                          mode  = [v|s], v: video mode s: still mode\n",
               n);
  vexsh_printf(job,
               "       t %s -adj  status [mode]:\tshow the current status of video/still adjust parameters\n"
               "                          mode  = [v|s], v: video mode s: still mode\n",
               n);
  return -1;
}

// Bad pixel correction: the level of a mode's class, the stored masks per
// readout, a detection process and its runs (raw captures through the
// recorder into the full readout's mask; this board's modes all read it),
// packing that mask into its page and unpacking it.
int opt_bpc(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  if (!wants_help(argc, argv)) {
    const char *a = argv[2];
    if (!strcmp(a, "set") && argc >= 6 && is_number(argv[3]) && is_number(argv[4]) && is_number(argv[5])) {
      int mode = atoi(argv[3]), level = atoi(argv[4]), value = atoi(argv[5]);
      // The tests run from left to right, so the level is applied just when both it and the value
      // are in range. A mode that the setter refuses ends in the same error path.
      if (level >= 0 && level <= 5 && value >= 0 && value <= 255 &&
          img_set_bad_pixel_correction_strength(uint8_t(mode), uint8_t(level)) == 0) {
        vexsh_printf(job, "Set bad pixel correction level:%d\n", level);
        vexsh_printf(job, "Set static bad pixel mask as:0x%x\n", unsigned(value));
        return 0;
      }
    } else if (!strcmp(a, "info")) {
      static const char *const NAME[4] = {"1XBIN", "2XBIN", "4XBIN", "Others"};
      // One line per readout class; the order of NAME has to match the order of the pages in
      // img_bpc_store.
      for (int c = 0; c < 4; c++) {
        const bpc_page_entry_t &e = img_bpc_store.page[c];
        vexsh_printf(job, "%s: mask %d bits, page %d bytes, packed %d bytes\n", NAME[c], int(e.bits),
                     int(e.capacity), int(e.packed));
      }
      return 0;
    } else if (!strcmp(a, "init") || !strcmp(a, "exit")) {
      // A detection process: the stored masks stay out of the way until
      // its end.
      if (a[0] == 'i')
        img_bpc_mark_dirty();
      else
        img_bpc_clear_dirty();
      return 0;
    } else if (!strcmp(a, "run") && argc >= 9 && is_number(argv[3]) && is_number(argv[4]) &&
               is_number(argv[5]) && is_number(argv[6]) && is_number(argv[7]) && is_number(argv[8])) {
      int type = atoi(argv[4]), num = atoi(argv[5]), thd = atoi(argv[6]), db = atoi(argv[7]),
          sht = atoi(argv[8]);
      // The time is the denominator of the shutter, so 60 means 1/60 s, and four values are
      // accepted. The gain has to be a multiple of 3 up to 21 dB: 18 passes, 20 does not.
      bool ok = (type == 0 || type == 1) && num >= 1 && num <= 30 && thd >= 0 && thd <= 200 && db >= 0 &&
                db <= 21 && db % 3 == 0 && (sht == 30 || sht == 50 || sht == 60 || sht == 100);
      if (ok) {
        // Bright pixels stand above their block's mean, dark ones below it;
        // the threshold's 0..200 is 0..100 %.
        bpc_detect_param_t d{};
        d.frames = uint8_t(num);
        d.method = type == 0 ? 0 : 1;
        d.gain_db = uint8_t(db);
        d.shutter = uint16_t(sht);
        // Turns the 0 to 200 scale into 0 to 1000, in tenths of a percent: 40 becomes 200, which
        // is 20 %. Both thresholds get the same value.
        d.t1 = d.t2 = uint16_t(thd * 5);
        d.bw = d.bh = 160;
        // A negative result means failure, anything else is the number of pixels found. It is
        // printed as it is and reduced to -1 or 0 for the return.
        int n = img_bpc_detect(0, &d);
        vexsh_printf(job, "bad pixel detection: %d pixels\n", n);
        return n < 0 ? -1 : 0;
      }
    } else if (!strcmp(a, "pack")) {
      return img_save_bad_pixel(IMG_MODE_STILL);
    } else if (!strcmp(a, "unpack")) {
      return img_bpc_unpack_mask(IMG_MODE_STILL);
    }
    vexsh_printf(job, "invalid input value\n");
  }
  vexsh_printf(
      job,
      "Usage: t %s -bpc set [mode] [level] [value]:\tcorrection level 0..5 of a mode, value 0..255\n"
      "         %s -bpc info:\tmask, page and packed sizes per binning\n"
      "         %s -bpc init|exit:\tstart or end a detection process\n"
      "         %s -bpc run [mode] [type] [num] [thd] [db] [time]:\tdetect bright (0) or dark (1) "
      "pixels over 1..30 pictures, threshold 0..200, gain 0..21 dB, shutter 1/30, 1/50, 1/60, 1/100\n"
      "         %s -bpc pack|unpack:\tthe full readout's mask into its page, or back\n",
      n, n, n, n, n);
  return -1;
}

// Exposure bracketing: the shots and their offsets for the next still.
int opt_aeb(vexsh_job_t *job, int argc, char **argv)
{
  const char *n = argv[0];
  int num = argc >= 3 && is_number(argv[2]) ? atoi(argv[2]) : 0;
  bool ok = num >= 1 && num <= AAA_BRACKET_SHOTS && argc == 3 + num;
  int8_t bias[AAA_BRACKET_SHOTS] = {};
  // The loop ends at the first bad offset. It also depends on the count check above: with ok false
  // no argv entry is touched, so it cannot read past the arguments.
  for (int i = 0; ok && i < num; i++) {
    // 1000 is outside -127 to 127, so anything that is not a number fails the range test below
    // without a separate flag.
    int v = is_number(argv[3 + i]) ? atoi(argv[3 + i]) : 1000;
    ok = *argv[3 + i] && v >= -127 && v <= 127;
    bias[i] = int8_t(v);
  }
  // The offsets are handed over just when all of them are valid, because a false ok skips the
  // call. A refusal by the call itself also ends in the usage.
  if (!ok || aaa_ae_set_bracketing(uint8_t(num), bias) != 0) {
    vexsh_printf(job,
                 "Usage: t %s -aeb  [num] [ev_bias 0] ... [ev_bias num]: \nnum = 1..5 \nev_bias = -127..127 "
                 "with 32 unit EV\n",
                 n);
    return -1;
  }
  vexsh_printf(job, "AEB: %d shots\n", num);
  return 0;
}

// The digital zoom scan test over the card's status and table files.
int opt_dzscan(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 4 || !is_number(argv[2]) || !is_number(argv[3]) || !*argv[2] || !*argv[3]) {
    vexsh_printf(job, "Usage: t %s -dzscan  [vin] [lcd] \n", argv[0]);
    return -1;
  }
  return dzoom_scan_test(atoi(argv[2]), atoi(argv[3]), 0, &dzscan_system_ops);
}

// Ties an option's name, dash included, to its handler. Handlers share one signature and receive
// the full argument list, so in each of them argv[0] is the command, argv[1] the option and
// argv[2] its first argument.
struct option {
  const char *name;
  int (*fn)(vexsh_job_t *, int, char **);
};
// clang-format off
constexpr option OPTIONS[] = {
    {"-3a", opt_3a},         {"-ae", opt_ae},           {"-awb", opt_awb},         {"-digitaleff", opt_digitaleff},
    {"-af", opt_af},         {"-adj", opt_adj},         {"-agc", opt_agc},         {"-agcidx", opt_agcidx},
    {"-blc", opt_blc},       {"-bpc", opt_bpc},         {"-dzoom", opt_dzoom},     {"-fagc", opt_fagc},
    {"-f_tst", opt_f_tst},   {"-fr", opt_fr},           {"-iris", opt_iris},       {"-idsp", opt_idsp},
    {"-lens", opt_lens},     {"-eis", opt_eis},         {"-raw", opt_raw},         {"-raw_enc", opt_raw_enc},
    {"-mepraw", opt_mepraw}, {"-sht_cc", opt_sht_cc},   {"-vnc", opt_vnc},         {"-flicker", opt_flicker},
    {"-wb_cal", opt_wb_cal}, {"-vin", opt_vin},         {"-aeb", opt_aeb},         {"-face", opt_face},
    {"-bfd", opt_bfd},       {"-mem", opt_mem},         {"-exif", opt_exif},       {"-me", opt_me},
    {"-lcd", opt_lcd},       {"-dzscan", opt_dzscan},
};
// clang-format on

}  // namespace

extern "C" {

// Entry point of the command: finds the first table entry whose name equals argv[1] exactly and
// runs it. The handler's result is dropped, so 0 means that the option was known, not that it
// succeeded; -1 is returned for a missing or unknown option. A failure inside an option shows up
// in what it prints.
int timg_cmd(vexsh_job_t *job, int argc, char **argv)
{
  // The fallback name keeps the usage text printable when there are no arguments at all.
  const char *n = argc > 0 ? argv[0] : "img";
  if (argc < 2) {
    usage_all(job, n);
    return -1;
  }
  for (const option &o : OPTIONS) {
    if (!strcmp(argv[1], o.name)) {
      (void)o.fn(job, argc, argv);
      return 0;
    }
  }
  usage_all(job, n);
  return -1;
}

}  // extern "C"
