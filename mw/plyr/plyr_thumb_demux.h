// The thumbnail pipe's demultiplexer: in the DeMux task it reads one coded
// picture of a file into the pipe's bit-stream object for each request (a
// JPEG's EXIF thumbnail or main picture, a movie's picture at a position)
// and tells the waiting pipe
// that it is done; read failures set the media record's error flag.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt.h"
#include "mw/plyr/plyr_thumb_seg.h"

#define PLYR_THUMB_FORMATS 25

// Requests of the DeMux queue.
#define PT_DMX_SYNC 0xc0000807u
#define PT_DMX_MOVIE 0xc0000811u
#define PT_DMX_STILL 0xc0000812u  // {name, main-picture flag} from the player pool
#define PT_DMX_TIME 0xc0000813u   // {time high, time low} from the player pool

typedef struct plyr_thumb_demux {
  uint32_t initialised;
  int16_t mutex;
  uint32_t acked, requests;
  uint32_t time_hi, time_lo;  // {0, 0} and all ones: no position
  plyr_thumb_segs_t segs;
  uint32_t word1, word2;
} plyr_thumb_demux_t;

#ifdef __cplusplus
extern "C" {
#endif

// Clears the fields, creates the mutex, gives the DeMux token: 0 or -1.
int plyr_thumb_dmgr_init(plyr_thumb_demux_t *d);
// One request with the instance's format tables; always 0. Every known
// request ends by setting the demux-done event.
int plyr_thumb_demux_handler(plyr_thumb_demux_t *d, const fmt_ops_t *const *tables, uint32_t code,
                             int32_t param);
// The DeMux task's read of a still's picture (EXIF demuxer process mode:
// main picture, thumbnail or second preview) into the bit-stream object the
// pipe set on the file's still record, through the first of the n tables
// that takes the name. Failures are printed with who and set the record's
// error flag.
void plyr_demux_read_still(const fmt_ops_t *const *tables, int n, const uint16_t *name, uint32_t mode,
                           const char *who);

#ifdef __cplusplus
}
#endif
