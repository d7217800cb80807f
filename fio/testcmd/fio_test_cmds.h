// Storage test targets of the shell's test command "t".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The registry's side, handed over at start-up once the test registry is
// there: registers "flash", "flash_op", "sd", "fioprf_thruput",
// "fioprf_randvrfy", "fioprf_lgfvrfy", "fioffs_randvrfy", "fioffs_uc",
// "fioffs_thruput", "chk_low_spd" and "fast_ecn". Null: none.
void fio_set_test_registrar(int (*registrar)(void));
// Runs the registrar handed over, if any: its result, or 0 without one.
int fio_register_test_cmds(void);

#ifdef __cplusplus
}
#endif
