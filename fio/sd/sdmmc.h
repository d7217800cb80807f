// SD/MMC/SDIO card protocol: the records of a card request, the card record,
// one function per card command, the request executor with retries and
// recovery, the set-up of a freshly inserted card, the error codes with
// their texts and the registration of the two card slots with the card
// manager.
#pragma once

#include <stdint.h>

#include "fio/sd/sdio_cis.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sdvex_host sdvex_host_t;

// ---- Request records ----------------------------------------------------------------------------
// Clock, voltage and power of the bus.
typedef struct sdmmc_ios {
  uint32_t clock_khz;  // 0: stopped
  uint32_t actual_hz;  // clock obtained (written back by the host)
  uint16_t vdd;        // OCR bit number: 0 none, 1-5 1.8 V, 6-20 3.0 V, 21+ 3.3 V
  uint8_t bus_width;   // 1, 4 or 8
  uint8_t power_mode;  // 0 off, else on
} sdmmc_ios_t;

#define SDMMC_VDD_330 0x17
#define SDMMC_POWER_ON 2

// Response kinds.
#define SDMMC_RSP_NONE 0
#define SDMMC_RSP_R1 1
#define SDMMC_RSP_R1B 2
#define SDMMC_RSP_R2 3
#define SDMMC_RSP_R3 4
#define SDMMC_RSP_R4 5
#define SDMMC_RSP_R5 6
#define SDMMC_RSP_R5B 7
#define SDMMC_RSP_R6 8
#define SDMMC_RSP_R7 9

typedef struct sdmmc_cmd {
  uint32_t opcode;
  uint32_t arg;
  uint32_t resp[4];  // 128 bits from bit 8 up; resp[3] least significant
  uint32_t resp_kind;
  uint32_t retries;
  uint32_t timeout_ms;
  int32_t error;
} sdmmc_cmd_t;

#define SDMMC_DATA_WRITE 0x02u  // host to card (clear: card to host)
#define SDMMC_DATA_4BIT 0x08u
#define SDMMC_DATA_8BIT 0x10u
#define SDMMC_DATA_HS 0x20u

typedef struct sdmmc_data {
  void *buf;
  uint32_t taac_ns;
  uint32_t nsac_clks;
  uint32_t blksz;
  uint32_t blocks;
  int32_t error;
  uint32_t flags;
  uint32_t bytes_xfered;
} sdmmc_data_t;

typedef struct sdmmc_req {
  sdmmc_cmd_t *cmd;
  sdmmc_cmd_t *stop;
  sdmmc_data_t *data;
} sdmmc_req_t;

// ---- Error codes ---------------------------------------------------------------------------------
#define SDMMC_ERR_TIMEOUT (-1)
#define SDMMC_ERR_BADCRC (-2)
#define SDMMC_ERR_FAILED (-3)
#define SDMMC_ERR_INVALID (-4)
#define SDMMC_ERR_UNUSABLE (-5)
#define SDMMC_ERR_ISR_TIMEOUT (-10)
#define SDMMC_ERR_DATA_BUSY (-11)
#define SDMMC_ERR_CMD_BUSY (-12)
#define SDMMC_ERR_NO_CARD (-13)
#define SDMMC_ERR_STATUS_BASE (-200)  // -200 - (31 - bit) for R1 status bits 31..13
#define SDMMC_ERR_STATUS (-300)
#define SDMMC_ERR_NOMEM (-301)

const char *sdmmc_strerror(int code);

// ---- Card record ----------------------------------------------------------------------------------
typedef struct sdmmc_cid {
  uint8_t mid;
  uint16_t oid;
  char pnm[6];
  uint8_t prv;
  uint32_t psn;
  uint8_t year;  // since 2000 (SD) or 1997 (MMC), as coded
  uint8_t month;
} sdmmc_cid_t;

typedef struct sdmmc_csd {
  uint8_t csd_structure;
  uint8_t spec_vers;  // MMC
  uint8_t taac;
  uint8_t nsac;
  uint8_t tran_speed;
  uint16_t ccc;
  uint8_t read_bl_len;
  uint8_t read_bl_partial;
  uint8_t write_blk_misalign;
  uint8_t read_blk_misalign;
  uint8_t dsr_imp;
  uint32_t c_size;  // 12 bits, 22 bits for CSD 2.0
  uint8_t vdd_r_curr_min, vdd_r_curr_max, vdd_w_curr_min, vdd_w_curr_max;
  uint8_t c_size_mult;
  uint8_t erase_blk_en;
  uint8_t sector_size;
  uint8_t erase_grp_size, erase_grp_mult;  // MMC
  uint8_t wp_grp_size;
  uint8_t wp_grp_enable;
  uint8_t r2w_factor;
  uint8_t write_bl_len;
  uint8_t write_bl_partial;
  uint8_t file_format_grp;
  uint8_t copy;
  uint8_t perm_write_protect;
  uint8_t tmp_write_protect;
  uint8_t file_format;
} sdmmc_csd_t;

