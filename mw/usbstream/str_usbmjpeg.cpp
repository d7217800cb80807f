// The USB MJPEG stream: a ring of thirty 4096-byte pages between a writer
// and a reader. A read of an empty ring reads nothing.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/mw_stream_util.h"
#include "mw/usbstream/usbstream.h"
#include "mw/usbstream/usbstream_priv.h"

namespace {

// Moves MJPEG data from a writer to a reader through a ring in memory, one page at a time. Init
// creates the mutex and the instance array, so it has to run first. Open takes the ring from the
// heap pool and ties it to the handle; write then advances the module's wr and read its rd, both
// under the mutex. Close gives the ring back to the pool. Callers reach these functions through
// the operation table at the end.
constexpr uint32_t PAGE = 4096, PAGES = 30;

// One opened stream. buf is the aligned address that pages are copied to and from, block the raw
// address that goes back to the pool on close.
struct mjpeg_inst {
  uint16_t index, used;
  int32_t last_read;
  int32_t pos;  // always 0
  uint8_t *buf;
  void *block;
};

struct mjpeg_module {
  uint8_t inited = 0;
  uint16_t count = 1;
  ID mutex = 0;
  mjpeg_inst *inst = nullptr;
  // Page numbers from 0 to 29. Equal means empty, and wr one step behind rd means full, so one
  // page stays unused and the ring holds at most 29 pages: with rd at 0, writing stops at wr 29
  // because (29 + 1) % 30 is 0.
  uint8_t wr = 0, rd = 0;
};
constinit mjpeg_module mod;

mjpeg_inst *inst_of(ctx_stream_t *h)
{
  if (!h) {
    printk("VEXA str_USBio_close io context of stream has NULL");
    return nullptr;
  }
  // Only logs: the null instance is still returned, so one null test in the caller covers both
  // cases.
  if (!h->inst)
    printk("VEXA usbmjpeg_stream IO stream no instance");
  return static_cast<mjpeg_inst *>(h->inst);
}

int mj_init()
{
  if (mw_stream_init_mutex(mod.inited, &mod.mutex, "VEXA usbmjpeg IO stream was inited before",
                           "VEXA usbmjpeg IO stream can't create mutex") != 0)
    return -1;
  mod.inst = static_cast<mjpeg_inst *>(mw_stream_alloc(mod.count * sizeof(mjpeg_inst)));
  if (!mod.inst) {
    printk("VEXA usbmjpeg IO stream allocate context fail");
    return -1;
  }
  mod.wr = mod.rd = 0;
  // Set last, so a failed allocation above leaves the module marked as not initialised.
  mod.inited = 1;
  return 0;
}

// The direct-mode word lives in the USB video stream's module; write and read here do not consult
// it.
int mj_set(ctx_stream_t *, uint32_t, uint32_t v) { return usbstream_set_direct(v); }
int mj_get(ctx_stream_t *, uint32_t, uint32_t *v) { return usbstream_get_direct(v); }

int mj_open(ctx_stream_t *h, const uint16_t *, const uint16_t *)
{
  if (!h) {
    printk("VEXA str_USBio_open io context of stream has NULL");
    return -1;
  }
  mtx_guard g(mod.mutex);
  mjpeg_inst *s = nullptr;
  for (uint16_t i = 0; i < mod.count && !s; i++)
    if (!mod.inst[i].used)
      s = &mod.inst[i];
  if (!s) {
    printk("VEXA usbmjpegio stream has too many instances");
    return -1;
  }
  mw_mpl_req_t req = {nullptr, nullptr, PAGE * PAGES};
  // The ring is obtained before the slot is touched, so a failed request leaves the slot free for
  // the next open.
  if (mw_sys_cmd_mpl_get(MW_POOL_HEAP, &req) != 0) {
    printk("VEXA usbmjpeg IO stream allocate ring fail");
    return -1;
  }
  memset(s, 0, sizeof *s);
  s->used = 1;
  s->index = uint16_t(s - mod.inst);
  s->buf = static_cast<uint8_t *>(req.aligned);
  s->block = req.raw;
  h->tag = CTX_STREAM_USB;
  h->inst = s;
  return 0;
}

int mj_close(ctx_stream_t *h)
{
  mjpeg_inst *s = inst_of(h);
  if (!s)
    return -1;
  mtx_guard g(mod.mutex);
  if (mw_sys_cmd_mpl_rel(MW_POOL_HEAP, s->block) != 0)
    printk("str_usbmjpegio_close rel mem fail");
  else
    printk("close device success");
  // Clears block and used as well, so the release has to come first. A failed release is only
  // logged and the slot is freed anyway.
  memset(s, 0, sizeof *s);
  h->inst = nullptr;
  return 0;
}

// Whole pages; a size that is not a multiple of the page takes its last
// partial page as a whole one (the rest of the page keeps what it held).
int32_t mj_write(ctx_stream_t *h, int32_t count, const void *data)
{
  mjpeg_inst *s = inst_of(h);
  if (!s || count < 0)
    return -1;
  mtx_guard g(mod.mutex);
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (uint32_t off = 0; off < uint32_t(count); off += PAGE) {
    // Tested before each page, so pages already copied stay in the ring. The result is 0 when
    // everything was stored and count when the ring filled up first.
    if ((mod.wr + 1u) % PAGES == mod.rd)
      return count;  // full: the rest is dropped
    uint32_t n = uint32_t(count) - off < PAGE ? uint32_t(count) - off : PAGE;
    memcpy(s->buf + mod.wr * PAGE, p + off, n);
    mod.wr = uint8_t((mod.wr + 1u) % PAGES);
  }
  return 0;
}

int32_t mj_read(ctx_stream_t *h, int32_t count, void *buf)
{
  mjpeg_inst *s = inst_of(h);
  if (!s || count < 0)
    return -1;
  mtx_guard g(mod.mutex);
  if (mod.rd == mod.wr) {
    s->last_read = 0;
    return 0;  // nothing written: nothing read
  }
  uint8_t *out = static_cast<uint8_t *>(buf);
  // Takes whole pages: a count of 8192 takes two. If the ring runs dry on the way the result is
  // -1, and the pages copied until then are already consumed.
  for (uint32_t i = 0; i < uint32_t(count) / PAGE; i++) {
    if (mod.rd == mod.wr) {
      printk("usb_stream_read() : buffer is empty.");
      return -1;
    }
    memcpy(out + i * PAGE, s->buf + mod.rd * PAGE, PAGE);
    mod.rd = uint8_t((mod.rd + 1u) % PAGES);
  }
  s->last_read = count;
  return count;
}

int64_t mj_seek(ctx_stream_t *h, int64_t, int)
{
  printk("usb_stream_seek()");
  mjpeg_inst *s = h ? static_cast<mjpeg_inst *>(h->inst) : nullptr;
  return s ? s->pos : 0;
}

int mj_eos(ctx_stream_t *h)
{
  printk("usb_stream_eos().");
  mjpeg_inst *s = h ? static_cast<mjpeg_inst *>(h->inst) : nullptr;
  // pos stays 0, so this reports the end while last_read is 0: after a read that found the ring
  // empty, and from open until a read succeeds.
  return s && s->last_read == s->pos ? 1 : 0;
}

int64_t mj_getpos(ctx_stream_t *h)
{
  printk("usb_stream_eos().");
  mjpeg_inst *s = h ? static_cast<mjpeg_inst *>(h->inst) : nullptr;
  return s ? s->pos : 0;
}

int64_t mj_getlength(ctx_stream_t *) { return 0x7fffffff; }

int mj_func(uint32_t cmd, uint32_t)
{
  if (cmd == MW_STREAM_WAIT_CLOSED)
    return 0;
  if (cmd == MW_STREAM_WAIT_FREE)
    return 3;
  printk("VEXA usbmjpeg IO stream special function ID unknown");
  return -1;
}

}  // namespace

const mw_stream_ops_t str_mjpeg_ops = {mj_init,  mj_set,  mj_get, mj_open,   mj_close,     mj_read,
                                       mj_write, mj_seek, mj_eos, mj_getpos, mj_getlength, mj_func};
