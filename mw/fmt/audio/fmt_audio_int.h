// What the sound demuxers share: one skeleton of the seven operations over
// a definition per format, and a bounded window reader for the formats
// that search the start of the file for a sync word.
#pragma once

#include <stdint.h>

#include "mw/fmt/audio/fmt_audio.h"

// A 1 KB window over the source. at(pos, n) makes bytes [pos, pos + n)
// readable through p(pos), refilling by seek and read; false at the end of
// the file or when the source failed (error set, printed with tag).
struct sound_window_t {
  fmt_sound_ctx_t *c;
  const char *tag;
  uint32_t start, len;  // file offset of buf[0], bytes held
  bool error;
  uint8_t buf[1024];
  bool at(uint32_t pos, uint32_t n);
  const uint8_t *p(uint32_t pos) const { return buf + (pos - start); }
};

struct auddemux_inst_t {
  uint32_t id;
  uint32_t in_use;
};
static_assert(sizeof(auddemux_inst_t) == 8, "a demuxer instance is 8 bytes");

// One demuxer: its descriptor, its names and its parse step.
struct auddemux_def_t {
  uint32_t inited, max_instances;
  auddemux_inst_t *instances;
  int16_t mutex;
  const char *tag;    // "aacdemux": the messages' name
  const char *upper;  // "AACDEMUX": the func's message tag
  const char *ext;    // the extension it claims
  // The parse step on a context whose source stands open, with the
  // instance's window: 0, or -1 with the refusal printed.
  int (*parse)(fmt_sound_ctx_t *c, sound_window_t *w);
  sound_window_t window[2];  // one per instance
};

// The parse steps (the definitions' parse).
int fmt_wavdemux_parse(fmt_sound_ctx_t *c, sound_window_t *w);
int fmt_aacdemux_parse(fmt_sound_ctx_t *c, sound_window_t *w);
int fmt_ac3demux_parse(fmt_sound_ctx_t *c, sound_window_t *w);
int fmt_mp3demux_parse(fmt_sound_ctx_t *c, sound_window_t *w);

int auddemux_init(auddemux_def_t *d);
int auddemux_set(auddemux_def_t *d, void *h);
int auddemux_open(auddemux_def_t *d, void *h);
int auddemux_close(auddemux_def_t *d, void *h);
int auddemux_process(auddemux_def_t *d, void *h, uint32_t what, uint32_t n);
int auddemux_func(const auddemux_def_t *d, uint32_t cmd, uint32_t arg);

// Seeks the source back to 0 after a parse: false (printed with the
// format's message) when the seek fails.
bool auddemux_rewind(fmt_sound_ctx_t *c, const char *tag);
