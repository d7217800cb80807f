// Polled SD/MMC card driver of the boot images: commands with their
// messages, card initialisation, and DMA transfers that never cross a
// 512 KB boundary of the buffer.
#include <string.h>

#include "base/sdmmc.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/sm/sm.h"

namespace {

constexpr uint32_t DMA_BOUNDARY = 0x80000;  // 512 KB
constexpr uint32_t MAX_RUN = 1024;          // sectors per call of the outer wrapper
constexpr uint32_t CMD_MS = 1000;
constexpr uint32_t SLOW_CMD_MS = 0x3000;  // CMD7, ACMD6
constexpr int READY_POLLS = 1000;         // ACMD41 / CMD1 until the card is ready
constexpr uint32_t SD_VOLTAGE_WINDOW = 0xff0000;
constexpr uint32_t MMC_OCR = SDMMC_OCR_SECTOR_MODE | SDMMC_OCR_27_36;

uint32_t resp[4];
uint8_t bounce[SM_SECTOR];

void put_word(const char *what, uint32_t word, const char *end)
{
  con_puts(what);
  con_puthex(word);
  con_puts(end);
}

uint32_t address_of(uint32_t sector) { return sm_state()->high_capacity ? sector : sector * SM_SECTOR; }

bool crosses(const void *buf, uint32_t bytes)
{
  uintptr_t a = uintptr_t(buf);
  return bytes && (a / DMA_BOUNDARY) != ((a + bytes - 1) / DMA_BOUNDARY);
}

int transfer(uint32_t sector, uint32_t count, uint8_t *buf, int write)
{
  if (!count)
    return 0;
  if (crosses(buf, count * SM_SECTOR)) {
    con_puts("WARNING: crosses 512KB DMA boundary!\r\n");
    return -1;
  }
  uint32_t index = write ? (count == 1 ? SDMMC_CMD_WRITE_BLOCK : SDMMC_CMD_WRITE_MULTIPLE_BLOCK)
                         : (count == 1 ? SDMMC_CMD_READ_SINGLE_BLOCK : SDMMC_CMD_READ_MULTIPLE_BLOCK);
  uint32_t st = hal()->sd_data(sm_cmd(index, SM_RSP_48 | SM_RSP_DATA), address_of(sector), count, buf, write);
  if (st) {
    put_word(write ? "sdmmc_write_sector() failed (0x" : "sdmmc_read_sector() failed (0x", st, ")\r\n");
    return -1;
  }
  return 0;
}

// Cuts [sector, + count) into runs whose buffer stays inside one 512 KB
// window; a sector that would straddle a boundary goes through the bounce
// buffer.
int split(uint32_t sector, uint32_t count, uint8_t *buf, int write)
{
  while (count) {
    uintptr_t a = uintptr_t(buf);
    uint32_t room = uint32_t(DMA_BOUNDARY - a % DMA_BOUNDARY);
    uint32_t n = room / SM_SECTOR;
    if (n == 0) {
      if (write)
        memcpy(bounce, buf, SM_SECTOR);
      if (transfer(sector, 1, bounce, write) != 0)
        return -1;
      if (!write)
        memcpy(buf, bounce, SM_SECTOR);
      n = 1;
    } else {
      if (n > count)
        n = count;
      if (transfer(sector, n, buf, write) != 0)
        return -1;
    }
    sector += n;
    count -= n;
    buf += n * SM_SECTOR;
  }
  return 0;
}

int wrapped(uint32_t sector, uint32_t count, uint8_t *buf, int write)
{
  while (count) {
    uint32_t n = count < MAX_RUN ? count : MAX_RUN;
    if (split(sector, n, buf, write) != 0)
      return -1;
    sector += n;
    count -= n;
    buf += n * SM_SECTOR;
  }
  return 0;
}

}  // namespace