#define SDMMC_SLOT_SD 0  // slot type: the SD/MMC socket
#define SDMMC_SLOT_SDIO 1

#define SDMMC_BUS_FAIL_4BIT 0x1u
#define SDMMC_BUS_FAIL_8BIT 0x2u

typedef struct sdmmc_card {
  uint8_t slot_type;  // kept by every reset of the record
  uint32_t ocr;
  sdmmc_cid_t cid;
  sdmmc_csd_t csd;
  uint8_t ext_csd[512];
  uint16_t rca;
  uint8_t sdio_funcs;
  uint8_t sdio_mem;
  uint16_t sdio_blksz[8];
  uint32_t sdio_cis_ptr[8];
  cistpl_vers_1_t sdio_prod;
  uint32_t taac_ns;
  uint32_t nsac_clks;
  uint32_t max_rate_hz;
  uint64_t capacity;
  uint32_t bus_fail_mask;
  uint32_t clock_khz;   // working clock
  uint32_t forced_khz;  // 0: not forced
  uint32_t bus_width;
  uint32_t high_speed;
  int32_t part_type;  // -1: not known
  uint32_t sd_v2;     // answered CMD8
  uint32_t csd_v2;
  uint32_t block_addr;
  uint32_t mmc_sector;
  uint32_t attempts;
  uint8_t present;  // set by the card manager on insertion
  uint8_t write_protected;
  uint8_t suspended;
  uint8_t initialised;
  uint8_t is_mmc;
  uint8_t is_sd;
  uint8_t is_sdio;
  uint32_t status;  // last R1
  uint8_t busy;     // a request of this card is in progress
} sdmmc_card_t;

// ---- Executor, set-up and host ------------------------------------------------------------------
int sdmmc_do_request(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req);
int sdmmc_do_command(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_cmd_t *cmd);
// retries 0: retry while the card stays present; n: n further attempts.
int sdmmc_init_card(sdvex_host_t *host, sdmmc_card_t *card, int retries, uint32_t forced_khz);
void sdmmc_reset_card(sdvex_host_t *host, sdmmc_card_t *card);
sdvex_host_t *sdmmc_get_host(int index);
int sdmmc_register_host(sdvex_host_t *host);
// Card manager slot id of a time-out slot number (0, 1, 2 -> 3, 4, 11), or -1.
int sdmmc_slot_to_scm_id(int slot);
// Time-out slot number of a card: host index + 2 x the card's index.
int sdmmc_card_slot(sdvex_host_t *host, sdmmc_card_t *card);
#define SDMMC_TMO_CMD 1
#define SDMMC_TMO_XFER 2
int sdmmc_set_timeout(int slot, int type, uint32_t ms);
int sdmmc_get_timeout(int slot, int type, uint32_t *ms);
// The tables back to 1000 ms and 5000 ms (host start-up).
void sdmmc_default_timeouts(void);
// Fills the card summary.
struct scardmgr_status;
int sdmmc_get_status(sdvex_host_t *host, sdmmc_card_t *card, struct scardmgr_status *st);

// Bit field of a 128-bit response (resp[3] least significant), and of a
// block of big-endian words (words counted from the end).
uint32_t sdmmc_get_bits(const uint32_t *resp, int start, int size);
uint32_t sdmmc_get_bits_be(const uint8_t *block, int block_bytes, int start, int size);

// ---- Commands -----------------------------------------------------------------------------------
// Sector arguments are 512-byte sector numbers; the card's byte or block
// addressing is applied when the command is built.
int sdmmc_go_idle_state(sdvex_host_t *host, sdmmc_card_t *card);                               // CMD0
int sdmmc_send_op_cond(sdvex_host_t *host, sdmmc_card_t *card, uint32_t ocr, uint32_t *rocr);  // CMD1
int sdmmc_all_send_cid(sdvex_host_t *host, sdmmc_card_t *card);                                // CMD2
int sdmmc_send_relative_addr(sdvex_host_t *host, sdmmc_card_t *card);                          // CMD3 (SD)
int sdmmc_set_relative_addr(sdvex_host_t *host, sdmmc_card_t *card, uint16_t rca);             // CMD3 (MMC)
int sdmmc_set_dsr(sdvex_host_t *host, sdmmc_card_t *card, uint16_t dsr);                       // CMD4
int sdmmc_io_send_op_cond(sdvex_host_t *host, sdmmc_card_t *card, uint32_t ocr, uint32_t *rocr);  // CMD5
int sdmmc_mmc_switch(sdvex_host_t *host, sdmmc_card_t *card, uint8_t index, uint8_t value);  // CMD6 (MMC)
// SWITCH_FUNC: status is the 64-byte answer (big-endian words converted);
// fields out (may be null): max current, support words of groups 6..1 and
// busy words of groups 6..1.
typedef struct sdmmc_switch_status {
  uint16_t max_current;
  uint16_t support[6];  // [0] group 6 ... [5] group 1
  uint8_t result[6];    // [0] group 6 ... [5] group 1
  uint16_t busy[6];     // [0] group 6 ... [5] group 1
} sdmmc_switch_status_t;
int sdmmc_sd_switch(sdvex_host_t *host, sdmmc_card_t *card, int mode, uint8_t group2, uint8_t group1,
                    sdmmc_switch_status_t *st);                                           // CMD6 (SD)
