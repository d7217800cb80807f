// Until the player's codec glue takes the feed step over, a feed step only
// counts itself.
#include "iav/dec/cavld_task.h"

namespace {
uint32_t feeds;
}

void plyr_dsp_h264_feed(void) { feeds++; }

uint32_t plyr_feed_seam_count(void) { return feeds; }
