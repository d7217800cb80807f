// The peripheral drivers' test sub-commands of "t": "adc", "gpio", "pwm",
// "gps", "stepper_motor" and "idc".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/pwm/pwm.h"
#include "comsvc/uart/uart.h"
#include "fio/ff/ff.h"
#include "peripheral/adc.h"
#include "peripheral/peri_task.h"
#include "peripheral/pwm_lvl.h"
#include "peripheral/vout/dev_list.h"
#include "shell/tcmd/test_cmd.h"
#include "shell/util/crc32.h"

namespace {

// Supplies the peripheral tests of the shell's "t" command; tcmd_peri_register enters one handler
// for each peripheral name. The ADC, GPIO, PWM and GPS handlers match their arguments against
// fixed sub-commands, call the driver, and print usage text when nothing fits. The ADC capture and
// the GPIO watch hold memory, a file, a queue or an interrupt while they run and must give them
// back in order, the data source first. The IDC tests share their argument parsing and buffer, and
// agree on a layout in which the last two words carry a CRC over the words before them.
constexpr int KEY_POLL_MS = 500;
constexpr uint32_t GPIO_IRQ_BASE = 32;  // the interrupt number of line L is L + 32
constexpr uint32_t PWM_CHANNELS_TESTED = 5;

// ---- adc ------------------------------------------------------------------------------
// "acquire FILE KB SEC": SEC seconds of samples of the four channels into
// FILE, through rings of KB x 256 samples each, taken half a ring at a
// time.
int adc_acquire(vexsh_job_t *job, const char *file, const char *kb_arg, const char *sec_arg)
{
  uint32_t kb = 0, secs = 0;
  // A kb of 0 would make the threshold 0 and divide by it below; the cap of 1024 keeps the
  // allocation at 2 MB or less.
  if (str_to_u32(kb_arg, &kb) != 0 || str_to_u32(sec_arg, &secs) != 0 || kb == 0 || kb > 1024 || secs == 0) {
    vexsh_printf(job, "acquire [file] [bufsize] [sec]: bufsize 1 to 1024 KB, sec above 0\n");
    return -1;
  }
  adc_status_t st;
  adc_get_status(&st);
  // A period of 0 would be a division by zero when points is worked out, and without sampling the
  // waits below would get no data.
  if (!st.sampling || st.period_ms == 0) {
    vexsh_printf(job, "the ADC does not sample: t adc enable\n");
    return -1;
  }
  vexsh_printf(job, "Acquiring %d sec data to '%s' with %d KB buffer\n", int(secs), file, int(kb));
  vexsh_printf(job, "WARNING: small buffer size affects accuracy!\n");
  ff_file_t *f = ff_fopen(file, "w");
  if (!f) {
    vexsh_printf(job, "unable to open '%s'!\n", file);
    return -1;
  }
  void *mem = nullptr, *raw = nullptr;
  // Four rings of kb * 256 samples at two bytes each make kb * 2048 bytes: a kb of 1 takes 2048
  // bytes, 512 for each channel.
  if (get_align_buf(&mem, &raw, kb * 2048, 8, 1) != 0) {
    vexsh_printf(job, "cannot allocate %d memory!\n", int(kb * 1024));
    (void)ff_fclose(f);
    return -1;
  }
  const uint32_t n = kb * 256;  // samples a channel ring holds
  adc_capture_t cap{};
  // This reader's own position in the four rings, kept apart from the capture record.
  uint32_t rd[4] = {};
  for (int c = 0; c < 4; c++)
    cap.ch[c] = {static_cast<uint16_t *>(mem) + uint32_t(c) * n, n, 0};
  const uint32_t rate = st.period_ms;
  // With 2 seconds, a period of 5 ms and a kb of 1 this gives 400 points. Half a ring is 128
  // samples, so there are 4 iterations, and the last one takes the 16 left over.
  const uint32_t points = secs * 1000 / rate;
  // Draining half a ring at a time leaves the other half for samples that arrive while the lines
  // are written to the file.
  uint32_t threshold = kb * 128;
  const uint32_t iterations = (points + threshold - 1) / threshold;
  const uint32_t left = points % threshold;
  // Corrects the threshold printed below for a run shorter than half a ring; the loop would take
  // left in its single pass anyway.
  if (iterations == 1 && left)
    threshold = left;
  vexsh_printf(job, "In %d sec we need to collect %d data points\n", int(secs), int(points));
  vexsh_printf(job, "Setting threshold to %d points\n", int(threshold));
  vexsh_printf(job, "Acquisition loop to iterate %d times\n", int(iterations));
  if (left)
    vexsh_printf(job, "Last iteration has left-over of %d points\n", int(left));
  vexsh_printf(job, "Starting to capture data with threshold %d filled every %d ms...", int(threshold),
               int(threshold * rate));
  adc_capture_add(&cap);
  uint32_t index = 0;
  for (uint32_t it = 0; it < iterations; it++) {
    // A left of 0 means that the points divide evenly, and the last pass then takes a full
    // threshold.
    uint32_t count = it + 1 == iterations && left ? left : threshold;
    // A failed wait leaves the loop and not the function, so the capture, the buffer and the file
    // are still released below.
    if (adc_capture_wait(&cap, count) != E_OK)
      break;
    for (uint32_t k = 0; k < count; k++) {
      char line[64];
      uint16_t v[4];
      for (int c = 0; c < 4; c++) {
        v[c] = cap.ch[c].buf[rd[c]];
        // Wraps at the ring size: in a ring of 256 samples, index 255 is followed by 0.
        rd[c] = (rd[c] + 1) % n;
      }
      int len = snprintf(line, sizeof line, "%8d %4d %4d %4d %4d\n", int(index++), v[0], v[1], v[2], v[3]);
      (void)ff_fwrite(line, 1, uint32_t(len), f);
    }
    vexsh_printf(job, "+");
  }
  // The capture has to be removed before its rings are released, or the driver could go on writing
  // into freed memory.
  adc_capture_remove(&cap);
  vexsh_printf(job, "\n");
  (void)rel_align_buf(raw, 1);
  (void)ff_fclose(f);
  return 0;
}

int tcmd_adc(vexsh_job_t *job, int argc, char **argv)
{
  if (argc == 1) {
    adc_status_t s;
    adc_get_status(&s);
    vexsh_printf(job, "enabled: %d\n", int(s.sampling));
    vexsh_printf(job, "rate: %d\n", int(s.period_ms));
    vexsh_printf(job, "sampled: %d\n", int(s.samples));
    vexsh_printf(job, "nwatchers: %d\n", int(s.watch_count));
    vexsh_printf(job, "triggers: %d\n", int(s.watch_events));
    vexsh_printf(job, "nacqs: %d\n", int(s.capture_count));
    vexsh_printf(job, "served: %d\n", int(s.capture_done));
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "enable")) {
    adc_start_sampling();
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "disable")) {
    adc_stop_sampling();
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "sense")) {
    uint32_t v[4];
    adc_read_all(v);
    // The voltage is the reading scaled by 3.3 V over 1024 steps, so 512 prints as 1.65 V.
    vexsh_printf(job, "%d (%.2f V) %d (%.2f V) %d (%.2f V) %d (%.2f V) \n", int(v[0]),
                 double(v[0] * 3.3f / 1024), int(v[1]), double(v[1] * 3.3f / 1024), int(v[2]),
                 double(v[2] * 3.3f / 1024), int(v[3]), double(v[3] * 3.3f / 1024));
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "display")) {
    vexsh_printf(job, "\n");
    vexsh_printf(job, " chan 0  chan 1  chan 2  chan 3 \n");
    vexsh_printf(job, "================================\n");
    for (;;) {
      (void)dly_tsk(500);
      uint32_t v[4];
      adc_read_all(v);
      char line[128];
      // The carriage return without a line feed makes each reading overwrite the one before it.
      // The text goes straight to UART 0 instead of through the job.
      snprintf(line, sizeof line, "%7d %7d %7d %7d                \r", int(v[0]), int(v[1]), int(v[2]),
               int(v[3]));
      uart_puts(0, line);
    }
  }
  uint32_t interval = 0;
  if (argc == 5 && !strcmp(argv[1], "acquire"))
    return adc_acquire(job, argv[2], argv[3], argv[4]);
  // The conversion is part of the condition, so an interval that is not a number falls through to
  // the usage text.
  if (argc == 3 && !strcmp(argv[1], "set_rate") && str_to_u32(argv[2], &interval) == 0) {
    vexsh_printf(job, "setting sampling interval to %d ms\n", int(interval));
    adc_set_sample_period(interval);
    return 0;
  }
  vexsh_printf(job,
               "Usage: %s - Display ADC driver status\n\t\tenable - enable ADC\n\t\tdisable - disable ADC\n"
               "\t\tdisplay - display all ADC channel\n\t\tsense - Sense the current voltages\n"
               "\t\tset_rate [interval]\n\t\tacquire [file] [bufsize] [sec]\n",
               argv[0]);
  return -1;
}

