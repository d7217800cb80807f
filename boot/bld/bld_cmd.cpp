// The boot loader's command shell: line parsing, command lookup by prefix
// and the commands.
#include <string.h>

#include "base/byteorder.h"
#include "boot/bld/bld.h"
#include "boot/bld/diag_nand.h"
#include "boot/bld/xmodem.h"
#include "chip/adc.h"
#include "chip/gpio.h"
#include "chip/ir.h"
#include "chip/rct.h"
#include "boot/fwfmt/part_id.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/net/net.h"
#include "boot/ld/ld.h"
#include "boot/nand/nand.h"
#include "boot/prog/prog.h"
#include "boot/sm/sm.h"
#include "boot/usbdl/usbdl.h"

// Turns a typed console line into a call of one handler from a constant command table.
// bld_run_line cuts the line into words in place, finds the single entry whose name starts with
// the first word and hands the words over; the handler checks its arguments, then acts through the
// hal, flash, network or download modules and reports on the console. The partition table holds
// the settings: setenv reads it, changes a field and writes it back, while boot and show only read
// it. The command list must be linked before it is walked, which bld_run_line does on first use.
uint32_t bld_received;

namespace {

// Address classes of the memory commands.
bool is_reg(uint32_t a) { return (a >> 28) == 6 || (a >> 28) == 7; }
// Compares len with the room left instead of testing a + len, which could wrap past 32 bits. The
// subtraction cannot go negative because a < BOOT_DRAM_END is tested first. Two bytes before the
// end, a length of 4 fails since 4 > 2.
bool is_mem(uint32_t a, uint32_t len)
{
  return a >= BOOT_DRAM_BASE && a < BOOT_DRAM_END && len <= BOOT_DRAM_END - a;
}
// Reads may look at the loader's own memory; writes, loads and jumps never
// reach it.
bool readable(uint32_t a, uint32_t len) { return is_reg(a) || is_mem(a, len); }
// Registers are told by the top address digit alone, so 0x60000000 - 0x7fffffff passes here and in
// readable whatever the length. Only the memory half differs between the two.
bool writable(uint32_t a, uint32_t len) { return is_reg(a) || boot_target_ok(a, len); }

// The caller must have passed a through readable for this width. A register is read as its aligned
// word and the wanted part shifted down: 16 bits at 0x70009002 read the word at 0x70009000, and
// 0x12345678 gives 0x1234. Width 32 has its own mask because shifting a 32-bit one by 32 is
// undefined.
uint32_t rd(uint32_t a, int width)
{
  if (is_reg(a))
    return hal()->readl(a & ~3u) >> (8 * (a & 3)) & (width == 32 ? 0xffffffffu : (1u << width) - 1);
  const uint8_t *m = boot_mem(a, uint32_t(width / 8));
  return width == 8 ? m[0] : width == 16 ? get_le16(m) : get_le32(m);
}

// The store behind w8/w16/w32 and setmem. Both callers first check the address with writable and
// refuse a value wider than the width, because the casts below would drop its high bits silently.
void wr(uint32_t a, int width, uint32_t v)
{
  if (is_reg(a)) {
    hal()->writel(a & ~3u, v);
    return;
  }
  uint8_t *m = boot_mem(a, uint32_t(width / 8));
  if (width == 8)
    m[0] = uint8_t(v);
  else if (width == 16)
    put_le16(m, uint16_t(v));
  else
    put_le32(m, v);
}

// Returns -1 so that a handler can end with "return type_help(...)"; handlers with their own code
// for a wrong argument count ignore it.
int type_help(const char *cmd)
{
  con_puts("Type 'help ");
  con_puts(cmd);
  con_puts("' for help\r\n");
  return -1;
}

// Only the exact texts "8", "16" and "32" count, so "08" gives 0. Callers must reject 0 before
// using the width, as a step of 0 bytes would keep their loops from advancing.
int width_of(const char *s)
{
  if (!strcmp(s, "8"))
    return 8;
  if (!strcmp(s, "16"))
    return 16;
  if (!strcmp(s, "32"))
    return 32;
  return 0;
}

// Head of the list, null until bld_cmd_link has run; bld_run_line takes null as the sign that
// linking is still due.
const bld_cmd_t *cmd_list;
// Declared ahead because cmd_help walks the list, while the body needs the command table, which in
// turn names cmd_help.
const bld_cmd_t *next_of(const bld_cmd_t *c);

// --- help ---------------------------------------------------------------

int cmd_help(int argc, char **argv)
{
  // Without an argument the names are listed four to a row. With one, the name must match in full,
  // unlike the abbreviations bld_run_line accepts: "help reb" finds nothing and returns -1 without
  // a message.
  if (argc < 2) {
    con_puts("The following commands are supported:\r\n");
    int i = 0;
    for (const bld_cmd_t *c = cmd_list; c; c = next_of(c)) {
      con_puts(c->name);
      con_puts("\t");
      if (++i % 4 == 0)
        con_puts("\r\n");
    }
    con_puts("\r\nUse 'help' to get help on a specific command\r\n");
    return 0;
  }
  for (const bld_cmd_t *c = cmd_list; c; c = next_of(c))
    if (!strcmp(c->name, argv[1])) {
      con_puts("Help for '");
      con_puts(c->name);
      con_puts("':\r\nUsage: ");
      con_puts(c->help);
      return 0;
    }
  return -1;
}

// --- boot ---------------------------------------------------------------

int cmd_bios(int, char **) { return boot_pba(1); }

// Arguments replace the stored command line completely; the partition table is then not read at
// all. A typed line gets only 64 bytes of the buffer, while the stored one may use all 512.
int cmd_boot(int argc, char **argv)
{
  // Static storage keeps the table off the stack, next to the 512-byte buffer that is on it. The
  // contents are read afresh on each use, so nothing carries over between calls.
  static ptb_t t;
  char cmdline[512];
  if (argc < 2) {
    if (ptb_read(&t) < 0)
      return -1;
    boot_strlcpy(cmdline, t.dev.cmdline, sizeof(cmdline));
  } else {
    boot_join(cmdline, 64, argc - 1, argv + 1);
  }
  return boot_from_flash(cmdline, 1);
}

// Asks for 4 bytes at the target, one 32-bit word, before jumping. The jump takes the same
// remaining arguments as the one in cmd_xmdl, so a change to one belongs in the other too.
int cmd_exec(int argc, char **argv)
{
  uint32_t a;
  if (argc < 2 || boot_parse_num(argv[1], &a) != 0) {
    con_puts("address (eg. 0xc0100000) is required\r\n");
    return -1;
  }
  if (!boot_target_ok(a, 4)) {
    con_puts("address out of range!\r\n");
    return -1;
  }
  con_puts("jumping to 0x");
  con_puthex(a);
  con_puts(" ...\r\n");
  return hal()->jump(a, 0, 1223, BOOT_ATAG_ADDR);
}

// --- memory -------------------------------------------------------------

int cmd_r(int argc, char **argv)
{
  // The width comes from the second character of the word as typed, which may be shortened: "r1"
  // runs r16 and reads '1', "r3" falls through to 32. The character is there because a lone "r"
  // matches several commands and never reaches a handler.
  int width = argv[0][1] == '8' ? 8 : argv[0][1] == '1' ? 16 : 32;
  uint32_t a;
  if (argc != 2) {
    type_help(argv[0]);
    return -3;
  }
  if (boot_parse_num(argv[1], &a) != 0) {
    con_puts("invalid address!\r\n");
    return -1;
  }
  if (!readable(a, uint32_t(width / 8))) {
    con_puts("address out of range!\r\n");
    return -2;
  }
  con_puts("0x");
  con_puthex(a);
  con_puts("  :  0x");
  con_puthexn(rd(a, width), width / 4);
  con_puts("\r\n");
  return 0;
}

// One handler for w8, w16 and w32, told apart as in cmd_r. Address, range and value are all
// checked before the single store, so a refused command changes nothing. Each kind of refusal has
// its own negative code.
int cmd_w(int argc, char **argv)
{
  int width = argv[0][1] == '8' ? 8 : argv[0][1] == '1' ? 16 : 32;
  uint32_t a, v;
  if (argc != 3) {
    type_help(argv[0]);
    return -5;
  }
  if (boot_parse_num(argv[1], &a) != 0) {
    con_puts(width == 8 ? "incorrect address!\r\n" : "invalid address!\r\n");
    return -1;
  }
  if (!writable(a, uint32_t(width / 8))) {
    con_puts("address out of range!\r\n");
    return -2;
  }
  if (boot_parse_num(argv[2], &v) != 0) {
    con_puts("incorrect value!\r\n");
    return -3;
  }
  // The width test must come first, since shifting a 32-bit value by 32 is undefined. For w8,
  // 0x100 >> 8 is 1 and is refused, while 0xff >> 8 is 0 and passes.
  if (width < 32 && v >> width) {
    con_puts("value out of range!\r\n");
    return -4;
  }
  wr(a, width, v);
  return 0;
}

// Takes either "dump width start" or the five-word form with a "-" between the addresses. The "-"
// must stand as a word of its own, since bld_run_line splits only at spaces and tabs.
int cmd_dump(int argc, char **argv)
{
  if (argc != 3 && argc != 5) {
    type_help("dump");
    return -1;
  }
  int width = width_of(argv[1]);
  if (!width) {
    con_puts("2nd argument be [8|16|32]!\r\n");
    return -2;
  }
  uint32_t s, e;
  if (boot_parse_num(argv[2], &s) != 0) {
    con_puts("invalid start sddress!\r\n");
    return -3;
  }
  if (!readable(s, 1)) {
    con_puts("start address out of range!\r\n");
    return -4;
  }
  // Default end for the short form: the last byte of one element. At width 32 a start of
  // 0xc0100000 gives 0xc0100003, so the loop runs once.
  e = s + uint32_t(width / 8) - 1;
  if (argc == 5) {
    if (strcmp(argv[3], "-")) {
      con_puts("syntax error!\r\n");
      return -5;
    }
    if (boot_parse_num(argv[4], &e) != 0) {
      con_puts("invalid end address!\r\n");
      return -6;
    }
    // Both ends must be of one kind. Registers and DRAM are separate ranges, and a span from one
    // to the other would cross addresses that belong to neither.
    if (!readable(e, 1) || is_reg(s) != is_reg(e)) {
      con_puts("end address out of range!\r\n");
      return -7;
    }
    if (e < s) {
      con_puts("end address must be larger than start address\r\n");
      return -8;
    }
  }
  uint32_t step = uint32_t(width / 8);
  // Only the start of an element has to lie within the end address, so the last one may run past
  // it: width 32 from 0xc0100000 to 0xc0100004 shows two words, up to 0xc0100007. The a >= s test
  // ends the loop should the address wrap around zero.
  for (uint32_t a = s; a <= e && a >= s; a += step) {
    // Rows hold 16 bytes counted from the start address, not from a 16-byte boundary, so a dump
    // from 0xc0100004 begins its second row at 0xc0100014.
    if ((a - s) % 16 == 0) {
      if (a != s)
        con_puts("\r\n");
      con_puts("0x");
      con_puthex(a);
      con_puts(" ");
    }
    // The ends were checked for one byte only. An element that begins just before the end of DRAM
    // and would reach beyond it stops the dump here, before rd touches it.
    if (!readable(a, step))
      break;
    uint32_t v = rd(a, width);
    // Prints the low byte first, so each width shows bytes in little-endian memory order: the word
    // 0x12345678 comes out as 78 56 34 12.
    for (uint32_t i = 0; i < step; i++) {
      con_puthex8(v >> (8 * i) & 0xff);
      con_puts(" ");
    }
  }
  con_puts("\r\n");
  return 0;
}

// Expects exactly "width start - end : pattern", with "-" and ":" as separate words. All checks
// come before the first store, so a refused command leaves memory untouched.
int cmd_setmem(int argc, char **argv)
{
  if (argc != 7) {
    type_help("setmem");
    return -1;
  }
  int width = width_of(argv[1]);
  if (!width) {
    con_puts("2nd argument must be [8|16|32]!\r\n");
    return -2;
  }
  uint32_t s, e, v;
  if (boot_parse_num(argv[2], &s) != 0) {
    con_puts("invalid start address!\r\n");
    return -3;
  }
  if (!writable(s, 1)) {
    con_puts("start address out of range!\r\n");
    return -4;
  }
  if (strcmp(argv[3], "-")) {
    con_puts("syntax error!\r\n");
    return -5;
  }
  if (boot_parse_num(argv[4], &e) != 0) {
    con_puts("incorrect ending address\r\n");
    return -6;
  }
  if (!writable(e, 1) || is_reg(s) != is_reg(e)) {
    con_puts("end address out of range!\r\n");
    return -7;
  }
  if (e < s) {
    con_puts("end address must be larger than start address\r\n");
    return -8;
  }
  if (strcmp(argv[5], ":")) {
    con_puts("syntax error!\r\n");
    return -9;
  }
  if (boot_parse_num(argv[6], &v) != 0) {
    con_puts("invalid pattern!\r\n");
    return -10;
  }
  if (width < 32 && v >> width) {  // a pattern wider than the width writes nothing
    con_puts("pattern out of range!\r\n");
    return -10;
  }
  uint32_t step = uint32_t(width / 8);
  // Unlike dump, an element is written only if it fits wholly up to the end address. Width 32 from
  // 0xc0100000 to 0xc0100005 writes one word, because the second would end at 0xc0100007.
  for (uint32_t a = s; a + step - 1 <= e && a >= s; a += step)
    wr(a, width, v);
  return 0;
}

// --- flash --------------------------------------------------------------

int cmd_erase(int argc, char **argv)
{
  if (argc < 2) {
    con_puts("partition needs to be specified!\r\n");
    return -1;
  }
  // "boot" is no partition name but stands for ids 0 to 8, so it is tested before the name search.
  // The results are ORed so that an error on one partition does not keep the rest from being
  // erased, yet still makes the result nonzero.
  if (!strcmp(argv[1], "boot")) {
    int rc = 0;
    for (int id = 0; id <= 8; id++)
      rc |= erase_partition(id);
    return rc;
  }
  // Ids without a name return null and are passed over. The name must match in full, so a
  // shortened partition name erases nothing.
  for (int id = 0; id <= FLPART_ALL; id++) {
    const char *n = flpart_name(id);
    if (n && !strcmp(n, argv[1]))
      return erase_partition(id);
  }
  con_puts("parition name not recognized!\r\n");
  return -2;
}

// Works on raw block numbers and does not ask whether a block is bad. A failed block is reported
// and the run goes on, so the result is 0 even then; only wrong arguments or a refused start give
// -1.
int cmd_nand_erase(int argc, char **argv)
{
  uint32_t first, count;
  if (argc != 3 || boot_parse_num(argv[1], &first) != 0 || boot_parse_num(argv[2], &count) != 0) {
    con_puts("nand_erase [block] [blocks]!\r\nTotal blocks: ");
    con_putdec(nand_total_blocks());
    con_puts("\r\n");
    return -1;
  }
  con_puts("erase nand blocks including any bad blocks...\r\npress enter to start!\r\n"
           "press any key to terminate!\r\n");
  for (;;) {
    int c = con_getc_nowait();
    if (c < 0) {
      (void)timer_get(2);  // a dispatch point while waiting
      continue;
    }
    // Carriage return, line feed and escape start the erase. Another key returns before a single
    // block is touched.
    if (c == '\r' || c == '\n' || c == 0x1b)
      break;
    return -1;
  }
  // Ends at the last block of the chip even if count asks for more, so progress may stop short of
  // 100%. A key press is looked for before each block, never in the middle of one.
  for (uint32_t i = 0; i < count && first + i < nand_total_blocks(); i++) {
    if (con_key_pressed())
      break;
    if (nand_erase_block(first + i) != 0) {
      con_puts("\r\nfailed at block ");
      con_putdec(first + i);
      con_puts("\r\n");
    }
    con_puts(".");
    if ((i + 1) % 16 == 0) {
      con_puts(" ");
      con_putdec(i + 1);
      con_puts("/");
      con_putdec(count);
      con_puts(" (");
      // The product is taken in 64 bits because (i + 1) * 100 can exceed 32 bits. After 32 of 1024
      // blocks it gives 3200 / 1024 = 3. The divisor cannot be zero, since a count of 0 never
      // enters the loop.
      con_putdec(uint32_t(uint64_t(i + 1) * 100 / count));
      con_puts("%)\t\t\r");
    }
  }
  con_puts("\r\ndone!\r\n");
  return 0;
}

// --- settings -----------------------------------------------------------

int parse_mac(const char *s, uint8_t mac[6])
{
  // Each of the six groups takes one or two hex digits, so "0:1a:2:3:4:5" is valid and "1a"
  // becomes 1 * 16 + 10 = 26. A third digit fails the colon test below, an empty group fails on d
  // being 0, and text after the sixth group fails at the end.
  for (int i = 0; i < 6; i++) {
    uint32_t v = 0;
    int d = 0;
    for (; d < 2; d++, s++) {
      char c = *s;
      int x = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (x < 0)
        break;
      v = v * 16 + uint32_t(x);
    }
    if (!d)
      return -1;
    mac[i] = uint8_t(v);
    if (i < 5 && *s++ != ':')
      return -1;
  }
  return *s ? -1 : 0;
}

// A 32-byte text field: NUL-padded, not terminated when full.
void put_text(char *field, const char *v)
{
  // Text beyond 32 bytes is cut off. Clearing the whole field first removes the tail of a longer
  // old value; readers must stop at 32 bytes themselves, as put_text32 does.
  size_t n = strnlen(v, 32);
  memset(field, 0, 32);
  memcpy(field, v, n);
}

// Reads the whole table, changes one field in the copy and writes the table back. Every error
// return comes before ptb_write, so a bad name or value leaves the stored table as it was.
int cmd_setenv(int argc, char **argv)
{
  static ptb_t t;
  if (argc < 2)
    return type_help("setenv");
  // The value may be missing: bld_run_line points unused argv entries at an empty string, so
  // "setenv sn" alone clears the serial number instead of reading a wild pointer.
  const char *p = argv[1], *v = argv[2];
  int rc = ptb_read(&t);
  if (rc < 0) {
    con_puts("PTB load error!\r\n");
    return rc;
  }
  ptb_dev_t &d = t.dev;
  uint32_t n;
  if (!strcmp(p, "sn")) {
    put_text(d.sn, v);
  } else if (!strcmp(p, "usbdl_mode") || !strcmp(p, "auto_boot") || !strcmp(p, "auto_dl") ||
             !strcmp(p, "pri_comp") || !strcmp(p, "rmd_comp") || !strcmp(p, "dsp_comp")) {
    // Only the exact text "1" sets a flag; "on", "01" or a missing value clears it.
    uint8_t b = !strcmp(v, "1");
    uint8_t *f = !strcmp(p, "usbdl_mode")  ? &d.usbdl_mode
                 : !strcmp(p, "auto_boot") ? &d.auto_boot
                 : !strcmp(p, "auto_dl")   ? &d.auto_dl
                 : !strcmp(p, "pri_comp")  ? &d.pri_comp
                 : !strcmp(p, "rmd_comp")  ? &d.rmd_comp
                                           : &d.dsp_comp;
    *f = b;
  } else if (!strcmp(p, "cmdline")) {
    char line[512];
    // The command line may hold several words, which bld_run_line has split apart, so all words
    // after the parameter name are joined again. With none left the field ends up empty.
    boot_join(line, sizeof(line), argc - 2, argv + 2);
    memset(d.cmdline, 0, sizeof(d.cmdline));
    memcpy(d.cmdline, line, strlen(line));
  } else if (!strcmp(p, "eth_mac")) {
    uint8_t mac[6];
    if (parse_mac(v, mac) != 0) {
      con_puts("hwaddr error!\r\n");
      return -2;
    }
    memcpy(d.eth_mac, mac, 6);
  } else if (!strcmp(p, "lan_ip") || !strcmp(p, "lan_mask") || !strcmp(p, "lan_gw") || !strcmp(p, "tftpd")) {
    uint8_t ip[4];
    if (boot_parse_ip(v, ip) != 0) {
      con_puts("IP addr error!\r\n");
      return -2;
    }
    memcpy(!strcmp(p, "lan_ip")     ? d.lan_ip
           : !strcmp(p, "lan_mask") ? d.lan_mask
           : !strcmp(p, "lan_gw")   ? d.lan_gw
                                    : d.tftpd,
           ip, 4);
  } else if (!strcmp(p, "pri_addr") || !strcmp(p, "rmd_addr") || !strcmp(p, "dsp_addr")) {
    if (boot_parse_num(v, &n) != 0) {
      con_puts("incorrect value!\r\n");
      return -2;
    }
    // The addresses are byte fields in the table, stored little-endian; show_netboot reads them
    // back with get_le32.
    put_le32(!strcmp(p, "pri_addr") ? d.pri_addr : !strcmp(p, "rmd_addr") ? d.rmd_addr : d.dsp_addr, n);
  } else if (!strcmp(p, "pri_file") || !strcmp(p, "rmd_file") || !strcmp(p, "dsp_file")) {
    char *f = !strcmp(p, "pri_file") ? d.pri_file : !strcmp(p, "rmd_file") ? d.rmd_file : d.dsp_file;
    put_text(f, v);
  } else {
    return type_help("setenv");
  }
  rc = ptb_write(&t);
  if (rc < 0) {
    con_puts("PTB save error!\r\n");
    return rc;
  }
  return 0;
}

// --- show ---------------------------------------------------------------

void put_ip(const char *label, const uint8_t ip[4])
{
  con_puts(label);
  for (int i = 0; i < 4; i++) {
    if (i)
      con_puts(".");
    con_putdec(ip[i]);
  }
  con_puts("\r\n");
}

// Counterpart of put_text: stops at a NUL or after 32 characters, because a full field has no
// terminator and con_puts would run on into the next one.
void put_text32(const char *s)
{
  for (int i = 0; i < 32 && s[i]; i++)
    con_putc(s[i]);
}

int show_ptb(void)
{
  static ptb_t t;
  int rc = ptb_read(&t);
  if (rc < 0)
    return rc;
  ptb_print_entries(&t);
  con_puts("S/N: ");
  put_text32(t.dev.sn);
  con_puts("\r\nusbdl_mode: ");
  con_putdec(t.dev.usbdl_mode);
  con_puts("\r\nauto_boot: ");
  con_putdec(t.dev.auto_boot);
  con_puts("\r\ncmdline: \"");
  char line[sizeof(t.dev.cmdline)];
  // Copied to a local buffer of the field's own size before printing, because con_puts relies on a
  // terminator.
  boot_strlcpy(line, t.dev.cmdline, sizeof(line));
  con_puts(line);
  con_puts("\"\r\n");
  return 0;
}

int show_netboot(void)
{
  static ptb_t t;
  int rc = ptb_read(&t);
  if (rc < 0)
    return rc;
  const ptb_dev_t &d = t.dev;
  con_puts("eth_mac: ");
  for (int i = 0; i < 6; i++) {
    if (i)
      con_puts(":");
    con_puthex8(d.eth_mac[i]);
  }
  con_puts("\r\n");
  put_ip("lan_ip: ", d.lan_ip);
  put_ip("lan_mask: ", d.lan_mask);
  put_ip("lan_gw: ", d.lan_gw);
  con_puts("auto_dl: ");
  con_putdec(d.auto_dl);
  con_puts("\r\n");
  put_ip("tftpd: ", d.tftpd);
  // One row per image, so the three groups of address, file and compression flag print through the
  // same loop. The pointers lead into the static table above and hold only until its next read.
  struct {
    const char *name;
    const uint8_t *addr;
    const char *file;
    uint8_t comp;
  } f[3] = {{"pri", d.pri_addr, d.pri_file, d.pri_comp},
            {"rmd", d.rmd_addr, d.rmd_file, d.rmd_comp},
            {"dsp", d.dsp_addr, d.dsp_file, d.dsp_comp}};
  for (auto &x : f) {
    con_puts(x.name);
    con_puts("_addr: 0x");
    con_puthex(get_le32(x.addr));
    con_puts("\r\n");
    con_puts(x.name);
    con_puts("_file: ");
    put_text32(x.file);
    con_puts("\r\n");
    con_puts(x.name);
    con_puts("_comp: ");
    con_putdec(x.comp);
    con_puts("\r\n");
  }
  return 0;
}

int show_flash(void)
{
  uint32_t m = boot_mode();
  if (m != 1 && m != 0x8000)
    return -2;
  // Indexed by partition id. The null entry keeps the later names at their ids and makes the loop
  // skip id 1.
  static const char *const NAMES[9] = {"BST", nullptr, "BLD", "PBA", "PRI", "BAK", "RMD", "ROM", "DSP"};
  con_puts("RCT configured to NAND mode\r\nmain size: ");
  con_putdec(nand_info.main_size);
  con_puts("\r\npages per block: ");
  con_putdec(nand_info.pages_per_block);
  con_puts("\r\n");
  for (int id = 0; id < 9; id++) {
    if (!NAMES[id])
      continue;
    con_puts(NAMES[id]);
    con_puts(" partition blocks: ");
    con_putdec(nand_info.part[id].first);
    con_puts(" - ");
    // The second number is the first block after the partition: a first block of 10 with 5 blocks
    // prints "10 - 15", and block 15 is not part of it.
    con_putdec(nand_info.part[id].first + nand_info.part[id].blocks);
    con_puts("\r\n");
  }
  return -2;
}

int show_sm(void)
{
  uint32_t m = boot_mode();
  if (m != BOOT_MODE_PROM && m != BOOT_MODE_SM)
    return -2;
  static const char *const NAMES[9] = {"BST", nullptr, "BLD", "PBA", "PRI", "BAK", "RMD", "ROM", "DSP"};
  con_puts("RCT configured to sector media mode\r\n");
  for (int id = 0; id < 9; id++) {
    // sm_get_pair is asked only for ids that have a name, and an id for which it gives null is
    // left out of the listing. As in show_flash, the second number printed is one past the last
    // sector.
    const sm_pair_t *p = NAMES[id] ? sm_get_pair(id) : nullptr;
    if (!p)
      continue;
    con_puts(NAMES[id]);
    con_puts(" partition sectors: ");
    con_putdec(p->first);
    con_puts(" - ");
    con_putdec(p->first + p->sectors);
    con_puts("\r\n");
  }
  return -2;
}

int show_bb(void)
{
  static const char *const HEAD[3] = {"----- Initial bad blocks -----",
                                      "\r\n----- Late developed bad blocks -----",
                                      "\r\n----- Other bad blocks -----"};
  uint32_t total = 0;
  // Goes over the whole chip once per group, so the blocks come out sorted by kind without storing
  // a list.
  for (int group = 0; group < 3; group++) {
    uint32_t n = 0;
    for (uint32_t b = 0; b < nand_total_blocks(); b++) {
      int st = nand_is_bad_block(b);
      // A zero status means a usable block and maps to -1, which matches no group. A nonzero
      // status that is neither initial nor late falls into the third group, so each bad block
      // belongs to exactly one.
      int g = st == NAND_BB_INITIAL ? 0 : st == NAND_BB_LATE ? 1 : st ? 2 : -1;
      // At most 2048 blocks are listed per group. The total adds up the listed ones, so blocks
      // beyond the limit are not counted in it.
      if (g != group || n >= 2048)
        continue;
      if (!n)
        con_puts(HEAD[group]);
      // Five numbers to a row. For the first one n is 0, which also puts the line break after the
      // heading.
      con_puts(n % 5 == 0 ? "\r\n" : "\t");
      con_putdec(b);
      n++;
    }
    total += n;
  }
  if (total) {
    con_puts("\r\nTotal bad blocks: ");
    con_putdec(total);
    con_puts("\r\n");
  } else {
    con_puts("\r\nNo bad blocks\r\n");
  }
  return -2;
}

// The topic must be typed in full; only the command word itself may be shortened. A topic that
// matches nothing is echoed back and gives -2.
int cmd_show(int argc, char **argv)
{
  if (argc != 2) {
    con_puts("requires an argument!\r\n");
    return -1;
  }
  const char *w = argv[1];
  if (!strcmp(w, "logo")) {
    con_puts("\r\n __   __ ___ __  __ ___   ___   ___  _____\r\n"
             " \\ \\ / /| __|\\ \\/ /| _ ) / _ \\ / _ \\|_   _|\r\n"
             "  \\ V / | _|  >  < | _ \\| (_) | (_) | | |\r\n"
             "   \\_/  |___|/_/\\_\\|___/ \\___/ \\___/  |_|\r\n\r\n");
    return 0;
  }
  if (!strcmp(w, "ptb"))
    return show_ptb();
  if (!strcmp(w, "netboot"))
    return show_netboot();
  if (!strcmp(w, "flash"))
    return show_flash();
  if (!strcmp(w, "sm"))
    return show_sm();
  if (!strcmp(w, "bb"))
    return show_bb();
  con_puts("show '");
  con_puts(w);
  con_puts("' is not recognized...\r\n");
  return -2;
}

// --- downloads ----------------------------------------------------------

int cmd_xmdl(int argc, char **argv)
{
  uint32_t a;
  // "firmware" is tested before the argument is parsed as a number. It fixes the address to
  // BOOT_PRI_ADDR and skips the checks for a typed address and for "exec".
  bool firmware = argc >= 2 && !strcmp(argv[1], "firmware");
  if (firmware) {
    a = BOOT_PRI_ADDR;
  } else {
    if (argc < 2 || boot_parse_num(argv[1], &a) != 0) {
      con_puts("address (eg. 0xc0100000) is required\r\n");
      return -1;
    }
    // The address must have room for at least 128 bytes, the data of one classic XMODEM packet.
    // How much may arrive in total is set by the limit below.
    if (!boot_target_ok(a, 128)) {
      con_puts("address out of range!\r\n");
      return -3;
    }
    if (argc >= 3 && strcmp(argv[2], "exec")) {
      con_puts("3rd argument must be exec...\r\n");
      return -2;
    }
  }
  // The receive limit is the memory from the address to the end of DRAM.
  uint32_t limit = BOOT_DRAM_END - a;
  con_puts("download to 0x");
  con_puthex(a);
  con_puts("\r\nstart sending using the XMODEM protocol...\r\n  press ^X to quit\r\n");
  int n = xmodem_receive(boot_mem(a, limit), limit);
  if (n < 0) {
    con_puts("\r\ndownload failed!\r\n");
    return -1;
  }
  bld_received = uint32_t(n);
  con_puts("\r\nsuccessfully received ");
  con_putdec(uint32_t(n));
  con_puts(" bytes.\r\n");
  // Recorded only after a complete reception, with the length actually received, and before the
  // image is programmed or started.
  ld_region_add(a, uint32_t(n));
  // Firmware goes straight from memory to flash, and the result of programming becomes the
  // command's result; the jump below is never reached on this path.
  if (firmware)
    return program_all(boot_mem(a, uint32_t(n)), uint32_t(n));
  // A third word can only be "exec" here, since another one was refused before the download began.
  if (argc >= 3) {
    con_puts("jumping to 0x");
    con_puthex(a);
    con_puts(" ...\r\n");
    return hal()->jump(a, 0, 1223, BOOT_ATAG_ADDR);
  }
  return 0;
}

int cmd_usbdl(int argc, char **argv)
{
  static const uint32_t USBDL_TOP = 0xc4000000u;  // the highest download address
  if (argc > 3) {
    con_puts("Invalid parameter\r\n");
    return -3;
  }
  // Defaults for a call without arguments: host mode, no execution, BOOT_PRI_ADDR as the target.
  // The named modes change the mode and perhaps the execute flag but keep this target; only a
  // typed address replaces it.
  int mode = USBDL_MODE_HOST, execute = 0;
  uint32_t target = BOOT_PRI_ADDR;
  const char *w = argc >= 2 ? argv[1] : nullptr;
  if (!w) {
  } else if (!strcmp(w, "fwprog")) {
    mode = USBDL_MODE_FWPROG, execute = 1;
  } else if (!strcmp(w, "kernel")) {
    mode = USBDL_MODE_KERNEL, execute = 1;
  } else if (!strcmp(w, "upload")) {
    mode = USBDL_MODE_UPLOAD;
  } else if (!strcmp(w, "ext")) {
    con_puts("Using external osc for USB\r\n");
    return 0;
  } else if (!strcmp(w, "test")) {
    if (argc == 2 || !strcmp(argv[2], "download"))
      mode = USBDL_MODE_TEST;
    else if (!strcmp(argv[2], "pll"))
      mode = USBDL_MODE_PLL;
    else {
      con_puts("Invalid test\r\n");
      return -1;
    }
  } else {
    // An address outside the loader's own memory, up to the download top.
    if (boot_parse_num(w, &target) != 0 || !boot_target_ok(target, 1) || target > USBDL_TOP) {
      con_puts("Invalid hex address\r\n");
      return -2;
    }
    mode = USBDL_MODE_ADDR;
    // Another third word is not an error here, unlike in cmd_xmdl: the transfer runs and the
    // program is just not started.
    execute = argc == 3 && (!strcmp(argv[2], "exec") || !strcmp(argv[2], "1"));
  }
  con_puts("Start transferring using USB...\r\n");
  int n = usb_download(target, execute, mode);
  if (n < 0) {
    con_puts("\r\ntransfer failed!\r\n");
    return -1;
  }
  con_puts("\r\nSuccessfully transferred ");
  con_putdec(uint32_t(n));
  con_puts(" bytes.\r\n");
  return 0;
}
int cmd_netboot(int argc, char **argv)
{
  char cmdline[64] = "";
  if (argc > 1)
    boot_join(cmdline, sizeof(cmdline), argc - 1, argv + 1);
  // Null tells net_boot that no command line was typed, which differs from passing an empty one.
  int rc = net_boot(argc > 1 ? cmdline : nullptr);
  if (rc < 0)
    con_puts("failed! ...\r\n");
  return rc;
}

// The address is parsed before the network is used, so a typing error gives -2 at once. Otherwise
// the result is that of net_ping, and a nonzero one is reported as no reply.
int cmd_ping(int argc, char **argv)
{
  if (argc != 2) {
    con_puts("Type 'help ping' for help\r\n");
    return -1;
  }
  uint8_t ip[4];
  if (boot_parse_ip(argv[1], ip) != 0) {
    con_puts("IP addr error!\r\n");
    return -2;
  }
  int rc = net_ping(ip, 5000);
  con_puts(rc == 0 ? "alive!\r\n" : "no echo reply! ...\r\n");
  return rc;
}

#define DIAG_HELP                                                                                             \
  "diag [command]\r\nRun diagnostic code to test various system hardware.\r\nThe available commands are:\r\n" \
  "\tadc\r\n\tgpio\r\n\tir\r\n\tmem\r\n\tnand erase [end_block]\r\n\tnand read\r\n\tnand prog\r\n"            \
  "\tnand rclm [init|late|other|all]\r\n\tnand verify [boot|storage|all]\r\n"                                 \
  "\tnand part [partition|all] [times]\r\n\tWhere partition is bst|bld|pri|bak|rmd|rom|dsp\r\n"               \
  "\tCheck CRC32 for every partition.\r\n\tnor verify\r\n"

// Walking zero over GPIO lines 0-63: each line in turn driven low for two
// ticks of timer 1 while the others stay high; the banks' registers are
// restored afterwards.
int diag_gpio(void)
{
  static const uint32_t BANK[2] = {0x70009000u, 0x7000a000u};
  static const uint32_t SAVED[5] = {0x18, 0x28, 0x04, 0x00, 0x2c};
  uint32_t keep[2][5];
  con_puts("running gpio diagnostics ... ");
  // All ten registers are saved before the first write, because the set-up below changes them in
  // both banks. The final loop uses the same offset table, so a register added there is saved and
  // restored together.
  for (int b = 0; b < 2; b++)
    for (int r = 0; r < 5; r++)
      keep[b][r] = hal()->readl(BANK[b] + SAVED[r]);
  for (int b = 0; b < 2; b++) {
    hal()->writel(BANK[b] + 0x18, 0);
    hal()->writel(BANK[b] + 0x28, 0xffffffffu);
    hal()->writel(BANK[b] + 0x04, 0xffffffffu);
    hal()->writel(BANK[b] + 0x2c, 0xffffffffu);
  }
  hal()->writel(BANK[0], 0xffffffffu);
  hal()->writel(BANK[1], 0xffffffffu);
  static const struct {
    int bank, down;
  } SWEEPS[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto &sw : SWEEPS)
    for (int k = 0; k < 32; k++) {
      int i = sw.down ? 31 - k : k;
      timer_reset(1);
      while (timer_get(1) <= 1)
        boot_delay(21600);  // 100 us between looks at the counter
      hal()->writel(BANK[sw.bank], ~(1u << i));
    }
  for (int b = 0; b < 2; b++)
    for (int r = 0; r < 5; r++)
      hal()->writel(BANK[b] + SAVED[r], keep[b][r]);
  con_puts("done!\r\n");
  return 0;
}

int diag_mem(void)
{
  con_puts("running memory test ...\r\nregion 0xc0000000 - 0xc00fffff skipped\r\n");
  // Tests one megabyte at a time, starting above the loader so that the running code is not
  // overwritten. The first failing block ends the test.
  for (uint32_t a = BOOT_LOADER_END; a < BOOT_DRAM_END; a += 0x100000) {
    con_puts("testing 0x");
    con_puthex(a);
    con_puts(" - 0x");
    // Gives the last address of the block, which works only while a is aligned to 1 MB: 0xc0100000
    // becomes 0xc01fffff.
    con_puthex(a | 0xfffff);
    con_puts(" ... ");
    if (mem_test(a, 0x100000) != 0) {
      con_puts("\r\nmemory failure at 0x");
      con_puthex(a);
      con_puts("!\r\n");
      return 0;
    }
    con_puts("done\r\n");
  }
  return 0;
}

// Raw samples of the infrared receiver until a key: the wait for a sample
// does not look at the console, so a key ends the test only after the next
// sample.
int diag_ir(void)
{
  const hal_ops_t *h = hal();
  h->writel(RCT_BASE + RCT_IR_CLK_DIV, 0x800);
  uint32_t fn = GPIO_BANK1_BASE + GPIO_FUNC;
  h->writel(fn, h->readl(fn) | 1u << (IR_GPIO - 32));
  con_puts("running IR diagnostics...\r\npress any key to quit!\r\n");
  h->writel(IR_BASE + IR_CTRL, IR_CTRL_RESET);
  // The receiver's configuration bits come with the enable, as the main
  // application's driver writes them.
  h->writel(IR_BASE + IR_CTRL, IR_CTRL_ON);
  for (uint32_t n = 0; !con_key_pressed();) {
    while (h->readl(IR_BASE + IR_COUNT) == 0) {
    }
    con_putdec(h->readl(IR_BASE + IR_DATA) & 0xffff);
    con_putc(' ');
    n++;
    // The first row holds 9 samples and each later one 8, so the breaks come after samples 9, 17,
    // 25 and so on.
    if (n == 9 || (n > 9 && (n - 9) % 8 == 0))
      con_puts("\r\n");
  }
  h->writel(IR_BASE + IR_CTRL, 0);
  con_puts("\r\ndone!\r\n");
  return 0;
}

// The four ADC channels every three ticks of timer 1, printed when any
// changed, until a key.
int diag_adc(void)
{
  const hal_ops_t *h = hal();
  con_puts("running ADC diagnostics...\r\npress any key to quit!\r\n");
  h->writel(ADC_BASE + ADC_ENABLE, 1);
  h->writel(ADC_BASE + ADC_POWER, 1);
  uint32_t last[ADC_CHANNELS];
  for (int c = 0; c < ADC_CHANNELS; c++) {
    h->writel(ADC_BASE + ADC_DATA(c), 0);
    // A start value of all ones makes the first round count as changed for any reading but
    // 0xffffffff, so the values appear at once.
    last[c] = 0xffffffffu;
  }
  while (!con_key_pressed()) {
    timer_reset(1);
    // The key is looked for inside the wait too, so the test ends without sitting out the three
    // ticks, and the check after it leaves before another conversion is started.
    while (timer_get(1) < 3 && !con_key_pressed())
      boot_delay(21600);  // 100 us between looks
    if (con_key_pressed())
      break;
    h->writel(ADC_BASE + ADC_CTRL, ADC_CTRL_START);
    while (!(h->readl(ADC_BASE + ADC_CTRL) & ADC_CTRL_DONE)) {
    }
    uint32_t v[ADC_CHANNELS];
    bool changed = false;
    for (int c = 0; c < ADC_CHANNELS; c++) {
      v[c] = h->readl(ADC_BASE + ADC_DATA(c));
      changed |= v[c] != last[c];
      last[c] = v[c];
    }
    if (!changed)
      continue;
    for (int c = 0; c < ADC_CHANNELS; c++) {
      con_puts(c ? "] [" : "[");
      con_putdec(v[c]);
    }
    // Returns to the start of the row without a new line, so each print covers the last. The
    // spaces wipe what a longer previous row left behind.
    con_puts("]          \r");
  }
  // Switched off in the reverse order of the start: power first, then the enable.
  h->writel(ADC_BASE + ADC_POWER, 0);
  h->writel(ADC_BASE + ADC_ENABLE, 0);
  con_puts("\r\ndone!\r\n");
  return 0;
}

int cmd_diag(int argc, char **argv)
{
  // Read without looking at argc: bld_run_line fills unused entries with an empty string, so a
  // bare "diag" matches no test and ends at the message below.
  const char *w = argv[1];
  if (!strcmp(w, "mem"))
    return diag_mem();
  if (!strcmp(w, "gpio"))
    return diag_gpio();
  if (!strcmp(w, "nand")) {
    // Hands over the words after "nand", one to three of them. A result of -2 from diag_nand
    // brings up the help text, as does a wrong number of words; other results count as done.
    if (argc >= 3 && argc <= 5 && diag_nand(argc - 2, argv + 2) != -2)
      return 0;
    con_puts(DIAG_HELP);
    return 0;
  }
  if (!strcmp(w, "nor")) {
    if (argc == 3 && !strcmp(argv[2], "verify"))
      con_puts("NOR disabled!\r\n");
    return 0;
  }
  if (!strcmp(w, "ir"))
    return diag_ir();
  if (!strcmp(w, "adc"))
    return diag_adc();
  con_puts("unrecognized diag command!\r\n");
  return -1;
}

int cmd_reboot(int argc, char **)
{
  if (argc > 1) {
    con_puts("reboot does not accept arguments\r\n");
    return -1;
  }
  hal()->reboot();
  return 0;
}

int cmd_reset(int argc, char **)
{
  if (argc > 1) {
    con_puts("reset does not accept arguments\r\n");
    return -1;
  }
  // ESC c is the terminal's full reset. The string is split because a hex escape takes in every
  // hex digit that follows, and the "c" would otherwise become part of the number. The hundred
  // line breaks then push old text off the screen, and a second reset finishes.
  con_puts("          \x1b"
           "c");
  for (int i = 0; i < 100; i++)
    con_puts("\r\n");
  con_puts("\x1b"
           "c");
  return 0;
}

// Sets the marker that bld_run_line checks on each record. The next field stays null because the
// table is constant; the order comes from the links array instead.
#define CMD(name, help, fn)                 \
  {                                         \
    BLD_CMD_MARKER, name, help, fn, nullptr \
  }

// The order here is the order of the help listing. No name may be the beginning of another: a full
// match gets no preference, so adding "bootp" would make "boot" ambiguous and unusable. A new name
// can also end abbreviations that were unique before.
const bld_cmd_t COMMANDS[] = {
    CMD("help",
        "help [command]\r\nGet help on [command], or a list of supported commands if a command is omitted.\r\n",
        cmd_help),
    CMD("bios", "bios\r\nLoad the PBA image from flash and boot to BIOS\r\n", cmd_bios),
    CMD("boot", "boot <param>\r\nLoad images from flash to memory and boot\r\n", cmd_boot),
    CMD("diag", DIAG_HELP, cmd_diag),
    CMD("dump",
        "dump [8|16|32] [start address] - [end address]\r\nDump memory content in either 8-bit, 16-bit, or 32-bit "
        "mode\r\nfrom specified starting and ending addresses\r\n",
        cmd_dump),
    CMD("erase",
        "erase [bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|\r\nraw|stg|prf|cal|all|boot]\r\nWhere [boot] means bst, ptb, pba, "
        "pri, bak, rmd, rom ,dsp partitions.\r\n[all]  means full chip.Erase a parition as specified\r\n",
        cmd_erase),
    CMD("nand_erase",
        "nand_erase [block] [blocks]\r\nForce to erase nand blocks including initial bad blocks\r\n",
        cmd_nand_erase),
    CMD("exec", "exec [address]\r\nExecute program in memory location specified by address\r\n", cmd_exec),
    CMD("netboot", "netboot <cmdline>\r\nLoad images from TFTP server to memory and boot\r\n", cmd_netboot),
    CMD("ping", "ping [addr]\r\nPING a host\r\n", cmd_ping),
    CMD("r8", "r8 [address]\r\nRead an 8-bit data from an address\r\n", cmd_r),
    CMD("r16", "r16 [address]\r\nRead a 16-bit data from an address\r\n", cmd_r),
    CMD("r32", "r32 [address]\r\nRead a 32-bit data from an address\r\n", cmd_r),
    CMD("reboot", "reboot\r\nReboot the system by reseting hardware\r\n", cmd_reboot),
    CMD("reset", "reset\r\nReset terminal\r\n", cmd_reset),
    CMD("setenv",
        "setenv [param] [val]\r\nsn - Serial number\r\nauto_boot - Automatic boot\r\ncmdline - Boot parameters\r\n"
        "eth_mac - MAC address\r\nlan_ip - LAN IP address\r\nlan_mask - LAN netmask address\r\nlan_gw - LAN gateway "
        "address\r\nauto_dl - Automatically try to boot over network\r\ntftpd - TFTP server address\r\npri_addr - "
        "RTOS download address\r\npri_file - RTOS file name\r\npri_comp - RTOS compressed?\r\nrmd_addr - Ramdisk "
        "download address\r\nrmd_file - Ramdisk file name\r\nrmd_comp - Ramdisk compressed?\r\ndsp_addr - DSP "
        "download address\r\ndsp_file - DSP file name\r\ndsp_comp - DSP compressed?\r\n",
        cmd_setenv),
    CMD("setmem",
        "setmem [8|16|32] [start address] - [end address] : [pattern]\r\nSet memory content with 8/16/32-bit a "
        "pattern\r\nfrom specified starting and ending addresses\r\n",
        cmd_setmem),
    CMD("show",
        "\r\nshow logo      - boot loader logo\r\nshow flash     - flash info and allocation scheme\r\nshow ptb       - "
        "flash partition table\r\nshow bb\t- show NAND bad blocks\r\nshow netboot   - netboot parameters\r\nDisplay "
        "various system properties\r\n",
        cmd_show),
    CMD("usbdl", "The command execute actions over USB\r\n", cmd_usbdl),
    CMD("w8", "w8 [address] [value]\r\nWrite an 8-bit data into an address\r\n", cmd_w),
    CMD("w16", "w16 [address] [value]\r\nWrite a 16-bit data into an address\r\n", cmd_w),
    CMD("w32", "w32 [address] [value]\r\nWrite a 32-bit data into an address\r\n", cmd_w),
    CMD("xmdl",
        "xmdl [address] [exec]\r\nxmdl firmware\r\nDownload binary image to target memory address over UART\r\nusing "
        "the XMODEM protocol\r\n",
        cmd_xmdl),
};
constexpr int COMMAND_COUNT = sizeof(COMMANDS) / sizeof(COMMANDS[0]);
// Adding or removing a command stops the build until this number is changed too.
static_assert(COMMAND_COUNT == 23, "23 commands");

// The links of the list, filled at start-up (the table itself is constant).
const bld_cmd_t *links[COMMAND_COUNT];

// c must point into COMMANDS, since its index comes from pointer subtraction. The last record,
// index 22, gives null and ends the walk. Before bld_cmd_link has run, the links are null as well,
// so a walk would end after one record.
const bld_cmd_t *next_of(const bld_cmd_t *c)
{
  int i = int(c - COMMANDS);
  return i + 1 < COMMAND_COUNT ? links[i + 1] : nullptr;
}

}  // namespace

