// CMA3000D01 accelerometer model: register file behind the I2C model, the
// outputs from the set acceleration and a timed knock.
#include "sim/models/cma3000_model.h"

#include <math.h>
#include <string.h>

#include <atomic>

#include "chip/cma3000.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/idc_model.h"

namespace {

// Holds an accelerometer's registers behind I2C callbacks and works out its output codes at the
// moment they are read. Bus transfers share one register pointer: a write transfer sets it, and
// data bytes in both directions advance it with wrap-around. The setters store steady values and a
// knock in atomics; axis_mg combines them against virtual time, and cma3000_model_code turns the
// sum into a register byte. Attaching resets this state before the bus can reach it.
struct sensor {
  uint8_t reg[CMA3000_REGS];
  uint8_t ptr;
  bool have_ptr;
  int reset_step;  // position in the reset sequence
};

sensor st;
std::atomic<int32_t> steady[3] = {833, 0, 0};  // X, Y, Z
std::atomic<int32_t> knock_mg{0};
std::atomic<uint64_t> knock_until{0};

constexpr int WEIGHTS[7] = CMA3000_WEIGHTS_MG;
constexpr uint8_t RESET_SEQ[3] = CMA3000_RESET_SEQ;

void power_on_regs()
{
  memset(st.reg, 0, sizeof st.reg);
  st.reg[CMA3000_WHO_AM_I] = CMA3000_ID;
  st.reg[CMA3000_REVID] = CMA3000_REV;
  st.reg[CMA3000_I2C_ADDR] = CMA3000_ADDR7;
  st.ptr = 0;
  st.have_ptr = false;
  st.reset_step = 0;
}

int32_t axis_mg(int axis)
{
  int32_t v = steady[axis].load();
  // No event ends the knock; it stops counting once virtual time reaches the deadline. A 1000 mg
  // knock adds 577 mg to each axis.
  if (vcpu_now() < knock_until.load())
    v += int32_t(lround(knock_mg.load() / sqrt(3.0)));
  return v;
}

uint8_t read_reg(uint8_t r)
{
  switch (r) {
  case CMA3000_DOUTX: return cma3000_model_code(axis_mg(0));
  case CMA3000_DOUTY: return cma3000_model_code(axis_mg(1));
  case CMA3000_DOUTZ: return cma3000_model_code(axis_mg(2));
  default: return st.reg[r % CMA3000_REGS];
  }
}

int on_start(void *, int read)
{
  if (!read)
    st.have_ptr = false;
  return 1;
}

int on_write(void *, uint8_t byte)
{
  if (!st.have_ptr) {
    st.ptr = byte % CMA3000_REGS;
    st.have_ptr = true;
    return 1;
  }
  if (st.ptr == CMA3000_RSTR) {
    // A wrong byte restarts the match but may itself be the first byte, so 02, 02, 0a, 04 still
    // resets. The pointer advances after each byte and must be brought back here for the next one.
    st.reset_step = byte == RESET_SEQ[st.reset_step] ? st.reset_step + 1 : byte == RESET_SEQ[0] ? 1 : 0;
    if (st.reset_step == 3)
      power_on_regs();
  } else if (st.ptr != CMA3000_WHO_AM_I && st.ptr != CMA3000_REVID && st.ptr != CMA3000_STATUS &&
             (st.ptr < CMA3000_DOUTX || st.ptr > CMA3000_DOUTZ)) {
    st.reg[st.ptr] = byte;
  }
  st.ptr = uint8_t((st.ptr + 1) % CMA3000_REGS);
  return 1;
}

uint8_t on_read(void *, int)
{
  uint8_t v = read_reg(st.ptr);
  st.ptr = uint8_t((st.ptr + 1) % CMA3000_REGS);
  return v;
}

const idc_dev_ops_t ops = {on_start, on_write, on_read, nullptr};

}  // namespace

extern "C" {

int cma3000_model_attach(void)
{
  cma3000_model_reset();
  return idc_model_add_device(CMA3000_I2C_CHANNEL, CMA3000_ADDR7, &ops, nullptr, "cma3000");
}

void cma3000_model_reset(void)
{
  power_on_regs();
  cma3000_model_set(833, 0, 0);
  knock_until = 0;
}

void cma3000_model_set(int32_t x_mg, int32_t y_mg, int32_t z_mg)
{
  steady[0] = x_mg;
  steady[1] = y_mg;
  steady[2] = z_mg;
}

void cma3000_model_shock(int32_t mg, uint32_t ms)
{
  // The magnitude goes first, so a reader that sees the new deadline also finds the new magnitude.
  knock_mg = mg;
  knock_until = vcpu_now() + uint64_t(ms) * VTIME_MS;
}

int32_t cma3000_model_mg(uint8_t code)
{
  bool negative = code & 0x80;
  // Two's complement magnitude: 0xff gives 1 and reads as minus the lowest weight, while 0x80
  // stays 0x80, sets none of the seven weighted bits and reads as 0.
  uint8_t m = negative ? uint8_t(-code) : code;
  int32_t sum = 0;
  for (int b = 0; b < 7; b++)
    if (m & (1u << b))
      sum += WEIGHTS[b];
  return negative ? -sum : sum;
}

uint8_t cma3000_model_code(int32_t mg)
{
  // The nearest magnitude of the 128 codes; beyond the range the largest.
  int32_t want = mg < 0 ? -mg : mg;
  int best = 0;
  for (int n = 1; n < 128; n++) {
    int32_t d = cma3000_model_mg(uint8_t(n)) - want, bd = cma3000_model_mg(uint8_t(best)) - want;
    // The strict comparison keeps the lower code on a tie.
    if ((d < 0 ? -d : d) < (bd < 0 ? -bd : bd))
      best = n;
  }
  return mg < 0 ? uint8_t(-best) : uint8_t(best);
}

uint8_t cma3000_model_reg(uint8_t reg) { return read_reg(reg % CMA3000_REGS); }

}  // extern "C"
