// The class layer as the stack's start and stop reach it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void udf_class_set_ready(void);
// Installs the layer's forwarder of each of the stack's 18 handler slots: 0 or -1.
int udf_class_register_callbacks(void);
int udf_class_mng_start(void);
int udf_class_mng_stop(void);
// A class driver's record (start and terminate are its third and fourth
// entries): 0 or -1.
int udf_class_register_info(const void *info);
void udf_class_reset(void);

#ifdef __cplusplus
}
#endif
