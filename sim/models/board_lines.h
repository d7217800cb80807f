// The board's reset and power lines as the device models drive them. The
// board connects them before it attaches the models; a model whose own hook
// is not set drives these (the clock controller's soft reset and power-off,
// the watchdog's reset). Unconnected, a line does nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void board_lines_connect(void (*soft_reset)(void), void (*power_off)(void));
void board_lines_soft_reset(void);
void board_lines_power_off(void);

#ifdef __cplusplus
}
#endif
