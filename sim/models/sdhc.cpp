// SD host controller model: registers, the command and data phases on the
// virtual clock, SDMA, automatic CMD12, interrupt status and line 18.
#include "sim/models/sdhc.h"

#include <stdio.h>
#include <string.h>

#include "base/sdmmc.h"
#include "platform/bus/bus.h"
#include "platform/bus/bus_internal.h"
#include "platform/bus/dram.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"
#include "sim/models/rct/rct_model.h"
#include "sim/models/sdcard.h"
#include "sim/models/trace_ring.h"
#include "chip/rct.h"
#include "chip/sdhc.h"

namespace {

// Plays the SD host controller on the virtual clock, with all its state in one static record, h.
// Register accesses are split into fields; a write to the command register times a command event,
// which passes the command to the routed card and may start a data phase. One data event then
// drives that phase block by block, copying between the card and DRAM, through DMA pauses, the
// automatic stop and busy waits, until a status bit is raised. Commands and blocks need a running
// card clock, and wait for one when it is off. The model must be reset or attached before use,
// because that sets up the events.
constexpr uint32_t DEFAULT_BASE_HZ = 48000000u;
constexpr uint32_t CAPABILITIES = (48u << SDHC_CAP_TMCLK_SHIFT) | SDHC_CAP_TMCLK_MHZ |
                                  (48u << SDHC_CAP_BASE_SHIFT) | SDHC_CAP_HS | SDHC_CAP_SDMA | SDHC_CAP_330 |
                                  SDHC_CAP_300 | SDHC_CAP_180;
// Bounds the block buffer in h; start_data refuses larger sizes before anything is copied.
constexpr uint32_t MAX_BLOCK = 2048;
constexpr uint32_t NCR_CLOCKS = 16;     // command to response
constexpr uint16_t NIS_RW1C = 0x00ffu;  // card interrupt and error summary are read only

// The phase tells data_event what its next firing means, so it is set together with each
// scheduling of that event. P_IDLE must stay zero because a reset clears h with memset.
enum phase : uint8_t {
  P_IDLE,
  P_DATA,       // the next block is on its way
  P_DMA_PAUSE,  // stopped at an SDMA boundary
  P_STOP,       // automatic CMD12 on the command line
  P_BUSY,       // the card holds DAT0 (programming, R1b)
  P_TIMEOUT,    // no data is coming: the data time-out runs
};

// reset_all_registers clears this record with memset, so its members have to stay plain data for
// which all zero is the reset state.
struct sdhc {
  // Registers.
  uint32_t dma_addr;  // as written
  uint16_t blk_size, blk_count, xfr_mode, cmd;
  uint32_t arg;
  uint32_t resp[4];
  uint8_t host_ctl, pwr_ctl, blkgap, wakeup;
  uint16_t clk_ctl;
  uint8_t tmo;
  uint8_t resetting;  // reset bits still in progress
  uint16_t nis, eis, nis_en, eis_en, nis_sig, eis_sig;
  // Reason for a failed automatic stop; it is cleared once the last error status bit has been
  // acknowledged.
  uint16_t acmd12;
  bool clk_stable;

  // Command line.
  bool cmd_inhibit;
  bool cmd_pending;  // issued, waiting for the card clock
  bool cmd_running;
  // Data lines.
  bool dat_inhibit;
  phase ph;
  bool stalled;         // the data event came while the card clock was off
  // Compared with the routed card at each block, so a card pulled, swapped or routed away in
  // mid-transfer is noticed.
  sdcard_t *xcard;      // card of the transfer
  sdcard_t *last_card;  // card of the last transfer, which a data reset stops
  bool read, multi, auto12, cnt_en, with_data;
  uint32_t left;  // blocks still to move
  uint32_t bsize;
  // Starts as dma_addr and advances by one block at a time, while dma_addr keeps the value the
  // driver wrote.
  uint32_t cur;  // DMA position
  uint32_t boundary;
  vtime_t busy_ns;  // busy time after the last written block
  uint8_t block[MAX_BLOCK];

