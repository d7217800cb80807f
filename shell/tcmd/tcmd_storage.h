// What the storage tests of "t" share: the fill patterns and their check,
// a sub-command table's dispatch, and the throughput passes over an area
// of sectors.
#pragma once

#include <stdint.h>

#include "shell/core/vexsh.h"

#ifdef __cplusplus
extern "C" {
#endif

// Patterns: rand (low bytes of rand), inc (i mod 256), dec (255 - i mod
// 256), zero (write commands only), dump (read commands only).
#define TCMD_PAT_RAND 0
#define TCMD_PAT_INC 1
#define TCMD_PAT_DEC 2
#define TCMD_PAT_ZERO 3
#define TCMD_PAT_DUMP 4
// The pattern of a name for a write (rand, inc, dec, zero) or a read
// (rand, inc, dec, dump) command, else -1.
int tcmd_pattern_of(const char *name, int write);
void tcmd_fill_pattern(uint8_t *buf, uint32_t len, int pat);
// The check after a read: inc and dec stop at the first wrong byte ("%s %d
// byte %d is 0x%x but should be 0x%x" with what and the unit's number,
// then "failed!", -1); dump prints the bytes; then "success", 0.
int tcmd_check_pattern(vexsh_job_t *job, const uint8_t *buf, uint32_t len, uint32_t unit, int pat,
                       const char *what);

typedef struct tcmd_sub {
  const char *name;
  vexsh_cmd_fn fn;
} tcmd_sub_t;
// Without a name, or with one not in the table (ended by a null name):
// title and the names, -1 or -2; else the sub-command's result with
// (argc - 1, argv + 1).
int tcmd_dispatch(vexsh_job_t *job, int argc, char **argv, const tcmd_sub_t *subs, const char *title);

// The throughput passes: areas areas of sectors / areas sectors, each
// written then read in transfers of bs / 512 sectors and timed in
// milliseconds; one "%d,%f,%f" line (start MB, read and write Mbit/s) per
// area into log_path when drive D is present. 0.
typedef int (*tcmd_xfer_fn)(int write, uint32_t sector, uint32_t count, void *buf, void *ctx);
typedef struct tcmd_thruput {
  vexsh_job_t *job;
  uint32_t bs, areas, sectors;
  const char *log_path;
  void *ctx;
} tcmd_thruput_t;
int tcmd_thruput(const tcmd_thruput_t *t, tcmd_xfer_fn xfer);

int tcmd_flash_op(vexsh_job_t *job, int argc, char **argv);
// "t flash": the NAND low-level self-test on blocks 1022 and 1023 (the
// test's result: 0 passed, -1 failed or no usable device, or a pool error).
int tcmd_flash(vexsh_job_t *job, int argc, char **argv);
int nand_lowlevel_test(uint32_t intlve);
int tcmd_sd(vexsh_job_t *job, int argc, char **argv);

// The cards "t sd" names: sd1, sd2 and sdio, with their host, card record
// and drive slot; null for another name.
typedef struct tcmd_sd_target {
  const char *name;
  int host;
  int card;  // card record of the host
  int slot;  // drive slot
} tcmd_sd_target_t;
const tcmd_sd_target_t *tcmd_sd_target(const char *name);
// Non-zero when the host's card record holds a memory card.
int tcmd_sd_memory_card(int host, int card);
// "t sd parse" and "t sd chk_fmt": the card's partition entry, boot sector
// and FSInfo field by field, and two formats' boot sectors compared.
int tcmd_sd_parse(vexsh_job_t *job, int argc, char **argv);
int tcmd_sd_chk_fmt(vexsh_job_t *job, int argc, char **argv);
// Non-zero while the SD test mode is on.
int tcmd_sd_test_mode(void);
// The commands that drive the SD host and card: clkon, clkoff, basic, vdata,
// dsr and timeout.
int tcmd_sd_clkon(vexsh_job_t *job, int argc, char **argv);
int tcmd_sd_clkoff(vexsh_job_t *job, int argc, char **argv);
int tcmd_sd_basic(vexsh_job_t *job, int argc, char **argv);
int tcmd_sd_vdata(vexsh_job_t *job, int argc, char **argv);
int tcmd_sd_dsr(vexsh_job_t *job, int argc, char **argv);
int tcmd_sd_timeout(vexsh_job_t *job, int argc, char **argv);
// Forgets chk_fmt's reference (at start-up).
void tcmd_sd_layout_reset(void);
int test_fioprf_thruput(vexsh_job_t *job, int argc, char **argv);
int test_fioffs_thruput(vexsh_job_t *job, int argc, char **argv);
int test_fioprf_randvrfy(vexsh_job_t *job, int argc, char **argv);
int test_fioffs_randvrfy(vexsh_job_t *job, int argc, char **argv);
int test_fioprf_lgfvrfy(vexsh_job_t *job, int argc, char **argv);
int test_fioffs_uc(vexsh_job_t *job, int argc, char **argv);
int chk_low_spd(vexsh_job_t *job, int argc, char **argv);
int test_fast_ecn(vexsh_job_t *job, int argc, char **argv);

// Registers the storage tests with "t" (handed to the storage start-up).
int tcmd_storage_register(void);

#ifdef __cplusplus
}
#endif