extern "C" {

// Fills the links before a list walk can use them and sets the head last. Running it again writes
// the same pointers and does no harm.
void bld_cmd_link(void)
{
  for (int i = 0; i < COMMAND_COUNT; i++)
    links[i] = &COMMANDS[i];
  cmd_list = links[0];
}

// Writes NULs into the caller's buffer and passes pointers into it, so the line must be writable
// and stay in place until the handler returns.
int bld_run_line(char *line)
{
  static char empty[1] = "";
  char *argv[BLD_MAX_ARGS];
  // Handlers such as cmd_setenv and cmd_diag read words that may not have been typed. The filler
  // gives them an empty string there instead of an uninitialized pointer.
  for (auto &a : argv)
    a = empty;
  int argc = 0;
  for (char *p = line; *p; p++)
    if (*p == '\t')
      *p = ' ';
  // Runs of spaces count as one separator. Once 32 words are stored the loop ends, and the rest of
  // the line is ignored.
  for (char *p = line; *p && argc < BLD_MAX_ARGS;) {
    while (*p == ' ')
      p++;
    if (!*p)
      break;
    argv[argc++] = p;
    while (*p && *p != ' ')
      p++;
    if (*p)
      *p++ = 0;
  }
  if (!argc)
    return 0;
  if (!cmd_list)
    bld_cmd_link();
  size_t n = strlen(argv[0]);
  const bld_cmd_t *hit = nullptr;
  int hits = 0;
  for (const bld_cmd_t *c = cmd_list; c; c = next_of(c)) {
    if (c->marker != BLD_CMD_MARKER)
      break;
    // Compares only as many characters as were typed, so a unique beginning is enough: "reb" runs
    // reboot.
    if (!strncmp(c->name, argv[0], n)) {
      hit = c;
      hits++;
    }
  }
  // No match and several matches get the same message. "re" fits both reboot and reset, so neither
  // runs.
  if (hits != 1) {
    con_puts("'");
    con_puts(argv[0]);
    con_puts("' is not a recognized command! Type 'help' for help...\r\n");
    return -1;
  }
  return hit->handler(argc, argv);
}

}  // extern "C"
