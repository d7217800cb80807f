// SD/MMC/SDIO protocol: the request executor with retries and recovery,
// one function per card command, response bits, error texts and time-outs.
#include <string.h>

#include "base/bitreader.h"
#include "base/byteorder.h"
#include "base/sdmmc.h"
#include "base/sector.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/sd/sd_scm.h"
#include "fio/sd/sdmmc.h"
#include "fio/sd/sdvex.h"

namespace {

// Each card command is a short description (opcode, argument, response kind, attempts, time-out
// class) that a shared runner turns into a request for the executor; afterwards the runner
// translates card status bits into a negative code and logs failures. The executor repeats the
// host's request callback and, when the data phase of a card with a known partition type keeps
// failing, initialises the card again and resumes. Responses are stored in the card record
// (address, OCR, capacity, timing), and later commands build their arguments from it, so
// identification has to come before addressed commands. The time-out tables are shared by all
// hosts and indexed by slot.
constexpr int TMO_SLOTS = 3;
constexpr uint32_t DEFAULT_CMD_MS = 1000;
constexpr uint32_t DEFAULT_XFER_MS = 5000;
constexpr int MAX_RECOVERIES = 3;

// Milliseconds per slot, read when a command record is built. A change therefore affects the next
// command, not one already running or being retried.
uint32_t cmd_timeout[TMO_SLOTS] = {DEFAULT_CMD_MS, DEFAULT_CMD_MS, DEFAULT_CMD_MS};
uint32_t xfer_timeout[TMO_SLOTS] = {DEFAULT_XFER_MS, DEFAULT_XFER_MS, DEFAULT_XFER_MS};

struct err_text {
  int code;
  const char *text;
};

// Codes -200 to -218 stand for R1 status bits 31 down to 13, in that order. status_error computes
// them, so an entry cannot be renumbered on its own.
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
  uint32_t e = status & SDMMC_R1_ERROR_BITS;
  if (!e)
    return 0;
  // Only the highest error bit is reported, and the zero test above guarantees that the loop
  // stops. With bit 22 set the result is -200 - (31 - 22) = -209, "Command not legal for the card
  // state."
  int bit = 31;
  while (!(e & (1u << bit)))
    bit--;
  return SDMMC_ERR_STATUS_BASE - (31 - bit);
}

uint32_t timeout_of(sdvex_host_t *host, sdmmc_card_t *card, int type)
{
  // A slot outside the tables borrows the time-outs of slot 0 instead of failing the command.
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
  // Held to the end of the function, so code that takes the same lock cannot see the record wiped
  // but without its slot type.
  cpu_lock_guard lock;
  uint8_t slot_type = card->slot_type;
  memset(card, 0, sizeof *card);
  card->slot_type = slot_type;
  // Zero would count as a known partition type in sdmmc_do_request. With -1, commands sent while
  // the card is being initialised cannot start a recovery of their own.
  card->part_type = -1;
  host->cur_rca = 0;
}

uint32_t data_flags(const sdmmc_card_t *card, bool write)
{
  uint32_t f = write ? SDMMC_DATA_WRITE : 0;
  // Any other width, including the 0 left by clear_card, sets no width flag.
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
  // Byte-addressed cards take sector * SECTOR_SIZE, so with 512-byte sectors sector 8 becomes
  // 4096. The product is 32 bits wide, which limits this form to the first 4 GiB.
  return card->block_addr ? sector : sector * SECTOR_SIZE;
}

// The 32 payload bits of a 48-bit response start at bit 8, above the CRC and end bit. R3 to R7
// keep their payload in the same place, so the helper serves them too.
uint32_t r1_field(const sdmmc_cmd_t &cmd) { return sdmmc_get_bits(cmd.resp, 8, 32); }

uint32_t rca_arg(const sdmmc_card_t *card) { return uint32_t(card->rca) << SDMMC_RCA_SHIFT; }

// A command as its function describes it.
struct command {
  uint32_t opcode;
  uint32_t arg;
  uint32_t kind;  // SDMMC_RSP_*
  // Total attempts, not extra ones: 1 means the command is sent once.
  uint32_t retries;
  int tmo_type;  // SDMMC_TMO_CMD or SDMMC_TMO_XFER
};

enum class dir : uint8_t { read, write };

// The data phase of a command (none when buf is null).
struct data_phase {
  void *buf = nullptr;
  uint32_t blksz = 0;
  uint32_t blocks = 0;
  dir direction = dir::read;
};

sdmmc_cmd_t make_cmd(sdvex_host_t *host, sdmmc_card_t *card, const command &c)
{
  // Zeroed first, so the response and error fields hold nothing stale before the first attempt.
  sdmmc_cmd_t cmd = {};
  cmd.opcode = c.opcode;
  cmd.arg = c.arg;
  cmd.resp_kind = c.kind;
  cmd.retries = c.retries;
  cmd.timeout_ms = timeout_of(host, card, c.tmo_type);
  return cmd;
}

sdmmc_data_t make_data(const sdmmc_card_t *card, const data_phase &d)
{
  sdmmc_data_t data = {};
  data.buf = d.buf;
  // Both access times are derived from the CSD; clear_card zeroes them until sdmmc_send_csd runs
  // again.
  data.taac_ns = card->taac_ns;
  data.nsac_clks = card->nsac_clks;
  data.blksz = d.blksz;
  data.blocks = d.blocks;
  data.flags = data_flags(card, d.direction == dir::write);
  return data;
}

// An aligned buffer in place of a caller's buffer that would make the DMA
// cross a window (an aligned block of a power-of-two size does not).
struct bounce {
  // The aligned address used for the transfer, while raw is the pointer that has to be released. A
  // null raw means no bounce buffer was taken.
  void *buf = nullptr;
  void *raw = nullptr;

