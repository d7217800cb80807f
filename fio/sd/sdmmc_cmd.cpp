// SD/MMC/SDIO protocol: the request executor with retries and recovery,
// one function per card command, response bits, error texts and time-outs.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/sd/sd_scm.h"
#include "fio/sd/sdmmc.h"
#include "fio/sd/sdvex.h"

namespace {

constexpr int TMO_SLOTS = 3;
constexpr uint32_t DEFAULT_CMD_MS = 1000;
constexpr uint32_t DEFAULT_XFER_MS = 5000;
constexpr uint32_t SECTOR = 512;
constexpr uint32_t WINDOW = SDVEX_DMA_WINDOW;
constexpr uint32_t ST_OUT_OF_RANGE = 1u << 31;
constexpr uint32_t ST_ERROR_BITS = 0xffffe000u;   // bits 31..13
constexpr uint8_t R5_ERRORS = 0xcb;               // CRC, illegal, error, function, range
constexpr int MAX_RECOVERIES = 3;

uint32_t cmd_timeout[TMO_SLOTS] = {DEFAULT_CMD_MS, DEFAULT_CMD_MS, DEFAULT_CMD_MS};
uint32_t xfer_timeout[TMO_SLOTS] = {DEFAULT_XFER_MS, DEFAULT_XFER_MS, DEFAULT_XFER_MS};

struct err_text {
  int code;
  const char *text;
};

constexpr err_text ERRORS[] = {
  {0, "No error."},
  {-1, "Timeout in SD I/O."},
  {-2, "CRC error in SD I/O."},
  {-3, "Command failure in SD I/O."},
  {-4, "Invalid command/argument in SD I/O."},
  {-5, "Unusable card."},
  {-10, "Can't wait SD/MMC ISR and timeout in SD driver."},
  {-11, "Can't wait SD/MMC data line ready and timeout in SD driver."},
  {-12, "Can't wait SD/MMC command line ready and timeout in SD driver."},
  {-13, "No card."},
  {-200, "The command\u2019s argument was out of the allowed range for this card."},
  {-201, "A misaligned address which did not match the block length was used in the command."},
  {-202, "The transferred block length is not allowed for this card"},
  {-203, "An error in the sequence of erase commands occurred."},
  {-204, "An invalid selection of write-blocks for erase occurred."},
  {-205, "When the host attempts to write to a protected block or to the temporary or permanent "
         "write protected card."},
  {-206, "The card is locked by the host."},
  {-207, "When a sequence or password error has been detected in lock/unlock card command."},
  {-208, "The CRC check of the previous command failed."},
  {-209, "Command not legal for the card state."},
  {-210, "Card internal ECC was applied but failed to correct the data."},
  {-211, "Internal card controller error."},
  {-212, "A general or an unknown error occurred during the operation."},
  {-213, "Reserved (18th bit)"},
  {-214, "Resvered (17th bit)"},
  {-215, "CSD over write error"},
  {-216, "When only partial address space was erased due to existing write protected blocks or "
         "the temporary or permanent write protected card was erased."},
  {-217, "The command has been executed without using the internal ECC."},
  {-218, "An erase sequence was cleared before executing because an out of erase sequence "
         "command was received."},
  {-300, "Update SD/MMC status error"},
  {-301, "Allocate memory buffer failed."},
};
static_assert(sizeof(ERRORS) / sizeof(ERRORS[0]) == 31, "31 error texts");

// -200 - (31 - bit) for the highest error bit of an R1 status, else 0.
int status_error(uint32_t status)
{
  uint32_t e = status & ST_ERROR_BITS;
  if (!e)
    return 0;
  int bit = 31;
  while (!(e & (1u << bit)))
    bit--;
  return SDMMC_ERR_STATUS_BASE - (31 - bit);
}

uint32_t timeout_of(sdvex_host_t *host, sdmmc_card_t *card, int type)
{
  int slot = sdmmc_card_slot(host, card);
  if (slot < 0 || slot >= TMO_SLOTS)
    slot = 0;
  return type == SDMMC_TMO_XFER ? xfer_timeout[slot] : cmd_timeout[slot];
}

void log_failure(sdvex_host_t *host, sdmmc_card_t *card, int code)
{
  if (code)
    scardmgr_log_error(sdmmc_slot_to_scm_id(sdmmc_card_slot(host, card)), code, sdmmc_strerror(code));
}

// The record after a removal or before a recovery: only the slot type stays.
void clear_card(sdvex_host_t *host, sdmmc_card_t *card)
{
  cpu_lock_guard lock;
  uint8_t slot_type = card->slot_type;
  memset(card, 0, sizeof *card);
  card->slot_type = slot_type;
  card->part_type = -1;
  host->cur_rca = 0;
}

uint32_t data_flags(const sdmmc_card_t *card, bool write)
{
  uint32_t f = write ? SDMMC_DATA_WRITE : 0;
  if (card->bus_width == 4)
    f |= SDMMC_DATA_4BIT;
  else if (card->bus_width == 8)
    f |= SDMMC_DATA_8BIT;
  if (card->high_speed)
    f |= SDMMC_DATA_HS;
  return f;
}

uint32_t address_of(const sdmmc_card_t *card, uint32_t sector)
{
  return card->block_addr ? sector : sector * SECTOR;
}

uint32_t r1_field(const sdmmc_cmd_t &cmd)
{
  return sdmmc_get_bits(cmd.resp, 8, 32);
}

struct command {
  uint32_t opcode;
  uint32_t arg;
  uint32_t kind;
  uint32_t retries;
  int tmo_type;
};

int send_status_raw(sdvex_host_t *host, sdmmc_card_t *card, uint32_t *status);

// One command with the pattern every command function follows: run it,
// keep an R1 status, read the status after a failed data command, turn
// status error bits into codes and log a failure. *out gets the record.
int run(sdvex_host_t *host, sdmmc_card_t *card, const command &c, void *buf, uint32_t blksz,
        uint32_t blocks, bool write, sdmmc_cmd_t *out = nullptr, bool ends_at_last_sector = false)
{
  sdmmc_cmd_t cmd = {};
  cmd.opcode = c.opcode;
  cmd.arg = c.arg;
  cmd.resp_kind = c.kind;
  cmd.retries = c.retries;
  cmd.timeout_ms = timeout_of(host, card, c.tmo_type);
  sdmmc_data_t data = {};
  void *raw = nullptr;
  void *bounce = nullptr;
  uint32_t len = blksz * blocks;
  if (buf) {
    data.buf = buf;
    data.taac_ns = card->taac_ns;
    data.nsac_clks = card->nsac_clks;
    data.blksz = blksz;
    data.blocks = blocks;
    data.flags = data_flags(card, write);
    uint32_t a = uint32_t(reinterpret_cast<uintptr_t>(buf));
    if (len && (a / WINDOW) != ((a + len - 1) / WINDOW)) {
      // An aligned block of a power-of-two size does not cross a window.
      uint32_t align = 8;
      while (align < len && align < WINDOW)
        align <<= 1;
      if (get_align_buf(&bounce, &raw, len, align, 1) != 0) {
        log_failure(host, card, SDMMC_ERR_NOMEM);
        return SDMMC_ERR_NOMEM;
      }
      if (write)
        memcpy(bounce, buf, len);
      data.buf = bounce;
    }
  }
  sdmmc_req_t req = {&cmd, nullptr, buf ? &data : nullptr};
  int rc = sdmmc_do_request(host, card, &req);
  if (bounce) {
    if (rc == 0 && !write)
      memcpy(buf, bounce, len);
    rel_align_buf(raw, 1);
  }
  bool r1 = c.kind == SDMMC_RSP_R1 || c.kind == SDMMC_RSP_R1B;
  uint32_t status = 0;
  if (r1 && cmd.error == 0) {
    status = r1_field(cmd);
    card->status = status;
  }
  if (buf && rc != 0) {
    uint32_t st = 0;
    if (send_status_raw(host, card, &st) != 0)
      rc = SDMMC_ERR_STATUS;
    else
      status |= st;
  }
  if (ends_at_last_sector)
    status &= ~ST_OUT_OF_RANGE;   // the card read ahead past its last sector
  if (r1 && rc != SDMMC_ERR_STATUS) {
    int se = status_error(status);
    if (se)
      rc = se;
  }
  log_failure(host, card, rc);
  if (out)
    *out = cmd;
  return rc;
}

int run_cmd(sdvex_host_t *host, sdmmc_card_t *card, const command &c, sdmmc_cmd_t *out = nullptr)
{
  return run(host, card, c, nullptr, 0, 0, false, out);
}

int send_status_raw(sdvex_host_t *host, sdmmc_card_t *card, uint32_t *status)
{
  sdmmc_cmd_t cmd = {};
  cmd.opcode = 13;
  cmd.arg = uint32_t(card->rca) << 16;
  cmd.resp_kind = SDMMC_RSP_R1;
  cmd.retries = 1;
  cmd.timeout_ms = timeout_of(host, card, SDMMC_TMO_CMD);
  sdmmc_req_t req = {&cmd, nullptr, nullptr};
  int rc = sdmmc_do_request(host, card, &req);
  if (rc == 0) {
    *status = r1_field(cmd);
    card->status = *status;
  }
  return rc;
}

// CMD55 then the application command.
int run_acmd(sdvex_host_t *host, sdmmc_card_t *card, const command &c, void *buf = nullptr,
             uint32_t blksz = 0, sdmmc_cmd_t *out = nullptr, uint16_t rca = 0xffff)
{
  int rc = sdmmc_app_cmd(host, card, rca == 0xffff ? card->rca : rca);
  if (rc)
    return rc;
  return run(host, card, c, buf, blksz, buf ? 1 : 0, false, out);
}

bool last_sector(const sdmmc_card_t *card, uint32_t sector, uint32_t count)
{
  uint64_t sectors = card->capacity / SECTOR;
  return uint64_t(sector) + count == sectors;
}

}  // namespace

