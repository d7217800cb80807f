// NAND host driver: start-up, identification, timing, the controller
// request and the host operations.
#include <string.h>

#include "comsvc/gpio/gpio.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "fio/nand/nand.h"
#include "fio/scardmgr/fio_guard.h"
#include "fio/scardmgr/scardmgr.h"
#include "peripheral/dma.h"
#include "platform/bus/io.h"
#include "chip/fio.h"
#include "chip/gpio.h"

namespace {

// Runs the flash controller: nand_host_init creates the event flag, and nand_init then identifies
// the chip, fills the device record and writes its timing. An addressed operation builds a request
// with make and passes it to request, which copies it to host.req, issues the command and sleeps
// until the interrupt handlers set the flag bits. fio_select_guard spans each such exchange,
// because the registers, the flag and host.req are shared. The device layer gets here through the
// operation table and the two getters at the end.
nand_host_t host;
nand_dev_t dev;

constexpr TMO WAIT_MS = 5000;
// nand_host_isr sets the first bit and nand_dma_isr the second. Data transfers wait for both,
// other commands for the first.
constexpr FLGPTN FLG_CMD = 1, FLG_DMA = 2;
constexpr uint32_t DMA_AREA = MEMMAP_FIOS_DMA_START;
// The end address is the last byte of the area, hence the + 1.
constexpr uint32_t DMA_AREA_SIZE = MEMMAP_FIOS_DMA_END - MEMMAP_FIOS_DMA_START + 1;
constexpr uint32_t DMA_CTRL_READ = 0x2e800000u;   // descriptor control, flash to memory
constexpr uint32_t DMA_CTRL_WRITE = 0x1e800000u;  // memory to flash

// Compares by subtraction so that addr + len cannot wrap. A buffer starting 512 bytes before the
// end of DRAM passes with len 512 and fails with 513.
bool in_dram(uint32_t addr, uint32_t len)
{
  return addr >= MEMMAP_DRAM_START && len <= MEMMAP_DRAM_SIZE &&
         addr - MEMMAP_DRAM_START <= MEMMAP_DRAM_SIZE - len;
}

// 2048 * 64 * 1024 gives 128 MiB. The result is 0 while blocks_per_chip is 0, which make takes as
// a device without bank division.
uint32_t bank_bytes(const nand_dev_t *d) { return d->main_size * d->pages_per_block * d->blocks_per_chip; }

// Waits for the completion bits; false on time-out (printed).
bool wait_done(FLGPTN pattern, uint32_t cmd)
{
  FLGPTN got = 0;
  // All bits of the pattern must arrive. The flag was created with TA_CLR, so a successful wait
  // also clears it.
  ER er = twai_flg(host.flag_id, pattern, TWF_ANDW, &got, WAIT_MS);
  if (er == E_OK)
    return true;
  printk("nand_vex_request twai_flg failed");
  printk("command 0x%x(0xe:read, 0xf:write)", unsigned(cmd));
  printk("ercd %d", er);
  return false;
}

// The control word, with its bank, goes in before the command word. The code replaces the address
// bits under FIO_NAND_CMD_MASK, so the address must carry nothing significant there.
void command(uint32_t ctr, uint32_t addr, uint32_t code)
{
  writel(FIO_BASE + FIO_NAND_CTR, ctr);
  writel(FIO_BASE + FIO_NAND_CMD, (addr & ~FIO_NAND_CMD_MASK) | code);
}

// Runs inside request, under its guard, with r pointing at host.req; the status that nand_dma_isr
// stores there is read back below.
int transfer(nand_req_t *r, uint32_t ctr)
{
  bool read = r->cmd == FIO_NAND_CMD_READ;
  if (r->ecc == 2)
    ctr |= FIO_NAND_CTR_ECC_MAIN;
  else if (r->ecc)
    ctr |= FIO_NAND_CTR_ECC_SPARE;
  // Drops the area and ECC bits of the previous transfer before this one sets its own.
  uint32_t fio = readl(FIO_BASE + FIO_CTR) & ~FIO_CTR_XFER_BITS;
  if (r->ecc)
    fio |= FIO_CTR_ECC;
  static const uint32_t rd_area[4] = {0, FIO_NAND_CTR_RD_MAIN, FIO_NAND_CTR_RD_SPARE, FIO_NAND_CTR_RD_BOTH};
  static const uint32_t pg_area[4] = {0, FIO_NAND_CTR_PG_MAIN, FIO_NAND_CTR_PG_SPARE, FIO_NAND_CTR_PG_BOTH};
  if (read) {
    ctr |= rd_area[r->area & 3];
    fio |= FIO_CTR_RD_AREA;
  } else {
    ctr |= pg_area[r->area & 3];
  }
  writel(FIO_BASE + FIO_CTR, fio);

  // The buffer is used in place when it is aligned DRAM, else bounced
  // through the DMA area at the DRAM base.
  uint32_t addr = uint32_t(uintptr_t(r->buf));
  // The whole length is tested, so a buffer that starts in DRAM but runs past its end is bounced
  // as well. A buffer at an address ending in 4 is bounced for its alignment.
  bool bounce = addr % 8 != 0 || !in_dram(addr, r->count);
  if (bounce && r->count > DMA_AREA_SIZE) {
    printk("ERR: nand_vex_request: %u bytes do not fit the DMA area", unsigned(r->count));
    return NAND_OP_DRIVER_ER;
  }
  uint8_t *mem = bounce ? reinterpret_cast<uint8_t *>(uintptr_t(DMA_AREA)) : static_cast<uint8_t *>(r->buf);
  // Must come before the cache clean below, which pushes these bytes out to memory for the DMA.
  if (bounce && !read)
    memcpy(mem, r->buf, r->count);
  // Before a read, cached lines over the buffer have to go, or they could hide or overwrite what
  // the DMA stores. Before a program, dirty lines must reach memory, or the DMA would send old
  // bytes.
  if (read)
    flush_d_cache_region(mem, r->count);
  else
    clean_d_cache_region(mem, r->count);

  dma_req_t d = {};
  d.src = read ? FIO_FIFO_BASE : uint32_t(uintptr_t(mem));
  d.dst = read ? uint32_t(uintptr_t(mem)) : FIO_FIFO_BASE;
  d.count = r->count;
  d.ctrl = read ? DMA_CTRL_READ : DMA_CTRL_WRITE;
  (void)dma_start(&d, 0);
  // The DMA channel is already started, so the FIFO is served once data flows. The count register
  // comes last because it carries the read or program command.
  writel(FIO_BASE + FIO_NAND_CTR, ctr);
  writel(FIO_BASE + FIO_DMA_ADDR, r->addr);
  writel(FIO_BASE + FIO_DMA_CTR,
         (r->count & FIO_DMA_COUNT_MASK) | (read ? FIO_DMA_READ_CMD : FIO_DMA_PROG_CMD));
  // A lost completion fails the request: the status word would be that of
  // an earlier one.
  if (!wait_done(FLG_CMD | FLG_DMA, r->cmd))
    return NAND_OP_DRIVER_ER;
  // The flag reports the controller's side; this waits for the DMA channel, so that the copy below
  // does not read bytes still on their way.
  if (dma_wait(0) != 0)
    return NAND_OP_DRIVER_ER;
  int rc = nand_dma_result(host.req.dma_status);
  // A bounced read reaches the caller only on success. A read in place may already have changed
  // the caller's buffer when it fails.
  if (rc == 0 && read && bounce)
    memcpy(r->buf, mem, r->count);
  return rc;
}

}  // namespace

