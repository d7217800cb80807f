// Instructions per second of 48 kHz stereo output: per output frame the
// decode task's PCM cell and the output task's stages, the volume gain and
// a beep mixed in (stage 15, a 12 kHz sound repeated). The program runs
// itself under callgrind, counting only that work, and prints the rate
// against the ARM926EJ-S budget of 216 M instructions per second.
//   audio_output_bench [--seconds=N]
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/adec.h"
#include "audio/aout.h"
#include "audio/aout_beep.h"
#include "audio/audio_codec.h"
#include "tools/audio_bench/audio_bench_main.h"

namespace {

using audio_bench::kFrame;
using audio_bench::kRate;
constexpr double kGoal = 0.02;

void count_run(int seconds)
{
  std::vector<int16_t> beep(1200);
  for (size_t i = 0; i < beep.size(); i++)
    beep[i] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(i) / 12000));
  beep_src_register(6, beep.data(), 12000, uint32_t(beep.size() * 2), 1);
  aout_beep_t &b = aout_beep_data;
  b.group = 0;
  b.type = 6;
  b.sound = reinterpret_cast<const uint8_t *>(beep.data());
  b.pos = 0;
  b.factor = 4;
  b.decimate = 0;
  b.repeat = 1;
  b.mix = 8;
  std::vector<uint8_t> bs(kFrame * 4);
  std::vector<uint32_t> pcm(kFrame), out(kFrame + 4);
  adec_ctx.type = AUDIO_TYPE_PCM;
  adec_ctx.frame_len = kFrame;
  aout_ctx.frame_len = kFrame;
  aout_ctx.adjust_mode = 0;
  uint32_t frames = uint32_t(seconds) * kRate / kFrame;
  for (uint32_t f = 0; f < frames; f++) {
    for (uint32_t i = 0; i < kFrame; i++) {
      double t = double(f * kFrame + i) / kRate;
      int16_t l = int16_t(12000 * std::sin(2 * M_PI * 440 * t));
      int16_t r = int16_t(9000 * std::sin(2 * M_PI * 1000 * t));
      memcpy(&bs[4 * i], &l, 2);
      memcpy(&bs[4 * i + 2], &r, 2);
    }
    CALLGRIND_START_INSTRUMENTATION;
    adec_ctx.bs_ptr = bs.data();
    adec_ctx.bs_bytes = uint32_t(bs.size());
    adec_ctx.pcm_out = pcm.data();
    adec_ctx.produced = 0;
    adec_codec_call(ADEC_OP_DECODE);
    aout_proc.stage_mask = 1u | 1u << 15;
    aout_proc.gain = 0x4000;  // volume 32
    aout_proc.in_len = uint16_t(kFrame);
    aout_proc.src = pcm.data();
    aout_proc.dst = out.data();
    aout_run_stages();
    CALLGRIND_STOP_INSTRUMENTATION;
  }
  printf("%u frames\n", unsigned(frames));
}

}  // namespace

int main(int argc, char **argv)
{
  return audio_bench::main(
      {"audio_output_bench", "48 kHz stereo output (PCM cell, volume stage, beep mix)", kGoal, count_run},
      argc, argv);
}
