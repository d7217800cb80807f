// The test sub-commands of "t": a static table compiled into the shell and
// records that other modules register at start-up.
#pragma once

#include <stdint.h>

#include "shell/core/vexsh.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TEST_CMD_MARKER 0x9385671au

typedef struct __attribute__((packed)) test_cmd {
  uint32_t marker;
  const char *name;
  vexsh_cmd_fn handler;
  struct test_cmd *next;
} test_cmd_t;
static_assert(sizeof(void *) != 4 || sizeof(test_cmd_t) == 16, "a test record is 16 bytes");

void test_cmd_init(void);
// 0; -1 for a null name, -2 for a null handler, -3 when the HEAP pool has
// no room for the record or its name.
int test_cmd_register(const char *name, vexsh_cmd_fn handler);
int test_cmd_unregister(const char *name, vexsh_cmd_fn handler);
test_cmd_t *test_cmd_table(void);
// Resets the registry to its power-on state (start-up and tests).
void test_cmd_reset(void);

int tcmd_t(vexsh_job_t *job, int argc, char **argv);

int tcmd_help(vexsh_job_t *job, int argc, char **argv);
int tcmd_rdau(vexsh_job_t *job, int argc, char **argv);
int tcmd_wrau(vexsh_job_t *job, int argc, char **argv);
int tapp_cmd(vexsh_job_t *job, int argc, char **argv);
int timg_cmd(vexsh_job_t *job, int argc, char **argv);

#ifdef __cplusplus
}
#endif