// ---- gpio -----------------------------------------------------------------------------
// "sw in-isr": the handler reads the level and hands it to the peripheral
// task, which queues it for the job; the job prints it.
struct gpio_watch {
  ID dtq_id;
  int line;
};
// The interrupt handler ignores its argument and finds the line and the queue here. There is one
// record, so one line can be watched at a time.
gpio_watch watch;

// Runs as the callback given to the peripheral task. psnd_dtq does not wait: when the queue is
// full, the new level is dropped.
void gpio_level_to_job(uint32_t level) { (void)psnd_dtq(watch.dtq_id, VP_INT(level)); }

void gpio_isr(void *)
{
  // The level is read at interrupt time, close to the edge that caused it; the queueing is left to
  // the task.
  uint16_t level = 0;
  gpio_get(watch.line, &level);
  (void)peri_task_dispatch_ir(gpio_level_to_job, level);
}

void gpio_in_isr(vexsh_job_t *job, int line)
{
  (void)gpio_config(line, GPIO_MODE_INPUT);
  INTNO irq = INTNO(line) + GPIO_IRQ_BASE;
  (void)irq_config_type(irq, IRQ_TYPE_EDGE_BOTH);
  T_CDTQ cd = {TA_TFIFO, 32, nullptr};
  // acre_dtq picks a free id itself: a positive result is the queue's id, anything else an error
  // code.
  ER_ID dtq = acre_dtq(&cd);
  if (dtq <= 0) {
    vexsh_printf(job, "request_irq(%d, ...) error: %d\n", int(irq), int(dtq));
    return;
  }
  // Filled in before the interrupt is requested, because the handler reads it as soon as an edge
  // arrives.
  watch = {dtq, line};
  int r = irq_request(irq, IRQ_OPT_MASK, gpio_isr, nullptr);
  if (r != 0) {
    vexsh_printf(job, "request_irq(%d, ...) error: %d\n", int(irq), r);
    (void)del_dtq(dtq);
    return;
  }
  (void)irq_enable_handler(irq, gpio_isr);
  for (;;) {
    VP_INT level;
    // prcv_dtq does not wait, so this empties the queue and moves on. The waiting is done by the
    // key poll below, and a level can therefore appear up to KEY_POLL_MS late.
    while (prcv_dtq(dtq, &level) == E_OK)
      vexsh_printf(job, "gpio%d: %d\r\n", line, int(level));
    if (uart_getc_timeout(0, KEY_POLL_MS) >= 0)
      break;
  }
  // Teardown runs backwards: the handler is disabled and freed before the queue it feeds is
  // deleted.
  vexsh_printf(job, "\n");
  (void)irq_disable_handler(irq, gpio_isr);
  (void)irq_free(irq, gpio_isr);
  (void)del_dtq(dtq);
}

