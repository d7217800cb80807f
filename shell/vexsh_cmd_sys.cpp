// System and diagnostic commands: boot options, the build configuration,
// the caches, the calendar clock, the console and DSP logs, the path
// character modes of the tasks, simulated key presses, and the two commands
// this product does not offer (eeprom, eval).
#include <stdio.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/lowlevel/cp15.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/print/printk.h"
#include "comsvc/bootopt/boot_opts.h"
#include "peripheral/hmi.h"
#include "peripheral/rtc.h"
#include "shell/util/str_util.h"
#include "shell/vexsh_cmds.h"

#ifndef VEXSH_BUILD_CONFIG
#define VEXSH_BUILD_CONFIG ""
#endif

namespace {

constexpr uint32_t CP15_CTRL_DCACHE = 1u << 2;   // C bit
constexpr uint32_t CP15_CTRL_ICACHE = 1u << 12;  // I bit

struct key_entry {
  const char *name;
  uint32_t event;
};

constexpr key_entry key_table[] = {
    {"menu", 0xfffe0010u}, {"up", 0xfffe0000u},      {"down", 0xfffe0001u}, {"l", 0xfffe0002u},
    {"r", 0xfffe0003u},    {"rec", 0xfffe000cu},     {"set", 0xfffe0011u},  {"play", 0xfffe0014u},
    {"mode", 0xfffe000fu}, {"reset", 0xfffe000bu},   {"stop", 0xfffe0015u}, {"power", 0xfffe000au},
    {"del", 0xfffe0026u},  {"display", 0xfffe001cu}, {"zin", 0xfffe0008u},  {"zout", 0xfffe0009u},
    {"ff", 0xfffe0006u},   {"fr", 0xfffe0007u},      {"snap", 0xfffe000eu}, {"aaa", 0xfffeff02u},
    {"date", 0xfffeff0du}, {"thu", 0xfffe0035u},     {nullptr, 0},
};

// Path character modes, by value.
constexpr const char *code_mode_names[] = {"always", "none", "auto"};

const char *code_mode_name(int mode) { return mode >= 0 && mode < 3 ? code_mode_names[mode] : "?"; }

int code_mode_of(const char *word)
{
  for (int i = 0; i < 3; i++)
    if (strcmp(word, code_mode_names[i]) == 0)
      return i;
  return -1;
}

// A field of n decimal digits at text: its value, or -1.
int digits(const char *text, int n)
{
  int v = 0;
  for (int i = 0; i < n; i++) {
    if (text[i] < '0' || text[i] > '9')
      return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "YYYY/MM/DD" and "HH:MM:SS" into a time: exactly these lengths and
// separators, digits in every field, a real calendar day of the years the
// clock counts (1970-2099) and a time of day. 0, or -1.
int parse_date(const char *date, const char *clock, rtc_time_t *t)
{
  if (strlen(date) != 10 || date[4] != '/' || date[7] != '/' || strlen(clock) != 8 || clock[2] != ':' ||
      clock[5] != ':')
    return -1;
  int year = digits(date, 4), month = digits(date + 5, 2), day = digits(date + 8, 2);
  int hour = digits(clock, 2), min = digits(clock + 3, 2), sec = digits(clock + 6, 2);
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1970 || year > 2099 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || min < 0 ||
      min > 59 || sec < 0 || sec > 59)
    return -1;
  int last = month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day > last)
    return -1;
  *t = rtc_time_t{};
  t->year = year;
  t->month = month - 1;
  t->day = day;
  t->hour = hour;
  t->min = min;
  t->sec = sec;
  return 0;
}

void date_usage(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job, "Usage: %s [-s YYYY/MM/DD HH:MM:SS]\n", cmd);
  vexsh_printf(job, "Usage: %s [-set_alarm YYYY/MM/DD HH:MM:SS]\n", cmd);
  vexsh_printf(job, "Usage: %s [-get_alarm]\n", cmd);
  vexsh_printf(job, "Usage: %s [-clr_alarm]\n", cmd);
}

void key_list(vexsh_job_t *job)
{
  vexsh_printf(job, "valid command for key are:\n");
  for (const key_entry *k = key_table; k->name; k++)
    vexsh_printf(job, "\t%s\n", k->name);
}

// The rtos log from start to the input position, in two pieces when the
// region wraps at the ring's end.
void dmesg_rtos(vexsh_job_t *job, const printk_lmsg_desc_t &d)
{
  if (d.start <= d.cur) {
    (void)vexsh_write_data(job, d.start, int(d.cur - d.start));
    return;
  }
  (void)vexsh_write_data(job, d.start, int(d.ring_end - d.start));
  (void)vexsh_write_data(job, d.ring_start, int(d.cur - d.ring_start));
}

