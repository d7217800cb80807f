// Instructions per second of video of the record path, counted by
// callgrind, against the 216 M instructions a second of the ARM926EJ-S
// core. The A/V recorder records 1080p30 H.264 at 15 Mbit/s (M 4, N 32)
// with 48 kHz stereo AAC from the microphone through the middleware API
// onto a card image on the board; the DSP stand-in hands out the pictures
// of a stream coded once by ffmpeg's libx264 (its replay control), so that
// no encoder library runs. Counting runs from the record request until the
// file is closed, in every thread; the instructions are then sorted by the
// source file of the function that ran them:
//   - firmware: the DSP interface, the recorder, the mux manager, the
//     muxer, the streams, the file API, the card driver, the FAT stand-in
//     and the audio path, with the C library's work that firmware calls;
//   - the AAC encoder core (audio/aacenc, audio/aac_common), a line of its own;
//   - not counted: the kernel stand-in, the bus and the board's models
//     (sim/), the benchmark itself.
// The card is a 2 GB FAT32 card with 4 KB clusters, as the firmware's
// formatter lays out a card of that size. Beside the figure: ffmpeg -c copy
// of the same streams into MP4, all of its code.
//   rec_bench [--seconds=N]     (60 by default)
//   rec_bench sort PROFILE [SECONDS]   sorts a kept profile again, with the
//                                      firmware's costliest functions
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <valgrind/callgrind.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mw/rec/rec_record_fixture.h"
#include "platform/bus/dram.h"
#include "tools/common/callgrind_count.h"

