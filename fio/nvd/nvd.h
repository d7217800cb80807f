// Non-volatile store of preferences (object 0) and calibration (object 1):
// the object locks the storage start-up creates. The store itself comes with
// its own issue.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define NVD_OBJS 2

// Enables the object's lock and creates its mutex: 0, or -33 when it cannot
// be created.
int nvd_init_lock(int obj);

#ifdef __cplusplus
}
#endif
