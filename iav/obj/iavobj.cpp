// Bit-stream objects: creation, the ring pointers, frame descriptors and
// the slot bindings.
#include "iav/obj/iavobj.h"

#include <string.h>

#include <initializer_list>

#include "audio/audio_sync.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/iav_state.h"

// Keeps a table of stream objects, each with a ring of data bytes and a ring of 16-byte
// descriptors, and binds them to numbered stream slots. A writer fills bytes, then moves the write
// pointers and raises the count of available descriptors; a reader looks at a descriptor and then
// removes it, which also frees the frame's bytes. Most calls accept an object only while it is
// bound to one of the slots they list. The pointers and the count are shared between the two
// sides, so their updates are mostly made under the CPU lock. The buffer pool must exist before an
// object with a bits ring can be created.
iav_stream_tbl_t iav_stream_tbl;
iavobj_t iavobj_tbl[IAVOBJ_MAX];
iav_sync_t iav_sync[IAV_SYNCS];

namespace {

bool created_once;

// Ids are the table index plus one, so 0 can mean no object. A free entry has id 0 and never
// matches, which also turns away the id of a deleted object until its entry is used again.
iavobj_t *obj_of(uint32_t id)
{
  if (id < 1 || id > IAVOBJ_MAX || iavobj_tbl[id - 1].id != id)
    return nullptr;
  return &iavobj_tbl[id - 1];
}

// Id 0 is refused first, because an empty slot holds 0 and would otherwise match.
bool bound_to(uint32_t id, std::initializer_list<uint32_t> slots)
{
  if (id == 0)
    return false;
  for (uint32_t s : slots)
    if (iav_stream_tbl.slot[s] == id)
      return true;
  return false;
}

// The object when the id is bound to one of the slots, else the error text
// and null.
iavobj_t *checked(uint32_t id, std::initializer_list<uint32_t> slots, const char *err)
{
  iavobj_t *o = obj_of(id);
  if (!o || !bound_to(id, slots)) {
    printk("%s", err);
    return nullptr;
  }
  return o;
}

iavobj_t *valid(uint32_t id, const char *err)
{
  iavobj_t *o = obj_of(id);
  if (!o)
    printk("%s", err);
  return o;
}

// Ring pointers stand on the last byte used and bits_limit is the last valid byte. With base
// 0x1000 and length 0x100, 0x10f0 plus 0x20 gives 0x1110, beyond the limit 0x10ff, and wraps to
// 0x1010. Length is subtracted once, so n must not exceed bits_len.
uint32_t wrap_add(const iavobj_t *o, uint32_t p, uint32_t n)
{
  uint32_t r = p + n;
  return r > o->bits_limit ? r - o->bits_len : r;
}

// Last byte of a frame of `size` bytes starting at addr, wrapping the ring.
uint32_t frame_last_byte(const iavobj_t *o, uint32_t addr, uint32_t size)
{
  uint32_t end = addr + size;
  // In a ring from 0x1000 to 0x10ff, a frame of 0x20 bytes at 0x10f0 has 16 bytes before the end
  // and 16 from the base. Its end is 0x1110, so the last byte is 0x1000 + 0x11 - 2 = 0x100f.
  return end - 1 <= o->bits_limit ? end - 1 : o->bits_base + (end - o->bits_limit) - 2;
}

bits_info_t *desc_at(uint32_t last_byte)
{
  // Descriptor pointers also stand on the last byte of a 16-byte entry, so its start is 15 bytes
  // lower. Code that moves desc_rp or desc_wp to an entry therefore adds 15 to the start address.
  return reinterpret_cast<bits_info_t *>(uintptr_t(last_byte - 15));
}

// The descriptor slot after the one ending at p.
uint32_t next_desc(const iavobj_t *o, uint32_t p)
{
  uint32_t d = p + 1;
  return d < o->desc_limit ? d : o->desc_base;
}

// Carries a slot binding over to iav_ctx and, for some slots, to the fields of the DSP status
// messages. Slots marked -1 have no counterpart there. With id 0 the context entry is cleared, but
// the message fields keep their last addresses.
void bind_ctx(uint32_t slot, uint32_t id)
{
  static constexpr int CTX_OF_SLOT[IAV_STREAM_SLOTS] = {IAV_CTX_VENC,
                                                        IAV_CTX_AENC,
                                                        IAV_CTX_JENC,
                                                        IAV_CTX_VDEC,
                                                        IAV_CTX_ADEC,
                                                        IAV_CTX_JDEC,
                                                        IAV_CTX_AAA,
                                                        -1,
                                                        IAV_CTX_SLOT8,
                                                        IAV_CTX_VDEC2,
                                                        -1,
                                                        -1,
                                                        -1};
  int c = CTX_OF_SLOT[slot];
  if (c < 0)
    return;
  iav_ctx.slot_obj[c] = id;
  iavobj_t *o = obj_of(id);
  if (!o)
    return;
  // Both video decoder slots share one pair of message fields; dec_bits_select decides which slot
  // may fill them, VDEC when it is nonzero and VDEC2 when it is zero.
  if ((slot == IAV_SLOT_VDEC && iav_state.dec_bits_select) ||
      (slot == IAV_SLOT_VDEC2 && !iav_state.dec_bits_select)) {
    dsp_dec_msg.h264_bits_fifo = o->bits_base;
    dsp_dec_msg.bits_fifo_length = o->bits_len;
  } else if (slot == IAV_SLOT_JDEC) {
    dsp_dec_msg.jpeg_bits_fifo = o->bits_base;
  } else if (slot == IAV_SLOT_AAA) {
    dsp_enc_msg.aaa_data_fifo = o->bits_base;
    // 0xa00 is 2560 bytes, the same value as IMG_AAA_STAT_SIZE.
    dsp_enc_msg.aaa_data_size = 0xa00;
    iav_ctx.latest_aaa_addr = o->bits_base;
  }
}

const char *overlap_name(uint32_t id)
{
  if (bound_to(id, {IAV_SLOT_VENC}))
    return "video";
  if (bound_to(id, {IAV_SLOT_AENC}))
    return "audio";
  return nullptr;
}

}  // namespace

