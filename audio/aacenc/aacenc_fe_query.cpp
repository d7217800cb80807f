// AAC encoder front-end queries and the default stream configuration.
#include <cstring>

#include "audio/aacenc/aacenc.h"

// Answers simple encoder queries and fills a default stream configuration.
int aacenc_is_ok() { return 0; }

aacenc_stats_t aacenc_stats(const aacenc_mem_record_t *mem)
{
  return {aacenc_reservoir_total(mem), aacenc_channel_count(mem)};
}

void aacenc_default_config(aacenc_stream_config_t *cfg, int32_t rate, uint8_t channels)
{
  if (!cfg)
    return;
  // Fields not set below stay zero; the core rate starts equal to the sample rate.
  memset(cfg, 0, sizeof *cfg);
  cfg->type = 2;
  cfg->channels = channels;
  cfg->sample_rate = rate;
  cfg->core_rate = rate;
  cfg->frame_len = 1024;
  cfg->flags = 0;
}
