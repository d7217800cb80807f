// Number bitmaps of the DCF lists: used file numbers of a folder buffer
// (number n at position n - 1) and existing folders of a folder group
// (folder d at position d - 100), most significant bit first.
#include "comsvc/print/printk.h"
#include "mw/dmf/dcf_v2/dcf_internal.h"

namespace {

// Searches and edits the two kinds of bitmap through a shared pair of scanners, forward and
// backward, which return zero-based positions or -1. The functions around them convert positions
// to numbers, adding 1 for files and DCF_DIR_FIRST for folders. Searches from a given number
// exclude it, so feeding a result back in walks the list. The searches ending in _index unpack the
// file number, call the plain version and repack the result with the buffer's own dir_num, not the
// folder in the index passed.
constexpr uint8_t MASK[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
constexpr uint8_t NMASK[8] = {0x7f, 0xbf, 0xdf, 0xef, 0xf7, 0xfb, 0xfd, 0xfe};

// No range check here, so callers must bound p. Position 10 is byte 1, mask 0x20.
bool bit(const uint8_t *b, uint32_t p) { return (b[p >> 3] & MASK[p & 7]) != 0; }

// First position from p (included) whose bit equals want; -1 when none.
int32_t forward(const uint8_t *b, uint32_t len, uint32_t p, bool want)
{
  uint32_t end = len * 8;
  // Single bits up to the next byte boundary, so that the loop below can skip whole bytes. A start
  // at or past the end falls through both loops to -1.
  while (p < end && (p & 7) != 0) {
    if (bit(b, p) == want)
      return int32_t(p);
    p++;
  }
  for (uint32_t byte = p >> 3; byte < len; byte++) {
    uint8_t v = b[byte];
    // A byte of all zeros holds no set bit and 0xff no clear one. Otherwise the lowest match wins:
    // 0xe0 in byte 2, searched for a clear bit, gives position 19.
    if ((want && v == 0) || (!want && v == 0xff))
      continue;
    for (uint32_t i = 0; i < 8; i++)
      if (((v & MASK[i]) != 0) == want)
        return int32_t(byte * 8 + i);
  }
  return -1;
}

// Last position below p (excluded) whose bit equals want; -1 when none.
int32_t backward(const uint8_t *b, uint32_t len, int32_t p, bool want)
{
  // A start above the bitmap is pulled back to its end, so bits past len are not read.
  if (p > int32_t(len * 8))
    p = int32_t(len * 8);
  for (int32_t q = p - 1; q >= 0; q--) {
    // A byte can be skipped only when q stands on its last bit. From 23, q drops to 16 and the
    // loop's own step moves it to 15.
    if ((q & 7) == 7) {
      uint8_t v = b[q >> 3];
      if ((want && v == 0) || (!want && v == 0xff)) {
        q -= 7;
        continue;
      }
    }
    if (bit(b, uint32_t(q)) == want)
      return q;
  }
  return -1;
}

bool usable(const dcf_dir_info_t *b) { return b != nullptr && b->bits != nullptr; }

}  // namespace

int32_t dcfu_make_index(int32_t dir, int32_t file)
{
  // The file number takes the low 17 bits and the folder the 10 above; the masks keep an oversized
  // value out of its neighbour. Folder 101, file 5 gives 101 * 131072 + 5 = 13238277, plus the
  // mark.
  return int32_t(DCF_INDEX_MARK | ((uint32_t(dir) & 0x3ffu) << 17) | (uint32_t(file) & 0x1ffffu));
}
int32_t dcfu_dir_of(int32_t index) { return (index >> 17) & 0x3ff; }
int32_t dcfu_file_of(int32_t index) { return index & 0x1ffff; }

int dcfu_bm_next_clear(const dcf_dir_info_t *b, int n)
{
  if (!usable(b) || n < 0)
    return -1;
  // Position n belongs to number n + 1, so n itself is excluded and 0 starts at number 1. With 1
  // to 3 used, n = 1 gives 4.
  int32_t p = forward(b->bits, b->len, uint32_t(n), false);
  return p < 0 ? -1 : p + 1;
}

int32_t dcfu_bm_next_free_index(const dcf_dir_info_t *b, int32_t index)
{
  int n = dcfu_bm_next_clear(b, dcfu_file_of(index));
  // The bitmap may have room for more numbers, but 9999 is the highest returned here.
  if (n < 0 || n > 9999)
    return -1;
  return dcfu_make_index(b->dir_num, n);
}

int dcfu_bm_prev_clear(const dcf_dir_info_t *b, int n)
{
  if (!usable(b) || n < 1)
    return -1;
  // Number n sits at position n - 1, which backward excludes; n = 1 therefore finds nothing.
  int32_t p = backward(b->bits, b->len, n - 1, false);
  return p < 0 ? -1 : p + 1;
}

int32_t dcfu_bm_prev_free_index(const dcf_dir_info_t *b, int32_t index)
{
  int n = dcfu_bm_prev_clear(b, dcfu_file_of(index));
  return n < 0 ? -1 : dcfu_make_index(b->dir_num, n);
}

int32_t dcfu_bm_first_free_index(const dcf_dir_info_t *b)
{
  int n = dcfu_bm_next_clear(b, 0);
  return n < 0 ? -1 : dcfu_make_index(b->dir_num, n);
}

int dcfu_bm_test(const dcf_dir_info_t *b, int n)
{
  // Numbers run from 1 to len * 8. Anything outside reads as unused, and so does a missing bitmap.
  if (!usable(b) || n < 1 || uint32_t(n) > b->len * 8)
    return 0;
  return bit(b->bits, uint32_t(n - 1)) ? 1 : 0;
}

int dcfu_bm_test_index(const dcf_dir_info_t *b, int32_t index)
{
  // An index of another folder answers 0 even when its file number is used here.
  if (!usable(b) || dcfu_dir_of(index) != b->dir_num)
    return 0;
  return dcfu_bm_test(b, dcfu_file_of(index));
}

int dcfu_bm_set(dcf_dir_info_t *b, int n)
{
  if (!usable(b) || n < 1 || uint32_t(n) > b->len * 8)
    return -1;
  uint32_t p = uint32_t(n - 1);
  bool was = bit(b->bits, p);
  b->bits[p >> 3] |= MASK[p & 7];
  // An already used number also gives -1, which lets a caller notice a duplicate; the bit stays
  // set.
  return was ? -1 : 0;
}

int dcfu_bm_set_index(dcf_dir_info_t *b, int32_t index) { return dcfu_bm_set(b, dcfu_file_of(index)); }

int dcfu_bm_clear(dcf_dir_info_t *b, int n)
{
  if (!usable(b) || n < 1 || uint32_t(n) > b->len * 8)
    return -1;
  uint32_t p = uint32_t(n - 1);
  b->bits[p >> 3] &= NMASK[p & 7];
  // Unlike dcfu_bm_set, clearing a number that was already free succeeds.
  return 0;
}

int dcfu_bm_clear_index(dcf_dir_info_t *b, int32_t index) { return dcfu_bm_clear(b, dcfu_file_of(index)); }

int dcfu_bm_next_set(const dcf_dir_info_t *b, int n)
{
  if (!usable(b) || n < 0)
    return -1;
  int32_t p = forward(b->bits, b->len, uint32_t(n), true);
  return p < 0 ? -1 : p + 1;
}

int dcfu_bm_prev_set(const dcf_dir_info_t *b, int n)
{
  if (!usable(b) || n < 1)
    return -1;
  int32_t p = backward(b->bits, b->len, n - 1, true);
  return p < 0 ? -1 : p + 1;
}

int32_t dcfu_bm_next_used_index(const dcf_dir_info_t *b, int32_t index)
{
  int n = dcfu_bm_next_set(b, dcfu_file_of(index));
  return n < 0 ? -1 : dcfu_make_index(b->dir_num, n);
}

int32_t dcfu_bm_prev_used_index(const dcf_dir_info_t *b, int32_t index)
{
  int n = dcfu_bm_prev_set(b, dcfu_file_of(index));
  return n < 0 ? -1 : dcfu_make_index(b->dir_num, n);
}

int dcfu_bm_last_set(const dcf_dir_info_t *b)
{
  if (!usable(b))
    return -1;
  int32_t p = backward(b->bits, b->len, int32_t(b->len * 8), true);
  // An empty bitmap gives 0, an unusable one -1.
  return p < 0 ? 0 : p + 1;
}

int32_t get_last_file_index(const dcf_dir_info_t *b)
{
  if (!usable(b)) {
    printk("get_last_file_index error");
    return -1;
  }
  // With no file in the folder the index carries file number 0, from which dcfu_bm_next_free_index
  // starts at number 1.
  return dcfu_make_index(b->dir_num, dcfu_bm_last_set(b));
}

// ---- Folder groups ---------------------------------------------------------------------------

int dcfu_dir_next_used(const dcf_dir_group_t *g, int d)
{
  if (g == nullptr)
    return -1;
  // Below the first folder the scan starts at position 0; folder 100 itself starts at 1, just
  // behind its own bit.
  int32_t from = d < DCF_DIR_FIRST ? 0 : d - DCF_DIR_FIRST + 1;
  int32_t p = forward(g->dir_bits, DCF_DIR_BITS_BYTES, uint32_t(from), true);
  return p < 0 ? -1 : p + DCF_DIR_FIRST;
}

int dcfu_dir_prev_used(const dcf_dir_group_t *g, int d)
{
  if (g == nullptr || d <= DCF_DIR_FIRST)
    return -1;
  // For folder 105 the scan covers positions 4 down to 0, folders 104 to 100.
  int32_t p = backward(g->dir_bits, DCF_DIR_BITS_BYTES, d - DCF_DIR_FIRST, true);
  return p < 0 ? -1 : p + DCF_DIR_FIRST;
}

// Starting one below the first folder lets that folder itself be found.
int dcfu_dir_first_used(const dcf_dir_group_t *g) { return dcfu_dir_next_used(g, DCF_DIR_FIRST - 1); }

int dcfu_dir_last_used(const dcf_dir_group_t *g)
{
  if (g == nullptr)
    return -1;
  int32_t p = backward(g->dir_bits, DCF_DIR_BITS_BYTES, DCF_DIR_BITS_BYTES * 8, true);
  // 0 means the group has no folders, -1 that there is no group.
  return p < 0 ? 0 : p + DCF_DIR_FIRST;
}

int dcfu_dir_count(const dcf_dir_group_t *g)
{
  if (g == nullptr)
    return -1;
  int n = 0;
  for (uint8_t v : g->dir_bits)
    n += __builtin_popcount(v);
  return n;
}

void dcfu_dir_set(dcf_dir_group_t *g, int d)
{
  // Keeps p inside dir_bits; a folder number out of range is ignored without any report to the
  // caller.
  if (g == nullptr || d < DCF_DIR_FIRST || d >= DCF_DIR_FIRST + DCF_DIR_BITS_BYTES * 8)
    return;
  uint32_t p = uint32_t(d - DCF_DIR_FIRST);
  g->dir_bits[p >> 3] |= MASK[p & 7];
}

void dcfu_dir_clear(dcf_dir_group_t *g, int d)
{
  if (g == nullptr || d < DCF_DIR_FIRST || d >= DCF_DIR_FIRST + DCF_DIR_BITS_BYTES * 8)
    return;
  uint32_t p = uint32_t(d - DCF_DIR_FIRST);
  g->dir_bits[p >> 3] &= NMASK[p & 7];
}

int dcfu_dir_test(const dcf_dir_group_t *g, int d)
{
  if (g == nullptr || d < DCF_DIR_FIRST || d >= DCF_DIR_FIRST + DCF_DIR_BITS_BYTES * 8)
    return 0;
  return bit(g->dir_bits, uint32_t(d - DCF_DIR_FIRST)) ? 1 : 0;
}
