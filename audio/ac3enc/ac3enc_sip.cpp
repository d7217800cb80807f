// placeholder
#include "ac3enc_internal.h"
void ac3enc_test_packet() {}
void ac3enc_sip_enter_workmem() {}
