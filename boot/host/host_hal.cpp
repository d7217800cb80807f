// Boot hardware layer on the host.
#include "boot/host/host_hal.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/byteorder.h"
#include "base/crc.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "chip/eth.h"
#include "chip/sdhc.h"
#include "platform/bus/dram.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "base/sdmmc.h"
#include "sim/models/adc_model.h"
#include "sim/models/eth_mac.h"
#include "sim/models/ir_model.h"
#include "sim/models/nand_ctrl.h"

namespace {

boot_host_cfg_t cfg;
uint64_t now_ns;

constexpr uint64_t DISPATCH_NS = 100;  // one register access
// One byte on the UART at 115200 baud, 8N1: ten bits.
constexpr uint64_t UART_BYTE_NS = 10ull * 1000000000 / 115200;
constexpr uint64_t PACE_STEP_NS = 10000000;  // 10 ms

uint64_t wall_base_ns;
uint64_t nand_read_ns, inflate_ns;  // virtual time spent in each

uint64_t wall_ns(void)
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000 + uint64_t(t.tv_nsec);
}

// Virtual time advanced by ns; paced to the wall clock when asked. Time
// that the host loses is not made up: a wait only gets longer, never
// shorter than the peer expects.
void advance(uint64_t ns)
{
  now_ns += ns;
  if (!cfg.realtime)
    return;
  uint64_t wall = wall_ns() - wall_base_ns;
  if (now_ns > wall + PACE_STEP_NS) {
    uint64_t d = now_ns - wall;
    timespec t = {time_t(d / 1000000000), long(d % 1000000000)};
    nanosleep(&t, nullptr);
  }
}

// A dispatch point: the MAC takes waiting frames, and a pending enabled
// line runs its handler.
void dispatch(void)
{
  // The board's models that keep time on the virtual clock (the IR
  // receiver's samples) see the loader's time.
  vcpu_run_until(now_ns);
  if (!cfg.ethernet)
    return;
  eth_mac_model_poll(now_ns);
  if (eth_mac_model_irq())
    hal_irq_run(1u << ETH_IRQ);
}

uint32_t h_sysconfig(void) { return cfg.strap; }
void h_putc(char c)
{
  if (cfg.out)
    cfg.out(c);
  advance(UART_BYTE_NS);
}
int h_getc(void)
{
  int c = cfg.in ? cfg.in() : -1;
  advance((c < 0 && cfg.idle_ns) ? cfg.idle_ns : DISPATCH_NS);
  dispatch();
  return c;
}
uint64_t h_time_us(void)
{
  advance(DISPATCH_NS);
  dispatch();
  return now_ns / 1000;
}
void h_delay(uint32_t n) { advance(uint64_t(n) * 1000 / 216); }

uint8_t *h_mem(uint32_t addr, uint32_t len)
{
  if (!dram_contains(addr, len ? len : 1))
    return nullptr;
  return reinterpret_cast<uint8_t *>(uintptr_t(addr));
}

const nand_chip_geom_t *geom(void) { return cfg.chip ? nand_chip_geom(cfg.chip) : nullptr; }

int h_nand_read_id(uint32_t die, uint32_t *id)
{
  now_ns += NAND_MODEL_CMD_NS;
  const nand_chip_geom_t *g = geom();
  *id = (g && die < g->banks) ? get_be32(g->id) : 0;
  return 0;
}

bool erased_codes(const nand_chip_geom_t *g, const uint8_t *spare)
{
  for (uint32_t k = 0; k < g->page / 512; k++) {
    const uint8_t *e = spare + (g->spare == 16 ? 6 : k * 16 + 8);
    if (e[0] != 0xff || e[1] != 0xff || e[2] != 0xff)
      return false;
  }
  return true;
}

uint32_t page_of(uint32_t die, uint32_t addr)
{
  const nand_chip_geom_t *g = geom();
  return die * g->blocks_per_bank * g->pages_per_block + addr / g->page;
}

