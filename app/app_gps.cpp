// GPS receiver: NMEA lines collected from UART 0, parsed on the
// "GPS_UP500 Controller" task into the latest fix; the clock is set from
// the first fix after start-up, shifted by the time zone.
#include "app/app_gps.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/uart/uart.h"
#include "mw/vxp/vxp_file.h"
#include "platform/kernel/itron.h"

// Set to 1 by gps_start and cleared by gps_tick only once gps_set_clock returns 0, so a failed
// attempt is repeated at a later check with a valid fix.
uint8_t gps_clock_request;

namespace {

constexpr int GPS_PORT = 0;
constexpr uint32_t GPS_BAUD = 9600;
constexpr PRI GPS_PRI = 56;
constexpr SIZE GPS_STACK = 2048;
constexpr FLGPTN LINE_READY = 0x2;
constexpr int MIN_LINE = 7;
constexpr int GROUP_1S = 1;

struct gps_rx {
  uint32_t running;
  // Bytes held in collect. It stays below GPS_LINE_RESTART, which must not exceed GPS_LINE_SIZE or
  // the terminating zero would land outside the buffers.
  uint32_t len;
  char collect[GPS_LINE_SIZE];
  // The completed line, handed over under the CPU lock.
  char line[GPS_LINE_SIZE];
  uint32_t line_len;
  uint32_t line_waiting;
  ID flag;
};
gps_rx rx;

alignas(8) uint8_t gps_stack[GPS_STACK];

void gps_task(VP_INT)
{
  static char line[GPS_LINE_SIZE];
  for (;;) {
    FLGPTN got = 0;
    if (wai_flg(rx.flag, LINE_READY, TWF_ORW, &got) != E_OK) {
      (void)dly_tsk(100);
      continue;
    }
    (void)clr_flg(rx.flag, ~LINE_READY);
    // The flag bit is already cleared here, so a line completed from now on wakes the task again.
    // A wake that finds no line gets -1 and fails the length test.
    int n = gps_take_line(line, sizeof line);
    if (n >= MIN_LINE)
      gps_parse_sentence(line);
  }
}

void indicator(bool on) { sys_status.gps_indicator = on ? 1 : 0; }

}  // namespace

void gps_rx_char(uint8_t c)
{
  if (rx.running != 1 || c == 0)
    return;
  if (c == '\n') {
    if (rx.len > 0) {
      {
        // Only this line's bytes, terminated, under the lock the task takes too.
        cpu_lock_guard lock;
        // There is one slot: a line the task has not taken yet is overwritten by the newer one.
        memcpy(rx.line, rx.collect, rx.len);
        rx.line[rx.len] = 0;
        rx.line_len = rx.len;
        rx.line_waiting = 1;
      }
      if (rx.flag > 0)
        (void)(sns_ctx() ? iset_flg(rx.flag, LINE_READY) : set_flg(rx.flag, LINE_READY));
    }
    rx.len = 0;
    return;
  }
  if (c == '\r') {
    // len does not advance, so the carriage return is left out of the length that the following
    // newline hands over.
    rx.collect[rx.len] = 0;
    return;
  }
  rx.collect[rx.len++] = char(c);
  if (rx.len >= GPS_LINE_RESTART)
    rx.len = 0;
}

int gps_take_line(char *buf, uint32_t size)
{
  if (!buf || size == 0)
    return -1;
  cpu_lock_guard lock;
  if (!rx.line_waiting)
    return -1;
  // Leaves room for the terminator: with size 8 and a 10-byte line, 7 bytes are copied and 7 is
  // returned.
  uint32_t n = rx.line_len < size - 1 ? rx.line_len : size - 1;
  memcpy(buf, rx.line, n);
  buf[n] = 0;
  rx.line_waiting = 0;
  return int(n);
}

int gps_start(void)
{
  uart_set_baud(GPS_PORT, GPS_BAUD);
  (void)dly_tsk(20);
  uart_add_rx_callback(GPS_PORT, gps_rx_char);
  T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
  ER_ID f = acre_flg(&cf);
  // 0 stands for no flag, and gps_rx_char then skips the signal. The flag must exist before the
  // task is created, since TA_ACT starts it at once.
  rx.flag = f > 0 ? f : 0;
  gps_clock_request = 1;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(gps_task), GPS_PRI, GPS_STACK, gps_stack};
  ER_ID tid = acre_tsk(&ct);
  if (tid > 0) {
    task_set_name(tid, "GPS_UP500 Controller");
    return 0;
  }
  printk("GPS_UP500 Controller: task creation failed (%d)", int(tid));
  return -1;
}

void up500_start(void)
{
  printk("GPS: up500_start");
  uart_flush_rx();
  (void)app_timer_subscribe(GROUP_1S, gps_tick);
  cpu_lock_guard lock;
  rx.len = 0;
  memset(rx.collect, 0, sizeof rx.collect);
  rx.running = 1;
}

void up500_stop(void)
{
  printk("GPS up500_stop");
  rx.running = 0;
  (void)app_timer_unsubscribe(GROUP_1S, gps_tick);
}

void gps_apply_pref(void)
{
  if (app_pref_get8(PREF_GPS))
    up500_start();
  else
    up500_stop();
}

void gps_tick(int why)
{
  if (why != APP_TIMER_TICK)
    return;
  // Odd counts return here; the count of 2 goes on and is reset, so the fix is checked on every
  // second tick.
  if (++gps_ctx.ticks % 2 != 0)
    return;
  gps_ctx.ticks = 0;
  if (gps_ctx.fix_valid == 1) {
    if (gps_clock_request == 1 && gps_set_clock() == 0)
      gps_clock_request = 0;
    indicator(true);
  } else {
    indicator(false);
  }
}

int gps_set_clock(void)
{
  rtc_time_t t;
  if (gps_local_time(&t) != 0)
    return -1;
  return VXP_set_time(&t);
}
