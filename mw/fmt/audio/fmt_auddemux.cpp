// The skeleton of the sound demuxers (WAV, AAC, AC-3, MP3): instances under
// the descriptor's mutex, the source opened for reading, one parse per
// file, then the file's data fed to the decoder in fixed chunks.
#include <stdio.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/fmt/audio/fmt_audio_int.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_mux.h"

namespace {

// The file name narrowed for the messages.
void narrow(const uint16_t *w, char *out, uint32_t room)
{
  // Declared outside the loop because the terminator goes where the loop stopped. The loop keeps
  // one place free for it, and a null name gives an empty string.
  uint32_t i = 0;
  for (; w && w[i] && i + 1 < room; i++)
    out[i] = w[i] < 0x80 ? char(w[i]) : '?';
  out[i] = 0;
}

// Zeroing in_use under the mutex makes the slot available to auddemux_open again. The null
// fh->instance makes later process and close calls on this handle return -1.
void free_instance(auddemux_def_t *d, fmt_handle_t *fh)
{
  mtx_guard lock(d->mutex);
  memset(fh->instance, 0, sizeof(auddemux_inst_t));
  fh->instance = nullptr;
}

bool ended(const fmt_sound_ctx_t *c) { return c->end_marker[0] == -1 && c->end_marker[1] == -1; }

// Turns the feed's end time stamp into the pair of -1 words that ended tests. Only auddemux_open
// clears the pair, so a finished stream stays finished until it is opened again.
void mark_end(fmt_sound_ctx_t *c)
{
  if (c->feed.dts == FMT_DTS_END)
    c->end_marker[0] = c->end_marker[1] = -1;
}

}  // namespace

// The kind is checked before the cast, because the context is a fmt_sound_ctx_t only for a sound
// handle.
fmt_sound_ctx_t *fmt_sound_ctx(void *handle)
{
  auto fh = static_cast<fmt_handle_t *>(handle);
  if (fh == nullptr || fh->kind != FMT_KIND_SOUND || fh->context == nullptr)
    return nullptr;
  return reinterpret_cast<fmt_sound_ctx_t *>(fh->context);
}

int auddemux_init(auddemux_def_t *d)
{
  char what[32], alloc[64];
  // The messages are built from the tag, since all formats share this function.
  snprintf(what, sizeof what, "%s fmt", d->tag);
  snprintf(alloc, sizeof alloc, "FMT: allocate %s fmt contex fail", d->tag);
  void *block = nullptr;
  if (fmt_impl_start(d->inited != 0, what, alloc, d->max_instances * uint32_t(sizeof(auddemux_inst_t)),
                     &d->mutex, &block) != 0)
    return -1;
  d->instances = static_cast<auddemux_inst_t *>(block);
  d->inited = 1;
  return 0;
}

int auddemux_set(auddemux_def_t *d, void *h)
{
  if (h) {
    mtx_guard lock(d->mutex);
  }
  return -1;
}

int auddemux_open(auddemux_def_t *d, void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  fmt_sound_ctx_t *c = fmt_sound_ctx(h);
  if (!d->inited || c == nullptr || c->stream_ops == nullptr)
    return -1;
  {
    // Covers the search and the claim only. The source is opened after the block, so a slow open
    // does not hold up the other instance.
    mtx_guard lock(d->mutex);
    auddemux_inst_t *in = nullptr;
    for (uint32_t i = 0; i < d->max_instances && !in; i++)
      if (!d->instances[i].in_use)
        in = &d->instances[i];
    if (in == nullptr) {
      printk("VEXA %s fmt has too many instances", d->tag);
      return -1;
    }
    // The slot's index, which auddemux_process uses to choose the parse window.
    in->id = uint32_t(in - d->instances);
    in->in_use = 1;
    fh->instance = in;
  }
  // The feed starts again from the data start; the parse results of a
  // cached context stay.
  c->feed.kind = FMT_KIND_SOUND;
  c->feed.frames_fed = 0;
  c->feed.dts = 0;
  c->feed.error = 0;
  c->feed.started = 0;
  c->chunk_index = 0;
  c->end_marker[0] = c->end_marker[1] = 0;
  // The string "r" in 16-bit characters.
  static const uint16_t mode[2] = {0x72, 0};
  if (c->stream_ops->open == nullptr || c->stream_ops->open(c->stream, c->head.file_name, mode) != 0) {
    char name[64];
    narrow(c->head.file_name, name, sizeof name);
    printk("fmt_%s_open(): p_source->open(%s) fail.", d->tag, name);
    free_instance(d, fh);
    return -1;
  }
  return 0;
}

