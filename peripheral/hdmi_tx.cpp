// The on-chip HDMI transmitter's driver "VEXA": its record in the HDMI
// registry, the hot-plug poll, power-up, start with the sink check (E-EDID
// read and parse), the sink's output capabilities and shutdown.
#include <string.h>

#include "chip/hdmi.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "peripheral/hdmi.h"
#include "peripheral/hdmi_cec.h"
#include "peripheral/hmi.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_reg.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

// Drives the transmitter through one static state record that the registered device entry points
// to. A cyclic handler watches the status register and posts plug and unplug events, while
// hdmi_start does the slow work in a task: power-up, sink check, then the capability mask built
// from the slots. The flag started and state.edid_status together decide whether a start reads the
// sink again or answers from the last result. Shutdown resets both, so the next start begins
// afresh.
constexpr uint32_t POLL_MS = 30;
constexpr uint32_t PLUG_THRESHOLD = 30;
constexpr uint32_t HDMI_PLUGGED = 0x0012000au;
constexpr uint32_t HDMI_UNPLUGGED = 0x0012000bu;
constexpr int STATUS_READS = 5;
constexpr uint32_t PLUG_COUNT = 3;

hdmi_state_t state;
uint32_t started;
uint32_t poll_created;

// The hot-plug poll's own counters and the state it reported.
struct {
  // The threshold is the number of equal samples in a row that is needed before a change is
  // reported. It is 30 while unplugged and 1 while plugged.
  uint32_t prev, count, threshold;
  bool plugged;
} hpd = {0, 0, PLUG_THRESHOLD, false};

// The sink check's plug counter and last hot-plug reading.
struct {
  // Both values survive from one check to the next, so after a successful check a cable that
  // stayed in is accepted on the first read.
  uint32_t count;
  bool prev_high;
} plug;

uint32_t rd(uint32_t off) { return readl(HDMI_BASE + off); }
void wr(uint32_t off, uint32_t v) { writel(HDMI_BASE + off, v); }
void set_bits(uint32_t off, uint32_t bits) { wr(off, rd(off) | bits); }
void clear_bits(uint32_t off, uint32_t bits) { wr(off, rd(off) & ~bits); }

int op_init(hdmi_dev_t *, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

// Stores the value, cut to 8 bits, as the format of output channel 0. Without that channel the
// call does nothing and still returns 0.
int op_set_selector(hdmi_dev_t *, uint32_t v)
{
  vout_mode_info_t *info = vout_get_channel(0);
  if (info)
    info->format = uint8_t(v);
  return 0;
}

int op_hpd_level(hdmi_dev_t *) { return (rd(HDMI_STATUS) & HDMI_STATUS_HPD) ? 1 : 0; }

const char *cable_text(uint32_t c)
{
  switch (c) {
  case 1: return "Cable plug-in_check EDID";
  case 2: return "Cable plug-in check";
  case 3: return "Cable plug-in HDMI output";
  case 4: return "Cable plug-in DVI output";
  case 0x10: return "Cable unplug";
  case 0x11: return "Cable plug-in check EDID corrupted";
  case 0x12: return "Cable plug-in HDMI out RX No Power";
  case 0x13: return "Cable plug-in DVI out RX No Power";
  default: return "Unknown Cable status";
  }
}

const char *edid_text(uint32_t e)
{
  switch (e) {
  case 0: return "EDID no error";
  case 8: return "EDID bad header";
  case 9: return "EDID-861B ver not support";
  case 0xa: return "EDID CRC error 1st block";
  case 0xb: return "CRC error extension block";
  case 0xc: return "No 861B extension";
  case 0xd: return "No HDMI signature";
  case 0xe: return "Block map error";
  case 0xf: return "CRC CEA-861 extension error";
  case 0x10: return "EDID read corrupted";
  case 0x11: return "EDID Checksum error";
  case 0xff: return "EDID unknown";
  default: return "Unknown EDID error code";
  }
}

// Besides switching the hardware off, this resets both pieces of state that hdmi_start looks at.
// It overwrites edid_status, so a caller that needs the reason has to save it first.
void shutdown_steps()
{
  printk("Vexa HDMI shutdown");
  clear_bits(HDMI_OUT_STAGE, HDMI_OUT_STAGE_BITS);
  clear_bits(HDMI_CTRL, HDMI_CTRL_TX_ON);
  clear_bits(HDMI_CLK_ENABLE, HDMI_CLK_ON);
  started = 0;
  state.edid_status = EDID_NOT_READ;
}

}  // namespace

