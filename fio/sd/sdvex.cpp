// SD host controller driver: start-up, bus settings, resets, card presence
// and write protect, and the request path.
#include "fio/sd/sdvex.h"

#include <string.h>

#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "fio/scardmgr/fio_guard.h"
#include "fio/sd/sd_scm.h"
#include "comsvc/bootopt/boot_opts.h"
#include "platform/bus/io.h"
#include "chip/sdhc.h"

// A request enters through sdvex_request, which checks it, takes the slot's pins, works out
// register values, chooses a DMA buffer, starts the command and sleeps on the host's event flag
// until the interrupt handler reports completion. Both card slots share one controller, one
// current request and the last bus settings in host->ios, from which resets and clock changes
// start. sdvex_init must run first, because it clears the host record and creates the flag. Only
// host 0 has registers; for another host the base is 0 and register work is skipped. A board line
// of -1 means the board has no such GPIO.
const int32_t sdvex_board_lines[5] = {-1, -1, -1, -1, -1};

namespace {

constexpr uint32_t DMA_AREA = MEMMAP_FIOS_DMA_START;  // bounce area for unaligned buffers
constexpr int IRQ_OPTIONS = IRQ_OPT_MASK | IRQ_OPT_FLAG4;
constexpr int BUSY_POLLS = 1000;
constexpr int DELAY_POLLS = 1000;

sdvex_host_t hosts[SDVEX_HOSTS];
// Set from the boot options by sdvex_init(0); it decides the presence of the slot 1 card only
// while that slot has no card-detect line.
bool sdio_always_present;

// dly_tsk may be called only from a task with dispatching enabled and the CPU unlocked; elsewhere
// the wait loops keep polling instead.
bool may_sleep() { return !sns_ctx() && !sns_loc() && !sns_dsp(); }

bool in_dram(uint32_t addr, uint32_t len)
{
  // Compares by subtraction so that addr + len cannot wrap past 32 bits; the test of len comes
  // first to keep SIZE - len from going below zero. A len of the full DRAM size passes only at its
  // first address.
  return addr >= MEMMAP_DRAM_START && len <= MEMMAP_DRAM_SIZE &&
         addr - MEMMAP_DRAM_START <= MEMMAP_DRAM_SIZE - len;
}

// Copies into the DMA area (dst word-aligned) or out of it (src
// word-aligned); whole 32-byte blocks by the block-copy routines.
void copy_into_dma(void *dst, const void *src, uint32_t len)
{
  // The block routines move 32 bytes at a time, so a 512-byte sector (16 blocks) goes through them
  // and a 24-byte transfer through memcpy.
  if (len % 32) {
    memcpy(dst, src, len);
    return;
  }
  uintptr_t a = reinterpret_cast<uintptr_t>(src);
  if (a % 4 == 0)
    memcpy32(dst, src, len);
  else if (a % 2 == 0)
    memcpy32_from16(dst, src, len);
  else
    memcpy32_from8(dst, src, len);
}

void copy_out_of_dma(void *dst, const void *src, uint32_t len)
{
  if (len % 32) {
    memcpy(dst, src, len);
    return;
  }
  // Only the caller's side can be misaligned, so its address picks the routine. The 16-bit and
  // 8-bit variants take the source first, unlike memcpy32.
  uintptr_t a = reinterpret_cast<uintptr_t>(dst);
  if (a % 4 == 0)
    memcpy32(dst, src, len);
  else if (a % 2 == 0)
    memcpy32_to16(src, dst, len);
  else
    memcpy32_to8(src, dst, len);
}

uint16_t resp_bits(uint32_t kind)
{
  // A check may be on only where the response carries the field: R2 has a CRC but no command
  // index, R3 and R4 have neither, and checking them would fail good responses.
  constexpr uint16_t CHECKED = SDHC_CMD_CRC | SDHC_CMD_INDEX_CHK;
  switch (kind) {
  case SDMMC_RSP_R1:
  case SDMMC_RSP_R5:
  case SDMMC_RSP_R6:
  case SDMMC_RSP_R7: return SDHC_CMD_RESP_48 | CHECKED;  // 0x1a
  case SDMMC_RSP_R1B:
  case SDMMC_RSP_R5B: return SDHC_CMD_RESP_48_BUSY | CHECKED;  // 0x1b
  case SDMMC_RSP_R2: return SDHC_CMD_RESP_136 | SDHC_CMD_CRC;  // 0x09
  case SDMMC_RSP_R3:
  case SDMMC_RSP_R4: return SDHC_CMD_RESP_48;  // 0x02
  default: return SDHC_CMD_RESP_NONE;
  }
}

int power_line(const sdvex_host_t *h, int slot)
{
  if (h->index != 0)
    return sdvex_board_lines[SDVEX_LINE_PWR_HOST1];
  return sdvex_board_lines[slot == 0 ? SDVEX_LINE_PWR_SLOT0 : SDVEX_LINE_PWR_SLOT1];
}

void write_masks(uint32_t base)
{
  // The enable registers let a status bit be recorded, the signal registers let it raise the
  // interrupt; wait_done depends on both.
  writew(base + SDHC_NIS_EN, SDHC_NIS_ENABLE_ALL);
  writew(base + SDHC_EIS_EN, SDHC_EIS_ENABLE_ALL);
  writew(base + SDHC_NIS_SIG, SDHC_NIS_ENABLE_ALL);
  writew(base + SDHC_EIS_SIG, SDHC_EIS_ENABLE_ALL);
}

// Waits for the command (or data) line: busy polls, then polls 1 ms apart.
bool wait_line(uint32_t base, uint32_t bit)
{
  // Up to 1000 immediate reads catch a short busy time, then up to 1000 more with 1 ms sleeps give
  // about a second. Where sleeping is not allowed the second loop is only further reads.
  for (int i = 0; i < BUSY_POLLS; i++)
    if (!(readl(base + SDHC_PRES_STATE) & bit))
      return true;
  for (int i = 0; i < DELAY_POLLS; i++) {
    if (!(readl(base + SDHC_PRES_STATE) & bit))
      return true;
    if (may_sleep())
      dly_tsk(1);
  }
  // One more read, for a line released during the last delay.
  return !(readl(base + SDHC_PRES_STATE) & bit);
}

// The first divider N of 0, 1, 2, 4 ... 128 whose clock (base, or base /
// 2N) is at most khz; N = 128 at the most. The clock it gives.
uint32_t clock_divider(uint32_t khz, uint32_t *n_out)
{
  uint32_t base_hz = get_sd_freq();
  uint32_t want = khz * 1000u;
  // N = 0 is the undivided clock. With a 48 MHz base, 25000 kHz gives N = 1 (24 MHz) and 400 kHz
  // gives N = 64 (375 kHz). At N = 128 the loop ends even if the clock is still above the wish.
  uint32_t n = 0, out = base_hz;
  while (out > want && n < SDHC_CLK_DIV_MAX) {
    n = n ? 2 * n : 1;
    out = base_hz / (2 * n);
  }
  *n_out = n;
  return out;
}

// ---- Steps of a request --------------------------------------------------------------------

// No card, a suspended card, or a buffer whose DMA would cross a window:
// the request is refused with its code before it takes the pins.
bool refuse(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req, uint32_t base)
{
  sdmmc_cmd_t *cmd = req->cmd;
  sdmmc_data_t *data = req->data;
  // A refused request leaves with only cmd->error set: the card is not marked busy, so
  // release_request is not needed.
  if (!base || !sdvex_card_present(host, card)) {
    cmd->error = SDMMC_ERR_NO_CARD;
    return true;
  }
  if (card->suspended) {
    cmd->error = SDMMC_ERR_UNUSABLE;
    return true;
  }
  if (data && sdvex_dma_crosses(data->buf, data->blksz * data->blocks)) {
    printk("WARNING: sdvex_request() crosses 512KB DMA boundary!");
    cmd->error = SDMMC_ERR_INVALID;
    return true;
  }
  return false;
}

// The controller follows the card of the request: its clock, when another
// card (or none yet identified) had the bus.
void follow_card(sdvex_host_t *host, sdmmc_card_t *card)
{
  // An RCA of 0 belongs to a card not yet identified and cannot tell two cards apart, so the
  // settings are then programmed for each request.
  if (card->rca == host->cur_rca && card->rca != 0)
    return;
  sdmmc_ios_t ios = {card->clock_khz, 0, SDMMC_VDD_330, uint8_t(card->bus_width), SDMMC_POWER_ON};
  sdvex_set_ios(host, &ios, card);
  host->cur_rca = card->rca;
}

void card_clock(uint32_t base, bool on)
{
  // Only the gate to the card changes; the divider and the internal clock keep running, so no new
  // wait for a stable clock is needed.
  uint16_t v = readw(base + SDHC_CLK_CTL);
  writew(base + SDHC_CLK_CTL, uint16_t(on ? v | SDHC_CLK_SD_EN : v & ~SDHC_CLK_SD_EN));
}

// The request becomes the current one, with the card clock stopped while
// the controller is programmed.
void take_request(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req, uint32_t base)
{
  card->busy = 1;
  // clr_flg ands the flag with its pattern, so 0 clears it whole. A completion bit left by a
  // request that timed out would otherwise end the next wait at once.
  if (sdvex_card_present(host, card))
    clr_flg(host->flag, 0);
  host->cur_req = req;
  host->issued = host->cmd_done = host->data_done = 0;
  card_clock(base, false);
}

// Register values of a request.
struct xfer_regs {
  uint8_t host_ctl = 0;
  uint8_t tmo = SDHC_TMO_NORMAL;
  uint16_t blk_size = 0;
  uint16_t blk_count = 0;
  uint16_t mode = 0;
  uint16_t cmd = 0;
  uint32_t len = 0;  // bytes of the data phase
};

xfer_regs plan(const sdmmc_req_t *req)
{
  const sdmmc_cmd_t *cmd = req->cmd;
  const sdmmc_data_t *data = req->data;
  xfer_regs r;
  // A request without data needs nothing but this command word; the other fields stay at their
  // defaults.
  r.cmd = uint16_t(cmd->opcode << SDHC_CMD_INDEX_SHIFT | resp_bits(cmd->resp_kind));
  if (!data)
    return r;
  r.len = data->blksz * data->blocks;
  // The bus width in force comes from the request's flags; sdvex_set_ios stores the width of its
  // settings but does not program it.
  if (data->flags & SDMMC_DATA_8BIT)
    r.host_ctl |= SDHC_HOST_8BIT;
  else if (data->flags & SDMMC_DATA_4BIT)
    r.host_ctl |= SDHC_HOST_4BIT;
  // The controller's DMA boundary is the same 512 KB as the window tested in refuse(), so an
  // accepted in-place transfer does not cross one.
  r.blk_size = uint16_t((data->blksz & SDHC_BLK_SIZE_MASK) | SDHC_BLK_BOUNDARY_512K);
  switch (cmd->opcode) {
  case SDMMC_CMD_IO_RW_EXTENDED:
    // An extended I/O transfer ends by its own count, so it gets no automatic stop command, unlike
    // the memory transfers below.
    r.blk_count = uint16_t(data->blocks);
    r.mode = SDHC_XFR_MULTI | SDHC_XFR_BLKCNT;
    break;
  case SDMMC_CMD_READ_MULTIPLE_BLOCK:
  case SDMMC_CMD_WRITE_MULTIPLE_BLOCK:
    r.blk_count = uint16_t(data->blocks);
    // With ACMD12 the controller sends the stop command itself after the last block, so the caller
    // must not add one.
    if (data->blocks)
      r.mode = SDHC_XFR_MULTI | SDHC_XFR_BLKCNT | SDHC_XFR_ACMD12;
    break;
  case SDMMC_CMD_BUSTEST_R:
  case SDMMC_CMD_BUSTEST_W:
    r.blk_count = 1;
    r.tmo = SDHC_TMO_BUSTEST;
    break;
  // Single-block commands stay here: without the multi-block and count bits the controller moves
  // one block.
  default: break;
  }
  if (!(data->flags & SDMMC_DATA_WRITE))
    r.mode |= SDHC_XFR_READ;
  r.mode |= SDHC_XFR_DMA;
  r.cmd |= SDHC_CMD_DATA;
  return r;
}

// Where the DMA goes: a word-aligned buffer in DRAM in place, anything else
// through the DMA area.
struct dma_buffer {
  void *buf = nullptr;
  bool bounced = false;
};

dma_buffer dma_for(sdmmc_data_t *data, uint32_t len)
{
  dma_buffer d;
  if (!data)
    return d;
  uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(data->buf));
  bool write = data->flags & SDMMC_DATA_WRITE;
  // The cache is handled before the command starts: written data must have reached memory when the
  // controller fetches it, and after a read the CPU must not find old lines.
  if (addr % 4 == 0 && in_dram(addr, len)) {
    d.buf = data->buf;
    if (write)
      clean_d_cache_region(d.buf, len);
    else
      flush_d_cache_region(d.buf, len);
  } else {
    // The area is one fixed address with no allocation, so two requests must not use it at the
    // same time. Read data is copied out later by wait_done.
    d.buf = reinterpret_cast<void *>(uintptr_t(DMA_AREA));
    d.bounced = true;
    if (write)
      copy_into_dma(d.buf, data->buf, len);
  }
  return d;
}

