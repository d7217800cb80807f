// The mux manager's queue id as its senders read it, the least the movie
// recorder needs until the mux manager is linked in: no queue.
#include <stdint.h>

int16_t mmgr_queue_id = -1;
