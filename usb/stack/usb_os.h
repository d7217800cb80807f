// The device stack's thin layer over the kernel: one function per service,
// taking the stack's own argument records; 0 for success and -1 for any
// kernel error (automatic-id creations return the new id).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct usb_os_tsk {
  uint16_t attr;  // 2: start at once
  uint32_t exinf;
  void (*entry)(intptr_t exinf);
  int16_t pri;
  uint32_t stksz;
  void *stk;  // NULL: the kernel allocates
} usb_os_tsk_t;

typedef struct usb_os_flg {
  uint16_t attr;
  uint32_t init;
} usb_os_flg_t;

typedef struct usb_os_sem {
  uint16_t attr;
  uint32_t init;
  uint32_t max;
} usb_os_sem_t;

typedef struct usb_os_cyc {
  uint16_t attr;
  uint32_t exinf;
  void (*handler)(intptr_t exinf);
  uint32_t period_ms;
  uint32_t phase_ms;
} usb_os_cyc_t;

typedef struct usb_os_flg_wait {
  uint32_t *released;  // receives the released pattern
  int16_t id;
  uint32_t pattern;
  uint32_t mode;    // low byte; 1 = any bit
  uint32_t tmo_ms;  // timed wait only
} usb_os_flg_wait_t;

typedef struct usb_os_sem_state {
  int16_t waiting;
  uint32_t count;
} usb_os_sem_state_t;

int usb_os_cre_tsk(int id, const usb_os_tsk_t *t);
int usb_os_acre_tsk(const usb_os_tsk_t *t);
int usb_os_act_tsk(int id);
int usb_os_iact_tsk(int id);
void usb_os_ext_tsk(void);
int usb_os_ter_tsk(int id);
int usb_os_slp_tsk(void);
int usb_os_dly_tsk(uint32_t ms);
int usb_os_wup_tsk(int id);
int usb_os_iwup_tsk(int id);
int usb_os_del_tsk(int id);
int usb_os_get_tid(void);
int usb_os_cre_flg(int id, const usb_os_flg_t *f);
int usb_os_acre_flg(const usb_os_flg_t *f);
int usb_os_del_flg(int id);
// Waits clear, in the flag, the released bits that are in the wait pattern.
int usb_os_wai_flg(const usb_os_flg_wait_t *w);
int usb_os_twai_flg(const usb_os_flg_wait_t *w);
int usb_os_pol_flg(const usb_os_flg_wait_t *w);  // clears nothing
int usb_os_set_flg(int id, uint32_t pattern);
int usb_os_iset_flg(int id, uint32_t pattern);
int usb_os_clr_flg(int id, uint32_t keep);
int usb_os_cre_sem(int id, const usb_os_sem_t *s);
int usb_os_acre_sem(const usb_os_sem_t *s);
int usb_os_del_sem(int id);
int usb_os_wai_sem(int id);
int usb_os_sig_sem(int id);
int usb_os_isig_sem(int id);
int usb_os_ref_sem(int id, usb_os_sem_state_t *out);
int usb_os_def_inh(int intno, void (*handler)(int intno));
int usb_os_ena_int(int intno);
int usb_os_dis_int(int intno);
int usb_os_cre_cyc(int id, const usb_os_cyc_t *c);
int usb_os_acre_cyc(const usb_os_cyc_t *c);
int usb_os_del_cyc(int id);
int usb_os_sta_cyc(int id);
int usb_os_stp_cyc(int id);
int usb_os_loc_cpu(void);
int usb_os_unl_cpu(void);
int usb_os_unsupported(void);  // always -1
int usb_os_nop(void);          // always 0

#ifdef __cplusplus
}
#endif
