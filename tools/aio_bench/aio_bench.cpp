// Benchmark (Google Benchmark): 256 MB written sequentially through the
// asynchronous file stream (write-behind banks and the "Async File IO
// Manager" task over the file API, request server and FAT library on a
// booted kernel) onto a FAT32 image; the same bytes through the file API
// alone; and the same bytes written straight into the image file. After the
// runs the ratios of the times are printed. Run by hand:
//   aio_bench [--mb=N] [--dir=D] [benchmark options]
#include <stdio.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/aio/aio.h"
#include "mw/mw_stream.h"
#include "platform/kernel/kernel_host.h"
#include "tools/common/bench_run.h"
#include "tools/common/image_drive.h"

namespace {

uint32_t mb = 256;
std::string dir = "/tmp";
std::vector<uint8_t> chunk = bench::pattern(128 * 1024);

using namespace image_drive;

const uint16_t PATH[] = {'A', ':', '\\', 'B', 'E', 'N', 'C', 'H', '.', 'B', 'I', 'N', 0};
const uint16_t MODE_W[] = {'w', 0};

// ---- One kernel boot per iteration, writing through the stream or the file API ------------
bool stream_write()
{
  ff_set_code_mode(FF_CODE_UTF16);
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

bool file_api_body()
{
  ff_set_code_mode(FF_CODE_UTF16);
  return bench::file_api_write(PATH, MODE_W, chunk, mb);
}

void make_heap()
{
  printk_preinit();
  T_CMPL cm = {TA_TFIFO, 16u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
  (void)cre_mpl(HEAP_MPL_ID, &cm);
}

void BM_AsyncStreamSequentialWrite(benchmark::State &state)
{
  boot_benchmark(state, dir + "/aio_bench.img", mb, make_heap, stream_write,
                 "write through the asynchronous stream failed");
}

void BM_FileApiSequentialWrite(benchmark::State &state)
{
  boot_benchmark(state, dir + "/aio_bench.img", mb, make_heap, file_api_body,
                 "write through the file API failed");
}

// ---- The same bytes straight into an image file -------------------------------------------
void BM_RawImageSequentialWrite(benchmark::State &state)
{
  bench::plain_file_write(state, dir + "/aio_bench.raw", chunk, mb, "raw image write failed");
}

BENCHMARK(BM_AsyncStreamSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileApiSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawImageSequentialWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
  bench::TimesReporter rep;
  if (!bench::run_benchmarks(argc, argv, &mb, &dir, &rep))
    return 1;
  double aio = rep.time_of("AsyncStream"), fapi = rep.time_of("FileApi"), raw = rep.time_of("RawImage");
  auto rate = [](double ms) { return ms > 0 ? mb / (ms / 1e3) : 0.0; };
  if (aio > 0 && fapi > 0 && raw > 0)
    printf("%u MB: async stream %.1f MB/s, file API %.1f MB/s, raw image %.1f MB/s; ratio of times "
           "async / file API %.2f, async / raw image %.2f\n",
           mb, rate(aio), rate(fapi), rate(raw), aio / fapi, aio / raw);
  return 0;
}
