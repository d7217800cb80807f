// Model of a motor lens's focus and zoom motor controller (chip/lens_motor.h).
// Without a lens kind set (the board's fixed lens) the identity word reads 0
// and the rest of the block reads 0 as well. With one, a write of a target
// starts a move that takes |target - position| pulse periods of virtual time;
// the position read meanwhile lies on the way and the status reads busy until
// the move ends. Targets are held inside the motors' travel. The lens kind is
// a host setting (like the sensor's source): it survives a board reset, the
// positions do not (a reset parks both motors at 0).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LENS_MODEL_FOCUS_MAX 2000u  // the focus motor's travel 0..2000
#define LENS_MODEL_ZOOM_MAX 1000u   // the zoom motor's travel 0..1000

int lens_model_attach(void);
void lens_model_reset(void);
// The lens kind (1..255) of the motor lens, or 0 for none.
void lens_model_set_kind(uint8_t kind);
uint8_t lens_model_kind(void);
// The positions now (on the way during a move).
uint32_t lens_model_focus(void);
uint32_t lens_model_zoom(void);
// Moves started since the reset.
uint32_t lens_model_focus_moves(void);

#ifdef __cplusplus
}
#endif