// Programs the controller in the order it takes them; writing the command
// register starts the command.
void issue(sdvex_host_t *host, uint32_t base, const sdmmc_req_t *req, const xfer_regs &r,
           const dma_buffer &dma)
{
  writeb(base + SDHC_HOST_CTL, r.host_ctl);
  if (req->data) {
    host->dma_next = uint32_t(reinterpret_cast<uintptr_t>(dma.buf));
    writeb(base + SDHC_TMO_CTL, r.tmo);
    writel(base + SDHC_DMA_ADDR, host->dma_next);
    writew(base + SDHC_BLK_SIZE, r.blk_size);
    writew(base + SDHC_BLK_COUNT, r.blk_count);
  }
  writel(base + SDHC_ARG, req->cmd->arg);
  if (req->data)
    writew(base + SDHC_XFR_MODE, r.mode);
  // Set before the command register is written, because the interrupt can arrive right after that
  // write.
  host->issued = 1;
  writew(base + SDHC_CMD, r.cmd);
}

// Waits for the interrupt handler's completion bits; the data read through
// the DMA area reaches the caller only when the request succeeded.
void wait_done(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req, uint32_t base, const xfer_regs &r,
               const dma_buffer &dma)
{
  sdmmc_cmd_t *cmd = req->cmd;
  sdmmc_data_t *data = req->data;
  FLGPTN ptn = 0;
  // TWF_ANDW asks for all the bits: a data request is finished only when both its command and its
  // data phase are.
  FLGPTN want = data ? SDVEX_FLG_CMD | SDVEX_FLG_DATA : SDVEX_FLG_CMD;
  // A timeout of 0 in the command means 1000 ms, not an endless wait.
  TMO tmout = cmd->timeout_ms ? TMO(cmd->timeout_ms) : TMO(1000);
  ER er = twai_flg(host->flag, want, TWF_ANDW, &ptn, tmout);
  if (er == E_OK) {
    card_clock(base, false);
    // The wait also succeeds when the handler has recorded an error; the byte count and the
    // caller's buffer are then left alone.
    if (data && data->error == 0 && cmd->error == 0) {
      data->bytes_xfered = r.len;
      if (dma.bounced && !(data->flags & SDMMC_DATA_WRITE))
        copy_out_of_dma(data->buf, dma.buf, r.len);
    }
    return;
  }
  // Any failure of the wait is reported with this code; the printed ercd tells them apart. A data
  // request also resets the controller, which may still be in the middle of the transfer.
  cmd->error = SDMMC_ERR_ISR_TIMEOUT;
  if (data) {
    data->error = SDMMC_ERR_ISR_TIMEOUT;
    sdvex_reset(host, card);
  }
  printk("sdvex_request wait failed cmd=%d ercd=%d", int(cmd->opcode), int(er));
}