  vcpu_event_t ev_cmd, ev_data, ev_reset, ev_clock;
};

sdhc h;

// Commands on the wire, kept across controller resets.
struct issued_cmd {
  uint32_t index;
  uint32_t arg;
};
trace_ring<issued_cmd, SDHC_MODEL_TRACE_MAX> trace;

// ---- Clocks and routing --------------------------------------------------------------------

uint32_t card_clock()
{
  if (!(h.clk_ctl & SDHC_CLK_INT_EN) || !h.clk_stable || !(h.clk_ctl & SDHC_CLK_SD_EN))
    return 0;
  uint32_t n = h.clk_ctl >> SDHC_CLK_DIV_SHIFT;
  uint32_t base = sdhc_model_base_hz();
  return n == 0 ? base : base / (2 * n);
}

// Slot the SD pins are routed to, or -1.
int routed_slot()
{
  uint32_t sel = bus_read(SDHC_FIO_SEL, 4);
  if (((sel & SDHC_FIO_SEL_MASK) >> SDHC_FIO_SEL_SHIFT) != SDHC_FIO_SEL_SD)
    return -1;
  return (bus_read(SDHC_FIO_CTRL, 4) & SDHC_FIO_CTRL_PIN_EN) ? 1 : 0;
}

sdcard_t *routed_card()
{
  int slot = routed_slot();
  return slot < 0 ? nullptr : sdcard_in_slot(slot);
}

int bus_width() { return (h.host_ctl & SDHC_HOST_8BIT) ? 8 : (h.host_ctl & SDHC_HOST_4BIT) ? 4 : 1; }

sdcard_bus_t bus_now() { return {card_clock(), bus_width()}; }

// Returns 0 with the clock stopped, which avoids the division by zero; the events check the clock
// again when they fire.
vtime_t clocks_ns(uint64_t clocks)
{
  uint32_t clk = card_clock();
  return clk ? clocks * VTIME_S / clk : 0;
}

// The wait is 2^(13 + v) time-out clocks: 8192 for v = 0, up to 2^27 for v = 14. The value 15 is
// treated as 14.
vtime_t data_timeout_ns()
{
  uint32_t v = h.tmo & SDHC_TMO_MASK;
  if (v > 14)
    v = 14;
  return (uint64_t(1) << (13 + v)) * VTIME_S / SDHC_MODEL_TMCLK_HZ;
}

// ---- Interrupts --------------------------------------------------------------------------------

void update_irq()
{
  bool on = (h.nis & h.nis_sig & 0x7fffu) || (h.eis & h.eis_sig);
  intc_set_line(SDHC_IRQ_LINE, on ? 1 : 0);
}

// A bit whose status enable is off is dropped, not kept: enabling it later does not bring the
// event back.
void raise_nis(uint16_t bits)
{
  h.nis |= bits & h.nis_en;
  update_irq();
}

void raise_eis(uint16_t bits)
{
  h.eis |= bits & h.eis_en;
  update_irq();
}

// ---- Phases --------------------------------------------------------------------------------------

void end_data()
{
  h.ph = P_IDLE;
  h.dat_inhibit = false;
  h.stalled = false;
  h.xcard = nullptr;
  vcpu_event_cancel(&h.ev_data);
}

// The lines are released before the interrupt is raised. No automatic stop follows an error; the
// card is left as it is until the driver stops it or resets the data lines.
void data_error(uint16_t eis)
{
  end_data();
  raise_eis(eis);
}

void schedule_data(vtime_t delay) { vcpu_event_after(&h.ev_data, delay); }

// The next block (or the wait for it) of the transfer.
void next_block(vtime_t after)
{
  h.ph = P_DATA;
  sdcard_bus_t bus = bus_now();
  schedule_data(after + sdcard_bus_block_time(h.xcard, h.bsize, &bus));
}

// Latches the transfer registers into h, so later writes to them do not alter a running transfer.
// Reached only after the command phase has succeeded or expected no response.
void start_data(sdcard_t *card)
{
  h.xcard = h.last_card = card;
  h.read = h.xfr_mode & SDHC_XFR_READ;
  h.multi = h.xfr_mode & SDHC_XFR_MULTI;
  h.cnt_en = h.xfr_mode & SDHC_XFR_BLKCNT;
  h.auto12 = h.multi && (h.xfr_mode & SDHC_XFR_ACMD12);
  h.bsize = h.blk_size & SDHC_BLK_SIZE_MASK;
  h.boundary = SDHC_DMA_BOUNDARY((h.blk_size & SDHC_BLK_BOUNDARY_MASK) >> SDHC_BLK_BOUNDARY_SHIFT);
  h.cur = h.dma_addr;
  // A single-block transfer ignores the count register. A multiple-block one without the count
  // enabled gets the largest count, so in practice it runs until a stop command or a reset ends
  // it.
  h.left = !h.multi ? 1 : h.cnt_en ? h.blk_count : 0xffffffffu;
  h.busy_ns = 0;
  // Without this check a block size above 2048 would overrun h.block.
  if (h.bsize == 0 || h.bsize > MAX_BLOCK) {
    data_error(SDHC_EIS_DATA_END);
    return;
  }
  if (h.left == 0) {  // block count enabled with no blocks: nothing moves
    end_data();
    raise_nis(SDHC_NIS_XFR_DONE);
    return;
  }
  next_block(0);
}

// The automatic stop comes first, its wait including the programming time of the last block.
// Otherwise a write waits out the busy time, and a read completes at once.
void finish_transfer()
{
  if (h.auto12) {
    h.ph = P_STOP;
    // Command, response and the gap between them make 48 + 48 + 16 = 112 clocks, about 4.7 us at
    // 24 MHz.
    schedule_data(h.busy_ns + clocks_ns(48 + 48 + NCR_CLOCKS));
    return;
  }
  if (!h.read && h.busy_ns) {
    h.ph = P_BUSY;
    schedule_data(h.busy_ns);
    return;
  }
  end_data();
  raise_nis(SDHC_NIS_XFR_DONE);
}

// Runs when the stop command's time on the wire is over. The stop goes only to the card that the
// transfer began with; if another or none is routed now, it counts as a time-out.
void auto_stop()
{
  sdcard_t *card = routed_card();
  trace.add({SDMMC_CMD_STOP_TRANSMISSION, 0});
  sdcard_resp_t r;
  int rc = card == h.xcard && card ? sdcard_bus_command(card, SDMMC_CMD_STOP_TRANSMISSION, 0, &r)
                                   : SDCARD_BUS_NO_RESPONSE;
  if (rc != SDCARD_BUS_OK) {
    // Set before data_error, so that the reason is readable when the interrupt arrives.
    h.acmd12 = rc == SDCARD_BUS_CRC ? SDHC_ACMD12_CRC : SDHC_ACMD12_TIMEOUT;
    data_error(SDHC_EIS_ACMD12);
    return;
  }
  // The stop's response goes to the last response register, leaving the data command's own
  // response in resp[0].
  h.resp[3] = r.bits[0];
  // Even a busy time of zero goes through P_BUSY, so transfer done is raised in one place, by
  // data_event.
  h.ph = P_BUSY;
  schedule_data(r.busy_ns);
}

// Fires at the end of whatever the phase was waiting for. In P_DATA it moves one block, then
// finishes, pauses at a DMA boundary or schedules the next block.
void data_event(void *)
{
  if (h.ph == P_TIMEOUT) {
    data_error(SDHC_EIS_DATA_TIMEOUT);
    return;
  }
  if (h.ph == P_STOP) {
    auto_stop();
    return;
  }
  if (h.ph == P_BUSY) {
    end_data();
    raise_nis(SDHC_NIS_XFR_DONE);
    return;
  }
  if (h.ph != P_DATA)
    return;
  if (card_clock() == 0) {
    h.stalled = true;  // goes on when the card clock runs again
    return;
  }
  sdcard_t *card = routed_card();
  // A missing card is not an error at once: the host sees silent data lines, so the error comes
  // after the programmed time-out.
  if (!card || card != h.xcard) {
    h.ph = P_TIMEOUT;
    schedule_data(data_timeout_ns());
    return;
  }
  sdcard_bus_t bus = bus_now();
  // Must come before the cast below, which uses the bus address directly as a pointer.
  if (!dram_contains(h.cur, h.bsize)) {
    data_error(SDHC_EIS_HOST_BUS);
    return;
  }
  uint8_t *mem = reinterpret_cast<uint8_t *>(uintptr_t(h.cur));
  if (h.read) {
    int rc = sdcard_bus_read(card, h.block, h.bsize, &bus);
    if (rc == SDCARD_BUS_NO_RESPONSE) {
      h.ph = P_TIMEOUT;
      schedule_data(data_timeout_ns());
      return;
    }
    // Copied before the result is checked, so a block with a bad CRC still lands in memory, as it
    // would with DMA running during the transfer.
    memcpy(mem, h.block, h.bsize);
    if (rc != SDCARD_BUS_OK) {
      data_error(SDHC_EIS_DATA_CRC);
      return;
    }
  } else {
    memcpy(h.block, mem, h.bsize);
    vtime_t busy = 0;
    int rc = sdcard_bus_write(card, h.block, h.bsize, &bus, &busy);
    if (rc != SDCARD_BUS_OK) {
      data_error(SDHC_EIS_DATA_CRC);
      return;
    }
    h.busy_ns = busy;
  }
  h.cur += h.bsize;
  h.left--;
  // Counts the visible register down with each good block, so after an error it shows how many
  // blocks were not completed.
  if (h.multi && h.cnt_en)
    h.blk_count--;
  // Tested before the boundary, so a transfer whose last block ends on a boundary reports only its
  // completion and no DMA interrupt.
  if (h.left == 0) {
    finish_transfer();
    return;
  }
  // With a 4096-byte boundary and 512-byte blocks from an address ending in 0xe00, the first block
  // ends at a multiple of 4096 and the transfer pauses after it. A write to the DMA address
  // register resumes it.
  if (h.cur % h.boundary == 0) {
    h.ph = P_DMA_PAUSE;
    raise_nis(SDHC_NIS_DMA);
    return;
  }
  next_block(h.read ? 0 : h.busy_ns);
}

// Fires when command and response have had their time on the wire; only now does the card receive
// the command.
void cmd_event(void *)
{
  h.cmd_running = false;
  // The clock stopped while the command was on its way. It becomes pending again, and
  // clock_changed later restarts it with its full time.
  if (card_clock() == 0) {
    h.cmd_pending = true;
    return;
  }
  uint32_t index = SDHC_CMD_INDEX(h.cmd);
  uint32_t kind = h.cmd & SDHC_CMD_RESP_MASK;
  bool data = h.cmd & SDHC_CMD_DATA;
  sdcard_t *card = routed_card();
  sdcard_resp_t r;
  memset(&r, 0, sizeof r);
  int rc = card ? sdcard_bus_command(card, index, h.arg, &r) : SDCARD_BUS_NO_RESPONSE;
  // Cleared before any interrupt is raised, so the driver can issue its next command from the
  // handler.
  h.cmd_inhibit = false;
  if (kind == SDHC_CMD_RESP_NONE) {
    if (!data)
      h.dat_inhibit = false;
    raise_nis(SDHC_NIS_CMD_DONE);
    if (data && card)
      start_data(card);
    return;
  }
  // A bad response CRC counts only if the driver asked for the check; otherwise the response is
  // accepted. A missing card ends here as a time-out, so card is not null in the data branch
  // below.
  if (rc == SDCARD_BUS_NO_RESPONSE || (rc == SDCARD_BUS_CRC && (h.cmd & SDHC_CMD_CRC))) {
    h.dat_inhibit = false;
    raise_eis(rc == SDCARD_BUS_NO_RESPONSE ? SDHC_EIS_CMD_TIMEOUT : SDHC_EIS_CMD_CRC);
    return;
  }
  if (kind == SDHC_CMD_RESP_136) {
    for (int i = 0; i < 4; i++)
      h.resp[i] = r.bits[i];
  } else {
    h.resp[0] = r.bits[0];
  }
  raise_nis(SDHC_NIS_CMD_DONE);
  if (data) {
    start_data(card);
  } else if (kind == SDHC_CMD_RESP_48_BUSY) {
    // Also ends a transfer still in progress when the driver sends its own stop command with a
    // busy response: the phase changes from data to busy, and transfer done follows.
    h.ph = P_BUSY;
    schedule_data(r.busy_ns);
  } else {
    h.dat_inhibit = false;
  }
}

// Wire time in card clocks: 64 without a response, 112 for a 48-bit one and 200 for a 136-bit one.
// At 400 kHz, 112 clocks take 280 us.
void start_cmd()
{
  h.cmd_pending = false;
  h.cmd_running = true;
  uint32_t kind = h.cmd & SDHC_CMD_RESP_MASK;
  uint64_t bits = 48 + NCR_CLOCKS + (kind == SDHC_CMD_RESP_136 ? 136 : kind ? 48 : 0);
  vcpu_event_after(&h.ev_cmd, clocks_ns(bits));
}

void issue(uint16_t value)
{
  if (h.cmd_inhibit)
    return;  // the command line is busy: the write is lost
  h.cmd = value;
  trace.add({SDHC_CMD_INDEX(value), h.arg});
  h.cmd_inhibit = true;
  // The data lines are reserved at issue, not when data starts, so the driver sees them busy
  // throughout the command phase.
  if ((value & SDHC_CMD_DATA) || (value & SDHC_CMD_RESP_MASK) == SDHC_CMD_RESP_48_BUSY)
    h.dat_inhibit = true;
  if (card_clock() == 0)
    h.cmd_pending = true;
  else
    start_cmd();
}

// The card clock may have started: go on with what waited for it.
void clock_changed()
{
  if (card_clock() == 0)
    return;
  if (h.cmd_pending)
    start_cmd();
  if (h.stalled) {
    h.stalled = false;
    next_block(0);
  }
}

void clock_event(void *)
{
  if (h.clk_ctl & SDHC_CLK_INT_EN) {
    h.clk_stable = true;
    clock_changed();
  }
}

void reset_event(void *) { h.resetting = 0; }

// Acts only if the last transfer's card is still the routed one, then forgets it, so a second
// reset does not abort it again.
void abort_card()
{
  sdcard_t *card = routed_card();
  if (h.last_card && h.last_card == card)
    sdcard_bus_abort(card);
  h.last_card = nullptr;
}

// The events live inside h, so they are cancelled before the memset and set up again after it. Bus
// power is carried over because the cards were not switched off; sdhc_model_reset clears it
// separately.
void reset_all_registers()
{
  uint8_t pwr = h.pwr_ctl;
  vcpu_event_cancel(&h.ev_cmd);
  vcpu_event_cancel(&h.ev_data);
  vcpu_event_cancel(&h.ev_clock);
  vcpu_event_cancel(&h.ev_reset);
  memset(&h, 0, sizeof h);
  h.pwr_ctl = pwr;
  vcpu_event_init(&h.ev_cmd, cmd_event, nullptr);
  vcpu_event_init(&h.ev_data, data_event, nullptr);
  vcpu_event_init(&h.ev_clock, clock_event, nullptr);
  vcpu_event_init(&h.ev_reset, reset_event, nullptr);
}

// The reset takes effect at once, but its bits read as set until reset_event clears them, which is
// what a polling driver waits for. Resetting the command line leaves a data transfer running, and
// the reverse.
void software_reset(uint8_t bits)
{
  if (bits & SDHC_RESET_ALL) {
    abort_card();
    reset_all_registers();
    update_irq();
  } else {
    if (bits & SDHC_RESET_CMD) {
      vcpu_event_cancel(&h.ev_cmd);
      h.cmd_inhibit = h.cmd_pending = h.cmd_running = false;
    }
    if (bits & SDHC_RESET_DAT) {
      abort_card();
      end_data();
      h.blkgap = 0;
    }
  }
  bits &= SDHC_RESET_ALL | SDHC_RESET_CMD | SDHC_RESET_DAT;
  if (bits) {
    // Set after the full reset above, whose memset would otherwise wipe the bits.
    h.resetting |= bits;
    vcpu_event_after(&h.ev_reset, SDHC_MODEL_RESET_NS);
  }
}

// The cards in both slots share the bus power and are told only when it goes on or off. Changing
// the voltage while power stays on does not reset them.
void set_power(uint8_t v)
{
  bool was = h.pwr_ctl & SDHC_PWR_ON;
  if (!(v & SDHC_PWR_VDD_MASK))
    v &= uint8_t(~SDHC_PWR_ON);  // no bus power without a voltage
  h.pwr_ctl = v & (SDHC_PWR_VDD_MASK | SDHC_PWR_ON);
  bool on = h.pwr_ctl & SDHC_PWR_ON;
  if (on != was)
    for (int s = 0; s < SDCARD_SLOTS; s++)
      if (sdcard_t *c = sdcard_in_slot(s))
        sdcard_bus_power(c, on);
}

void set_clock(uint16_t v)
{
  uint16_t old = h.clk_ctl;
  // The stable bit is read only: it is kept in clk_stable and merged in when the register is read.
  h.clk_ctl = v & uint16_t(~SDHC_CLK_INT_STABLE);
  bool en = h.clk_ctl & SDHC_CLK_INT_EN;
  if (!en) {
    h.clk_stable = false;
    // Only enabling the internal clock or changing the divider starts a new settling time.
    // Switching just the card clock output leaves it stable, so the clock_changed call below can
    // resume waiting work immediately.
    vcpu_event_cancel(&h.ev_clock);
  } else if (!(old & SDHC_CLK_INT_EN) || (old >> 8) != (h.clk_ctl >> 8)) {
    h.clk_stable = false;
    vcpu_event_after(&h.ev_clock, SDHC_MODEL_CLOCK_NS);
  }
  clock_changed();
}

uint32_t present_state()
{
  uint32_t ps = 0;
  if (h.cmd_inhibit)
    ps |= SDHC_PS_CMD_INHIBIT;
  if (h.dat_inhibit)
    ps |= SDHC_PS_DAT_INHIBIT | SDHC_PS_DAT_ACTIVE;
  if (h.ph == P_DATA || h.ph == P_DMA_PAUSE)
    ps |= h.read ? SDHC_PS_READ_ACTIVE : SDHC_PS_WRITE_ACTIVE;
  int slot = routed_slot();
  // With the pins routed away from SD, slot 0 is reported, so card detection there still works.
  sdcard_t *card = sdcard_in_slot(slot < 0 ? 0 : slot);
  ps |= SDHC_PS_CARD_STABLE;
  if (card)
    ps |= SDHC_PS_CARD_INSERTED | SDHC_PS_CARD_DETECT;
  bool wp = card && sdcard_write_protected(card);
  // The level bit is set when writing is allowed, and therefore also for an empty slot.
  if (!wp)
    ps |= SDHC_PS_WP_LEVEL;
  // DAT0 reads low while the card is busy: 0xe instead of 0xf.
  uint32_t dat = h.ph == P_BUSY ? 0xeu : 0xfu;
  ps |= dat << SDHC_PS_DAT_LEVEL_SHIFT | SDHC_PS_CMD_LEVEL;
  return ps;
}

// ---- Register access --------------------------------------------------------------------------

uint32_t word_at(uint32_t off)
{
  // Each word is assembled from the registers it holds, byte lanes by
  // their offsets.
  auto at = [](uint32_t reg, uint32_t v) { return v << (8 * (reg & 3u)); };
  switch (off) {
  // During a transfer the driver reads the current DMA position; once idle, it reads back the
  // address it wrote.
  case SDHC_DMA_ADDR: return h.ph == P_IDLE ? h.dma_addr : h.cur;
  case SDHC_BLK_SIZE: return at(SDHC_BLK_COUNT, h.blk_count) | at(SDHC_BLK_SIZE, h.blk_size);
  case SDHC_ARG: return h.arg;
  case SDHC_XFR_MODE: return at(SDHC_CMD, h.cmd) | at(SDHC_XFR_MODE, h.xfr_mode);
  case SDHC_RESP0: return h.resp[0];
  case SDHC_RESP1: return h.resp[1];
  case SDHC_RESP2: return h.resp[2];
  case SDHC_RESP3: return h.resp[3];
  case SDHC_PRES_STATE: return present_state();
  case SDHC_HOST_CTL:
    return at(SDHC_WAKEUP_CTL, h.wakeup) | at(SDHC_BLKGAP_CTL, h.blkgap) | at(SDHC_PWR_CTL, h.pwr_ctl) |
           at(SDHC_HOST_CTL, h.host_ctl);
  case SDHC_CLK_CTL: {
    uint16_t clk = h.clk_ctl | (h.clk_stable ? SDHC_CLK_INT_STABLE : 0);
    return at(SDHC_RESET, h.resetting) | at(SDHC_TMO_CTL, h.tmo) | at(SDHC_CLK_CTL, clk);
  }
  case SDHC_NIS: {
    // The error summary is derived here from eis and never stored, so it disappears when the last
    // error bit is cleared.
    uint16_t nis = h.nis | (h.eis ? SDHC_NIS_ERROR : 0);
    return at(SDHC_EIS, h.eis) | at(SDHC_NIS, nis);
  }
  case SDHC_NIS_EN: return at(SDHC_EIS_EN, h.eis_en) | at(SDHC_NIS_EN, h.nis_en);
  case SDHC_NIS_SIG: return at(SDHC_EIS_SIG, h.eis_sig) | at(SDHC_NIS_SIG, h.nis_sig);
  case SDHC_ACMD12_ERR: return h.acmd12;
  case SDHC_CAP: return CAPABILITIES;
  case SDHC_MAX_CURRENT: return 0x00c8c8c8u;  // 800 mA at every voltage
  case SDHC_SLOT_INT:
    return at(SDHC_VERSION, SDHC_VERSION_200) | at(SDHC_SLOT_INT, intc_get_line(SDHC_IRQ_LINE) ? 1u : 0u);
  default: return 0;
  }
}

// Shifts the wanted bytes out of the aligned word: a 16-bit read at 0x0e returns the upper half of
// the word at 0x0c. The access must not cross a word.
uint32_t reg_read(uint32_t off, int width)
{
  uint32_t w = word_at(off & ~3u) >> (8 * (off & 3));
  return width == 4 ? w : width == 2 ? (w & 0xffffu) : (w & 0xffu);
}

// A write of `value` into the bytes of mask (bit 0 = the field's byte 0).
void field_write(uint32_t field, uint32_t value, uint32_t bytes)
{
  uint32_t m = 0;
  for (int i = 0; i < 4; i++)
    if (bytes & (1u << i))
      m |= 0xffu << (8 * i);
  auto merge = [&](uint32_t cur) { return (cur & ~m) | (value & m); };
  switch (field) {
  case SDHC_DMA_ADDR:
    h.dma_addr = merge(h.dma_addr);
    // The first write of any width resumes the transfer, so the address has to be written as one
    // 32-bit access.
    if (h.ph == P_DMA_PAUSE) {  // the driver gives the next address: go on
      h.cur = h.dma_addr;
      next_block(0);
    }
    break;
  case SDHC_BLK_SIZE: h.blk_size = uint16_t(merge(h.blk_size)); break;
  case SDHC_BLK_COUNT: h.blk_count = uint16_t(merge(h.blk_count)); break;
  case SDHC_ARG: h.arg = merge(h.arg); break;
  case SDHC_XFR_MODE: h.xfr_mode = uint16_t(merge(h.xfr_mode)); break;
  case SDHC_CMD: issue(uint16_t(merge(h.cmd))); break;
  case SDHC_HOST_CTL: h.host_ctl = uint8_t(value); break;
  case SDHC_PWR_CTL: set_power(uint8_t(value)); break;
  case SDHC_BLKGAP_CTL: h.blkgap = uint8_t(value); break;
  case SDHC_WAKEUP_CTL: h.wakeup = uint8_t(value); break;
  case SDHC_CLK_CTL: set_clock(uint16_t(merge(h.clk_ctl))); break;
  case SDHC_TMO_CTL: h.tmo = uint8_t(value & SDHC_TMO_MASK); break;
  case SDHC_RESET: software_reset(uint8_t(value)); break;
  case SDHC_NIS:
    // Writing a one clears the bit; zeros leave status alone, so events not yet handled survive an
    // acknowledgement.
    h.nis &= uint16_t(~(value & m & NIS_RW1C));
    update_irq();
    break;
  case SDHC_EIS:
    h.eis &= uint16_t(~(value & m));
    if (!h.eis)
      h.acmd12 = 0;
    update_irq();
    break;
  case SDHC_NIS_EN:
    h.nis_en = uint16_t(merge(h.nis_en));
    // Disabling a status bit also drops an event already latched in it.
    h.nis &= h.nis_en;
    update_irq();
    break;
  case SDHC_EIS_EN:
    h.eis_en = uint16_t(merge(h.eis_en));
    h.eis &= h.eis_en;
    update_irq();
    break;
  case SDHC_NIS_SIG:
    h.nis_sig = uint16_t(merge(h.nis_sig));
    update_irq();
    break;
  case SDHC_EIS_SIG:
    h.eis_sig = uint16_t(merge(h.eis_sig));
    update_irq();
    break;
  default: break;
  }
}

// Describes one writable register by offset and size. Offsets not in the table below, such as the
// response registers, ignore writes.
struct field {
  uint32_t off;
  uint32_t size;
};

// Writable fields in address order; a wide write reaches them in this order
// (a 32-bit write at 0x0c sets the transfer mode, then issues the command).
constexpr field FIELDS[] = {
    {SDHC_DMA_ADDR, 4}, {SDHC_BLK_SIZE, 2}, {SDHC_BLK_COUNT, 2}, {SDHC_ARG, 4},        {SDHC_XFR_MODE, 2},
    {SDHC_CMD, 2},      {SDHC_HOST_CTL, 1}, {SDHC_PWR_CTL, 1},   {SDHC_BLKGAP_CTL, 1}, {SDHC_WAKEUP_CTL, 1},
    {SDHC_CLK_CTL, 2},  {SDHC_TMO_CTL, 1},  {SDHC_RESET, 1},     {SDHC_NIS, 2},        {SDHC_EIS, 2},
    {SDHC_NIS_EN, 2},   {SDHC_EIS_EN, 2},   {SDHC_NIS_SIG, 2},   {SDHC_EIS_SIG, 2},
};

// Cuts the write into the part that overlaps each field and shifts it to that field's byte 0. A
// 32-bit write of 0x11223344 at 0x0c gives the transfer mode 0x3344 and then the command 0x1122. A
// byte write at 0x0f reaches only the command field, with v = value << 8 and bytes = 2.
void reg_write(uint32_t off, uint32_t value, int width)
{
  for (const field &f : FIELDS) {
    uint32_t lo = f.off > off ? f.off : off;
    uint32_t hi = f.off + f.size < off + uint32_t(width) ? f.off + f.size : off + uint32_t(width);
    if (lo >= hi)
      continue;
    uint32_t v = 0, bytes = 0;
    for (uint32_t a = lo; a < hi; a++) {
      v |= ((value >> (8 * (a - off))) & 0xffu) << (8 * (a - f.off));
      bytes |= 1u << (a - f.off);
    }
    field_write(f.off, v, bytes);
  }
}

uint8_t rd8(void *, uint32_t off) { return uint8_t(reg_read(off, 1)); }
uint16_t rd16(void *, uint32_t off) { return uint16_t(reg_read(off, 2)); }
uint32_t rd32(void *, uint32_t off) { return reg_read(off, 4); }
void wr8(void *, uint32_t off, uint8_t v) { reg_write(off, v, 1); }
void wr16(void *, uint32_t off, uint16_t v) { reg_write(off, v, 2); }
void wr32(void *, uint32_t off, uint32_t v) { reg_write(off, v, 4); }

const bus_ops_t ops = {rd8, rd16, rd32, wr8, wr16, wr32};

}  // namespace

