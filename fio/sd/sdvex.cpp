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
#include "fio/sd/sd_scm.h"
#include "init/bootopt/boot_opts.h"
#include "platform/bus/io.h"
#include "chip/sdhc.h"

const int32_t sdvex_board_lines[5] = {-1, -1, -1, -1, -1};

namespace {

constexpr uint32_t DMA_AREA = MEMMAP_FIOS_DMA_START;   // bounce area for unaligned buffers
constexpr int IRQ_OPTIONS = IRQ_OPT_MASK | IRQ_OPT_FLAG4;
constexpr int BUSY_POLLS = 1000;
constexpr int DELAY_POLLS = 1000;

sdvex_host_t hosts[SDVEX_HOSTS];
bool sdio_always_present;

bool may_sleep()
{
  return !sns_ctx() && !sns_loc() && !sns_dsp();
}

bool in_dram(uint32_t addr, uint32_t len)
{
  return addr >= MEMMAP_DRAM_START && len <= MEMMAP_DRAM_SIZE &&
         addr - MEMMAP_DRAM_START <= MEMMAP_DRAM_SIZE - len;
}

// Copies into the DMA area (dst word-aligned) or out of it (src
// word-aligned); whole 32-byte blocks by the block-copy routines.
void copy_into_dma(void *dst, const void *src, uint32_t len)
{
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
  switch (kind) {
  case SDMMC_RSP_R1:
  case SDMMC_RSP_R5:
  case SDMMC_RSP_R6:
  case SDMMC_RSP_R7: return 0x1a;
  case SDMMC_RSP_R1B:
  case SDMMC_RSP_R5B: return 0x1b;
  case SDMMC_RSP_R2: return 0x09;
  case SDMMC_RSP_R3:
  case SDMMC_RSP_R4: return 0x02;
  default: return 0x00;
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
  writew(base + SDHC_NIS_EN, SDHC_NIS_ENABLE_ALL);
  writew(base + SDHC_EIS_EN, SDHC_EIS_ENABLE_ALL);
  writew(base + SDHC_NIS_SIG, SDHC_NIS_ENABLE_ALL);
  writew(base + SDHC_EIS_SIG, SDHC_EIS_ENABLE_ALL);
}

// Waits for the command (or data) line: busy polls, then polls 1 ms apart.
bool wait_line(uint32_t base, uint32_t bit)
{
  for (int i = 0; i < BUSY_POLLS; i++)
    if (!(readl(base + SDHC_PRES_STATE) & bit))
      return true;
  for (int i = 0; i < DELAY_POLLS; i++) {
    if (!(readl(base + SDHC_PRES_STATE) & bit))
      return true;
    if (may_sleep())
      dly_tsk(1);
  }
  return !(readl(base + SDHC_PRES_STATE) & bit);
}

// The first divider N of 0, 1, 2, 4 ... 128 whose clock (base, or base /
// 2N) is at most khz; N = 128 at the most. The clock it gives.
uint32_t clock_divider(uint32_t khz, uint32_t *n_out)
{
  uint32_t base_hz = get_sd_freq();
  uint32_t want = khz * 1000u;
  uint32_t n = 0, out = base_hz;
  while (out > want && n < SDHC_CLK_DIV_MAX) {
    n = n ? 2 * n : 1;
    out = base_hz / (2 * n);
  }
  *n_out = n;
  return out;
}

}  // namespace

uint32_t sdvex_clock_hz(uint32_t khz)
{
  uint32_t n;
  return khz ? clock_divider(khz, &n) : 0;
}

uint32_t sdvex_base(const sdvex_host_t *host)
{
  return host && host->index == 0 ? SDHC_BASE : 0;
}

int sdvex_card_index(const sdvex_host_t *host, const sdmmc_card_t *card)
{
  return card == &host->card[1] ? 1 : 0;
}

sdvex_host_t *sdvex_get_host(int index)
{
  return index >= 0 && index < SDVEX_HOSTS ? &hosts[index] : nullptr;
}

void sdvex_wait_reg(uint32_t addr, uint32_t mask, int width, int mode, uint32_t value)
{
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
    if (ios->vdd <= 5 && (cap & SDHC_CAP_180))
      vdd = SDHC_PWR_180;
    else if (ios->vdd <= 20 && (cap & SDHC_CAP_300))
      vdd = SDHC_PWR_300;
    else if (cap & SDHC_CAP_330)
      vdd = SDHC_PWR_330;
  }
  if (!vdd) {
    if (!host->card[0].present && !host->card[1].present)
      writeb(base + SDHC_PWR_CTL, 0);
  } else {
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
    uint16_t v = uint16_t(n << SDHC_CLK_DIV_SHIFT | SDHC_CLK_INT_EN);
    writew(base + SDHC_CLK_CTL, v);
    sdvex_wait_reg(base + SDHC_CLK_CTL, SDHC_CLK_INT_STABLE, 2, 0, SDHC_CLK_INT_STABLE);
    writew(base + SDHC_CLK_CTL, uint16_t(v | SDHC_CLK_SD_EN));
    ios->actual_hz = out;
  }
  // Power.
  int line = power_line(host, card ? sdvex_card_index(host, card) : 0);
  if (ios->power_mode && !host->ios.power_mode) {
    if (line >= 0)
      gpio_set(line);
    writeb(base + SDHC_PWR_CTL, uint8_t(readb(base + SDHC_PWR_CTL) | SDHC_PWR_ON));
  } else if (!ios->power_mode && host->ios.power_mode) {
    if (line >= 0)
      gpio_clr(line);
    writeb(base + SDHC_PWR_CTL, 0);
  }
  host->ios = *ios;
}