hdmi_state_t *hdmi_get_state(void) { return &state; }

// Maps a VIC to its bit in the capability mask, with one bit shared by related formats: VIC 2, 3,
// 14 and 15 all give bit 2. VICs without a bit, such as 1, give 0 and so add nothing when ORed in.
uint32_t hdmi_vic_capability(uint32_t vic)
{
  switch (vic) {
  case 16: return 1u << 0;
  case 4: return 1u << 1;
  case 2:
  case 3:
  case 14:
  case 15: return 1u << 2;
  case 5: return 1u << 3;
  case 17:
  case 18:
  case 29:
  case 30: return 1u << 4;
  case 19: return 1u << 7;
  case 20: return 1u << 8;
  case 31: return 1u << 9;
  case 32: return 1u << 10;
  case 33: return 1u << 11;
  case 34: return 1u << 12;
  default:
    if (vic >= 6 && vic <= 13)
      return 1u << 5;
    if (vic >= 21 && vic <= 28)
      return 1u << 6;
    return 0;
  }
}

void hdmi_hpd_poll(intptr_t)
{
  uint32_t sample = rd(HDMI_STATUS) & (HDMI_STATUS_HPD | HDMI_STATUS_RXSENSE);
  // A changed sample restarts the count. From unplugged, the first new sample sets it to 0 and 30
  // equal ones must follow, so a plug is reported about 30 x 30 = 900 ms later.
  hpd.count = sample == hpd.prev ? hpd.count + 1 : 0;
  if (hpd.count == hpd.threshold) {
    // Plugging needs both hot-plug and receiver sense, while unplugging needs only hot-plug to be
    // gone. The plugged flag keeps a steady level from posting its event again.
    if (sample == (HDMI_STATUS_HPD | HDMI_STATUS_RXSENSE) && !hpd.plugged) {
      (void)hmi_post_event(HDMI_PLUGGED);
      hpd.plugged = true;
      hpd.threshold = 1;
    } else if (!(rd(HDMI_STATUS) & HDMI_STATUS_HPD) && hpd.plugged) {
      (void)hmi_post_event(HDMI_UNPLUGGED);
      hpd.plugged = false;
      hpd.threshold = PLUG_THRESHOLD;
    }
    // Counting starts over even when nothing was posted, otherwise the count would pass the
    // threshold and the equality test would not be met again while the level holds.
    hpd.count = 0;
  }
  hpd.prev = sample;
}

int hdmi_onchip_register(void)
{
  hdmi_dev_t d{};
  strcpy(d.name, "VEXA");
  d.init = op_init;
  d.config = hdmi_config;
  d.audio_setup = hdmi_audio_setup;
  d.shutdown = hdmi_shutdown;
  d.test_output = hdmi_test_pattern;
  d.set_value = op_set_selector;
  d.start_output = hdmi_start;
  d.edid_dump = hdmi_edid_read_block;
  d.set_csc = hdmi_set_csc;
  d.hpd_level = op_hpd_level;
  d.state = reinterpret_cast<uint8_t *>(&state);
  d.audio_info = reinterpret_cast<uint8_t *>(&state.audio_info);
  // Registering again must not create a second poll. The flag is set only on success, so a failed
  // creation is tried again at the next registration.
  if (!poll_created) {
    T_CCYC cc = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(hdmi_hpd_poll), RELTIM(POLL_MS), RELTIM(POLL_MS)};
    ER_ID id = acre_cyc(&cc);
    if (id > 0)
      poll_created = 1;
    else
      printk("HDMI hot-plug poll not started (%d)", int(id));
  }
  clear_bits(HDMI_CLK_ENABLE, HDMI_CLK_ON);
  clear_bits(HDMI_OUT_STAGE, HDMI_OUT_STAGE_BITS);
  cec_register(&d);
  set_bits(HDMI_INT_ENABLE, HDMI_INT_CEC);
  (void)irq_enable_handler(HDMI_IRQ, cec_isr);
  int rc = hdmi_register_device(0, &d);
  state.edid_status = EDID_NOT_READ;
  return rc;
}

