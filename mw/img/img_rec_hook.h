// The recorder's part in the per-frame kernel's still: the end of a still's
// encoding is handed to a function the recorder registers at its start-up
// (the image pipeline sits below the recorder and cannot call it itself).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*img_still_end_fn)(void);

// Installs the recorder's still-end function (null removes it). 0.
int img_set_still_end_hook(img_still_end_fn fn);
// The still's encoding has ended: the registered function, or without one
// the recorder event of a stopped encoder sent directly. 0.
int img_still_end(void);

#ifdef __cplusplus
}
#endif