int sdvex_cd_level(void)
{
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
    fio_select(FIO_SEL_SD, 1);
    uint32_t ps = readl(base + SDHC_PRES_STATE);
    fio_release(1);
    return (ps & SDHC_PS_WP_LEVEL) ? 0 : 1;
  }
  fio_select(FIO_SEL_SDIO, 1);
  int line = sdvex_board_lines[SDVEX_LINE_WP_SLOT1];
  uint16_t level = 0;
  if (line >= 0)
    gpio_get(line, &level);
  fio_release(1);
  return level ? 1 : 0;
}

void sdvex_reset_lines(sdvex_host_t *host)
{
  uint32_t base = sdvex_base(host);
  if (!base)
    return;
  writeb(base + SDHC_RESET, SDHC_RESET_CMD);
  sdvex_wait_reg(base + SDHC_RESET, SDHC_RESET_CMD, 1, 0, 0);
  writeb(base + SDHC_RESET, SDHC_RESET_DAT);
  sdvex_wait_reg(base + SDHC_RESET, SDHC_RESET_DAT, 1, 0, 0);
  writew(base + SDHC_NIS, 0xffff);
  writew(base + SDHC_EIS, 0xffff);
}

void sdvex_clock_off(sdvex_host_t *host, sdmmc_card_t *card)
{
  cpu_lock_guard lock;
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
  sdmmc_ios_t ios = host->ios;
  ios.power_mode = SDMMC_POWER_ON;
  sdvex_set_ios(host, &ios, card);
}