// ---- Tables and helpers -------------------------------------------------------------------------

const char *sdmmc_strerror(int code)
{
  for (const err_text &e : ERRORS)
    if (e.code == code)
      return e.text;
  return nullptr;
}

int sdmmc_slot_to_scm_id(int slot)
{
  switch (slot) {
  case 0: return SCARDMGR_SLOT_SD;
  case 1: return SCARDMGR_SLOT_SD2;
  case 2: return SCARDMGR_SLOT_SDIO;
  default: return -1;
  }
}

int sdmmc_card_slot(sdvex_host_t *host, sdmmc_card_t *card)
{
  return host->index + 2 * sdvex_card_index(host, card);
}

int sdmmc_set_timeout(int slot, int type, uint32_t ms)
{
  if (slot < 0 || slot >= TMO_SLOTS || (type != SDMMC_TMO_CMD && type != SDMMC_TMO_XFER))
    return -1;
  (type == SDMMC_TMO_CMD ? cmd_timeout : xfer_timeout)[slot] = ms;
  return 0;
}

int sdmmc_get_timeout(int slot, int type, uint32_t *ms)
{
  if (slot < 0 || slot >= TMO_SLOTS || (type != SDMMC_TMO_CMD && type != SDMMC_TMO_XFER) || !ms)
    return -1;
  *ms = (type == SDMMC_TMO_CMD ? cmd_timeout : xfer_timeout)[slot];
  return 0;
}