int gpio_usage(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job, "Usage:\n");
  vexsh_printf(job, "\t%s dump - dump the GPIO status\n", cmd);
  vexsh_printf(job, "\t%s [line] sw out0 - set SW mode and output 0\n", cmd);
  vexsh_printf(job, "\t%s [line] sw out1 - set SW mode and output 1\n", cmd);
  vexsh_printf(job, "\t%s [line] sw in-poll - set SW mode input and poll the line\n", cmd);
  vexsh_printf(job, "\t%s [line] sw in-isr - set SW mode input and install an ISR to handle events\n", cmd);
  vexsh_printf(job, "\t%s [line] hw - set HW mode\n", cmd);
  vexsh_printf(job, "\n\t%s Note: set GPIO48 as s/w function\n", cmd);
  vexsh_printf(job, "\t%s issue \"t gpio 86 sw out 0\" first\n", cmd);
  return 0;
}

int tcmd_gpio(vexsh_job_t *job, int argc, char **argv)
{
  if (argc == 2 && !strcmp(argv[1], "dump")) {
    for (int line = 0; line < gpio_count(); line++) {
      uint8_t func = 0, level = 0;
      // Lines whose state cannot be read are left out of the dump.
      if (gpio_get_state(line, &func, &level) == 0)
        vexsh_printf(job, "gpio%d:\t %s %d\n", line, func ? "HW" : "SW", int(level));
    }
    return 0;
  }
  uint32_t line = 0;
  if (argc < 3 || str_to_u32(argv[1], &line) != 0 || int(line) >= gpio_count())
    return gpio_usage(job, argv[0]);
  int l = int(line);
  if (argc == 3 && !strcmp(argv[2], "hw")) {
    (void)gpio_config(l, GPIO_MODE_FUNC);
    return 0;
  }
  if (argc != 4 || strcmp(argv[2], "sw"))
    return gpio_usage(job, argv[0]);
  if (!strcmp(argv[3], "out0") || !strcmp(argv[3], "out1")) {
    (void)gpio_config(l, GPIO_MODE_OUTPUT);
    // Index 3 of "out0" and "out1" is the digit that gives the level.
    if (argv[3][3] == '1')
      gpio_set(l);
    else
      gpio_clr(l);
  } else if (!strcmp(argv[3], "in-poll")) {
    (void)gpio_config(l, GPIO_MODE_INPUT);
    vexsh_printf(job, "press any key to stop ...\n");
    // The level is printed at least once; the key poll at the end both paces the loop and ends it.
    do {
      uint16_t level = 0;
      gpio_get(l, &level);
      vexsh_printf(job, "gpio%d: %d\r\n", l, int(level));
    } while (uart_getc_timeout(0, KEY_POLL_MS) < 0);
    vexsh_printf(job, "\n");
  } else if (!strcmp(argv[3], "in-isr")) {
    gpio_in_isr(job, l);
  } else {
    return gpio_usage(job, argv[0]);
  }
  return 0;
}

