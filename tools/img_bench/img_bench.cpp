// Instructions per VDSP period of the 3A control hook, counted by callgrind,
// against the 216 MHz ARM926EJ-S core at 30 fps (7.2 M instructions a
// period). The goal: at most 5 % of the core, 360 k instructions a period.
// Two runs: the board's fixed lens (AE, AWB and anti-flicker detection, the
// detector sampling every period) and the motor lens of kind 0x40 (the same
// with continuous AF searching; the lens model's work behind the driver's
// register reads counts too, so that figure is an upper bound). The
// statistics block is a grey scene with texture in the AF tiles; the
// hook's adjustment stage (noise by gain, colour by white balance) runs
// every period. Beside each count: the floating-point operations
// valgrind's lackey counts in a period, and their share of the period at an
// estimated 80 instructions of a software floating-point routine each (the
// core has no floating-point unit).
// Then the whole per-frame kernel, one frame message a period, in preview
// and in video (goal: at most 10 %, 720 k instructions a period).
//   img_bench               prints the counts
//   img_bench PHASE N       N periods of a phase ("fixed", "af", "preview"
//                           or "video")
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <valgrind/callgrind.h>

#include <string>

#include "iav/iav_state.h"
#include "iav/img/img_dsp.h"
#include "mw/img/aaa.h"
#include "mw/img/img_mgr.h"
#include "peripheral/ov5653.h"
#include "platform/bus/dram.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/lens_model.h"
#include "tools/common/callgrind_count.h"

