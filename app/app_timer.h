// The eight application timer groups: each a fixed period and up to eight
// callbacks, driven by HMI timer n while it has a subscriber.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_TIMER_GROUPS 8
#define APP_TIMER_SLOTS 8
#define APP_TIMER_TICK 1     // why: a tick
#define APP_TIMER_REMOVED 2  // why: unsubscribed

typedef void (*app_timer_cb)(int why);

typedef struct app_timer_group {
  uint32_t count;
  uint32_t period_ms;
  app_timer_cb slot[APP_TIMER_SLOTS];
} app_timer_group_t;
extern app_timer_group_t app_timer_groups[APP_TIMER_GROUPS];

int app_timer_init(void);
// -1 for a group of 8 or more or a null callback; else 0 (also when already
// subscribed or the group is full).
int app_timer_subscribe(int group, app_timer_cb cb);
// -1 for a bad group, a null callback or an empty group; else 0.
int app_timer_unsubscribe(int group, app_timer_cb cb);
int app_timer_dispatch(int group);

#ifdef __cplusplus
}
#endif
