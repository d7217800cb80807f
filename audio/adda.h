// Register access of the audio codec (ADDA) for the shell's rdau and wrau.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct adda_reg_rd {
  uint8_t inst;  // codec instance (unused: one codec)
  uint8_t pad;
  uint16_t reg;     // register address
  uint16_t *value;  // read value
} adda_reg_rd_t;

typedef struct adda_reg_wr {
  uint8_t inst;
  uint8_t pad;
  uint16_t reg;
  uint32_t *value;  // the low byte is written
} adda_reg_wr_t;

// 0, or -1 when the codec cannot be reached.
int adda_reg_read(adda_reg_rd_t *req);
int adda_reg_write(adda_reg_wr_t *req);

// Codec operations under the codec lock.
void adda_dac_off(void);
void adda_dac_on(void);
void adda_bypass_on(void);
void adda_bypass_off(void);
void adda_set_output_path(uint32_t flags);
void adda_reserved_mode(uint32_t mode);
void adda_reserved_a_on(void);
void adda_reserved_a_off(void);
void adda_reserved_b_on(void);
void adda_reserved_b_off(void);
void adda_reserved_c_on(void);
void adda_reserved_c_off(void);
void adda_reserved_d_on(void);
void adda_reserved_d_off(void);
void adda_reserved_e(void);
void adda_reserved_f(void);

#ifdef __cplusplus
}
#endif