// ---- pwm ------------------------------------------------------------------------------
int tcmd_pwm(vexsh_job_t *job, int argc, char **argv)
{
  static const char usage[] =
      "Usage: %s [id]\n\t[id] enable\n\t[id] disable\n\t[id] config [sync_to_vin] [inverted]\n"
      "\t[id] config_levels [on_ticks] [off_ticks] [total_lvls]\n"
      "\t[id] pwm_config_clocks [clk_div] [pulse_div] [sync_vin] [inverted]\n\t[id] set_level [level]\n"
      "\t[id] get_level\n";
  if (argc < 2) {
    vexsh_printf(job, usage, argv[0]);
    return -1;
  }
  int id = atoi(argv[1]);
  if (id < 0 || uint32_t(id) >= PWM_CHANNELS_TESTED) {
    vexsh_printf(job, "Unknow PWM ID\n");
    return -1;
  }
  if (argc == 2) {
    // Zeroed because the result of the read is not checked, so the prints below have defined
    // values either way.
    pwm_config_t c{};
    (void)pwm_get_config(id, &c);
    vexsh_printf(job, "on ticks :%d\n", int(c.on_ticks));
    vexsh_printf(job, "off ticks :%d\n", int(c.off_ticks));
    vexsh_printf(job, "total levels :%d\n", int(c.total_levels));
    vexsh_printf(job, "clk div:%d\n", int(c.clk_div));
    vexsh_printf(job, "pluse div :%d\n", int(c.pulse_div));
    vexsh_printf(job, "sync to vin :%d\n", int(c.sync_vin));
    vexsh_printf(job, "inverted :%d\n", int(c.inverted));
    return 0;
  }
  vexsh_printf(job, "Testing Pluse Width Modulator...\n");
  const char *op = argv[2];
  // The number of values after the operation: "pwm 1 config 0 1" has an argc of 5, so nargs is 2.
  int nargs = argc - 3;
  if (!strcmp(op, "enable"))
    return pwm_enable(id);
  if (!strcmp(op, "disable"))
    return pwm_disable(id);
  if (!strcmp(op, "get_level")) {
    vexsh_printf(job, "level :%d\n", int(pwm_get_lvl(id)));
    return 0;
  }
  struct form {
    const char *name;
    int nargs;
  };
  static const form forms[] = {
      {"config", 2}, {"config_levels", 3}, {"pwm_config_clocks", 4}, {"set_level", 1}};
  for (const form &f : forms) {
    if (strcmp(op, f.name))
      continue;
    // The exact count is checked before the conversion, so the loop below reads arguments that
    // exist, and the largest form, with four values, just fills a.
    if (nargs != f.nargs) {
      vexsh_printf(job, "parameter error\n");
      return -1;
    }
    int a[4] = {};
    for (int i = 0; i < nargs; i++)
      a[i] = atoi(argv[3 + i]);
    if (!strcmp(op, "config")) {
      // A fixed test waveform: 128 ticks on and 128 off in 256 levels, which is half duty. The two
      // arguments choose the sync and the inversion.
      pwm_config_t c{};
      c.on_ticks = 128;
      c.off_ticks = 128;
      c.total_levels = 256;
      c.clk_div = 2;
      c.pulse_div = 2;
      c.sync_vin = uint8_t(a[0]);
      c.inverted = uint16_t(a[1]);
      return pwm_config(id, &c);
    }
    if (!strcmp(op, "config_levels"))
      return pwm_config_levels(id, uint16_t(a[0]), uint16_t(a[1]), uint16_t(a[2]));
    if (!strcmp(op, "pwm_config_clocks"))
      return pwm_config_clocks(id, uint32_t(a[0]), uint32_t(a[1]), uint8_t(a[2]), uint16_t(a[3]));
    // Reached for "set_level" alone, since the other three names have returned above. A new entry
    // in forms needs its own branch before this line.
    pwm_set_lvl(id, uint32_t(a[0]));
    return 0;
  }
  vexsh_printf(job, usage, argv[0]);
  return -1;
}