namespace {

constexpr double CORE = 216e6, FPS = 30, GOAL = 360e3, KERNEL_GOAL = 720e3;
constexpr double SOFT_FP_COST = 80;  // instructions of one software floating-point operation (estimate)
constexpr int WARM = 60;             // periods before counting

void put16(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void fill_stats(int period)
{
  uint8_t *blk = const_cast<uint8_t *>(img_aaa_stat_block());
  for (int t = 0; t < 96; t++) {
    uint8_t *p = blk + 12 * t;
    // About the AE's target (a luma statistic of 225 is 3600 a tile), so
    // that it settles and the flicker detector starts sampling.
    uint32_t y = 3560 + 20 * (t % 5);
    put16(p, y), put16(p + 2, y), put16(p + 4, y), put16(p + 6, y), put16(p + 8, y), put16(p + 10, 0);
  }
  // AF tiles: a focus value that moves with the period (the lens passing).
  uint32_t fv = 2000 + uint32_t(1500 * ((period / 20) % 2));
  for (int t = 0; t < 40; t++) {
    uint8_t *p = blk + IMG_AAA_AF_OFFSET + 8 * t;
    put16(p, 30000), put16(p + 2, fv + uint32_t(t)), put16(p + 4, fv + uint32_t(t));
  }
}

// The whole per-frame kernel (the mode machine, the statistics read, the 3A
// through its hook table, the exposure and white balance written out, the
// slow-shutter step) in preview or video, on the same statistics sequence:
// one frame message a period.
int control_runs;
int counted_control(img_config_t *cfg, aaa_result_t *res)
{
  control_runs++;
  return img_aaa_control_hook(cfg, res);
}

int kernel_phase(uint8_t mode, int periods)
{
  img_kernel_reset();
  aaa_lib_reset();
  ov5653_state.cur_fps = 30;
  img_config.vin_mode = 1;
  img_config.mode = img_config.next_mode = mode;
  img_state.lens_kind = 0x80;
  img_state.frames_in_mode = 0;
  (void)img_aaa_init_hook();
  img_param.aaa_active = 1;
  aaa_hooks.control = counted_control;
  // The DSP in encode mode: the commands and no-delay slots are written.
  iav_set_dsp_mode(IAV_MODE_ENCODE);
  for (int n = 0; n < WARM + periods; n++) {
    fill_stats(n);
    img_state.vdsp_count = uint32_t(n + 1);
    if (n == WARM)
      CALLGRIND_TOGGLE_COLLECT;
    (void)img_vdsp_frame(img_state.vdsp_count);
    if (n == WARM + periods - 1)
      CALLGRIND_TOGGLE_COLLECT;
    vcpu_run_until(vcpu_now() + 33333333);
  }
  // The 3A ran on every period (preview: from the second): else the count
  // is not the kernel's.
  if (control_runs < WARM + periods - 1) {
    fprintf(stderr, "the 3A control ran %d times in %d periods\n", control_runs, WARM + periods);
    return 1;
  }
  return 0;
}

int phase(const char *name, int periods)
{
  if (!strcmp(name, "preview") || !strcmp(name, "video"))
    return kernel_phase(!strcmp(name, "video") ? IMG_MODE_VIDEO : IMG_MODE_PREVIEW, periods);
  bool af = !strcmp(name, "af");
  if (af) {
    (void)lens_model_attach();
    lens_model_set_kind(0x40);
  }
  img_kernel_reset();
  aaa_lib_reset();
  ov5653_state.cur_fps = 30;
  img_config.vin_mode = 1;
  img_config.mode = img_config.next_mode = IMG_MODE_PREVIEW;
  img_state.lens_kind = af ? 0x40 : 0x80;
  (void)img_aaa_init_hook();
  aaa_flicker_start();
  aaa_result_t res{};
  // The kernel restarts the detection whenever it ends, so that every
  // counted period samples.

  for (int n = 0; n < WARM + periods; n++) {
    fill_stats(n);
    if (aaa_flicker_state() >= AAA_FLK_DONE)
      aaa_flicker_start();
    if (n == WARM)
      CALLGRIND_TOGGLE_COLLECT;
    (void)img_aaa_control_hook(&img_config, &res);
    aaa_flicker_detect(1, 0);  // the kernel's detector sample of the period
    if (n == WARM + periods - 1)
      CALLGRIND_TOGGLE_COLLECT;
    vcpu_run_until(vcpu_now() + 33333333);  // the lens moves on in virtual time
  }
  return 0;
}

// Floating-point operations lackey counts in a run (F32 and F64 ALU ops).
double fp_ops(const std::string &cmd)
{
  std::string out = "/tmp/img_bench_lackey.txt";
  std::string c = "valgrind --tool=lackey --detailed-counts=yes " + cmd + " > /dev/null 2> " + out;
  if (system(c.c_str()) != 0)
    return -1;
  FILE *f = fopen(out.c_str(), "r");
  if (!f)
    return -1;
  char line[256];
  double n = 0;
  while (fgets(line, sizeof line, f)) {
    // Counts are printed with thousands separators.
    char *w = line;
    for (char *r = line; *r; r++)
      if (*r != ',')
        *w++ = *r;
    *w = 0;
    const char *p = strstr(line, "F32");
    if (!p)
      p = strstr(line, "F64");
    double loads = 0, stores = 0, alu = 0;
    if (p && sscanf(p + 3, " %lf %lf %lf", &loads, &stores, &alu) == 3)
      n += alu;
  }
  fclose(f);
  remove(out.c_str());
  return n;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc > 2)
    return dram_init() != 0 ? 2 : phase(argv[1], atoi(argv[2]));
  const int periods = 300;
  std::string self = argv[0], prof = "/tmp/img_bench.cg";
  int rc = 0;
  for (const char *name : {"fixed", "af"}) {
    double ins = callgrind_count(self + " " + name + " " + std::to_string(periods), prof, false);
    double fp = fp_ops(self + " " + name + " " + std::to_string(periods));
    double fp0 = fp_ops(self + " " + name + " 0");
    double per = ins / periods, fp_per = fp >= 0 && fp0 >= 0 ? (fp - fp0) / periods : -1;
    printf(
        "3A control hook, %s lens: %.0f instructions per VDSP period, %.2f %% of the 216 MHz core at 30 fps "
        "(goal: %.0f, 5 %%)\n",
        !strcmp(name, "af") ? "motor (AF)" : "fixed", per, per / (CORE / FPS) * 100, GOAL);
    printf("  floating point: %.0f operations per period, about %.1f %% of the period's work in software "
           "floating point at %.0f instructions each\n",
           fp_per, fp_per * SOFT_FP_COST / (per + fp_per * SOFT_FP_COST) * 100, SOFT_FP_COST);
    if (ins < 0)
      rc = 1;
  }
  for (const char *name : {"preview", "video"}) {
    double ins = callgrind_count(self + " " + name + " " + std::to_string(periods), prof, false);
    double per = ins / periods;
    printf("per-frame kernel, %s at 30 fps: %.0f instructions per VDSP period, %.2f %% of the 216 MHz core "
           "(goal: %.0f, 10 %%)\n",
           name, per, per / (CORE / FPS) * 100, KERNEL_GOAL);
    if (ins < 0)
      rc = 1;
  }
  return rc;
}
