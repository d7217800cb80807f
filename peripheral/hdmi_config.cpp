// Output configuration of the HDMI transmitter: the format bits of the
// video output, the colour space, the AVI and audio InfoFrames loaded into
// the packet windows, HDMI audio (clock regeneration, I2S input, channel
// status), AV mute through the general control packet, the grey-bar test
// output and the VOUT timing taken from a sink's slot.
#include <string.h>

#include "chip/hdmi.h"
#include "chip/i2s.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "peripheral/hdmi.h"
#include "peripheral/hdmi_packet.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_reg.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

uint32_t rd(uint32_t off) { return readl(HDMI_BASE + off); }
void wr(uint32_t off, uint32_t v) { writel(HDMI_BASE + off, v); }
// set_bits, clear_bits and put_field read the register and write it back in two accesses, so
// nothing else may change that register in between.
void set_bits(uint32_t off, uint32_t bits) { wr(off, rd(off) | bits); }
void clear_bits(uint32_t off, uint32_t bits) { wr(off, rd(off) & ~bits); }
// v must already be shifted into place under mask. Bits outside the mask are dropped, which lets
// copy_i2s_format pass whole I2S registers.
void put_field(uint32_t off, uint32_t mask, uint32_t v) { wr(off, (rd(off) & ~mask) | (v & mask)); }

// Output modes the configuration supports: timing index and name.
struct mode_row {
  uint8_t mode, index;
  const char *name;
};
// Modes 0, 9 and 10 have no row, so mode_of returns null for them and hdmi_config returns -1.
constexpr mode_row MODES[] = {
    {1, 2, "720p60"}, {2, 1, "480p"},    {3, 3, "1080i60"},  {4, 12, "576p"},     {5, 4, "480i"},
    {6, 15, "576i"},  {7, 13, "720p50"}, {8, 14, "1080i50"}, {11, 26, "1080p25"}, {12, 27, "1080p30"},
};

// Format bits of the control shadow per timing index.
struct format_row {
  uint8_t index;
  uint32_t clear_hi, clear_lo, set_hi, set_lo;
};
// In each row the clear and set masks together cover the same bits, 0x2f802f, so no format bit of
// the previous mode survives a switch. Index 1, for example, clears 0x21802f and sets 0xe0001. A
// new row must cover the same bits.
constexpr format_row FORMATS[] = {
    {1, 0x218000, 0x2f, 0xe0000, 1},    {12, 0x218000, 0x2f, 0xe0000, 3},
    {4, 0x18000, 0xf, 0x2e0000, 0x20},  {15, 0x18000, 0xf, 0x2e0000, 0x22},
    {2, 0x200000, 0x2f, 0xf8000, 4},    {13, 0x200000, 0x2f, 0xf8000, 5},
    {3, 0, 0x2f, 0x2f8000, 6},          {14, 0, 0x2f, 0x2f8000, 7},
    {11, 0x280000, 0x2f, 0x78000, 8},   {24, 0x280000, 0x2f, 0x78000, 9},
    {26, 0x280000, 0x2f, 0x78000, 0xc}, {27, 0x280000, 0x2f, 0x78000, 0xd},
};
constexpr uint32_t CTRL_FMT_CLEAR = 0xfu << 25;
constexpr uint32_t CTRL_FMT_SET = 1u << 28 | 1u << 4;
constexpr uint32_t CTRL_CSC_MASK = 3u << 11;

// is_sd and is_hd together accept exactly the indexes listed in FORMATS; an index added there
// needs a place in one of them, or csc_preset takes its fallback branch.
bool is_sd(uint32_t index) { return index == 1 || index == 4 || index == 12 || index == 15; }
bool is_hd(uint32_t index)
{
  switch (index) {
  case 2:
  case 3:
  case 11:
  case 13:
  case 14:
  case 24:
  case 26:
  case 27: return true;
  default: return false;
  }
}

// The VOUT colour-space preset of a format group, preset code and alt.
void csc_preset(uint32_t index, uint32_t code, uint32_t alt)
{
  // alt counts only for code 2 (RGB): index 2 with code 2 gives p = 2, q = 7, and alt 1 raises p
  // to 3.
  uint32_t p, q;
  if (is_sd(index) || is_hd(index)) {
    bool hd = is_hd(index);
    if (code == 3)
      p = hd ? 5 : 4, q = hd ? 11 : 5;
    else if (code == 1)
      p = hd ? 7 : 6, q = hd ? 9 : 3;
    else
      p = (hd ? 2 : 0) + (alt ? 1 : 0), q = hd ? 7 : 1;
  } else {
    p = 1, q = code - 1;
  }
  vout_set_csc_preset(0, 2, p, q);
}