// Clears the records without freeing any buffer. It also wipes the pool id kept in iav_stream_tbl,
// so iav_buf_pool_init must come after it.
void iavobj_forget(void)
{
  created_once = false;
  memset(&iav_stream_tbl, 0, sizeof iav_stream_tbl);
  memset(iavobj_tbl, 0, sizeof iavobj_tbl);
  memset(iav_sync, 0, sizeof iav_sync);
}

uint32_t iav_slot_obj(uint32_t slot) { return slot < IAV_STREAM_SLOTS ? iav_stream_tbl.slot[slot] : 0; }

iav_sync_t *iav_sync_rec(int which) { return &iav_sync[which]; }

// Returns the new id, or 0 on failure. The object is built in a local copy and stored in the table
// as the last step, so a failed allocation leaves the entry free.
uint32_t iavobj_create(uint32_t bits_len, uint32_t desc_len)
{
  if (desc_len % 16) {
    printk("iavobj_create: desc_buf_len is not multiple of bits_info_t");
    return 0;
  }
  // The first creation starts from empty tables; iavobj_forget makes the next creation do so
  // again.
  if (!created_once) {
    memset(iavobj_tbl, 0, sizeof iavobj_tbl);
    memset(iav_sync, 0, sizeof iav_sync);
    created_once = true;
  }
  iavobj_t *o = nullptr;
  for (uint32_t i = 0; i < IAVOBJ_MAX && !o; i++)
    if (iavobj_tbl[i].id == 0)
      o = &iavobj_tbl[i];
  if (!o)
    return 0;
  iavobj_t n{};
  n.id = uint32_t(o - iavobj_tbl) + 1;
  // A zero length is reported but is no failure: the object is made without that ring and its
  // fields stay 0. Other functions test bits_len or desc_len for this case.
  if (bits_len == 0) {
    printk("bits buffer is zero or negative");
  } else {
    void *aligned = nullptr, *raw = nullptr;
    if (iav_buf_alloc(&aligned, &raw, bits_len) != 0) {
      printk("ERR: iavobj_create allocate bits buffer fail");
      return 0;
    }
    n.bits_raw = uint32_t(uintptr_t(raw));
    // The aligned address is the ring, while the raw one is kept because only that can be given
    // back to the pool.
    n.bits_buf = n.bits_base = uint32_t(uintptr_t(aligned));
    n.bits_len = bits_len;
    // Both pointers start on the last byte, so the next byte to write or read wraps to the base.
    // Equal pointers mean an empty ring.
    n.bits_limit = n.bits_wp = n.bits_rp = n.bits_base + bits_len - 1;
    printk("bits buffer addr = 0x%X", unsigned(n.bits_base));
  }
  if (desc_len == 0) {
    printk("desc buffer is zero or negative");
  } else {
    void *aligned = nullptr, *raw = nullptr;
    if (get_align_buf(&aligned, &raw, desc_len, 32, 0) != 0) {
      printk("ERR: iavobj_create allocate desc buffer fail");
      // An object without its descriptor ring would be handed to the DSP:
      // give the bits ring back and fail.
      if (n.bits_raw)
        (void)iav_buf_free(reinterpret_cast<void *>(uintptr_t(n.bits_raw)));
      return 0;
    }
    n.total_desc_count = desc_len / 16;
    n.desc_raw = uint32_t(uintptr_t(raw));
    n.desc_buf = n.desc_base = uint32_t(uintptr_t(aligned));
    n.desc_len = desc_len;
    n.desc_limit = n.desc_wp = n.desc_rp = n.desc_base + desc_len - 1;
    // Zeroed descriptors have size 0, which the readers take as carrying no data.
    memset(aligned, 0, desc_len);
    printk("desc buffer addr = 0x%X", unsigned(n.desc_base));
  }
  *o = n;
  return n.id;
}