namespace nand_drv {

int request(nand_req_t *caller)
{
  // host.dev is null until nand_init sets it.
  nand_dev_t *d = host.dev ? host.dev : &dev;
  fio_select_guard pins(0);
  // The one request record, used only under the controller lock: the DMA
  // completion handler writes its status word.
  host.req = *caller;
  nand_req_t *r = &host.req;
  // The write-protect pin goes high just for the commands that change the flash. No path returns
  // between raising and lowering it, so a failed command lowers it too.
  bool wp = r->cmd == FIO_NAND_CMD_COPYBACK || r->cmd == FIO_NAND_CMD_ERASE || r->cmd == FIO_NAND_CMD_PROG;
  if (wp)
    gpio_set(FIO_GPIO_NAND_WP);
  (void)clr_flg(host.flag_id, 0);
  // Like the flag bits cleared above, the status must not carry over from an earlier request: a
  // late completion could otherwise end this wait.
  r->dma_status = 0;
  uint32_t ctr = d->ctrl | FIO_NAND_CTR_ON | r->bank << FIO_NAND_CTR_BANK_SHIFT;
  int rc = 0;
  switch (r->cmd) {
  // Sends the bare code without address or control word, so it works before the chip is known.
  case FIO_NAND_CMD_RESET:
    writel(FIO_BASE + FIO_NAND_CMD, FIO_NAND_CMD_RESET);
    rc = wait_done(FLG_CMD, r->cmd) ? 0 : NAND_OP_DRIVER_ER;
    break;
  case FIO_NAND_CMD_COPYBACK:
    // The destination has to be in place before the command word starts the copy.
    writel(FIO_BASE + FIO_NAND_COPY_DST, r->dst_addr);
    command(ctr | FIO_NAND_CTR_COPYBACK, r->addr, r->cmd);
    rc = wait_done(FLG_CMD, r->cmd) ? 0 : NAND_OP_DRIVER_ER;
    break;
  case FIO_NAND_CMD_ERASE:
  case FIO_NAND_CMD_READ_ID:
  case FIO_NAND_CMD_STATUS:
    command(ctr, r->addr, r->cmd);
    rc = wait_done(FLG_CMD, r->cmd) ? 0 : NAND_OP_DRIVER_ER;
    break;
  case FIO_NAND_CMD_READ:
  case FIO_NAND_CMD_PROG: rc = transfer(r, ctr); break;
  // An unknown command touches no command register and fails at once.
  default: rc = NAND_OP_DRIVER_ER; break;
  }
  // Results are read while the guard is held, before another request can replace them.
  if (rc == 0 && r->result && r->cmd == FIO_NAND_CMD_READ_ID)
    *r->result = readl(FIO_BASE + FIO_NAND_ID);
  if (rc == 0 && r->result && r->cmd == FIO_NAND_CMD_STATUS)
    *r->result = readl(FIO_BASE + FIO_NAND_STATUS);
  if (wp)
    gpio_clr(FIO_GPIO_NAND_WP);
  return rc;
}

// A request for a byte address of the whole device.
nand_req_t make(uint32_t cmd, uint32_t lo, uint32_t hi)
{
  nand_dev_t *d = host.dev ? host.dev : &dev;
  nand_req_t r = {};
  r.cmd = cmd;
  uint64_t a = uint64_t(hi) << 32 | lo;
  uint32_t bb = bank_bytes(d);
  // With 128 MiB banks, address 0x8020000 becomes bank 1, offset 0x20000. Without a bank size, the
  // low 32 bits go through unchanged to bank 0.
  r.bank = bb ? uint32_t(a / bb) : 0;
  r.addr = bb ? uint32_t(a % bb) : lo;
  return r;
}

}  // namespace nand_drv

