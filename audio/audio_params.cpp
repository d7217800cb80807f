// The codec parameter records and their binding to the codec columns.
#include "audio/audio_params.h"

#include <string.h>

#include "audio/audio_codec.h"
#include "audio/audio_msg.h"
#include "audio/audio_rec.h"
#include "comsvc/print/printk.h"

// Keeps static parameter records for the codec columns and publishes them by column through
// aenc_param and adec_param, so code that indexes those tables finds the record of the selected
// column. A bind call must come before its table entry is used, since the tables start out null.
// Columns without a record are bound to null, and a column above 7 only prints a message and
// leaves the tables as they were.
aenc_aac_param_t aenc_aac_rec;
aenc_ac3_param_t aenc_ac3_rec;
aenc_simple_param_t aenc_pcm_rec, aenc_adpcm_rec;
void *aenc_param[8];
void *adec_param[8];

namespace {
// Decoder records of the columns the playback road fills.
uint8_t adec_pcm_rec[32], adec_aac_rec[32], adec_mpa_rec[32], adec_ac3_rec[32], adec_adpcm_rec[32];

void put_revision(char *rec, const char *rev)
{
  // The revision takes four characters without a terminator. Offset 8 is the origin field of the
  // encoder records; its 20 bytes are 19 characters and the terminating zero.
  memcpy(rec, rev, 4);
  memcpy(rec + 8, "audio codec library", 20);
}
}  // namespace

void adec_bind_params(uint32_t column)
{
  static void *const recs[8] = {adec_pcm_rec, nullptr,      adec_aac_rec,   adec_mpa_rec,
                                nullptr,      adec_ac3_rec, adec_adpcm_rec, nullptr};
  if (column > 7) {
    printk("Unsupport Audio Decoder Type");
    return;
  }
  adec_param[column] = recs[column];
}

void aenc_bind_params(uint32_t column)
{
  switch (column) {
  case 0: aenc_param[0] = &aenc_pcm_rec; break;
  case 1: aenc_param[1] = nullptr; break;
  case 2:
    put_revision(aenc_aac_rec.revision, "1392");
    aenc_param[2] = &aenc_aac_rec;
    break;
  case 5:
    put_revision(aenc_ac3_rec.revision, "1395");
    aenc_param[5] = &aenc_ac3_rec;
    break;
  case 6:
    put_revision(aenc_adpcm_rec.revision, "1397");
    aenc_param[6] = &aenc_adpcm_rec;
    break;
  case 7: aenc_param[7] = nullptr; break;
  default: printk("Unsupport Audio Encoder Type"); break;
  }
}

int audio_codec_type_is_raw(uint8_t type)
{
  return type == 0x10 || type == 0x11 || type == 0x40 || type == 0x70 ? -1 : 0;
}

uint32_t audio_frame_ticks(uint8_t type)
{
  // A drift factor of 0 counts as 1, so the result is then the plain frame time.
  return audio_frame_ticks_of(audio_rate_family, type) *
         (audio_sys.drift_factor ? audio_sys.drift_factor : 1);
}
