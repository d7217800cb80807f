// The start of a format implementation and the simple muxers' shared steps.
#include "mw/fmt/fmt_impl.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

// Takes a format implementation's mutex and zeroed instance block, opens a muxer's output file
// through the context's stream, and tests a path for an extension. The start writes its outputs
// only once both resources are held, so a failed start leaves the caller's variables untouched.
int fmt_impl_start(bool started, const char *name, const char *alloc_msg, uint32_t bytes, int16_t *mutex,
                   void **block)
{
  if (started) {
    printk("VEXA %s was inited before", name);
    return -1;
  }
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("VEXA %s can't create mutex", name);
    return -1;
  }
  void *b = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &b, nullptr, bytes) != 0 || b == nullptr) {
    printk("%s", alloc_msg);
    (void)del_mtx(m);
    return -1;
  }
  memset(b, 0, bytes);
  *mutex = int16_t(m);
  *block = b;
  return 0;
}

int fmt_impl_open_for_write(ctx_format_t *c, const char *who, char (&name)[64])
{
  memset(name, 0, sizeof name);
  // Stops after 63 characters, so the last byte stays zero from the memset.
  for (uint32_t i = 0; i + 1 < sizeof name && c->file_name[i]; i++)
    name[i] = c->file_name[i] < 0x80 ? char(c->file_name[i]) : '?';
  static const uint16_t mode[2] = {'w', 0};
  if (c->stream_ops == nullptr || c->stream_ops->open == nullptr ||
      c->stream_ops->open(c->stream, c->file_name, mode) != 0) {
    printk("%s(): p_strio_new->open(%s) fail.", who, name);
    return -1;
  }
  return 0;
}

bool fmt_impl_name_has_ext(const uint16_t *name)
{
  bool dot = false;
  // A separator clears the mark: A:\DIR.X\CLIP gives false, CLIP.MOV gives true.
  for (; name && *name; name++)
    dot = *name == '.' ? true : *name == '\\' || *name == '/' ? false : dot;
  return dot;
}