void release_request(sdvex_host_t *host, sdmmc_card_t *card)
{
  // Locked so that the interrupt handler cannot run between these changes and see a half-released
  // request.
  cpu_lock_guard lock;
  host->issued = 0;
  host->cur_req = nullptr;
  card->busy = 0;
}

}  // namespace

uint32_t sdvex_clock_hz(uint32_t khz)
{
  uint32_t n;
  return khz ? clock_divider(khz, &n) : 0;
}

int sdvex_dma_crosses(const void *buf, uint32_t len)
{
  // Without this, last would be first - 1, and an empty buffer at the start of a window would seem
  // to cross.
  if (len == 0)
    return 0;
  uint32_t first = uint32_t(reinterpret_cast<uintptr_t>(buf));
  uint32_t last = first + len - 1;
  // 512 bytes at 0x8007fe00 end at 0x8007ffff, in the same window: 0. At 0x8007ff00 they end at
  // 0x800800ff, in the next one: 1.
  return first / SDVEX_DMA_WINDOW != last / SDVEX_DMA_WINDOW ? 1 : 0;
}

uint32_t sdvex_base(const sdvex_host_t *host) { return host && host->index == 0 ? SDHC_BASE : 0; }

int sdvex_card_index(const sdvex_host_t *host, const sdmmc_card_t *card)
{
  // Whatever is not the second card record, a null pointer included, counts as slot 0.
  return card == &host->card[1] ? 1 : 0;
}

