// The board's cable jacks as the monitor plugs them: the composite A/V
// cable pulls GPIO 41 low while plugged (the key poll posts its words), the
// HDMI sink drives the transmitter's hot plug, and the charger drives the
// charge-complete input GPIO 36 high while the battery on it is full.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define JACK_GPIO_AV 41
#define JACK_GPIO_CHARGE_DONE 36

// jack is "av", "hdmi" or "charger"; in 1 plugs it, 0 pulls it out. 0, or -1
// for another jack. Runs in hardware context.
int jack_model_set(const char *jack, int in);

#ifdef __cplusplus
}
#endif