// A buffer that cannot be freed is only reported; the object is still unbound and its entry
// cleared, and the result is 0.
int iavobj_delete(uint32_t id)
{
  iavobj_t *o = obj_of(id);
  if (!o) {
    printk("ERR: Invalid IAV object");
    printk("ERR: iavobj delete API");
    return -1;
  }
  if (o->bits_raw && iav_buf_free(reinterpret_cast<void *>(uintptr_t(o->bits_raw))) != 0)
    printk("Free bits buffer error");
  if (o->desc_raw && rel_align_buf(reinterpret_cast<void *>(uintptr_t(o->desc_raw)), 0) != 0)
    printk("Free desc buffer error");
  // One object can sit in several slots, so the whole table is searched. The two external slots
  // also give back their share of ext_use_count, which iavobj_set_ext_use_mode limits to two.
  for (uint32_t s = 0; s < IAV_STREAM_SLOTS; s++) {
    if (iav_stream_tbl.slot[s] != id)
      continue;
    iav_stream_tbl.slot[s] = 0;
    if ((s == IAV_SLOT_EXT1 || s == IAV_SLOT_EXT2) && iav_stream_tbl.ext_use_count)
      iav_stream_tbl.ext_use_count--;
    bind_ctx(s, 0);
  }
  memset(o, 0, sizeof *o);
  return 0;
}

int iavobj_get_bits_info(uint32_t id, iavobj_bits_info_t *out)
{
  iavobj_t *o = obj_of(id);
  if (!o) {
    printk("ERR: Invalid IAV object");
    printk("ERR: iavobj bits buf info API");
    return -1;
  }
  *out = {o->bits_len, o->bits_base, o->bits_limit, o->desc_len, o->desc_base, o->desc_limit};
  return 0;
}

// Getters built from this return 0 for an invalid id, the same value as for an object that lacks
// the ring. The two length getters below tell these cases apart by returning -1 for an invalid id.
#define OBJ_FIELD(fn, field, bad)                    \
  uint32_t fn(uint32_t id)                           \
  {                                                  \
    iavobj_t *o = valid(id, "ERR: Invalid iav obj"); \
    return o ? o->field : (bad);                     \
  }
OBJ_FIELD(iavobj_get_bits_base, bits_base, 0)
OBJ_FIELD(iavobj_get_bits_limit, bits_limit, 0)
OBJ_FIELD(iavobj_get_desc_base, desc_base, 0)
OBJ_FIELD(iavobj_get_desc_limit, desc_limit, 0)
#undef OBJ_FIELD

int32_t iavobj_get_bits_len(uint32_t id)
{
  iavobj_t *o = valid(id, "ERR: Invalid iav obj");
  return o ? int32_t(o->bits_len) : -1;
}

int32_t iavobj_get_desc_len(uint32_t id)
{
  iavobj_t *o = valid(id, "ERR: Invalid iav obj");
  return o ? int32_t(o->desc_len) : -1;
}

uint32_t iavobj_get_bits_rp(uint32_t id)
{
  iavobj_t *o = valid(id, "ERR: iavobj get bitsbuffer rp API");
  if (!o)
    return 0;
  cpu_lock_guard lock;
  // bits_rp is the last byte already read, so callers get the one after it, or the base when that
  // lies past the limit.
  return o->bits_rp + 1 > o->bits_limit ? o->bits_base : o->bits_rp + 1;
}

uint32_t iavobj_get_bits_wp(uint32_t id)
{
  iavobj_t *o = valid(id, "ERR: iavobj get bitsbuffer wp API");
  if (!o)
    return 0;
  return o->bits_wp + 1 > o->bits_limit ? o->bits_base : o->bits_wp + 1;
}

uint32_t iavobj_get_checker_addr(uint32_t id, uint32_t offset)
{
  iavobj_t *o = valid(id, "ERR: iavobj get checker address API");
  if (!o || !o->bits_len)
    return 0;
  // Offset 0 gives the next byte to be written. The modulo keeps the step between 1 and bits_len,
  // which wrap_add can handle in one wrap; an empty length is turned away above to avoid dividing
  // by zero.
  return wrap_add(o, o->bits_wp, offset % o->bits_len + 1);
}

uint32_t iavobj_get_next_checker_addr(uint32_t id, uint32_t addr)
{
  iavobj_t *o = valid(id, "ERR: iavobj get next checker address API");
  if (!o)
    return 0;
  return addr + 1 > o->bits_limit ? o->bits_base : addr + 1;
}