void sdmmc_default_timeouts(void)
{
  for (int i = 0; i < TMO_SLOTS; i++) {
    cmd_timeout[i] = DEFAULT_CMD_MS;
    xfer_timeout[i] = DEFAULT_XFER_MS;
  }
}

uint32_t sdmmc_get_bits(const uint32_t *resp, int start, int size)
{
  uint32_t v = 0;
  for (int i = 0; i < size; i++) {
    int bit = start + i;
    if (bit < 0 || bit > 127)
      break;
    v |= ((resp[3 - bit / 32] >> (bit % 32)) & 1u) << i;
  }
  return v;
}

uint32_t sdmmc_get_bits_be(const uint8_t *block, int block_bytes, int start, int size)
{
  uint32_t v = 0;
  for (int i = 0; i < size; i++) {
    int bit = start + i;
    if (bit < 0 || bit >= 8 * block_bytes)
      break;
    v |= uint32_t((block[block_bytes - 1 - bit / 8] >> (bit % 8)) & 1) << i;
  }
  return v;
}

// ---- Executor ------------------------------------------------------------------------------------

int sdmmc_do_request(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req)
{
  sdmmc_cmd_t *cmd = req->cmd;
  sdmmc_data_t *data = req->data;
  if (cmd->retries == 0)
    cmd->retries = 1;
  int recoveries = 0;
  for (;;) {
    for (uint32_t left = cmd->retries; left > 0; left--) {
      cmd->error = 0;
      if (req->stop)
        req->stop->error = 0;
      if (data) {
        data->error = 0;
        data->bytes_xfered = 0;
      }
      host->ops.request(host, card, req);
      if (cmd->error == 0 && (!data || data->error == 0))
        return 0;
    }
    bool data_failed = data && cmd->error == 0 && data->error != 0;
    if (data_failed && card->part_type >= 0 && recoveries < MAX_RECOVERIES) {
      recoveries++;
      int32_t part_type = card->part_type;
      host->ops.clock_off(host, card);
      clear_card(host, card);
      card->present = 1;
      host->ops.reset_lines(host);
      int rc = sdmmc_init_card(host, card, 1, 0);
      if (rc) {
        printk("sdmmc recovery...fail(%d)", rc);
        return rc;
      }
      printk("sdmmc recovery...success");
      card->part_type = part_type;
      continue;
    }
    return cmd->error ? cmd->error : data->error;
  }
}