// Restarts the transmitter from a stopped clock and leaves it on timing entry 0 with video input
// off. It sleeps for over 100 ms in total, so it must be called from a task.
int hdmi_power_up(void)
{
  rct_set_hdmi_clk_src(0);
  clear_bits(HDMI_CTRL, HDMI_CTRL_TX_ON);
  (void)dly_tsk(100);
  set_bits(HDMI_CLK_ENABLE, HDMI_CLK_ON);
  // The enable bit is read back, and a clock that did not start ends the power-up before the reset
  // and video registers are touched.
  if (!(rd(HDMI_CLK_ENABLE) & HDMI_CLK_ON)) {
    printk("HDMI clock isn't ON after enable it.");
    return -1;
  }
  wr(HDMI_SOFT_RESET, 0);
  (void)dly_tsk(10);
  wr(HDMI_SOFT_RESET, 1);
  hdmi_video_setup(0, 0);
  return 0;
}

// Programs the output for the cable status. Other states than HDMI and DVI, such as DVI without
// receiver sense, leave the registers as they are.
void hdmi_apply_sink_mode(hdmi_state_t *s)
{
  if (s->cable_status == HDMI_CABLE_HDMI) {
    set_bits(HDMI_CTRL, HDMI_CTRL_HDMI);
    hdmi_video_setup(s->cur_format, 1);
  } else if (s->cable_status == HDMI_CABLE_DVI) {
    // Clears the HDMI mode bit that hdmi_power_up set through hdmi_video_setup. That function
    // would set it again, so the DVI path programs only the timing and the video input.
    wr(HDMI_CTRL, 0);
    (void)hdmi_set_video_timing(s->cur_format);
    set_bits(HDMI_VIDEO_IN, 1);
  }
}

// Selects the timing entry and determines the sink type. A known good EDID is reused and an
// earlier error falls back to DVI; only EDID_NOT_READ leads to the full check. The result is 0 for
// an HDMI sink alone, so a DVI sink gives -1 even when its EDID parsed well.
int hdmi_check_sink(hdmi_state_t *s, uint32_t index)
{
  s->cur_format = uint16_t(index);
  if (s->edid_status == EDID_OK) {
    hdmi_apply_sink_mode(s);
    return s->cable_status == HDMI_CABLE_HDMI ? 0 : -1;
  }
  if (s->edid_status != EDID_NOT_READ) {
    s->cable_status = HDMI_CABLE_DVI;
    hdmi_apply_sink_mode(s);
    return -1;
  }
  s->edid_status = EDID_OK;
  s->sink_kind = 0;
  s->cable_status = HDMI_CABLE_UNPLUGGED;
  // A first check needs all five reads high: the first only sets prev_high, the next three raise
  // the count to 3, and the fifth sets the pending state. One low read resets the count and the
  // status.
  for (int i = 0; i < STATUS_READS; i++) {
    uint32_t v = rd(HDMI_STATUS);
    printk("Status Value = %#x", unsigned(v));
    bool high = (v & HDMI_STATUS_HPD) != 0;
    if (!high) {
      s->cable_status = HDMI_CABLE_UNPLUGGED;
      plug.count = 0;
    } else if (plug.prev_high && s->cable_status == HDMI_CABLE_UNPLUGGED) {
      if (plug.count == PLUG_COUNT)
        s->cable_status = HDMI_CABLE_PENDING;
      else
        plug.count++;
    }
    plug.prev_high = high;
  }
  if (s->cable_status != HDMI_CABLE_PENDING) {
    printk("Hot plug detection failed");
    s->edid_status = EDID_NO_CABLE;
    return -1;
  }
  if (hdmi_edid_read(s) != 0) {
    printk("EDID read failed");
    s->edid_status = EDID_CHECKSUM;
    return -1;
  }
  uint32_t v = rd(HDMI_STATUS);
  if (hdmi_edid_parse(s) == 0) {
    printk("Status Value = %#x", unsigned(v));
    s->cable_status = s->sink_kind == HDMI_SINK_HDMI ? HDMI_CABLE_HDMI : HDMI_CABLE_DVI;
  } else {
    printk("EDID Error 0x%x", unsigned(s->edid_status));
    s->sink_kind = HDMI_SINK_PARSE_FAILED;
    printk("Status Value = %#x", unsigned(v));
    // Without a valid EDID the sink is treated as DVI, and the receiver sense sampled before the
    // parse decides whether the output is programmed at all.
    s->cable_status = (v & HDMI_STATUS_RXSENSE) ? HDMI_CABLE_DVI : HDMI_CABLE_DVI_NO_RX;
  }
  hdmi_apply_sink_mode(s);
  return s->sink_kind == HDMI_SINK_HDMI ? 0 : -1;
}

