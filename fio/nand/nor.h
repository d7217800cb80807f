// NOR flash: the device record (no NOR part is fitted in this build: the
// record is the empty "NOR_NONE") and the adapter that turns block- and
// unit-numbered requests into the device's operations.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nor_dev nor_dev_t;
typedef int (*nor_op_t)(nor_dev_t *dev, uint32_t a, uint32_t b, void *buf, uint32_t len);

#define NOR_OPS 11

struct nor_dev {
  const char *name;
  uint32_t block_size;    // bytes
  uint32_t unit_size;     // sector bytes
  nor_op_t ops[NOR_OPS];  // slot 7 erase, 9 read, 10 program; an empty slot answers -1
};

nor_dev_t *nor_get_dev(void);
// Installs a NOR device record (tests, a later NOR driver); NULL restores "NOR_NONE".
void nor_set_dev(nor_dev_t *dev);

int nor_read_block(uint32_t block, void *buf, uint32_t len);
int nor_write_block(uint32_t block, const void *buf, uint32_t len);
int nor_read_block_at(uint32_t block, uint32_t page, void *buf, uint32_t len);
int nor_write_block_at(uint32_t block, uint32_t page, const void *buf, uint32_t len);
int nor_erase_block(uint32_t block);
int nor_block_op4(uint32_t block);
int nor_block_op5(uint32_t block);
int nor_block_op6(uint32_t block);
int nor_dev_op0(void);
int nor_unit_op1(uint32_t unit, uint32_t arg);
int nor_unit_op2(uint32_t unit, uint32_t arg);
int nor_unit_op8(uint32_t unit, uint32_t arg);
int nor_unit_op3(uint32_t unit);

#ifdef __cplusplus
}
#endif
