// Faults of the stand-in (`dsp fault KIND [ARG]`) and its status line.
#include <cstdlib>
#include <cstring>

#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_model.h"

using namespace dspsim;

namespace {

// Turns a fault name and its argument text into fields of st.fault, which the frame loop reads as
// it steps, so most settings act at the next step or picture. The same state record feeds the
// one-line status and the accessors of dsp_test, whose fault() goes through the same parser and
// drops the error text. A missing argument counts as "on" for the switches, while the numeric
// faults need one.
bool on_off(const char *arg, bool &out)
{
  if (!arg || !strcmp(arg, "on")) {
    out = true;
    return true;
  }
  if (!strcmp(arg, "off")) {
    out = false;
    return true;
  }
  return false;
}

bool number(const char *arg, uint32_t &out)
{
  if (!arg || !*arg)
    return false;
  char *end;
  unsigned long v = strtoul(arg, &end, 0);
  // A space may end the number so that "dec-error" can parse two from one string: with "3 10" this
  // call yields 3 and the caller passes the text after the space for 10. Base 0 also takes 0x
  // values.
  if (*end && *end != ' ')
    return false;
  out = uint32_t(v);
  return true;
}

}  // namespace

int dsp_model_fault(const char *kind, const char *arg, char *err, int errlen)
{
  faults &f = st.fault;
  bool ok = true;
  if (!strcmp(kind, "vin-loss")) {
    bool was = f.vin_loss;
    ok = on_off(arg, f.vin_loss);
    // Only a real change from lost to present restarts VIN, and only once a preproc command has
    // set its rate; vin_picture stops rescheduling itself during the loss.
    if (ok && was && !f.vin_loss && st.preproc)
      start_vin();
  } else if (!strcmp(kind, "boot-silent")) {
    ok = on_off(arg, f.boot_silent);
  } else if (!strcmp(kind, "hang")) {
    ok = on_off(arg, f.hang);
  } else if (!strcmp(kind, "timer-unasked")) {
    // One-shot and without an argument: frame_step clears it when it forces timer mode.
    f.timer_unasked = true;
  } else if (!strcmp(kind, "no-switch")) {
    ok = on_off(arg, f.no_switch);
  } else if (!strcmp(kind, "slow-encode")) {
    ok = number(arg, f.slow_encode_ms);
  } else if (!strcmp(kind, "no-eos")) {
    ok = on_off(arg, f.no_eos);
  } else if (!strcmp(kind, "dec-error")) {
    const char *sp = arg ? strchr(arg, ' ') : nullptr;
    ok = number(arg, f.dec_error_code) && sp && number(sp + 1, f.dec_error_count);
  } else if (!strcmp(kind, "burst")) {
    ok = number(arg, f.burst_bytes);
  } else if (!strcmp(kind, "stall-decode")) {
    ok = on_off(arg, f.stall_decode);
  } else if (!strcmp(kind, "vout-stall")) {
    ok = on_off(arg, f.vout_stall);
  } else {
    snprintf(err, size_t(errlen), "unknown fault \"%s\"", kind);
    return -1;
  }
  if (!ok) {
    snprintf(err, size_t(errlen), "bad argument for fault %s", kind);
    return -1;
  }
  return 0;
}

void dsp_model_status(char *out, int len)
{
  // Indexed by power_t, so the order must follow that enum.
  static const char *power[] = {"off", "booting", "running", "suspended", "halted"};
  snprintf(out, size_t(len), "dsp: %s, %s mode, op mode %u, state %u, %u pictures, %u messages",
           power[st.power], st.op_mode ? "decode" : "encode", st.enc_op_mode,
           st.op_mode ? st.dec_state : st.enc_state, st.tot_h264, st.n_msgs);
}

#include "sim/dsp/dsp_test.h"

namespace dspsim {
uint64_t (*work_meter)(void);
uint64_t work_metered;
}  // namespace dspsim

namespace dsp_test {

counters get_counters() { return {st.n_vdsp, st.n_vout, st.n_vin, st.n_msgs, st.n_boots, st.cmds_total}; }
const std::vector<uint32_t> &trace() { return st.trace; }
uint32_t op_mode() { return st.op_mode; }
uint32_t enc_op_mode() { return st.enc_op_mode; }
uint32_t enc_state() { return st.enc_state; }
int fault(const char *kind, const char *arg)
{
  char err[128];
  return dsp_model_fault(kind, arg, err, sizeof err);
}
void set_meter(uint64_t (*read)(void))
{
  // A null meter makes metered<> call its callback directly, adding nothing.
  work_meter = read;
  work_metered = 0;
}
uint64_t metered_work() { return work_metered; }

}  // namespace dsp_test
