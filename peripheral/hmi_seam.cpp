// The least of the application event services the middleware passes
// through, until the event queue and its timers are built: nothing to
// receive, no timer to start, the key filter and the button mode accepted.
#include "peripheral/hmi.h"

int hmi_receive_event(uint32_t *) { return -1; }
int hmi_timer_start(uint32_t, int) { return -1; }
int hmi_timer_stop(uint32_t) { return -1; }
int hmi_key_filter_enable(void) { return 0; }
int hmi_key_filter_disable(void) { return 0; }
int button_set_timeout_mode(uint32_t) { return 0; }