namespace {

constexpr double BUDGET = 216e6;  // instructions a second

std::string build_file(const char *name) { return std::string(TEST_BINARY_DIR) + "/tools/rec_bench/" + name; }

// The firmware run, in the child under callgrind: the inputs come made.
int run(unsigned seconds, const std::string &sensor, const std::string &mic, const std::string &coded)
{
  using namespace rectest;
  // A 2 GB card as the firmware's formatter lays it out: FAT32, 4 KB clusters.
  std::string img = sdsys::make_card("2G", "-F 32 -s 8");
  std::string out;
  if (imgdisk::sh("mmd -i " + img + " ::/DCIM ::/DCIM/100TEST", &out) != 0) {
    fprintf(stderr, "rec_bench: no card: %s\n", out.c_str());
    return 1;
  }
  api_opts o;
  o.full_hd_output = true;
  o.record_ms = seconds * 1000;
  o.replay = coded;
  // Callgrind's collection switch is a thread's own: the counts of every
  // thread start again at the record request and are written out once the
  // file is closed.
  o.during = [](api_result &) { CALLGRIND_ZERO_STATS; };
  o.closed = [] { CALLGRIND_DUMP_STATS; };
  std::string tap = build_file("rec_bench_tap.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  unlink(tap.c_str());
  bool ok = r.record == 0 && r.done && created.size() == 1;
  uint32_t frames = 0;
  if (ok) {
    std::string f = pull_movie(img, created[0]);
    frames = video_frames_of(f);
    ok = frames + 30 >= seconds * 30;
    (void)rename(f.c_str(), build_file("rec_bench.mp4").c_str());
  }
  unlink(img.c_str());
  if (!ok)
    fprintf(stderr, "rec_bench: the recording failed (%u frames)\n%s\n", frames, r.ring.c_str());
  return ok ? 0 : 1;
}

// Where a source file belongs.
enum part { FIRMWARE, AAC_CORE, HOST, SYSTEM };

part part_of(const std::string &path, std::string *top)
{
  static const char *const firmware[] = {"iav",   "mw",   "fio",  "comsvc",     "base",
                                         "audio", "chip", "init", "peripheral", "usb",
                                         "app",   "ui",   "boot", "shell",      "romfs"};
  if (path.empty() || path == "???" || path.rfind("/usr/", 0) == 0 || path.rfind("/lib", 0) == 0)
    return SYSTEM;
  // The path from the tree's top: what follows the build directory's "..",
  // else what follows a worktree's own directory.
  std::string file = path;
  size_t up = file.rfind("../");
  if (up != std::string::npos)
    file = file.substr(up + 3);
  else if (file.rfind("/work/", 0) == 0)
    for (int i = 0; i < 4 && !file.empty(); i++)
      file = file.substr(std::min(file.size(), file.find('/') + 1));
  if (file.rfind("audio/aacenc/", 0) == 0 || file.rfind("audio/aac_common/", 0) == 0) {
    *top = "audio/aacenc";
    return AAC_CORE;
  }
  if (file.rfind("platform/fat/", 0) == 0) {
    *top = "platform/fat";
    return FIRMWARE;
  }
  if (file.rfind("boot/host/", 0) == 0)
    return HOST;
  for (const char *d : firmware)
    if (file.rfind(std::string(d) + "/", 0) == 0) {
      *top = file.rfind("mw/rec/", 0) == 0 ? "mw/rec" : file.rfind("mw/fmt/", 0) == 0 ? "mw/fmt" : d;
      return FIRMWARE;
    }
  return HOST;
}

struct tally {
  double aac = 0, host = 0, system = 0, libc_from_fw = 0;
  std::map<std::string, double> fw;   // by directory
  std::map<std::string, double> fns;  // firmware by function
  double firmware() const
  {
    double n = libc_from_fw;
    for (const auto &[d, v] : fw)
      n += v;
    return n;
  }
};

// The callgrind profile (one event, Ir; line positions) sorted by the file
// of the function that ran each instruction; calls from firmware into the
// C library count to the firmware with their inclusive cost.
bool read_profile(const std::string &path, tally &t)
{
  FILE *f = fopen(path.c_str(), "r");
  if (!f)
    return false;
  std::map<std::string, std::string> names;  // "(id)" -> file
  auto file_of = [&](const char *v) {
    std::string s(v);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    if (s.size() > 1 && s[0] == '(') {
      size_t close = s.find(')');
      std::string id = s.substr(0, close + 1);
      if (close + 1 < s.size())
        names[id] = s.substr(close + 2);
      return names[id];
    }
    return s;
  };
  std::map<std::string, std::string> fn_names;  // "(id)" -> function, named by fn= or cfn=
  auto fn_of = [&](const char *v) {
    std::string s(v);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    size_t close = s.find(')');
    std::string id = s.substr(0, close + 1);
    if (close != std::string::npos && close + 1 < s.size())
      fn_names[id] = s.substr(close + 2);
    return fn_names[id];
  };
  std::string fl, cfl, fn;
  part cur = HOST, callee = HOST;
  std::string top;
  bool after_call = false;
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    if (!strncmp(line, "fl=", 3)) {
      fl = file_of(line + 3);
      cur = part_of(fl, &top);
      cfl.clear();
    } else if (!strncmp(line, "fn=", 3)) {
      cfl.clear();
      fn = fn_of(line + 3);
    } else if (!strncmp(line, "cfl=", 4) || !strncmp(line, "cfi=", 4)) {
      cfl = file_of(line + 4);
    } else if (!strncmp(line, "fi=", 3) || !strncmp(line, "fe=", 3)) {
      (void)file_of(line + 3);  // inlined code counts to its function's file
    } else if (!strncmp(line, "cfn=", 4)) {
      (void)fn_of(line + 4);
      std::string unused;
      callee = part_of(cfl.empty() ? fl : cfl, &unused);
    } else if (!strncmp(line, "calls=", 6)) {
      after_call = true;
    } else if ((line[0] >= '0' && line[0] <= '9') || line[0] == '+' || line[0] == '-' || line[0] == '*') {
      const char *sp = strrchr(line, ' ');
      double n = sp ? atof(sp + 1) : 0;
      if (after_call) {
        if (cur == FIRMWARE && callee == SYSTEM)
          t.libc_from_fw += n;
        after_call = false;
        cfl.clear();
        continue;
      }
      switch (cur) {
      case FIRMWARE:
        t.fw[top] += n;
        t.fns[fn] += n;
        break;
      case AAC_CORE: t.aac += n; break;
      case HOST: t.host += n; break;
      case SYSTEM: t.system += n; break;
      }
    }
  }
  fclose(f);
  return true;
}

void line(const char *what, double n, unsigned seconds)
{
  double s = n / seconds;
  printf("  %-44s %9.2f M/s  %6.2f %% of the budget\n", what, s / 1e6, 100 * s / BUDGET);
}

void report(const tally &t, unsigned seconds)
{
  double fw = t.firmware();
  printf("firmware (without the AAC encoder core):\n");
  for (const auto &[d, v] : t.fw)
    line(d.c_str(), v, seconds);
  line("C library called by the firmware", t.libc_from_fw, seconds);
  line("firmware in all", fw, seconds);
  printf("  goal at most 5 %% of the budget: %s\n", fw / seconds / BUDGET <= 0.05 ? "met" : "NOT MET");
  line("AAC encoder core", t.aac, seconds);
  line("not counted: kernel stand-in, bus, models", t.host, seconds);
  line("not counted: the C library for them", t.system, seconds);
}

int sh(const std::string &cmd) { return system((cmd + " > /dev/null 2>&1").c_str()); }

}  // namespace

