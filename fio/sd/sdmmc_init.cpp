// Card set-up: identification of SDIO, SD and MMC cards and the way to the
// working bus width and clock, with power-cycled retries.
#include <string.h>

#include "base/byteorder.h"
#include "base/sdmmc.h"
#include "base/sector.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/sd/sdio_cis.h"
#include "fio/sd/sdmmc.h"
#include "fio/sd/sdvex.h"
#include "comsvc/bootopt/boot_opts.h"

namespace {

// Takes a card from identification to a working state confirmed by test reads, or gives up with
// the last error. sdmmc_init_card loops over init_attempt, which tries the SDIO part, tells SD
// from MMC, settles the card's address and passes it to sd_setup or mmc_setup for width and clock.
// Attempts learn from each other through the card structure: a failed set-up leaves a halved
// clock_khz, which becomes the next forced clock, and a failed bus test leaves a bit in
// bus_fail_mask. The card is power-cycled in between, so each retry starts from a reset card.
constexpr uint32_t MMC_OCR = SDMMC_OCR_SECTOR_MODE | 0x00ff0000u;  // sector mode, 2.8-3.6 V
constexpr uint32_t IDENT_KHZ = SDMMC_IDENT_KHZ;
constexpr uint32_t DEFAULT_KHZ = SD_DEFAULT_KHZ;
constexpr uint32_t SD_HS_RATE = SD_HIGH_SPEED_KHZ * 1000;
constexpr int SDIO_POLLS = 1000;
constexpr int SD_POLLS = 3000;
constexpr int MMC_POLLS = 1000;
constexpr uint32_t VERIFY_SECTOR = 0x4000 / SECTOR_SIZE;  // the verification reads' second address

// RCA of the next MMC card set up.
uint16_t mmc_rca_counter = 1;

// Picks the lowest voltage bit set in the window: 0x00ff8000 gives 15. A window without any bit
// falls back to the 3.3 V entry.
int lowest_ocr_bit(uint32_t ocr)
{
  for (uint32_t b = 0; b < SDMMC_OCR_VDD_BITS; b++)
    if (ocr & (1u << b))
      return int(b);
  return SDMMC_VDD_330;
}

void apply(sdvex_host_t *host, sdmmc_card_t *card, uint32_t khz, uint16_t vdd, uint32_t width, int power)
{
  sdmmc_ios_t ios = {khz, 0, vdd, uint8_t(width), uint8_t(power ? SDMMC_POWER_ON : 0)};
  host->ops.set_ios(host, &ios, card);
  host->cur_rca = card->rca;
}

void apply_working(sdvex_host_t *host, sdmmc_card_t *card)
{
  apply(host, card, card->clock_khz, SDMMC_VDD_330, card->bus_width, 1);
}

void sleep_ms(RELTIM ms) { dly_tsk(ms); }

// SDIO part: identification, the CIS pointers, product information and
// block sizes. *done when the card has no memory.
int sdio_identify(sdvex_host_t *host, sdmmc_card_t *card, bool *sdio, bool *done)
{
  *sdio = *done = false;
  // Argument 0 only asks for the voltage window. No answer or an empty window is not an error: the
  // caller goes on to memory identification.
  uint32_t r4 = 0;
  if (sdmmc_io_send_op_cond(host, card, 0, &r4) != 0 || (r4 & SDMMC_OCR_VOLTAGE_MASK) == 0)
    return 0;  // not an SDIO card
  *sdio = true;
  uint32_t ocr = r4 & SDMMC_OCR_VOLTAGE_MASK;
  apply(host, card, IDENT_KHZ, uint16_t(lowest_ocr_bit(ocr)), 1, 1);
  int i = 0;
  for (; i < SDIO_POLLS; i++) {
    int rc = sdmmc_io_send_op_cond(host, card, ocr, &r4);
    if (rc)
      return rc;
    if (r4 & SDIO_R4_READY)
      break;
    sleep_ms(1);
  }
  if (i == SDIO_POLLS)
    return SDMMC_ERR_TIMEOUT;
  int rc = sdmmc_send_relative_addr(host, card);
  if (rc)
    return rc;
  card->is_sdio = 1;
  card->clock_khz = DEFAULT_KHZ;
  apply(host, card, DEFAULT_KHZ, SDMMC_VDD_330, 1, 1);
  rc = sdmmc_select_card(host, card);
  if (rc)
    return rc;
  int nfn = card->sdio_funcs > SDIO_MAX_FUNCS ? int(SDIO_MAX_FUNCS) : card->sdio_funcs;
  for (int fn = 0; fn <= nfn; fn++) {
    // The 24-bit little-endian pointer, one byte per CMD52.
    uint8_t ptr[4] = {0, 0, 0, 0};
    // ptr starts as zeros, so bytes 00 10 00 give 0x1000, and a failed read leaves the remaining
    // bytes zero.
    for (uint32_t k = 0; k < 3; k++)
      if (sdmmc_io_rw_direct(host, card, 0, 0, 0, sdio_fbr(fn) + SDIO_FBR_CIS_PTR + k, 0, &ptr[k]) != 0)
        break;
    card->sdio_cis_ptr[fn] = get_le32(ptr);
  }
  // A CIS that cannot be read leaves the information empty: the set-up goes on.
  sdio_tuple_t req;
  sdio_cisparse_t parsed;
  memset(&card->sdio_prod, 0, sizeof card->sdio_prod);
  if (sdio_cis_read_tuple(host, card, 0, CISTPL_VERS_1, &req, &parsed) == SDIO_CIS_OK)
    card->sdio_prod = parsed.version_1;
  if (sdio_cis_read_tuple(host, card, 0, CISTPL_FUNCE, &req, &parsed) == SDIO_CIS_OK && parsed.funce.len >= 3)
    card->sdio_blksz[0] = get_le16(parsed.funce.data + CISTPL_FUNCE_FN0_BLKSIZE - 1);
  for (int fn = 1; fn <= nfn; fn++) {
    // Function 0's size is the default; a function's own tuple replaces it only when readable and
    // at least 14 bytes long.
    card->sdio_blksz[fn] = card->sdio_blksz[0];
    if (sdio_cis_read_tuple(host, card, fn, CISTPL_FUNCE, &req, &parsed) == SDIO_CIS_OK &&
        parsed.funce.len >= 14)
      card->sdio_blksz[fn] = get_le16(parsed.funce.data + CISTPL_FUNCE_FUNC_BLKSIZE - 1);
  }
  if (!card->sdio_mem)
    *done = true;
  return 0;
}

// Sector 0, then two sectors at 16 KB, three times.
int verify_reads(sdvex_host_t *host, sdmmc_card_t *card)
{
  void *buf = nullptr, *raw = nullptr;
  if (get_align_buf(&buf, &raw, 2 * SECTOR_SIZE, 2 * SECTOR_SIZE, 1) != 0)
    return SDMMC_ERR_NOMEM;
  int rc = sdmmc_read_single_block(host, card, 0, buf);
  // Stops at the first error, which makes the attempt fail and init_attempt halve the clock.
  for (int i = 0; i < 3 && rc == 0; i++)
    rc = sdmmc_read_multiple_block(host, card, VERIFY_SECTOR, 2, buf);
  rel_align_buf(raw, 1);
  return rc;
}

int sd_high_speed(sdvex_host_t *host, sdmmc_card_t *card)
{
  // Function 1 of group 1 (high speed), group 2 at its default.
  constexpr int G1 = 5;  // group 1's entry of the status arrays
  sdmmc_switch_status_t st;
  // Mode 0 only asks whether the card could switch; its function changes with the mode 1 call
  // below.
  if (sdmmc_sd_switch(host, card, 0, SD_SWITCH_FUNC_DEFAULT, SD_SWITCH_FUNC_HIGH_SPEED, &st) == 0 &&
      st.result[G1] == SD_SWITCH_FUNC_HIGH_SPEED)
    card->max_rate_hz = SD_HS_RATE;
  if (card->max_rate_hz != SD_HS_RATE || card->clock_khz < DEFAULT_KHZ)
    return 0;
  if (sdmmc_sd_switch(host, card, 1, SD_SWITCH_FUNC_DEFAULT, SD_SWITCH_FUNC_HIGH_SPEED, &st) != 0)
    return 0;  // go on at the current clock
  constexpr uint16_t HS = 1u << SD_SWITCH_FUNC_HIGH_SPEED;
  // The card took the command but did not confirm high speed, so its timing is in doubt and the
  // attempt fails. If it ran at DEFAULT_KHZ, the halved clock of a counted retry is below the
  // limit above and skips the switch.
  if (!(st.support[G1] & HS) || (st.busy[G1] & HS) || st.result[G1] != SD_SWITCH_FUNC_HIGH_SPEED)
    return SDMMC_ERR_TIMEOUT;
  if (!card->high_speed) {
    card->high_speed = 1;
    // A forced clock, including a retry's halved one, is not raised.
    if (!card->forced_khz)
      card->clock_khz = SD_HIGH_SPEED_KHZ;
  }
  return 0;
}

int sd_setup(sdvex_host_t *host, sdmmc_card_t *card)
{
  uint32_t status;
  int rc = sdmmc_send_status(host, card, &status);
  if (!rc)
    rc = sdmmc_select_card(host, card);
  // Disconnects the card's pull-up on DAT3 before the width changes, because that line carries
  // data in 4-bit mode.
  if (!rc)
    rc = sdmmc_sd_set_clr_card_detect(host, card, 0);
  if (rc)
    return rc;
  card->bus_width = sdmmc_sd_set_bus_width(host, card, SDMMC_ACMD6_BUS_4BIT) == 0 ? 4 : 1;
  rc = sdmmc_set_blocklen(host, card, SECTOR_SIZE);
  if (!rc && boot_option_has("sdspeed", "high"))
    rc = sd_high_speed(host, card);
  if (rc)
    return rc;
  apply_working(host, card);
  return verify_reads(host, card);
}

// Writes the bus-test pattern at `width`, reads it back inverted.
int mmc_bus_test(sdvex_host_t *host, sdmmc_card_t *card, uint32_t width)
{
  void *buf = nullptr, *raw = nullptr;
  if (get_align_buf(&buf, &raw, SECTOR_SIZE, 8, 1) != 0)
    return SDMMC_ERR_NOMEM;
  uint8_t *b = static_cast<uint8_t *>(buf);
  card->bus_width = width;
  memset(b, 0, SECTOR_SIZE);
  b[0] = MMC_BUSTEST_PATTERN;
  if (width == 8)
    b[1] = MMC_BUSTEST_PATTERN;
  int rc = sdmmc_bustest_w(host, card, b, SECTOR_SIZE);
  if (!rc) {
    // Cleared so that the comparison sees only what the read delivered, not the pattern just
    // written.
    memset(b, 0, SECTOR_SIZE);
    rc = sdmmc_bustest_r(host, card, b, SECTOR_SIZE);
  }
  if (!rc && (b[0] != MMC_BUSTEST_ANSWER || (width == 8 && b[1] != MMC_BUSTEST_ANSWER)))
    rc = SDMMC_ERR_FAILED;
  rel_align_buf(raw, 1);
  if (!rc)
    rc = sdmmc_mmc_switch(host, card, EXT_CSD_BUS_WIDTH,
                          width == 8 ? EXT_CSD_BUS_WIDTH_8 : EXT_CSD_BUS_WIDTH_4);
  // The failed width is remembered and the attempt fails, with no fallback inside it. Given enough
  // retries, 8 lines are followed by 4 and then by 1.
  if (rc) {
    card->bus_fail_mask |= width == 8 ? SDMMC_BUS_FAIL_8BIT : SDMMC_BUS_FAIL_4BIT;
    card->bus_width = 1;
  }
  return rc;
}

int mmc_setup(sdvex_host_t *host, sdmmc_card_t *card, bool first)
{
  if (card->csd.spec_vers < 4) {
    card->bus_width = 1;
    apply_working(host, card);
    int rc = sdmmc_select_card(host, card);
    if (!rc)
      rc = sdmmc_set_blocklen(host, card, SECTOR_SIZE);
    return rc ? rc : verify_reads(host, card);
  }
  card->bus_width = 1;
  int rc = sdmmc_select_card(host, card);
  if (!rc)
    rc = sdmmc_send_ext_csd(host, card);
  if (!rc)
    rc = sdmmc_set_blocklen(host, card, SECTOR_SIZE);
  if (rc)
    return rc;
  uint8_t type = card->ext_csd[EXT_CSD_CARD_TYPE];
  // Only a first attempt without a forced clock takes the rate from the card type; a retry has to
  // keep its lowered clock.
  if (first && !card->forced_khz)
    card->clock_khz = (type & EXT_CSD_CARD_TYPE_52) ? MMC_HIGH_SPEED_KHZ : DEFAULT_KHZ;
  // Sector-mode cards report their size as a sector count. The product needs 64 bits: 0x01000000
  // sectors of 512 bytes are already 8 GiB.
  if (card->mmc_sector) {
    card->capacity = uint64_t(get_le32(&card->ext_csd[EXT_CSD_SEC_COUNT])) * SECTOR_SIZE;
  }
  // The card changes to high-speed timing before apply_working raises the clock; the other order
  // would overrun its default timing.
  if ((type & EXT_CSD_CARD_TYPE_52) && card->clock_khz > DEFAULT_KHZ) {
    rc = sdmmc_mmc_switch(host, card, EXT_CSD_HS_TIMING, 1);
    if (rc)
      return rc;
    card->high_speed = 1;
  }
  apply_working(host, card);
  // Disabling mmc4 rules out 8 lines as well, while disabling mmc8 still allows 4.
  bool mmc8 = !boot_option_has("mmc8", "disable") && !boot_option_has("mmc4", "disable");
  bool mmc4 = !boot_option_has("mmc4", "disable");
  if (!(card->bus_fail_mask & SDMMC_BUS_FAIL_8BIT) && mmc8)
    rc = mmc_bus_test(host, card, 8);
  else if (!(card->bus_fail_mask & SDMMC_BUS_FAIL_4BIT) && mmc4)
    rc = mmc_bus_test(host, card, 4);
  if (rc)
    return rc;
  return verify_reads(host, card);
}

// One attempt of the set-up.
int init_attempt(sdvex_host_t *host, sdmmc_card_t *card, uint32_t forced)
{
  // Each attempt identifies the card anew.
  card->clock_khz = IDENT_KHZ;
  card->rca = 0;
  card->is_mmc = card->is_sd = card->is_sdio = 0;
  card->sd_v2 = card->csd_v2 = card->block_addr = card->mmc_sector = 0;
  bool first = card->attempts == 0;
  bool sdio = false, done = false;
  int rc = sdio_identify(host, card, &sdio, &done);
  if (rc)
    return rc;
  if (done) {
    card->initialised = 1;
    return 0;
  }
  // Memory identification.
  sdmmc_go_idle_state(host, card);
  // An unusable card ends the attempt. Any other error points to an SD card older than version 2
  // or to an MMC, which is reset before the next command.
  rc = sdmmc_send_if_cond(host, card);
  if (rc == SDMMC_ERR_UNUSABLE)
    return rc;
  if (rc) {
    card->sd_v2 = 0;
    sdmmc_go_idle_state(host, card);
  }
  uint32_t ocr = 0;
  // MMC cards do not answer this SD command, and that alone decides between the two types.
  if (sdmmc_sd_send_op_cond(host, card, 0, &ocr) != 0) {
    card->is_mmc = 1;
    sdmmc_go_idle_state(host, card);
    int i = 0;
    for (; i < MMC_POLLS; i++) {
      rc = sdmmc_send_op_cond(host, card, MMC_OCR, &ocr);
      if (rc)
        return rc;
      if (ocr & SDMMC_OCR_BUSY)
        break;
      sleep_ms(1);
    }
    if (i == MMC_POLLS)
      return SDMMC_ERR_TIMEOUT;
    if (ocr & SDMMC_OCR_SECTOR_MODE)
      card->block_addr = card->mmc_sector = 1;
  } else {
    uint32_t window = ocr & SDMMC_OCR_VOLTAGE_MASK;
    apply(host, card, IDENT_KHZ, uint16_t(lowest_ocr_bit(window)), 1, 1);
    // High capacity is offered only to cards that passed the interface-condition check.
    uint32_t arg = window | (card->sd_v2 ? SDMMC_OCR_HCS : 0);
    int i = 0;
    for (; i < SD_POLLS; i++) {
      rc = sdmmc_sd_send_op_cond(host, card, arg, &ocr);
      if (rc)
        return rc;
      if (ocr & SDMMC_OCR_BUSY)
        break;
      sleep_ms(1);
    }
    if (i == SD_POLLS)
      return SDMMC_ERR_TIMEOUT;
    if (ocr & SDMMC_OCR_HCS)
      card->block_addr = 1;
  }
  rc = sdmmc_all_send_cid(host, card);
  if (rc)
    return rc;
  if (card->is_mmc) {
    // The host assigns an MMC's address, whereas an SD card supplies its own. Counting starts at 1
    // because 0 is the unassigned address.
    rc = sdmmc_set_relative_addr(host, card, mmc_rca_counter++);
  } else {
    rc = sdmmc_send_relative_addr(host, card);
    card->is_sd = 1;
  }
  if (rc)
    return rc;
  // The CSD can be read only while the card is in stand-by, so this comes before the set-up
  // selects it.
  rc = sdmmc_send_csd(host, card);
  if (rc)
    return rc;
  if (card->mmc_sector)
    card->block_addr = 1;
  // On a retry the clock is back at the identification rate unless the SDIO part raised it, and
  // the lowered rate arrives through `forced`.
  if (first || card->clock_khz == IDENT_KHZ) {
    card->clock_khz = forced ? forced : DEFAULT_KHZ;
    card->forced_khz = forced;
  }
  rc = card->is_mmc ? mmc_setup(host, card, first) : sd_setup(host, card);
  if (rc) {
    card->clock_khz /= 2;
    return rc;
  }
  card->write_protected = uint8_t(host->ops.write_protected(host, card));
  card->initialised = 1;
  return 0;
}

}  // namespace

