// Benchmark (Google Benchmark) of the AAC encoder (AAC-LC, and HE-AAC with
// SBR, with and without parametric stereo) beside ffmpeg's native AAC
// encoder at the same bit rate, on the same signals; ffmpeg has no SBR
// encoder of its own, so its AAC-LC at the same rate stands beside the
// HE-AAC cases. Run by hand (needs
// ffmpeg; valgrind for the instruction counts):
//   aacenc_bench [--seconds=N] [--no-instr] [benchmark options]
// Instruction counts depend on the compiler's optimisation: measure in an
// optimised build of its own beside the test builds (./test never runs it):
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-rel --target aacenc_bench
//   build-rel/tools/aacenc/aacenc_bench --benchmark_filter=he
// The timed runs (wall-clock, since the peer runs in a child process)
// encode in-process (ours) and run ffmpeg with one thread (the peer). Afterwards every case is counted again
// under callgrind, both sides marginally: a run over the whole signal less a run over its first second, so
// that start-up, file reading and set-up fall out (ours counts only the encoder's frames; ffmpeg counts its
// whole process). The table gives millions of instructions per second of audio and the ratio ours / ffmpeg.
// The HE-AAC rows have ffmpeg's AAC encoder with the HE-AAC profile (v2 with parametric stereo) as their peer
// when that encoder offers the profile; ffmpeg's native encoder does not, and then the rows say so and print
// ours alone: an LC encode is not a peer of them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <string>
#include <vector>

#include "audio/aacenc/aacenc.h"

