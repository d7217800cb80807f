// The audio benchmarks' common frame: the program runs itself under
// callgrind with --count, where only the work its count_run brackets with
// CALLGRIND_START_INSTRUMENTATION / CALLGRIND_STOP_INSTRUMENTATION is
// counted, and prints the rate per second of 48 kHz audio against the
// ARM926EJ-S budget of 216 M instructions per second.
//   PROGRAM [--seconds=N]
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace audio_bench {

constexpr uint32_t kRate = 48000, kFrame = 1024;
constexpr double kBudget = 216e6;

struct bench {
  const char *program;  // for messages
  const char *what;     // the work measured, for the result line
  double goal;          // the budget's share it may take
  void (*count_run)(int seconds);
};

// The instructions callgrind collected for cmd, or -1.
inline double callgrind(const std::string &cmd)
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

// 0 when the goal is met, 2 when not, 1 when nothing was counted.
inline int main(const bench &b, int argc, char **argv)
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
    b.count_run(seconds);
    return 0;
  }
  double n = callgrind(std::string(argv[0]) + " --count --seconds=" + std::to_string(seconds));
  if (n <= 0) {
    fprintf(stderr, "%s: callgrind gave no count (is valgrind installed?)\n", b.program);
    return 1;
  }
  double audio_s = double(uint32_t(seconds) * kRate / kFrame * kFrame) / kRate;
  double per_s = n / audio_s;
  printf("%s: %.2f M instructions per second, %.2f %% of the %.0f M budget (goal at most %.0f %%)\n", b.what,
         per_s / 1e6, 100 * per_s / kBudget, kBudget / 1e6, 100 * b.goal);
  return per_s <= b.goal * kBudget ? 0 : 2;
}

}  // namespace audio_bench
