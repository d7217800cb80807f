// SD host controller driver: one controller (host 0 at 0x60002000) with two
// card slots, the SD/MMC socket (slot 0) and the SDIO slot (slot 1). A card
// request (command, optional stop command, optional data) becomes register
// writes, an SDMA transfer and a wait for the controller's interrupt; the
// driver also switches power and the card clock and watches card detect.
// Host 1 has a record but no registers; it is never registered.
#pragma once

#include <stdint.h>

#include "fio/sd/sdmmc.h"
#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SDVEX_HOSTS 2
#define SDVEX_SLOTS 2
#define SDVEX_DMA_WINDOW 0x80000u  // no SDMA transfer crosses a 512 KB window

// 1 when the len bytes at buf do not lie inside one 512 KB DMA window (the
// host refuses such a transfer), else 0.
int sdvex_dma_crosses(const void *buf, uint32_t len);

typedef struct sdvex_host_ops {
  int (*card_present)(sdvex_host_t *host, sdmmc_card_t *card);
  int (*write_protected)(sdvex_host_t *host, sdmmc_card_t *card);
  void (*request)(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req);
  void (*reset_lines)(sdvex_host_t *host);
  void (*set_ios)(sdvex_host_t *host, sdmmc_ios_t *ios, sdmmc_card_t *card);
  void (*clock_off)(sdvex_host_t *host, sdmmc_card_t *card);
  void (*reset)(sdvex_host_t *host, sdmmc_card_t *card);
} sdvex_host_ops_t;

struct sdvex_host {
  int32_t index;
  sdmmc_ios_t ios;  // the settings last applied
  sdmmc_card_t card[SDVEX_SLOTS];
  int32_t nslots;
  uint16_t cur_rca;  // card the controller is set up for (0: none)
  sdmmc_req_t *cur_req;
  ID flag;  // bit 0 command done, bit 1 data done
  sdvex_host_ops_t ops;
  // What the interrupt handlers know of the current request: its command
  // went out, and which of its phases completed.
  uint8_t issued;
  uint8_t cmd_done;
  uint8_t data_done;
  uint32_t dma_next;  // DMA address the transfer goes on from
};

#define SDVEX_FLG_CMD 0x1u
#define SDVEX_FLG_DATA 0x2u

// GPIO lines of the board for the driver (-1: not fitted): power switch of
// slot 0, of host 1, of slot 1, card detect and write protect of slot 1.
#define SDVEX_LINE_PWR_SLOT0 0
#define SDVEX_LINE_PWR_HOST1 1
#define SDVEX_LINE_PWR_SLOT1 2
#define SDVEX_LINE_CD_SLOT1 3
#define SDVEX_LINE_WP_SLOT1 4
extern const int32_t sdvex_board_lines[5];

int sdvex_init(int host_index);
sdvex_host_t *sdvex_get_host(int index);

void sdvex_request(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req);
void sdvex_set_ios(sdvex_host_t *host, sdmmc_ios_t *ios, sdmmc_card_t *card);
int sdvex_card_present(sdvex_host_t *host, sdmmc_card_t *card);
int sdvex_write_protected(sdvex_host_t *host, sdmmc_card_t *card);
void sdvex_reset_lines(sdvex_host_t *host);
void sdvex_clock_off(sdvex_host_t *host, sdmmc_card_t *card);
void sdvex_reset(sdvex_host_t *host, sdmmc_card_t *card);
// Card clock in Hz that a request for khz obtains.
uint32_t sdvex_clock_hz(uint32_t khz);
// Polls until (register & mask) == value (mode 0) or != value (mode 1).
void sdvex_wait_reg(uint32_t addr, uint32_t mask, int width, int mode, uint32_t value);

// Interrupt handlers (installed by sdvex_init).
void sdvex_isr(void *host);
void sdvex_cd_isr(void *host);
void sdvex_cd_isr_slot1(void *host);

// Internal to the driver's files: the controller's registers of a host (0
// for a host without), the slot of a card, the controller reset without
// settings, and the card-detect line of slot 0.
uint32_t sdvex_base(const sdvex_host_t *host);
int sdvex_card_index(const sdvex_host_t *host, const sdmmc_card_t *card);
void sdvex_reset_controller(uint32_t base);
int sdvex_cd_level(void);

#ifdef __cplusplus
}
#endif
