// The DSP interface as start-up sees it: the microcode loader and the DSP
// interface's own start-up.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IAV_DSP_MEM_BASE 0xc3500000u
#define IAV_DSP_MEM_SIZE 0x4b00000u
#define IAV_DSP_MEM_SIZE2 0x1000000u

// Microcode loader: task "UCLD" and its event flag, unless the boot option
// "ucode" is "disable".
int ucld_init(void);
// The loader's event flag; 0 while there is none.
ID ucld_flag_id(void);

// DSP interface start-up over the DSP memory (base, size, third size word).
int iav_init(uint32_t base, uint32_t size, uint32_t size2);

// The information command, a sub-command of the shell's "t".
struct vexsh_job;
int iav_cmd(struct vexsh_job *job, int argc, char **argv);
// The shell's output of a job, which the information command writes its
// usage to (the shell defines it).
int vexsh_printf(struct vexsh_job *job, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints the count and the command codes of the default command list.
int dsp_dump_default_cmds(void);

#ifdef __cplusplus
}
#endif
