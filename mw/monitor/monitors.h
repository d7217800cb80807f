// The seven monitors as the middleware registers them.
#pragma once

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

#ifdef __cplusplus
}
#endif