// Colour-space bits 11-12 of the control shadow and the state's type.
uint32_t apply_csc(uint32_t csc)
{
  uint32_t *ctrl = vout_get_control_shadow(0);
  // Type 1 gives 1, type 2 gives 3 and any other type gives 2. The same number is returned as the
  // preset code, so the shadow bits and the VOUT preset must change together.
  uint32_t bits = csc == 1 ? 1u : csc == 2 ? 3u : 2u;
  if (ctrl)
    *ctrl = (*ctrl & ~CTRL_CSC_MASK) | bits << 11;
  hdmi_state_t *s = hdmi_get_state();
  s->audio_info.csc_type = csc == 1 ? 1 : csc == 2 ? 2 : 0;
  return csc == 1 ? 1 : csc == 2 ? 3 : 2;  // the preset code
}

// RAM copies of the composed InfoFrames: AVI, SPD, audio.
hdmi_packet_t packets[3];
int packet_slot(uint32_t type)
{
  switch (type) {
  case HDMI_IF_AVI: return 0;
  case HDMI_IF_SPD: return 1;
  case HDMI_IF_AUDIO: return 2;
  default: return -1;
  }
}

int store_packet(const hdmi_packet_t *p)
{
  int i = packet_slot(p->header[0]);
  if (i < 0) {
    printk("Unknow packet type");
    return -1;
  }
  // The whole packet is copied, so callers may compose it on their stack. A later packet of the
  // same type replaces the earlier one.
  packets[i] = *p;
  return 0;
}

void packet_enable(uint32_t shift, uint32_t v) { put_field(HDMI_PKT_ENABLE, 3u << shift, v << shift); }

// One window: header word, then PB0-PB27 as four pairs of 4 and 3 bytes.
void load_window(uint32_t win, const hdmi_packet_t &p)
{
  wr(win,
     uint32_t(p.header[0] & 0xff) | uint32_t(p.header[1] & 0xff) << 8 | uint32_t(p.header[2] & 0xff) << 16);
  // Each pair takes seven bytes and two words, and the top byte of the second word stays 0. Pair 1
  // starts at pb[7] and goes to win + 12 and win + 16.
  for (uint32_t pair = 0; pair < 4; pair++) {
    const uint16_t *b = &p.pb[7 * pair];
    uint32_t w0 = 0, w1 = 0;
    for (uint32_t i = 0; i < 4; i++)
      w0 |= uint32_t(b[i] & 0xff) << (8 * i);
    for (uint32_t i = 0; i < 3; i++)
      w1 |= uint32_t(b[4 + i] & 0xff) << (8 * i);
    wr(win + 4 + 8 * pair, w0);
    wr(win + 8 + 8 * pair, w1);
  }
}

// Loads the stored copies (audio, AVI, SPD) and has each sent every frame.
// A copy never composed stays off: the sink gets no empty InfoFrame.
void load_packets()
{
  struct {
    int slot;
    uint32_t win, shift;
  } order[] = {{2, HDMI_IF_AUDIO_WIN, HDMI_PKT_AUDIO_SHIFT},
               {0, HDMI_IF_AVI_WIN, HDMI_PKT_AVI_SHIFT},
               {1, HDMI_IF_SPD_WIN, HDMI_PKT_SPD_SHIFT}};
  for (const auto &o : order) {
    const hdmi_packet_t &p = packets[o.slot];
    // The stored types are nonzero, so a zero type word marks a slot that was never filled.
    if (!p.header[0])
      continue;
    // Sending is switched off while the window is rewritten, so that no frame carries a mix of old
    // and new bytes.
    packet_enable(o.shift, 0);
    load_window(o.win, p);
    packet_enable(o.shift, HDMI_PKT_REPEAT);
  }
  set_bits(HDMI_PKT_ENABLE, HDMI_PKT_LOADED);
}

void send_avi(uint32_t aspect, uint32_t mode, uint32_t repetition, uint32_t csc)
{
  // The packet is only stored here; it reaches its window when hdmi_audio_setup calls
  // load_packets.
  hdmi_packet_t p;
  hdmi_compose_avi(&p, aspect, mode, repetition, csc);
  (void)store_packet(&p);
}

