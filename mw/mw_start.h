// Middleware start-up as the application's start-up sees it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Clears the middleware context and registers every manager and
// implementation in their fixed order.
int mw_init(void);
// Creates the "Host Control Manager" task that runs the application; 0.
int host_ctrl_mgr_init(void);
// Creates the "Motion detect Controller" task.
int motion_detect_ctrl_init(void);

#ifdef __cplusplus
}
#endif