int h_nand_read(uint32_t die, uint32_t addr, uint32_t pages, uint8_t *main, uint8_t *spare, int ecc)
{
  const nand_chip_geom_t *g = geom();
  if (!g)
    return -1;
  std::vector<uint8_t> m(g->page), s(g->spare);
  for (uint32_t i = 0; i < pages; i++) {
    uint32_t p = page_of(die, addr) + i;
    now_ns += NAND_MODEL_READ_NS;
    nand_read_ns += NAND_MODEL_READ_NS;
    if (nand_chip_read(cfg.chip, p, m.data(), s.data()) != 0)
      return -1;
    if (main && p == cfg.fail_read_page)
      return -1;
    // The controller's ECC over the main area; a page whose codes are
    // erased (never programmed with ECC) is taken as it is.
    if (main && ecc && !erased_codes(g, s.data()) && nand_model_correct(g, m.data(), s.data()) != 0)
      return -1;
    if (main)
      memcpy(main + i * g->page, m.data(), g->page);
    if (spare)
      memcpy(spare + i * g->spare, s.data(), g->spare);
  }
  return 0;
}

int h_nand_prog(uint32_t die, uint32_t addr, uint32_t pages, const uint8_t *main, const uint8_t *spare,
                int ecc)
{
  const nand_chip_geom_t *g = geom();
  if (!g)
    return -1;
  std::vector<uint8_t> s(g->spare);
  for (uint32_t i = 0; i < pages; i++) {
    uint32_t p = page_of(die, addr) + i;
    now_ns += NAND_MODEL_PROG_NS;
    const uint8_t *sp = spare ? spare + i * g->spare : nullptr;
    if (main && ecc) {  // the controller keeps the main area's ECC in the spare
      memset(s.data(), 0xff, g->spare);
      nand_model_put_ecc(g, main + i * g->page, s.data());
      sp = s.data();
    }
    if (nand_chip_program(cfg.chip, p, main ? main + i * g->page : nullptr, sp) != 0)
      return 1;
  }
  return 0;
}

int h_nand_erase(uint32_t die, uint32_t addr)
{
  const nand_chip_geom_t *g = geom();
  if (!g)
    return -1;
  now_ns += NAND_MODEL_ERASE_NS;
  return nand_chip_erase(cfg.chip, page_of(die, addr) / g->pages_per_block) != 0 ? 1 : 0;
}

int h_inflate(const uint8_t *src, uint32_t len, uint8_t *dst, uint32_t room, uint32_t *out, const char **msg)
{
  z_stream z = {};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return -1;
  z.next_in = const_cast<Bytef *>(src);
  z.avail_in = len;
  z.next_out = dst;
  z.avail_out = room;
  int rc = inflate(&z, Z_FINISH);
  *out = uint32_t(z.total_out);
  // The core's time for it: the inflater's instructions per byte written
  // (tools/boot_bench counts them) at one a cycle.
  uint64_t ns = uint64_t(z.total_out) * BOOT_HOST_INFLATE_INSN_PER_KB * 1000 / 216 / 1024;
  inflate_ns += ns;
  advance(ns);
  static char text[64];
  snprintf(text, sizeof(text), "%s", z.msg ? z.msg : "incomplete stream");
  *msg = text;
  inflateEnd(&z);
  if (rc == Z_STREAM_END)
    return 0;
  return (rc == Z_BUF_ERROR && z.avail_out == 0) ? -2 : -1;
}

int h_jump(uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2)
{
  return cfg.on_jump ? cfg.on_jump(entry, r0, r1, r2) : -1;
}

void h_reboot(void)
{
  if (cfg.on_reboot)
    cfg.on_reboot();
}

// ---- SD card ----
// The bus as the controller drives it: 25 MHz, one data line until an SD
// card was told to use four.
sdcard_bus_t sd_bus = {25000000, 1};
bool sd_app_cmd;
constexpr uint64_t SD_BIT_NS = 40;  // one bit on the command line at 25 MHz

