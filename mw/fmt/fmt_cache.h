// The format cache: the media information of the files played lately, one
// table each for movies (format contexts), stills and sound or list files,
// found by file name and reused round robin.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FMT_CACHE_MOVIES 64
#define FMT_CACHE_PHOTOS 256
#define FMT_CACHE_AUDIOS 64
#define FMT_CACHE_PHOTO_SIZE 1160u
#define FMT_CACHE_AUDIO_SIZE 272u
#define FMT_CACHE_NAME_CHARS 64  // the record's name field, NUL included

// The head of a still or sound record; the demuxers own what follows.
typedef struct fmt_media_rec {
  uint32_t kind;  // FMT_KIND_PICTURE or FMT_KIND_SOUND
  uint16_t file_name[FMT_CACHE_NAME_CHARS];
  int32_t media_type;
  uint32_t file_size;
  uint32_t parsed;
  uint32_t valid;
} fmt_media_rec_t;

// A still's record begins with the head and the source its format reads,
// which a parse of the record sets for its run.
typedef struct fmt_media_src {
  fmt_media_rec_t head;
  const struct mw_stream_ops *stream_ops;
  struct ctx_stream *stream;
} fmt_media_src_t;

// The one block of the three tables from HEAP; 0 or -1 (printed).
int fmt_create_cache(void);
// table 0 movies (a ctx_format_t), 1 stills, 2 sound and list files; the
// entry of the name, taken over round robin when the name is new; null
// without a cache or a name.
void *fmt_cache_lookup(int table, const uint16_t *name);

#ifdef __cplusplus
}
#endif