sdvex_host_t *sdvex_get_host(int index)
{
  return index >= 0 && index < SDVEX_HOSTS ? &hosts[index] : nullptr;
}

void sdvex_wait_reg(uint32_t addr, uint32_t mask, int width, int mode, uint32_t value)
{
  // Mode 0 waits until the masked bits equal value, another mode until they differ from it. A
  // width other than 1 or 2 reads 32 bits.
  auto done = [&] {
    uint32_t v = width == 1 ? readb(addr) : width == 2 ? readw(addr) : readl(addr);
    return mode == 0 ? (v & mask) == value : (v & mask) != value;
  };
  for (int i = 0; i < 10; i++)
    if (done())
      return;
  // The controller finishes resets and clock start-up by itself; with the
  // CPU locked or in a handler the wait polls without sleeping.
  while (!done())
    if (may_sleep())
      dly_tsk(1);
}

void sdvex_reset_controller(uint32_t base)
{
  writeb(base + SDHC_RESET, SDHC_RESET_ALL);
  // The reset bit clears itself when the controller is done. The reset also loses the clock
  // setting, so both callers run sdvex_set_ios afterwards.
  sdvex_wait_reg(base + SDHC_RESET, SDHC_RESET_ALL, 1, 0, 0);
  writeb(base + SDHC_TMO_CTL, SDHC_TMO_NORMAL);
  writew(base + SDHC_NIS, 0);
  writew(base + SDHC_EIS, 0);
  writew(base + SDHC_NIS_EN, 0);
  writew(base + SDHC_EIS_EN, 0);
  writew(base + SDHC_NIS_SIG, 0);
  writew(base + SDHC_EIS_SIG, 0);
  write_masks(base);
}