// ---- gps, stepper_motor ---------------------------------------------------------------
int tcmd_gps(vexsh_job_t *job, int argc, char **argv)
{
  static gps_record_t fix;
  static char raw[256];  // one line of the receiver's text
  const char *op = argc >= 2 ? argv[1] : "";
  // The forms below each check their own argument count, so a missing or extra value ends at the
  // usage text.
  if (argc == 2 && !strcmp(op, "get_list")) {
    // The walk ends at a null next; an empty list prints nothing and still returns 0.
    for (const dev_list_inst_t *d = dev_list_get_table(); d; d = d->next) {
      printk("name:%s", d->name);
      printk("type:%d", int(d->type));
      printk("period:%d", int(d->period));
    }
    return 0;
  }
  if (argc == 3 && !strcmp(op, "open"))
    return dev_list_open(argv[2]);
  if (argc == 3 && !strcmp(op, "close"))
    return dev_list_close(atoi(argv[2]));
  if (argc == 3 && !strcmp(op, "get_data"))
    return dev_list_get_data(atoi(argv[2]), &fix);
  if (argc == 3 && !strcmp(op, "get_raw_data"))
    return dev_list_get_raw_data(atoi(argv[2]), raw);
  if (argc == 4 && !strcmp(op, "set_update_rate"))
    return dev_list_set_update_rate(atoi(argv[2]), uint32_t(atoi(argv[3])));
  vexsh_printf(
      job,
      "Usage: %s - \n\t\tget_list - get device list\n\t\topen - open device\n\t\tclose - close device\n"
      "\t\tget_data - get gps data\n\t\tget_raw_data - get raw gps data\n",
      argv[0]);
  return -1;
}

int tcmd_stepper_motor(vexsh_job_t *, int, char **) { return 0; }

// ---- idc ------------------------------------------------------------------------------
struct idc_args {
  uint32_t channel, addr, type, reg, count;
};

// Five numbers; a count of at least 2 (the CRC takes the last two words).
bool idc_parse(vexsh_job_t *job, int argc, char **argv, idc_args *a)
{
  // The order of these pointers is the order of the arguments on the command line, and the numbers
  // are written straight into the caller's struct.
  uint32_t *out[] = {&a->channel, &a->addr, &a->type, &a->reg, &a->count};
  if (argc != 6) {
    vexsh_printf(job, "%s [channel] [slave addr] [type] [reg] [count]\n", argv[0]);
    return false;
  }
  for (int i = 0; i < 5; i++)
    if (str_to_u32(argv[1 + i], out[i]) != 0) {
      vexsh_printf(job, "%s: bad number '%s'\n", argv[0], argv[1 + i]);
      return false;
    }
  // The lower bound keeps count - 2 from wrapping round in the unsigned arithmetic of both
  // commands; a count of 2 carries the CRC words alone. The upper bound keeps the buffer at 65536
  // bytes or less.
  if (a->count < 2 || a->count > 0x8000) {
    vexsh_printf(job, "%s: the count is 2 to 32768 words (the last two carry the CRC)\n", argv[0]);
    return false;
  }
  return true;
}

// The words' buffer, given back when the command ends.
struct idc_buffer {
  void *aligned = nullptr, *raw = nullptr;
  // Runs on every return of the two commands, also after refused arguments, when raw is still null
  // and there is nothing to release.
  ~idc_buffer()
  {
    if (raw)
      (void)rel_align_buf(raw, 1);
  }
  uint16_t *words() const { return static_cast<uint16_t *>(aligned); }
};

