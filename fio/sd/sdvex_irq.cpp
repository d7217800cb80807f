// SD host controller driver: the controller's interrupt and the card-detect
// interrupts of the two slots.
#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "fio/sd/sd_scm.h"
#include "fio/sd/sdvex.h"
#include "platform/bus/io.h"
#include "chip/sdhc.h"

namespace {

// Three interrupt handlers move the host's current request on to its end. The controller's handler
// reads and clears the status, turns error bits into the request's error codes, copies the
// response and sets the command and data bits of the host's flag. The two card-detect handlers
// post an event for the card manager and, on removal, may end a waiting request. They share
// cur_req, issued, cmd_done and data_done in the host record, which keep the controller's handler
// from completing a phase twice.
int cmd_error(uint16_t eis)
{
  if (!eis)
    return 0;
  if (eis & SDHC_EIS_CMD_END)
    return SDMMC_ERR_FAILED;
  if (eis & SDHC_EIS_CMD_CRC)
    return SDMMC_ERR_BADCRC;
  if (eis & SDHC_EIS_CMD_TIMEOUT)
    return SDMMC_ERR_TIMEOUT;
  return SDMMC_ERR_INVALID;
}

int data_error(uint16_t eis)
{
  // When several bits are set the first test wins, so a CRC error together with a timeout is
  // reported as SDMMC_ERR_BADCRC.
  if (!eis)
    return 0;
  if (eis & SDHC_EIS_DATA_END)
    return SDMMC_ERR_FAILED;
  if (eis & SDHC_EIS_DATA_CRC)
    return SDMMC_ERR_BADCRC;
  if (eis & SDHC_EIS_DATA_TIMEOUT)
    return SDMMC_ERR_TIMEOUT;
  return SDMMC_ERR_INVALID;
}

// The response registers, shifted so that every kind reads from bit 8 up.
void copy_response(uint32_t base, sdmmc_cmd_t *cmd)
{
  uint32_t r0 = readl(base + SDHC_RESP0), r1 = readl(base + SDHC_RESP1);
  uint32_t r2 = readl(base + SDHC_RESP2), r3 = readl(base + SDHC_RESP3);
  // A short response sits in r0 alone: 0x12345678 gives 0x12 in the low byte of resp[2] and
  // 0x34567800 in resp[3].
  cmd->resp[0] = r3 << 8 | r2 >> 24;
  cmd->resp[1] = r2 << 8 | r1 >> 24;
  cmd->resp[2] = r1 << 8 | r0 >> 24;
  cmd->resp[3] = r0 << 8;
}

sdmmc_card_t *busy_card(sdvex_host_t *h)
{
  for (sdmmc_card_t &c : h->card)
    if (c.busy)
      return &c;
  // With no card busy slot 0 stands in, so the caller has a card to pass to sdvex_reset.
  return &h->card[0];
}

// A card left its slot: a request of that card that waits ends now, and
// reports the card's absence for what had not completed.
void end_request_on_removal(sdvex_host_t *h, int slot)
{
  sdmmc_req_t *req = h->cur_req;
  if (req && h->card[slot].busy) {
    if (!h->cmd_done)
      req->cmd->error = SDMMC_ERR_NO_CARD;
    if (req->data && !h->data_done)
      req->data->error = SDMMC_ERR_NO_CARD;
  }
  // Both bits are set whatever had completed, so a task waiting for either phase wakes.
  iset_flg(h->flag, SDVEX_FLG_CMD | SDVEX_FLG_DATA);
  sdvex_reset_controller(sdvex_base(h));
  h->cur_rca = 0;  // the reset lost the clock: the next request sets it again
}

}  // namespace

