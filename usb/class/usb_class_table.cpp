// The class table: class numbers to names, controller profiles and the
// init and finalize functions of their drivers; the device descriptions
// patched into a class's descriptors before the stack starts.
#include <string.h>

#include <initializer_list>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "platform/kernel/itron.h"
#include "usb/aaa/uaaa.h"
#include "usb/msc/msc.h"
#include "usb/stack/udc_drv.h"
#include "usb/vendor/bitstream.h"
#include "usb/vendor/iso.h"
#include "usb/vendor/simple.h"
#include "usb/video/uavc.h"
#include "usb/usb_class.h"
#include "chip/usb_ids.h"

namespace {

// Rows whose class driver is not in this build have no init or fini: their
// number answers -1.
usb_class_info_t rows[] = {
    {USB_CLASS_MSC, 0, "Mass Storage", 0x15, 0, msc_class_init, msc_class_fini},
    {USB_CLASS_AAA, 0, "AAA", 0x02, 0xfff0, uaaa_class_init, nullptr},
    {USB_CLASS_BITSTREAM, 0, "BITSTREAM", 0x0a, 0xfff0, bitstream_class_init, nullptr},
    {USB_CLASS_SIMPLE, 0, "SIMPLE", 0x00, 0, simple_class_init, nullptr},
    {USB_CLASS_VIDEO, 0, "Vexarinth Video", 0x03, 0xfe00, uvc_class_init, uvc_class_fini},
    {USB_CLASS_ISO, 1, "ISO", 0, 0, iso_class_init, nullptr},
};

// The addresses of these texts matter as well as their contents: is_default() compares pointers to
// tell them from pool blocks.
const char s_maker[] = "Vexarinth";
const char s_storage[] = "Storage";
const char s_serial[] = "123456789ABC";
const char s_video[] = "Video";

// Per class, one buffer each for the language list, maker, product and serial. The longest string
// descriptor built is 2 + 2 * 126 = 254 bytes, which fits in 256.
uint8_t msc_bufs[4][256];
uint8_t video_bufs[4][256];

usb_dev_desc_info_t msc_desc = {USB_VENDOR_ID,
                                USB_PID_MSC,
                                0,
                                0x0409,
                                s_maker,
                                6,
                                s_storage,
                                15,
                                s_serial,
                                12,
                                2,
                                0xc0,
                                {msc_bufs[0], msc_bufs[1], msc_bufs[2], msc_bufs[3]}};
usb_dev_desc_info_t video_desc = {USB_VENDOR_ID,
                                  USB_PID_VIDEO,
                                  0,
                                  0x0409,
                                  s_maker,
                                  9,
                                  s_video,
                                  5,
                                  s_serial,
                                  12,
                                  2,
                                  0xc0,
                                  {video_bufs[0], video_bufs[1], video_bufs[2], video_bufs[3]}};

usb_class_info_t *row_of(int id)
{
  for (auto &r : rows)
    if (r.id == id)
      return &r;
  return nullptr;
}

// Only types 1 (storage) and 7 (video) have a description; for other types the callers get null
// and change nothing.
usb_dev_desc_info_t *desc_of(int type) { return type == 1 ? &msc_desc : type == 7 ? &video_desc : nullptr; }

bool is_default(const char *p)
{
  // An empty text counts as built in because copy_text() answers with a literal when it has
  // nothing to copy, and a literal must not go back to the pool.
  return p == s_maker || p == s_storage || p == s_serial || p == s_video || (p && !*p);
}

void release(const char *p)
{
  if (p && !is_default(p))
    rel_mpl(HEAP_MPL_ID, const_cast<char *>(p));
}

// The result is never null. It is a pool block the caller must hand to release(), or an empty
// literal with length 0 when there is no text or no memory.
const char *copy_text(const char *src, uint32_t len, uint32_t *out_len)
{
  *out_len = 0;
  if (!src || !len)
    return "";
  VP blk = nullptr;
  // Polls the pool without waiting. The extra byte holds the terminating zero, which
  // build_string() relies on when it measures the text.
  if (pget_mpl(HEAP_MPL_ID, len + 1, &blk) != E_OK || !blk)
    return "";
  memcpy(blk, src, len);
  static_cast<char *>(blk)[len] = 0;
  *out_len = len;
  return static_cast<const char *>(blk);
}

// A string descriptor from a text: 0 when the text is dropped, else its index.
uint8_t build_string(uint8_t *buf, uint16_t lang, const char *text, uint32_t len, uint8_t index)
{
  if (!text || len == 0)
    return 0;
  if (lang == 0x0409) {
    // For US English (0x0409) the text is measured up to its zero and each character is widened to
    // two bytes, low byte first; len matters only in being non-zero. "USB" gives n = 3 and a
    // descriptor of 8 bytes.
    size_t n = strnlen(text, 126);
    memset(buf, 0, 2 + 2 * n);
    buf[0] = uint8_t(2 + 2 * n);
    buf[1] = 3;
    for (size_t i = 0; i < n; i++)
      buf[2 + 2 * i] = uint8_t(text[i]);
  } else {
    // For other languages the text is taken as bytes already encoded for the descriptor, so len
    // counts bytes and nothing is widened. A len of 200 is cut to 126, giving a length byte of
    // 128.
    uint32_t n = len < 126 ? len : 126;
    buf[0] = uint8_t(n + 2);
    buf[1] = 3;
    memcpy(buf + 2, text, n);
  }
  return index;
}

}  // namespace

