// Data- and instruction-cache maintenance over buffer ranges and the report
// of the processor's cache geometry. The whole-cache operations are in
// comsvc/lowlevel/lowlevel.h.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CACHE_LINE_SIZE 32
#define CACHE_WHOLE_THRESHOLD 0x10000u  // ranges this long use whole-cache operations
#define CACHE_LOCK_MAX_LINES 128

typedef struct cache_geometry {
  uint32_t size_kb;   // 4..128, 0 for an unknown size code
  uint32_t assoc;     // 4 for the field value 2, else 0
  uint32_t mult;      // multiplier bit
  uint32_t line_len;  // 32 for the field value 2, else 0
} cache_geometry_t;

typedef struct cache_info {
  uint32_t implementer;
  uint32_t architecture;
  uint32_t part_number;
  uint32_t revision;
  int write_back;  // cache type field 0xe
  int separate;    // separate I and D caches
  cache_geometry_t d;
  cache_geometry_t i;
} cache_info_t;

// Reads the main ID and cache type registers into the information record.
void cache_init(void);
const cache_info_t *cache_get_info(void);
// Decodes the two registers (what cache_init does).
void cache_decode(uint32_t main_id, uint32_t cache_type, cache_info_t *info);
// Prints the record.
void cache_report(void);

// None of the three touches an address inside the non-cached heap.
void clean_d_cache_region(void *addr, uint32_t len);
void inv_d_cache_region(void *addr, uint32_t len);
void flush_d_cache_region(void *addr, uint32_t len);

// Locks the lines of a range into the lowest free way of ways 0-2: the way's
// bit (1, 2 or 4); 8 when ways 0-2 are all locked; -1 above 128 lines.
int lock_i_cache_region(void *addr, uint32_t len);
// Writes the low 4 bits to the I-cache lockdown register.
void unlock_i_cache(uint32_t value);

// Cleans and invalidates the whole data cache and invalidates the
// instruction cache.
void cache_clean_inval_all(void);
// The cache bits of the control register.
void icache_enable(void);
void icache_disable(void);
void dcache_enable(void);
void dcache_disable(void);

#ifdef __cplusplus
}
#endif
