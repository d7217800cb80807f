// Flash I/O controller model: NAND commands, page transfers with the ECC
// engine, completion status and lines 16 and 17.
#include "sim/models/nand_ctrl.h"

#include <string.h>

#include <vector>

#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/dma_model.h"
#include "sim/models/gpio_model.h"
#include "sim/models/intc_model.h"
#include "sim/models/trace_ring.h"
#include "chip/dma.h"
#include "chip/fio.h"

namespace {

// Simulates the flash controller's registers: a command write or the go bit of the DMA register
// latches a request, and a virtual-time event carries it out later. start records the request and
// picks its delay, done hands it to the transfer or command path, and finish posts the status and
// updates the interrupt lines. Page data crosses the DMA FIFO one page at a time, with ECC added
// on programs and applied on reads. One request is in flight at a time, and a new one cancels it.
// A reset clears registers, request and trace but keeps the attached chip.
constexpr uint32_t REGS = 0x1000 / 4;

struct ctrl {
  uint32_t reg[REGS];  // every register as written; the modelled ones below
  uint32_t status;     // chip status answered by a status read
  bool busy;
  // The request in flight.
  uint8_t code;
  uint32_t addr, count, ctr;
  bool write;
  vcpu_event_t ev;
  // Completions still to be swallowed; the operation itself has already taken effect on the chip
  // by then.
  int drop;
};

ctrl c;
nand_chip_t *chip;
trace_ring<nand_ctrl_trace_t, 256> trace;

uint32_t &reg(uint32_t off) { return c.reg[off / 4]; }

void update_lines()
{
  // Both lines are derived from the status registers, so code that changes either register has to
  // call this afterwards.
  intc_set_line(FIO_IRQ, (reg(FIO_STA) & FIO_STA_NAND_DONE) ? 1 : 0);
  intc_set_line(FIO_DMA_IRQ, reg(FIO_DMA_STA) ? 1 : 0);
}

bool write_protected()
{
  gpio_model_pin_t p{};
  // A pin whose state cannot be obtained counts as protected, the same as a low level.
  return gpio_model_pin_state(FIO_GPIO_NAND_WP, &p) != 0 || p.level == 0;
}

// ---- The controller's ECC: parities over the bits by their address ----
// Line parity bit 2k+v covers the bits of the bytes whose index bit k is v;
// column parity bit 2k+v the bits whose position bit k is v. Each byte adds
// its parity to the line pairs of its index; the columns come from the XOR
// of all bytes.
uint32_t half_code(const uint8_t *d, int *parity)
{
  uint32_t lp = 0, cp = 0;
  uint8_t x = 0;
  for (uint32_t i = 0; i < 256; i++) {
    x ^= d[i];
    // A byte with an even number of ones cannot change a line parity. An odd byte at index 5 flips
    // bits 1, 2 and 5 for its low three index bits, then 6, 8, 10, 12 and 14.
    if (!__builtin_parity(d[i]))
      continue;
    for (uint32_t k = 0; k < 8; k++)
      lp ^= 1u << (2 * k + ((i >> k) & 1));
  }
  for (uint32_t j = 0; j < 8; j++)
    if ((x >> j) & 1)
      for (uint32_t k = 0; k < 3; k++)
        cp ^= 1u << (2 * k + ((j >> k) & 1));
  *parity = __builtin_parity(x);
  // Inverted parities: bytes 0-1 the line pairs, byte 2 bits 7-2 the columns.
  uint32_t b0 = ~lp & 0xff, b1 = (~lp >> 8) & 0xff, b2 = ((~cp & 0x3f) << 2) | 0x3;
  return b0 | b1 << 8 | b2 << 16;
}

uint32_t sector_code(const uint8_t *s)
{
  int pa = 0, pb = 0;
  // XORing the halves cancels their inversions and the two fixed ones in bits 16 and 17. Those
  // bits then carry the overall parity of the first and second half, which later tells which half
  // holds an error.
  uint32_t v = half_code(s, &pa) ^ half_code(s + 256, &pb);
  return (v & ~0x30000u) | uint32_t(pa) << 16 | uint32_t(pb) << 17;
}

// A 16-byte spare holds one code at bytes 6 to 8; in a larger spare each sector has its own
// 16-byte group, so sector 2's code starts at byte 40.
uint32_t ecc_pos(const nand_chip_geom_t *g, uint32_t sector) { return g->spare == 16 ? 6 : sector * 16 + 8; }

// Corrects sector s against its stored code: 0 clean or corrected, -1 not.
int correct(uint8_t *s, const uint8_t *stored)
{
  // The stored code is inverted. An erased sector has code 0 and its stored ff ff ff also inverts
  // to 0, so it needs no special case.
  uint32_t written = ~(uint32_t(stored[0]) | uint32_t(stored[1]) << 8 | uint32_t(stored[2]) << 16) & 0xffffff;
  uint32_t syn = sector_code(s) ^ written;
  if (!syn)
    return 0;
  int bits = __builtin_popcount(syn);
  if (bits == 1)
    return 0;  // the code itself took the hit
  // One wrong data bit flips one bit in each of the 11 parity pairs plus the parity of its half,
  // 12 in total. Both half bits set, or neither, cannot come from a single data bit.
  if (bits != 12 || ((syn >> 16) & 3) == 3 || ((syn >> 16) & 3) == 0)
    return -1;
  // Moves the column parities from bits 18-23 down to 16-21, so the loop can walk 11 adjacent
  // pairs.
  uint32_t pairs = (syn & 0xffff) | ((syn >> 18) & 0x3f) << 16;
  uint32_t idx = 0, col = 0;
  for (int k = 0; k < 11; k++) {
    uint32_t pr = (pairs >> (2 * k)) & 3;
    if (pr != 1 && pr != 2)
      return -1;
    // A pair of 2 means the address bit is 1, a pair of 1 means it is 0. Pairs giving idx 5 and
    // col 3 with half 1 correct bit 3 of byte 261.
    if (pr == 2) {
      if (k < 8)
        idx |= 1u << k;
      else
        col |= 1u << (k - 8);
    }
  }
  uint32_t half = (syn >> 17) & 1;
  s[half * 256 + idx] ^= uint8_t(1u << col);
  return 0;
}

// Two check bytes over the three sector-number bytes, as the spare check
// mode writes them.
void check_bytes(const uint8_t *b, uint8_t out[2])
{
  auto bit = [&](int j) { return ((b[0] ^ b[1] ^ b[2]) >> j) & 1; };
  auto par = [](uint8_t v) { return __builtin_parity(v); };
  int cb[8];
  for (int j = 0; j < 8; j++)
    cb[j] = bit(j);
  int o7 = cb[2] ^ cb[3] ^ cb[6] ^ cb[7], o6 = cb[0] ^ cb[1] ^ cb[4] ^ cb[5];
  int o5 = cb[1] ^ cb[3] ^ cb[5] ^ cb[7], o4 = cb[0] ^ cb[2] ^ cb[4] ^ cb[6];
  int o3 = par(b[2]), o2 = par(b[0]) ^ par(b[1]), o1 = par(b[1]), o0 = par(b[0]) ^ par(b[2]);
  // Three erased 0xff bytes give even parities throughout, so both check bytes come out as 0xff
  // and an erased spare keeps its look.
  out[0] = uint8_t(~(o7 << 7 | o6 << 6 | o5 << 5 | o4 << 4 | o3 << 3 | o2 << 2 | o1 << 1 | o0));
  int l0 = cb[0] ^ cb[1] ^ cb[2] ^ cb[3], l1 = cb[4] ^ cb[5] ^ cb[6] ^ cb[7];
  out[1] = uint8_t(0xfc | (!l1) << 1 | (!l0));
}

void finish(uint32_t dma_status, bool with_dma)
{
  c.busy = false;
  // A dropped completion ends the busy state but posts no status and raises no line, so a driver
  // waiting for the interrupt sees nothing.
  if (c.drop > 0) {
    c.drop--;
    return;
  }
  if (with_dma)
    reg(FIO_DMA_STA) = dma_status;
  reg(FIO_STA) |= FIO_STA_NAND_DONE;
  update_lines();
}

const nand_chip_geom_t *geom() { return chip ? nand_chip_geom(chip) : nullptr; }

uint32_t bank_bytes(const nand_chip_geom_t *g) { return g->page * g->pages_per_block * g->blocks_per_bank; }

// The bank of a request: the chip select of the control register.
uint32_t bank_of(uint32_t ctr) { return (ctr >> FIO_NAND_CTR_BANK_SHIFT) & 3; }

// Page of the whole device from a byte address inside the selected bank.
uint32_t page_of(uint32_t addr)
{
  const nand_chip_geom_t *g = geom();
  // Addresses count main bytes only. On the board's chip with chip select 0, address 0x8000 is
  // page 64, the first page of block 2.
  return bank_of(c.ctr) * g->pages_per_block * g->blocks_per_bank + addr / g->page;
}

void run_transfer()
{
  const nand_chip_geom_t *g = geom();
  bool rd_main, rd_spare;
  uint32_t ar = c.write ? (c.ctr & FIO_NAND_CTR_PG_MASK) >> 16 : (c.ctr & FIO_NAND_CTR_RD_MASK) >> 18;
  rd_main = ar & 1;
  rd_spare = ar & 2;
  bool ecc_main = (c.ctr & FIO_NAND_CTR_ECC_SPARE) == FIO_NAND_CTR_ECC_MAIN;
  bool ecc_spare = (c.ctr & FIO_NAND_CTR_ECC_SPARE) == FIO_NAND_CTR_ECC_SPARE;
  // Bytes per page that cross the FIFO: 528 for main and spare on the board's chip, so a count of
  // 1056 moves two pages.
  uint32_t unit = (rd_main ? g->page : 0) + (rd_spare ? g->spare : 0);
  if (!unit || c.count % unit) {
    finish(0, true);  // no completion bit: a malformed request
    return;
  }
  uint32_t pages = c.count / unit, first = page_of(c.addr);
  std::vector<uint8_t> m(g->page), s(g->spare), io(unit);
  uint32_t st = FIO_DMA_STA_DONE;
  uint32_t sectors = g->page / 512;
  bool prog_failed = false;
  nand_chip_set_write_protect(chip, write_protected());
  for (uint32_t p = 0; p < pages; p++) {
    if (c.write) {
      // A short FIFO transfer ends the request without the done bit; pages programmed before it
      // stay programmed.
      if (dma_model_fifo(DMA_CH_FIO, io.data(), unit, 0) != int(unit)) {
        st &= ~FIO_DMA_STA_DONE;
        break;
      }
      // Parts not supplied stay 0xff, which leaves the stored bits alone when the chip ANDs them
      // in.
      memset(m.data(), 0xff, g->page);
      memset(s.data(), 0xff, g->spare);
      if (rd_main)
        memcpy(m.data(), io.data(), g->page);
      if (rd_spare)
        memcpy(s.data(), io.data() + (rd_main ? g->page : 0), g->spare);
      // This must follow the copy of the spare data, since the generated code replaces whatever
      // was supplied at its offsets.
      if (ecc_main && rd_main)
        nand_model_put_ecc(g, m.data(), s.data());
      if (ecc_spare)
        for (uint32_t k = 0; k < sectors; k++) {
          uint8_t *chunk = s.data() + (g->spare == 16 ? 0 : k * 16);
          check_bytes(chunk + (g->spare == 16 ? 0 : 2), chunk + (g->spare == 16 ? 9 : 11));
        }
      // The spare is passed even for a main-only request, because the generated ECC lives there. A
      // failed page does not stop the ones after it.
      if (nand_chip_program(chip, first + p, rd_main ? m.data() : nullptr, s.data()) != 0)
        prog_failed = true;
    } else {
      if (nand_chip_read(chip, first + p, m.data(), s.data()) != 0) {
        st &= ~FIO_DMA_STA_DONE;
        break;
      }
      // Correction changes only the copy being delivered, not the image. An uncorrectable sector
      // sets the ECC bit, and the page is still sent.
      if (ecc_main && rd_main)
        for (uint32_t k = 0; k < sectors; k++)
          if (correct(m.data() + 512 * k, s.data() + ecc_pos(g, k)) != 0)
            st |= FIO_DMA_STA_ECC;
      if (rd_main)
        memcpy(io.data(), m.data(), g->page);
      if (rd_spare)
        memcpy(io.data() + (rd_main ? g->page : 0), s.data(), g->spare);
      if (dma_model_fifo(DMA_CH_FIO, io.data(), unit, 1) != int(unit)) {
        st &= ~FIO_DMA_STA_DONE;
        break;
      }
    }
  }
  if (prog_failed)
    st |= FIO_DMA_STA_PROG;
  c.status = FIO_NAND_STATUS_READY | (write_protected() ? 0 : FIO_NAND_STATUS_WP_OFF) |
             (prog_failed ? FIO_NAND_STATUS_FAIL : 0);
  finish(st, true);
}

void run_command()
{
  const nand_chip_geom_t *g = geom();
  uint32_t ready = FIO_NAND_STATUS_READY | (write_protected() ? 0 : FIO_NAND_STATUS_WP_OFF);
  switch (c.code) {
  case FIO_NAND_CMD_RESET: c.status = ready; break;
  case FIO_NAND_CMD_READ_ID: {
    uint32_t id = 0;
    // The address can reach past the selected bank; a position beyond the last bank reads as ID 0.
    if (g && bank_of(c.ctr) + c.addr / bank_bytes(g) < g->banks)
      id = uint32_t(g->id[0]) << 24 | uint32_t(g->id[1]) << 16 | uint32_t(g->id[2]) << 8 | g->id[3];
    reg(FIO_NAND_ID) = id;
    break;
  }
  case FIO_NAND_CMD_STATUS: break;  // the status register answers c.status
  case FIO_NAND_CMD_ERASE: {
    nand_chip_set_write_protect(chip, write_protected());
    bool ok = g && nand_chip_erase(chip, page_of(c.addr) / g->pages_per_block) == 0;
    c.status = ready | (ok ? 0 : FIO_NAND_STATUS_FAIL);
    break;
  }
  case FIO_NAND_CMD_COPYBACK: {
    nand_chip_set_write_protect(chip, write_protected());
    // Both addresses resolve through the latched chip select, while the destination register is
    // read when the command completes.
    bool ok = g && nand_chip_copyback(chip, page_of(c.addr), page_of(reg(FIO_NAND_COPY_DST))) == 0;
    c.status = ready | (ok ? 0 : FIO_NAND_STATUS_FAIL);
    break;
  }
  default: break;
  }
  finish(0, false);
}

void done(void *)
{
  if (c.code == FIO_NAND_CMD_READ || c.code == FIO_NAND_CMD_PROG) {
    // With no chip attached, a transfer still completes with a DMA status of 0, so waiting code is
    // not left hanging.
    if (!chip) {
      finish(0, true);
      return;
    }
    run_transfer();
  } else {
    run_command();
  }
}

void start(uint8_t code, uint32_t addr, uint32_t count, bool write)
{
  vcpu_event_cancel(&c.ev);
  c.busy = true;
  c.code = code;
  c.addr = addr;
  c.count = count;
  c.write = write;
  // Latched so that a later write to the control register cannot change the bank or mode of the
  // request in flight.
  c.ctr = reg(FIO_NAND_CTR);
  trace.add({code, addr, count, c.ctr});
  vtime_t t = NAND_MODEL_CMD_NS;
  const nand_chip_geom_t *g = geom();
  if (g && (code == FIO_NAND_CMD_READ || code == FIO_NAND_CMD_PROG)) {
    uint32_t per = g->page + g->spare;
    // Rounds up to whole pages and adds one: with 528-byte pages, a count of 1056 takes three page
    // times.
    vtime_t pages = (count + per - 1) / per + 1;
    t = pages * (write ? NAND_MODEL_PROG_NS : NAND_MODEL_READ_NS);
  } else if (code == FIO_NAND_CMD_ERASE) {
    t = NAND_MODEL_ERASE_NS;
  } else if (code == FIO_NAND_CMD_COPYBACK) {
    t = NAND_MODEL_READ_NS + NAND_MODEL_PROG_NS;
  }
  vcpu_event_after(&c.ev, t);
}

uint32_t ctrl_read32(void *, uint32_t off)
{
  off &= ~3u;
  // While busy the previous chip status shows through with only its ready bit removed.
  if (off == FIO_NAND_STATUS)
    return c.busy ? c.status & ~FIO_NAND_STATUS_READY : c.status;
  return reg(off);
}

void ctrl_write32(void *, uint32_t off, uint32_t v)
{
  off &= ~3u;
  switch (off) {
  case FIO_NAND_CMD:
    reg(off) = v;
    start(uint8_t(v & FIO_NAND_CMD_MASK), v & ~FIO_NAND_CMD_MASK, 0, false);
    return;
  case FIO_DMA_CTR:
    // The go bit starts a transfer and reads back clear: a driver that
    // rewrites the register for its pin selection starts nothing.
    reg(off) = v & ~FIO_DMA_GO;
    // The address register must be written before the go bit, because it is read at this moment. A
    // nonzero selection field starts nothing.
    if ((v & FIO_DMA_GO) && (v & FIO_SEL_MASK) == 0)
      start((v & FIO_DMA_WRITE) ? FIO_NAND_CMD_PROG : FIO_NAND_CMD_READ, reg(FIO_DMA_ADDR),
            v & FIO_DMA_COUNT_MASK, (v & FIO_DMA_WRITE) != 0);
    return;
  case FIO_DMA_STA:
    // The written value replaces the status, so writing 0 drops the DMA line.
    reg(off) = v;
    update_lines();
    return;
  case FIO_R150:
    reg(off) = v;
    // Writing 0 here acknowledges the completion and drops its line; another value leaves it
    // pending.
    if (v == 0)
      reg(FIO_STA) &= ~FIO_STA_NAND_DONE;
    update_lines();
    return;
  case FIO_STA: return;  // read only
  default: reg(off) = v; return;
  }
}

const bus_ops_t ctrl_ops = {nullptr, nullptr, ctrl_read32, nullptr, nullptr, ctrl_write32};

}  // namespace

