// Fuzz target: the ISO editor's parse of a mutated movie, then, when the
// parse accepts it, the movie box of an output keeping every chunk from
// the first key frame on (counted, then written). A crash, a sanitizer
// report, a refusal without its message or a written box of another size
// than counted is a fault.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fio/ff/ff.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/fuzz/fuzz_file.h"
#include "mw/fmt/iso/fmt_isoedit.h"

namespace {

uint64_t written;
int messages;

const uint16_t NAME[] = {'D', ':', '\\', 'M', 'O', 'V', '0', '0', '0', '0', '1', '.', 'M', 'P', '4', 0};

}  // namespace

// What the editor reaches of the file API and the rest of the firmware.
extern "C" {

int printk(const char *, ...)
{
  messages++;
  return 0;
}

ff_file_t *ff_fopen(const void *, const void *mode) { return fuzzfile::open(mode); }
int ff_fclose(ff_file_t *f) { return fuzzfile::close(f); }
int ff_fseek(ff_file_t *f, int32_t off, int origin) { return fuzzfile::seek(f, off, origin); }
uint32_t ff_fread(void *buf, uint32_t size, uint32_t count, ff_file_t *f)
{
  return fuzzfile::read(buf, size, count, f);
}

uint32_t ff_fwrite(const void *, uint32_t size, uint32_t count, ff_file_t *)
{
  written += uint64_t(size) * count;
  return count;
}

int ff_fstat(const void *, ff_stat_t *st)
{
  memset(st, 0, sizeof *st);
  st->size_lo = uint32_t(fuzzfile::size);
  return 0;
}

const uint16_t *fmt_get_extension(const uint16_t *name)
{
  const uint16_t *dot = nullptr;
  for (; *name; name++)
    if (*name == '.')
      dot = name + 1;
  return dot;
}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // The source the last run's readers kept open is closed first.
  isoedit_release_files();
  fuzzfile::reset(data, size);
  messages = 0;
  written = 0;
  static isoedit_src_t s;
  if (isoedit_parse(NAME, &s) != 0) {
    if (messages == 0)
      __builtin_trap();
    return 0;
  }
  uint32_t key = 0, off = 0;
  if (isoedit_target(&s, 0, &key, &off) != 0)
    return 0;
  static isoedit_edit_t e;
  memset(&e, 0, sizeof e);
  e.nsrc = 1;
  e.src[0] = &s;
  e.nout = 1;
  e.cs = 4096;
  isoedit_output_t &o = e.out[0];
  o.nranges = 1;
  isoedit_range_t &p = o.range[0];
  p.from = off;
  p.to = s.size;
  for (uint32_t t = 0; t < s.ntracks; t++) {
    if (isoedit_chunks_before(&s, t, off, &p.c0[t]) != 0)
      return 0;
    p.c1[t] = s.trk[t].stco.count;
  }
  uint32_t counted = 0, wrote = 0;
  if (isoedit_moov(&e, &o, nullptr, &counted) != 0)
    return 0;
  static ff_file_t out;
  if (isoedit_moov(&e, &o, &out, &wrote) == 0 && (wrote != counted || written != counted))
    __builtin_trap();
  // Every open file was closed (the readers' shared source once it is
  // let go: a reader that stayed open keeps it).
  isoedit_release_files();
  for (const fuzzfile::open_file &f : fuzzfile::files)
    if (f.pos != SIZE_MAX)
      __builtin_trap();
  return 0;
}
