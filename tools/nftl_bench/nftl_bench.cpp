// Benchmark (Google Benchmark): N MB (64 by default) written sequentially
// to drive A: through the file API (request server, FAT library, FL1 block
// driver, NFTL) on a 128 MB NAND model, and the same bytes programmed page
// by page through the raw NAND driver into erased blocks of the same
// partition. After both runs it prints the ratio of their times and the
// NAND page programs per 512-byte sector written to A:. Run by hand:
//   nftl_bench [--mb=N] [--dir=D] [benchmark options]
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "chip/fio.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/ff/ff.h"
#include "fio/nand/nand.h"
#include "fio/nftl/flprf.h"
#include "fio/nftl/nftl.h"
#include "fio/prf/prf_server.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/scardmgr/scardmgr_internal.h"
#include "peripheral/dma.h"
#include "sim/board/board.h"
#include "platform/kernel/itron.h"
#include "platform/kernel/kernel_host.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "tools/common/bench_run.h"

namespace {

uint32_t mb = 64;
std::string dir = "/tmp";
std::vector<uint8_t> chunk = bench::pattern(128 * 1024);

// A 128 MB chip of 512-byte pages, as the board's chip but larger, so that
// A: holds the whole run.
nand_chip_geom_t bench_geom()
{
  for (int i = 0; nand_chip_table[i]; i++) {
    const nand_chip_t *c = nand_chip_table[i];
    if (!strstr(c->name, "ST01GW3A"))
      continue;
    nand_chip_geom_t g{};
    for (int k = 0; k < 4; k++)
      g.id[k] = uint8_t(c->id[k]);
    g.page = c->main_size;
    g.spare = c->spare_size;
    g.pages_per_block = c->pages_per_block;
    g.blocks_per_bank = c->blocks_per_chip;
    g.banks = 1;
    g.plane_mask = c->plane_mask;
    return g;
  }
  return {};
}

// ---- One boot of the board with the NAND model and the flash services ----------------------
std::function<int()> body;
int body_result;
alignas(16) uint8_t stack[64 * 1024];

void install(INTNO irq, irq_handler_t h)
{
  irq_config_type(irq, IRQ_TYPE_LEVEL_HIGH);
  (void)irq_request(irq, 0, h, nullptr);
  (void)irq_enable_handler(irq, h);
}

void task(VP_INT)
{
  printk_preinit();
  T_CMPL cm = {TA_TFIFO, 16u << 20, reinterpret_cast<VP>(uintptr_t(0xc1000000u))};
  body_result = cre_mpl(HEAP_MPL_ID, &cm) == E_OK ? 0 : 1;
  irq_port_init();
  irq_table_init();
  gpio_init();
  if (dma_init() != 0 || fio_lock_create() != 0)
    body_result = 1;
  install(FIO_IRQ, fio_isr);
  install(FIO_DMA_IRQ, fio_dma_isr);
  if (body_result == 0 && nand_host_init() == 0 && nand_get_dev()->found) {
    for (int i = 0; i < NFTL_PARTS; i++)
      (void)nftl_api_init_lock(i);
    body_result = body();
  } else {
    fprintf(stderr, "no NAND\n");
    body_result = 1;
  }
  kernel_stop(BOARD_STOP_POWER_OFF);
}

// Boots over a fresh image and runs fn in a task: its result, or 1.
int run(std::function<int()> fn)
{
  std::string img = dir + "/nftl_bench.nand";
  unlink(img.c_str());
  nand_chip_geom_t g = bench_geom();
  nand_chip_t *chip = nand_chip_open(img.c_str(), &g, 1);
  if (!chip)
    return 1;
  body = std::move(fn);
  static const kernel_init_fn no_init[] = {nullptr};
  static kernel_static_task_t t;
  t = {1, TA_ACT, 10, reinterpret_cast<FP>(task), stack, sizeof stack};
  kernel_config_t cfg{};
  cfg.init_table = no_init;
  cfg.tasks = &t;
  cfg.ntasks = 1;
  cfg.builtin_tick = 1;
  int code = -1;
  if (board_init() == 0) {
    nand_ctrl_model_set_chip(chip);
    code = board_boot(&cfg);
  }
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  unlink(img.c_str());
  return code == BOARD_STOP_POWER_OFF ? body_result : 1;
}

// The chip of the current run (board_init attaches the models afresh).
nand_chip_t *cur_chip() { return nand_ctrl_model_chip(); }

// ---- Through the file API ------------------------------------------------------------------
double api_seconds, raw_seconds;
uint64_t api_programs;

int format_writer(const void *buf, uint32_t sector, uint32_t count)
{
  return nftl_api_write(NFTL_PART_STG, static_cast<const uint8_t *>(buf), sector, int(count));
}

int part_type(int drive) { return drive == 0 ? nand_get_dev()->part_type : -1; }
pf_drv_tbl_t *drive_table(int entry) { return entry == 0 ? flprf_init() : nullptr; }

int api_write()
{
  if (nftl_api_init(NFTL_PART_STG, 1) != 0)
    return 1;
  fatfmt_param_t fp;
  if (fatfmt_nand_layout(nftl_api_get_sectors(NFTL_PART_STG), "", &fp) != 0 ||
      fatfmt_write_volume(&fp, format_writer) != 0)
    return 1;
  static const ff_slot_glue_t glue = {part_type, nullptr, nullptr, nullptr, nullptr, nullptr, drive_table};
  ff_set_slot_glue(&glue);
  if (ff_init_prfile2() != 0 || ff_init_tables() != 0)
    return 1;
  (void)flprf2_media_insert();
  if (prf_req_mount('a') != 0)
    return 1;
  uint64_t p0 = nand_chip_programs(cur_chip());
  double t0 = bench::now();
  bool ok = bench::file_api_write("A:\\BENCH.BIN", "w", chunk, mb);
  api_seconds = bench::now() - t0;
  api_programs = nand_chip_programs(cur_chip()) - p0;
  (void)pf_unmount('a', 0);
  prf_server_stop();
  return ok ? 0 : 1;
}

void BM_FileApiToDriveA(benchmark::State &state)
{
  for (auto _ : state) {
    if (run(api_write) != 0) {
      state.SkipWithError("write through the file API failed");
      break;
    }
    state.SetIterationTime(api_seconds);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mb * 1024 * 1024);
}

// ---- The same bytes through the raw NAND driver -------------------------------------------------
int raw_write()
{
  nand_dev_t *d = nand_get_dev();
  const nftl_area_t &a = d->areas[NFTL_PART_STG];
  uint32_t pages = mb * 1024 * 1024 / d->main_size, ppb = d->pages_per_block;
  uint32_t per_chunk = uint32_t(chunk.size()) / d->main_size;
  double t0 = bench::now();
  uint32_t blk = a.start, done = 0;
  while (done < pages && blk < a.start + a.blocks) {
    if (nand_dev_is_bad_block(blk) != NAND_BLOCK_GOOD || nand_dev_erase_block(blk) != 0) {
      blk++;
      continue;
    }
    for (uint32_t p = 0; p < ppb && done < pages; p++, done++) {
      const uint8_t *src = chunk.data() + (done % per_chunk) * d->main_size;
      if (nand_dev_prog_pages(blk, p, 1, src, NAND_AREA_MAIN_ECC) != 0)
        return 1;
    }
    blk++;
  }
  raw_seconds = bench::now() - t0;
  return done == pages ? 0 : 1;
}

void BM_RawNandDriver(benchmark::State &state)
{
  for (auto _ : state) {
    if (run(raw_write) != 0) {
      state.SkipWithError("raw NAND write failed");
      break;
    }
    state.SetIterationTime(raw_seconds);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mb * 1024 * 1024);
}

BENCHMARK(BM_FileApiToDriveA)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawNandDriver)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
  if (!bench::run_benchmarks(argc, argv, &mb, &dir))
    return 2;
  if (api_seconds > 0 && raw_seconds > 0) {
    printf("file API to A: / raw NAND driver: %.2f\n", api_seconds / raw_seconds);
    printf("NAND page programs per 512-byte sector written to A: %.3f\n",
           double(api_programs) / (double(mb) * 2048.0));
  }
  return 0;
}