void tx_enable()
{
  if (rd(HDMI_CTRL) & HDMI_CTRL_TX_ON) {
    printk("TX is already enable");
  } else {
    set_bits(HDMI_CTRL, HDMI_CTRL_TX_ON);
    printk("Enable TX");
  }
}

// Output stage restart, then the timing of index between its markers.
void program_timing(uint32_t index)
{
  clear_bits(HDMI_OUT_STAGE, HDMI_OUT_STAGE_BITS);
  set_bits(HDMI_OUT_STAGE, HDMI_OUT_STAGE_BITS);
  set_bits(HDMI_TIMING_2B0, 1);
  (void)hdmi_set_video_timing(index);
  wr(HDMI_TIMING_300, HDMI_TIMING_300_VAL);
}

const mode_row *mode_of(uint32_t mode)
{
  for (const mode_row &m : MODES)
    if (m.mode == mode)
      return &m;
  return nullptr;
}

// I2S input format of the transmitter, copied from the I2S controller.
void copy_i2s_format()
{
  uint32_t mode = readl(I2S_BASE + I2S_MODE), frame = readl(I2S_BASE + I2S_FRAME_CTRL);
  put_field(HDMI_I2S_FMT0, 0x7, mode);
  put_field(HDMI_I2S_FMT1, 0x1f, readl(I2S_BASE + I2S_WLEN));
  put_field(HDMI_I2S_FMT2, 0x1f, readl(I2S_BASE + I2S_WLEN2));
  // Frame bit 6 moves to bit 2 and bit 4 to bit 0, while bit 1 is written as 0: a frame value of
  // 0x50 gives 5.
  put_field(HDMI_I2S_FMT3, 0x7, ((frame >> 6) & 1) << 2 | ((frame >> 4) & 1));
  put_field(HDMI_I2S_FMT4, 0x20, ((readl(I2S_BASE + I2S_CLK_DIV) >> 6) & 1) << 5);
}

}  // namespace

int hdmi_set_format(uint32_t index, uint32_t csc, uint32_t alt)
{
  uint32_t *ctrl = vout_get_control_shadow(0);
  if (!ctrl)
    return -1;
  *ctrl = (*ctrl & ~CTRL_FMT_CLEAR) | CTRL_FMT_SET;
  const format_row *f = nullptr;
  for (const format_row &r : FORMATS)
    if (r.index == index)
      f = &r;
  // An unknown index leaves cur_format and the colour space as they were, though the common
  // control bits above have already been changed.
  if (!f) {
    printk("Unknow Video mode!");
    return -1;
  }
  *ctrl = (*ctrl & ~(f->clear_hi | f->clear_lo)) | f->set_hi | f->set_lo;
  hdmi_state_t *s = hdmi_get_state();
  s->cur_format = uint16_t(index);
  // apply_csc runs first, because its return value is the preset code that csc_preset needs.
  csc_preset(index, apply_csc(csc), alt);
  return 0;
}

int hdmi_set_csc(hdmi_dev_t *, uint32_t type)
{
  printk(type == 1 ? "YCBCR444 CSC" : type == 2 ? "YCBCR422 CSC" : "RGB444 CSC");
  uint32_t code = apply_csc(type);
  // The preset depends on the SD or HD group of the format last set by hdmi_set_format, so that
  // call has to come first.
  csc_preset(hdmi_get_state()->cur_format, code, 0);
  return 0;
}

void hdmi_av_mute(uint32_t on)
{
  // The set and clear flags exclude each other, so one write drops one and raises the other.
  if (on)
    wr(HDMI_GCP, (rd(HDMI_GCP) & ~HDMI_GCP_CLEAR_MUTE) | HDMI_GCP_SET_MUTE);
  else
    wr(HDMI_GCP, (rd(HDMI_GCP) & ~HDMI_GCP_SET_MUTE) | HDMI_GCP_CLEAR_MUTE);
  packet_enable(HDMI_PKT_GCP_SHIFT, HDMI_PKT_REPEAT);
}