// The divider counts in half steps, hence the factor of two: a 240 MHz core with a divider of 10
// gives 48 MHz. The doubling is done in 64 bits so it cannot overflow. A zero divider or core
// clock falls back to the default.
uint32_t sdhc_model_base_hz(void)
{
  uint32_t div = rct_model_peek(RCT_SD_CLK) & RCT_DIV_MASK;
  uint32_t core = rct_model_core_hz();
  if (div == 0 || core == 0)
    return DEFAULT_BASE_HZ;
  return uint32_t(2ull * core / div);
}

uint32_t sdhc_model_card_clock(void) { return card_clock(); }

int sdhc_model_routed_slot(void) { return routed_slot(); }

// Goes further than the driver's own reset: bus power is dropped, the cards return to their
// power-on state and the command trace is emptied.
void sdhc_model_reset(void)
{
  reset_all_registers();
  h.pwr_ctl = 0;
  trace.clear();
  for (int s = 0; s < SDCARD_SLOTS; s++)
    if (sdcard_t *c = sdcard_in_slot(s))
      sdcard_bus_power(c, 0);
}

// Resets first, so that the events and registers are ready before the bus can route an access
// here. Returns the result of bus_attach.
int sdhc_model_attach(void)
{
  sdhc_model_reset();
  sdcard_wire_cd();
  update_irq();
  return bus_attach(SDHC_BASE, SDHC_SIZE, &ops, nullptr, "sdhc");
}

// Must be called after the slot's contents have changed, since it looks up the card itself. A
// transfer running on a removed card is not ended here; data_event finds the card gone and times
// out. Only slot 0 has card detect, so slot 1 raises no status.
void sdhc_model_slot_changed(int slot)
{
  sdcard_t *card = sdcard_in_slot(slot);
  if (card && (h.pwr_ctl & SDHC_PWR_ON))
    sdcard_bus_power(card, 1);
  if (slot == 0)
    raise_nis(card ? SDHC_NIS_INSERT : SDHC_NIS_REMOVE);
}

int sdhc_model_trace_count(void) { return trace.count(); }

// Returns -1 for a null pointer or when the trace has no entry i, leaving the outputs untouched.
int sdhc_model_trace_get(int i, uint32_t *index, uint32_t *arg)
{
  issued_cmd c;
  if (!index || !arg || trace.get(i, &c) != 0)
    return -1;
  *index = c.index;
  *arg = c.arg;
  return 0;
}

void sdhc_model_trace_clear(void) { trace.clear(); }