// The DSP records from start up to the daemon's record, one line each,
// wrapping after the ring's last record.
void dmesg_dsp(vexsh_job_t *job, const printk_lmsg_desc_t &d, int count)
{
  char line[PRINTK_LINE_SIZE];
  const char *p = d.start;
  for (int i = 0; i < count; i++) {
    dsp_lmsg_t rec;
    memcpy(&rec, p, sizeof rec);
    if (printk_format_dsp_lmsg(line, &rec, d.code, d.memd, d.mdxf) > 0)
      vexsh_printf(job, "%s\n", line);
    p = p >= d.ring_end ? d.ring_start : p + PRINTK_DSP_RECORD_SIZE;
  }
}

}  // namespace

extern "C" {

int vexsh_cmd_bp(vexsh_job_t *job, int argc, char **argv)
{
  if (argc == 1) {
    vexsh_printf(job, "%s\n", boot_cmdline_get());
  } else if (argc == 3 && strcmp(argv[1], "get_count") == 0) {
    vexsh_printf(job, "%d\n", boot_option_count(argv[2]));
  } else if (argc == 4 && strcmp(argv[1], "get_value") == 0) {
    vexsh_printf(job, "%s\n", boot_option_value(argv[2], 1));
  } else if (argc == 4 && strcmp(argv[1], "exists") == 0) {
    vexsh_printf(job, boot_option_has(argv[2], argv[3]) ? "found\n" : "does not exist!\n");
  } else {
    vexsh_printf(job, "Usage: %s get_count [key]\n", argv[0]);
    vexsh_printf(job, "Usage: %s get_value [key] [index]\n", argv[0]);
    vexsh_printf(job, "Usage: %s exists [key] [value]\n", argv[0]);
  }
  return 0;
}

int vexsh_cmd_config(vexsh_job_t *job, int, char **)
{
  static const char text[] = VEXSH_BUILD_CONFIG;
  (void)vexsh_write_data(job, text, int(sizeof text - 1));
  return 0;
}

int vexsh_cmd_cpu(vexsh_job_t *job, int argc, char **argv)
{
  if (argc == 1) {
    uint32_t ctrl = cp15_read_ctrl();
    vexsh_printf(job, "icache = %s\n", (ctrl & CP15_CTRL_ICACHE) ? "on" : "off");
    vexsh_printf(job, "dcache = %s\n", (ctrl & CP15_CTRL_DCACHE) ? "on" : "off");
    return 0;
  }
  if (argc != 3) {
    vexsh_printf(job, "Usage: %s [icache|dcache] [on|off]\n", argv[0]);
    return -1;
  }
  bool icache = str_icmp(argv[1], "icache") == 0;
  if (!icache && str_icmp(argv[1], "dcache") != 0) {
    vexsh_printf(job, "Usage: %s [icache|dcache] [on|off]\n", argv[0]);
    return -2;
  }
  bool on = str_icmp(argv[2], "on") == 0;
  if (!on && str_icmp(argv[2], "off") != 0) {
    vexsh_printf(job, "Usage: %s [icache|dcache] [on|off]\n", argv[0]);
    return -3;
  }
  cpu_lock_guard lock;
  uint32_t ctrl = cp15_read_ctrl();
  if (icache) {
    if (!on)
      icache_invalidate_all();
    cp15_write_ctrl(on ? ctrl | CP15_CTRL_ICACHE : ctrl & ~CP15_CTRL_ICACHE);
  } else if (on) {
    cp15_write_ctrl(ctrl | CP15_CTRL_DCACHE);
  } else {
    dcache_clean_all();
    cp15_write_ctrl(ctrl & ~CP15_CTRL_DCACHE);
  }
  return 0;
}

int vexsh_cmd_date(vexsh_job_t *job, int argc, char **argv)
{
  rtc_time_t t{};
  if (argc == 1) {
    (void)__rtc_get_time(&t);
    vexsh_printf(job, "%s\n", rtc_asctime(&t));
    return 0;
  }
  bool set = argc == 4 && strcmp(argv[1], "-s") == 0;
  bool set_alarm = argc == 4 && strcmp(argv[1], "-set_alarm") == 0;
  if (set || set_alarm) {
    // The clock takes only a real date and time; anything else is refused
    // before the clock is touched.
    if (parse_date(argv[2], argv[3], &t) != 0) {
      vexsh_printf(job, "%s: invalid date '%s %s'!\n", argv[0], argv[2], argv[3]);
      date_usage(job, argv[0]);
      return -2;
    }
    if (set)
      return rtc_set_time(&t) == 0 ? 0 : -3;
    rtc_time_t cur{};
    (void)__rtc_get_time(&cur);
    (void)rtc_set_time(&cur);
    return rtc_set_alarm(&t) == 0 ? 0 : -3;
  }
  if (argc == 2 && strcmp(argv[1], "-get_alarm") == 0) {
    if (rtc_get_alarm(&t) != 0)
      return -3;
    vexsh_printf(job, "%s\n", rtc_asctime(&t));
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "-clr_alarm") == 0)
    return rtc_resync() == 0 ? 0 : -3;
  date_usage(job, argv[0]);
  return -1;
}