void sdvex_isr(void *arg)
{
  sdvex_host_t *h = static_cast<sdvex_host_t *>(arg);
  uint32_t base = sdvex_base(h);
  uint16_t nis = readw(base + SDHC_NIS);
  uint16_t eis = readw(base + SDHC_EIS);
  if (!nis && !eis)
    return;
  if (nis & SDHC_NIS_CARD_INT) {
    uint16_t en = readw(base + SDHC_NIS_EN);
    // The card holds this interrupt until it is served, so clearing the status is not enough; its
    // enable bit goes off to stop it from firing again at once.
    if (en & SDHC_NIS_CARD_INT)
      writew(base + SDHC_NIS_EN, uint16_t(en & ~SDHC_NIS_CARD_INT));
  }
  if (eis & SDHC_EIS_ACMD12)
    (void)readw(base + SDHC_ACMD12_ERR);
  // Writing back the bits just read clears only those, so an event that arrives in between stays
  // pending. This comes before the DMA address is written, as that restarts the transfer and may
  // raise the next DMA interrupt.
  writew(base + SDHC_NIS, nis);
  writew(base + SDHC_EIS, eis);

  // Completions belong to the current request only once its command went
  // out; anything else (a previous command's busy end) is only cleared.
  sdmmc_req_t *req = h->issued ? h->cur_req : nullptr;
  sdmmc_card_t *card = busy_card(h);
  bool reset = false;
  if (req && (nis & SDHC_NIS_DMA) && req->data) {
    uint32_t boundary = SDVEX_DMA_WINDOW;
    // SDMA stopped at the window's end and resumes when the address is written: from 0x00123400
    // the next address is 0x00180000.
    h->dma_next = (h->dma_next & ~(boundary - 1)) + boundary;
    writel(base + SDHC_DMA_ADDR, h->dma_next);
  }
  if (req && (nis & SDHC_NIS_CMD_DONE) && !h->cmd_done) {
    req->cmd->error = cmd_error(eis & SDHC_EIS_CMD_MASK);
    reset |= req->cmd->error != 0;
    copy_response(base, req->cmd);
    h->cmd_done = 1;
    iset_flg(h->flag, SDVEX_FLG_CMD);
  }
  if (req && (nis & SDHC_NIS_XFR_DONE) && req->data && !h->data_done) {
    req->data->error = data_error(eis & ~SDHC_EIS_CMD_MASK);
    reset |= req->data->error != 0;
    h->data_done = 1;
    iset_flg(h->flag, SDVEX_FLG_DATA);
  }
  // An error without transfer complete ends the data phase here instead of waiting for a
  // completion. After a lone command timeout the data gets SDMMC_ERR_INVALID, as no data bit
  // matches, and the block below gives the command SDMMC_ERR_TIMEOUT.
  if (req && eis && !(nis & SDHC_NIS_XFR_DONE) && !h->data_done) {
    if (req->data)
      req->data->error = data_error(eis);
    reset = true;
    h->data_done = 1;
    iset_flg(h->flag, SDVEX_FLG_DATA);
  }
  if (req && eis && !(nis & SDHC_NIS_CMD_DONE) && !h->cmd_done) {
    req->cmd->error = cmd_error(eis);
    copy_response(base, req->cmd);
    reset = true;
    h->cmd_done = 1;
    iset_flg(h->flag, SDVEX_FLG_CMD);
  }
  // The reset waits until the response registers have been copied and both phases judged.
  if (reset)
    sdvex_reset(h, card);
  irq_ack(SDHC_IRQ_LINE, 1);
}

void sdvex_cd_isr(void *arg)
{
  sdvex_host_t *h = static_cast<sdvex_host_t *>(arg);
  if (sdvex_cd_level() == 0) {
    // The slot goes in the upper half and the event in the lower: slot 3 posts 0x00030001 for a
    // card present and 0x00030002 for one gone.
    debou_post_event(uint32_t(SCARDMGR_SLOT_SD) << 16 | 1, 1);
  } else {
    // Both slots share one controller, so a removal must not reset it under a transfer of the
    // other slot's card.
    if (!h->card[1].busy) {
      cpu_lock_guard lock;
      end_request_on_removal(h, 0);
    }
    debou_post_event(uint32_t(SCARDMGR_SLOT_SD) << 16 | 2, 1);
  }
  irq_ack(SDHC_CD_IRQ_LINE, 1);
}

void sdvex_cd_isr_slot1(void *arg)
{
  sdvex_host_t *h = static_cast<sdvex_host_t *>(arg);
  int line = sdvex_board_lines[SDVEX_LINE_CD_SLOT1];
  // The level starts at 1, so a board without this line is treated as having no card.
  uint16_t level = 1;
  if (line >= 0)
    gpio_get(line, &level);
  if (level == 0) {
    debou_post_event(uint32_t(SCARDMGR_SLOT_SDIO) << 16 | 1, 1);
  } else {
    if (!h->card[0].busy) {
      cpu_lock_guard lock;
      end_request_on_removal(h, 1);
    }
    debou_post_event(uint32_t(SCARDMGR_SLOT_SDIO) << 16 | 2, 1);
  }
  if (line >= 0)
    irq_ack(INTNO(line + 32), 1);
}
