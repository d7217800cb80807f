// The transmitter's video timing registers, programmed from an entry of
// the timing table: porches, sync widths, active sizes (lines per field
// for the interlaced formats) and the sync polarities.
#include "chip/hdmi.h"
#include "peripheral/hdmi.h"
#include "platform/bus/io.h"

int hdmi_set_video_timing(uint32_t index)
{
  const hdmi_timing_t *t = hdmi_timing(index);
  if (!t)
    return -1;
  bool il = (t->flags & HDMI_TIMING_INTERLACED) != 0;
  writel(HDMI_BASE + HDMI_V_TIMING,
         uint32_t(t->v_front & 0x3f) << 12 | uint32_t(t->v_sync & 0x3f) << 6 | (t->v_back & 0x3f));
  writel(HDMI_BASE + HDMI_H_TIMING,
         uint32_t(t->h_front & 0x3ff) << 20 | uint32_t(t->h_sync & 0x3ff) << 10 | (t->h_back & 0x3ff));
  writel(HDMI_BASE + HDMI_V_ACTIVE, il ? t->v_active / 2u : t->v_active);
  writel(HDMI_BASE + HDMI_H_ACTIVE, t->h_active);
  writel(HDMI_BASE + HDMI_SYNC_MODE, (il ? HDMI_SYNC_INTERLACED : 0) |
                                         ((t->flags & HDMI_TIMING_VPOS) ? 0 : HDMI_SYNC_VNEG) |
                                         ((t->flags & HDMI_TIMING_HPOS) ? 0 : HDMI_SYNC_HNEG));
  return 0;
}