int vexsh_cmd_dmesg(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 3) {
    vexsh_printf(job, "usage: %s [rtos|dsp|dsp_debug] -[num lines]\n", argv[0]);
    return -1;
  }
  bool rtos = strcmp(argv[1], "rtos") == 0;
  if (!rtos && strcmp(argv[1], "dsp") != 0 && strcmp(argv[1], "dsp_debug") != 0) {
    vexsh_printf(job, "usage: %s [rtos|dsp|dsp_debug] -[num lines]\n", argv[0]);
    return -1;
  }
  if (argv[2][0] != '-') {
    vexsh_printf(job, "usage: %s [rtos|dsp|dsp_debug] -[num lines]\n", argv[0]);
    return -2;
  }
  // A count that does not fit an int is refused rather than wrapped.
  uint32_t n;
  if (str_to_count(argv[2] + 1, 0x7fffffffu, &n) < 0) {
    vexsh_printf(job, "usage: %s [rtos|dsp|dsp_debug] -[num lines]\n", argv[0]);
    return -3;
  }
  printk_lmsg_desc_t d;
  if (rtos) {
    if (printk_get_rtos_lmsg(int(n), &d) > 0)
      dmesg_rtos(job, d);
    return 0;
  }
  int count = printk_get_dsp_lmsg(int(n), &d);
  if (count > 0)
    dmesg_dsp(job, d, count);
  return 0;
}

int vexsh_cmd_eeprom(vexsh_job_t *job, int, char **)
{
  vexsh_printf(job, "EEPROM does not support on this platform!\n");
  return -1;
}

int vexsh_cmd_eval(vexsh_job_t *job, int, char **)
{
  vexsh_printf(job, "not implemented!\n");
  return -1;
}

int vexsh_cmd_ffuc(vexsh_job_t *job, int argc, char **argv)
{
  if (argc == 1) {
    for (ID id = 1; id <= TMAX_TSKID; id++) {
      T_RTSK r;
      if (ref_tsk(id, &r) != E_OK || (r.tskstat & TTS_DMT))
        continue;
      vexsh_printf(job, "%3d: %s\n", int(id), code_mode_name(ff_get_task_code_mode(int(id))));
    }
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "get") == 0) {
    ID self = 0;
    (void)get_tid(&self);
    vexsh_printf(job, "%3d: %s\n", int(self), code_mode_name(ff_get_code_mode()));
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "set") == 0 && code_mode_of(argv[2]) >= 0)
    return ff_set_code_mode(code_mode_of(argv[2])) < 0 ? -2 : 0;
  uint32_t tid;
  if (argc == 4 && strcmp(argv[1], "set") == 0 && str_to_u32(argv[2], &tid) == 0 &&
      code_mode_of(argv[3]) >= 0)
    return ff_set_task_code_mode(int(tid), code_mode_of(argv[3])) < 0 ? -2 : 0;
  vexsh_printf(job,
               "Usage: %s get\n          set [mode]\n          set [task] [mode]\n"
               "  where mode is { none, always, auto }\n",
               argv[0]);
  return -1;
}

// Posts the key's event word as if the key were pressed: 1, -1 without a
// name, -2 for a name the table does not hold (the list printed for both).
int vexsh_key_post(vexsh_job_t *job, int argc, char **argv)
{
  if (argc < 2) {
    key_list(job);
    return -1;
  }
  for (const key_entry *k = key_table; k->name; k++)
    if (strcmp(k->name, argv[1]) == 0) {
      (void)hmi_post_event(k->event);
      return 1;
    }
  key_list(job);
  return -2;
}

int vexsh_cmd_key(vexsh_job_t *job, int argc, char **argv)
{
  // A script reads a non-zero status as failure: a posted key is 0 there.
  int rc = vexsh_key_post(job, argc, argv);
  return rc == 1 ? 0 : rc;
}

}  // extern "C"