const usb_class_info_t *usb_class_row(int id) { return row_of(id); }

int usb_class_init(int id)
{
  usb_class_info_t *r = row_of(id);
  if (!r)
    return -1;
  printk("Initialize USB %s Class", r->name);
  // Mode 0 takes the controller settings from the row's option bits. The storage row's 0x15 turns
  // on the profile, ring2 and ring3 settings and leaves the descriptor mode and token wait off.
  // Any other mode uses profile 2 and ignores options and chunk.
  if (r->mode == 0) {
    udc_set_profile_mode((r->options & 0x1u) ? 1 : 0);
    udc_set_desc_mode((r->options & 0x2u) ? 1 : 0);
    if ((r->options & 0x2u) && r->chunk)
      udc_set_chunk_sizes(r->chunk, 0);
    udc_set_ring2((r->options & 0x4u) ? 1 : 0);
    udc_set_ring3((r->options & 0x10u) ? 1 : 0);
    udc_set_token_wait((r->options & 0x8u) ? 1 : 0);
  } else {
    udc_set_profile_mode(2);
  }
  uint32_t fam = 0, rev = 0, sub = 0;
  // The chip version reaches the controller driver before the class's init runs.
  get_chip_version(&fam, &rev, &sub);
  udc_set_chip_version(fam, rev, sub);
  if (!r->init)
    return -1;
  return r->init();
}

int usb_class_fini(int id)
{
  usb_class_info_t *r = row_of(id);
  if (!r)
    return -1;
  printk("Finalize USB %s Class", r->name);
  // A row without a fini also answers -1, so that result does not mean the number is unknown.
  return r->fini ? r->fini() : -1;
}

void usb_class_video_vendor(void)
{
  usb_class_info_t *r = row_of(USB_CLASS_VIDEO);
  if (!r)
    return;
  // Mode 1 makes usb_class_init() choose profile 2, so this has to be called before the class is
  // initialized to have an effect.
  r->mode = 1;
  r->options = 3;
  r->chunk = 0;
}

int usb_class_video_uvc(void)
{
  usb_class_info_t *r = row_of(USB_CLASS_VIDEO);
  if (!r)
    return -1;
  // Puts back the values the video row starts with, undoing usb_class_video_vendor(). Options 3
  // with a non-zero chunk make the next init set the chunk size too.
  r->mode = 0;
  r->options = 3;
  r->chunk = 0xfe00;
  return 0;
}

void usb_class_set_desc(int type, const usb_dev_desc_info_t *src)
{
  usb_dev_desc_info_t *d = desc_of(type);
  if (!d || !src)
    return;
  // The old texts are freed before the new ones are read, so src must not be the stored
  // description itself or point to its texts.
  release(d->manufacturer);
  release(d->product);
  release(d->serial);
  d->idVendor = src->idVendor;
  d->idProduct = src->idProduct;
  d->bcdDevice = src->bcdDevice;
  d->lang = src->lang;
  d->bMaxPower = src->bMaxPower;
  d->bmAttributes = src->bmAttributes;
  // If the copy fails, the length becomes 0 and build_string() later drops that string.
  d->manufacturer = copy_text(src->manufacturer, src->manufacturer_len, &d->manufacturer_len);
  d->product = copy_text(src->product, src->product_len, &d->product_len);
  d->serial = copy_text(src->serial, src->serial_len, &d->serial_len);
}

