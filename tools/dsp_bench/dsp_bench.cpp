// Benchmark (Google Benchmark): the firmware records 1920x1080 at 30000/1001
// through the DSP operation API on the board's DSP stand-in (libx264). After
// the run it prints the stand-in's encode speed in frames per second of wall
// time and the ratio of virtual to wall time (1.0 = real time), and the ARM
// side's cost per encoded frame: host instructions when the host has a
// hardware instruction counter, and host CPU time always. Run by hand:
//   dsp_bench [--seconds=N] [--preset=NAME] [--threads=N] [benchmark options]
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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

struct result {
  bool ok = false;
  uint32_t frames = 0;
  double wall_s = 0;  // from the encode start to the stop
  double virtual_s = 0;
  uint64_t process_cpu_ns = 0;  // the whole process over that span
  uint64_t standin_cpu_ns = 0;  // the stand-in's own callbacks over it
};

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
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!last.ok)
    return 1;
  double fps = last.frames / last.wall_s;
  double arm_ns = double(last.process_cpu_ns > last.standin_cpu_ns ? last.process_cpu_ns - last.standin_cpu_ns
                                                                   : 0);
  printf("stand-in encode 1080p30 (%s, %d thread%s): %u frames in %.2f s wall for %.2f s virtual: "
         "%.1f fps, %.2f x real time\n",
         preset, threads, threads == 1 ? "" : "s", last.frames, last.wall_s, last.virtual_s, fps,
         last.virtual_s / last.wall_s);
  printf("stand-in work: %.1f ms CPU per frame\n", double(last.standin_cpu_ns) / 1e6 / last.frames);
  printf("ARM side: %.0f us host CPU per encoded frame\n", arm_ns / 1e3 / last.frames);
  if (last_instructions >= 0 && last_run_cpu_ns > 0)
    // The counter covers the whole run (the task threads fold theirs in as
    // they end): the ARM side's instructions are its CPU time at the run's
    // instructions per nanosecond.
    printf("ARM side: about %.0f host instructions per encoded frame\n",
           double(last_instructions) / double(last_run_cpu_ns) * arm_ns / last.frames);
  else
    printf("ARM side: instructions not counted (the host has no hardware instruction counter)\n");
  return 0;
}
