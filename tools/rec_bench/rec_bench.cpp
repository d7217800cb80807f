// Instructions per second of video of the record path, counted by
// callgrind, against the 216 M instructions a second of the ARM926EJ-S
// core: 1080p30 H.264 at 15 Mbit/s (made once by ffmpeg's libx264) with
// 48 kHz stereo AAC goes through the bit-stream objects, the mux manager,
// the movie mux flow, the MP4 muxer, the file stream, the file API and the
// FAT library onto a card image on the board. Instructions count while the
// mux manager handles a message: the muxer, the streams and the file API
// under it, and whatever runs while it waits (the file system's server
// task, and the card model's work in that window), so the figure is an
// upper bound of the firmware's share; the host side of the run does not
// count. Beside it: ffmpeg -c copy of the same streams into MP4, all of it.
//   rec_bench [--seconds=N]     (60 by default)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <valgrind/callgrind.h>

#include <string>

#include "mw/rec/movie_mux_fixture.h"
#include "platform/bus/dram.h"
#include "tools/common/callgrind_count.h"

namespace {

int timed_handler(uint32_t code, uint32_t param, mmgr_entry_t *entry)
{
  CALLGRIND_TOGGLE_COLLECT;
  int r = mmgr_movie_handler(code, param, entry);
  CALLGRIND_TOGGLE_COLLECT;
  return r;
}
const mmgr_ops_t timed_ops = {nullptr, timed_handler};

constexpr double BUDGET = 216e6;  // instructions a second

std::string build_file(const char *name) { return std::string(TEST_BINARY_DIR) + "/tools/rec_bench/" + name; }

// The firmware run, in the child under callgrind.
int run(unsigned seconds)
{
  using namespace mmgrtest;
  static video_es v;
  static audio_es a;
  v = make_video("1920x1080", 30000, 1001, seconds * 30, 32,
                 "-preset ultrafast -b:v 15M -maxrate 15M -bufsize 15M");
  a = make_audio(seconds + 0.5);
  std::string img = sdsys::make_card("2G", "-F 32");
  std::string out;
  (void)imgdisk::sh("mmd -i " + img + " ::/DCIM ::/DCIM/100TEST", &out);
  run_opts o;
  o.video = &v;
  o.audio = &a;
  o.chunk = 3;
  o.ops = &timed_ops;
  run_result r;
  (void)aiotest::boot(
      img, [&] { r = record(o); }, 6000);
  bool ok = (r.flags & MMGR_INST_MOVIE_DONE) && created.size() == 1;
  if (ok) {
    std::string f = pull_movie(img, created[0]);
    ok = video_frames_of(f) == v.aus.size();
    (void)rename(f.c_str(), build_file("rec_bench.mp4").c_str());
  }
  unlink(img.c_str());
  unlink(v.path.c_str());
  if (!ok)
    fprintf(stderr, "rec_bench: the recording failed\n");
  return ok ? 0 : 1;
}

double callgrind(const std::string &cmd, const std::string &profile, bool at_start)
{
  return callgrind_count(cmd, profile, at_start);
}

}  // namespace

int main(int argc, char **argv)
{
  unsigned seconds = 60;
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], "--seconds=", 10))
      seconds = unsigned(atoi(argv[i] + 10));
  if (argc > 2 && !strcmp(argv[1], "run")) {
    if (dram_init() != 0) {
      fprintf(stderr, "rec_bench: DRAM cannot be mapped\n");
      return 1;
    }
    return run(unsigned(atoi(argv[2])));
  }
  if (seconds == 0)
    return 2;
  std::string prof = build_file("rec_bench.callgrind");
  printf(
      "Record path, 1080p30 H.264 15 Mbit/s with 48 kHz stereo AAC, %u s: instructions per second of video, "
      "budget %.0f M/s\n",
      seconds, BUDGET / 1e6);
  double n = callgrind(std::string(argv[0]) + " run " + std::to_string(seconds), prof, false);
  if (n < 0) {
    printf("no measurement (valgrind, ffmpeg and mtools are needed; the recording must succeed)\n");
    return 1;
  }
  double fw = n / seconds;
  printf(
      "firmware (DSP interface, mux manager, muxer, streams, file API, FAT): %8.2f M/s, %5.2f %% of the budget "
      "(goal 5 %%)%s\n",
      fw / 1e6, 100 * fw / BUDGET, fw / BUDGET <= 0.05 ? "" : "  OVER");
  printf("AAC encoder core: not in this run (the sound frames come pre-encoded)\n");
  // ffmpeg -c copy of the same streams: the recording's own tracks.
  std::string mp4 = build_file("rec_bench.mp4"), copy = build_file("rec_bench_copy.mp4");
  std::string fprof = build_file("rec_bench_ffmpeg.callgrind");
  std::string es = build_file("rec_bench.h264"), aac_f = build_file("rec_bench.aac");
  std::string cmd = "sh -c 'ffmpeg -v error -y -i " + mp4 + " -map 0:v -c copy -bsf:v h264_mp4toannexb " +
                    es + " && ffmpeg -v error -y -i " + mp4 + " -map 0:a -c copy " + aac_f + "'";
  if (system(cmd.c_str()) == 0 &&
      (n = callgrind("ffmpeg -v error -y -i " + es + " -i " + aac_f + " -c copy " + copy, fprof, true)) >=
          0) {
    double ff = n / seconds;
    printf(
        "ffmpeg -c copy into MP4 (all of its code):                         %8.2f M/s, %5.2f %% of the budget\n",
        ff / 1e6, 100 * ff / BUDGET);
  } else {
    printf("ffmpeg -c copy: no measurement\n");
  }
  unlink(copy.c_str());
  return 0;
}
