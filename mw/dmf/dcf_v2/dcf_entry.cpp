// The DCF entry table: one block of 30000 entries (key, name, extension and
// two small values) that grows up to a limit and is heap-sorted by key. The
// limit starts at 1000; every ".thm" entry and every entry of type 7 raise
// it by one, and a sort sets it back from the context's file limit.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"
#include "mw/mw_util.h"

namespace {

constexpr uint32_t ENTRY_LIMIT_START = 1000;

// The result is one above the context's file limit, so a max_file_num of 9999 gives 10000. It is
// not capped at DCF_ENTRY_BLOCK here.
uint32_t limit_from_context() { return G_dcf ? uint32_t(G_dcf->max_file_num) + 1 : ENTRY_LIMIT_START; }

// Accepts the extension with or without its leading dot and in either case: setting bit 0x20 turns
// 'T' (0x54) into 't' (0x74).
bool is_thm_ext(const uint16_t *ext)
{
  if (ext == nullptr)
    return false;
  if (ext[0] == '.')
    ext++;
  const char *t = "thm";
  for (int i = 0; i < 3; i++)
    if (ext[i] == 0 || (ext[i] | 0x20) != t[i])
      return false;
  // The match must end here, so "thmx" is rejected.
  return ext[3] == 0;
}

// size counts units including the terminating zero; longer text is cut, and a null src gives an
// empty string.
void copy_units(uint16_t *dst, const uint16_t *src, int size)
{
  int i = 0;
  for (; src && i < size - 1 && src[i]; i++)
    dst[i] = src[i];
  dst[i] = 0;
}

// Moves a[start] down until neither child has a larger key. end is inclusive, and both subtrees
// must already be heaps.
void sift(dcf_entry_t *a, uint32_t start, uint32_t end)
{
  uint32_t root = start;
  while (2 * root + 1 <= end) {
    uint32_t child = 2 * root + 1;
    if (child + 1 <= end && a[child].key < a[child + 1].key)
      child++;
    if (a[root].key >= a[child].key)
      return;
    dcf_entry_t t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

}  // namespace

dcf_entry_table_t *dcf_entry_table_create(void)
{
  auto *t = static_cast<dcf_entry_table_t *>(dcfu_alloc(sizeof(dcf_entry_table_t), nullptr));
  if (t == nullptr)
    return nullptr;
  // The whole block is allocated up front, so raising limit later never moves entries.
  t->entries = static_cast<dcf_entry_t *>(dcfu_alloc(DCF_ENTRY_BLOCK * sizeof(dcf_entry_t), nullptr));
  if (t->entries == nullptr) {
    dcfu_free(t);
    return nullptr;
  }
  t->count = 0;
  t->limit = ENTRY_LIMIT_START;
  return t;
}

void dcf_entry_table_free(dcf_entry_table_t *t)
{
  if (t == nullptr)
    return;
  dcfu_free(t->entries);
  dcfu_free(t);
}

int dcf_entry_table_add(dcf_entry_table_t *t, int32_t key, const uint16_t *name, const uint16_t *ext,
                        uint8_t value, int32_t aux, uint8_t type)
{
  if (t == nullptr || t->entries == nullptr)
    return -1;
  // The second test protects the block when the context's limit exceeds its size.
  if (t->count >= t->limit || t->count >= DCF_ENTRY_BLOCK) {
    printk("ERROR: Reached the maximun value: %d", int(t->limit));
    return -1;
  }
  dcf_entry_t &e = t->entries[t->count++];
  e.value = value;
  e.type = type;
  e.key = key;
  e.aux = aux;
  copy_units(e.name, name, 17);
  copy_units(e.ext, ext, 5);
  // The new entry uses one slot and frees another, so the room left for other entries stays the
  // same.
  if ((is_thm_ext(ext) || type == 7) && t->limit < DCF_ENTRY_BLOCK)
    t->limit++;
  return 0;
}

// Removes the first entry with this key and closes the gap, keeping the order of the rest.
int dcf_entry_table_remove(dcf_entry_table_t *t, int32_t key)
{
  if (t == nullptr || t->entries == nullptr)
    return -1;
  for (uint32_t i = 0; i < t->count; i++)
    if (t->entries[i].key == key) {
      memmove(&t->entries[i], &t->entries[i + 1], (t->count - i - 1) * sizeof(dcf_entry_t));
      t->count--;
      return 0;
    }
  return -1;
}

int dcf_entry_table_sort(dcf_entry_table_t *t)
{
  if (t == nullptr || t->entries == nullptr)
    return -1;
  // With fewer than two entries, last or last - 1 would wrap below zero.
  if (t->count >= 2) {
    dcf_entry_t *a = t->entries;
    uint32_t last = t->count - 1;
    // Builds a max-heap from the last parent back to the root: five entries give last = 4 and s =
    // 1, 0.
    for (uint32_t s = (last - 1) / 2 + 1; s-- > 0;)
      sift(a, s, last);
    // Each pass moves the largest remaining key to the end, giving ascending order; equal keys may
    // change places.
    for (uint32_t end = last; end > 0; end--) {
      dcf_entry_t x = a[0];
      a[0] = a[end];
      a[end] = x;
      sift(a, 0, end - 1);
    }
  }
  t->limit = limit_from_context();
  return 0;
}