// Looks ahead without consuming: n = 1 is the next unread frame. When n is 0 or more than the
// available count, the result is the entry at the read pointer, whose size is 0 after a removal or
// in a fresh ring, so callers must look at the size. Null means an unbound object or no descriptor
// ring.
bits_info_t *iavobj_peek_next_frame(uint32_t id, uint32_t n)
{
  iavobj_t *o = checked(id, {0, 1, 2, 10, 11, 12}, "ERR: iavobj peek next frame API");
  if (!o || !o->desc_len)
    return nullptr;
  uint32_t rp;
  int32_t avail;
  {
    cpu_lock_guard lock;
    rp = o->desc_rp;
    avail = o->avail_desc_count;
  }
  if (n > o->total_desc_count)
    n = o->total_desc_count;
  bits_info_t *d = desc_at(rp);
  if (n >= 1 && int32_t(n) <= avail) {
    // With four descriptors and the read pointer on entry 3, n = 1 gives (3 + 1) % 4, entry 0.
    uint32_t idx = (rp - 15 - o->desc_base) / 16;
    d = reinterpret_cast<bits_info_t *>(uintptr_t(o->desc_base + 16 * ((idx + n) % o->total_desc_count)));
  }
  uint32_t size = d->size_type >> 8;
  // The DSP writes the frames to memory, so old cache lines are dropped before the CPU reads them.
  // Raw objects are left out, as their descriptors do not point into this ring, and an end mark, a
  // zero size or an address of all ones has no data here.
  if (!bound_to(id, {IAV_SLOT_RAW}) && size != IAVOBJ_EOS_SIZE && size != 0 && d->addr != 0xffffffffu &&
      o->bits_len) {
    uint32_t len = ((size + 31) & ~31u) & 0xffffff;
    uint32_t addr = d->addr & ~31u;
    // A frame running past the limit is invalidated in two pieces, first up to the end of the ring
    // and then the remainder from the base.
    if (addr + len - 1 > o->bits_limit) {
      inv_d_cache_region(reinterpret_cast<void *>(uintptr_t(addr)), o->bits_limit + 1 - addr);
      inv_d_cache_region(reinterpret_cast<void *>(uintptr_t(o->bits_base)), len - (o->bits_limit + 1 - addr));
    } else {
      inv_d_cache_region(reinterpret_cast<void *>(uintptr_t(addr)), len);
    }
  }
  return d;
}

// Consumes the frame that iavobj_peek_next_frame shows for n = 1. Moving bits_rp to the frame's
// last byte hands its bytes back to the writer, so the data must no longer be needed.
int iavobj_remove_next_frame(uint32_t id)
{
  iavobj_t *o = checked(id, {0, 1, 2, 10, 11, 12}, "ERR: iavobj remove next frame API");
  if (!o)
    return -1;
  bool raw = bound_to(id, {IAV_SLOT_RAW});
  cpu_lock_guard lock;
  if (o->avail_desc_count <= 0) {
    printk("No frame to be removed");
    return -1;
  }
  o->avail_desc_count -= 1;
  uint32_t d = next_desc(o, o->desc_rp);
  o->desc_rp = d + 15;
  bits_info_t *bi = desc_at(o->desc_rp);
  // The size in the upper 24 bits is read before it is cleared. The low 8 bits are kept, and the
  // zero size marks the entry as used.
  uint32_t size = bi->size_type >> 8;
  bi->size_type &= 0xff;
  if (!raw && size != IAVOBJ_EOS_SIZE && size != 0 && o->bits_len)
    o->bits_rp = frame_last_byte(o, bi->addr, size);
  return 0;
}

namespace {
int32_t ring_used(iavobj_t *o)
{
  cpu_lock_guard lock;
  // Adding the length keeps the difference positive after a wrap: with length 0x100, write pointer
  // 0x1010 and read pointer 0x10f0 the result is 0x20. Equal pointers give 0.
  return o->bits_len ? int32_t((o->bits_wp + o->bits_len - o->bits_rp) % o->bits_len) : 0;
}
}  // namespace

int32_t iavobj_get_unsaved_size(uint32_t id)
{
  iavobj_t *o = checked(id, {0, 1, 2, 10}, "ERR: check unsaved encoded data size API");
  return o ? ring_used(o) : -1;
}

int32_t iavobj_get_undecoded_size(uint32_t id)
{
  iavobj_t *o = checked(id, {3, 4, 5, 9}, "ERR: check undecode data size API");
  return o ? ring_used(o) : -1;
}

int32_t iavobj_get_avail_desc(uint32_t id)
{
  iavobj_t *o = checked(id, {0, 1, 2, 3, 4, 10}, "ERR: check avail desc info API");
  if (!o)
    return -1;
  cpu_lock_guard lock;
  return o->avail_desc_count;
}

// Gives the start of the next descriptor to fill, or 0xffffffff when the ring is full or missing.
// Nothing moves until iavobj_update_desc_wp is called, so repeated calls return the same entry.
uint32_t iavobj_get_desc_wp(uint32_t id)
{
  iavobj_t *o = checked(id, {0, 1, 2, 3, 4, 11, 12}, "ERR: iavobj get desc buffer wp API");
  if (!o || !o->desc_len || o->avail_desc_count >= int32_t(o->total_desc_count))
    return 0xffffffffu;
  return next_desc(o, o->desc_wp);
}

// Publishes the descriptor obtained from iavobj_get_desc_wp, so it must be filled in before this
// call. The room check is made there, not here.
int iavobj_update_desc_wp(uint32_t id)
{
  iavobj_t *o = checked(id, {1, 3, 4, 11, 12}, "ERR: iavobj update desc buffer wp API");
  if (!o)
    return -1;
  cpu_lock_guard lock;
  o->desc_wp = next_desc(o, o->desc_wp) + 15;
  o->avail_desc_count += 1;
  return 0;
}

