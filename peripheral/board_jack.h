// The board's jack states, asked by the application (start-up's external
// input, the output checks) from the driver layer below it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// State of an output or input jack (0-7) for the application: 0 or 1.
int board_jack_detect(int jack);
// 1 when ADC reading 1 stays within 490..540 on three reads 500 ms apart.
int adc_level_held(void);

#ifdef __cplusplus
}
#endif
