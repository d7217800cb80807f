// The DSP's control registers, the microcode base register and the video
// input block; boot, suspend, resume and halt of the cores.
#include <cstdarg>
#include <cstring>
#include <new>

#include "chip/dsp.h"
#include "chip/vin.h"
#include "platform/bus/bus.h"
#include "platform/bus/dram.h"
#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/vin_model.h"

namespace dspsim {

state st;

void picture::resize(int nw, int nh)
{
  w = nw;
  h = nh;
  y.assign(size_t(nw) * nh, 16);
  u.assign(size_t(nw / 2) * (nh / 2), 128);
  v.assign(size_t(nw / 2) * (nh / 2), 128);
}

void picture_from_422(const uint8_t *y, uint32_t pitch, const uint8_t *uv, uint32_t cpitch, int w, int h,
                      picture &out)
{
  out.resize(w, h);
  for (int r = 0; r < h; r++)
    memcpy(&out.y[size_t(r) * size_t(w)], y + size_t(r) * pitch, size_t(w));
  for (int r = 0; r < h / 2; r++) {
    const uint8_t *line = uv + size_t(2 * r) * cpitch;
    for (int x = 0; x < w / 2; x++) {
      out.u[size_t(r) * size_t(w / 2) + size_t(x)] = line[2 * x];
      out.v[size_t(r) * size_t(w / 2) + size_t(x)] = line[2 * x + 1];
    }
  }
}

uint8_t *dram_at(uint32_t addr, uint32_t len)
{
  if (!dram_contains(addr, len))
    return nullptr;
  return reinterpret_cast<uint8_t *>(uintptr_t(addr));
}

void log(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  fputs("dsp: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

namespace {

constexpr vtime_t BOOT_DELAY = 1 * VTIME_MS;

// The DRAM the DSP may be pointed at: everything above the FIO/DMA region
// and the print rings (the application's image starts there).
constexpr uint32_t DSP_REACH_START = 0xc0100000u;

// An ARM address of a region of len bytes the DSP may use, or 0.
uint32_t reach(uint32_t phys, uint32_t len)
{
  if (phys == 0)
    return 0;
  uint32_t a = arm_addr(phys);
  if (a < DSP_REACH_START || !dram_at(a, len))
    return 0;
  return a;
}

// Reads the init block; false (and halted) when a pointer is zero or lies
// outside the DRAM the DSP may use. A refused block is reported once, until
// a good one is read.
bool read_init_block()
{
  const uint8_t *p = dram_at(DSP_INIT_BLOCK_ADDR, sizeof(dsp_wire_init_t));
  dsp_wire_init_t in;
  memcpy(&in, p, sizeof in);
  struct {
    uint32_t *ptr;
    uint32_t len;
    bool needed;
  } ptrs[] = {
      {&in.cmd_data_ptr, DSP_WIRE_CMD_AREA_SIZE, true},
      {&in.result_queue_ptr, DSP_WIRE_MSG_SIZE * DSP_WIRE_MSG_COUNT, true},
      {&in.vout_set_ptr, sizeof(dsp_wire_vout_t), true},
      {&in.default_config_ptr, 8, false},
      {&in.default_binary_data_ptr, 4, false},
      {&in.vin_shadow_registers_ptr, 8, false},
      {&in.dsp_buf_ptr, 4, false},
  };
  bool good = in.operation_mode <= 1;
  for (auto &q : ptrs) {
    if (*q.ptr == 0 && !q.needed)
      continue;
    *q.ptr = reach(*q.ptr, q.len);
    if (*q.ptr == 0)
      good = false;
  }
  if (!good) {
    if (!st.init_refused)
      log("bad init block: a pointer is zero or outside the DSP's memory, or the mode is unknown; staying idle");
    st.init_refused = true;
    return false;
  }
  st.init_refused = false;
  st.init = in;
  return true;
}

// The version words of the code image the microcode base register names.
bool version_present()
{
  uint32_t code = 0xc0000000u | ((st.dram_base_reg << 4) & 0x0ff00000u);
  const uint8_t *p = dram_at(code, DSP_UCODE_DATE_OFF + 4);
  if (!p)
    return false;
  uint32_t ver, date;
  memcpy(&ver, p + DSP_UCODE_VERSION_OFF, 4);
  memcpy(&date, p + DSP_UCODE_DATE_OFF, 4);
  return ver != 0 && date != 0 && ver != 0xffffffffu;
}

void step(void *) { frame_step(); }

void boot(void *)
{
  bool resume = st.booted;
  if (!read_init_block()) {
    st.power = POWER_HALTED;
    return;
  }
  st.power = POWER_RUNNING;
  st.op_mode = st.init.operation_mode;
  st.q_index = 0;
  st.last_seq = 0;
  st.consumed = 0;
  st.enc_op_mode = 0;
  st.enc_state = 0;
  st.dec_state = 0;
  st.timer_mode = false;
  st.first_msg = true;
  if (!resume) {
    st.blend.clear();  // a power-on holds no blending areas
    st.booted = true;
    st.n_boots++;
    if (!version_present()) {
      log("no microcode version words at the code image");
      if (st.strict)
        st.silent = true;
    }
    run_default_list();
  }
  if (st.fault.boot_silent)
    st.silent = true;
  schedule_own_timer();
}

void core_write(uint32_t off, uint32_t v, int core)
{
  if (off == 0) {
    st.core_ctrl[core] = v;
    if (v == DSP_CORE_STOP)
      stop_cores();
    else if (st.core_ctrl[0] == DSP_CORE_START && st.core_ctrl[1] == DSP_CORE_START)
      start_cores();
  } else if (off == 4) {
    st.core_halt[core] = v;
    if (v == 1) {
      stop_cores();
      st.power = POWER_HALTED;
    }
  }
}

uint32_t core0_read(void *, uint32_t off) { return off == 0 ? st.core_ctrl[0] : st.core_halt[0]; }
uint32_t core1_read(void *, uint32_t off) { return off == 0 ? st.core_ctrl[1] : st.core_halt[1]; }
void core0_write(void *, uint32_t off, uint32_t v) { core_write(off, v, 0); }
void core1_write(void *, uint32_t off, uint32_t v) { core_write(off, v, 1); }
const bus_ops_t core0_ops = {nullptr, nullptr, core0_read, nullptr, nullptr, core0_write};
const bus_ops_t core1_ops = {nullptr, nullptr, core1_read, nullptr, nullptr, core1_write};

uint32_t run_read(void *, uint32_t off) { return st.run_ctrl[off / 4]; }
void run_write(void *, uint32_t off, uint32_t v)
{
  st.run_ctrl[off / 4] = v;
  if (v == DSP_RUN_END_ALL)
    end_runs();
  if (off == DSP_RUN_CTRL_WAKE - DSP_RUN_CTRL_BASE && v == DSP_RUN_WAKE) {
    if (st.fault.hang) {
      st.fault.hang = false;
      log("woken");
    }
    // The wake-up has the command area read now: without VIN pictures no
    // frame would ever read the timer-mode command the ARM leaves there.
    if (st.power == POWER_RUNNING && st.op_mode == 0 && !st.ev_vin.pending && !st.ev_step.pending)
      vcpu_event_after(&st.ev_step, VTIME_MS / 10);
  }
}
const bus_ops_t run_ops = {nullptr, nullptr, run_read, nullptr, nullptr, run_write};

uint32_t base_read(void *, uint32_t) { return st.dram_base_reg; }
void base_write(void *, uint32_t, uint32_t v) { st.dram_base_reg = v; }
const bus_ops_t base_ops = {nullptr, nullptr, base_read, nullptr, nullptr, base_write};

// Video input block (its model): the enable bit stops and starts the
// pictures; the pictures give the status their field id and sync.
void vin_ctrl_written(uint32_t v)
{
  bool was = st.vin_enabled;
  st.vin_enabled = (v & VIN_CTRL_ENABLE) != 0;
  if (st.vin_enabled && !was && st.preproc && !st.timer_mode)
    schedule_own_timer();  // the pictures flow again
}
uint32_t vin_picture_status()
{
  bool flowing = st.vin_enabled && st.preproc && !st.fault.vin_loss && st.power == POWER_RUNNING;
  return (st.vin_field ? VIN_STATUS_FIELD : 0) | (flowing ? VIN_STATUS_VSYNC : 0);
}

// Video output control: a 0 then a 1 resets the output, which ends a stall.
uint32_t vout_ctrl = 1;
uint32_t vout_ctrl_read(void *, uint32_t) { return vout_ctrl; }
void vout_ctrl_write(void *, uint32_t, uint32_t v)
{
  if (vout_ctrl == 0 && v == 1)
    st.fault.vout_stall = false;
  vout_ctrl = v;
}
const bus_ops_t vout_ctrl_ops = {nullptr, nullptr, vout_ctrl_read, nullptr, nullptr, vout_ctrl_write};

}  // namespace

void start_cores()
{
  if (st.power == POWER_BOOTING || st.power == POWER_RUNNING)
    return;
  st.power = POWER_BOOTING;
  vcpu_event_after(&st.ev_boot, BOOT_DELAY);
  vout_start();
}

void stop_cores()
{
  vcpu_event_cancel(&st.ev_boot);
  vcpu_event_cancel(&st.ev_step);
  vcpu_event_cancel(&st.ev_vin);
  vcpu_event_cancel(&st.ev_out);
  st.out_pending = false;
  st.out_pics.clear();
  end_runs();
  if (st.power != POWER_OFF)
    st.power = POWER_SUSPENDED;
}

void end_runs()
{
  encode_abort();
  jpeg_abort();
  raw_abort();
  decode_abort();
  st.enc_state = 0;
  st.dec_state = 0;
}

}  // namespace dspsim

using namespace dspsim;

int dsp_model_attach(void)
{
  dsp_model_reset();
  vin_model_set_hooks(vin_ctrl_written, vin_picture_status);
  if (bus_attach(DSP_CORE0_CTRL, 8, &core0_ops, nullptr, "dsp0") != 0 ||
      bus_attach(DSP_CORE1_CTRL, 8, &core1_ops, nullptr, "dsp1") != 0 ||
      bus_attach(DSP_RUN_CTRL_BASE, DSP_RUN_CTRL_COUNT * 4, &run_ops, nullptr, "dsp_run") != 0 ||
      bus_attach(DSP_DRAM_BASE_REG, 4, &base_ops, nullptr, "dsp_base") != 0 || vin_model_attach() != 0 ||
      bus_attach(DSP_VOUT_CTRL, 4, &vout_ctrl_ops, nullptr, "dsp_vout_ctrl") != 0)
    return -1;
  vout_reset();
  return 0;
}

void dsp_model_reset(void)
{
  vcpu_event_cancel(&st.ev_boot);
  vcpu_event_cancel(&st.ev_step);
  vcpu_event_cancel(&st.ev_vin);
  vcpu_event_cancel(&st.ev_out);
  vcpu_event_cancel(&st.ev_vout);
  vcpu_event_cancel(&st.ev_vout_irq);
  encode_reset();  // the last pipeline picture goes with the power
  jpeg_abort();
  raw_abort();
  decode_reset();  // no decoded picture outlives a power cycle
  still_reset();
  scene_reset();
  bool strict = st.strict;
  const char *preset = st.preset;
  int threads = st.threads;
  st.~state();
  new (&st) state();
  st.strict = strict;
  st.preset = preset;
  st.threads = threads;
  vin_model_reset();
  vout_ctrl = 1;
  vcpu_event_init(&st.ev_boot, metered<boot>, nullptr);
  vcpu_event_init(&st.ev_step, metered<step>, nullptr);
  vcpu_event_init(&st.ev_out, metered<publish>, nullptr);
  vcpu_event_init(&st.ev_vout, metered<vout_tick>, nullptr);
  dsp_frame_init();
}

void dsp_model_set_strict(int on) { st.strict = on != 0; }
void dsp_model_set_threads(int n) { st.threads = n < 1 ? 1 : n; }