void sdvex_request(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req)
{
  sdmmc_cmd_t *cmd = req->cmd;
  sdmmc_data_t *data = req->data;
  uint32_t base = sdvex_base(host);
  if (!base || !sdvex_card_present(host, card)) {
    cmd->error = SDMMC_ERR_NO_CARD;
    return;
  }
  if (card->suspended) {
    cmd->error = SDMMC_ERR_UNUSABLE;
    return;
  }
  uint32_t len = data ? data->blksz * data->blocks : 0;
  uint32_t addr = data ? uint32_t(reinterpret_cast<uintptr_t>(data->buf)) : 0;
  if (data && len && (addr >> 19) != ((addr + len - 1) >> 19)) {
    printk("WARNING: sdvex_request() crosses 512KB DMA boundary!");
    cmd->error = SDMMC_ERR_INVALID;
    return;
  }
  int slot = sdvex_card_index(host, card);
  fio_select(slot == 0 ? FIO_SEL_SD : FIO_SEL_SDIO, 1);

  if (card->rca != host->cur_rca || card->rca == 0) {
    sdmmc_ios_t ios = {card->clock_khz, 0, SDMMC_VDD_330, uint8_t(card->bus_width), SDMMC_POWER_ON};
    sdvex_set_ios(host, &ios, card);
    host->cur_rca = card->rca;
  }
  card->busy = 1;
  if (sdvex_card_present(host, card))
    clr_flg(host->flag, 0);
  host->cur_req = req;
  host->issued = host->cmd_done = host->data_done = 0;
  writew(base + SDHC_CLK_CTL, uint16_t(readw(base + SDHC_CLK_CTL) & ~SDHC_CLK_SD_EN));

  uint8_t host_ctl = 0, tmo = SDHC_TMO_NORMAL;
  uint16_t blk_size = 0, blk_count = 0, mode = 0;
  uint16_t cmdreg = uint16_t(cmd->opcode << SDHC_CMD_INDEX_SHIFT | resp_bits(cmd->resp_kind));
  if (data) {
    if (data->flags & SDMMC_DATA_8BIT)
      host_ctl |= SDHC_HOST_8BIT;
    else if (data->flags & SDMMC_DATA_4BIT)
      host_ctl |= SDHC_HOST_4BIT;
    blk_size = uint16_t((data->blksz & SDHC_BLK_SIZE_MASK) | SDHC_BLK_BOUNDARY_512K);
    switch (cmd->opcode) {
    case 53:
      blk_count = uint16_t(data->blocks);
      mode = SDHC_XFR_MULTI | SDHC_XFR_BLKCNT;
      break;
    case 18:
    case 25:
      blk_count = uint16_t(data->blocks);
      if (data->blocks)
        mode = SDHC_XFR_MULTI | SDHC_XFR_BLKCNT | SDHC_XFR_ACMD12;
      break;
    case 14:
    case 19:
      blk_count = 1;
      tmo = SDHC_TMO_BUSTEST;
      break;
    default:
      break;
    }
    if (!(data->flags & SDMMC_DATA_WRITE))
      mode |= SDHC_XFR_READ;
    mode |= SDHC_XFR_DMA;
    cmdreg |= SDHC_CMD_DATA;
  }
  writew(base + SDHC_CLK_CTL, uint16_t(readw(base + SDHC_CLK_CTL) | SDHC_CLK_SD_EN));

  bool ok = true;
  void *dma_buf = nullptr;
  bool bounced = false;
  if (!wait_line(base, data ? SDHC_PS_DAT_INHIBIT : SDHC_PS_CMD_INHIBIT)) {
    if (data)
      data->error = SDMMC_ERR_DATA_BUSY;
    else
      cmd->error = SDMMC_ERR_CMD_BUSY;
    ok = false;
  }
  if (ok && data) {
    // A word-aligned buffer in DRAM takes the DMA in place; anything else
    // goes through the DMA area.
    if (addr % 4 == 0 && in_dram(addr, len)) {
      dma_buf = data->buf;
      if (data->flags & SDMMC_DATA_WRITE)
        clean_d_cache_region(dma_buf, len);
      else
        flush_d_cache_region(dma_buf, len);
    } else {
      dma_buf = reinterpret_cast<void *>(uintptr_t(DMA_AREA));
      bounced = true;
      if (data->flags & SDMMC_DATA_WRITE)
        copy_into_dma(dma_buf, data->buf, len);
    }
  }
  if (ok) {
    writeb(base + SDHC_HOST_CTL, host_ctl);
    if (data) {
      host->dma_next = uint32_t(reinterpret_cast<uintptr_t>(dma_buf));
      writeb(base + SDHC_TMO_CTL, tmo);
      writel(base + SDHC_DMA_ADDR, host->dma_next);
      writew(base + SDHC_BLK_SIZE, blk_size);
      writew(base + SDHC_BLK_COUNT, blk_count);
    }
    writel(base + SDHC_ARG, cmd->arg);
    if (data)
      writew(base + SDHC_XFR_MODE, mode);
    host->issued = 1;
    writew(base + SDHC_CMD, cmdreg);

    FLGPTN ptn = 0;
    FLGPTN want = data ? SDVEX_FLG_CMD | SDVEX_FLG_DATA : SDVEX_FLG_CMD;
    TMO tmout = cmd->timeout_ms ? TMO(cmd->timeout_ms) : TMO(1000);
    ER er = twai_flg(host->flag, want, TWF_ANDW, &ptn, tmout);
    if (er == E_OK) {
      writew(base + SDHC_CLK_CTL, uint16_t(readw(base + SDHC_CLK_CTL) & ~SDHC_CLK_SD_EN));
      if (data && data->error == 0 && cmd->error == 0) {
        data->bytes_xfered = len;
        if (bounced && !(data->flags & SDMMC_DATA_WRITE))
          copy_out_of_dma(data->buf, dma_buf, len);
      }
    } else {
      cmd->error = SDMMC_ERR_ISR_TIMEOUT;
      if (data) {
        data->error = SDMMC_ERR_ISR_TIMEOUT;
        sdvex_reset(host, card);
      }
      printk("sdvex_request wait failed cmd=%d ercd=%d", int(cmd->opcode), int(er));
    }
  }
  {
    cpu_lock_guard lock;
    host->issued = 0;
    host->cur_req = nullptr;
    card->busy = 0;
  }
  fio_release(1);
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
  memset(h, 0, sizeof *h);
  h->index = host_index;
  h->ops = {sdvex_card_present, sdvex_write_protected, sdvex_request, sdvex_reset_lines,
            sdvex_set_ios,      sdvex_clock_off,       sdvex_reset};
  for (int i = 0; i < SDVEX_SLOTS; i++) {
    h->card[i].slot_type = i == 0 ? SDMMC_SLOT_SD : SDMMC_SLOT_SDIO;
    h->card[i].part_type = -1;
  }
  T_CFLG cf = {TA_TFIFO | TA_WMUL | TA_CLR, 0};
  ER_ID id = acre_flg(&cf);
  if (id < 0) {
    printk("sdvex_init: acre_flg failed (%d)", int(id));
    return -1;
  }
  h->flag = id;
  uint32_t base = sdvex_base(h);
  if (base) {
    sdvex_reset_controller(base);
    sdmmc_ios_t off = {};
    sdvex_set_ios(h, &off, nullptr);
    write_masks(base);
    irq_config_type(SDHC_IRQ_LINE, IRQ_TYPE_LEVEL_HIGH);
    if (irq_request(SDHC_IRQ_LINE, IRQ_OPTIONS, sdvex_isr, h) == 0)
      irq_enable_handler(SDHC_IRQ_LINE, sdvex_isr);
    if (host_index == 0) {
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