  int take(const data_phase &d, uint32_t len)
  {
    // The alignment doubles until it covers the length or reaches the window size: 100 bytes get
    // 128, 512 bytes get 512. A block aligned to a power of two no smaller than itself cannot
    // straddle a window boundary.
    uint32_t align = 8;
    while (align < len && align < SDVEX_DMA_WINDOW)
      align <<= 1;
    if (get_align_buf(&buf, &raw, len, align, 1) != 0)
      return SDMMC_ERR_NOMEM;
    // Only a write needs the caller's bytes beforehand; a read fills the buffer itself.
    if (d.direction == dir::write)
      memcpy(buf, d.buf, len);
    return 0;
  }
  void give_back(const data_phase &d, uint32_t len, bool copy_out)
  {
    // Lets run call this unconditionally, whether or not a bounce buffer was needed.
    if (!raw)
      return;
    // After a failed read the caller's buffer keeps its old contents if a bounce buffer was in
    // use. The buffer is released either way.
    if (copy_out && d.direction == dir::read)
      memcpy(d.buf, buf, len);
    rel_align_buf(raw, 1);
  }
};

int send_status_raw(sdvex_host_t *host, sdmmc_card_t *card, uint32_t *status)
{
  // Goes straight to the executor instead of through run, so error bits come back as raw status
  // for check_status to merge, and nothing is logged twice.
  sdmmc_cmd_t cmd = make_cmd(host, card,
                             {SDMMC_CMD_SEND_STATUS, rca_arg(card), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
  sdmmc_req_t req = {&cmd, nullptr, nullptr};
  int rc = sdmmc_do_request(host, card, &req);
  if (rc == 0) {
    *status = r1_field(cmd);
    card->status = *status;
  }
  return rc;
}

// A multiple-block transfer that ends at the card's last sector. The card
// reads ahead past its end and reports OUT_OF_RANGE in its next status.
bool ends_at_last_sector(const sdmmc_card_t *card, const command &c, const data_phase &d)
{
  if (c.opcode != SDMMC_CMD_READ_MULTIPLE_BLOCK && c.opcode != SDMMC_CMD_WRITE_MULTIPLE_BLOCK)
    return false;
  // Brings both address forms back to a sector number, in 64 bits so that the sum cannot wrap. On
  // a card of 1000 sectors, 8 blocks from sector 992 give 992 + 8 = 1000, which is a match.
  uint64_t first = card->block_addr ? c.arg : c.arg / SECTOR_SIZE;
  return first + d.blocks == card->capacity / SECTOR_SIZE;
}

// The card status after a command: its own R1, and the status read with
// CMD13 after a failed data command or one that ended at the last sector
// (where OUT_OF_RANGE is the card reading ahead, not an error). Turns error
// bits into a code.
int check_status(sdvex_host_t *host, sdmmc_card_t *card, const command &c, const data_phase &d,
                 const sdmmc_cmd_t &cmd, int rc)
{
  // Other response kinds carry an OCR, an address or I/O flags in these bits, and reading those as
  // card status would invent errors.
  bool r1 = c.kind == SDMMC_RSP_R1 || c.kind == SDMMC_RSP_R1B;
  uint32_t status = 0;
  // Tests the command's own error rather than rc, because the response is valid even when the data
  // phase after it failed.
  if (r1 && cmd.error == 0) {
    status = r1_field(cmd);
    card->status = status;
  }
  bool to_end = ends_at_last_sector(card, c, d);
  // The R1 of a data command is sent before the data moves, so errors from the transfer show up
  // only in a later status. After a transfer to the last sector, reading the status here also
  // clears the pending OUT_OF_RANGE, which would otherwise surface in the next command.
  if (d.buf && (rc != 0 || to_end)) {
    uint32_t st = 0;
    // The bits are merged so that neither status hides the other. If CMD13 itself fails, that
    // matters only when the transfer had failed too; a good transfer to the last sector stays
    // good.
    if (send_status_raw(host, card, &st) == 0)
      status |= st;
    else if (rc != 0)
      return SDMMC_ERR_STATUS;
  }
  if (to_end) {
    status &= ~SDMMC_R1_OUT_OF_RANGE;
    card->status &= ~SDMMC_R1_OUT_OF_RANGE;
  }
  // A status error wins over the transport code because it names the cause, and it also turns a
  // transfer that looked successful into a failure.
  int se = r1 ? status_error(status) : 0;
  return se ? se : rc;
}

// One command with the pattern every command function follows: run it
// (with its data through a bounce buffer when the caller's would cross a
// DMA window), check the card status and log a failure. *out gets the
// command record.
int run(sdvex_host_t *host, sdmmc_card_t *card, const command &c, const data_phase &d = {},
        sdmmc_cmd_t *out = nullptr)
{
  sdmmc_cmd_t cmd = make_cmd(host, card, c);
  sdmmc_data_t data = make_data(card, d);
  uint32_t len = d.blksz * d.blocks;
  bounce b;
  // Only data.buf is redirected. d keeps the caller's pointer, which give_back needs as the
  // destination of the copy.
  if (d.buf && len && sdvex_dma_crosses(d.buf, len)) {
    if (b.take(d, len) != 0) {
      log_failure(host, card, SDMMC_ERR_NOMEM);
      return SDMMC_ERR_NOMEM;
    }
    data.buf = b.buf;
  }
  // The stop entry stays null, so no command run from here carries a stop command with it.
  sdmmc_req_t req = {&cmd, nullptr, d.buf ? &data : nullptr};
  int rc = sdmmc_do_request(host, card, &req);
  // Uses the transport result, before the status check: data that arrived is copied out even if
  // the card status then makes the call fail.
  b.give_back(d, len, rc == 0);
  rc = check_status(host, card, c, d, cmd, rc);
  log_failure(host, card, rc);
  // Filled on failure as well, so callers can tell a lost response from one with error bits. It
  // stays untouched when the bounce buffer could not be allocated.
  if (out)
    *out = cmd;
  return rc;
}

// CMD55 then the application command.
int run_acmd(sdvex_host_t *host, sdmmc_card_t *card, const command &c, const data_phase &d = {},
             sdmmc_cmd_t *out = nullptr)
{
  // The card treats only the very next command as an application command. The callers pass a
  // single attempt, because a repeat by the executor would not send CMD55 again.
  int rc = sdmmc_app_cmd(host, card, card->rca);
  if (rc)
    return rc;
  return run(host, card, c, d, out);
}

// A register read of len bytes into buf (a data phase of one block).
data_phase reg_read(void *buf, uint32_t len) { return {buf, len, 1, dir::read}; }

}  // namespace

// ---- Tables and helpers -------------------------------------------------------------------------

const char *sdmmc_strerror(int code)
{
  // Returns null for a code that has no entry.
  for (const err_text &e : ERRORS)
    if (e.code == code)
      return e.text;
  return nullptr;
}

int sdmmc_slot_to_scm_id(int slot)
{
  // Takes the numbering of sdmmc_card_slot; a slot beyond the three known ones has no id and gives
  // -1.
  switch (slot) {
  case 0: return SCARDMGR_SLOT_SD;
  case 1: return SCARDMGR_SLOT_SD2;
  case 2: return SCARDMGR_SLOT_SDIO;
  default: return -1;
  }
}

int sdmmc_card_slot(sdvex_host_t *host, sdmmc_card_t *card)
{
  // Interleaves two hosts: the first card of hosts 0 and 1 gets slots 0 and 1, and the second card
  // of host 0 gets slot 2. The second card of host 1 would be 3, past the tables, and uses the
  // fallbacks for unknown slots.
  return host->index + 2 * sdvex_card_index(host, card);
}

int sdmmc_set_timeout(int slot, int type, uint32_t ms)
{
  // Only slot and type are checked; ms is stored as given, including 0.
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
  // Restores the values the tables start with and drops whatever sdmmc_set_timeout stored.
  for (int i = 0; i < TMO_SLOTS; i++) {
    cmd_timeout[i] = DEFAULT_CMD_MS;
    xfer_timeout[i] = DEFAULT_XFER_MS;
  }
}

uint32_t sdmmc_get_bits(const uint32_t *resp, int start, int size)
{
  // start is the lowest bit of the field, numbered as in the response layouts, so r1_field asks
  // for start 8 and size 32.
  bitreader_t r;
  bitreader_init_units(&r, resp, 4, 4, 32);
  return bitreader_field(&r, start, size);
}

uint32_t sdmmc_get_bits_be(const uint8_t *block, int block_bytes, int start, int size)
{
  bitreader_t r;
  // A negative length becomes an empty block instead of a huge unsigned one.
  bitreader_init(&r, block, block_bytes > 0 ? uint32_t(block_bytes) : 0);
  return bitreader_field(&r, start, size);
}

// ---- Executor ------------------------------------------------------------------------------------

int sdmmc_do_request(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_req_t *req)
{
  sdmmc_cmd_t *cmd = req->cmd;
  sdmmc_data_t *data = req->data;
  // With a count of 0 the loop below would not run, and the error return would be reached without
  // a request having been made.
  if (cmd->retries == 0)
    cmd->retries = 1;
  int recoveries = 0;
  for (;;) {
    // Each recovery grants the full number of attempts again. A read with 3 attempts can thus
    // reach the host 3 * (1 + 3) = 12 times before it is given up.
    for (uint32_t left = cmd->retries; left > 0; left--) {
      // Cleared for each attempt, so a failure of the previous one cannot be mistaken for the
      // result of this one.
      cmd->error = 0;
      if (req->stop)
        req->stop->error = 0;
      if (data) {
        data->error = 0;
        data->bytes_xfered = 0;
      }
      // The outcome is read from the records right after this returns, so the callback has to
      // finish the request before it comes back.
      host->ops.request(host, card, req);
      if (cmd->error == 0 && (!data || data->error == 0))
        return 0;
    }
    // Recovery is for a command the card accepted but whose data failed. A command error is
    // returned once its attempts are used up.
    bool data_failed = data && cmd->error == 0 && data->error != 0;
    if (data_failed && card->part_type >= 0 && recoveries < MAX_RECOVERIES) {
      recoveries++;
      // Saved here because clear_card resets it to -1; it is put back only after the card has been
      // initialised successfully.
      int32_t part_type = card->part_type;
      host->ops.clock_off(host, card);
      clear_card(host, card);
      // clear_card wiped this flag along with the rest, yet the card is still in the slot.
      card->present = 1;
      host->ops.reset_lines(host);
      int rc = sdmmc_init_card(host, card, 1, 0);
      if (rc) {
        printk("sdmmc recovery...fail(%d)", rc);
        // The initialisation error replaces the original data error, and the saved partition type
        // is not restored.
        return rc;
      }
      printk("sdmmc recovery...success");
      card->part_type = part_type;
      // The same request is sent again with the address, flags and timing computed before the
      // recovery, so it relies on the card returning with the same addressing mode and bus width.
      continue;
    }
    // One of the two is nonzero here, since a clean attempt has already returned from inside the
    // loop. The command error takes precedence.
    return cmd->error ? cmd->error : data->error;
  }
}

int sdmmc_do_command(sdvex_host_t *host, sdmmc_card_t *card, sdmmc_cmd_t *cmd)
{
  // For callers that build their own command record and may reuse it. Unlike run, this path
  // neither decodes the card status nor logs a failure.
  memset(cmd->resp, 0, sizeof cmd->resp);
  sdmmc_req_t req = {cmd, nullptr, nullptr};
  return sdmmc_do_request(host, card, &req);
}

void sdmmc_reset_card(sdvex_host_t *host, sdmmc_card_t *card)
{
  // The callback receives the card record, so it runs before the record is wiped. Unlike in a
  // recovery, the present flag is left at 0 afterwards.
  host->ops.clock_off(host, card);
  clear_card(host, card);
}

// ---- Commands ------------------------------------------------------------------------------------

int sdmmc_go_idle_state(sdvex_host_t *host, sdmmc_card_t *card)
{
  // No response is expected, so a zero result does not prove that a card is there.
  return run(host, card, {SDMMC_CMD_GO_IDLE_STATE, 0, SDMMC_RSP_NONE, 1, SDMMC_TMO_CMD});
}

int sdmmc_send_op_cond(sdvex_host_t *host, sdmmc_card_t *card, uint32_t ocr, uint32_t *rocr)
{
  sdmmc_cmd_t cmd = {};
  int rc = run(host, card, {SDMMC_CMD_SEND_OP_COND, ocr, SDMMC_RSP_R3, 1, SDMMC_TMO_CMD}, {}, &cmd);
  if (rc == 0) {
    // One round only: the ready bit in the OCR is not tested, so repeating the command until the
    // card has powered up is up to the caller.
    card->ocr = r1_field(cmd);
    if (rocr)
      *rocr = card->ocr;
  }
  return rc;
}

int sdmmc_all_send_cid(sdvex_host_t *host, sdmmc_card_t *card)
{
  sdmmc_cmd_t cmd = {};
  int rc = run(host, card, {SDMMC_CMD_ALL_SEND_CID, 0, SDMMC_RSP_R2, 1, SDMMC_TMO_CMD}, {}, &cmd);
  if (rc)
    return rc;
  auto bits = [&](sdmmc_field f) { return sdmmc_get_bits(cmd.resp, f.start, f.width); };
  sdmmc_cid_t &cid = card->cid;
  // is_mmc has to be set before this call, because it selects which of the two layouts below is
  // decoded.
  memset(&cid, 0, sizeof cid);
  cid.mid = uint8_t(bits(CID_MID));
  // The name is stored with its first character in the highest bits, so each step reads 8 bits
  // lower.
  for (int i = 0; i < CID_PNM_LEN; i++)
    cid.pnm[i] = char(sdmmc_get_bits(cmd.resp, CID_PNM_TOP - 8 * i, 8));
  if (card->is_mmc) {
    cid.oid = uint16_t(bits(MMC_CID_OID));
    cid.prv = uint8_t(bits(MMC_CID_PRV));
    cid.psn = bits(MMC_CID_PSN);
    cid.month = uint8_t(bits(MMC_CID_MDT_MONTH));
    cid.year = uint8_t(bits(MMC_CID_MDT_YEAR));
  } else {
    cid.oid = uint16_t(bits(CID_OID));
    cid.prv = uint8_t(bits(CID_PRV));
    cid.psn = bits(CID_PSN);
    cid.year = uint8_t(bits(CID_MDT_YEAR));
    cid.month = uint8_t(bits(CID_MDT_MONTH));
  }
  return 0;
}

int sdmmc_send_relative_addr(sdvex_host_t *host, sdmmc_card_t *card)
{
  sdmmc_cmd_t cmd = {};
  int rc = run(host, card, {SDMMC_CMD_SEND_RELATIVE_ADDR, 0, SDMMC_RSP_R6, 1, SDMMC_TMO_CMD}, {}, &cmd);
  // The upper half of an R6 is the new address and the lower half holds status bits, which are
  // dropped: 0xB3680520 gives 0xB368.
  if (rc == 0)
    card->rca = uint16_t(r1_field(cmd) >> SDMMC_RCA_SHIFT);
  return rc;
}

int sdmmc_set_relative_addr(sdvex_host_t *host, sdmmc_card_t *card, uint16_t rca)
{
  int rc = run(
      host, card,
      {SDMMC_CMD_SET_RELATIVE_ADDR, uint32_t(rca) << SDMMC_RCA_SHIFT, SDMMC_RSP_R6, 1, SDMMC_TMO_CMD});
  // Here the host picks the address. The record changes only after the card has accepted it, so
  // later commands do not use an address the card does not know.
  if (rc == 0)
    card->rca = rca;
  return rc;
}

int sdmmc_set_dsr(sdvex_host_t *host, sdmmc_card_t *card, uint16_t dsr)
{
  return run(host, card, {SDMMC_CMD_SET_DSR, uint32_t(dsr) << 16, SDMMC_RSP_NONE, 1, SDMMC_TMO_CMD});
}

int sdmmc_io_send_op_cond(sdvex_host_t *host, sdmmc_card_t *card, uint32_t ocr, uint32_t *rocr)
{
  sdmmc_cmd_t cmd = {};
  int rc = run(host, card, {SDMMC_CMD_IO_SEND_OP_COND, ocr, SDMMC_RSP_R4, 1, SDMMC_TMO_CMD}, {}, &cmd);
  if (rc == 0) {
    uint32_t r = r1_field(cmd);
    // The record keeps only the voltage bits, while *rocr receives the whole word, including the
    // ready bit a polling caller needs.
    card->ocr = r & SDMMC_OCR_VOLTAGE_MASK;
    card->sdio_funcs = uint8_t((r >> SDIO_R4_NFUNC_SHIFT) & SDIO_R4_NFUNC_MASK);
    card->sdio_mem = (r & SDIO_R4_MEMORY) ? 1 : 0;
    if (rocr)
      *rocr = r;
  }
  return rc;
}

int sdmmc_mmc_switch(sdvex_host_t *host, sdmmc_card_t *card, uint8_t index, uint8_t value)
{
  uint32_t arg = MMC_SWITCH_ACCESS_WRITE_BYTE << MMC_SWITCH_ACCESS_SHIFT |
                 uint32_t(index) << MMC_SWITCH_INDEX_SHIFT | uint32_t(value) << MMC_SWITCH_VALUE_SHIFT;
  int rc = run(host, card, {SDMMC_CMD_SWITCH, arg, SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
  if (rc)
    return rc;
  uint32_t st = 0;
  // The card reports a refused switch in the status that follows, not in the response to the
  // switch, so a separate CMD13 is needed. That bit has no error text of its own and becomes the
  // general failure code.
  rc = sdmmc_send_status(host, card, &st);
  if (rc == 0 && (st & SDMMC_R1_SWITCH_ERROR))
    rc = SDMMC_ERR_FAILED;
  return rc;
}

int sdmmc_sd_switch(sdvex_host_t *host, sdmmc_card_t *card, int mode, uint8_t group2, uint8_t group1,
                    sdmmc_switch_status_t *st)
{
  alignas(8) uint8_t buf[SD_SWITCH_STATUS_LEN];
  // Mode 0 only asks what would happen, and any other value performs the switch. The groups not
  // named here are filled with the "keep" value, so they stay as they are.
  uint32_t arg = (mode ? SD_SWITCH_MODE_SET : 0) | SD_SWITCH_GROUPS_KEEP |
                 uint32_t(group2 & SD_SWITCH_GROUP_MASK) << SD_SWITCH_GROUP2_SHIFT |
                 (group1 & SD_SWITCH_GROUP_MASK);
  int rc = run(host, card, {SDMMC_CMD_SWITCH_FUNC, arg, SDMMC_RSP_R1, 3, SDMMC_TMO_CMD},
               reg_read(buf, sizeof buf));
  if (rc || !st)
    return rc;
  // Index 0 of the arrays is group 6, index 5 group 1.
  st->max_current = get_be16(buf + SD_SWITCH_MAX_CURRENT);
  for (int i = 0; i < 6; i++) {
    int group = 6 - i;
    st->support[i] = get_be16(buf + sd_switch_support_at(group));
    st->busy[i] = get_be16(buf + sd_switch_busy_at(group));
    // Two groups share each result byte, four bits each; the shift is applied before the mask. A
    // zero return does not mean the card switched: the caller has to compare this value with the
    // function it asked for.
    st->result[i] = uint8_t(buf[sd_switch_result_at(group)] >> sd_switch_result_shift(group) & 0xf);
  }
  return 0;
}

int sdmmc_select_card(sdvex_host_t *host, sdmmc_card_t *card)
{
  return run(host, card, {SDMMC_CMD_SELECT_CARD, rca_arg(card), SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
}

int sdmmc_deselect_card(sdvex_host_t *host, sdmmc_card_t *card)
{
  // Address 0 belongs to no card, so the selected card drops out and none answers. This is why no
  // response is expected.
  return run(host, card, {SDMMC_CMD_SELECT_CARD, 0, SDMMC_RSP_NONE, 1, SDMMC_TMO_CMD});
}

int sdmmc_send_if_cond(sdvex_host_t *host, sdmmc_card_t *card)
{
  sdmmc_cmd_t cmd = {};
  int rc = run(host, card, {SDMMC_CMD_SEND_IF_COND, SD_IF_COND_ARG, SDMMC_RSP_R7, 1, SDMMC_TMO_CMD}, {},
               &cmd);
  if (rc)
    return rc;
  // The card has to echo both the voltage range and the check pattern. A wrong echo means it
  // cannot work at this voltage or the line is unreliable, and it is reported as unusable.
  uint32_t r = r1_field(cmd);
  if ((r & SD_IF_COND_VHS_MASK) >> SD_IF_COND_VHS_SHIFT != SD_IF_COND_VHS_27_36 ||
      (r & SD_IF_COND_PATTERN_MASK) != SD_IF_COND_PATTERN) {
    log_failure(host, card, SDMMC_ERR_UNUSABLE);
    return SDMMC_ERR_UNUSABLE;
  }
  // Set only after a correct echo. A card that does not answer this command returns earlier with
  // the flag unchanged.
  card->sd_v2 = 1;
  return 0;
}

int sdmmc_send_ext_csd(sdvex_host_t *host, sdmmc_card_t *card)
{
  // Static, so the block stays off the stack, but there is only one for all hosts and cards: calls
  // must not overlap. The card's copy is replaced only after a good read.
  alignas(8) static uint8_t buf[EXT_CSD_SIZE];
  int rc = run(host, card, {SDMMC_CMD_SEND_EXT_CSD, 0, SDMMC_RSP_R1, 3, SDMMC_TMO_CMD},
               reg_read(buf, sizeof buf));
  if (rc == 0)
    memcpy(card->ext_csd, buf, sizeof buf);
  return rc;
}

int sdmmc_send_csd(sdvex_host_t *host, sdmmc_card_t *card)
{
  sdmmc_cmd_t cmd = {};
  // Needs the address from identification, and the card answers this only while it is not
  // selected.
  int rc = run(host, card, {SDMMC_CMD_SEND_CSD, rca_arg(card), SDMMC_RSP_R2, 1, SDMMC_TMO_CMD}, {}, &cmd);
  if (rc)
    return rc;
  auto bits = [&](sdmmc_field f) { return sdmmc_get_bits(cmd.resp, f.start, f.width); };
  sdmmc_csd_t &c = card->csd;
  memset(&c, 0, sizeof c);
  c.csd_structure = uint8_t(bits(CSD_STRUCTURE));
  c.spec_vers = card->is_mmc ? uint8_t(bits(CSD_SPEC_VERS)) : 0;
  c.taac = uint8_t(bits(CSD_TAAC));
  c.nsac = uint8_t(bits(CSD_NSAC));
  c.tran_speed = uint8_t(bits(CSD_TRAN_SPEED));
  c.ccc = uint16_t(bits(CSD_CCC));
  c.read_bl_len = uint8_t(bits(CSD_READ_BL_LEN));
  c.read_bl_partial = uint8_t(bits(CSD_READ_BL_PARTIAL));
  c.write_blk_misalign = uint8_t(bits(CSD_WRITE_BLK_MISALIGN));
  c.read_blk_misalign = uint8_t(bits(CSD_READ_BLK_MISALIGN));
  c.dsr_imp = uint8_t(bits(CSD_DSR_IMP));
  // The same structure code means something else on an MMC card, so the second layout applies to
  // SD cards only.
  bool v2 = !card->is_mmc && c.csd_structure == CSD_STRUCTURE_SD_V2;
  if (v2) {
    c.c_size = bits(CSD2_C_SIZE);
  } else {
    c.c_size = bits(CSD_C_SIZE);
    c.vdd_r_curr_min = uint8_t(bits(CSD_VDD_R_CURR_MIN));
    c.vdd_r_curr_max = uint8_t(bits(CSD_VDD_R_CURR_MAX));
    c.vdd_w_curr_min = uint8_t(bits(CSD_VDD_W_CURR_MIN));
    c.vdd_w_curr_max = uint8_t(bits(CSD_VDD_W_CURR_MAX));
    c.c_size_mult = uint8_t(bits(CSD_C_SIZE_MULT));
  }
  // MMC and SD use this stretch of the register differently, so only the fields of the current
  // kind are filled and the others stay 0.
  if (card->is_mmc) {
    c.erase_grp_size = uint8_t(bits(MMC_CSD_ERASE_GRP_SIZE));
    c.erase_grp_mult = uint8_t(bits(MMC_CSD_ERASE_GRP_MULT));
    c.wp_grp_size = uint8_t(bits(MMC_CSD_WP_GRP_SIZE));
  } else {
    c.erase_blk_en = uint8_t(bits(CSD_ERASE_BLK_EN));
    c.sector_size = uint8_t(bits(CSD_SECTOR_SIZE));
    c.wp_grp_size = uint8_t(bits(CSD_WP_GRP_SIZE));
  }
  c.wp_grp_enable = uint8_t(bits(CSD_WP_GRP_ENABLE));
  c.r2w_factor = uint8_t(bits(CSD_R2W_FACTOR));
  c.write_bl_len = uint8_t(bits(CSD_WRITE_BL_LEN));
  c.write_bl_partial = uint8_t(bits(CSD_WRITE_BL_PARTIAL));
  c.file_format_grp = uint8_t(bits(CSD_FILE_FORMAT_GRP));
  c.copy = uint8_t(bits(CSD_COPY));
  c.perm_write_protect = uint8_t(bits(CSD_PERM_WRITE_PROTECT));
  c.tmp_write_protect = uint8_t(bits(CSD_TMP_WRITE_PROTECT));
  c.file_format = uint8_t(bits(CSD_FILE_FORMAT));

  card->csd_v2 = v2;
  if (v2) {
    // The size field counts units less one. With 512 KiB units, a c_size of 15159 gives 15160 *
    // 524288 = 7,948,206,080 bytes. Such cards are addressed by sector, which address_of relies
    // on.
    card->capacity = (uint64_t(c.c_size) + 1) * CSD2_C_SIZE_UNIT;
    card->block_addr = 1;
  } else {
    // Widened to 64 bits before the shifts. With c_size 3751, c_size_mult 7 and read_bl_len 9 this
    // is 3752 << 9 << 9 = 983,564,288 bytes. block_addr is not touched on this path.
    card->capacity = (uint64_t(c.c_size) + 1) << (c.c_size_mult + 2) << c.read_bl_len;
  }
  auto mult = [](uint8_t code) {
    // Multipliers are held in tenths, so 2.5 is stored as 25 and the arithmetic stays in integers.
    return CSD_MULT_TENTHS[(code >> CSD_SPEED_MULT_SHIFT) & CSD_SPEED_MULT_MASK];
  };
  // The + 9 rounds up, so the card is never given less time than it states: 1 ns times 1.5 is (15
  // + 9) / 10 = 2 ns.
  card->taac_ns = (CSD_TAAC_UNIT_NS[c.taac & CSD_SPEED_UNIT_MASK] * mult(c.taac) + 9) / 10;
  card->nsac_clks = uint32_t(c.nsac) * CSD_NSAC_UNIT;
  // There is no division by ten here, so the unit table has to hold a tenth of each rate. For code
  // 0x32 that is 1,000,000 * 25 = 25 MHz.
  card->max_rate_hz = CSD_TRAN_UNIT_HZ[c.tran_speed & CSD_SPEED_UNIT_MASK] * mult(c.tran_speed);
  return 0;
}

int sdmmc_send_cid(sdvex_host_t *host, sdmmc_card_t *card)
{
  return run(host, card, {SDMMC_CMD_SEND_CID, rca_arg(card), SDMMC_RSP_R2, 1, SDMMC_TMO_CMD});
}

int sdmmc_stop_transmission(sdvex_host_t *host, sdmmc_card_t *card)
{
  return run(host, card, {SDMMC_CMD_STOP_TRANSMISSION, 0, SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
}

int sdmmc_send_status(sdvex_host_t *host, sdmmc_card_t *card, uint32_t *status)
{
  sdmmc_cmd_t cmd = {};
  int rc = run(host, card, {SDMMC_CMD_SEND_STATUS, rca_arg(card), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD}, {}, &cmd);
  // Tests the response and not rc, so the caller also gets the status when its error bits made the
  // call fail. check_status has already stored the value in the card record.
  if (cmd.error == 0 && status)
    *status = card->status;
  return rc;
}

int sdmmc_bustest_r(sdvex_host_t *host, sdmmc_card_t *card, uint8_t *buf, uint32_t len)
{
  return run(host, card, {SDMMC_CMD_BUSTEST_R, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER}, reg_read(buf, len));
}

int sdmmc_go_inactive_state(sdvex_host_t *host, sdmmc_card_t *card)
{
  // The card does not answer, and it then ignores commands until its power is cycled.
  return run(host, card, {SDMMC_CMD_GO_INACTIVE_STATE, rca_arg(card), SDMMC_RSP_NONE, 1, SDMMC_TMO_CMD});
}

int sdmmc_set_blocklen(sdvex_host_t *host, sdmmc_card_t *card, uint32_t len)
{
  return run(host, card, {SDMMC_CMD_SET_BLOCKLEN, len, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_read_single_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, void *buf)
{
  // Three attempts are harmless, as repeating a read changes nothing on the card.
  return run(host, card,
             {SDMMC_CMD_READ_SINGLE_BLOCK, address_of(card, sector), SDMMC_RSP_R1, 3, SDMMC_TMO_XFER},
             {buf, SECTOR_SIZE, 1, dir::read});
}

int sdmmc_read_multiple_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, uint32_t count,
                              void *buf)
{
  // Sends neither a block count nor a stop command itself. A range ending at the last sector gets
  // the extra status read in check_status.
  return run(host, card,
             {SDMMC_CMD_READ_MULTIPLE_BLOCK, address_of(card, sector), SDMMC_RSP_R1, 3, SDMMC_TMO_XFER},
             {buf, SECTOR_SIZE, count, dir::read});
}

int sdmmc_bustest_w(sdvex_host_t *host, sdmmc_card_t *card, const uint8_t *buf, uint32_t len)
{
  // One pointer type serves both directions in data_phase. For a write the buffer is only read, so
  // dropping const changes nothing for the caller.
  return run(host, card, {SDMMC_CMD_BUSTEST_W, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER},
             {const_cast<uint8_t *>(buf), len, 1, dir::write});
}

int sdmmc_set_block_count(sdvex_host_t *host, sdmmc_card_t *card, uint32_t count)
{
  // The field is 16 bits wide, so count must not exceed 65535; 65536 would go out as 0.
  return run(host, card, {SDMMC_CMD_SET_BLOCK_COUNT, count & 0xffff, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_write_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, const void *buf)
{
  // A repeated attempt writes the same data to the same sector, so retrying after a partial
  // failure is harmless.
  return run(host, card, {SDMMC_CMD_WRITE_BLOCK, address_of(card, sector), SDMMC_RSP_R1, 3, SDMMC_TMO_XFER},
             {const_cast<void *>(buf), SECTOR_SIZE, 1, dir::write});
}

int sdmmc_write_multiple_block(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, uint32_t count,
                               const void *buf)
{
  return run(host, card,
             {SDMMC_CMD_WRITE_MULTIPLE_BLOCK, address_of(card, sector), SDMMC_RSP_R1, 3, SDMMC_TMO_XFER},
             {const_cast<void *>(buf), SECTOR_SIZE, count, dir::write});
}

int sdmmc_program_csd(sdvex_host_t *host, sdmmc_card_t *card, const uint8_t *csd)
{
  // csd must supply 16 bytes but needs no alignment, because the transfer uses this copy.
  alignas(8) uint8_t buf[16];
  memcpy(buf, csd, sizeof buf);
  return run(host, card, {SDMMC_CMD_PROGRAM_CSD, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER},
             {buf, sizeof buf, 1, dir::write});
}

int sdmmc_set_write_prot(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  // The card protects the whole write-protect group that contains the sector, not just the sector.
  return run(host, card,
             {SDMMC_CMD_SET_WRITE_PROT, address_of(card, sector), SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
}

int sdmmc_clr_write_prot(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  return run(host, card,
             {SDMMC_CMD_CLR_WRITE_PROT, address_of(card, sector), SDMMC_RSP_R1B, 1, SDMMC_TMO_CMD});
}

int sdmmc_send_write_prot(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector, uint32_t *bits)
{
  alignas(8) uint8_t buf[4];
  int rc = run(host, card,
               {SDMMC_CMD_SEND_WRITE_PROT, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_XFER},
               reg_read(buf, sizeof buf));
  // The card sends the word most significant byte first, one bit per write-protect group, with the
  // addressed group in the lowest bit.
  if (rc == 0 && bits)
    *bits = get_be32(buf);
  return rc;
}

int sdmmc_erase_wr_blk_start(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  // Has to come before sdmmc_erase_wr_blk_end; a card that sees the erase commands out of order
  // reports a sequence error, code -203.
  return run(host, card,
             {SDMMC_CMD_ERASE_WR_BLK_START, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_erase_wr_blk_end(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  // The sector given here is the last one to be erased, not the one after it.
  return run(host, card,
             {SDMMC_CMD_ERASE_WR_BLK_END, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_erase_group_start(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  // The MMC counterpart of the SD pair above, with the same order of start before end; the card
  // works in whole erase groups.
  return run(host, card,
             {SDMMC_CMD_ERASE_GROUP_START, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_erase_group_end(sdvex_host_t *host, sdmmc_card_t *card, uint32_t sector)
{
  return run(host, card,
             {SDMMC_CMD_ERASE_GROUP_END, address_of(card, sector), SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_io_rw_direct(sdvex_host_t *host, sdmmc_card_t *card, int write, int fn, int raw, uint32_t addr,
                       uint8_t in, uint8_t *out)
{
  // The low byte carries the data to write. With raw set on a write, the card returns the register
  // as read back afterwards.
  uint32_t arg = (write ? SDIO_ARG_WRITE : 0) | (uint32_t(fn) & SDIO_ARG_FN_MASK) << SDIO_ARG_FN_SHIFT |
                 (raw ? SDIO_ARG_RAW : 0) | (addr & SDIO_ARG_ADDR_MASK) << SDIO_ARG_ADDR_SHIFT | in;
  sdmmc_cmd_t cmd = {};
  int rc = run(host, card, {SDMMC_CMD_IO_RW_DIRECT, arg, SDMMC_RSP_R5, 1, SDMMC_TMO_CMD}, {}, &cmd);
  if (rc)
    return rc;
  // check_status does not decode an R5, so the card's I/O error flags have to be tested here. On
  // an error *out is left unchanged.
  uint32_t r = r1_field(cmd);
  if ((r >> SDIO_R5_FLAGS_SHIFT) & SDIO_R5_ERRORS) {
    log_failure(host, card, SDMMC_ERR_FAILED);
    return SDMMC_ERR_FAILED;
  }
  if (out)
    *out = uint8_t(r);
  return 0;
}

int sdmmc_io_rw_extended(sdvex_host_t *host, sdmmc_card_t *card, int write, int fn, uint32_t addr, int incr,
                         void *buf, uint32_t count, uint32_t blksz, int block_mode)
{
  // count means blocks in block mode and bytes otherwise. Its field has nine bits, so in byte mode
  // 512 goes out as 0, which the card takes as 512.
  uint32_t arg = (write ? SDIO_ARG_WRITE : 0) | (uint32_t(fn) & SDIO_ARG_FN_MASK) << SDIO_ARG_FN_SHIFT |
                 (block_mode ? SDIO_ARG_BLOCK_MODE : 0) | (incr ? SDIO_ARG_INCREMENT : 0) |
                 (addr & SDIO_ARG_ADDR_MASK) << SDIO_ARG_ADDR_SHIFT | (count & SDIO_ARG_COUNT_MASK);
  // Describes the same transfer to the host: 3 blocks of 64 give size 64 and blocks 3, while 192
  // bytes in byte mode give size 192 and blocks 1.
  uint32_t size = block_mode ? blksz : count;
  uint32_t blocks = block_mode ? count : 1;
  return run(host, card, {SDMMC_CMD_IO_RW_EXTENDED, arg, SDMMC_RSP_R5, 1, SDMMC_TMO_XFER},
             {buf, size, blocks, write ? dir::write : dir::read});
}

int sdmmc_app_cmd(sdvex_host_t *host, sdmmc_card_t *card, uint16_t rca)
{
  // The address is a parameter and not taken from the record, because sdmmc_sd_send_op_cond has to
  // send 0.
  return run(host, card,
             {SDMMC_CMD_APP_CMD, uint32_t(rca) << SDMMC_RCA_SHIFT, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_sd_set_bus_width(sdvex_host_t *host, sdmmc_card_t *card, uint32_t width)
{
  // width is the card's own code (2 for four data lines), not a number of lines. card->bus_width
  // is not updated here, and data_flags keeps using the old value until the caller changes it.
  return run_acmd(host, card, {SDMMC_ACMD_SET_BUS_WIDTH, width, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_sd_status(sdvex_host_t *host, sdmmc_card_t *card, uint8_t *status64)
{
  alignas(8) uint8_t buf[64];
  int rc = run_acmd(host, card, {SDMMC_ACMD_SD_STATUS, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER},
                    reg_read(buf, sizeof buf));
  // status64 needs room for 64 bytes and is written only on success.
  if (rc == 0)
    memcpy(status64, buf, sizeof buf);
  return rc;
}

int sdmmc_sd_num_wr_blocks(sdvex_host_t *host, sdmmc_card_t *card, uint32_t *blocks)
{
  alignas(8) uint8_t buf[4];
  int rc = run_acmd(host, card, {SDMMC_ACMD_SEND_NUM_WR_BLOCKS, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER},
                    reg_read(buf, sizeof buf));
  if (rc == 0 && blocks)
    *blocks = get_be32(buf);
  return rc;
}

int sdmmc_sd_set_wr_blk_erase_count(sdvex_host_t *host, sdmmc_card_t *card, uint32_t count)
{
  // The card's field is 23 bits wide; higher bits of count are dropped.
  return run_acmd(host, card,
                  {SDMMC_ACMD_SET_WR_BLK_ERASE_COUNT, count & 0x7fffff, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_sd_send_op_cond(sdvex_host_t *host, sdmmc_card_t *card, uint32_t ocr, uint32_t *rocr)
{
  // Before identification the card has no address: CMD55 goes with 0.
  int rc = sdmmc_app_cmd(host, card, 0);
  if (rc)
    return rc;
  sdmmc_cmd_t cmd = {};
  rc = run(host, card, {SDMMC_ACMD_SD_SEND_OP_COND, ocr, SDMMC_RSP_R3, 1, SDMMC_TMO_CMD}, {}, &cmd);
  if (rc == 0) {
    card->ocr = r1_field(cmd);
    if (rocr)
      *rocr = card->ocr;
  }
  return rc;
}

int sdmmc_sd_set_clr_card_detect(sdvex_host_t *host, sdmmc_card_t *card, uint32_t connect)
{
  // Only bit 0 is sent: 1 connects the card's pull-up resistor on its detect line, 0 disconnects
  // it.
  return run_acmd(host, card, {SDMMC_ACMD_SET_CLR_CARD_DETECT, connect & 1, SDMMC_RSP_R1, 1, SDMMC_TMO_CMD});
}

int sdmmc_sd_send_scr(sdvex_host_t *host, sdmmc_card_t *card, uint8_t *scr8)
{
  alignas(8) uint8_t buf[8];
  int rc = run_acmd(host, card, {SDMMC_ACMD_SEND_SCR, 0, SDMMC_RSP_R1, 1, SDMMC_TMO_XFER},
                    reg_read(buf, sizeof buf));
  // The eight bytes are passed on raw, in the order the card sent them; decoding is left to the
  // caller.
  if (rc == 0)
    memcpy(scr8, buf, sizeof buf);
  return rc;
}
