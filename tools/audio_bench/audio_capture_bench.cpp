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

namespace {

constexpr uint32_t kRate = 48000, kFrame = 1024;
constexpr double kBudget = 216e6, kGoal = 0.03;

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

double callgrind(const std::string &cmd)
{
  std::string full = "valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=/dev/null " + cmd +
                     " 2>&1 | sed -n 's/.*Collected : \\([0-9]*\\).*/\\1/p'";
  FILE *p = popen(full.c_str(), "r");
  if (!p)
    return -1;
  double v = -1;
  if (fscanf(p, "%lf", &v) != 1)
    v = -1;
  pclose(p);
  return v;
}

}  // namespace

int main(int argc, char **argv)
{
  int seconds = 2;
  bool count = false;
  for (int i = 1; i < argc; i++) {
    if (!strncmp(argv[i], "--seconds=", 10))
      seconds = atoi(argv[i] + 10) > 0 ? atoi(argv[i] + 10) : 2;
    else if (!strcmp(argv[i], "--count"))
      count = true;
  }
  if (count) {
    count_run(seconds);
    return 0;
  }
  double n = callgrind(std::string(argv[0]) + " --count --seconds=" + std::to_string(seconds));
  if (n <= 0) {
    fprintf(stderr, "audio_capture_bench: callgrind gave no count (is valgrind installed?)\n");
    return 1;
  }
  double audio_s = double(uint32_t(seconds) * kRate / kFrame * kFrame) / kRate;
  double per_s = n / audio_s;
  printf("48 kHz stereo capture (low-pass filter, level meter, PCM cell): %.2f M instructions per second, "
         "%.2f %% of the %.0f M budget (goal at most %.0f %%)\n",
         per_s / 1e6, 100 * per_s / kBudget, kBudget / 1e6, 100 * kGoal);
  return per_s <= kGoal * kBudget ? 0 : 2;
}
