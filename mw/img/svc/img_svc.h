// What the middleware framework calls of the image pipeline itself, apart
// from the image implementations it registers (mw/img).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Does nothing; 0.
int img_nop_ok(void);

#ifdef __cplusplus
}
#endif