// Counterpart of iavobj_get_desc_wp for the reader: the next unread descriptor, or 0xffffffff when
// there is none. iavobj_update_desc_rp then consumes it.
uint32_t iavobj_get_desc_rp(uint32_t id)
{
  iavobj_t *o = checked(id, {1, 4, 11, 12}, "ERR: iavobj get desc buffer rp API");
  if (!o || o->avail_desc_count <= 0)
    return 0xffffffffu;
  return next_desc(o, o->desc_rp);
}

int iavobj_update_desc_rp(uint32_t id)
{
  iavobj_t *o = checked(id, {1, 4, 11, 12}, "ERR: iavobj update desc buffer rp API");
  if (!o)
    return -1;
  bool raw = bound_to(id, {IAV_SLOT_RAW});
  cpu_lock_guard lock;
  // An empty ring is left alone, and the call still returns 0.
  if (o->avail_desc_count > 0) {
    o->desc_rp = next_desc(o, o->desc_rp) + 15;
    bits_info_t *bi = desc_at(o->desc_rp);
    uint32_t size = bi->size_type >> 8;
    bi->size_type &= 0xff;
    o->avail_desc_count -= 1;
    // The frame's bytes are free for the writer again.
    if (!raw && size != IAVOBJ_EOS_SIZE && size != 0 && o->bits_len)
      o->bits_rp = frame_last_byte(o, bi->addr, size);
  }
  return 0;
}

// Moves bits_wp by the step set through iav_set_mode_bits_obj and returns the new position, so
// each call takes another block.
uint32_t iavobj_get_desc_bits(uint32_t id)
{
  iavobj_t *o = checked(id, {1, 4}, "ERR: iavobj get desc bitsbuffer API");
  if (!o)
    return 0;
  uint32_t step = bound_to(id, {IAV_SLOT_AENC}) ? iav_stream_tbl.audio_enc_step
                                                : iav_stream_tbl.audio_dec_step;
  uint32_t n = o->bits_wp + step;
  // Reaching the limit restarts at the base with no remainder. With limit 0x10ff and step 0x40, a
  // fresh ring starts at 0x1000 and goes on to 0x1040, 0x1080 and 0x10c0, then back to 0x1000.
  o->bits_wp = n >= o->bits_limit ? o->bits_base : n;
  return o->bits_wp;
}

int32_t iavobj_query_bits_space(uint32_t id)
{
  iavobj_t *o = checked(id, {3, 4, 5, 9}, "ERR: iavobj query bits space API");
  if (!o)
    return -1;
  uint32_t rp;
  {
    cpu_lock_guard lock;
    rp = o->bits_rp;
  }
  // Equal pointers give 0 and are treated as an empty ring, answered below with nearly the whole
  // length. A margin of 32 bytes is otherwise held back, so a writer who keeps to the answer
  // cannot catch up with the reader and make a full ring look empty: 0x30 free bytes are reported
  // as 0x10.
  uint32_t free_bytes = (o->bits_len + rp - o->bits_wp) % o->bits_len;
  if (free_bytes > 32)
    return int32_t(free_bytes - 32);
  if (free_bytes >= 1)
    return 0;
  return int32_t(o->bits_len - 4);
}

// Called after the bytes have been copied into the ring, starting right after the old write
// pointer.
int iavobj_update_bits_wp(uint32_t id, uint32_t size)
{
  if (size == 0) {
    printk("copy bits size is zero");
    return -1;
  }
  iavobj_t *o = checked(id, {3, 4, 5, 9, 11, 12}, "ERR: update bits buffer wp API");
  if (!o)
    return -1;
  // For these slots the new bytes are written back from the cache to memory before bits_wp moves.
  // The range is found from the old pointer and split in two when it passes the end of the ring.
  if (bound_to(id, {3, 5, 9})) {
    uint32_t from = o->bits_wp + 1 > o->bits_limit ? o->bits_base : o->bits_wp + 1;
    uint32_t first = o->bits_limit + 1 - from < size ? o->bits_limit + 1 - from : size;
    clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(from)), first);
    if (size > first)
      clean_d_cache_region(reinterpret_cast<void *>(uintptr_t(o->bits_base)), size - first);
  }
  o->bits_wp = wrap_add(o, o->bits_wp, size % o->bits_len);
  return 0;
}

int iavobj_copy_desc(uint32_t id, uint32_t size)
{
  if (size == 0) {
    printk("copy desc size is zero");
    return -1;
  }
  iavobj_t *o = checked(id, {3, 4, 5, 9}, "ERR: iavobj copy desc into buffer API");
  if (!o || !o->desc_len)
    return -1;
  // Only the pointer moves, by size bytes; neither descriptor contents nor avail_desc_count change
  // here.
  uint32_t n = o->desc_wp + size % o->desc_len;
  o->desc_wp = n > o->desc_limit ? n - o->desc_len : n;
  return 0;
}