uint32_t sd_command(uint32_t word, uint32_t arg, uint32_t resp[4])
{
  if (!cfg.card)
    return HAL_SD_ERROR | HAL_SD_CMD_TIMEOUT;
  sdcard_resp_t r;
  uint32_t index = (word >> 8) & 0x3f;
  int rc = sdcard_bus_command(cfg.card, index, arg, &r);
  if (index == SDMMC_CMD_GO_IDLE_STATE)
    sd_bus.width = 1;
  else if (sd_app_cmd && index == SDMMC_ACMD_SET_BUS_WIDTH && rc == SDCARD_BUS_OK)
    sd_bus.width = arg == SDMMC_ACMD6_BUS_4BIT ? 4 : 1;
  sd_app_cmd = index == SDMMC_CMD_APP_CMD && rc == SDCARD_BUS_OK;
  advance((48 + (r.long_resp ? 136 : 48)) * SD_BIT_NS + r.busy_ns);
  memcpy(resp, r.bits, sizeof(r.bits));
  // As the controller: a command without a response completes, and a bad
  // CRC counts only where the command checks it.
  if ((word & SDHC_CMD_RESP_MASK) == SDHC_CMD_RESP_NONE)
    return 0;
  if (rc == SDCARD_BUS_NO_RESPONSE)
    return HAL_SD_ERROR | HAL_SD_CMD_TIMEOUT;
  if (rc != SDCARD_BUS_OK && (word & SDHC_CMD_CRC))
    return HAL_SD_ERROR | HAL_SD_CMD_CRC;
  return 0;
}

uint32_t h_sd_cmd(uint32_t word, uint32_t arg, uint32_t resp[4])
{
  dispatch();
  return sd_command(word, arg, resp);
}

uint32_t h_sd_data(uint32_t word, uint32_t arg, uint32_t count, uint8_t *buf, int write)
{
  uint32_t resp[4];
  uint32_t st = sd_command(word, arg, resp);
  if (st)
    return st;
  for (uint32_t i = 0; i < count && !st; i++) {
    advance(sdcard_bus_block_time(cfg.card, 512, &sd_bus));
    vtime_t busy = 0;
    int rc = write ? sdcard_bus_write(cfg.card, buf + 512 * i, 512, &sd_bus, &busy)
                   : sdcard_bus_read(cfg.card, buf + 512 * i, 512, &sd_bus);
    advance(busy);
    if (rc == SDCARD_BUS_NO_RESPONSE)
      st = HAL_SD_ERROR | HAL_SD_DATA_TIMEOUT;
    else if (rc != SDCARD_BUS_OK)
      st = HAL_SD_ERROR | HAL_SD_DATA_CRC;
  }
  // The controller's automatic stop after a multiple-block transfer, and
  // after a failed one.
  if (count > 1 || st)
    (void)sd_command(SDMMC_CMD_STOP_TRANSMISSION << 8, 0, resp);
  return st;
}

int h_sd_present(void) { return cfg.card != nullptr; }

uint32_t h_sm_straps(void) { return cfg.strap & BOOT_MODE_SM; }

// ---- Stuck DRAM bits ----
struct stuck_bit {
  uint32_t addr, mask, level;
};
stuck_bit stuck[8];
int stuck_count;

uint32_t h_dram_cell(uint32_t addr, uint32_t v)
{
  for (int i = 0; i < stuck_count; i++)
    if (stuck[i].addr == (addr & ~3u))
      v = (v & ~stuck[i].mask) | stuck[i].level;
  return v;
}

bool is_eth(uint32_t addr) { return addr >= ETH_BASE && addr < ETH_BASE + ETH_BLOCK_SIZE; }