int hdmi_config(hdmi_dev_t *, uint32_t mode, uint32_t aspect)
{
  (void)hdmi_power_up();
  hdmi_av_mute(1);
  (void)dly_tsk(100);
  hdmi_state_t *s = hdmi_get_state();
  const mode_row *m = mode_of(mode);
  // An unknown mode keeps this -1 and programs no format or timing, but still passes through the
  // unmute at the end.
  int rc = -1;
  if (m) {
    uint32_t csc = s->audio_info.csc_type;
    (void)hdmi_set_format(m->index, csc, 0);
    int r = hdmi_check_sink(s, m->index);
    // A negative result selects the DVI path. The format is set again with alt 1, which for RGB
    // changes p from 0 to 1 in SD and from 2 to 3 in HD.
    if (r < 0) {
      (void)hdmi_set_format(m->index, csc, 1);
      program_timing(m->index);
      set_bits(HDMI_CTRL, HDMI_CTRL_HDMI);
      wr(HDMI_CTRL, 0);
      rc = -2;
    } else if (s->cable_status == HDMI_CABLE_HDMI) {
      program_timing(m->index);
      set_bits(HDMI_CTRL, HDMI_CTRL_HDMI);
      bool sd_interlaced = mode == 5 || mode == 6;
      bool sd = mode == 2 || mode == 4;
      // Modes 5 and 6 force 4:3 and a repetition of 1, modes 2 and 4 take the caller's aspect, and
      // the others use 16:9. Mode 5 therefore sends VIC 6, and mode 2 with aspect 2 sends VIC 3.
      send_avi(sd_interlaced ? 1 : sd ? aspect : 2, mode, sd_interlaced ? 1 : 0, csc);
      rc = 0;
    } else {
      // No timing is programmed and no AVI InfoFrame stored on this path, yet the caller gets 0.
      rc = 0;
    }
  }
  const char *name = m ? m->name : "Unknown format";
  // Only the DVI path turns the transmitter on here; with an HDMI sink, hdmi_audio_setup does it
  // after loading the packets.
  if (rc == -2) {
    tx_enable();
    printk("DVI mode = %s (0x%02x)", name, unsigned(mode));
  } else {
    printk("HDMI mode = %s (0x%02x)", name, unsigned(mode));
  }
  hdmi_av_mute(0);
  return rc;
}

int hdmi_oversample_code(uint32_t rate)
{
  uint32_t mclk = rct_get_audio_clk_freq();
  // The clock must be an exact multiple of the rate. 12288000 Hz at 48000 Hz gives 0x100 and code
  // 1, while 44100 Hz leaves a remainder and gives -1.
  if (!rate || mclk % rate)
    return -1;
  switch (mclk / rate) {
  case 0x80: return 0;
  case 0x100: return 1;
  case 0x180: return 2;
  case 0x200: return 3;
  case 0x300: return 4;
  default: return -1;
  }
}

