// The USB video stream of the vendor webcam: a byte stream packed into four
// 8224-byte buffers, each full one sent on the vendor set's bulk endpoint,
// or every write sent at once in direct mode. Close sends what the last
// buffer holds, so the stream's tail reaches the host.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "mw/mw_stream_util.h"
#include "mw/usbstream/usbstream.h"
#include "mw/usbstream/usbstream_priv.h"
#include "usb/video/uavc.h"

namespace {

// Collects written bytes in four buffers used in rotation and hands each full one to the USB
// transmit call, or passes writes straight through in direct mode. Init creates the mutex and the
// instance array, open binds a free instance to the buffers, write fills and sends, and close
// sends the remainder before it closes the endpoints. The buffer block and the direct-mode word
// belong to the module and outlive a single open stream.
constexpr uint32_t BUFS = 4, BUF_SIZE = 8224, TOTAL = BUFS * BUF_SIZE;

struct usbvideo_inst {
  uint16_t index, used;
  uint32_t count, size, total;
  struct {
    uint32_t flag;
    uint8_t *data;
    uint32_t fill;
  } buf[BUFS];
  // fill_idx is the buffer being written, send_idx the next one to send. Both start at 0 and
  // advance once per full buffer, so they agree again after each send.
  uint32_t sent, fill_idx, send_idx;
};

struct usbvideo_module {
  uint8_t inited = 0;
  uint16_t count = 1;
  ID mutex = 0;
  usbvideo_inst *inst = nullptr;
  uint32_t allocated = 0;
  uint32_t direct = 0;
  uint8_t *block = nullptr;
  void *raw = nullptr;
};
// constinit guarantees constant initialisation, so the module state is valid before any start-up
// constructor runs.
constinit usbvideo_module mod;

usbvideo_inst *inst_of(ctx_stream_t *h, const char *null_text)
{
  if (!h) {
    printk("%s", null_text);
    return nullptr;
  }
  if (!h->inst)
    printk("VEXA usbvideo_stream IO stream no instance");
  return static_cast<usbvideo_inst *>(h->inst);
}

int uv_init()
{
  if (mw_stream_init_mutex(mod.inited, &mod.mutex, "VEXA usbvideo IO stream was inited before",
                           "VEXA usbvideo IO stream can't create mutex") != 0)
    return -1;
  mod.inst = static_cast<usbvideo_inst *>(mw_stream_alloc(mod.count * sizeof(usbvideo_inst)));
  if (!mod.inst) {
    printk("VEXA usbvideo IO stream allocate context fail");
    return -1;
  }
  // Set only once the instance array exists, so a failed init is not recorded as done.
  mod.inited = 1;
  return 0;
}

int uv_set(ctx_stream_t *, uint32_t, uint32_t v) { return usbstream_set_direct(v); }
int uv_get(ctx_stream_t *, uint32_t, uint32_t *v) { return usbstream_get_direct(v); }

int uv_open(ctx_stream_t *h, const uint16_t *, const uint16_t *)
{
  if (!h) {
    printk("VEXA str_USBio_open io context of stream has NULL");
    return -1;
  }
  mtx_guard g(mod.mutex);
  usbvideo_inst *s = nullptr;
  for (uint16_t i = 0; i < mod.count && !s; i++)
    if (!mod.inst[i].used)
      s = &mod.inst[i];
  if (!s) {
    printk("VEXA usbio stream has too many instances");
    return -1;
  }
  // The 32896-byte block is allocated on the first open only. Close keeps it, and later opens
  // reuse it through mod.block.
  if (!mod.allocated) {
    VP p = nullptr, raw = nullptr;
    if (get_align_buf(&p, &raw, TOTAL, 8, 1) != 0) {
      printk("get_align_buf failed");
      return -1;
    }
    mod.block = static_cast<uint8_t *>(p);
    mod.raw = raw;
    mod.allocated = 1;
  }
  memset(s, 0, sizeof *s);
  s->used = 1;
  s->index = uint16_t(s - mod.inst);
  s->count = BUFS;
  s->size = BUF_SIZE;
  s->total = TOTAL;
  // Each buffer gets its own flag bit and its slice of the block: flags 1, 2, 4, 8 at offsets 0,
  // 8224, 16448, 24672.
  for (uint32_t i = 0; i < BUFS; i++)
    s->buf[i] = {1u << i, mod.block + i * BUF_SIZE, 0};
  h->tag = CTX_STREAM_USB;
  h->inst = s;
  return 0;
}

// Sends len bytes of the buffer at send_idx, then empties it and moves on. len is passed by value,
// so a caller may hand in the buffer's own fill although it is reset here.
void send_next(usbvideo_inst *s, uint32_t len)
{
  auto &b = s->buf[s->send_idx];
  uavc_tx_usbio(b.data, len);
  b.fill = 0;
  s->sent++;
  s->send_idx = (s->send_idx + 1) % BUFS;
}

int uv_close(ctx_stream_t *h)
{
  usbvideo_inst *s = inst_of(h, "VEXA str_USBio_close io context of stream has NULL");
  if (!s)
    return -1;
  mtx_guard g(mod.mutex);
  // The partly filled buffer goes out before the endpoints close.
  if (s->buf[s->fill_idx].fill) {
    s->send_idx = s->fill_idx;
    send_next(s, s->buf[s->fill_idx].fill);
  }
  s->used = 0;
  uavc_close_endpoints();
  printk("close device");
  // Wipes the instance so that the slot can be opened again; with the handle's inst cleared too, a
  // second close returns -1.
  memset(s, 0, sizeof *s);
  h->inst = nullptr;
  return 0;
}

int32_t uv_write(ctx_stream_t *h, int32_t count, const void *data)
{
  usbvideo_inst *s = inst_of(h, "VEXA str_USBio_write io context of stream has NULL");
  if (!s || count < 0)
    return -1;
  // Nothing is copied or collected here: each write becomes one transmit call with the caller's
  // own data and length.
  if (mod.direct) {
    uavc_tx_usbio(data, uint32_t(count));
    return count;
  }
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t rest = uint32_t(count);
  // The comparison is strict, so a buffer filled exactly to the end waits for the next write or
  // for close. Writing 8224 bytes into an empty buffer sends nothing; one more byte then finds no
  // room, sends the full buffer and lands at the start of the next.
  while (rest > BUF_SIZE - s->buf[s->fill_idx].fill) {
    auto &b = s->buf[s->fill_idx];
    uint32_t room = BUF_SIZE - b.fill;
    memcpy(b.data + b.fill, p, room);
    b.fill = BUF_SIZE;
    p += room;
    rest -= room;
    // Moving fill_idx first is harmless, since send_next picks its buffer by send_idx, which still
    // points at the one just filled.
    s->fill_idx = (s->fill_idx + 1) % BUFS;
    send_next(s, BUF_SIZE);
  }
  auto &b = s->buf[s->fill_idx];
  memcpy(b.data + b.fill, p, rest);
  b.fill += rest;
  return count;
}

// Stands in the table's read place: this stream only sends, so a read yields 0 bytes.
int32_t uv_zero_rw(ctx_stream_t *, int32_t, void *) { return 0; }
int64_t uv_seek(ctx_stream_t *, int64_t, int) { return 0; }
int uv_eos(ctx_stream_t *) { return 0; }
// Serves as both the position and the length entry of the table.
int64_t uv_pos(ctx_stream_t *) { return 0; }

int uv_func(uint32_t cmd, uint32_t)
{
  if (cmd == MW_STREAM_WAIT_CLOSED)
    return 0;
  if (cmd == MW_STREAM_WAIT_FREE)
    return 3;
  printk("VEXA usb IO stream special function ID unknown");
  return -1;
}

}  // namespace

// Reached from the set calls of both streams. Neither open nor close touches the word, so direct
// mode, once on, carries over to later streams.
int usbstream_set_direct(uint32_t v)
{
  if (v == 1) {
    mod.direct = 1;
    return 0;
  }
  return v == 0 ? 0 : -1;
}

int usbstream_get_direct(uint32_t *v)
{
  if (v)
    *v = mod.direct;
  return 0;
}

const mw_stream_ops_t str_uvc_ops = {uv_init,  uv_set,  uv_get, uv_open, uv_close, uv_zero_rw,
                                     uv_write, uv_seek, uv_eos, uv_pos,  uv_pos,   uv_func};
