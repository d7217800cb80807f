// The player's codec glue for CAVLC movies: owns the CAVLC decoder
// library's buffers, runs it on one coded picture at a time from a
// bit-stream object's ring, copies its output (every 32-bit word's bytes
// reversed) into the ring the DSP reads and moves the objects' pointers.
// The thumbnail pipe converts single pictures in place; the video pipe
// converts continuously in the decode feed task into an object of the
// glue's own.
#pragma once

#include <stdint.h>

#include "iav/cavlc/cavld.h"
#include "iav/dec/cavld_task.h"

#define PLYR_CAVLD_SIDE_SIZE 2560u
// The feed step waits while the DSP's ring has less room than this.
#define PLYR_CAVLD_FEED_ROOM 0x60000u
// Prefeed limits: pictures converted at most, and the I pictures after
// which it stops.
#define PLYR_CAVLD_PREFEED_MAX 8u
#define PLYR_CAVLD_PREFEED_I 4u

typedef struct plyr_cavld_glue {
  uint32_t obj_created;  // the glue's own bit-stream object exists
  uint32_t obj_size;     // its buffer size (a multiple of 32)
  int32_t obj;           // its id
  uint32_t skip_mode;    // trick play skips feed steps
  int32_t skip_counter;  // feed steps since the last one run
  uint32_t skip_period;  // one step run in this many
  cavld_task_ctx_t *helper;
  uint8_t *side_buf;
  uint32_t in_obj;         // the object that holds the coded pictures
  uint32_t steps;          // feed steps run (after the skip rule)
  uint32_t converted;      // pictures handed to the DSP
  uint32_t refused;        // pictures skipped as decode errors
  uint32_t ring_refusals;  // of those, wrapped pictures beyond the linear buffer
} plyr_cavld_glue_t;

// {first input byte in; output start, output end (exclusive), count out}.
typedef struct plyr_cavld_range {
  uint32_t in_start;
  uint32_t out_start, out_end, count;
} plyr_cavld_range_t;

plyr_cavld_glue_t *plyr_cavld_glue(void);

// Thumbnail use.
void plyr_cavld_clear(void);
// 0, or 1 (output), 2 (linear) or 3 (work memory) for the buffer that
// could not be taken.
int plyr_cavld_alloc(void);
void plyr_cavld_free(void);
int plyr_cavld_setup(uint32_t object);
// Converts the coded picture at address (size bytes, in the object's ring)
// in place: the converted size, or -1 when the picture is refused.
int32_t plyr_cavld_convert(uint32_t address, uint32_t size);
void plyr_cavld_end(void);

// Video use.
int plyr_cavld_video_init(void);
// The glue's own object (created once): its id, or -1.
int32_t plyr_cavld_video_object(uint32_t size);
// 0, or 1-4 for the buffer that could not be taken (4: the side buffer).
int plyr_cavld_video_alloc(void);
int plyr_cavld_video_setup(uint32_t object);
void plyr_cavld_video_free(void);
int plyr_cavld_task_start(void);
int plyr_cavld_task_stop(void);
int plyr_cavld_prefeed(plyr_cavld_range_t *range);
void plyr_cavld_set_skip(uint32_t speed);
void plyr_cavld_video_end(void);
// One feed step of the decode feed task.
void plyr_dsp_h264_feed(void);
