// The device models of the board, attached in this order at power-on. The
// interrupt controller comes first: the others drive its lines; the clock
// controller comes next: it is the clock source of the timers and the UART.
#include "platform/board/board.h"
#include "platform/dsp/dsp_model.h"
#include "platform/models/gpio_model.h"
#include "platform/models/idc_model.h"
#include "platform/models/intc_model.h"
#include "platform/models/pwm_model.h"
#include "platform/models/rct/rct_model.h"
#include "platform/models/sdhc.h"
#include "platform/models/spi_model.h"
#include "platform/models/timer_model.h"
#include "platform/models/uart_model.h"
#include "platform/models/vout_model.h"
#include "platform/models/wdt_model.h"

const board_model_t board_models[] = {
  {"intc", intc_model_attach},
  {"rct", rct_model_attach},
  {"vout", vout_model_attach},
  {"dsp", dsp_model_attach},
  {"gpio", gpio_model_attach},
  {"sdhc", sdhc_model_attach},
  {"idc", idc_model_attach},
  {"timer", timer_model_attach},
  {"uart", uart_model_attach},
  {"spi", spi_model_attach},
  {"pwm", pwm_model_attach},
  {"wdt", wdt_model_attach},
};

const int board_model_count = sizeof(board_models) / sizeof(board_models[0]);
