// Middleware start-up as the application's start-up sees it, and the two
// tasks it creates: "Host Control Manager" and "Motion detect Controller".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MW_MON_SLOTS 9
#define MW_MON_NONE 255

// Monitor ids by slot (255: none), then the A/V recorder instance.
typedef struct mw_monitor_ids {
  uint32_t id[MW_MON_SLOTS];
  int32_t av_rec_inst;
} mw_monitor_ids_t;

enum {
  MW_MON_YUV = 0,
  MW_MON_STORAGE = 1,
  MW_MON_PCBR = 2,
  MW_MON_VOUT = 3,
  MW_MON_VOUT2 = 4,
  MW_MON_VDSP = 6,
  MW_MON_AVSYNC = 7,
};

extern mw_monitor_ids_t mw_monitor_ids;
extern int32_t mw_pipe_ids[4];  // video, photo, sound, thumbnail pipe types
extern int32_t mw_dmf_ids[3];   // AVCHD, DCF, second DCF

// Clears the middleware context and registers every manager and
// implementation in their fixed order.
int mw_init(void);
// Creates the "Host Control Manager" task that runs the application; 0.
int host_ctrl_mgr_init(void);
// 1 once the host control task runs.
int host_ctrl_ready(void);
// The application's task entry, which the application layer provides: its
// main loop, which never returns.
void app_main_loop(void);
// Creates the "Motion detect Controller" task.
int motion_detect_ctrl_init(void);
void motion_detect_enable(int level);
void motion_detect_disable(void);

#ifdef __cplusplus
}
#endif