int sdmmc_do_command(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_cmd_t *cmd)
{
  memset(cmd->resp, 0, sizeof cmd->resp);
  sdmmc_req_t req = {cmd, nullptr, nullptr};
  return sdmmc_do_request(host, card, &req);
}

void sdmmc_reset_card(sdvex_host_t *host, sdmmc_card_t *card)
{
  host->ops.clock_off(host, card);
  clear_card(host, card);
}

// ---- Commands ------------------------------------------------------------------------------------

int sdmmc_go_idle_state(sdvex_host_t *host, sdmmc_card_t *card)
{
  return run_cmd(host, card, {0, 0, SDMMC_RSP_NONE, 1, SDMMC_TMO_CMD});
}

int sdmmc_send_op_cond(sdvex_host_t *host, sdmmc_card_t *card, uint32_t ocr, uint32_t *rocr)
{
  sdmmc_cmd_t cmd = {};
  int rc = run_cmd(host, card, {1, ocr, SDMMC_RSP_R3, 1, SDMMC_TMO_CMD}, &cmd);
  if (rc == 0) {
    card->ocr = r1_field(cmd);
    if (rocr)
      *rocr = card->ocr;
  }
  return rc;
}

int sdmmc_all_send_cid(sdvex_host_t *host, sdmmc_card_t *card)
{
  sdmmc_cmd_t cmd = {};
  int rc = run_cmd(host, card, {2, 0, SDMMC_RSP_R2, 1, SDMMC_TMO_CMD}, &cmd);
  if (rc)
    return rc;
  sdmmc_cid_t &cid = card->cid;
  memset(&cid, 0, sizeof cid);
  cid.mid = uint8_t(sdmmc_get_bits(cmd.resp, 120, 8));
  if (card->is_mmc) {
    cid.oid = uint16_t(sdmmc_get_bits(cmd.resp, 104, 8));
    for (int i = 0; i < 5; i++)
      cid.pnm[i] = char(sdmmc_get_bits(cmd.resp, 96 - 8 * i, 8));
    cid.prv = uint8_t(sdmmc_get_bits(cmd.resp, 48, 8));
    cid.psn = sdmmc_get_bits(cmd.resp, 16, 32);
    cid.month = uint8_t(sdmmc_get_bits(cmd.resp, 12, 4));
    cid.year = uint8_t(sdmmc_get_bits(cmd.resp, 8, 4));
  } else {
    cid.oid = uint16_t(sdmmc_get_bits(cmd.resp, 104, 16));
    for (int i = 0; i < 5; i++)
      cid.pnm[i] = char(sdmmc_get_bits(cmd.resp, 96 - 8 * i, 8));
    cid.prv = uint8_t(sdmmc_get_bits(cmd.resp, 56, 8));
    cid.psn = sdmmc_get_bits(cmd.resp, 24, 32);
    cid.year = uint8_t(sdmmc_get_bits(cmd.resp, 12, 8));
    cid.month = uint8_t(sdmmc_get_bits(cmd.resp, 8, 4));
  }
  return 0;
}