int hdmi_start(hdmi_dev_t *d, uint32_t, uint32_t)
{
  if (!started) {
    // Clears only the leading HDMI_STATE_CLEAR_BYTES of the record; fields behind them keep their
    // values over a restart.
    memset(&state, 0, HDMI_STATE_CLEAR_BYTES);
    state.edid_status = EDID_NOT_READ;
  } else if (state.edid_status != EDID_NOT_READ) {
    if (state.edid_status == EDID_OK) {
      cec_edid_ready();
      return 0;
    }
    return -1;
  }
  int rc = hdmi_power_up();
  // The outcome of the check, printed below even when the shutdown steps
  // have reset the status for the next start.
  uint32_t why = state.edid_status;
  if (rc == 0) {
    rc = hdmi_check_sink(&state, 0);
    why = state.edid_status;
    if (why == EDID_NO_CABLE)
      shutdown_steps();
  }
  (void)hdmi_set_csc(d, 0);
  uint32_t cap = 0;
  // Empty slots are skipped by their zero width, so the mask holds only formats that were entered.
  for (const hdmi_slot_t &s : state.slots)
    if (s.h_active)
      cap |= hdmi_vic_capability(s.vic);
  state.audio_info.video_cap = cap;
  if (rc != 0) {
    printk("HDMI EDID parsing failed!!");
    printk("hdmi cable Error code = 0x%x", unsigned(state.cable_status));
    printk("dev info error code = 0x%x", unsigned(why));
    printk("Warning message!");
    printk("%s", cable_text(state.cable_status));
    printk("%s", edid_text(why));
    if (state.edid_status == EDID_BAD_VERSION || state.edid_status == EDID_NO_EXTENSION ||
        state.edid_status == EDID_CHECKSUM) {
      // Fallback for a sink whose EDID could not be used: 0x14 is bit 2 plus bit 4, the bits of
      // VIC 2 and VIC 17, which are entered as slots below to agree with the mask.
      state.audio_info.video_cap |= 0x14;
      hdmi_add_vic(&state, 2);
      hdmi_add_vic(&state, 17);
      printk("Force set video format = 0x%.8x", unsigned(state.audio_info.video_cap));
    }
  } else {
    cec_edid_ready();
  }
  // A missing cable left the driver as after a shutdown: the next start
  // reads again.
  started = state.edid_status == EDID_NOT_READ ? 0 : 1;
  printk("Video capability = 0x%.8x", unsigned(state.audio_info.video_cap));
  return rc;
}

int hdmi_shutdown(hdmi_dev_t *)
{
  shutdown_steps();
  return 0;
}
