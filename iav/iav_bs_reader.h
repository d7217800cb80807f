// The H.264 header bit reader: one reader for the whole system, started on a
// buffer and read most significant bit first (base/bitreader.h reads with a
// context of the caller's own).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts reading buf (len bytes); 0.
int bs_init(const uint8_t *buf, uint32_t len);
// The next bit; 0 past the end of the buffer.
uint32_t bs_read_bit(void);
// The next n bits (1 to 32), most significant first; zeros past the end.
uint32_t bs_read_bits(int n);
// The next Exp-Golomb code, unsigned (ue) and signed (se); 0xFFFFFFFF for
// an unsigned code of more than 31 leading zeros.
uint32_t bs_read_ue(void);
int32_t bs_read_se(void);
// 1 when syntax data follows before the RBSP stop bit within len bytes of
// the buffer, else 0.
int bs_more_rbsp_data(uint32_t len);
// 1 when a read since bs_init went past the end of the buffer.
int bs_overrun(void);

#ifdef __cplusplus
}
#endif