namespace {

using nand_drv::make;
using nand_drv::request;

// Areas of the dev layer to the request's (1 main, 2 spare, 3 both) and ECC mode.
void area_of(nand_req_t &r, int area, int ecc)
{
  r.area = (area == NAND_AREA_SPARE || area == NAND_AREA_SPARE_ECC) ? 2 : 1;
  r.ecc = uint32_t(ecc);
}

int op_reset(nand_host_t *, nand_dev_t *, uint8_t bank)
{
  nand_req_t r = {};
  r.cmd = FIO_NAND_CMD_RESET;
  r.bank = bank;
  return request(&r);
}

// The bank argument is unused, here and in the other addressed operations: the address already
// selects the bank.
int op_read_id(nand_host_t *, nand_dev_t *, uint32_t lo, uint32_t hi, uint32_t *id, uint8_t)
{
  nand_req_t r = make(FIO_NAND_CMD_READ_ID, lo, hi);
  r.result = id;
  return request(&r);
}

int op_pre_read_id(nand_host_t *, nand_dev_t *, uint32_t *id)
{
  // Does not go through request, since no control word for the chip exists yet, but keeps the same
  // guard and flag protocol. On a time-out *id stays as it was.
  fio_select_guard pins(0);
  (void)clr_flg(host.flag_id, 0);
  writel(FIO_BASE + FIO_NAND_CTR, 0xa00120u);
  writel(FIO_BASE + FIO_NAND_CMD, FIO_NAND_CMD_READ_ID);
  FLGPTN got = 0;
  ER er = twai_flg(host.flag_id, FLG_CMD, TWF_ANDW, &got, WAIT_MS);
  if (er != E_OK) {
    printk("nand_vex_pre_init_read_id4 twai_flg failed: %d", er);
    return NAND_OP_DRIVER_ER;
  }
  *id = readl(FIO_BASE + FIO_NAND_ID);
  return 0;
}

int op_read_status(nand_host_t *, nand_dev_t *, uint32_t lo, uint32_t hi, uint32_t *st, uint8_t)
{
  nand_req_t r = make(FIO_NAND_CMD_STATUS, lo, hi);
  r.result = st;
  return request(&r);
}

// Fills its slot in host_ops, which is initialised by position.
int op_reserved(void) { return -1; }

int op_read_auto_status(nand_host_t *, nand_dev_t *, uint32_t *st)
{
  // Sends no command; the caller gets what the status register holds at the moment.
  fio_select_guard pins(0);
  *st = readl(FIO_BASE + FIO_NAND_STATUS);
  return 0;
}

int op_copyback(nand_host_t *, nand_dev_t *, uint32_t lo, uint32_t hi, uint32_t dlo, uint32_t dhi, uint8_t)
{
  nand_req_t r = make(FIO_NAND_CMD_COPYBACK, lo, hi);
  // Only the offset of the destination is kept and the bank is the source's, so both pages must be
  // in one bank. nand_dev_copyback checks that first.
  r.dst_addr = make(FIO_NAND_CMD_COPYBACK, dlo, dhi).addr;
  return request(&r);
}

int op_erase(nand_host_t *, nand_dev_t *, uint32_t lo, uint32_t hi, uint8_t)
{
  nand_req_t r = make(FIO_NAND_CMD_ERASE, lo, hi);
  return request(&r);
}

int op_read(nand_host_t *, nand_dev_t *, uint32_t lo, uint32_t hi, void *buf, uint32_t len, int area, int ecc,
            uint8_t)
{
  nand_req_t r = make(FIO_NAND_CMD_READ, lo, hi);
  r.buf = buf;
  r.count = len;
  area_of(r, area, ecc);
  return request(&r);
}

int op_burst_read(nand_host_t *h, nand_dev_t *d, uint32_t lo, uint32_t hi, void *buf, uint32_t len, uint32_t,
                  uint8_t bank)
{
  return op_read(h, d, lo, hi, buf, len, NAND_AREA_MAIN_ECC, 2, bank);
}

int op_prog(nand_host_t *, nand_dev_t *, uint32_t lo, uint32_t hi, const void *buf, uint32_t len, int area,
            int ecc, uint8_t)
{
  nand_req_t r = make(FIO_NAND_CMD_PROG, lo, hi);
  // Requests have one buffer field for both directions; a program only reads from it.
  r.buf = const_cast<void *>(buf);
  r.count = len;
  area_of(r, area, ecc);
  return request(&r);
}

int op_set_timing(nand_host_t *, nand_dev_t *d)
{
  fio_select_guard pins(0);
  for (int i = 0; i < FIO_NAND_TIM_COUNT; i++)
    writel(FIO_BASE + FIO_NAND_TIM0 + 4u * uint32_t(i), d->timing[i]);
  return 0;
}

const nand_host_ops_t host_ops = {
    op_reset,    op_read_id, op_pre_read_id, op_read_status, op_reserved, op_read_auto_status,
    op_copyback, op_erase,   op_read,        op_burst_read,  op_prog,     op_set_timing,
};

// Bank enables for 1, 2, 3 or 4 banks: the bank field and the chip-select pins.
uint32_t enable_banks(uint32_t banks)
{
  // The returned values 0, 4 and 8 are those nand_dev_from_chip puts in the control word. Three
  // banks are enabled like four.
  if (banks <= 1) {
    writel(FIO_CE_EXT_ADDR, readl(FIO_CE_EXT_ADDR) & ~FIO_CE_EXT_EN);
    return 0;
  }
  writel(FIO_CE_EXT_ADDR, readl(FIO_CE_EXT_ADDR) | FIO_CE_EXT_EN);
  gpio_config(FIO_GPIO_NAND_CE1, GPIO_MODE_FUNC);
  if (banks == 2)
    return 4;
  gpio_config(FIO_GPIO_NAND_CE2, GPIO_MODE_FUNC);
  gpio_config(FIO_GPIO_NAND_CE3, GPIO_MODE_FUNC);
  return 8;
}

// Banks that answer with the first bank's ID, probing up to four.
uint32_t probe_banks(const nand_chip_t *c, uint32_t id)
{
  // Enabling four banks takes over pins that a smaller chip may not need, so the pin registers are
  // saved here and restored after the probe.
  uint32_t func = readl(GPIO_BANK1_BASE + GPIO_FUNC), mask = readl(GPIO_BANK1_BASE + GPIO_MASK);
  (void)enable_banks(4);
  uint32_t saved = dev.ctrl;
  // The request code takes control word and geometry from dev, so the candidate's values are lent
  // to it for the probe.
  dev.ctrl = (c->ctrl & ~FIO_NAND_CTR_BANKS_MASK) | 8;
  dev.main_size = c->main_size;
  dev.pages_per_block = c->pages_per_block;
  dev.blocks_per_chip = 0;  // addresses below are absolute
  uint32_t n = 0;
  // Stops at the first bank that fails or differs: answers from banks 0, 1 and 3 count as 2. A
  // result of 0 means that even the first bank did not repeat its ID.
  for (uint32_t k = 0; k < 4; k++) {
    uint64_t a = uint64_t(k) * c->blocks_per_chip * c->pages_per_block * c->main_size;
    uint32_t got = 0;
    if (op_read_id(&host, &dev, uint32_t(a), uint32_t(a >> 32), &got, 0) != 0 || got != id)
      break;
    n++;
  }
  dev.ctrl = saved;
  writel(GPIO_BANK1_BASE + GPIO_FUNC, func);
  writel(GPIO_BANK1_BASE + GPIO_MASK, mask);
  return n;
}

// Bytes ec d3 51 95 pack to 0xecd35195. banks = 0 accepts any bank count, and the first match in
// table order wins.
const nand_chip_t *find_exact(uint32_t id, uint32_t banks)
{
  for (int i = 0; nand_chip_table[i]; i++) {
    const nand_chip_t *c = nand_chip_table[i];
    uint32_t cid = c->id[0] << 24 | c->id[1] << 16 | c->id[2] << 8 | c->id[3];
    if (cid == id && (!banks || c->banks == banks))
      return c;
  }
  return nullptr;
}

}  // namespace

