// The least of the codec operations the middleware's pass-throughs call,
// until the codec layer provides them: each does nothing.
#include "audio/adda.h"

void adda_reserved_a_on(void) {}
void adda_reserved_a_off(void) {}
void adda_reserved_b_on(void) {}
void adda_reserved_b_off(void) {}
void adda_reserved_c_on(void) {}
void adda_reserved_c_off(void) {}
void adda_reserved_d_on(void) {}
void adda_reserved_d_off(void) {}
void adda_reserved_e(void) {}