extern "C" {

const uint32_t *sdmmc_response(void) { return resp; }

int sdmmc_command(uint32_t word, uint32_t arg, uint32_t timeout_ms)
{
  (void)timeout_ms;  // the controller's own command time-out ends the wait
  uint32_t st = hal()->sd_cmd(word, arg, resp);
  if (!st)
    return 0;
  if (st & HAL_SD_CMD_TIMEOUT) {
    put_word("sdmmc_command( 0x", word, " ) timeout\r\n");
  } else {
    put_word("sdmmc_command( 0x", word, " ) failed\r\n");
  }
  return -1;
}

int sdmmc_read_sectors(uint32_t sector, uint32_t count, uint8_t *buf)
{
  return transfer(sector, count, buf, 0);
}

int sdmmc_write_sectors(uint32_t sector, uint32_t count, const uint8_t *buf)
{
  return transfer(sector, count, const_cast<uint8_t *>(buf), 1);
}

int sdmmc_read(uint32_t sector, uint32_t count, uint8_t *buf) { return wrapped(sector, count, buf, 0); }

int sdmmc_write(uint32_t sector, uint32_t count, const uint8_t *buf)
{
  return wrapped(sector, count, const_cast<uint8_t *>(buf), 1);
}

uint32_t sm_csd_sectors(const uint32_t csd[4], int mmc)
{
  // The registers hold CSD bits 127..8; a field starting at CSD bit p sits
  // at register bit p - 8.
  auto bits = [&](sdmmc_field f) {
    uint32_t v = 0;
    for (int i = f.width - 1; i >= 0; i--) {
      int b = f.start - 8 + i;
      v = v << 1 | ((csd[b / 32] >> (b % 32)) & 1);
    }
    return v;
  };
  if (!mmc && bits(CSD_STRUCTURE) == CSD_STRUCTURE_SD_V2) {
    uint64_t n = (uint64_t(bits(CSD2_C_SIZE)) + 1) * (CSD2_C_SIZE_UNIT / SM_SECTOR);
    return n > 0xffffffffu ? 0xffffffffu : uint32_t(n);
  }
  uint32_t c_size = bits(CSD_C_SIZE);
  if (mmc && c_size == 0xfff)
    return 0;  // the size is in EXT_CSD, which this driver does not read
  uint64_t bytes = (uint64_t(c_size) + 1) << (bits(CSD_C_SIZE_MULT) + 2) << bits(CSD_READ_BL_LEN);
  return uint32_t(bytes / SM_SECTOR);
}

// Card initialisation (step 1 is the controller's set-up, which the layer's
// operations do for each command).
int sm_card_init(sm_state_t *s, int type)
{
  const hal_ops_t *h = hal();
  if (!h->sd_cmd || !h->sd_data)
    return -13;
  if (type == SM_TYPE_SD && !(h->sd_present && h->sd_present())) {
    con_puts("No card present.\r\n");
    return -13;
  }
  if (type != SM_TYPE_SD && type != SM_TYPE_MMC)
    return -13;
  timer_reset(2);
  while (timer_get(2) < 3) {
  }
  bool mmc = type == SM_TYPE_MMC;
  int rc = sdmmc_command(sm_cmd(SDMMC_CMD_GO_IDLE_STATE, SM_RSP_NONE), 0, CMD_MS);
  bool v2 = false;
  if (rc == 0 && !mmc) {
    // An unanswered CMD8 is a version 1 card: no message, no failure.
    v2 = h->sd_cmd(sm_cmd(SDMMC_CMD_SEND_IF_COND, SM_RSP_48), SD_IF_COND_ARG, resp) == 0 &&
         (resp[0] & 0xfff) == SD_IF_COND_ARG;
  }
  uint32_t ocr = 0;
  for (int i = 0; rc == 0; i++) {
    if (i == READY_POLLS) {
      rc = -1;
      break;
    }
    if (mmc) {
      rc = sdmmc_command(sm_cmd(SDMMC_CMD_SEND_OP_COND, SM_RSP_R3), MMC_OCR, CMD_MS);
    } else {
      rc = sdmmc_command(sm_cmd(SDMMC_CMD_APP_CMD, SM_RSP_48), 0, CMD_MS);
      if (rc == 0)
        rc = sdmmc_command(sm_cmd(SDMMC_ACMD_SD_SEND_OP_COND, SM_RSP_R3),
                           SD_VOLTAGE_WINDOW | (v2 ? SDMMC_OCR_HCS : 0), CMD_MS);
    }
    ocr = resp[0];
    if (rc == 0 && (ocr & SDMMC_OCR_BUSY))
      break;
  }
  s->high_capacity = (ocr & SDMMC_OCR_HCS) ? 1 : 0;
  if (rc == 0)
    rc = sdmmc_command(sm_cmd(SDMMC_CMD_ALL_SEND_CID, SM_RSP_136), 0, CMD_MS);
  if (rc == 0) {
    // SD cards publish their address; an MMC card is given one.
    rc = sdmmc_command(sm_cmd(SDMMC_CMD_SEND_RELATIVE_ADDR, SM_RSP_48), mmc ? 1u << SDMMC_RCA_SHIFT : 0,
                       CMD_MS);
    s->rca = mmc ? 1 : resp[0] >> SDMMC_RCA_SHIFT;
  }
  uint32_t rca = s->rca << SDMMC_RCA_SHIFT;
  if (rc == 0)
    rc = sdmmc_command(sm_cmd(SDMMC_CMD_SEND_CSD, SM_RSP_136), rca, CMD_MS);
  if (rc == 0)
    memcpy(s->csd, resp, sizeof(s->csd));
  if (rc == 0)
    rc = sdmmc_command(sm_cmd(SDMMC_CMD_SELECT_CARD, SM_RSP_48B), rca, SLOW_CMD_MS);
  if (rc == 0 && !mmc) {
    rc = sdmmc_command(sm_cmd(SDMMC_CMD_APP_CMD, SM_RSP_48), rca, CMD_MS);
    if (rc == 0)
      rc = sdmmc_command(sm_cmd(SDMMC_ACMD_SET_BUS_WIDTH, SM_RSP_48), SDMMC_ACMD6_BUS_4BIT, SLOW_CMD_MS);
  }
  if (rc == 0)
    rc = sdmmc_command(sm_cmd(SDMMC_CMD_SET_BLOCKLEN, SM_RSP_48), SM_SECTOR, CMD_MS);
  if (rc != 0) {
    con_puts("sdmmc init fail\r\n");
    return -1;
  }
  return 0;
}

}  // extern "C"