// Sends the DSP the range from start to the current bits_wp, so iavobj_update_bits_wp must already
// have been called for the new data. The command's own result is not passed on.
int iavobj_copy_bits(uint32_t id, uint32_t start, uint32_t pic_num)
{
  if (pic_num == 0) {
    printk("pic_num is zero");
    return -1;
  }
  iavobj_t *o = checked(id, {3, 5}, "ERR: iavobj copy bits into buffer API");
  if (!o)
    return -1;
  (void)dsp_cmd_h264_bits_fifo_update(start, o->bits_wp, pic_num);
  return 0;
}

int iavobj_dsp_update_bits_rp(uint32_t id, uint32_t size)
{
  if (size == 0) {
    printk("dsp update bits size is zero");
    return -1;
  }
  iavobj_t *o = checked(id, {3, 4, 5, 9, 11, 12}, "dsp update bits buffer rp");
  if (!o)
    return -1;
  cpu_lock_guard lock;
  // Only the remainder of size counts, so a size equal to bits_len leaves the pointer where it
  // was.
  o->bits_rp = wrap_add(o, o->bits_rp, size % o->bits_len);
  return 0;
}

// Appends a copy of info as the next descriptor. An unsuitable id is ignored without a message,
// and bits_wp is not changed.
void iavobj_dsp_update_desc(uint32_t id, const bits_info_t *info)
{
  iavobj_t *o = obj_of(id);
  if (!o || !o->desc_len || !bound_to(id, {0, 1, 2, 10}))
    return;
  cpu_lock_guard lock;
  uint32_t d = next_desc(o, o->desc_wp);
  o->desc_wp = d + 15;
  bits_info_t *bi = desc_at(o->desc_wp);
  bi->info0 = info->info0;
  bi->info1 = info->info1;  // a reused slot keeps no stale time stamp or consumed mark
  bi->addr = info->addr;
  // Bits 3 to 7 stay as they were in the slot, while the size and the lowest three bits come from
  // info. A new 0x120002 over an old 0x28 gives 0x12002a.
  bi->size_type = (info->size_type & 0xffffff07u) | (bi->size_type & 0xf8u);
  o->avail_desc_count += 1;
}

// Accepts a descriptor already present in the ring: moves the write pointers over it and raises
// the count. Overlaps are only reported; the frame is counted in any case.
void iavobj_check_overlap(uint32_t id)
{
  iavobj_t *o = obj_of(id);
  if (!o || !o->desc_len)
    return;
  const char *kind = overlap_name(id);
  // The raw object's descriptors point at the DSP's raw pictures, not into
  // its bits.
  bool raw = bound_to(id, {IAV_SLOT_RAW});
  int32_t avail;
  {
    cpu_lock_guard lock;
    uint32_t d = next_desc(o, o->desc_wp);
    o->desc_wp = d + 15;
    // With four descriptors and nothing read, the fourth frame brings the write pointer back to
    // the read pointer and is reported here. The count check at the end reacts from the fifth on.
    if (o->desc_wp == o->desc_rp) {
      if (kind)
        printk("ERR: %s encode desc buffer overlap at 0x%x", kind, unsigned(o->desc_rp));
      else
        printk("ERR: iav obj_id %d desc buffer overlap at 0x%x", int(id), unsigned(o->desc_rp));
    }
    bits_info_t *bi = desc_at(o->desc_wp);
    // The top two bits are set before the address is used with the ring's bounds, and they stay
    // set in the descriptor for later readers.
    bi->addr |= 0xc0000000u;
    uint32_t size = bi->size_type >> 8;
    if (size != IAVOBJ_EOS_SIZE && o->bits_len && !raw) {
      uint32_t addr = bi->addr;
      o->bits_wp = frame_last_byte(o, addr, size);
      bool wrapped = addr + size - 1 > o->bits_limit;
      uint32_t rp = o->bits_rp;
      // Tests whether the read pointer lies within the bytes just written. A wrapped frame covers
      // two ranges: one from 0x10f0 with its last byte at 0x100f is hit by a read pointer of
      // 0x1008 but not by 0x1080.
      bool hit = wrapped ? (rp >= addr || rp <= o->bits_wp) : (addr <= rp && rp <= o->bits_wp);
      if (hit && size) {
        if (kind && kind[0] == 'v')
          printk("ERR: video encode bits buffer overlap");
        else if (kind)
          printk("ERR: audeo encode bits buffer overlap");
        else
          printk("ERR: iav obj_id %d bits buffer overlap", int(id));
      }
    }
    o->avail_desc_count += 1;
    avail = o->avail_desc_count;
  }
  if (avail > int32_t(o->total_desc_count)) {
    if (kind)
      printk("ERR: %s encode desc buffer overlap, avail_desc_count %d", kind, int(avail));
    else
      printk("ERR: iav obj_id %d desc buffer overlap, avail_desc_count %d", int(id), int(avail));
  }
}

// Puts the rings back to their state after creation, dropping all unread frames but keeping
// buffers and bindings.
int iavobj_flush(uint32_t id)
{
  iavobj_t *o = valid(id, "ERR: iavobj flush buffer API");
  if (!o)
    return -1;
  {
    cpu_lock_guard lock;
    o->bits_wp = o->bits_rp = o->bits_limit;
    o->desc_wp = o->desc_rp = o->desc_limit;
    o->avail_desc_count = 0;
    if (o->desc_len)
      memset(reinterpret_cast<void *>(uintptr_t(o->desc_base)), 0, o->desc_len);
  }
  // For these slots the binding is repeated, so the ring's base goes into the decoder message
  // fields again where the slot has one.
  for (uint32_t s : {3u, 5u, 9u})
    if (iav_stream_tbl.slot[s] == id)
      bind_ctx(s, id);
  return 0;
}