// Other registers go to the platform's register bus: a model attached
// there, else plain storage whose writes are logged.
uint32_t h_readl(uint32_t addr)
{
  advance(DISPATCH_NS);
  vcpu_run_until(now_ns);
  if (is_eth(addr))
    return cfg.ethernet ? eth_mac_model_read(addr - ETH_BASE, now_ns) : 0;
  return readl(addr);
}
void h_writel(uint32_t addr, uint32_t v)
{
  advance(DISPATCH_NS);
  vcpu_run_until(now_ns);
  if (is_eth(addr)) {
    if (cfg.ethernet)
      eth_mac_model_write(addr - ETH_BASE, v, now_ns);
    return;
  }
  writel(addr, v);
}

const hal_ops_t OPS = {h_sysconfig, h_putc,         h_getc,       h_time_us,   h_delay,
                       h_mem,       h_nand_read_id, h_nand_read,  h_nand_prog, h_nand_erase,
                       h_inflate,   h_jump,         h_reboot,     h_readl,     h_writel,
                       h_sd_cmd,    h_sd_data,      h_sd_present, h_sm_straps, h_dram_cell};

}  // namespace

int boot_host_install(const boot_host_cfg_t *c)
{
  if (dram_init() != 0)
    return -1;
  cfg = *c;
  // Virtual time starts at the wall clock's now minus what has passed, so
  // that a second installation (the bootstrap's loader) keeps pacing.
  wall_base_ns = wall_ns() - now_ns;
  if (cfg.ethernet)
    eth_mac_model_reset(now_ns);
  if (cfg.card)
    sdcard_bus_power(cfg.card, 1);
  // The IR receiver and the ADC on the register bus.
  static bool attached;
  if (!attached && (ir_model_attach() != 0 || adc_model_attach() != 0))
    return -1;
  attached = true;
  ir_model_reset();
  adc_model_reset();
  sd_bus.width = 1;
  hal_install(&OPS);
  return 0;
}

boot_host_cfg_t *boot_host_cfg(void) { return &cfg; }

void boot_host_times(uint64_t *nand_read, uint64_t *inflated)
{
  *nand_read = nand_read_ns;
  *inflated = inflate_ns;
}

uint64_t boot_host_time_us(void) { return now_ns / 1000; }

int boot_host_write_handover(const char *path, uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2)
{
  const ld_region_t *regs = nullptr;
  int n = ld_regions(&regs);
  std::vector<uint8_t> body;
  uint32_t written = 0;
  auto put32 = [&](uint32_t v) {
    uint8_t b[4];
    put_le32(b, v);
    body.insert(body.end(), b, b + 4);
  };
  for (int i = 0; i < n; i++) {
    const uint8_t *m = h_mem(regs[i].addr, regs[i].len);
    if (!m)
      continue;
    put32(regs[i].addr);
    put32(regs[i].len);
    put32(crc32_update(0, m, regs[i].len));
    body.insert(body.end(), m, m + regs[i].len);
    written++;
  }
  uint8_t head[32];
  memcpy(head, "VXHO", 4);
  put_le32(head + 4, 1);
  put_le32(head + 8, entry);
  put_le32(head + 12, r0);
  put_le32(head + 16, r1);
  put_le32(head + 20, r2);
  put_le32(head + 24, written);
  put_le32(head + 28, crc32_update(0, body.data(), body.size()));
  std::string tmp = std::string(path) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "vexboot: cannot write %s\n", tmp.c_str());
    return -1;
  }
  bool ok = fwrite(head, 1, sizeof(head), f) == sizeof(head) &&
            fwrite(body.data(), 1, body.size(), f) == body.size();
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    fprintf(stderr, "vexboot: cannot write %s\n", path);
    remove(tmp.c_str());
    return -1;
  }
  return 0;
}

int boot_host_dram_stuck(uint32_t addr, int bit, int level)
{
  if (stuck_count == 8 || bit < 0 || bit > 31 || !dram_contains(addr & ~3u, 4))
    return -1;
  uint32_t mask = 1u << bit;
  stuck[stuck_count++] = {addr & ~3u, mask, level ? mask : 0};
  return 0;
}

void boot_host_dram_clear(void) { stuck_count = 0; }
