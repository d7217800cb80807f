// Fuzz target: the AVI editor on a mutated file: the edit parse, then, for a
// file it takes, the key frames at two marks chosen by the first bytes and a
// crop run through its layout and head writing (the journal answered by the
// target: the plan is not run). A crash, a sanitizer report, a refusal
// without its message or a head of another size than laid out is a fault.
#include <stdint.h>
#include <string.h>

#include "fio/ff/ff.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/fmt/fuzz/fuzz_file.h"
#include "mw/fmt/avi/fmt_aviedit.h"
#include "mw/fmt/iso/fmt_isoedit.h"
#include "mw/mw.h"
#include "mw/mw_stream.h"
#include "peripheral/rtc.h"

namespace {

int messages;
uint64_t written;  // bytes of the files the edit made before its plan

const uint16_t NAME[] = {'D', ':', '\\', 'M', 'O', 'V', '0', '0', '0', '0', '1', '.', 'A', 'V', 'I', 0};

// The demuxer's parse reads through a stream.
size_t spos;
int s_open(ctx_stream_t *s, const uint16_t *, const uint16_t *)
{
  spos = 0;
  s->inst = &spos;
  return 0;
}
int s_close(ctx_stream_t *s)
{
  s->inst = nullptr;
  return 0;
}
int32_t s_read(ctx_stream_t *, int32_t n, void *buf)
{
  size_t left = spos < fuzzfile::size ? fuzzfile::size - spos : 0;
  size_t k = n < 0 ? 0 : size_t(n) < left ? size_t(n) : left;
  if (k)
    memcpy(buf, fuzzfile::data + spos, k);
  spos += k;
  return int32_t(k);
}
int64_t s_seek(ctx_stream_t *, int64_t off, int whence)
{
  int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(spos) : int64_t(fuzzfile::size);
  if (base + off < 0 || base + off > int64_t(fuzzfile::size))
    return -1;
  spos = size_t(base + off);
  return base + off;
}
int64_t s_getpos(ctx_stream_t *) { return int64_t(spos); }
int64_t s_getlength(ctx_stream_t *) { return int64_t(fuzzfile::size); }
const mw_stream_ops_t sops = {nullptr, nullptr, nullptr, s_open,   s_close,     s_read,
                              nullptr, s_seek,  nullptr, s_getpos, s_getlength, nullptr};
ctx_stream_t stream;

}  // namespace

mw_impl_ids_t mw_impl_ids;

// What the editor reaches of the file API, the journal and the rest of the
// firmware.
extern "C" {

int printk(const char *, ...)
{
  messages++;
  return 0;
}
int mw_stream_get_ops(int32_t, const mw_stream_ops_t **ops)
{
  *ops = &sops;
  return 0;
}
ctx_stream_t *mw_stream_ctx_get(void) { return &stream; }
int mw_stream_ctx_release(ctx_stream_t *) { return 0; }

ff_file_t *ff_fopen(const void *, const void *mode) { return fuzzfile::open(mode); }
int ff_fclose(ff_file_t *f) { return fuzzfile::close(f); }
int ff_fseek(ff_file_t *f, int32_t off, int origin) { return fuzzfile::seek(f, off, origin); }
uint32_t ff_fread(void *buf, uint32_t size, uint32_t count, ff_file_t *f)
{
  return fuzzfile::read(buf, size, count, f);
}
uint32_t ff_fwrite(const void *, uint32_t size, uint32_t count, ff_file_t *f)
{
  if (!fuzzfile::of(f)->out)
    __builtin_trap();  // the editor writes no source before its plan
  written += uint64_t(size) * count;
  return count;
}
int ff_fsync(ff_file_t *) { return 0; }
int ff_fstat(const void *, ff_stat_t *) { return -1; }  // no output exists yet
int ff_remove(const void *) { return 0; }

int __rtc_get_time(rtc_time_t *t)
{
  memset(t, 0, sizeof *t);
  return 0;
}

void edtjrnl_init(edtjrnl_plan_t *p) { memset(p, 0, sizeof *p); }
int edtjrnl_add(edtjrnl_plan_t *p, uint32_t, const uint16_t *, const uint16_t *, uint32_t)
{
  return p->steps < EDTJRNL_STEPS ? (p->steps++, 0) : -1;
}
int edtjrnl_add_write(edtjrnl_plan_t *p, const uint16_t *, uint32_t, const uint8_t *, uint32_t len)
{
  return len <= 8 && p->steps < EDTJRNL_STEPS ? (p->steps++, 0) : -1;
}
int edtjrnl_prepare(edtjrnl_plan_t *) { return 0; }
int edtjrnl_run(edtjrnl_plan_t *) { return 0; }
int edtjrnl_resume(uint16_t) { return 0; }
void (*edtjrnl_observer)(uint32_t) = nullptr;

}  // extern "C"

int isoedit_temp_name(const uint16_t *path, uint16_t letter, uint16_t *out)
{
  memcpy(out, path, sizeof NAME);
  out[3] = letter;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4)
    return 0;
  uint32_t a = data[0], b = data[1];
  uint32_t cs = 512u << (data[2] & 7);
  fuzzfile::reset(data + 3, size - 3);
  messages = 0;
  written = 0;
  static aviedit_src_t s;
  if (aviedit_parse(NAME, &s) != 0) {
    if (messages == 0)
      __builtin_trap();
    return 0;
  }
  uint32_t va = 0, xa = 0, vb = 0, xb = 0;
  if (aviedit_target(&s, uint64_t(a) * 3003, &va, &xa) != 0 ||
      aviedit_target(&s, uint64_t(b) * 3003, &vb, &xb) != 0)
    return 0;
  if (xb <= xa)
    xb = s.end;
  static aviedit_edit_t e;
  memset(&e, 0, sizeof e);
  e.nsrc = 1;
  e.src[0] = &s;
  e.nout = 1;
  e.cs = cs;
  e.riff_limit_mb = (data[2] & 8) ? 0 : 0xffffffffu;
  memcpy(e.out[0].name, NAME, sizeof NAME);
  e.out[0].nranges = 1;
  if (aviedit_range(&e, &e.out[0].range[0], 0, xa, xb) != 0)
    return 0;
  if (aviedit_run(&e) == 0) {
    // The head and any joined file: whole clusters, as laid out.
    const aviedit_output_t &o = e.out[0];
    uint64_t want = uint64_t(o.head_clusters) * cs;
    for (uint32_t i = 1; i < o.nranges; i++)
      want += uint64_t(o.mid[i].clusters) * cs;
    if (written != want)
      __builtin_trap();
  }
  return 0;
}