extern "C" {

uint32_t nand_ns_to_cycles(int mode, uint32_t ns)
{
  uint32_t hz = get_flash_clk_freq();
  // The period is cut to whole nanoseconds, which errs towards more cycles: at 48 MHz it is 20,
  // and 25 ns gives (25 + 19) / 20 = 2. Without a clock value one cycle stands for one nanosecond.
  uint32_t period = hz ? 1000000000u / hz : 1;
  if (!period)
    period = 1;
  uint32_t cyc = (ns + period - 1) / period;
  // Mode 1 takes one cycle off, so 2 becomes 1; the result never drops below 1.
  if (mode == 1 && cyc)
    cyc--;
  return cyc ? cyc : 1;
}

// Falls back in steps: full ID with the bank count, full ID as a single bank, then the first entry
// whose first two ID bytes match. Null when none does.
const nand_chip_t *nand_find_chip(uint32_t id, uint32_t banks)
{
  const nand_chip_t *c = find_exact(id, banks);
  if (!c)
    c = find_exact(id, 1);
  if (!c)
    for (int i = 0; nand_chip_table[i]; i++)
      if (nand_chip_table[i]->id[0] == (id >> 24) && nand_chip_table[i]->id[1] == ((id >> 16) & 0xff))
        return nand_chip_table[i];
  return c;
}

void nand_dev_from_chip(nand_dev_t *d, const nand_chip_t *c, uint32_t banks)
{
  // Copies at most size - 1 bytes, so d must come in zeroed for a long name to end in a null;
  // nand_host_init does that.
  strncpy(d->name, c->name, sizeof(d->name) - 1);
  d->banks = banks;
  uint32_t field = banks <= 1 ? 0 : banks == 2 ? 4 : 8;
  d->ctrl = (c->ctrl & ~FIO_NAND_CTR_BANKS_MASK) | field;
  d->option = c->option;
  d->one_a = d->one_b = 1;
  d->main_size = c->main_size;
  d->spare_size = c->spare_size;
  d->page_total = c->page_total;
  d->sector_size = 512;
  d->pages_per_block = c->pages_per_block;
  d->sectors_per_page = c->main_size / 512;
  d->sectors_per_block = d->sectors_per_page * c->pages_per_block;
  d->blocks_per_plane = c->blocks_per_plane;
  d->blocks_per_zone = c->blocks_per_zone;
  d->blocks_per_chip = c->blocks_per_chip;
  d->planes_per_chip = c->planes_per_chip;
  // The record's totals follow the banks that answered.
  d->total_blocks = c->blocks_per_chip * (banks ? banks : 1);
  // blocks_per_plane and blocks_per_zone must be nonzero in every table entry.
  d->total_planes = d->total_blocks / c->blocks_per_plane;
  d->total_zones = d->total_blocks / c->blocks_per_zone;
  d->plane_mask = c->plane_mask;
  d->copyback = c->copyback;
  d->col_cycles = c->col_cycles;
  d->row_cycles = c->row_cycles;
  d->param = c->param;
  d->bus_width = c->bus_width;
  d->capacity_mb = c->capacity_mb;
  d->media_bus_width = c->media_bus_width;
  d->dies = banks;
  static const uint8_t mode1[NAND_TIMINGS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                              0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1};
  uint32_t cyc[NAND_TIMINGS];
  for (int i = 0; i < NAND_TIMINGS; i++)
    cyc[i] = nand_ns_to_cycles(mode1[i], c->t[i]) & 0xff;
  // Four values per register, the first in bits 31-24; the sixth starts
  // with a zero byte.
  for (int r = 0; r < 5; r++)
    d->timing[r] = cyc[4 * r] << 24 | cyc[4 * r + 1] << 16 | cyc[4 * r + 2] << 8 | cyc[4 * r + 3];
  d->timing[5] = cyc[20] << 16 | cyc[21] << 8 | cyc[22];
}

int nand_identify(nand_host_t *h, nand_dev_t *d)
{
  d->minus1_a = -1;
  d->media_attr = -1;
  // Keeps range_ok rejecting transfers until the record is complete.
  d->found = 0;
  (void)h->ops->reset(h, d, 0);
  uint32_t id = 0;
  (void)h->ops->pre_read_id(h, d, &id);
  const nand_chip_t *chip = nullptr;
  uint32_t banks = 1;
  if ((id >> 16) == 0x2075) {
    // The board's ST256W3A: one bank, no probing.
    for (int i = 0; nand_chip_table[i] && !chip; i++)
      if (strstr(nand_chip_table[i]->name, "ST256W3A"))
        chip = nand_chip_table[i];
    writel(FIO_CE_EXT_ADDR, readl(FIO_CE_EXT_ADDR) & ~FIO_CE_EXT_EN);
  } else {
    // Up to five more tries while the ID still reads 0; a failed read leaves it there.
    for (int i = 0; i < 5 && id == 0; i++)
      (void)h->ops->pre_read_id(h, d, &id);
    chip = find_exact(id, 0);
    // For these two IDs the entry is picked by bank count, so the banks are counted first and the
    // table is searched again.
    if (chip && (id == 0xecd35195u || id == 0xecdcc115u)) {
      banks = probe_banks(chip, id);
      chip = nand_find_chip(id, banks);
    } else {
      if (!chip)
        chip = nand_find_chip(id, 1);
      banks = chip ? probe_banks(chip, id) : 0;
      // A chip whose first bank did not repeat its ID is treated as absent.
      if (banks == 0)
        chip = nullptr;
    }
  }
  if (!chip) {
    printk("wrong nand flash type (id = 0x%x)", unsigned(id));
    return -1;
  }
  d->id = id;
  (void)enable_banks(banks);
  // The bank pins were set for the real count just above, since probing leaves the extension
  // enabled for four.
  nand_dev_from_chip(d, chip, banks);
  d->found = 1;
  (void)h->ops->set_timing(h, d);
  // Needs the finished geometry; the block it returns is where the planning of the areas starts.
  uint32_t first = flpart_build_layout(d, flpart_get_layout());
  nftl_area_t areas[NFTL_AREAS];
  // Planned in a local array, so a failed plan leaves d->areas unchanged.
  if (nftl_plan_areas(d, areas, first) == 0)
    memcpy(d->areas, areas, sizeof(areas));
  nftl_plan_geometry(d, d->areas);
  printk("%s with (id: 0x%x) (banks: %d)", d->name, unsigned(id), int(banks));
  return 0;
}

int nand_host_init(void)
{
  printk("Initialize VEX flash host controller");
  memset(&host, 0, sizeof(host));
  memset(&dev, 0, sizeof(dev));
  memset(flpart_get_layout(), 0, sizeof(flpart_layout_t));
  // TA_CLR empties the flag whenever a wait succeeds, and TA_WMUL allows more than one waiting
  // task.
  T_CFLG cf = {TA_TFIFO | TA_WMUL | TA_CLR, 0};
  ER_ID f = acre_flg(&cf);
  if (f <= 0) {
    printk("ERR: nand_host_init: cannot create the controller flag");
    return -1;
  }
  host.flag_id = f;
  gpio_config(FIO_GPIO_NAND_WP, GPIO_MODE_OUTPUT);
  // The flash stays write-protected from here until a request needs to change it.
  gpio_clr(FIO_GPIO_NAND_WP);
  host.ops = &host_ops;
  dev.ops = &host_ops;
  return nand_init(&dev);
}

int nand_init(nand_dev_t *d)
{
  // Set before identification, because request and make look the device up through it.
  host.dev = d;
  if (nand_identify(&host, d) != 0)
    return 0;  // no chip: drive A: stays without a medium
  // The bounce page is allocated only when a chip was found.
  return nand_dev_open() == 0 ? 0 : -1;
}

nand_dev_t *nand_get_dev(void) { return &dev; }
nand_host_t *nand_get_host(void) { return &host; }

void nand_host_isr(void)
{
  // Ends the transfer setup before the waiting task wakes. The flag ID is tested because an
  // interrupt may come before the flag exists.
  writel(FIO_BASE + FIO_CTR, readl(FIO_BASE + FIO_CTR) & ~FIO_CTR_XFER_BITS);
  writel(FIO_BASE + FIO_R150, 0);
  if (host.flag_id > 0)
    (void)iset_flg(host.flag_id, FLG_CMD);
}

void nand_dma_isr(void)
{
  // Stored before the flag is set, since the woken task reads it to judge the transfer.
  host.req.dma_status = readl(FIO_BASE + FIO_DMA_STA);
  if (host.flag_id > 0)
    (void)iset_flg(host.flag_id, FLG_DMA);
}

}  // extern "C"
