// Benchmark (Google Benchmark): 256 MB written sequentially through the
// asynchronous file stream (write-behind banks and the "Async File IO
// Manager" task over the file API, request server and FAT library on a
// booted kernel) onto a FAT32 image; the same bytes through the file API
// alone; and the same bytes written straight into the image file. After the
// runs the ratios of the times are printed. Run by hand:
//   aio_bench [--mb=N] [--dir=D] [benchmark options]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/prf/prf_server.h"
#include "mw/aio/aio.h"
#include "mw/mw_stream.h"
#include "platform/bus/dram.h"
#include "platform/fat/pf.h"
#include "platform/kernel/kernel_host.h"
#include "tools/common/image_drive.h"

namespace {

uint32_t mb = 256;
std::string dir = "/tmp";
std::vector<uint8_t> chunk(128 * 1024);

using namespace image_drive;

const uint16_t PATH[] = {'A', ':', '\\', 'B', 'E', 'N', 'C', 'H', '.', 'B', 'I', 'N', 0};
const uint16_t MODE_W[] = {'w', 0};

// ---- One kernel boot per iteration, writing through the stream or the file API ------------
bool through_stream;
double write_seconds;
int write_result;

bool stream_write()
{
  int32_t id = -1;
  const mw_stream_ops_t *o = nullptr;
  if (mw_stream_register(&str_aio_ops, &id) != 0 || id < 0 || mw_stream_get_ops(id, &o) != 0)
    return false;
  // The start-up settings of the recorder's stream: 512 KB in four banks.
  (void)o->func(MW_STREAM_BUF_SIZE_SET, 0x80000);
  (void)o->func(MW_STREAM_BANK_NUM_SET, 4);
  ctx_stream_t *h = mw_stream_ctx_get();
  if (h == nullptr || o->open(h, PATH, MODE_W) != 0)
    return false;
  bool ok = true;
  for (uint32_t i = 0; ok && i < mb * 8; i++)
    ok = o->write(h, int32_t(chunk.size()), chunk.data()) == int32_t(chunk.size());
  ok = o->close(h) == 0 && ok;
  (void)o->func(MW_STREAM_WAIT_CLOSED, 0);
  return ok && o->func(MW_STREAM_GET_ERROR, uint32_t(reinterpret_cast<uintptr_t>(h))) == 0;
}

bool file_api_write()
{
  ff_file_t *f = ff_fopen(PATH, MODE_W);
  bool ok = f != nullptr;
  for (uint32_t i = 0; ok && i < mb * 8; i++)
    ok = ff_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f) == chunk.size();
  return f && ff_fclose(f) == 0 && ok;
}

void writer(VP_INT)
{
  ff_set_slot_glue(&glue);
  write_result = 1;
  if (ff_init_prfile2() != 0 || ff_init_tables() != 0 || prf_req_mount('a') != 0) {
    fprintf(stderr, "start-up failed: %d\n", pf_errnum());
    kernel_stop(1);
    return;
  }
  ff_set_code_mode(FF_CODE_UTF16);
  double t0 = now();
  bool ok = through_stream ? stream_write() : file_api_write();
  ok = ok && pf_unmount('a', 0) == 0 && fdatasync(fd) == 0;
  write_seconds = now() - t0;
  if (!ok)
    fprintf(stderr, "write failed: %d\n", pf_errnum());
  write_result = ok ? 0 : 1;
  prf_server_stop();
  kernel_stop(0);
}

void make_heap()
{
  printk_preinit();
  T_CMPL cm = {TA_TFIFO, 16u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
  (void)cre_mpl(HEAP_MPL_ID, &cm);
}

// Fresh FAT32 image, one boot; the time of the write (0 on failure).
double run_write(bool stream)
{
  std::string img = dir + "/aio_bench.img";
  std::string cmd = "rm -f " + img + " && mkfs.fat -C -F 32 " + img + " " +
                    std::to_string((mb + 64) * 1024) + " >/dev/null";
  if (system(cmd.c_str()) != 0 || (fd = open(img.c_str(), O_RDWR)) < 0)
    return 0;
  sectors = uint32_t(lseek(fd, 0, SEEK_END) / 512);
  through_stream = stream;
  static const kernel_init_fn inits[] = {make_heap, nullptr};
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
  return code == 0 && write_result == 0 ? write_seconds : 0;
}

void BM_AsyncStreamSequentialWrite(benchmark::State &state)
{
  for (auto _ : state) {
    double s = run_write(true);
    if (s <= 0) {
      state.SkipWithError("write through the asynchronous stream failed");
      break;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mb * 1024 * 1024);
}

void BM_FileApiSequentialWrite(benchmark::State &state)
{
  for (auto _ : state) {
    double s = run_write(false);
    if (s <= 0) {
      state.SkipWithError("write through the file API failed");
      break;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mb * 1024 * 1024);
}

// ---- The same bytes straight into an image file -------------------------------------------
void BM_RawImageSequentialWrite(benchmark::State &state)
{
  std::string raw = dir + "/aio_bench.raw";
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
      state.SkipWithError("raw image write failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mb * 1024 * 1024);
}

BENCHMARK(BM_AsyncStreamSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileApiSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawImageSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Console output as usual, and the times kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  double aio = 0, fapi = 0, raw = 0;
  void ReportRuns(const std::vector<Run> &runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred)
        continue;
      std::string name = r.benchmark_name();
      if (name.find("AsyncStream") != std::string::npos)
        aio = r.GetAdjustedRealTime();
      else if (name.find("FileApi") != std::string::npos)
        fapi = r.GetAdjustedRealTime();
      else if (name.find("RawImage") != std::string::npos)
        raw = r.GetAdjustedRealTime();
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
  auto rate = [](double ms) { return ms > 0 ? mb / (ms / 1e3) : 0.0; };
  if (rep.aio > 0 && rep.fapi > 0 && rep.raw > 0)
    printf("%u MB: async stream %.1f MB/s, file API %.1f MB/s, raw image %.1f MB/s; ratio of times "
           "async / file API %.2f, async / raw image %.2f\n",
           mb, rate(rep.aio), rate(rep.fapi), rate(rep.raw), rep.aio / rep.fapi, rep.aio / rep.raw);
  return 0;
}