void sdvex_set_ios(sdvex_host_t *host, sdmmc_ios_t *ios, sdmmc_card_t *card)
{
  uint32_t base = sdvex_base(host);
  if (!base)
    return;
  uint32_t cap = readl(base + SDHC_CAP);
  // Voltage.
  uint8_t vdd = 0;
  if (ios->vdd) {
    // A voltage the controller does not offer falls through to the next higher one: a vdd of 4
    // without 1.8 V support tries 3.0 V, then 3.3 V.
    if (ios->vdd <= 5 && (cap & SDHC_CAP_180))
      vdd = SDHC_PWR_180;
    else if (ios->vdd <= 20 && (cap & SDHC_CAP_300))
      vdd = SDHC_PWR_300;
    else if (cap & SDHC_CAP_330)
      vdd = SDHC_PWR_330;
  }
  if (!vdd) {
    // Both slots hang on this one power register, so it is cleared only when neither card is
    // recorded as present.
    if (!host->card[0].present && !host->card[1].present)
      writeb(base + SDHC_PWR_CTL, 0);
  } else {
    // The power bit is carried over, so choosing a voltage does not switch a powered card off.
    uint8_t on = readb(base + SDHC_PWR_CTL) & SDHC_PWR_ON;
    writeb(base + SDHC_PWR_CTL, uint8_t(vdd | on));
  }
  // Clock.
  if (ios->clock_khz == 0) {
    writew(base + SDHC_CLK_CTL, 0);
    ios->actual_hz = 0;
  } else {
    uint32_t n = 0;
    uint32_t out = clock_divider(ios->clock_khz, &n);
    // The internal clock must be stable before it is let through to the card, hence two writes
    // with the wait between them.
    uint16_t v = uint16_t(n << SDHC_CLK_DIV_SHIFT | SDHC_CLK_INT_EN);
    writew(base + SDHC_CLK_CTL, v);
    sdvex_wait_reg(base + SDHC_CLK_CTL, SDHC_CLK_INT_STABLE, 2, 0, SDHC_CLK_INT_STABLE);
    writew(base + SDHC_CLK_CTL, uint16_t(v | SDHC_CLK_SD_EN));
    ios->actual_hz = out;
  }
  // Power.
  int line = power_line(host, card ? sdvex_card_index(host, card) : 0);
  // Power is switched only on a change against the stored settings; repeating the same mode leaves
  // the GPIO line alone.
  if (ios->power_mode && !host->ios.power_mode) {
    if (line >= 0)
      gpio_set(line);
    writeb(base + SDHC_PWR_CTL, uint8_t(readb(base + SDHC_PWR_CTL) | SDHC_PWR_ON));
  } else if (!ios->power_mode && host->ios.power_mode) {
    if (line >= 0)
      gpio_clr(line);
    writeb(base + SDHC_PWR_CTL, 0);
  }
  // Stored last, since the power step above still needs the previous mode.
  host->ios = *ios;
}

