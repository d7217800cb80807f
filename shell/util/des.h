// DES (the 64-bit block cipher with a 56-bit key) for the shell's file
// encryption: the checked key schedule and one ECB block.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DES_BLOCK 8

// Results of des_set_key_checked besides 0.
#define DES_ERR_PARITY (-1)  // a key byte without odd parity
#define DES_ERR_WEAK (-2)    // one of the 16 weak and semi-weak keys

typedef struct des_key_schedule {
  uint64_t subkey[16];  // 48-bit round keys, in encryption order
} des_key_schedule_t;

// Checks the key (odd parity in every byte, not weak or semi-weak) and
// builds the round keys: 0, DES_ERR_PARITY or DES_ERR_WEAK (ks unchanged).
int des_set_key_checked(const uint8_t key[DES_BLOCK], des_key_schedule_t *ks);
// One block: in and out may be the same; encrypt non-zero to encrypt, zero
// to decrypt.
void des_ecb_block(const uint8_t in[DES_BLOCK], uint8_t out[DES_BLOCK], const des_key_schedule_t *ks,
                   int encrypt);

#ifdef __cplusplus
}
#endif