int usb_desc_apply_info(int type, uint8_t **set)
{
  usb_dev_desc_info_t *d = desc_of(type);
  if (!d || !set)
    return -1;
  // The set needs at least eight entries: 0 to 2 are the device, high-speed and full-speed
  // configuration descriptors patched here, and 4 to 7 receive the string descriptors.
  uint8_t *dev = set[0], *hs = set[1], *fs = set[2];
  // Descriptor fields are little-endian: an idVendor of 0x1234 is stored as 0x34, 0x12.
  dev[8] = uint8_t(d->idVendor);
  dev[9] = uint8_t(d->idVendor >> 8);
  dev[10] = uint8_t(d->idProduct);
  dev[11] = uint8_t(d->idProduct >> 8);
  dev[12] = uint8_t(d->bcdDevice);
  dev[13] = uint8_t(d->bcdDevice >> 8);
  // String descriptor 0 lists the supported languages; with a single one it is 4 bytes long.
  uint8_t *s0 = d->buf[0];
  s0[0] = 4;
  s0[1] = 3;
  s0[2] = uint8_t(d->lang);
  s0[3] = uint8_t(d->lang >> 8);
  set[4] = s0;
  // A dropped text leaves index 0 here, which tells the host there is no such string, although its
  // buffer is still entered in the set below.
  dev[14] = build_string(d->buf[1], d->lang, d->manufacturer, d->manufacturer_len, 1);
  dev[15] = build_string(d->buf[2], d->lang, d->product, d->product_len, 2);
  dev[16] = build_string(d->buf[3], d->lang, d->serial, d->serial_len, 3);
  for (int i = 1; i <= 3; i++)
    set[4 + i] = d->buf[i];
  // USB requires bit 7 of a configuration's bmAttributes to be set, whatever the caller supplied.
  d->bmAttributes |= 0x80u;
  for (uint8_t *c : {hs, fs}) {
    c[7] = d->bmAttributes;
    c[8] = d->bMaxPower;
  }
  // Keeps the controller driver's self-powered state in step with bit 6 of the attributes just
  // written.
  udc_set_self_powered((d->bmAttributes & 0x40u) ? 1 : 0);
  return 0;
}

// Walks the descriptors by their length bytes, adding up the whole set and the video control and
// streaming parts. The totals are written after the walk succeeds, so a set that fails is left
// unchanged.
int usb_desc_len_check(uint8_t *cfg, uint32_t size)
{
  uint32_t off = 0;
  uint16_t total = 0, ctl_sum = 0, vs_sum = 0;
  uint8_t *ctl = nullptr, *vs = nullptr;
  int subclass = -1;  // of the interface the walk is in (-1: none yet)
  int cls = -1;       // its class: the streaming header is the video class's (an audio
                      // set's streaming general descriptor has no total)
  while (off < size) {
    uint8_t *p = cfg + off;
    uint8_t len = p[0];
    // A zero length would keep the walk at the same offset forever.
    if (len == 0) {
      printk("[Error] descriptor size should not be zero.");
      printk("[Error]     @ position %d.", int(off));
      return -1;
    }
    total = uint16_t(total + len);
    // The bounds test covers p[6], the furthest byte read, so a cut-off interface descriptor at
    // the end is not read past size.
    if (off + 6 < size && p[1] == 0x04) {
      cls = p[5];
      subclass = p[6];
    }
    if (off + 2 < size && p[1] == 0x24) {
      uint8_t sub = p[2];
      // A header is told apart by the interface it is in (the streaming
      // input header of one format is 14 bytes, so its length alone misses
      // it); with no interface before it, by its length.
      bool vc_hdr = sub == 1 && (subclass == 1 || (subclass < 0 && len == 13));
      bool vs_hdr = sub == 1 && ((subclass == 2 && cls == 0x0e) || (subclass < 0 && len == 15));
      // The first control header opens the control sum, and later ones do not restart it. Lengths
      // of 13, 18 and 9 for a header and two terminals give 40, stored as 0x28, 0x00.
      if (!ctl && !vs && vc_hdr) {
        ctl = p;
        ctl_sum = len;
      } else if (!vs && vs_hdr) {
        vs = p;
        vs_sum = len;
      } else if (ctl && !vs && subclass <= 1 && (sub == 3 || sub == 6 || sub == 2 || sub == 5)) {
        // Counting stops once a streaming header is found or the walk enters an interface of
        // subclass 2 or above, where the same subtype numbers mean other things.
        ctl_sum = uint16_t(ctl_sum + len);
      } else if (vs && (sub == 6 || sub == 7 || sub == 4 || sub == 5)) {
        vs_sum = uint16_t(vs_sum + len);
      }
    }
    off += len;
  }
  // Also catches a last descriptor that runs past the end: at offset 38 of 40, a length of 5
  // brings the sum to 43.
  if (off != size) {
    printk("[Error] descriptor size mismatch.");
    printk("[Error]    real size is %d, but calculated size is %d.", int(size), int(off));
    return -1;
  }
  cfg[2] = uint8_t(total);
  cfg[3] = uint8_t(total >> 8);
  if (ctl) {
    ctl[5] = uint8_t(ctl_sum);
    ctl[6] = uint8_t(ctl_sum >> 8);
  }
  // The streaming header keeps its total one byte earlier than the control header, at bytes 4 and
  // 5.
  if (vs) {
    vs[4] = uint8_t(vs_sum);
    vs[5] = uint8_t(vs_sum >> 8);
  }
  return 0;
}
