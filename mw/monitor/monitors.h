// The seven monitors as the middleware registers them, and the single steps
// of their tasks' cycles.
#pragma once

#include <stdint.h>

#include "mw/mw_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const mw_monitor_ops_t mon_yuv_ops;      // YUV signal
extern const mw_monitor_ops_t mon_avsync_ops;   // A/V sync frame rate
extern const mw_monitor_ops_t mon_storage_ops;  // free storage
extern const mw_monitor_ops_t mon_pcbr_ops;     // bit rate of a recording
extern const mw_monitor_ops_t mon_vout_ops;     // VOUT frame rate
extern const mw_monitor_ops_t mon_vout2_ops;    // second VOUT frame rate
extern const mw_monitor_ops_t mon_vdsp_ops;     // VDSP frame rate

// The storage monitor's callback record: its first word is the function.
typedef struct mon_storage_proc {
  void (*fn)(void);
} mon_storage_proc_t;

// One DSP frame event of the VDSP monitor: the encoder's presentation time
// and the millisecond clock.
void mon_vdsp_analyse(uint32_t pts, uint32_t now_ms);
void mon_vdsp_timing(double *e, uint32_t *t_late, uint32_t *t_int);
double mon_vdsp_predicted(void);
// One DSP frame event of the AV sync monitor: the presentation time and the
// count of encoded pictures.
void mon_avsync_analyse(uint32_t pts, uint32_t frames);
void mon_avsync_request_stop(void);
uint32_t mon_avsync_limit(void);
// One storage monitor cycle, without its sleep.
void mon_storage_cycle(void);
// One VOUT monitor cycle after its events came: the decoder's presentation
// time and audio clock.
void mon_vout_analyse(uint32_t pts, uint32_t clock);
// One VOUT2 monitor cycle: whether the event came; 1 when it reset the output.
int mon_vout2_cycle(int event);
// One PCBR cycle at the stream position: the factor sent, 0 when none.
int mon_pcbr_step(int64_t pos);
int mon_pcbr_error_kb(void);
// One YUV monitor cycle on the decoder's lock bits and the input mode byte;
// 1 when it told the recorder of a loss.
int mon_yuv_check(uint32_t lock_bits, uint8_t mode);

#ifdef __cplusplus
}
#endif