iav_sync_t *iavobj_sync_of(uint32_t id)
{
  if (id == 0)
    return nullptr;
  static constexpr struct {
    uint32_t slot;
    int sync;
  } ORDER[] = {{IAV_SLOT_VENC, IAV_SYNC_VENC}, {IAV_SLOT_JENC, IAV_SYNC_JENC},
               {IAV_SLOT_AENC, IAV_SYNC_AENC}, {IAV_SLOT_VDEC, IAV_SYNC_VDEC},
               {IAV_SLOT_JDEC, IAV_SYNC_JDEC}, {IAV_SLOT_ADEC, IAV_SYNC_ADEC}};
  // The order matters for an object bound to several slots: the first match decides which record
  // is used.
  for (const auto &e : ORDER)
    if (iav_stream_tbl.slot[e.slot] == id)
      return &iav_sync[e.sync];
  return nullptr;
}

int iavobj_set_frame_thres(int32_t mbx, uint32_t id, uint32_t frames)
{
  // An object found only in the raw slot uses the JENC record. Without a record nothing is stored,
  // yet the result is still 0.
  iav_sync_t *s = iavobj_sync_of(id);
  if (!s && id && iav_stream_tbl.slot[IAV_SLOT_RAW] == id)
    s = &iav_sync[IAV_SYNC_JENC];
  if (!s)
    return 0;
  s->frame_mbx = int16_t(mbx);
  s->frames = frames;
  // For audio encoding the threshold is also passed on to the audio input.
  if (s == &iav_sync[IAV_SYNC_AENC])
    ain_set_pcm_notify(mbx, frames);
  return 0;
}

int iavobj_clear_frame_thres(uint32_t id)
{
  iav_sync_t *s = iavobj_sync_of(id);
  if (!s && id && iav_stream_tbl.slot[IAV_SLOT_RAW] == id)
    s = &iav_sync[IAV_SYNC_JENC];
  if (s) {
    s->frame_mbx = 0;
    s->frames = 0;
  }
  return 0;
}

int iavobj_set_mem_runout(int32_t mbx, uint32_t id, uint32_t type, uint32_t param)
{
  if (type != TYPE_BITS_BUF_SIZE && type != TYPE_DESC_BUF_NUM) {
    printk("ERR: Invalid memory out type");
    return -1;
  }
  // Unlike the frame threshold, there is no fallback for the raw slot: such an object, if bound
  // nowhere else, gets 0 back and nothing is stored.
  iav_sync_t *s = iavobj_sync_of(id);
  if (s) {
    s->runout_mbx = int16_t(mbx);
    s->runout_type = type;
    s->runout_param = param;
  }
  return 0;
}

int iavobj_clear_mem_runout(uint32_t id)
{
  iav_sync_t *s = iavobj_sync_of(id);
  if (s) {
    s->runout_mbx = 0;
    s->runout_type = 0;
    s->runout_param = 0;
  }
  return 0;
}

int iavobj_set_ext_use_mode(uint32_t id)
{
  uint32_t slot = 0;
  if (iav_stream_tbl.slot[IAV_SLOT_EXT1] == 0)
    slot = IAV_SLOT_EXT1;
  else if (iav_stream_tbl.slot[IAV_SLOT_EXT2] == 0)
    slot = IAV_SLOT_EXT2;
  // Slot 0 serves as the sign that both external slots are taken.
  if (iav_stream_tbl.ext_use_count >= 2 || slot == 0 || !obj_of(id)) {
    printk("ERR: iavobj_set_ext_use_mode API");
    return -1;
  }
  iav_stream_tbl.slot[slot] = id;
  iav_stream_tbl.ext_use_count++;
  return 0;
}

int iav_set_stream_obj(uint32_t slot, uint32_t id)
{
  if (slot >= IAV_STREAM_SLOTS) {
    printk("ERR: error mode");
    return -1;
  }
  // The id is stored without a check, and 0 unbinds the slot. bind_ctx follows so that iav_ctx
  // agrees with the table.
  iav_stream_tbl.slot[slot] = id;
  bind_ctx(slot, id);
  return 0;
}

// The step stored here is what iavobj_get_desc_bits advances by, chosen there by whether the
// object sits in the audio encoder slot.
int iav_set_mode_bits_obj(uint32_t mode, uint32_t step)
{
  if (mode == 0 || mode == 5)
    iav_stream_tbl.audio_enc_step = step;
  else if (mode == 1 || mode == 6)
    iav_stream_tbl.audio_dec_step = step;
  else {
    printk("ERR: UNKNOWN DSP MODE");
    return -1;
  }
  return 0;
}

