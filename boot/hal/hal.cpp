// The shared part of the boot hardware layer: boot-mode word, console,
// tick timers, CRC-32 and the string and number helpers.
#include "boot/hal/hal.h"

#include <string.h>

#include "base/crc.h"

namespace {

// Builds the console, tick timers, boot-mode word and memory test on the operation table that
// hal_install stores here. Only the pointer is kept and it is used without a null test, so the
// table must be installed first and stay alive. Console input goes through next_byte, which hands
// out a byte held by con_key_pressed before asking the UART again. The timers are shared:
// con_wait_key restarts timer 2, con_getline and con_read_timeout restart timer 1, which ends a
// caller's own measurement on them.
const hal_ops_t *ops;
uint64_t timer_base_us[4];

// Microseconds per tick. The 0 is never a divisor, since timer_get takes entry 1 for timer 0;
// 250000 us on timer 1 read as 2 ticks.
constexpr uint32_t TIMER_US[4] = {0, 100000, 1000, 1000};

// Lower case only, so boot_parse_num rejects "0xAB".
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

extern "C" {

void hal_install(const hal_ops_t *o) { ops = o; }
const hal_ops_t *hal(void) { return ops; }

namespace {
hal_irq_fn irq_handler[HAL_IRQ_LINES];
bool in_irq;
}  // namespace

void hal_irq_set(int line, hal_irq_fn fn)
{
  if (line >= 0 && line < HAL_IRQ_LINES)
    irq_handler[line] = fn;
}

void hal_irq_run(uint32_t pending)
{
  // A nested call returns at once, and its pending lines are not remembered here.
  if (in_irq)
    return;
  in_irq = true;
  for (int i = 0; i < HAL_IRQ_LINES; i++)
    if ((pending >> i & 1) && irq_handler[i])
      irq_handler[i]();
  in_irq = false;
}

// Bit 0 picks NOR or NAND when bit 10 is set or bits 10 and 11 are both clear; with bit 11 alone
// it is ignored. So 0x401 gives NOR, 0x801 PROM only and 0xc00 NAND with PROM.
uint32_t boot_mode_from(uint32_t s)
{
  uint32_t m = 0;
  if (s & (1u << 10))
    m = (s & 1) ? BOOT_MODE_NOR : BOOT_MODE_NAND;
  if (s & (1u << 11))
    m |= BOOT_MODE_PROM;
  if (!(s & (3u << 10)))
    m |= (s & 1) ? BOOT_MODE_NOR : BOOT_MODE_NAND;
  if (s & (1u << 8))
    m |= BOOT_MODE_EXTRA;
  return m;
}

uint32_t boot_mode(void)
{
  uint32_t s = ops->sysconfig();
  uint32_t sm = ops->sm_straps ? ops->sm_straps() & BOOT_MODE_SM : 0;
  // Sector-media bits replace NAND, NOR and PROM; only the extra bit of S is kept.
  if (sm)
    return sm | (boot_mode_from(s) & BOOT_MODE_EXTRA);
  return boot_mode_from(s);
}

void con_putc(char c) { ops->putc(c); }

int con_puts(const char *s)
{
  int n = 0;
  for (; s[n]; n++)
    ops->putc(s[n]);
  return n;
}

void con_puthexn(uint32_t v, int digits)
{
  static const char hex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; i--)
    ops->putc(hex[(v >> (4 * i)) & 0xf]);
}

void con_puthex(uint32_t v) { con_puthexn(v, 8); }
void con_puthex8(uint32_t v) { con_puthexn(v, 2); }

void con_putdec(uint32_t v)
{
  char buf[11];
  int n = 0;
  do {
    buf[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n)
    ops->putc(buf[--n]);
}

namespace {
int pending = -1;  // a byte that con_key_pressed took from the UART
}

int con_key_pressed(void)
{
  if (pending < 0)
    pending = ops->getc();
  return pending >= 0;
}

static int next_byte(void)
{
  if (pending >= 0) {
    int c = pending;
    pending = -1;
    return c;
  }
  return ops->getc();
}

// A byte that a key test has seen comes first.
int con_getc_nowait(void) { return next_byte(); }

void con_flush_input(void)
{
  pending = -1;
  while (ops->getc() >= 0) {
  }
}

// Keys other than CR, LF and ESC are consumed and lost while waiting.
int con_wait_key(uint32_t ms)
{
  timer_reset(2);
  while (timer_get(2) < ms) {
    int c = next_byte();
    if (c == '\r' || c == '\n' || c == 0x1b)
      return 1;
  }
  return 0;
}

int con_getline(char *buf, int size, int timeout_s)
{
  int n = 0;
  timer_reset(1);
  for (;;) {
    // Zero or less waits without limit. The time runs from the start of the line, not the last
    // key, and on expiry the text typed so far is returned.
    if (timeout_s > 0 && timer_get(1) >= uint32_t(timeout_s) * 10)
      break;
    int c = next_byte();
    if (c < 0)
      continue;
    if (c == '\r' || c == '\n') {
      con_puts("\r\n");
      break;
    }
    if (c == 8) {
      if (n > 0) {
        n--;
        con_puts("\b \b");
      }
      continue;
    }
    // Keeps one byte for the NUL; further characters are dropped without echo.
    if (n < size - 1) {
      buf[n++] = char(c);
      con_putc(char(c));
    }
  }
  buf[n] = 0;
  return n;
}

int con_read_timeout(uint8_t *buf, int count, int timeout_s)
{
  int n = 0;
  timer_reset(1);
  while (n < count && timer_get(1) < uint32_t(timeout_s) * 10) {
    int c = next_byte();
    if (c >= 0)
      buf[n++] = uint8_t(c);
  }
  return n;
}

void timer_reset(int n) { timer_base_us[n & 3] = ops->time_us(); }

uint32_t timer_get(int n)
{
  n &= 3;
  return uint32_t((ops->time_us() - timer_base_us[n]) / TIMER_US[n ? n : 1]);
}

void boot_delay(uint32_t n) { ops->delay(n); }

uint32_t boot_crc32(const void *data, uint32_t len) { return crc32_update(0, data, len); }

int boot_parse_num(const char *s, uint32_t *out)
{
  uint64_t v = 0;
  if (s[0] == '0' && s[1] == 'x') {
    s += 2;
    if (!*s)
      return -1;
    for (; *s; s++) {
      if (!is_hex(*s))
        return -1;
      v = v * 16 + uint32_t(*s <= '9' ? *s - '0' : *s - 'a' + 10);
      // Tested after each digit, so v stays far below 64 bits and a long string cannot wrap round
      // to a valid number.
      if (v > 0xffffffffu)
        return -1;
    }
  } else {
    if (!*s)
      return -1;
    for (; *s; s++) {
      if (*s < '0' || *s > '9')
        return -1;
      v = v * 10 + uint32_t(*s - '0');
      if (v > 0xffffffffu)
        return -1;
    }
  }
  *out = uint32_t(v);
  return 0;
}

int boot_parse_ip(const char *s, uint8_t ip[4])
{
  for (int part = 0; part < 4; part++) {
    uint32_t v = 0;
    int digits = 0;
    for (; *s >= '0' && *s <= '9'; s++, digits++) {
      v = v * 10 + uint32_t(*s - '0');
      if (v > 255)
        return -1;
    }
    if (!digits)
      return -1;
    // Parts are stored as they are read, so a failure further on leaves ip partly overwritten.
    ip[part] = uint8_t(v);
    if (part < 3 && *s++ != '.')
      return -1;
  }
  return *s ? -1 : 0;
}

void boot_join(char *buf, int size, int argc, char *const *argv)
{
  int n = 0;
  buf[0] = 0;
  for (int i = 0; i < argc; i++) {
    for (const char *p = argv[i]; *p && n < size - 1; p++)
      buf[n++] = *p;
    if (i + 1 < argc && n < size - 1)
      buf[n++] = ' ';
  }
  buf[n] = 0;
}

void boot_strlcpy(char *dst, const char *src, size_t n)
{
  if (!n)
    return;
  size_t i = 0;
  for (; i + 1 < n && src[i]; i++)
    dst[i] = src[i];
  // The NUL follows the copied text and nothing is padded: "ab" with n 8 writes three bytes.
  dst[i] = 0;
}

uint8_t *boot_mem(uint32_t addr, uint32_t len) { return ops->mem(addr, len); }

uint32_t mem_test(uint32_t addr, uint32_t bytes)
{
  uint8_t *base = ops->mem(addr, bytes);
  if (!base)
    return addr;
  // Without volatile the compiler could assume the value just written and skip the read-back.
  volatile uint32_t *w = reinterpret_cast<volatile uint32_t *>(base);
  auto put = [&](uint32_t i, uint32_t v) { w[i] = ops->dram_cell ? ops->dram_cell(addr + 4 * i, v) : v; };
  // Whole words only: a tail of one to three bytes is not tested.
  for (uint32_t i = 0; i < bytes / 4; i++) {
    uint32_t saved = w[i];
    put(i, 0x55555555u);
    bool ok = w[i] == 0x55555555u;
    put(i, 0xaaaaaaaau);
    ok = ok && w[i] == 0xaaaaaaaau;
    // Restored before the result is looked at, so a failing word gets its value written back too.
    w[i] = saved;
    if (!ok)
      return addr + 4 * i;
  }
  return 0;
}

}  // extern "C"