// Returns 0 or the last attempt's error. With the card present, 2 retries allow three attempts:
// from a forced 20000 kHz, with the set-up failing each time, they run at 20000, 10000 and 5000.
int sdmmc_init_card(sdvex_host_t *host, sdmmc_card_t *card, int retries, uint32_t forced_khz)
{
  card->attempts = 0;
  card->bus_width = 1;
  card->high_speed = 0;
  card->initialised = 0;
  int left = retries;
  uint32_t forced = forced_khz;
  for (;;) {
    int rc = init_attempt(host, card, forced);
    if (rc == 0)
      return 0;
    uint32_t clock = card->clock_khz;
    // Power stays off for 300 ms to reset the card, then returns with the one-bit bus and slow
    // clock that identification needs.
    apply(host, card, 0, 0, 1, 0);
    sleep_ms(300);
    apply(host, card, IDENT_KHZ, SDMMC_VDD_330, 1, 1);
    sleep_ms(1);
    if (host->ops.card_present(host, card)) {
      // Both cards share the host, so its lines are reset only while neither is busy.
      if (!host->card[0].busy && !host->card[1].busy)
        host->ops.reset_lines(host);
      card->attempts++;
      // Zero means no limit: the loop runs until success or removal, and the forced clock stays as
      // passed.
      if (retries == 0)
        continue;
      if (left == 0)
        return rc;
      left--;
      // A clock still at the identification rate says nothing about the working speed, so the
      // earlier forced value is kept.
      if (clock != IDENT_KHZ)
        forced = clock;
      continue;
    }
    // The card is gone. The host goes back to the other card's settings if that one is set up;
    // otherwise the power goes off.
    sdmmc_card_t *other = card == &host->card[0] ? &host->card[1] : &host->card[0];
    if (other->initialised)
      apply(host, other, other->clock_khz, SDMMC_VDD_330, other->bus_width, 1);
    else
      apply(host, card, 0, 0, 1, 0);
    sleep_ms(1);
    return rc;
  }
}
