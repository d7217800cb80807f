// The frame loop on virtual time: VIN pictures, the encode step and its
// publication 2 ms later, the DSP's own timer, the result queue and the
// mode switch.
#include <cstring>

#include "chip/dsp.h"
#include "sim/dsp/dsp_internal.h"
#include "sim/models/intc_model.h"

namespace dspsim {

namespace {

constexpr vtime_t OUT_DELAY = 2 * VTIME_MS;
constexpr uint64_t AUDIO_CLOCK_HZ = 12288000;  // the audio master clock's default

vtime_t vin_time(uint32_t k) { return st.vin_t0 + vtime_t(uint64_t(k) * VTIME_S * st.vin_den / st.vin_num); }

vtime_t vin_period() { return vtime_t(VTIME_S * st.vin_den / st.vin_num); }

// Period of the DSP's own timer: timer_scaler ms in timer mode (0: the VIN
// period; 1-4 count as 5), else one 30000/1001 frame.
vtime_t own_period()
{
  if (st.timer_mode) {
    if (st.timer_scaler == 0)
      return vin_period();
    return vtime_t(st.timer_scaler < 5 ? 5 : st.timer_scaler) * VTIME_MS;
  }
  return vtime_t(VTIME_S * 1001 / 30000);
}

bool vin_flows()
{
  return st.preproc && !st.fault.vin_loss && st.vin_enabled && st.op_mode == 0 && st.power == POWER_RUNNING;
}

void vin_picture(void *)
{
  if (!vin_flows())
    return;
  st.vin_field = !st.vin_field;
  st.n_vin++;
  intc_set_line(DSP_IRQ_VIN, 1);
  intc_set_line(DSP_IRQ_VIN, 0);
  uint32_t k = st.vin_k++;
  if (st.no_delay_area) {
    if (uint8_t *p = dram_at(st.no_delay_area + MOTION_REC_OFFSET, MOTION_REC_SIZE)) {
      // The motion engine runs while the stabiliser's no-delay bit is on.
      if (st.no_delay_mask & 0x2)
        motion_record(k, p);
      uint32_t c;
      memcpy(&c, p + 4, 4);
      c++;
      memcpy(p + 4, &c, 4);
    }
  }
  uint32_t factor = st.pre.vdsp_int_factor ? st.pre.vdsp_int_factor : 1;
  if (k % factor == 0) {
    st.pts_value = uint32_t(vcpu_now() / 1000 * AUDIO_CLOCK_HZ / 1000000);
    if (!st.timer_mode)
      frame_step();
  }
  vcpu_event_at(&st.ev_vin, vin_time(st.vin_k));
}

}  // namespace

void mode_switch()
{
  const uint8_t *p = dram_at(DSP_INIT_BLOCK_ADDR, sizeof(dsp_wire_init_t));
  uint32_t mode;
  memcpy(&mode, p + offsetof(dsp_wire_init_t, operation_mode), 4);
  end_runs();
  vcpu_event_cancel(&st.ev_vin);
  vcpu_event_cancel(&st.ev_step);
  st.op_mode = mode > 1 ? 0 : mode;
  st.init.operation_mode = st.op_mode;
  st.preproc = false;
  st.timer_mode = false;
  st.enc_op_mode = 0;
  run_default_list();
  st.first_msg = true;
  schedule_own_timer();
}

bool switch_after_publish = false;

void vin_rate(uint32_t code, uint32_t &num, uint32_t &den)
{
  if (code == 0) {
    num = 30000, den = 1001;
  } else if (code == 1) {
    num = 60000, den = 1001;
  } else if (code >= 120 && code <= 300) {
    num = code * 1000, den = 1001;
  } else {
    num = code, den = 1;
  }
}

// VIN pictures start (again) from now at the rate of the last 0x3001.
void start_vin()
{
  uint32_t code = st.pre.vin_frame_rate | uint32_t(st.pre.vin_frame_rate_ext) << 7;
  vin_rate(code, st.vin_num, st.vin_den);
  st.vin_k = 0;
  st.vin_t0 = vcpu_now() + vin_period();
  vcpu_event_at(&st.ev_vin, st.vin_t0);
  if (!st.timer_mode)
    vcpu_event_cancel(&st.ev_step);
}

// In encode mode before VIN flows, and in timer mode, the DSP steps on its
// own timer.
void schedule_own_timer()
{
  if (st.power != POWER_RUNNING || st.op_mode != 0) {
    vcpu_event_cancel(&st.ev_step);
    return;
  }
  if (st.preproc && !st.timer_mode) {
    vcpu_event_cancel(&st.ev_step);
    if (!st.ev_vin.pending && vin_flows()) {
      // After a pause of the input (a resume, the input enabled again) the
      // pictures start from now, not with the ones missed meanwhile.
      if (vin_time(st.vin_k) < vcpu_now())
        start_vin();
      else
        vcpu_event_at(&st.ev_vin, vin_time(st.vin_k));
    }
    return;
  }
  vcpu_event_after(&st.ev_step, own_period());
}

void pulse_vdsp()
{
  st.n_vdsp++;
  intc_set_line(DSP_IRQ_VDSP, 0);
  intc_set_line(DSP_IRQ_VDSP, 1);
}

// One encode-mode frame: commands, pipeline and encoding now; bits,
// descriptors, message and VDSP at +2 ms.
void frame_step()
{
  bool own = !st.preproc || st.timer_mode;
  if (own) {
    st.pts_value = uint32_t(vcpu_now() / 1000 * AUDIO_CLOCK_HZ / 1000000);
    schedule_own_timer();
  }
  if (st.power != POWER_RUNNING || st.op_mode != 0 || st.fault.hang)
    return;
  if (st.out_pending) {  // the previous output is late (slow-encode): it goes first
    vcpu_event_cancel(&st.ev_out);
    publish(nullptr);
  }
  bool was_preproc = st.preproc;
  intake();
  if (st.switching) {
    st.switching = false;
    if (!st.fault.no_switch)
      switch_after_publish = true;
  }
  if (st.fault.timer_unasked && st.enc_op_mode != 6) {
    st.fault.timer_unasked = false;
    encode_abort();
    st.timer_mode = true;
    st.enc_op_mode = 6;
    st.enc_state = 0;
  }
  if (!was_preproc && st.preproc)
    start_vin();
  if ((!st.preproc || st.timer_mode) != own)
    schedule_own_timer();
  encode_frame();
  jpeg_frame();
  raw_frame();
  st.out_pending = true;
  vcpu_event_after(&st.ev_out, OUT_DELAY + vtime_t(st.fault.slow_encode_ms) * VTIME_MS);
}

void publish(void *)
{
  st.out_pending = false;
  write_pictures();
  if (!st.silent) {
    dsp_wire_enc_msg_t m;
    enc_message(m);
    write_message(&m);
    pulse_vdsp();
  }
  st.frame_number++;
  if (switch_after_publish) {
    switch_after_publish = false;
    mode_switch();
  }
}

// Writes the next message of the result queue (at the base for the first of
// a mode) with its header.
void write_message(const void *msg)
{
  if (st.first_msg) {
    st.first_msg = false;
    st.q_index = 0;
  }
  uint8_t m[DSP_WIRE_MSG_SIZE];
  memcpy(m, msg, sizeof m);
  uint32_t hdr[3] = {st.op_mode, st.msg_number++, st.frame_number};
  memcpy(m, hdr, sizeof hdr);
  uint8_t *q = dram_at(st.init.result_queue_ptr + st.q_index * DSP_WIRE_MSG_SIZE, DSP_WIRE_MSG_SIZE);
  if (q)
    memcpy(q, m, sizeof m);
  st.q_index = (st.q_index + 1) % DSP_WIRE_MSG_COUNT;
  st.n_msgs++;
}

void dsp_frame_init()
{
  switch_after_publish = false;
  vcpu_event_init(&st.ev_vin, metered<vin_picture>, nullptr);
}

}  // namespace dspsim
