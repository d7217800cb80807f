// Benchmark (Google Benchmark): the firmware records 1920x1080 at 30000/1001
// through the DSP operation API on the board's DSP stand-in (libx264), from a
// clip that ffmpeg makes as the sensor. After the run it prints the
// stand-in's encode speed in frames per second of wall time, the ratio of
// virtual to wall time (1.0 = real time), ffmpeg's own libx264 speed on the
// same clip with the same preset and threads and the ratio of the two, and
// the ARM side's cost per encoded frame: the CPU time of the firmware's own
// threads (x264's worker threads are not among them) less the stand-in's
// callbacks on them, and host instructions at the run's rate when the host
// has a hardware instruction counter. Run by hand:
//   dsp_bench [--seconds=N] [--preset=NAME] [--threads=N] [benchmark options]
#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "iav_fixture.h"
#include "platform/bus/dram.h"
#include "sim/dsp/dsp_model.h"
#include "sim/dsp/dsp_test.h"

using namespace iavfix;

namespace {

uint32_t seconds = 4;
const char *preset = "superfast";
int threads = 1;

uint64_t cpu_ns(clockid_t id)
{
  timespec t;
  clock_gettime(id, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}
uint64_t thread_cpu() { return cpu_ns(CLOCK_THREAD_CPUTIME_ID); }
double wall() { return double(cpu_ns(CLOCK_MONOTONIC)) * 1e-9; }

// Instructions of the whole process (every task thread inherits it), or -1
// when the host has no hardware counter.
int open_instructions()
{
  perf_event_attr a{};
  a.type = PERF_TYPE_HARDWARE;
  a.size = sizeof a;
  a.config = PERF_COUNT_HW_INSTRUCTIONS;
  a.exclude_kernel = 1;
  a.exclude_hv = 1;
  a.inherit = 1;
  a.disabled = 1;
  return int(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
}

// CPU time of every thread of the process now, by thread id.
std::map<pid_t, uint64_t> thread_times()
{
  std::map<pid_t, uint64_t> t;
  DIR *d = opendir("/proc/self/task");
  if (!d)
    return t;
  while (dirent *e = readdir(d)) {
    pid_t tid = pid_t(atoi(e->d_name));
    if (tid <= 0)
      continue;
    // The thread's scheduler clock (the kernel's per-thread CPU clock id).
    clockid_t id = clockid_t((~unsigned(tid) << 3) | 6u);
    timespec ts;
    if (clock_gettime(id, &ts) == 0)
      t[tid] = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
  }
  closedir(d);
  return t;
}

// CPU time the threads of `before` spent since: the firmware's own threads
// when taken before the encoder starts its workers.
uint64_t since(const std::map<pid_t, uint64_t> &before)
{
  uint64_t sum = 0;
  std::map<pid_t, uint64_t> now = thread_times();
  for (const auto &[tid, t0] : before) {
    auto it = now.find(tid);
    if (it != now.end() && it->second > t0)
      sum += it->second - t0;
  }
  return sum;
}

struct result {
  bool ok = false;
  uint32_t frames = 0;
  double wall_s = 0;  // from the encode start to the stop
  double virtual_s = 0;
  uint64_t process_cpu_ns = 0;   // the whole process over that span
  uint64_t standin_cpu_ns = 0;   // the stand-in's own callbacks over it
  uint64_t firmware_cpu_ns = 0;  // the firmware's threads over it (stand-in callbacks included)
};

std::string clip;  // the sensor clip (.y4m)
uint32_t clip_frames = 0;

void drain(uint32_t obj, uint32_t &frames, bool &eos)
{
  while (!eos && iavobj_get_avail_desc(obj) > 0) {
    bits_info_t *d = iavobj_peek_next_frame(obj, 1);
    if (!d)
      return;
    if ((d->size_type >> 8) == IAVOBJ_EOS_SIZE)
      eos = true;
    else
      frames++;
    (void)iavobj_remove_next_frame(obj);
  }
}

// The step that failed and the firmware's log.
void failed(const char *step)
{
  std::string log = ring_text();
  fprintf(stderr, "dsp_bench: %s failed; the log:\n%s\n", step, log.c_str());
}

result record()
{
  result r;
  bool ran = run(
      [&] {
        place_partition(part_image());
        if (ucld_init() != 0 || dsp_boot(0) != 0)
          return failed("the DSP boot");
        uint32_t obj = iavobj_create(0x800000, 0x4000);
        if (!obj)
          return failed("the bit-stream object");
        static video_preproc_t pre;
        pre = {};
        pre.vidcap_w = pre.main_w = pre.encode_w = 1920;
        pre.vidcap_h = pre.main_h = pre.encode_h = 1088;
        pre.preview_w = 720, pre.preview_h = 480;
        h264_enc_setup_t setup{};
        setup.mode = 1, setup.M = 3, setup.N = 15, setup.idr_interval = 4;
        setup.average_bitrate = 15000000;
        setup.rate_control = 3;
        setup.custom_level_idc = 41;
        setup.bits_obj = obj;
        h264_enc_t enc{};
        enc.en_loop_filter = 1, enc.num_ref_frame = 1;
        enc.frame_cropping_flag = 1, enc.frame_crop_bottom_offset = 4;
        if (set_video_preproc(&pre) != 0 || start_h264_encode_setup(&setup, 1) != 0)
          return failed("the encode set-up");
        dsp_test::set_meter(thread_cpu);
        std::map<pid_t, uint64_t> firmware_threads = thread_times();
        uint64_t cpu0 = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
        double w0 = wall();
        vtime_t v0 = vcpu_now();
        if (start_h264_encode(&enc, 1) != 0)
          return failed("the encode start");
        bool eos = false;
        while (vcpu_now() - v0 < vtime_t(seconds) * VTIME_S) {
          (void)dly_tsk(30);
          drain(obj, r.frames, eos);
        }
        // Before the stop, while the encoder's workers still run beside them.
        r.firmware_cpu_ns = since(firmware_threads);
        h264_enc_stop_t stop = {0, 0, 1};
        if (stop_h264_encode(&stop, 1) != 0)
          return failed("the encode stop");
        for (int i = 0; i < 100 && !eos; i++) {
          (void)dly_tsk(10);
          drain(obj, r.frames, eos);
        }
        r.wall_s = wall() - w0;
        r.virtual_s = double(vcpu_now() - v0) / double(VTIME_S);
        r.process_cpu_ns = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        r.standin_cpu_ns = dsp_test::metered_work();
        r.firmware_cpu_ns = std::max(r.firmware_cpu_ns, since(firmware_threads));
        dsp_test::set_meter(nullptr);
        r.ok = eos && r.frames > 0;
        if (!r.ok)
          failed("the end of the stream");
      },
      true, true);
  r.ok = r.ok && ran;
  return r;
}

result last;
long long last_instructions = -1;  // over the whole run
uint64_t last_run_cpu_ns = 0;      // the process's CPU time over the whole run

void BM_Encode1080p30(benchmark::State &state)
{
  (void)dsp_model_set_x264_preset(preset);
  dsp_model_set_threads(threads);
  for (auto _ : state) {
    int fd = open_instructions();
    if (fd >= 0)
      (void)ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
    uint64_t cpu0 = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    last = record();
    last_run_cpu_ns = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    last_instructions = -1;
    if (fd >= 0) {
      long long n = 0;
      if (read(fd, &n, sizeof n) == ssize_t(sizeof n))
        last_instructions = n;
      close(fd);
    }
    if (!last.ok) {
      state.SkipWithError("the recording failed (see the log)");
      break;
    }
    state.SetIterationTime(last.wall_s);
  }
  state.counters["fps"] = last.wall_s > 0 ? last.frames / last.wall_s : 0;
}

BENCHMARK(BM_Encode1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Makes the clip with ffmpeg: a moving test pattern at the recording's size.
bool make_clip()
{
  char dir[] = "/tmp/dsp_bench_XXXXXX";
  if (!mkdtemp(dir))
    return false;
  clip = std::string(dir) + "/clip.y4m";
  clip_frames = seconds * 30 + 30;
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1088:rate=30000/1001 -frames:v " +
                    std::to_string(clip_frames) + " -pix_fmt yuv420p " + clip;
  return system(cmd.c_str()) == 0;
}

// ffmpeg's libx264 on the clip: frames per second of wall time, or 0.
double ffmpeg_fps()
{
  std::string cmd = "ffmpeg -v error -nostdin -i " + clip + " -c:v libx264 -preset " + preset + " -threads " +
                    std::to_string(threads) + " -f null -";
  double w0 = wall();
  if (system(cmd.c_str()) != 0)
    return 0;
  double w = wall() - w0;
  return w > 0 ? clip_frames / w : 0;
}

int main(int argc, char **argv)
{
  if (dram_init() != 0)  // before any thread starts, as the board does
    return 2;
  std::vector<char *> rest = {argv[0]};
  for (int i = 1; i < argc; i++) {
    if (!strncmp(argv[i], "--seconds=", 10))
      seconds = uint32_t(atoi(argv[i] + 10));
    else if (!strncmp(argv[i], "--preset=", 9))
      preset = argv[i] + 9;
    else if (!strncmp(argv[i], "--threads=", 10))
      threads = atoi(argv[i] + 10);
    else
      rest.push_back(argv[i]);
  }
  if (!make_clip() || dsp_model_set_sensor(clip.c_str()) != 0) {
    fprintf(stderr, "dsp_bench: ffmpeg cannot make the clip\n");
    return 2;
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)dsp_model_set_sensor(nullptr);
  double ff = last.ok ? ffmpeg_fps() : 0;
  unlink(clip.c_str());
  rmdir(clip.substr(0, clip.rfind('/')).c_str());
  if (!last.ok)
    return 1;
  double fps = last.frames / last.wall_s;
  double arm_ns = double(
      last.firmware_cpu_ns > last.standin_cpu_ns ? last.firmware_cpu_ns - last.standin_cpu_ns : 0);
  printf("stand-in encode 1080p30 (%s, %d thread%s): %u frames in %.2f s wall for %.2f s virtual: "
         "%.1f fps, %.2f x real time\n",
         preset, threads, threads == 1 ? "" : "s", last.frames, last.wall_s, last.virtual_s, fps,
         last.virtual_s / last.wall_s);
  if (ff > 0)
    printf(
        "ffmpeg -c:v libx264 -preset %s -threads %d on the same clip: %.1f fps; stand-in / ffmpeg = %.2f\n",
        preset, threads, ff, fps / ff);
  else
    printf("ffmpeg -c:v libx264 on the same clip: did not run\n");
  printf("stand-in work: %.1f ms CPU per frame\n", double(last.standin_cpu_ns) / 1e6 / last.frames);
  printf("ARM side: %.0f us host CPU per encoded frame (the firmware's threads alone)\n",
         arm_ns / 1e3 / last.frames);
  if (last_instructions >= 0 && last_run_cpu_ns > 0)
    // The counter covers the whole process: the ARM side's instructions are
    // its CPU time at the run's instructions per nanosecond.
    printf("ARM side: about %.0f host instructions per encoded frame\n",
           double(last_instructions) / double(last_run_cpu_ns) * arm_ns / last.frames);
  else
    printf("ARM side: instructions not counted (the host has no hardware instruction counter)\n");
  return 0;
}
