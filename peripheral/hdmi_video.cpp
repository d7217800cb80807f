// The transmitter's video timing registers, programmed from an entry of
// the timing table: porches, sync widths, active sizes (lines per field
// for the interlaced formats) and the sync polarities.
#include "chip/hdmi.h"
#include "peripheral/hdmi.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

// Turns one entry of the timing table into register writes. hdmi_set_video_timing handles porches,
// sizes and polarities and returns -1, with nothing written, for an index outside the table.
// hdmi_video_setup surrounds it with the HDMI mode, audio clock and audio input settings.
int hdmi_set_video_timing(uint32_t index)
{
  const hdmi_timing_t *t = hdmi_timing(index);
  if (!t)
    return -1;
  bool il = (t->flags & HDMI_TIMING_INTERLACED) != 0;
  // Each vertical value has 6 bits and each horizontal one 10 bits; larger values would be cut.
  // VIC 1 gives 10 << 12 | 2 << 6 | 33 = 0xa0a1.
  writel(HDMI_BASE + HDMI_V_TIMING,
         uint32_t(t->v_front & 0x3f) << 12 | uint32_t(t->v_sync & 0x3f) << 6 | (t->v_back & 0x3f));
  writel(HDMI_BASE + HDMI_H_TIMING,
         uint32_t(t->h_front & 0x3ff) << 20 | uint32_t(t->h_sync & 0x3ff) << 10 | (t->h_back & 0x3ff));
  writel(HDMI_BASE + HDMI_V_ACTIVE, il ? t->v_active / 2u : t->v_active);
  writel(HDMI_BASE + HDMI_H_ACTIVE, t->h_active);
  // The polarity bits are inverted against the table: a missing positive flag sets the negative
  // bit, so VIC 1 with flags 0 sets both.
  writel(HDMI_BASE + HDMI_SYNC_MODE, (il ? HDMI_SYNC_INTERLACED : 0) |
                                         ((t->flags & HDMI_TIMING_VPOS) ? 0 : HDMI_SYNC_VNEG) |
                                         ((t->flags & HDMI_TIMING_HPOS) ? 0 : HDMI_SYNC_HNEG));
  return 0;
}

void hdmi_video_setup(uint32_t index, uint32_t enable)
{
  auto rd = [](uint32_t off) { return readl(HDMI_BASE + off); };
  auto wr = [](uint32_t off, uint32_t v) { writel(HDMI_BASE + off, v); };
  auto field = [&](uint32_t off, uint32_t mask, uint32_t v) { wr(off, (rd(off) & ~mask) | (v & mask)); };
  wr(HDMI_CTRL, rd(HDMI_CTRL) | HDMI_CTRL_HDMI);
  wr(HDMI_ACR_N, 6144);
  wr(HDMI_ACR_CTRL, (rd(HDMI_ACR_CTRL) & ~HDMI_ACR_SW_CTS) | HDMI_ACR_ON);
  wr(HDMI_AUD_OVERSAMPLE, 1);
  wr(HDMI_VIDEO_288, rd(HDMI_VIDEO_288) & ~1u);
  wr(HDMI_AUD_PATH, HDMI_AUD_PATH_RESET);
  (void)dly_tsk(10);
  wr(HDMI_AUD_PATH, HDMI_AUD_PATH_IDLE);
  field(HDMI_I2S_FMT0, 0x7, 4);
  field(HDMI_I2S_FMT1, 0x1f, 0xf);
  field(HDMI_I2S_FMT2, 0x1f, 0);
  field(HDMI_I2S_FMT3, 0x7, 0);
  field(HDMI_I2S_FMT4, 0x20, 0x20);
  (void)hdmi_set_video_timing(index);
  // Video input is switched last, once the timing is in place.
  field(HDMI_VIDEO_IN, 1, enable ? 1 : 0);
}
