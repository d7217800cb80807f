// Instructions per second of 48 kHz stereo capture: per captured frame the
// input task's pre-processing with the low-pass filter and the level meter
// on, the conversion at full gain, and the encode task's PCM cell. The
// program runs itself under callgrind, counting only that work, and prints
// the rate against the ARM926EJ-S budget of 216 M instructions per second.
//   audio_capture_bench [--seconds=N]
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/apre.h"
#include "audio/audio_codec.h"
#include "tools/audio_bench/audio_bench_main.h"

namespace {

using audio_bench::kFrame;
using audio_bench::kRate;
constexpr double kGoal = 0.03;

void count_run(int seconds)
{
  ain_reset_ctx();
  aenc_reset_ctx();
  apre_init();
  ain_ctx.gain = 0x7fff;
  ain_ctx.frame_len = kFrame;
  aenc_ctx.type = 0x00;
  aenc_ctx.frame_len = kFrame;
  aenc_ctx.channels = 2;
  apre_ctx.step_flags = APRE_FIR | APRE_METER;
  std::vector<uint32_t> buf(2 * kFrame), pcm(kFrame), out(kFrame);
  uint32_t frames = uint32_t(seconds) * kRate / kFrame;
  for (uint32_t f = 0; f < frames; f++) {
    for (uint32_t i = 0; i < kFrame; i++) {
      double t = double(f * kFrame + i) / kRate;
      buf[2 * i] = uint16_t(int16_t(12000 * std::sin(2 * M_PI * 440 * t)));
      buf[2 * i + 1] = uint16_t(int16_t(9000 * std::sin(2 * M_PI * 1000 * t)));
    }
    CALLGRIND_START_INSTRUMENTATION;
    apre_run(buf.data(), kFrame);
    (void)ain_convert_frame(buf.data(), pcm.data());
    aenc_ctx.in_ptr = reinterpret_cast<const uint8_t *>(pcm.data());
    aenc_ctx.out_ptr = reinterpret_cast<uint8_t *>(out.data());
    aenc_codec_call(AENC_OP_ENCODE);
    CALLGRIND_STOP_INSTRUMENTATION;
  }
  printf("%u frames\n", unsigned(frames));
}

}  // namespace

int main(int argc, char **argv)
{
  return audio_bench::main({"audio_capture_bench",
                            "48 kHz stereo capture (low-pass filter, level meter, PCM cell)", kGoal,
                            count_run},
                           argc, argv);
}