int sdvex_cd_level(void)
{
  // The pin is turned into a plain input for the reading and then given back to the controller;
  // the lock keeps others from running in between. The level starts at 1, which means no card.
  cpu_lock_guard lock;
  uint16_t level = 1;
  gpio_config(SDHC_CD_GPIO, GPIO_MODE_INPUT);
  gpio_get(SDHC_CD_GPIO, &level);
  gpio_config(SDHC_CD_GPIO, GPIO_MODE_FUNC);
  return level;
}

int sdvex_card_present(sdvex_host_t *host, sdmmc_card_t *card)
{
  if (host->index != 0) {
    uint32_t base = sdvex_base(host);
    return base && (readl(base + SDHC_PRES_STATE) & SDHC_PS_CARD_DETECT) ? 1 : 0;
  }
  if (sdvex_card_index(host, card) == 0)
    return sdvex_cd_level() == 0 ? 1 : 0;
  int line = sdvex_board_lines[SDVEX_LINE_CD_SLOT1];
  // With no detect line to read, the boot option answers instead.
  if (line < 0)
    return sdio_always_present ? 1 : 0;
  uint16_t level = 1;
  gpio_get(line, &level);
  return level == 0 ? 1 : 0;
}

int sdvex_write_protected(sdvex_host_t *host, sdmmc_card_t *card)
{
  uint32_t base = sdvex_base(host);
  if (!base)
    return 0;
  if (sdvex_card_index(host, card) == 0) {
    fio_select_guard pins(FIO_SEL_SD);
    // The two slots have opposite senses: here a set level bit means writable, while on the slot 1
    // line a high level means protected. Without a line, slot 1 counts as writable.
    return (readl(base + SDHC_PRES_STATE) & SDHC_PS_WP_LEVEL) ? 0 : 1;
  }
  fio_select_guard pins(FIO_SEL_SDIO);
  int line = sdvex_board_lines[SDVEX_LINE_WP_SLOT1];
  uint16_t level = 0;
  if (line >= 0)
    gpio_get(line, &level);
  return level ? 1 : 0;
}

void sdvex_reset_lines(sdvex_host_t *host)
{
  uint32_t base = sdvex_base(host);
  if (!base)
    return;
  // Resets only the command and data circuits; clock, power and interrupt masks survive, unlike in
  // sdvex_reset_controller.
  writeb(base + SDHC_RESET, SDHC_RESET_CMD);
  sdvex_wait_reg(base + SDHC_RESET, SDHC_RESET_CMD, 1, 0, 0);
  writeb(base + SDHC_RESET, SDHC_RESET_DAT);
  sdvex_wait_reg(base + SDHC_RESET, SDHC_RESET_DAT, 1, 0, 0);
  // Status bits are cleared by writing ones, so this drops events still pending from the broken
  // transfer.
  writew(base + SDHC_NIS, 0xffff);
  writew(base + SDHC_EIS, 0xffff);
}

void sdvex_clock_off(sdvex_host_t *host, sdmmc_card_t *card)
{
  cpu_lock_guard lock;
  // Works on a copy of the current settings, so voltage and power mode stay as they are and only
  // the clock stops.
  sdmmc_ios_t ios = host->ios;
  ios.clock_khz = 0;
  sdvex_set_ios(host, &ios, card);
}

void sdvex_reset(sdvex_host_t *host, sdmmc_card_t *card)
{
  uint32_t base = sdvex_base(host);
  if (!base)
    return;
  cpu_lock_guard lock;
  sdvex_reset_controller(base);
  // host->ios lives in memory and survives the controller reset; voltage and clock divider are
  // programmed again from it.
  sdmmc_ios_t ios = host->ios;
  ios.power_mode = SDMMC_POWER_ON;
  sdvex_set_ios(host, &ios, card);
}