extern "C" {

int nand_ctrl_model_attach(void)
{
  nand_ctrl_model_reset();
  return bus_attach(FIO_BASE, 0x1000, &ctrl_ops, nullptr, "fio");
}

void nand_ctrl_model_reset(void)
{
  // A queued event must be cancelled before the memset wipes it; before the first reset fn is null
  // and there is nothing to cancel.
  if (c.ev.fn)
    vcpu_event_cancel(&c.ev);
  memset(&c, 0, sizeof(c));
  c.status = FIO_NAND_STATUS_READY | FIO_NAND_STATUS_WP_OFF;
  vcpu_event_init(&c.ev, done, nullptr);
  trace.clear();
}

// The pointer is only borrowed: the controller neither opens nor closes the chip.
void nand_ctrl_model_set_chip(nand_chip_t *ch) { chip = ch; }
nand_chip_t *nand_ctrl_model_chip(void) { return chip; }

void nand_model_hw_ecc(const uint8_t *sector, uint8_t ecc[3])
{
  // Gives the plain code, low byte first; nand_model_put_ecc stores its complement, which is the
  // form correct expects.
  uint32_t v = sector_code(sector);
  ecc[0] = uint8_t(v);
  ecc[1] = uint8_t(v >> 8);
  ecc[2] = uint8_t(v >> 16);
}

void nand_model_put_ecc(const nand_chip_geom_t *g, const uint8_t *page, uint8_t *spare)
{
  for (uint32_t k = 0; k < g->page / 512; k++) {
    uint8_t e[3];
    nand_model_hw_ecc(page + 512 * k, e);
    for (int i = 0; i < 3; i++)
      spare[ecc_pos(g, k) + i] = uint8_t(~e[i]);
  }
}

int nand_model_correct(const nand_chip_geom_t *g, uint8_t *page, const uint8_t *spare)
{
  // A sector that cannot be corrected does not stop the loop, so the remaining sectors are still
  // repaired in place.
  int rc = 0;
  for (uint32_t k = 0; k < g->page / 512; k++)
    if (correct(page + 512 * k, spare + ecc_pos(g, k)) != 0)
      rc = -1;
  return rc;
}

void nand_ctrl_model_drop_completions(int n) { c.drop = n; }

int nand_ctrl_model_trace_count(void) { return trace.count(); }
int nand_ctrl_model_trace_get(int i, nand_ctrl_trace_t *out) { return trace.get(i, out); }
void nand_ctrl_model_trace_clear(void) { trace.clear(); }

}  // extern "C"
