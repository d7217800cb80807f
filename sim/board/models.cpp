// The device models of the board, attached in this order at power-on. The
// interrupt controller comes first: the others drive its lines; the clock
// controller comes next: it is the clock source of the timers and the UART.
#include "sim/board/board.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/adc_model.h"
#include "sim/models/adv7403_model.h"
#include "sim/models/aic31_model.h"
#include "sim/models/cma3000_model.h"
#include "sim/models/dma_model.h"
#include "sim/models/gpio_model.h"
#include "sim/models/hdmi_model.h"
#include "sim/models/i2s_model.h"
#include "sim/models/idc_model.h"
#include "sim/models/intc_model.h"
#include "sim/models/ir_model.h"
#include "sim/models/keys_model.h"
#include "sim/models/lcd_model.h"
#include "sim/models/lens_model.h"
#include "sim/models/nand_ctrl.h"
#include "sim/models/ov5653_model.h"
#include "sim/models/pwm_model.h"
#include "sim/models/rct/rct_model.h"
#include "sim/models/sdhc.h"
#include "sim/models/spi_model.h"
#include "sim/models/timer_model.h"
#include "sim/models/uart_model.h"
#include "sim/models/vout_model.h"
#include "sim/models/wdt_model.h"
#include "sim/usb/udc_model.h"

const board_model_t board_models[] = {
    {"intc", intc_model_attach},       {"rct", rct_model_attach},       {"vout", vout_model_attach},
    {"dsp", dsp_model_attach},         {"gpio", gpio_model_attach},     {"dma", dma_model_attach},
    {"usb", udc_model_attach},  // the USB device controller, after the DMA
    {"fio", nand_ctrl_model_attach},   {"sdhc", sdhc_model_attach},     {"idc", idc_model_attach},
    {"timer", timer_model_attach},     {"uart", uart_model_attach},     {"spi", spi_model_attach},
    {"pwm", pwm_model_attach},         {"wdt", wdt_model_attach},       {"adc", adc_model_attach},
    {"keys", keys_model_attach},  // after the GPIO banks it drives
    {"ir", ir_model_attach},           {"i2s", i2s_model_attach},       {"aic31", aic31_model_attach},
    {"cec", hdmi_model_attach},        {"ov5653", ov5653_model_attach}, {"cma3000", cma3000_model_attach},
    {"adv7403", adv7403_model_attach},  // on the I2C model's channel 0
    {"lcd", lcd_model_attach},          // on the SPI model's chip select 1
    {"lensmotor", lens_model_attach},
};

const int board_model_count = sizeof(board_models) / sizeof(board_models[0]);
