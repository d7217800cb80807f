// The mux manager's entries that the recorders call, with the least body
// each: no task and no contexts yet.
#include "mw/rec/rec_ctx.h"

int mw_mmgr_init(void) { return 0; }
int mmgr_movie_handler(uint32_t, uint32_t, struct mmgr_entry *) { return 0; }