int main(int argc, char **argv)
{
  unsigned seconds = 60;
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], "--seconds=", 10))
      seconds = unsigned(atoi(argv[i] + 10));
  if (argc > 5 && !strcmp(argv[1], "run")) {
    if (dram_init() != 0) {
      fprintf(stderr, "rec_bench: DRAM cannot be mapped\n");
      return 1;
    }
    return run(unsigned(atoi(argv[2])), argv[3], argv[4], argv[5]);
  }
  if (seconds == 0)
    return 2;
  if (argc > 2 && !strcmp(argv[1], "sort")) {
    // A profile of an earlier run, sorted again (seconds of video given).
    tally t;
    if (!read_profile(argv[2], t))
      return 1;
    unsigned secs = argc > 3 ? unsigned(atoi(argv[3])) : 1;
    report(t, secs);
    // The firmware's costliest functions.
    std::vector<std::pair<double, std::string>> top;
    for (const auto &[f, v] : t.fns)
      top.push_back({v, f});
    std::sort(top.rbegin(), top.rend());
    for (size_t i = 0; i < top.size() && i < 25; i++)
      line(top[i].second.substr(0, 44).c_str(), top[i].first, secs);
    return 0;
  }
  printf(
      "Record path, 1080p30 H.264 15 Mbit/s (M 4, N 32) with 48 kHz stereo AAC, %u s: instructions per second of "
      "video, budget %.0f M/s\n",
      seconds, BUDGET / 1e6);
  // The inputs: the sensor's picture, the microphone's sound and the coded
  // stream the stand-in hands out (four closed groups of 32, looped).
  std::string sensor = build_file("rec_bench_sensor.y4m"), mic = build_file("rec_bench_mic.wav");
  std::string coded = build_file("rec_bench_replay.h264");
  if (sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 4 -pix_fmt yuv420p " +
         sensor) != 0 ||
      sh("sox -n -r 48000 -c 2 -b 16 " + mic + " synth " + std::to_string(seconds + 6) +
         " sine 440 sine 660 vol 0.5") != 0 ||
      sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -frames:v 128 -pix_fmt yuv420p "
         "-c:v libx264 -preset ultrafast -b:v 15M -maxrate 15M -bufsize 15M -x264-params "
         "aud=1:bframes=3:b-adapt=0:b-pyramid=none:keyint=32:min-keyint=32:scenecut=0:open-gop=0:slices=1 " +
         coded) != 0) {
    printf("no measurement (ffmpeg and sox are needed)\n");
    return 1;
  }
  std::string prof = build_file("rec_bench.callgrind");
  std::string cmd = "valgrind --tool=callgrind --callgrind-out-file=" + prof + " " + argv[0] + " run " +
                    std::to_string(seconds) + " " + sensor + " " + mic + " " + coded + " > " +
                    build_file("rec_bench_run.log") + " 2>&1";
  tally t;
  // The counts of the recording are the first dump; the rest of the run
  // (boot, tear-down) is the profile at the exit.
  bool measured = system(cmd.c_str()) == 0 && read_profile(prof + ".1", t);
  remove(prof.c_str());
  remove((prof + ".1").c_str());
  unlink(sensor.c_str());
  unlink(mic.c_str());
  unlink(coded.c_str());
  if (!measured) {
    printf("no measurement (valgrind and mtools are needed; the recording must succeed: see %s)\n",
           build_file("rec_bench_run.log").c_str());
    return 1;
  }
  report(t, seconds);
  // ffmpeg -c copy of the same streams: the recording's own tracks, read
  // from the file and written into a new MP4.
  std::string mp4 = build_file("rec_bench.mp4"), copy = build_file("rec_bench_copy.mp4");
  std::string fprof = build_file("rec_bench_ffmpeg.callgrind");
  double n = callgrind_count("ffmpeg -v error -y -i " + mp4 + " -c copy " + copy, fprof, true);
  if (n >= 0)
    line("ffmpeg -c copy into MP4 (all of its code)", n, seconds);
  else
    printf("ffmpeg -c copy: no measurement\n");
  unlink(copy.c_str());
  return 0;
}
