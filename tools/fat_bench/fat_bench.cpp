// Benchmark (Google Benchmark): 256 MB written sequentially through the file
// API (request server and FAT library on a booted kernel) onto a FAT32
// image, and the same bytes written straight to a plain file; after both
// runs the ratio of their times is printed. Run by hand:
//   fat_bench [--mb=N] [--dir=D] [benchmark options]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/prf/prf_server.h"
#include "platform/bus/dram.h"
#include "platform/fat/pf.h"
#include "platform/kernel/kernel_host.h"
#include "tools/common/image_drive.h"

namespace {

uint32_t mb = 256;
std::string dir = "/tmp";
std::vector<uint8_t> chunk(128 * 1024);

using namespace image_drive;

// ---- Through the file API: one kernel boot per iteration ------------------------------------
double write_seconds;
int write_result;

void writer(VP_INT)
{
  ff_set_slot_glue(&glue);
  write_result = 1;
  if (ff_init_prfile2() != 0 || ff_init_tables() != 0 || prf_req_mount('a') != 0) {
    fprintf(stderr, "start-up failed: %d\n", pf_errnum());
    kernel_stop(1);
    return;
  }
  double t0 = now();
  ff_file_t *f = ff_fopen("A:\\BENCH.BIN", "w");
  bool ok = f != nullptr;
  for (uint32_t i = 0; ok && i < mb * 8; i++)
    ok = ff_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f) == chunk.size();
  ok = f && ff_fclose(f) == 0 && ok && pf_unmount('a', 0) == 0 && fdatasync(fd) == 0;
  write_seconds = now() - t0;
  if (!ok)
    fprintf(stderr, "write failed: %d\n", pf_errnum());
  write_result = ok ? 0 : 1;
  prf_server_stop();
  kernel_stop(0);
}

void BM_FileApiSequentialWrite(benchmark::State &state)
{
  std::string img = dir + "/fat_bench.img";
  for (auto _ : state) {
    std::string cmd = "rm -f " + img + " && mkfs.fat -C -F 32 " + img + " " +
                      std::to_string((mb + 64) * 1024) + " >/dev/null";
    if (system(cmd.c_str()) != 0 || (fd = open(img.c_str(), O_RDWR)) < 0) {
      state.SkipWithError("mkfs.fat failed");
      break;
    }
    sectors = uint32_t(lseek(fd, 0, SEEK_END) / 512);
    static const kernel_init_fn inits[] = {printk_preinit, nullptr};
    static const kernel_static_task_t tasks[] = {
        {1, TA_ACT, 30, reinterpret_cast<FP>(writer), nullptr, 0x4000}};
    kernel_config_t cfg{};
    cfg.init_table = inits;
    cfg.tasks = tasks;
    cfg.ntasks = 1;
    cfg.builtin_tick = 1;
    int code = kernel_boot(&cfg);
    close(fd);
    unlink(img.c_str());
    if (code != 0 || write_result != 0) {
      state.SkipWithError("write through the file API failed");
      break;
    }
    state.SetIterationTime(write_seconds);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mb * 1024 * 1024);
}

// ---- The same bytes straight to a plain file -------------------------------------------------
void BM_PlainFileSequentialWrite(benchmark::State &state)
{
  std::string raw = dir + "/fat_bench.raw";
  for (auto _ : state) {
    int rfd = open(raw.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    double t0 = now();
    bool ok = rfd >= 0;
    for (uint32_t i = 0; ok && i < mb * 8; i++)
      ok = write(rfd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
    ok = ok && fdatasync(rfd) == 0;
    state.SetIterationTime(now() - t0);
    if (rfd >= 0)
      close(rfd);
    unlink(raw.c_str());
    if (!ok) {
      state.SkipWithError("plain write failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mb * 1024 * 1024);
}

BENCHMARK(BM_FileApiSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Console output as usual, and the times kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  double fat = 0, plain = 0;
  void ReportRuns(const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred)
        continue;
      std::string name = r.benchmark_name();
      if (name.find("FileApi") != std::string::npos)
        fat = r.GetAdjustedRealTime();
      else if (name.find("PlainFile") != std::string::npos)
        plain = r.GetAdjustedRealTime();
    }
  }
};

}  // namespace

int main(int argc, char **argv)
{
  // Own options first; the rest are the benchmark library's.
  std::vector<char *> rest = {argv[0]};
  for (int i = 1; i < argc; i++) {
    if (!strncmp(argv[i], "--mb=", 5))
      mb = uint32_t(atoi(argv[i] + 5));
    else if (!strncmp(argv[i], "--dir=", 6))
      dir = argv[i] + 6;
    else
      rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  for (size_t i = 0; i < chunk.size(); i++)
    chunk[i] = uint8_t(i * 7 + 1);
  if (mb == 0 || dram_init() != 0)
    return 1;
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  if (rep.fat > 0 && rep.plain > 0)
    printf("%u MB: file API %.1f MB/s, plain file %.1f MB/s, ratio of times file API / plain %.2f\n",
           mb, mb / (rep.fat / 1e3), mb / (rep.plain / 1e3), rep.fat / rep.plain);
  return 0;
}
