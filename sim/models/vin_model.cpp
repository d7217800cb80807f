// Video input block model: the register file, the reset and the status.
#include "sim/models/vin_model.h"

#include <string.h>

#include "chip/vin.h"
#include "platform/bus/bus.h"

namespace {

// Serves the block's registers from one word array through the bus callbacks rd and wr, and
// derives the capture window from it. A control write stores the word or clears the array, then
// hands the stored result to ctrl_hook. The first write of the window's end after a reset freezes
// start and end as the reference that vin_model_get_view measures later windows against, so the
// start has to be written before the end.
constexpr uint32_t CTRL = VIN_CTRL - VIN_BASE;
constexpr uint32_t STATUS = VIN_STATUS - VIN_BASE;

uint32_t regs[VIN_BLOCK_SIZE / 4];
bool reset_done;
// The first capture window after a reset: the whole view.
bool have_ref;
uint32_t ref_start, ref_end;
void (*ctrl_hook)(uint32_t);
uint32_t (*status_hook)(void);

uint32_t status_word()
{
  uint32_t state = (regs[CTRL / 4] & VIN_CTRL_ENABLE) ? VIN_STATE_RUN : VIN_STATE_IDLE;
  uint32_t pic = status_hook ? status_hook() & (VIN_STATUS_FIELD | VIN_STATUS_VSYNC) : 0;
  return state << VIN_STATUS_STATE_SHIFT | pic;
}

uint32_t rd(void *, uint32_t off)
{
  // The done bit lives in reset_done and joins the word only on a read, so ctrl_hook gets the
  // control word without it.
  if (off == CTRL)
    return regs[off / 4] | (reset_done ? VIN_CTRL_DONE : 0);
  if (off == STATUS)
    return status_word();
  return regs[off / 4];
}

void wr(void *, uint32_t off, uint32_t v)
{
  if (off == STATUS)
    return;  // read-only
  if (off == CTRL) {
    if (v & VIN_CTRL_RESET) {
      // Reset wins over the other bits of the same write: the control word becomes 0, and the hook
      // receives that 0.
      memset(regs, 0, sizeof regs);
      reset_done = true;
      have_ref = false;
    } else {
      regs[off / 4] = v & ~VIN_CTRL_DONE;
    }
    if (ctrl_hook)
      ctrl_hook(regs[off / 4]);
    return;
  }
  if (off >= VIN_REG_4C && off < VIN_REG_4C + 4 * VIN_GROUP_WORDS)
    v &= VIN_S15_MASK;
  regs[off / 4] = v;
  if (off == VIN_CAP_END && !have_ref) {
    have_ref = true;
    ref_start = regs[VIN_CAP_START / 4];
    ref_end = v;
  }
}

const bus_ops_t ops = {nullptr, nullptr, rd, nullptr, nullptr, wr};

}  // namespace

int vin_model_attach(void)
{
  vin_model_reset();
  return bus_attach(VIN_BASE, VIN_BLOCK_SIZE, &ops, nullptr, "vin");
}

void vin_model_reset(void)
{
  memset(regs, 0, sizeof regs);
  reset_done = false;
  have_ref = false;
}

void vin_model_set_hooks(void (*ctrl_written)(uint32_t ctrl), uint32_t (*picture_status)(void))
{
  ctrl_hook = ctrl_written;
  status_hook = picture_status;
}

uint32_t vin_model_peek(uint32_t off) { return off < VIN_BLOCK_SIZE ? rd(nullptr, off & ~3u) : 0; }

void vin_model_get_whole(uint32_t *w, uint32_t *h)
{
  *w = *h = 0;
  if (!have_ref)
    return;
  // Both ends are inclusive, hence the + 1: columns 10 to 649 make 640. Signed 64-bit arithmetic
  // lets an end before the start come out non-positive, which is reported as 0.
  int64_t rw = int64_t((ref_end >> 16) & VIN_CAP_X_MASK) - int64_t((ref_start >> 16) & VIN_CAP_X_MASK) + 1;
  int64_t rh = int64_t(ref_end & VIN_CAP_Y_MASK) - int64_t(ref_start & VIN_CAP_Y_MASK) + 1;
  *w = rw > 0 ? uint32_t(rw) : 0;
  *h = rh > 0 ? uint32_t(rh) : 0;
}

int vin_model_get_view(vin_model_view_t *out)
{
  *out = {0, 0, 65536, 65536};
  if (!have_ref)
    return 0;
  auto x = [](uint32_t w) { return int64_t((w >> 16) & VIN_CAP_X_MASK); };
  auto y = [](uint32_t w) { return int64_t(w & VIN_CAP_Y_MASK); };
  int64_t rw = x(ref_end) - x(ref_start) + 1, rh = y(ref_end) - y(ref_start) + 1;
  uint32_t s = regs[VIN_CAP_START / 4], e = regs[VIN_CAP_END / 4];
  // With a whole view of columns 0 to 639 and a window of 160 to 479, cx is 160 and cw is 320,
  // giving x = 16384 and w = 32768.
  int64_t cx = x(s) - x(ref_start), cy = y(s) - y(ref_start), cw = x(e) - x(s) + 1, ch = y(e) - y(s) + 1;
  // A window outside the whole view, or none, shows the whole view.
  if (rw <= 0 || rh <= 0 || cx < 0 || cy < 0 || cw <= 0 || ch <= 0 || cx + cw > rw || cy + ch > rh)
    return 0;
  *out = {uint32_t(cx * 65536 / rw), uint32_t(cy * 65536 / rh), uint32_t(cw * 65536 / rw),
          uint32_t(ch * 65536 / rh)};
  return 0;
}
