// The register bus: dispatches the accessors of io.h by address range to
// the device models attached to it. An address without a model is plain
// storage (a write is kept and read back, 0 before any write) and every
// write to it is logged, so that a test can list the registers a driver
// wrote, in order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Access handlers of a model, at an offset from the attached base. An empty
// 8- or 16-bit slot is served by the 32-bit slot of the containing word: a
// narrow read takes its byte lanes from a 32-bit read, a narrow write is a
// 32-bit write with the value in its lanes and 0 in the others. An empty
// 32-bit slot reads 0 and ignores writes.
typedef struct bus_ops {
  uint8_t (*read8)(void *ctx, uint32_t off);
  uint16_t (*read16)(void *ctx, uint32_t off);
  uint32_t (*read32)(void *ctx, uint32_t off);
  void (*write8)(void *ctx, uint32_t off, uint8_t value);
  void (*write16)(void *ctx, uint32_t off, uint16_t value);
  void (*write32)(void *ctx, uint32_t off, uint32_t value);
} bus_ops_t;

#define BUS_MAX_MODELS 64

// Attaches a model to [base, base + size). Returns 0; -1 for an empty or
// wrapping range, a range that overlaps an attached model or DRAM, or a
// full table (each failure is printed). ops, ctx and name must outlive the
// attachment.
int bus_attach(uint32_t base, uint32_t size, const bus_ops_t *ops, void *ctx, const char *name);
// Detaches the model attached at base: 0, or -1 when none is.
int bus_detach(uint32_t base);
// Detaches every model, forgets the plain storage and clears the write log.
void bus_reset(void);
// Name of the model serving addr, or NULL for plain storage.
const char *bus_model_at(uint32_t addr);

// The write log of unmodelled addresses.
typedef struct bus_write {
  uint32_t addr;
  uint32_t value;
  uint8_t width;  // 1, 2 or 4 bytes
} bus_write_t;

#define BUS_LOG_MAX 16384

// Writes logged since the last clear (at most BUS_LOG_MAX are kept).
size_t bus_log_count(void);
// The i-th logged write, oldest first; 0, or -1 when i is out of range.
int bus_log_get(size_t i, bus_write_t *out);
// Non-zero when writes were dropped because the log was full.
int bus_log_overflowed(void);
void bus_log_clear(void);

#ifdef __cplusplus
}
#endif