int auddemux_close(auddemux_def_t *d, void *h)
{
  auto fh = static_cast<fmt_handle_t *>(h);
  fmt_sound_ctx_t *c = fmt_sound_ctx(h);
  // A second close ends here, as the first one set the instance to null.
  if (c == nullptr || fh->instance == nullptr)
    return -1;
  int rc = 0;
  if (c->stream_ops->close && c->stream_ops->close(c->stream) != 0) {
    printk("fmt_%s_close(): p_source->close() fail.", d->tag);
    rc = -1;
  }
  // Runs even after a failed source close, so the slot is not lost; rc still reports the failure.
  free_instance(d, fh);
  return rc;
}

int auddemux_process(auddemux_def_t *d, void *h, uint32_t what, uint32_t n)
{
  fmt_sound_ctx_t *c = fmt_sound_ctx(h);
  if (c == nullptr || static_cast<fmt_handle_t *>(h)->instance == nullptr)
    return -1;
  const mw_stream_ops_t *o = c->stream_ops;
  // The header is parsed on the first process call, not in auddemux_open. A context that is
  // already parsed skips this when it is opened again.
  if (!c->head.parsed) {
    c->head.parsed = 1;
    // The lowest bit of the id gives slots 0 and 1 a window each, so two files can be parsed at
    // once. The window is cleared first, because bytes or an error left from an earlier file would
    // mislead sound_window_t::at.
    sound_window_t *w =
        &d->window[static_cast<auddemux_inst_t *>(static_cast<fmt_handle_t *>(h)->instance)->id & 1];
    *w = {};
    w->c = c;
    w->tag = d->tag;
    c->head.valid = d->parse(c, w) == 0;
    // A source that reports a fault of its own gets another parse later.
    if (!c->head.valid && o->func && o->func(MW_STREAM_GET_ERROR, uint32_t(uintptr_t(c->stream))) != 0)
      c->head.parsed = 0;
  }
  // A refused file stays refused: while parsed is set, later calls come straight here.
  if (!c->head.valid)
    return -1;
  // After the end these three commands succeed without touching the source, and that includes
  // going back.
  if (ended(c) && (what == FMT_AUDDEMUX_FORWARD || what == FMT_AUDDEMUX_END || what == FMT_AUDDEMUX_BACK))
    return 0;
  switch (what) {
  case FMT_AUDDEMUX_FORWARD: {
    int fed = fmt_auddemux_forward(&c->feed, o, c->stream, n);
    // Counts the chunks really fed, which may be fewer than n; auddemux_process needs the count to
    // work out where a step back lands.
    if (fed > 0)
      c->chunk_index += uint32_t(fed);
    mark_end(c);
    return fed < 0 ? -1 : 0;
  }
  case FMT_AUDDEMUX_END: {
    int r = fmt_auddemux_end(&c->feed, o, c->stream);
    if (r > 0)
      c->chunk_index++;
    mark_end(c);
    return r < 0 ? -1 : 0;
  }
  case FMT_AUDDEMUX_BACK: {
    // Stops at the first chunk instead of wrapping below 0: from chunk 5, going back 2 gives 3 and
    // going back 9 gives 0. The seek target is data_start plus chunk_size times that index,
    // computed in 64 bits.
    c->chunk_index = n > c->chunk_index ? 0 : c->chunk_index - n;
    if (o->seek(c->stream, int64_t(c->feed.data_start) + int64_t(c->feed.chunk_size) * c->chunk_index, 0) <
        0) {
      c->feed.error = 1;
      return -1;
    }
    c->feed.started = 1;
    return 0;
  }
  default: return 0;
  }
}

// Needs neither an instance nor a finished init, so a format can be asked about a file name before
// anything is opened. For the name check, arg carries the address of a 16-bit string.
int auddemux_func(const auddemux_def_t *d, uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *ext = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    return ext && fmt_ext_equal(ext, d->ext) ? 0 : -1;
  }
  case MW_FMT_GET_CAPABILITY: return MW_FMT_CAP_DEMUXER;
  default: printk("%s fmt_%s_func() no such command 0x%x", d->upper, d->tag, unsigned(cmd)); return -1;
  }
}
