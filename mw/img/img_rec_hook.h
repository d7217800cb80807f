// The recorder's part in the per-frame kernel: the end of a still's
// encoding and the messages to the recorder state task are handed to
// functions the recorder registers at its start-up (the image pipeline sits
// below the recorder and cannot call it itself).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*img_still_end_fn)(void);
// Posts a message (code, parameter, target client; 0 every active
// recorder) into the recorder state task's queue: 0 or -1.
typedef int (*img_stm_post_fn)(uint32_t code, uint32_t param, uint32_t target);

// Installs the recorder's still-end function (null removes it). 0.
int img_set_still_end_hook(img_still_end_fn fn);
// The still's encoding has ended: the registered function, or without one
// the recorder event of a stopped encoder sent directly. 0.
int img_still_end(void);

// Installs the recorder's message post (null removes it). 0.
int img_set_stm_post_hook(img_stm_post_fn fn);
// A message for the recorder state task through the registered post: its
// result, or -1 (printed) without a recorder.
int img_stm_post(uint32_t code, uint32_t param, uint32_t target);

#ifdef __cplusplus
}
#endif