namespace {

struct case_t {
  const char *name;
  const char *signal;
  int rate, channels, bit_rate, quality;
  int profile;  // AACENC_PROFILE_LC, AACENC_PROFILE_SBR or AACENC_PROFILE_SBR_PS
};

const case_t cases[] = {
    {"tone_48k_2ch_128k", "sine=f=1000", 48000, 2, 128000, 0},
    {"pink_44k_2ch_96k", "anoisesrc=c=pink:seed=7:a=0.3", 44100, 2, 96000, 0},
    {"pink_44k_2ch_96k_q2", "anoisesrc=c=pink:seed=7:a=0.3", 44100, 2, 96000, 2},
    {"pink_16k_1ch_32k", "anoisesrc=c=pink:seed=7:a=0.3", 16000, 1, 32000, 0},
    {"he_pink_48k_2ch_64k", "anoisesrc=c=pink:seed=7:a=0.3", 48000, 2, 64000, 0, 1},
    {"hev2_pink_48k_2ch_24k", "anoisesrc=c=pink:seed=7:a=0.3", 48000, 2, 24000, 0, 3},
};

int seconds = 5;
std::string dir;

std::string wav_of(const case_t &c) { return dir + "/" + c.name + ".wav"; }
std::string raw_of(const case_t &c) { return dir + "/" + c.name + ".s16"; }

bool make_inputs(void)
{
  for (const case_t &c : cases) {
    for (int raw = 0; raw < 2; raw++) {
      std::string cmd = "ffmpeg -v error -y -f lavfi -i \"" + std::string(c.signal) +
                        ":d=" + std::to_string(seconds) + "\" -ar " + std::to_string(c.rate) + " -ac " +
                        std::to_string(c.channels) + " -c:a pcm_s16le " +
                        (raw ? "-f s16le " + raw_of(c) : wav_of(c));
      if (system(cmd.c_str()) != 0)
        return false;
    }
  }
  return true;
}

std::vector<int16_t> load(const case_t &c)
{
  std::vector<int16_t> s;
  FILE *f = fopen(raw_of(c).c_str(), "rb");
  if (!f)
    return s;
  int16_t b[4096];
  size_t n;
  while ((n = fread(b, 2, 4096, f)) > 0)
    s.insert(s.end(), b, b + n);
  fclose(f);
  return s;
}

// Encodes the signal, or its first `limit_s` seconds when that is above 0;
// returns the stream's bytes, or -1.
long encode(const case_t &c, const std::vector<int16_t> &pcm, bool count_instr, int limit_s = 0)
{
  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  if (aacenc_open(&mem, c.rate, c.channels, c.bit_rate, c.profile, 0, 0, c.quality, 1) != 0)
    return -1;
  size_t n = pcm.size() / (size_t)c.channels;
  if (limit_s > 0 && (size_t)limit_s * (size_t)c.rate < n)
    n = (size_t)limit_s * (size_t)c.rate;
  // The SBR profiles take two core frames of input per frame.
  size_t per = c.profile ? 2048 : 1024;
  long bytes = 0;
  int16_t in[4096];
  uint8_t out[1536];
  for (size_t f = 0; f * per < n; f++) {
    memset(in, 0, sizeof(in));
    for (size_t k = 0; k < per && f * per + k < n; k++)
      for (int ch = 0; ch < c.channels; ch++)
        in[2 * k + ch] = pcm[(f * per + k) * (size_t)c.channels + (size_t)ch];
    aacenc_out_record_t o = {out, 1536, 0, 0};
    if (count_instr)
      CALLGRIND_TOGGLE_COLLECT;
    int rc = aacenc_encode(&mem, in, &o, 0);
    if (count_instr)
      CALLGRIND_TOGGLE_COLLECT;
    if (rc)
      return -1;
    bytes += (o.end_bit - o.start_bit) / 8;
  }
  return bytes;
}

// ffmpeg's AAC encoder profile of a case ("" for LC).
const char *peer_profile(const case_t &c)
{
  return c.profile == 0 ? "" : c.profile == 1 ? "aac_he" : "aac_he_v2";
}

// Does ffmpeg's AAC encoder offer the case's profile?
bool peer_has_profile(const case_t &c)
{
  if (!c.profile)
    return true;
  std::string cmd = std::string("ffmpeg -hide_banner -h encoder=aac 2>/dev/null | grep -qw ") +
                    peer_profile(c);
  return system(cmd.c_str()) == 0;
}

// The peer's command over the whole signal, or its first `limit_s` seconds.
std::string peer_cmd(const case_t &c, const char *prefix, int limit_s = 0)
{
  std::string limit = limit_s > 0 ? "-t " + std::to_string(limit_s) + " " : "";
  std::string profile = c.profile ? std::string(" -profile:a ") + peer_profile(c) : "";
  return std::string(prefix) + "ffmpeg -v error -threads 1 -y " + limit + "-i " + wav_of(c) + " -c:a aac" +
         profile + " -b:a " + std::to_string(c.bit_rate) + " -f adts " + dir + "/" + c.name + "_peer.aac";
}

void bm_ours(benchmark::State &st, const case_t *c)
{
  std::vector<int16_t> pcm = load(*c);
  long bytes = 0;
  for (auto _ : st) {
    bytes = encode(*c, pcm, false);
    if (bytes < 0) {
      st.SkipWithError("encoding failed");
      return;
    }
  }
  st.counters["audio_s_per_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
  st.counters["kbit_s"] = bytes * 8.0 / seconds / 1000;
}

void bm_ffmpeg(benchmark::State &st, const case_t *c)
{
  std::string cmd = peer_cmd(*c, "");
  for (auto _ : st) {
    if (system(cmd.c_str()) != 0) {
      st.SkipWithError("ffmpeg failed");
      return;
    }
  }
  st.counters["audio_s_per_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Instructions collected by a callgrind run, from its summary line.
double callgrind(const std::string &cmd)
{
  std::string full = "valgrind --tool=callgrind --callgrind-out-file=" + dir + "/cg.out " + cmd +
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

// Instructions of the whole signal less those of its first second.
double marginal(const std::string &whole, const std::string &first)
{
  double a = callgrind(whole), b = callgrind(first);
  return a > 0 && b > 0 && a > b ? a - b : -1;
}

void instruction_table(const char *self)
{
  printf("\nInstructions per second of audio (callgrind, marginal over the first second), ours beside\n"
         "ffmpeg's native AAC encoder:\n%-22s %14s %16s %8s\n",
         "case", "ours Minstr/s", "ffmpeg Minstr/s", "ratio");
  double secs = seconds - 1;
  for (const case_t &c : cases) {
    std::string child = "--collect-atstart=no " + std::string(self) + " --dir=" + dir +
                        " --seconds=" + std::to_string(seconds) + " --count-one=" + c.name;
    double ours = marginal(child, child + " --count-seconds=1");
    if (ours <= 0) {
      printf("%-22s %14s\n", c.name, "(not counted)");
      continue;
    }
    if (!peer_has_profile(c)) {
      printf("%-22s %14.1f  %s\n", c.name, ours / secs / 1e6, "(ffmpeg's AAC encoder has no HE-AAC profile)");
      continue;
    }
    double peer = marginal(peer_cmd(c, ""), peer_cmd(c, "", 1));
    if (peer <= 0) {
      printf("%-22s %14.1f %16s\n", c.name, ours / secs / 1e6, "(not counted)");
      continue;
    }
    printf("%-22s %14.1f %16.1f %8.2f\n", c.name, ours / secs / 1e6, peer / secs / 1e6, ours / peer);
  }
}

}  // namespace

int main(int argc, char **argv)
{
  bool instr = true;
  const char *count_one = nullptr;
  int count_seconds = 0;
  std::vector<char *> rest = {argv[0]};
  for (int i = 1; i < argc; i++) {
    if (!strncmp(argv[i], "--seconds=", 10))
      seconds = atoi(argv[i] + 10) > 1 ? atoi(argv[i] + 10) : 5;
    else if (!strcmp(argv[i], "--no-instr"))
      instr = false;
    else if (!strncmp(argv[i], "--dir=", 6))
      dir = argv[i] + 6;
    else if (!strncmp(argv[i], "--count-one=", 12))
      count_one = argv[i] + 12;
    else if (!strncmp(argv[i], "--count-seconds=", 16))
      count_seconds = atoi(argv[i] + 16);
    else
      rest.push_back(argv[i]);
  }
  if (count_one) {
    // Child mode under callgrind: encode one case, counting only the frames.
    for (const case_t &c : cases)
      if (!strcmp(c.name, count_one))
        return encode(c, load(c), true, count_seconds) < 0 ? 1 : 0;
    return 1;
  }
  char tmpl[] = "/tmp/aacenc_bench.XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("aacenc_bench");
    return 1;
  }
  dir = tmpl;
  if (!make_inputs()) {
    fprintf(stderr, "aacenc_bench: ffmpeg could not make the test signals\n");
    return 1;
  }
  for (const case_t &c : cases) {
    benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), bm_ours, &c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (!peer_has_profile(c))
      continue;
    benchmark::RegisterBenchmark((std::string("ffmpeg/") + c.name).c_str(), bm_ffmpeg, &c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  int n = (int)rest.size();
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (instr) {
    if (system("command -v valgrind >/dev/null 2>&1") == 0)
      instruction_table(argv[0]);
    else
      printf("\nvalgrind not found: no instruction counts\n");
  }
  std::string clean = "rm -rf " + dir;
  return system(clean.c_str()) == 0 ? 0 : 1;
}