int iavobj_dump(uint32_t which)
{
  static constexpr uint32_t SLOT_OF[] = {IAV_SLOT_VENC, IAV_SLOT_VDEC, IAV_SLOT_AENC, IAV_SLOT_ADEC,
                                         IAV_SLOT_JENC, IAV_SLOT_JDEC, IAV_SLOT_RAW};
  iavobj_t *o = which < 7 ? obj_of(iav_stream_tbl.slot[SLOT_OF[which]]) : nullptr;
  if (!o) {
    printk("ERR: iavobj not exist");
    return -1;
  }
  bool dec = which == 1 || which == 3 || which == 5;
  printk("Iavobj: ");
  printk("id \t\t= 0x%X", unsigned(o->id));
  printk("Bit buf len   \t= 0x%X", unsigned(o->bits_len));
  printk("Bit buf base  \t= 0x%X", unsigned(o->bits_base));
  printk("Bit buf lim   \t= 0x%X", unsigned(o->bits_limit));
  printk("Bit buf wp    \t= 0x%X", unsigned(o->bits_wp));
  printk("Bit buf rp    \t= 0x%X", unsigned(o->bits_rp));
  printk("Unsaved_encoded_data_size = 0x%x",
         unsigned(uint32_t(dec ? iavobj_get_unsaved_size(o->id) : ring_used(o))));
  printk("Desc buf len  \t= 0x%X", unsigned(o->desc_len));
  printk("Desc buf base \t= 0x%X", unsigned(o->desc_base));
  printk("Desc buf lim \t= 0x%X", unsigned(o->desc_limit));
  printk("Desc buf wp   \t= 0x%X", unsigned(o->desc_wp));
  printk("Desc buf rp   \t= 0x%X", unsigned(o->desc_rp));
  printk("total_desc_count= 0x%X", unsigned(o->total_desc_count));
  printk("avail_desc_count= 0x%X", unsigned(uint32_t(o->avail_desc_count)));
  iav_sync_t *s = iavobj_sync_of(o->id);
  // The sync values are shown only when a valid runout type is set, so a frame threshold alone
  // does not appear.
  if (s && (s->runout_type == 1 || s->runout_type == 2)) {
    printk("Sync parameters: ");
    printk("frame_thres's mail box ID  = 0x%X", unsigned(uint32_t(s->frame_mbx)));
    printk("frame_thres's frames  = %d", int(s->frames));
    printk("mem_runout's  mail box ID  = 0x%X", unsigned(uint32_t(s->runout_mbx)));
    printk("mem_runout's  type: %s", s->runout_type == 1 ? "TYPE_BITS_BUF_SIZE" : "TYPE_DESC_BUF_NUM");
    printk("mem_runout's  param: 0x%x", unsigned(s->runout_param));
  }
  return 0;
}

// ---- The IAV buffer pool -----------------------------------------------------

int iav_buf_pool_init(uint32_t size)
{
  VP mem = nullptr;
  // The whole pool is one block from the system heap. pget_mpl does not wait, so too little memory
  // fails at once, and the block is given back if the pool cannot be created.
  if (pget_mpl(HEAP_MPL_ID, size, &mem) != E_OK) {
    printk("ERR: iav_buf_pool_init: no 0x%x bytes in the heap", unsigned(size));
    return -1;
  }
  T_CMPL c = {TA_TPRI, size, mem};
  ER_ID id = acre_mpl(&c);
  if (id <= 0) {
    (void)rel_mpl(HEAP_MPL_ID, mem);
    printk("ERR: iav_buf_pool_init: cannot create the pool (%d)", int(id));
    return -1;
  }
  iav_stream_tbl.pool_id = int16_t(id);
  return 0;
}

int iav_buf_alloc(void **out, void **raw_out, uint32_t size)
{
  VP blk = nullptr;
  // The 32 extra bytes leave room to move the start up to a multiple of 32: a block at 0x1008
  // yields 0x1020. Callers who pass raw_out must free the raw address, not the aligned one.
  uint32_t want = raw_out ? size + 32 : size;
  // An aligned block near 4 GiB would wrap to a small one.
  if (want < size || iav_stream_tbl.pool_id <= 0 || pget_mpl(iav_stream_tbl.pool_id, want, &blk) != E_OK) {
    printk("ERR: get mpl from iav buffer");
    return -1;
  }
  if (raw_out) {
    *raw_out = blk;
    *out = reinterpret_cast<void *>((uintptr_t(blk) + 31) & ~uintptr_t(31));
  } else {
    *out = blk;
  }
  return 0;
}

int iav_buf_free(void *raw)
{
  if (iav_stream_tbl.pool_id <= 0 || rel_mpl(iav_stream_tbl.pool_id, raw) != E_OK) {
    printk("ERR: free align mpl from iav buffer");
    return -1;
  }
  return 0;
}

uint32_t iav_buf_get_free_size(void)
{
  T_RMPL r{};
  if (iav_stream_tbl.pool_id <= 0 || ref_mpl(iav_stream_tbl.pool_id, &r) != E_OK)
    return 0;
  // This is the largest single free block, not the sum of all free memory, and an aligned request
  // needs 32 bytes more than its size.
  return r.fblksz;
}
