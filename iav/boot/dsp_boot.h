// DSP boot and operating modes: where the microcode and the DSP's memory
// lie, the init block, boot in encode or decode mode, the mode switch,
// suspend, resume, halt and the recovery of a DSP that stopped.
#pragma once

#include <stdint.h>

typedef struct ucode_info {
  uint32_t code_base, memd_base, default_bin, vin_shadow, dsp_buf, dsp_buf_size;
  uint32_t default_img_y, default_img_uv;
} ucode_info_t;

typedef struct dsp_init_info {
  uint32_t default_binary_data_ptr;
  uint32_t cmd_data_ptr;
  uint32_t cmd_data_size;
  uint32_t result_queue_ptr;
  uint32_t result_queue_size;
  uint32_t vin_shadow_registers_ptr;
  uint32_t vout_set_ptr;
  uint32_t operation_mode;
  uint32_t default_config_ptr;
  uint32_t default_config_size;
  uint32_t DSP_buf_ptr;
  uint32_t DSP_buf_size;
} dsp_init_info_t;
static_assert(sizeof(dsp_init_info_t) == 48, "the init block is 12 words");

typedef struct dsp_ctl {
  uint8_t saved_mode;
  uint8_t boot_option;
  uint16_t result_entry_size;
  int16_t event_flag;
  uint16_t pad;
  uint32_t default_cfg_on;
  uint32_t dram_dsp_base;
  uint32_t default_cfg_created;
  uint32_t booted;
  uint32_t rev3_done;
  uint32_t ucode_major;
  uint32_t partition_base;
  uint8_t *vout_block;
} dsp_ctl_t;

typedef struct dsp_ucode_version {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint16_t major;
  uint16_t minor;
} dsp_ucode_version_t;

extern ucode_info_t ucode_info;
extern dsp_init_info_t dsp_init_info;
extern dsp_ctl_t dsp_ctl;

// How long boot waits for the DSP to report idle before it gives up.
#define DSP_BOOT_TIMEOUT_MS 2000
// How long the 17 ms polls for timer mode wait.
#define DSP_TIMER_MODE_TIMEOUT_MS 1000

int dsp_init_ucode_info(uint32_t dsp_mem_base, uint32_t dsp_mem_size);
int dsp_set_ucode_base(uint32_t code, uint32_t memd);
int dsp_boot(uint32_t mode);
int dsp_change_mode(uint32_t mode);
int dsp_hang_check(void);
int dsp_halt(void);
int dsp_create_default_cmd_buf(uint32_t on);
int dsp_set_boot_option(uint8_t opt);
int dsp_print_ucode_version(dsp_ucode_version_t *out);
int dsp_wait_ucode_loaded(uint32_t mode);
uint32_t dsp_get_vin_shadow_word(void);
uint32_t dsp_get_ucode_major(void);
uint32_t dsp_code_irq_work(void);
int dsp_restart_video_output(uint8_t value, uint32_t arg);
int dsp_reset_idsp(void);
int dsp_suspend(void);
int dsp_resume(void);
int dsp_enter_suspend(void);
int dsp_leave_suspend(void);
uint8_t *dsp_get_default_cfg_buf(void);
int dsp_dump_init_info(void);
bool dsp_default_cfg_on(void);
// The command area and result queue boot allocated (null before boot).
uint8_t *dsp_get_cmd_area(void);
uint8_t *dsp_get_result_queue(void);
void dsp_boot_forget(void);
