// Benchmark (Google Benchmark): 256 MB written sequentially through the file
// API (request server and FAT library on a booted kernel) onto a FAT32
// image, and the same bytes written straight to a plain file; after both
// runs the ratio of their times is printed. Run by hand:
//   fat_bench [--mb=N] [--dir=D] [benchmark options]
#include <stdio.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "comsvc/print/printk.h"
#include "tools/common/bench_run.h"
#include "tools/common/image_drive.h"

namespace {

uint32_t mb = 256;
std::string dir = "/tmp";
std::vector<uint8_t> chunk = bench::pattern(128 * 1024);

using namespace image_drive;

// ---- Through the file API: one kernel boot per iteration ------------------------------------
bool file_api_body() { return bench::file_api_write("A:\\BENCH.BIN", "w", chunk, mb); }

void BM_FileApiSequentialWrite(benchmark::State &state)
{
  boot_benchmark(state, dir + "/fat_bench.img", mb, printk_preinit, file_api_body,
                 "write through the file API failed");
}

// ---- The same bytes straight to a plain file -------------------------------------------------
void BM_PlainFileSequentialWrite(benchmark::State &state)
{
  bench::plain_file_write(state, dir + "/fat_bench.raw", chunk, mb, "plain write failed");
}

BENCHMARK(BM_FileApiSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
  bench::TimesReporter rep;
  if (!bench::run_benchmarks(argc, argv, &mb, &dir, &rep))
    return 1;
  double fat = rep.time_of("FileApi"), plain = rep.time_of("PlainFile");
  if (fat > 0 && plain > 0)
    printf("%u MB: file API %.1f MB/s, plain file %.1f MB/s, ratio of times file API / plain %.2f\n", mb,
           mb / (fat / 1e3), mb / (plain / 1e3), fat / plain);
  return 0;
}