int sdmmc_send_relative_addr(sdvex_host_t *host, sdmmc_card_t *card)
{
  sdmmc_cmd_t cmd = {};
  int rc = run_cmd(host, card, {3, 0, SDMMC_RSP_R6, 1, SDMMC_TMO_CMD}, &cmd);
  if (rc == 0)
    card->rca = uint16_t(r1_field(cmd) >> 16);
  return rc;
}

int sdmmc_set_relative_addr(sdvex_host_t *host, sdmmc_card_t *card, uint16_t rca)
{
  int rc = run_cmd(host, card, {3, uint32_t(rca) << 16, SDMMC_RSP_R6, 1, SDMMC_TMO_CMD});
  if (rc == 0)
    card->rca = rca;
  return rc;
}

int sdmmc_set_dsr(sdvex_host_t *host, sdmmc_card_t *card, uint16_t dsr)
{
  return run_cmd(host, card, {4, uint32_t(dsr) << 16, SDMMC_RSP_NONE, 1, SDMMC_TMO_CMD});
}

int sdmmc_io_send_op_cond(sdvex_host_t *host, sdmmc_card_t *card, uint32_t ocr, uint32_t *rocr)
{
  sdmmc_cmd_t cmd = {};
  int rc = run_cmd(host, card, {5, ocr, SDMMC_RSP_R4, 1, SDMMC_TMO_CMD}, &cmd);
  if (rc == 0) {
    uint32_t r = r1_field(cmd);
    card->ocr = r & 0x00ffffffu;
    card->sdio_funcs = uint8_t((r >> 28) & 7);
    card->sdio_mem = uint8_t((r >> 27) & 1);
    if (rocr)
      *rocr = r;
  }
  return rc;
}

