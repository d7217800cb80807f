// The applications' audio services: the loudspeaker's volume as the DAC's
// attenuation, the microphone's input gain, a beep waited for, and the
// codec outputs that follow the display output.
#include "app/app_device.h"
#include "app/app_sys.h"
#include "audio/adda.h"
#include "mw/mw_util.h"
#include "peripheral/aic31.h"

void app_set_volume(int v)
{
  if (v < 0)
    v = 0;
  if (v > 10)
    v = 10;
  uint32_t att = 4u + 6u * uint32_t(10 - v);
  adda_set_dac_volume(att > 64 ? 64 : att);
}

void app_mic_gain_set(int g)
{
  if (g != 0 && g != 1)
    return;
  aic31_set_adc_pga(g);
  sys_status.mic_gain = uint8_t(g);
}

void app_beep_wait(int kind)
{
  app_beep(kind);
  (void)mw_wait_beep_done_stop();
}

void app_audio_route_apply(void)
{
  // The LCD plays through the loudspeaker's pair, a TV from the A/V jack's
  // line pair; an HDMI sink takes the sound from the cable, so both are off.
  constexpr uint32_t SPEAKER = 1, LINE = 4;
  uint32_t route = 0;
  switch (sys_status.display_output) {
  case 0: route = SPEAKER; break;
  case 1: route = LINE; break;
  default: break;
  }
  sys_status.speaker_route = uint8_t(route);
  adda_set_output_path(route);
}
