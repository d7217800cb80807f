// The boot images' hardware layer. The chip or the host supplies the
// operations in one table (hal_install); the rest of this header is shared
// code above them: the polled console, the tick timers, the boot-mode word,
// CRC-32, number parsing and the string helpers of the boot images.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hal_ops {
  uint32_t (*sysconfig)(void);  // the system-configuration register S (straps)
  void (*putc)(char c);         // waits for the transmitter
  int (*getc)(void);            // a received byte, or -1 when none waits
  uint64_t (*time_us)(void);    // the clock the tick timers count
  void (*delay)(uint32_t n);    // busy loop of n core cycles
  // Host pointer of [addr, addr + len) of DRAM, or null outside it.
  uint8_t *(*mem)(uint32_t addr, uint32_t len);
  // Flash controller. Addresses are flash byte addresses of one die. Reads
  // move whole pages (main, spare or both; a null buffer skips the area);
  // ecc corrects the main area. Results: 0, -1 controller or ECC error,
  // 1 the chip's status fail bit (program, erase).
  int (*nand_read_id)(uint32_t die, uint32_t *id);
  int (*nand_read)(uint32_t die, uint32_t addr, uint32_t pages, uint8_t *main, uint8_t *spare, int ecc);
  int (*nand_prog)(uint32_t die, uint32_t addr, uint32_t pages, const uint8_t *main, const uint8_t *spare,
                   int ecc);
  int (*nand_erase)(uint32_t die, uint32_t addr);
  // gzip inflate of src into dst (room bytes); *out the bytes written.
  // 0, -1 damaged stream (*msg the inflater's text), -2 no room.
  int (*inflate)(const uint8_t *src, uint32_t len, uint8_t *dst, uint32_t room, uint32_t *out,
                 const char **msg);
  // Starts the image at entry with r0-r2; returns only when refused (-1).
  int (*jump)(uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2);
  void (*reboot)(void);
  // Peripheral registers (0x60000000-0x7fffffff).
  uint32_t (*readl)(uint32_t addr);
  void (*writel)(uint32_t addr, uint32_t v);
  // SD host controller at the command level. sd_cmd sends the command word
  // (index << 8 | the controller's response flags) with its argument; resp
  // gets the response as the four response registers hold it. sd_data
  // sends a data command and moves count 512-byte blocks by DMA to or from
  // buf (a stop command after several). Results: 0, or the interrupt
  // status with its error bits (HAL_SD_*). sd_present: the card-detect bit.
  uint32_t (*sd_cmd)(uint32_t word, uint32_t arg, uint32_t resp[4]);
  uint32_t (*sd_data)(uint32_t word, uint32_t arg, uint32_t count, uint8_t *buf, int write);
  int (*sd_present)(void);
  // Sector-media bits (4-7) of the boot-mode word that a board's strap
  // reader reports (null or 0: none, the word comes from S alone).
  uint32_t (*sm_straps)(void);
  // A board's faulty DRAM cells as the memory test meets them: the word that
  // addr holds after v was written there (null: v).
  uint32_t (*dram_cell)(uint32_t addr, uint32_t v);
} hal_ops_t;

// Error bits of the SD host controller's interrupt status (error status in
// the upper half).
#define HAL_SD_CMD_TIMEOUT 0x00010000u
#define HAL_SD_CMD_CRC 0x00020000u
#define HAL_SD_DATA_TIMEOUT 0x00100000u
#define HAL_SD_DATA_CRC 0x00200000u
#define HAL_SD_ERROR 0x00008000u  // any error bit

void hal_install(const hal_ops_t *ops);
const hal_ops_t *hal(void);

// Interrupt handlers, one per line of the interrupt controller. The IRQ
// entry calls hal_irq_run with the pending lines; it runs each one's
// handler once, never nested.
#define HAL_IRQ_LINES 32
typedef void (*hal_irq_fn)(void);
void hal_irq_set(int line, hal_irq_fn fn);
void hal_irq_run(uint32_t pending);

// Boot-mode word from S.
#define BOOT_MODE_NAND 0x1u
#define BOOT_MODE_NOR 0x2u
#define BOOT_MODE_PROM 0x4u
#define BOOT_MODE_SM 0xf0u
#define BOOT_MODE_EXTRA 0x8000u
uint32_t boot_mode_from(uint32_t s);
uint32_t boot_mode(void);

// Console.
void con_putc(char c);
int con_puts(const char *s);
void con_puthex(uint32_t v);  // eight lower-case digits
void con_puthex8(uint32_t v);
void con_puthexn(uint32_t v, int digits);
void con_putdec(uint32_t v);
int con_getc_nowait(void);
int con_key_pressed(void);
void con_flush_input(void);
int con_wait_key(uint32_t ms);
int con_getline(char *buf, int size, int timeout_s);
int con_read_timeout(uint8_t *buf, int count, int timeout_s);

// Tick timers: 1 counts 100 ms, 2 counts 1 ms.
void timer_reset(int n);
uint32_t timer_get(int n);
void boot_delay(uint32_t n);

// CRC-32 (reflected, as zlib's).
uint32_t boot_crc32(const void *data, uint32_t len);

// "0x" and lower-case hex digits, or decimal digits: 0 and *out, else -1.
int boot_parse_num(const char *s, uint32_t *out);
// Dotted IPv4: four parts of at most 255, nothing else. 0 or -1.
int boot_parse_ip(const char *s, uint8_t ip[4]);
// Joins words with single blanks into buf (size bytes, always terminated).
void boot_join(char *buf, int size, int argc, char *const *argv);
// Bounded copy storing a NUL in the last of n bytes.
void boot_strlcpy(char *dst, const char *src, size_t n);

// Pattern test of [addr, addr + bytes): each word saved, 0x55555555 and
// 0xaaaaaaaa written and read back, restored. 0, or the first failing word's
// address (its value restored).
uint32_t mem_test(uint32_t addr, uint32_t bytes);

// DRAM word accessors through the layer (addresses must be valid).
uint8_t *boot_mem(uint32_t addr, uint32_t len);

#ifdef __cplusplus
}
#endif