int sdmmc_mmc_switch(sdvex_host_t *host, sdmmc_card_t *card, uint8_t index, uint8_t value)
{
  uint32_t arg = 3u << 24 | uint32_t(index) << 16 | uint32_t(value) << 8;
  int rc = run_cmd(host, card, {6, arg, SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
  if (rc)
    return rc;
  uint32_t st = 0;
  rc = sdmmc_send_status(host, card, &st);
  if (rc == 0 && (st & (1u << 7)))
    rc = SDMMC_ERR_FAILED;   // SWITCH_ERROR
  return rc;
}

int sdmmc_sd_switch(sdvex_host_t *host, sdmmc_card_t *card, int mode, uint8_t group2, uint8_t group1,
                    sdmmc_switch_status_t *st)
{
  alignas(8) uint8_t buf[64];
  uint32_t arg = uint32_t(mode ? 1u : 0u) << 31 | 0x00ffff00u | uint32_t(group2 & 0xf) << 4 |
                 (group1 & 0xfu);
  int rc = run(host, card, {6, arg, SDMMC_RSP_R1, 3, SDMMC_TMO_CMD}, buf, sizeof buf, 1, false);
  if (rc || !st)
    return rc;
  auto be16 = [&](int i) { return uint16_t(buf[i] << 8 | buf[i + 1]); };
  st->max_current = be16(0);
  for (int g = 0; g < 6; g++) {
    st->support[g] = be16(2 + 2 * g);
    st->busy[g] = be16(18 + 2 * g);
  }
  st->result[0] = buf[14] >> 4, st->result[1] = buf[14] & 0xf;
  st->result[2] = buf[15] >> 4, st->result[3] = buf[15] & 0xf;
  st->result[4] = buf[16] >> 4, st->result[5] = buf[16] & 0xf;
  return 0;
}

int sdmmc_select_card(sdvex_host_t *host, sdmmc_card_t *card)
{
  return run_cmd(host, card, {7, uint32_t(card->rca) << 16, SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
}

int sdmmc_deselect_card(sdvex_host_t *host, sdmmc_card_t *card)
{
  return run_cmd(host, card, {7, 0, SDMMC_RSP_NONE, 1, SDMMC_TMO_CMD});
}

int sdmmc_send_if_cond(sdvex_host_t *host, sdmmc_card_t *card)
{
  sdmmc_cmd_t cmd = {};
  int rc = run_cmd(host, card, {8, 0x1aa, SDMMC_RSP_R7, 1, SDMMC_TMO_CMD}, &cmd);
  if (rc)
    return rc;
  uint32_t r = r1_field(cmd);
  if (((r >> 8) & 0xf) != 1 || (r & 0xff) != 0xaa) {
    log_failure(host, card, SDMMC_ERR_UNUSABLE);
    return SDMMC_ERR_UNUSABLE;
  }
  card->sd_v2 = 1;
  return 0;
}

int sdmmc_send_ext_csd(sdvex_host_t *host, sdmmc_card_t *card)
{
  alignas(8) static uint8_t buf[512];
  int rc = run(host, card, {8, 0, SDMMC_RSP_R1, 3, SDMMC_TMO_CMD}, buf, sizeof buf, 1, false);
  if (rc == 0)
    memcpy(card->ext_csd, buf, sizeof buf);
  return rc;
}

int sdmmc_send_csd(sdvex_host_t *host, sdmmc_card_t *card)
{
  sdmmc_cmd_t cmd = {};
  int rc = run_cmd(host, card, {9, uint32_t(card->rca) << 16, SDMMC_RSP_R2, 1, SDMMC_TMO_CMD}, &cmd);
  if (rc)
    return rc;
  const uint32_t *r = cmd.resp;
  auto bits = [&](int start, int size) { return sdmmc_get_bits(r, start, size); };
  sdmmc_csd_t &c = card->csd;
  memset(&c, 0, sizeof c);
  c.csd_structure = uint8_t(bits(126, 2));
  c.spec_vers = card->is_mmc ? uint8_t(bits(122, 4)) : 0;
  c.taac = uint8_t(bits(112, 8));
  c.nsac = uint8_t(bits(104, 8));
  c.tran_speed = uint8_t(bits(96, 8));
  c.ccc = uint16_t(bits(84, 12));
  c.read_bl_len = uint8_t(bits(80, 4));
  c.read_bl_partial = uint8_t(bits(79, 1));
  c.write_blk_misalign = uint8_t(bits(78, 1));
  c.read_blk_misalign = uint8_t(bits(77, 1));
  c.dsr_imp = uint8_t(bits(76, 1));
  bool v2 = !card->is_mmc && c.csd_structure == 1;
  if (v2) {
    c.c_size = bits(48, 22);
  } else {
    c.c_size = bits(62, 12);
    c.vdd_r_curr_min = uint8_t(bits(59, 3));
    c.vdd_r_curr_max = uint8_t(bits(56, 3));
    c.vdd_w_curr_min = uint8_t(bits(53, 3));
    c.vdd_w_curr_max = uint8_t(bits(50, 3));
    c.c_size_mult = uint8_t(bits(47, 3));
  }
  if (card->is_mmc) {
    c.erase_grp_size = uint8_t(bits(42, 5));
    c.erase_grp_mult = uint8_t(bits(37, 5));
    c.wp_grp_size = uint8_t(bits(32, 5));
  } else {
    c.erase_blk_en = uint8_t(bits(46, 1));
    c.sector_size = uint8_t(bits(39, 7));
    c.wp_grp_size = uint8_t(bits(32, 7));
  }
  c.wp_grp_enable = uint8_t(bits(31, 1));
  c.r2w_factor = uint8_t(bits(26, 3));
  c.write_bl_len = uint8_t(bits(22, 4));
  c.write_bl_partial = uint8_t(bits(21, 1));
  c.file_format_grp = uint8_t(bits(15, 1));
  c.copy = uint8_t(bits(14, 1));
  c.perm_write_protect = uint8_t(bits(13, 1));
  c.tmp_write_protect = uint8_t(bits(12, 1));
  c.file_format = uint8_t(bits(10, 2));

  static const uint32_t mult[16] = {0, 10, 12, 13, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80};
  static const uint32_t taac_unit[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  static const uint32_t rate_unit[8] = {10000, 100000, 1000000, 10000000, 0, 0, 0, 0};
  card->csd_v2 = v2;
  if (v2) {
    card->capacity = (uint64_t(c.c_size) + 1) * 512 * 1024;
    card->block_addr = 1;
  } else {
    card->capacity = (uint64_t(c.c_size) + 1) << (c.c_size_mult + 2) << c.read_bl_len;
  }
  card->taac_ns = (taac_unit[c.taac & 7] * mult[(c.taac >> 3) & 0xf] + 9) / 10;
  card->nsac_clks = uint32_t(c.nsac) * 100;
  card->max_rate_hz = rate_unit[c.tran_speed & 7] * mult[(c.tran_speed >> 3) & 0xf];
  return 0;
}

int sdmmc_send_cid(sdvex_host_t *host, sdmmc_card_t *card)
{
  return run_cmd(host, card, {10, uint32_t(card->rca) << 16, SDMMC_RSP_R2, 1, SDMMC_TMO_CMD});
}

int sdmmc_stop_transmission(sdvex_host_t *host, sdmmc_card_t *card)
{
  return run_cmd(host, card, {12, 0, SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
}

int sdmmc_send_status(sdvex_host_t *host, sdmmc_card_t *card, uint32_t *status)
{
  sdmmc_cmd_t cmd = {};
  int rc = run_cmd(host, card, {13, uint32_t(card->rca) << 16, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD}, &cmd);
  if (cmd.error == 0 && status)
    *status = card->status;
  return rc;
}

int sdmmc_bustest_r(sdvex_host_t *host, sdmmc_card_t *card, uint8_t *buf, uint32_t len)
{
  return run(host, card, {14, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER}, buf, len, 1, false);
}

int sdmmc_go_inactive_state(sdvex_host_t *host, sdmmc_card_t *card)
{
  return run_cmd(host, card, {15, uint32_t(card->rca) << 16, SDMMC_RSP_NONE, 1, SDMMC_TMO_CMD});
}

int sdmmc_set_blocklen(sdvex_host_t *host, sdmmc_card_t *card, uint32_t len)
{
  return run_cmd(host, card, {16, len, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_read_single_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, void *buf)
{
  return run(host, card, {17, address_of(card, sector), SDMMC_RSP_R1, 3, SDMMC_TMO_XFER}, buf,
             SECTOR, 1, false);
}

int sdmmc_read_multiple_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, uint32_t count,
                              void *buf)
{
  return run(host, card, {18, address_of(card, sector), SDMMC_RSP_R1, 3, SDMMC_TMO_XFER}, buf,
             SECTOR, count, false, nullptr, last_sector(card, sector, count));
}

int sdmmc_bustest_w(sdvex_host_t *host, sdmmc_card_t *card, const uint8_t *buf, uint32_t len)
{
  return run(host, card, {19, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER}, const_cast<uint8_t *>(buf), len,
             1, true);
}

int sdmmc_set_block_count(sdvex_host_t *host, sdmmc_card_t *card, uint32_t count)
{
  return run_cmd(host, card, {23, count & 0xffff, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_write_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, const void *buf)
{
  return run(host, card, {24, address_of(card, sector), SDMMC_RSP_R1, 3, SDMMC_TMO_XFER},
             const_cast<void *>(buf), SECTOR, 1, true);
}

int sdmmc_write_multiple_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, uint32_t count,
                               const void *buf)
{
  return run(host, card, {25, address_of(card, sector), SDMMC_RSP_R1, 3, SDMMC_TMO_XFER},
             const_cast<void *>(buf), SECTOR, count, true, nullptr, last_sector(card, sector, count));
}

int sdmmc_program_csd(sdvex_host_t *host, sdmmc_card_t *card, const uint8_t *csd)
{
  alignas(8) uint8_t buf[16];
  memcpy(buf, csd, sizeof buf);
  return run(host, card, {27, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER}, buf, sizeof buf, 1, true);
}

int sdmmc_set_write_prot(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  return run_cmd(host, card, {28, address_of(card, sector), SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
}

int sdmmc_clr_write_prot(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  return run_cmd(host, card, {29, address_of(card, sector), SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
}

int sdmmc_send_write_prot(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, uint32_t *bits)
{
  alignas(8) uint8_t buf[4];
  int rc = run(host, card, {30, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_XFER}, buf,
               sizeof buf, 1, false);
  if (rc == 0 && bits)
    *bits = uint32_t(buf[0]) << 24 | uint32_t(buf[1]) << 16 | uint32_t(buf[2]) << 8 | buf[3];
  return rc;
}

int sdmmc_erase_wr_blk_start(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  return run_cmd(host, card, {32, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_erase_wr_blk_end(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  return run_cmd(host, card, {33, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_erase_group_start(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  return run_cmd(host, card, {35, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_erase_group_end(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  return run_cmd(host, card, {36, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_io_rw_direct(sdvex_host_t *host, sdmmc_card_t *card, int write, int fn, int raw,
                       uint32_t addr, uint8_t in, uint8_t *out)
{
  uint32_t arg = uint32_t(write ? 1u : 0u) << 31 | uint32_t(fn & 7) << 28 | uint32_t(raw ? 1u : 0u) << 27 |
                 (addr & 0x1ffffu) << 9 | in;
  sdmmc_cmd_t cmd = {};
  int rc = run_cmd(host, card, {52, arg, SDMMC_RSP_R5, 1, SDMMC_TMO_CMD}, &cmd);
  if (rc)
    return rc;
  uint32_t r = r1_field(cmd);
  if ((r >> 8) & R5_ERRORS) {
    log_failure(host, card, SDMMC_ERR_FAILED);
    return SDMMC_ERR_FAILED;
  }
  if (out)
    *out = uint8_t(r);
  return 0;
}

int sdmmc_io_rw_extended(sdvex_host_t *host, sdmmc_card_t *card, int write, int fn, uint32_t addr,
                         int incr, void *buf, uint32_t count, uint32_t blksz, int block_mode)
{
  uint32_t arg = uint32_t(write ? 1u : 0u) << 31 | uint32_t(fn & 7) << 28 |
                 uint32_t(block_mode ? 1u : 0u) << 27 | uint32_t(incr ? 1u : 0u) << 26 |
                 (addr & 0x1ffffu) << 9 | (count & 0x1ffu);
  uint32_t size = block_mode ? blksz : count;
  uint32_t blocks = block_mode ? count : 1;
  return run(host, card, {53, arg, SDMMC_RSP_R5, 1, SDMMC_TMO_XFER}, buf, size, blocks, write != 0);
}

int sdmmc_app_cmd(sdvex_host_t *host, sdmmc_card_t *card, uint16_t rca)
{
  return run_cmd(host, card, {55, uint32_t(rca) << 16, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_sd_set_bus_width(sdvex_host_t *host, sdmmc_card_t *card, uint32_t width)
{
  return run_acmd(host, card, {6, width, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_sd_status(sdvex_host_t *host, sdmmc_card_t *card, uint8_t *status64)
{
  alignas(8) uint8_t buf[64];
  int rc = run_acmd(host, card, {13, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER}, buf, sizeof buf);
  if (rc == 0)
    memcpy(status64, buf, sizeof buf);
  return rc;
}

int sdmmc_sd_num_wr_blocks(sdvex_host_t *host, sdmmc_card_t *card, uint32_t *blocks)
{
  alignas(8) uint8_t buf[4];
  int rc = run_acmd(host, card, {22, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER}, buf, sizeof buf);
  if (rc == 0 && blocks)
    *blocks = uint32_t(buf[0]) << 24 | uint32_t(buf[1]) << 16 | uint32_t(buf[2]) << 8 | buf[3];
  return rc;
}

int sdmmc_sd_set_wr_blk_erase_count(sdvex_host_t *host, sdmmc_card_t *card, uint32_t count)
{
  return run_acmd(host, card, {23, count & 0x7fffff, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_sd_send_op_cond(sdvex_host_t *host, sdmmc_card_t *card, uint32_t ocr, uint32_t *rocr)
{
  sdmmc_cmd_t cmd = {};
  int rc = run_acmd(host, card, {41, ocr, SDMMC_RSP_R3, 1, SDMMC_TMO_CMD}, nullptr, 0, &cmd, 0);
  if (rc == 0) {
    card->ocr = r1_field(cmd);
    if (rocr)
      *rocr = card->ocr;
  }
  return rc;
}

int sdmmc_sd_set_clr_card_detect(sdvex_host_t *host, sdmmc_card_t *card, uint32_t connect)
{
  return run_acmd(host, card, {42, connect & 1, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_sd_send_scr(sdvex_host_t *host, sdmmc_card_t *card, uint8_t *scr8)
{
  alignas(8) uint8_t buf[8];
  int rc = run_acmd(host, card, {51, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER}, buf, sizeof buf);
  if (rc == 0)
    memcpy(scr8, buf, sizeof buf);
  return rc;
}