// Both commands start alike: the arguments, then a buffer for the words.
bool idc_begin(vexsh_job_t *job, int argc, char **argv, idc_args *a, idc_buffer *b)
{
  if (!idc_parse(job, argc, argv, a))
    return false;
  if (get_align_buf(&b->aligned, &b->raw, a->count * 2, 8, 1) != 0) {
    // Cleared so that the destructor does not release a buffer that was not obtained.
    b->aligned = b->raw = nullptr;
    printk("Allocate memory fail");
    return false;
  }
  return true;
}

int idc_write_cmd(vexsh_job_t *job, int argc, char **argv)
{
  idc_args a;
  idc_buffer b;
  if (!idc_begin(job, argc, argv, &a, &b))
    return -1;
  uint16_t *w = b.words();
  for (uint32_t i = 0; i < a.count - 2; i++) {
    w[i] = uint16_t(rand());
    printk("S_tx data :%x", w[i]);
  }
  // The CRC covers the data words and is stored low half first: 0x12345678 becomes 0x5678 followed
  // by 0x1234.
  uint32_t crc = crc32_calc(w, (a.count - 2) * 2);
  w[a.count - 2] = uint16_t(crc);
  w[a.count - 1] = uint16_t(crc >> 16);
  printk("S_tx data :%x", w[a.count - 2]);
  printk("S_tx data :%x", w[a.count - 1]);
  return idc_write(int(a.channel), int(a.type), uint16_t(a.addr), uint16_t(a.reg), w, int(a.count));
}

int idc_read_cmd(vexsh_job_t *job, int argc, char **argv)
{
  idc_args a;
  idc_buffer b;
  if (!idc_begin(job, argc, argv, &a, &b))
    return -1;
  uint16_t *w = b.words();
  int r = idc_read(int(a.channel), int(a.type), uint16_t(a.addr), uint16_t(a.reg), w, int(a.count));
  // Swaps the two bytes of each received word, the CRC words included, so 0x3412 becomes 0x1234.
  // This has to come before the CRC is rebuilt and computed.
  for (uint32_t i = 0; i < a.count; i++)
    w[i] = uint16_t(w[i] << 8 | w[i] >> 8);
  // Puts the sender's CRC together from the last two words in the order idc_write_cmd stores them,
  // low half first.
  uint32_t tx = uint32_t(w[a.count - 2]) | uint32_t(w[a.count - 1]) << 16;
  uint32_t rx = crc32_calc(w, (a.count - 2) * 2);
  printk("TX_CRC : 0x%x", unsigned(tx));
  printk("RX_CRC : 0x%x", unsigned(rx));
  if (tx == rx) {
    printk("Compare Pass!!");
  } else {
    printk("Compare Fail!!");
    for (uint32_t i = 0; i < a.count; i++)
      printk("GET DATA :%x", w[i]);
  }
  for (uint32_t i = 0; i < a.count; i++)
    printk("M_rx data :%x", w[i]);
  // This is the result of the transfer; a CRC mismatch shows in the printed text and not in the
  // return value.
  return r;
}

int tcmd_idc(vexsh_job_t *job, int argc, char **argv)
{
  static const struct {
    const char *name;
    vexsh_cmd_fn fn;
  } targets[] = {{"idc_write", idc_write_cmd}, {"idc_read", idc_read_cmd}};
  if (argc < 2) {
    vexsh_printf(job, "valid test targets for IDC are:\n");
    for (const auto &t : targets)
      vexsh_printf(job, "\t%s\n", t.name);
    return -1;
  }
  // Shifting the arguments by one makes the target's name argv[0], which idc_parse counts on: the
  // name and five numbers make 6.
  for (const auto &t : targets)
    if (!strcmp(argv[1], t.name))
      return t.fn(job, argc - 1, argv + 1);
  // Sets an unknown target apart from a missing one, which returns -1.
  return -2;
}

}  // namespace

extern "C" int tcmd_peri_register(void)
{
  static const struct {
    const char *name;
    vexsh_cmd_fn fn;
  } cmds[] = {{"adc", tcmd_adc},
              {"gpio", tcmd_gpio},
              {"pwm", tcmd_pwm},
              {"gps", tcmd_gps},
              {"stepper_motor", tcmd_stepper_motor},
              {"idc", tcmd_idc}};
  // A failed registration is remembered but does not stop the loop, so the remaining commands are
  // still registered.
  int rc = 0;
  for (const auto &c : cmds)
    if (test_cmd_register(c.name, c.fn) != 0)
      rc = -1;
  return rc;
}