void sdvex_request(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req)
{
  uint32_t base = sdvex_base(host);
  if (refuse(host, card, req, base))
    return;
  // Holds the slot's pins until the function returns, after release_request.
  fio_select_guard pins(sdvex_card_index(host, card) == 0 ? FIO_SEL_SD : FIO_SEL_SDIO);
  follow_card(host, card);
  take_request(host, card, req, base);
  xfer_regs regs = plan(req);
  // The clock must run before the wait: a card that holds the data line busy needs clock edges to
  // let go of it.
  card_clock(base, true);
  if (wait_line(base, req->data ? SDHC_PS_DAT_INHIBIT : SDHC_PS_CMD_INHIBIT)) {
    dma_buffer dma = dma_for(req->data, regs.len);
    issue(host, base, req, regs, dma);
    wait_done(host, card, req, base, regs, dma);
  } else if (req->data) {
    // A busy line is reported in data->error for a data request and in cmd->error otherwise, so
    // callers have to look at both.
    req->data->error = SDMMC_ERR_DATA_BUSY;
  } else {
    req->cmd->error = SDMMC_ERR_CMD_BUSY;
  }
  release_request(host, card);
}

int sdvex_init(int host_index)
{
  if (host_index < 0 || host_index >= SDVEX_HOSTS)
    return -1;
  printk("Initialize VEX SD host controller %d", host_index);
  rct_set_sd_clk_div();
  if (host_index == 0)
    sdio_always_present = boot_option_has("sdio", "enable") != 0;
  sdvex_host_t *h = &hosts[host_index];
  // Wipes the card records and the stored settings too, so this must come before anything uses the
  // host.
  memset(h, 0, sizeof *h);
  h->index = host_index;
  h->ops = {sdvex_card_present, sdvex_write_protected, sdvex_request, sdvex_reset_lines,
            sdvex_set_ios,      sdvex_clock_off,       sdvex_reset};
  for (int i = 0; i < SDVEX_SLOTS; i++) {
    h->card[i].slot_type = i == 0 ? SDMMC_SLOT_SD : SDMMC_SLOT_SDIO;
    h->card[i].part_type = -1;
  }
  // TA_CLR empties the flag whenever a wait succeeds, so completion bits do not carry over to the
  // next request.
  T_CFLG cf = {TA_TFIFO | TA_WMUL | TA_CLR, 0};
  ER_ID id = acre_flg(&cf);
  if (id < 0) {
    printk("sdvex_init: acre_flg failed (%d)", int(id));
    return -1;
  }
  h->flag = id;
  uint32_t base = sdvex_base(h);
  // A host without registers skips the hardware set-up but is still registered below.
  if (base) {
    sdvex_reset_controller(base);
    sdmmc_ios_t off = {};
    // All-zero settings stop the clock; with the card records just cleared, they also turn the
    // power register off.
    sdvex_set_ios(h, &off, nullptr);
    write_masks(base);
    irq_config_type(SDHC_IRQ_LINE, IRQ_TYPE_LEVEL_HIGH);
    if (irq_request(SDHC_IRQ_LINE, IRQ_OPTIONS, sdvex_isr, h) == 0)
      irq_enable_handler(SDHC_IRQ_LINE, sdvex_isr);
    if (host_index == 0) {
      // Both edges, so that insertion and removal each raise the interrupt.
      irq_config_type(SDHC_CD_IRQ_LINE, IRQ_TYPE_EDGE_BOTH);
      if (irq_request(SDHC_CD_IRQ_LINE, IRQ_OPTIONS, sdvex_cd_isr, h) == 0)
        irq_enable_handler(SDHC_CD_IRQ_LINE, sdvex_cd_isr);
      int cd = sdvex_board_lines[SDVEX_LINE_CD_SLOT1];
      if (cd >= 0) {
        INTNO irq = INTNO(cd + 32);
        gpio_config(cd, GPIO_MODE_INPUT);
        irq_config_type(irq, IRQ_TYPE_EDGE_BOTH);
        if (irq_request(irq, IRQ_OPT_MASK | IRQ_OPT_SHARED, sdvex_cd_isr_slot1, h) == 0)
          irq_enable_handler(irq, sdvex_cd_isr_slot1);
      }
      int wp = sdvex_board_lines[SDVEX_LINE_WP_SLOT1];
      if (wp >= 0)
        gpio_config(wp, GPIO_MODE_INPUT);
      sdmmc_default_timeouts();
    }
  }
  return sdmmc_register_host(h);
}
