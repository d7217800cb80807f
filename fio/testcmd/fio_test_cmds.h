// Storage test targets of the shell's test command "t".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Registers "flash", "flash_op", "fioprf_thruput", "fioprf_randvrfy",
// "fioprf_lgfvrfy", "fioffs_randvrfy", "fioffs_uc", "fioffs_thruput",
// "chk_low_spd" and "fast_ecn" with the shell's test command; nothing when
// that module is not linked. 0.
int fio_register_test_cmds(void);

#ifdef __cplusplus
}
#endif
