// Playback speed: a 1080p30 H.264 movie at 15 Mbit/s with 48 kHz stereo
// AAC (made once by ffmpeg's libx264) plays on the board through the
// public player calls, from the card, without pacing to real time; the
// pictures the DSP stand-in decodes (libavcodec, one thread) per second of
// wall time are printed as a ratio to real time (29.97 pictures a second),
// the goal being at least 1.0.
//   play_bench [--seconds=N]     (60 by default)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "platform/bus/dram.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"

namespace {

double now()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

nand_chip_t *flash_with_microcode()
{
  std::string nand = imgdisk::tmp_name("play_bench.nand");
  std::string out;
  if (imgdisk::sh(std::string(TEST_BINARY_DIR) + "/tools/mknand/mknand --dsp " + TEST_BINARY_DIR +
                      "/sim/dsp/dsp.part " + nand,
                  &out) != 0)
    return nullptr;
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  unlink(nand.c_str());
  return chip;
}

}  // namespace

int main(int argc, char **argv)
{
  unsigned seconds = 60;
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], "--seconds=", 10))
      seconds = unsigned(atoi(argv[i] + 10));
  if (seconds == 0 || dram_init() != 0) {
    fprintf(stderr, "play_bench: no seconds, or DRAM cannot be mapped\n");
    return 2;
  }
  const unsigned frames = seconds * 30;
  std::string movie = imgdisk::tmp_name("play_bench.mp4"), out;
  printf("Playback, 1080p30 H.264 15 Mbit/s with 48 kHz stereo AAC, %u s (%u pictures)\n", seconds, frames);
  fflush(stdout);
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -f lavfi -i "
                    "sine=sample_rate=48000 -ac 2 -c:a aac -b:a 128k -shortest -frames:v " +
                    std::to_string(frames) +
                    " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -b:v 15M -maxrate 15M -bufsize 15M "
                    "-x264-params keyint=30:min-keyint=30:scenecut=0:bframes=0 " +
                    movie;
  if (imgdisk::sh(cmd, &out) != 0) {
    fprintf(stderr, "play_bench: ffmpeg failed: %s\n", out.c_str());
    return 1;
  }
  std::string img = sdsys::make_card("1G", "-F 32");
  if (imgdisk::sh("mcopy -i " + img + " " + movie + " ::/BENCH.MP4", &out) != 0) {
    fprintf(stderr, "play_bench: mcopy failed: %s\n", out.c_str());
    return 1;
  }
  static sdcard_config_t cfg;
  cfg = {};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  nand_chip_t *chip = nullptr;
  double wall = 0;
  size_t shown = 0;
  int state = 0;
  (void)sdsys::boot(
      "sdspeed=high app=disable", &cfg,
      [&] {
        if (!sdsys::wait_event(0, SCARDMGR_EV_INSERT) || !sdsys::wait_mw_started())
          return;
        aiotest::user_body = [&] {
          iso_udta_rec_t r{0xffff, 0xffff, 1001, 30000, 1, 30, 0, 1};
          (void)fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&r)));
          if (mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR) != 0)
            return;
          auto name = aiotest::w("D:\\BENCH.MP4");
          double t0 = now();
          if (VXP_play_open(name.data(), PLAY_START) != 0)
            return;
          for (int i = 0;
               i < int(seconds) * 1000 && (state = VXP_play_cmd(0, MW_PLYR_GET_PLAY_STATE, 0)) != 0x81; i++)
            (void)dly_tsk(10);
          wall = now() - t0;
          shown = dsp_test::decoded_md5s().size();
          (void)VXP_play_ctrl(304, 0);
          (void)mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u));
        };
        aiotest::user_done = false;
        T_CTSK ct = {TA_HLNG | TA_ACT,
                     0,
                     reinterpret_cast<FP>(aiotest::user_task),
                     sdsys::PROBE_RUN_PRI,
                     sizeof aiotest::user_stack,
                     aiotest::user_stack};
        ER_ID t = acre_tsk(&ct);
        while (t > 0 && !aiotest::user_done)
          (void)dly_tsk(10);
        (void)del_tsk(t);
      },
      false, seconds * 20 + 120,
      [&] {
        chip = flash_with_microcode();
        nand_ctrl_model_set_chip(chip);
      });
  nand_ctrl_model_set_chip(nullptr);
  if (chip)
    nand_chip_close(chip);
  unlink(img.c_str());
  unlink(movie.c_str());
  if (state != 0x81 || wall <= 0) {
    printf("no measurement: the movie did not play to its end (%zu of %u pictures shown)\n", shown, frames);
    return 1;
  }
  double fps = double(shown) / wall, ratio = fps / 29.97;
  printf("pictures shown: %zu of %u in %.2f s of wall time: %.2f per second, %.2f x real time (goal 1.0)%s\n",
         shown, frames, wall, fps, ratio, ratio >= 1.0 ? "" : "  BELOW");
  printf("firmware instructions (callgrind): not measured by this program\n");
  return 0;
}