int hdmi_audio_setup(hdmi_dev_t *, uint32_t ca, uint32_t rate)
{
  hdmi_state_t *s = hdmi_get_state();
  if (s->cable_status != HDMI_CABLE_HDMI)
    return -1;
  hdmi_av_mute(1);
  if (rate != 32000 && rate != 44100 && rate != 48000)
    printk("Warning: HDMI audio supports 32 kHz, 44.1 kHz and 48 kHz only (%u Hz)", unsigned(rate));
  uint32_t n = 0, cts = 0;
  // The lookup fails only for a clock class outside the table, and the 27 MHz row then stands in.
  // An unlisted rate does not fail but takes the 48 kHz column, such as N = 6144 and CTS = 27000
  // at 27 MHz.
  if (hdmi_acr_lookup(s->audio_info.clock_class, rate, &n, &cts) != 0)
    (void)hdmi_acr_lookup(HDMI_CLK_27, rate, &n, &cts);
  uint32_t channels = hdmi_channel_count(ca);
  // Clock regeneration is off while N and CTS change, so the sink never gets a new N with an old
  // CTS.
  clear_bits(HDMI_ACR_CTRL, HDMI_ACR_ON);
  wr(HDMI_ACR_N, n & HDMI_ACR_MASK);
  wr(HDMI_ACR_CTS, cts & HDMI_ACR_MASK);
  set_bits(HDMI_ACR_CTRL, HDMI_ACR_SW_CTS);
  set_bits(HDMI_ACR_CTRL, HDMI_ACR_ON);
  int os = hdmi_oversample_code(rate);
  // Without a code the I2S path and channel status keep their settings, but the InfoFrame,
  // transmitter enable and unmute below still run and the result is 0.
  if (os < 0) {
    printk("Unknown audio sample rate = %u", unsigned(rate));
  } else {
    wr(HDMI_AUD_OVERSAMPLE, uint32_t(os));
    printk("audio over sample rate = %d", os);
    wr(HDMI_AUD_LAYOUT, channels > 2 ? 1 : 0);
    copy_i2s_format();
    if (rd(HDMI_CLK_ENABLE) & HDMI_CLK_ON) {
      wr(HDMI_AUD_PATH, HDMI_AUD_PATH_RESET);
      (void)dly_tsk(1);
      wr(HDMI_AUD_PATH, HDMI_AUD_PATH_IDLE);
      wr(HDMI_AUD_PATH, HDMI_AUD_PATH_RUN);
    }
    if (channels >= 2) {
      // One line carries two channels, so the mask grows as 1, 3, 7. CA 0x0b counts six channels
      // and enables three lines.
      put_field(HDMI_I2S_LINES, 7, channels >= 5 ? 7 : channels >= 3 ? 3 : 1);
      wr(HDMI_AUD_PATH, HDMI_AUD_PATH_RUN);
    } else {
      printk("No audio channel count, disable all I2S chans");
      put_field(HDMI_I2S_LINES, 7, 0);
      wr(HDMI_AUD_PATH, HDMI_AUD_PATH_IDLE);
    }
    for (uint32_t i = 0; i < HDMI_CH_STATUS_WORDS; i++)
      wr(HDMI_CH_STATUS + 4 * i, 0);
    // Rates other than 32 and 48 kHz get 0, the code for 44.1 kHz.
    uint32_t fs = rate == 32000 ? 3 : rate == 48000 ? 2 : 0;
    wr(HDMI_CH_STATUS, fs << HDMI_CH_STATUS_FS_SHIFT);
  }
  hdmi_packet_t p;
  hdmi_compose_audio(&p, ca, channels);
  (void)store_packet(&p);
  // This also loads the AVI copy stored by hdmi_config, so the mode should be configured before
  // the audio.
  load_packets();
  tx_enable();
  hdmi_av_mute(0);
  return 0;
}

int hdmi_test_pattern(hdmi_dev_t *, uint32_t n)
{
  rct_set_hdmi_clk_src(0);
  set_bits(HDMI_CLK_ENABLE, HDMI_CLK_ON);
  uint32_t index = n == 1 ? 2 : n == 2 ? 1 : n == 5 ? 4 : 0;
  // Another n skips the video setup but still switches test mode on below. A known n also resets
  // the stored colour type to RGB through hdmi_set_format.
  if (index) {
    hdmi_video_setup(index, 1);
    (void)hdmi_set_format(index, 0, 0);
    printk(n == 1 ? "HDMI 720p gray bar" : n == 2 ? "HDMI 480p gray bar" : "HDMI 480i gray bar");
  }
  wr(HDMI_TEST_MODE, 3);
  printk("Test mode reg = %#x", unsigned(rd(HDMI_TEST_MODE)));
  return 0;
}

int hdmi_program_vout_timing(uint32_t channel, hdmi_state_t *s, uint32_t slot, uint32_t L, uint32_t d)
{
  if (!s || slot >= HDMI_SLOTS || !d)
    return -1;
  const hdmi_slot_t &t = s->slots[slot];
  vout_set_field_regs(channel, 0, 0, t.h_sync / d);
  vout_set_field_regs(channel, 1, 0, t.v_sync * L);
  // The second field's sync starts half a line later. With L = 858 and a v_sync of 3, field one
  // runs from 0 to 2574 and field two from 429 to 3003.
  vout_set_field_regs(channel, 2, L / 2, t.v_sync * L + L / 2);
  // Blanking less the front porch is sync plus back porch, the distance from sync start to the
  // first active pixel or line.
  uint32_t h = uint32_t(t.h_blank - t.h_front) / d, v = uint32_t(t.v_blank - t.v_front);
  uint32_t f = s->cur_format;
  if (f == 3 || f == 4 || f == 14 || f == 15)
    v++;
  // The test on h keeps the unsigned value from wrapping below 0.
  if ((f == 4 || f == 15) && h)
    h--;
  // Window ends are inclusive, hence the -1. For format 4 with h_blank 276, h_front 38, h_active
  // 1440 and d = 2, h is 119, then 118, and the window spans 118 to 837.
  vout_set_window_regs(channel, h, h + t.h_active / d - 1, v,
                       v + (t.interlaced ? t.v_active / 2u : t.v_active) - 1);
  return 0;
}
