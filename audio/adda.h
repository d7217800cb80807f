// Codec operation layer ("adda"): every access to the board's audio codec
// goes through one of these operations, serialised by the codec lock. An
// operation this board's codec has nothing to do for keeps the lock protocol
// and does nothing else, so that callers block alike on every board.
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

#define ADDA_LOCK_TMO_MS 10

// Creates the codec lock (a binary lock on an event flag): 0, or -1.
int adda_lock_create(void);
// The lock alone: -1 on a time-out (not taken) / on a failed release.
int adda_lock(void);
int adda_unlock(void);

void adda_init(void);
// 0, or -1 when the codec cannot be reached.
int adda_reg_read(adda_reg_rd_t *req);
int adda_reg_write(adda_reg_wr_t *req);
int adda_reg_read_raw(uint16_t reg, uint16_t *value);
int adda_reg_write_raw(uint16_t reg, uint32_t value);
// The rate the codec runs for a requested one; *resample = 0.
uint32_t adda_check_rate(uint32_t rate, uint8_t *resample);
void adda_set_rate(void);
void adda_set_dac_volume(uint32_t volume);
void adda_start(void);
void adda_dac_off(void);
void adda_dac_on(void);
void adda_bypass_on(void);
void adda_bypass_off(void);
void adda_set_output_path(uint32_t flags);
void adda_reserved_mode(uint32_t mode);
void adda_reserved_vol(uint32_t value);
// out = (codec rate code, valid byte); (0xff, 0xff) for an unsupported rate.
void adda_get_rate_setting(uint32_t rate, uint8_t out[2]);
uint8_t adda_get_rate_code(uint32_t rate);
int adda_poll_status(void);
void adda_poll_ack(void);
void adda_extaud_setup(void);
void adda_input_hook(void);
void adda_read_status(void);
void adda_final_setup(void);
void adda_sync(void);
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
