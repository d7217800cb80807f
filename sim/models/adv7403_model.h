// Model of the ADV7403 video decoder on I2C channel 0 at 0x42/0x43: the
// main map and the interrupt sub-map (register 0x0e bit 5), the reset bit,
// and per selected input signal the measurement (STDI: valid bit, block
// length of eight lines and field length in 28.636 MHz counts, lines per
// field, sync count), the composite status and the lock interrupts.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum adv7403_signal {
  ADV7403_SIG_OFF = 0,
  ADV7403_SIG_NTSC,
  ADV7403_SIG_PAL,
  ADV7403_SIG_720P60,
  ADV7403_SIG_1080I60,
};

int adv7403_model_attach(void);
void adv7403_model_set_signal(enum adv7403_signal s);
enum adv7403_signal adv7403_model_signal(void);
// 1 while the decoder drives the video input port: a signal is present and
// the decoder was set up for a format since its last reset (a main-map
// write other than the reset, map select, autodetect and measurement
// control words, which detection and start-up also write).
int adv7403_model_driving(void);

#ifdef __cplusplus
}
#endif
