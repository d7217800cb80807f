// Processor-level routines: 32-byte block copies between buffers of
// different alignment, whole-cache operations, IRQ/FIQ masking, the
// division-by-zero trap entries, a short delay and the DLL reset of the
// clock controller.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Block copies --------------------------------------------------------------
// len / 32 blocks of 32 bytes are copied; a remainder below 32 bytes is not.
// Note the order of the two "to" variants: source first.
void memcpy32(void *dst, const void *src, uint32_t len);         // both word-aligned
void memcpy32_from16(void *dst, const void *src, uint32_t len);  // source halfword-aligned
void memcpy32_from8(void *dst, const void *src, uint32_t len);   // source byte-aligned
void memcpy32_to16(const void *src, void *dst, uint32_t len);    // destination halfword-aligned
void memcpy32_to8(const void *src, void *dst, uint32_t len);     // destination byte-aligned
// Copies 32-byte blocks while the source pointer is below end.
void copy_blocks_until(const void *src, void *dst, const void *end);

// ---- Whole-cache operations -------------------------------------------------------
void cache_invalidate_all(void);
void icache_invalidate_all(void);
void dcache_invalidate_all(void);
void dcache_clean_all(void);
void dcache_flush_all(void);
void dcache_flush_icache_inv_all(void);
void drain_write_buffer(void);
void cpu_wait_for_interrupt(void);

// ---- Interrupt masks ----------------------------------------------------------------
// Status word bits.
#define CPU_PSR_I 0x80u
#define CPU_PSR_F 0x40u
#define CPU_PSR_MODE_IRQ 0x12u
#define CPU_PSR_MODE_SVC 0x13u

// Mask / unmask IRQ and FIQ. Not nested: never inside a section that another
// routine has already masked.
void cpu_disable_irq_fiq(void);
void cpu_enable_irq_fiq(void);
// Masks IRQ and returns the previous status word; restore writes it back.
// These nest.
uint32_t cpu_irq_save(void);
void cpu_irq_restore(uint32_t old);

// ---- Trap entries --------------------------------------------------------------------
// Entered with the interrupted context of an integer (or floating-point)
// division by zero: store its registers into the trap's save area and go to
// the trap's fatal handler.
void trap_save_regs(void *context);
void trap_save_regs_fp(void *context);

// ---- Other ------------------------------------------------------------------------------
void cpu_delay_short(void);
// Writes its four stored words to the clock controller's DLL registers
// (0x090, 0x094, 0x0f0, 0x0f4), then waits 4096 loop passes; the words are 0
// until the DLL setting stores others. It reads no data but its own words,
// so it can run from locked instruction-cache lines.
void rct_reset_dll(void);
#define RCT_DLL_WRITER_BYTES 112  // the writer's code region
void rct_store_dll_words(uint32_t dll0, uint32_t dll1, uint32_t dll2, uint32_t dll3);
// Called by fpe_init before the floating-point status is set; does nothing.
void fpe_pre_hook(void);

#ifdef __cplusplus
}
#endif
