// Board assembly, boots and power control.
#include "sim/board/board.h"

#include <stdio.h>
#include <string.h>

#include "sim/board/handover.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/uart/uart.h"
#include "platform/bus/bus.h"
#include "platform/bus/dram.h"
#include "platform/bus/io.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/adc_model.h"
#include "sim/models/board_lines.h"
#include "sim/models/intc_model.h"
#include "sim/models/uart_model.h"
#include "chip/uart.h"

namespace {

char cmdline[BOARD_CMDLINE_MAX + 2];
bool cmdline_too_long;
int console_on;
int host_input;
vtime_t run_limit;
vtime_t run_before;  // virtual time of the earlier boots
vtime_t stopped_at;  // virtual time when the current boot was told to stop
bool input_ended;    // the host's input ended: power off once it is answered

// The boot's init table: the board's entry, then the firmware's.
constexpr int MAX_INIT = 64;
kernel_init_fn init_table[MAX_INIT + 2];
kernel_config_t boot_cfg;
vcpu_event_t ev_limit;

void limit_reached(void *) { board_power_off(); }

constexpr vtime_t IDLE_GRACE = VTIME_S;
vcpu_event_t ev_idle;
bool all_read;
vtime_t all_read_at;

// The end of the host's input is answered once the firmware has read every
// byte (none on the wire, in the UART or in the driver's receive ring) and
// the console has then been quiet for IDLE_GRACE.
void idle_check(void *)
{
  const uart_port_t *port = uart_port_state(0);
  if (uart_model_rx_waiting() > 0 || (port && port->rd != port->wr)) {
    all_read = false;
    vcpu_event_after(&ev_idle, 10 * VTIME_MS);
    return;
  }
  if (!all_read) {
    all_read = true;
    all_read_at = vcpu_now();
  }
  vtime_t quiet_from = all_read_at;
  if (uart_model_console_tx_end() > quiet_from)
    quiet_from = uart_model_console_tx_end();
  if (vcpu_now() >= quiet_from + IDLE_GRACE)
    board_power_off();
  else
    vcpu_event_at(&ev_idle, quiet_from + IDLE_GRACE);
}

// Hardware context: the host's input has ended (also again at each boot
// after it did).
void idle_input(void *)
{
  input_ended = true;
  all_read = false;
  vcpu_event_init(&ev_idle, idle_check, nullptr);
  idle_check(nullptr);
}

// The board's first init step, after the firmware's data is back at its
// power-on state: the jump's hand-over words and the console setting go to
// the start-up code, as the boot loader and the board's wiring give them.
void board_boot_init()
{
  boot_handover_set(board_handover_words[BOARD_HANDOVER_MACHINE], board_handover_words[BOARD_HANDOVER_ATAGS]);
  prekernel_set_console_on(console_on);
  if (input_ended)
    idle_input(nullptr);
  if (run_limit == 0)
    return;
  vcpu_event_init(&ev_limit, limit_reached, nullptr);
  vcpu_event_at(&ev_limit, run_limit > run_before ? run_limit - run_before : 0);
}

void power_off_input(void *) { board_power_off(); }

// The state the boot loader leaves UART 0 in: 115200 baud from the
// 13.5 MHz UART clock (divisor 7), 8 data bits, no parity, 1 stop bit.
void uart_handover()
{
  writel(UART_BASE + UART_LCR, UART_LCR_DLAB | 0x03);
  writel(UART_BASE + UART_DLL, 7);
  writel(UART_BASE + UART_DLH, 0);
  writel(UART_BASE + UART_LCR, 0x03);
}

}  // namespace

void board_set_cmdline(const char *text)
{
  size_t len = text ? strlen(text) : 0;
  cmdline_too_long = len > BOARD_CMDLINE_MAX;
  // Keep one character more than fits so the hand-over sees it is too long.
  size_t keep = cmdline_too_long ? BOARD_CMDLINE_MAX + 1 : len;
  if (keep)
    memcpy(cmdline, text, keep);
  cmdline[keep] = '\0';
}

const char *board_cmdline(void) { return cmdline; }

void board_set_console_on(int on) { console_on = on != 0; }

int board_console_on(void) { return console_on; }

void board_set_run_limit(vtime_t limit)
{
  run_limit = limit;
  run_before = 0;
}

void board_set_host_input(int on) { host_input = on != 0; }

int board_init(void)
{
  bus_reset();
  board_lines_connect(board_soft_reset, board_power_off);
  for (int i = 0; i < board_model_count; i++) {
    if (board_models[i].attach() != 0) {
      fprintf(stderr, "board: model %s failed to attach\n", board_models[i].name);
      return -1;
    }
  }
  uart_handover();
  board_handover(cmdline);  // a too-long line is reported and left out
  return 0;
}

int board_boot(const kernel_config_t *cfg)
{
  int n = 0;
  init_table[n++] = board_boot_init;
  for (const kernel_init_fn *f = cfg->init_table; f && *f; f++) {
    if (n == MAX_INIT + 1) {
      fprintf(stderr, "board: init table longer than %d entries\n", MAX_INIT);
      return -1;
    }
    init_table[n++] = *f;
  }
  init_table[n] = nullptr;
  boot_cfg = *cfg;
  boot_cfg.init_table = init_table;
  if (host_input)
    boot_cfg.kernel_expect_input = 1;
  board_image_reset();
  kernel_set_irq_source(intc_irq_source);
  stopped_at = 0;
  adc_model_boot_started();
  int code = kernel_boot(&boot_cfg);
  dsp_model_power_off();
  run_before += stopped_at;  // the kernel's clock is back at 0 by now
  adc_model_boot_ended();
  return code;
}

int board_power_cycle(void)
{
  dram_clear();
  return board_init();
}

void board_power_off(void)
{
  stopped_at = vcpu_now();
  kernel_stop(BOARD_STOP_POWER_OFF);
}

void board_soft_reset(void)
{
  stopped_at = vcpu_now();
  kernel_stop(BOARD_STOP_RESET);
}

void board_request_power_off(void) { vcpu_post_input(power_off_input, nullptr); }

void board_request_power_off_when_idle(void) { vcpu_post_input(idle_input, nullptr); }

int board_console_reader_waits(void)
{
  const uart_port_t *port = uart_port_state(0);
  return port && port->flg_id != 0 && port->rd == port->wr && kernel_flg_untimed_waiter(port->flg_id);
}