int sdmmc_select_card(sdvex_host_t *host, sdmmc_card_t *card);                            // CMD7
int sdmmc_deselect_card(sdvex_host_t *host, sdmmc_card_t *card);                          // CMD7 with 0
int sdmmc_send_if_cond(sdvex_host_t *host, sdmmc_card_t *card);                           // CMD8 (SD)
int sdmmc_send_ext_csd(sdvex_host_t *host, sdmmc_card_t *card);                           // CMD8 (MMC)
int sdmmc_send_csd(sdvex_host_t *host, sdmmc_card_t *card);                               // CMD9
int sdmmc_send_cid(sdvex_host_t *host, sdmmc_card_t *card);                               // CMD10
int sdmmc_stop_transmission(sdvex_host_t *host, sdmmc_card_t *card);                      // CMD12
int sdmmc_send_status(sdvex_host_t *host, sdmmc_card_t *card, uint32_t *status);          // CMD13
int sdmmc_bustest_r(sdvex_host_t *host, sdmmc_card_t *card, uint8_t *buf, uint32_t len);  // CMD14
int sdmmc_go_inactive_state(sdvex_host_t *host, sdmmc_card_t *card);                      // CMD15
int sdmmc_set_blocklen(sdvex_host_t *host, sdmmc_card_t *card, uint32_t len);             // CMD16
int sdmmc_read_single_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, void *buf);  // CMD17
int sdmmc_read_multiple_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, uint32_t count,
                              void *buf);                                                         // CMD18
int sdmmc_bustest_w(sdvex_host_t *host, sdmmc_card_t *card, const uint8_t *buf, uint32_t len);    // CMD19
int sdmmc_set_block_count(sdvex_host_t *host, sdmmc_card_t *card, uint32_t count);                // CMD23
int sdmmc_write_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, const void *buf);  // CMD24
int sdmmc_write_multiple_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, uint32_t count,
                               const void *buf);                                                     // CMD25
int sdmmc_program_csd(sdvex_host_t *host, sdmmc_card_t *card, const uint8_t *csd);                   // CMD27
int sdmmc_set_write_prot(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector);                   // CMD28
int sdmmc_clr_write_prot(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector);                   // CMD29
int sdmmc_send_write_prot(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, uint32_t *bits);  // CMD30
int sdmmc_erase_wr_blk_start(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector);               // CMD32
int sdmmc_erase_wr_blk_end(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector);                 // CMD33
int sdmmc_erase_group_start(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector);                // CMD35
int sdmmc_erase_group_end(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector);                  // CMD36
// CMD52: write when `write`, with read-after-write when raw; *out the data byte.
int sdmmc_io_rw_direct(sdvex_host_t *host, sdmmc_card_t *card, int write, int fn, int raw, uint32_t addr,
                       uint8_t in, uint8_t *out);
// CMD53: count bytes (block_mode 0) or blocks of blksz (block_mode 1).
int sdmmc_io_rw_extended(sdvex_host_t *host, sdmmc_card_t *card, int write, int fn, uint32_t addr, int incr,
                         void *buf, uint32_t count, uint32_t blksz, int block_mode);
int sdmmc_app_cmd(sdvex_host_t *host, sdmmc_card_t *card, uint16_t rca);                          // CMD55
int sdmmc_sd_set_bus_width(sdvex_host_t *host, sdmmc_card_t *card, uint32_t width);               // ACMD6
int sdmmc_sd_status(sdvex_host_t *host, sdmmc_card_t *card, uint8_t *status64);                   // ACMD13
int sdmmc_sd_num_wr_blocks(sdvex_host_t *host, sdmmc_card_t *card, uint32_t *blocks);             // ACMD22
int sdmmc_sd_set_wr_blk_erase_count(sdvex_host_t *host, sdmmc_card_t *card, uint32_t count);      // ACMD23
int sdmmc_sd_send_op_cond(sdvex_host_t *host, sdmmc_card_t *card, uint32_t ocr, uint32_t *rocr);  // ACMD41
int sdmmc_sd_set_clr_card_detect(sdvex_host_t *host, sdmmc_card_t *card, uint32_t connect);       // ACMD42
int sdmmc_sd_send_scr(sdvex_host_t *host, sdmmc_card_t *card, uint8_t *scr8);                     // ACMD51

#ifdef __cplusplus
}
#endif
