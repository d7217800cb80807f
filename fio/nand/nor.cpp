// NOR adapter over the device record's operation slots.
#include "fio/nand/nor.h"

namespace {

// cur falls back to this record and is never null, which is why call and block_addr dereference it
// without a check.
nor_dev_t nor_none = {"NOR_NONE", 0, 0, {}};
nor_dev_t *cur = &nor_none;

// Slot n with (count or unit, address, buffer, length): 0 when the operation
// returned 0 or more, else -1 (also for an empty slot).
int call(int slot, uint32_t a, uint32_t b, void *buf = nullptr, uint32_t len = 0)
{
  // slot is not checked against NOR_OPS; the callers below pass constants from 0 to 10.
  nor_op_t op = cur->ops[slot];
  return op && op(cur, a, b, buf, len) >= 0 ? 0 : -1;
}

// With a block_size of 131072, block 2 starts at byte 262144; the product is 32 bits wide.
uint32_t block_addr(uint32_t block) { return block * cur->block_size; }

}  // namespace

extern "C" {

nor_dev_t *nor_get_dev(void) { return cur; }
void nor_set_dev(nor_dev_t *dev) { cur = dev ? dev : &nor_none; }

int nor_read_block(uint32_t block, void *buf, uint32_t len)
{
  return call(9, 1, block_addr(block), buf, len);
}
int nor_write_block(uint32_t block, const void *buf, uint32_t len)
{
  // nor_op_t has one buffer type for both directions, so the const is cast away; the program
  // operation must leave the data unchanged.
  return call(10, 1, block_addr(block), const_cast<void *>(buf), len);
}
int nor_read_block_at(uint32_t block, uint32_t page, void *buf, uint32_t len)
{
  // Pages count 2048 bytes whatever the block size: block 2, page 3 of 131072-byte blocks is
  // 262144 + 6144 = 268288.
  return call(9, 1, block_addr(block) + page * 2048u, buf, len);
}
int nor_write_block_at(uint32_t block, uint32_t page, const void *buf, uint32_t len)
{
  return call(10, 1, block_addr(block) + page * 2048u, const_cast<void *>(buf), len);
}
int nor_erase_block(uint32_t block) { return call(7, 1, block_addr(block)); }
int nor_block_op4(uint32_t block) { return call(4, 1, block_addr(block)); }
int nor_block_op5(uint32_t block) { return call(5, 1, block_addr(block)); }
int nor_block_op6(uint32_t block) { return call(6, 1, block_addr(block)); }
int nor_dev_op0(void) { return call(0, 0, 0); }
int nor_unit_op1(uint32_t unit, uint32_t arg)
{
  // arg travels as an integer in the buffer parameter with length 0; the operation must not treat
  // it as an address.
  return call(1, unit, unit * cur->unit_size, reinterpret_cast<void *>(uintptr_t(arg)));
}
int nor_unit_op2(uint32_t unit, uint32_t arg)
{
  return call(2, unit, unit * cur->unit_size, reinterpret_cast<void *>(uintptr_t(arg)));
}
int nor_unit_op8(uint32_t unit, uint32_t arg)
{
  return call(8, unit, unit * cur->unit_size, reinterpret_cast<void *>(uintptr_t(arg)));
}
int nor_unit_op3(uint32_t unit) { return call(3, unit, unit * cur->unit_size); }

}  // extern "C"
