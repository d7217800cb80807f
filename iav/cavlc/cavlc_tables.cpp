// Code tables of the CAVLC coders (H.264 Tables 9-4, 9-5, 9-7 to 9-10 and
// the AC Huffman codes of T.81 Tables K.5 and K.6), and the decoders built
// from them when the program is compiled.
#include "iav/cavlc/cavlc_tables.h"

#include <stddef.h>

namespace {

// coeff_token lengths and codes, [nC table][TotalCoeff * 4 + TrailingOnes].
constexpr uint8_t CT_LEN[4][68] = {
    {1,  0,  0,  0,  6,  2,  0,  0,  8,  6,  3,  0,  9,  8,  7,  5,  10, 9,  8,  6,  11, 10, 9,
     7,  13, 11, 10, 8,  13, 13, 11, 9,  13, 13, 13, 10, 14, 14, 13, 11, 14, 14, 14, 13, 15, 15,
     14, 14, 15, 15, 15, 14, 16, 15, 15, 15, 16, 16, 16, 15, 16, 16, 16, 16, 16, 16, 16, 16},
    {2,  0,  0,  0,  6,  2,  0,  0,  6,  5,  3,  0,  7,  6,  6,  4,  8,  6,  6,  4,  8,  7,  7,
     5,  9,  8,  8,  6,  11, 9,  9,  6,  11, 11, 11, 7,  12, 11, 11, 9,  12, 12, 12, 11, 12, 12,
     12, 11, 13, 13, 13, 12, 13, 13, 13, 13, 13, 14, 13, 13, 14, 14, 14, 13, 14, 14, 14, 14},
    {4, 0, 0, 0, 6, 4, 0,  0, 6, 5, 4,  0,  6,  5,  5,  4,  7,  5,  5,  4,  7,  5, 5,
     4, 7, 6, 6, 4, 7, 6,  6, 4, 8, 7,  7,  5,  8,  8,  7,  6,  9,  8,  8,  7,  9, 9,
     8, 8, 9, 9, 9, 8, 10, 9, 9, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
    {6, 0, 0, 0, 6, 6, 0, 0, 6, 6, 6, 0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
     6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
};
// Code values to go with CT_LEN, right-aligned in their length. Only a zero length marks a pair
// that has no code; a zero value can be a real code, as at TotalCoeff 1, TrailingOnes 0 of the
// last table, which is 000000. That table is fixed-length: the value is (TotalCoeff - 1) * 4 +
// TrailingOnes, with 3 taken for TotalCoeff 0.
constexpr uint8_t CT_BITS[4][68] = {
    {1, 0,  0,  0,  5,  1,  0,  0, 7, 4,  1,  0,  7,  6,  5,  3,  7, 6,  5,  3,  7,  6,  5,
     4, 15, 6,  5,  4,  11, 14, 5, 4, 8,  10, 13, 4,  15, 14, 9,  4, 11, 10, 13, 12, 15, 14,
     9, 12, 11, 10, 13, 8,  15, 1, 9, 12, 11, 14, 13, 8,  7,  10, 9, 12, 4,  6,  5,  8},
    {3, 0, 0,  0,  11, 2,  0,  0,  7, 7,  3,  0,  7, 10, 9,  5, 7,  6,  5,  4,  4,  6, 5,
     6, 7, 6,  5,  8,  15, 6,  5,  4, 11, 14, 13, 4, 15, 10, 9, 4,  11, 14, 13, 12, 8, 10,
     9, 8, 15, 14, 13, 12, 11, 10, 9, 12, 7,  11, 6, 8,  9,  8, 10, 1,  7,  6,  5,  4},
    {15, 0,  0,  0,  15, 14, 0,  0, 11, 15, 13, 0,  8,  12, 14, 12, 15, 10, 11, 11, 11, 8,  9,
     10, 9,  14, 13, 9,  8,  10, 9, 8,  15, 14, 13, 13, 11, 14, 10, 12, 15, 10, 13, 12, 11, 14,
     9,  12, 8,  10, 13, 8,  13, 7, 9,  12, 9,  12, 11, 10, 5,  8,  7,  6,  1,  4,  3,  2},
    {3,  0,  0,  0,  0,  1,  0,  0,  4,  5,  6,  0,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
     19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
     42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63},
};
// coeff_token for chroma DC blocks of four coefficients, indexed as CT_LEN but ending at
// TotalCoeff 4, so 20 entries.
constexpr uint8_t CT_DC_LEN[20] = {2, 0, 0, 0, 6, 1, 0, 0, 6, 6, 3, 0, 6, 7, 7, 6, 6, 8, 8, 7};
// The last entry is a code of seven zero bits. It has no 1 to end its leading zeros, the case
// vlc_build keeps in full_len and full_entry.
constexpr uint8_t CT_DC_BITS[20] = {1, 0, 0, 0, 7, 1, 0, 0, 4, 6, 1, 0, 3, 3, 2, 5, 2, 3, 2, 0};

// Row i is for TotalCoeff i + 1, the column is total_zeros. A row lists 16 - i lengths, since
// coefficients and zeros together fill at most 16 places; the rest of the row is zero-filled and
// means no code.
constexpr uint8_t TZ_LEN[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9},
    {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},
    {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},
    {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},
    {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},
    {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},
    {4, 4, 2, 1, 3},
    {3, 3, 1, 2},
    {2, 2, 1},
    {1, 1},
};
// Values for TZ_LEN. In row 14 (15 coefficients) only 0 and 1 zeros are possible, coded as the
// single bits 0 and 1.
constexpr uint8_t TZ_BITS[15][16] = {
    {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1},
    {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
    {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},
    {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
    {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},
    {1, 1, 1, 3, 3, 2, 2, 1, 0},
    {1, 0, 1, 3, 2, 1, 1, 1},
    {1, 0, 1, 3, 2, 1, 1},
    {0, 1, 1, 2, 1, 3},
    {0, 1, 1, 1, 1},
    {0, 1, 1, 1},
    {0, 1, 1},
    {0, 1},
};
// total_zeros for chroma DC: row i is for i + 1 coefficients out of four, so it holds 4 - i codes.
constexpr uint8_t TZ_DC_LEN[3][4] = {{1, 2, 3, 3}, {1, 2, 2}, {1, 1}};
constexpr uint8_t TZ_DC_BITS[3][4] = {{1, 1, 1, 0}, {1, 1, 0}, {1, 0}};

// Row i is for zerosLeft i + 1, and the last row serves every zerosLeft above 6. The column is
// run_before.
constexpr uint8_t RB_LEN[7][15] = {
    {1, 1},
    {1, 2, 2},
    {2, 2, 2, 2},
    {2, 2, 2, 3, 3},
    {2, 2, 3, 3, 3, 3},
    {2, 3, 3, 3, 3, 3, 3},
    {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};
constexpr uint8_t RB_BITS[7][15] = {
    {1, 0},
    {1, 1, 0},
    {3, 2, 1, 0},
    {3, 2, 1, 1, 0},
    {3, 2, 3, 2, 1, 0},
    {3, 0, 1, 3, 2, 5, 4},
    {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

// T.81 Tables K.5 and K.6: code counts per length 1..16 and the symbols.
constexpr uint8_t K5_BITS[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// Each symbol is run << 4 | size: the zeros before a coefficient and the number of value bits
// after the code. 0x00 ends the block and 0xf0 stands for sixteen zeros. The order matters, as
// jpeg_list hands out codes along it; the 162 symbols equal the sum of the counts.
constexpr uint8_t K5_VALS[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
// The chrominance pair of K5_BITS and K5_VALS, in the same form.
constexpr uint8_t K6_BITS[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t K6_VALS[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// A code list for the decoder builder.
struct code_t {
  uint8_t len;
  // Right-aligned: the first bit sent is bit len - 1.
  uint16_t bits;
  uint16_t value;
};
template <size_t N>
struct code_list {
  // Only the first n elements are codes; N is the capacity, and the tail stays zero.
  code_t c[N]{};
  size_t n = 0;
  constexpr void add(uint8_t len, uint16_t bits, uint16_t value)
  {
    // Dropping zero lengths here lets the list functions walk whole table rows, unused cells
    // included.
    if (len)
      c[n++] = {len, bits, value};
  }
};

// Leading bits equal to `lead` of a code, and the bits after the first other one.
constexpr int lead_count(const code_t &c, int lead)
{
  int k = 0;
  // The length bound stops the scan for a code made of lead bits alone, so the result can equal
  // c.len; callers test for that, as such a code has no ending bit and no suffix. With lead 0, the
  // code 0101 gives 1.
  while (k < c.len && ((c.bits >> (c.len - 1 - k)) & 1) == uint32_t(lead))
    ++k;
  return k;
}

// The decoder's tables for one code list: per leading count, the widest
// suffix, and every suffix value's entry.
template <size_t N, size_t M>
struct vlc_tables {
  // Length of the code made only of lead bits, 0 if the list has none. A prefix code can hold at
  // most one for a given lead bit.
  uint8_t full_len = 0;
  uint16_t full_entry = 0;
  // Suffix width per leading count: the longest run of bits found after the ending bit.
  uint8_t suffix[17]{};
  // Where each count's block starts in entry. 0 means that no code has this count and leads to the
  // empty entry 0.
  uint16_t offset[17]{};
  // Entries are length << 8 | value; 0 means no code.
  uint16_t entry[M]{};
  // Direct lookup by the next CAVLC_VLC_FAST_BITS bits. Slots belonging to longer codes stay 0, so
  // a 0 calls for the count and suffix route.
  uint16_t fast[1u << CAVLC_VLC_FAST_BITS]{};
};
template <size_t N>
constexpr size_t vlc_size(const code_list<N> &l, int lead)
{
  // Works out the entry count before vlc_build runs, because the array size has to be a template
  // argument. It must follow the same width rule as vlc_build.
  int s[17] = {};
  for (size_t i = 0; i < l.n; ++i) {
    int k = lead_count(l.c[i], lead);
    // This is -1 for a code of lead bits alone, which therefore never widens a suffix.
    int rest = l.c[i].len - k - 1;
    if (k < 16 && rest > s[k])
      s[k] = rest;
  }
  size_t m = 1;  // entry 0 stays empty for counts with no code
  // A count with no code still adds one slot here though vlc_build gives it none, so the sum is an
  // upper bound on the entries used.
  for (int k = 0; k < 17; ++k)
    m += size_t(1) << s[k];
  return m;
}
// Builds the lookup tables in three passes: the suffix width of each leading count, then the block
// offsets, then the entries. The widths must be final before offsets are given out, and both
// before filling, since a code shorter than the widest of its count is repeated over all values of
// the bits it lacks.
template <size_t M, size_t N>
constexpr vlc_tables<N, M> vlc_build(const code_list<N> &l, int lead)
{
  vlc_tables<N, M> t{};
  for (size_t i = 0; i < l.n; ++i) {
    int k = lead_count(l.c[i], lead);
    int rest = l.c[i].len - k - 1;
    if (k < 16 && rest > t.suffix[k])
      t.suffix[k] = uint8_t(rest);
  }
  // Starts at 1 so that entry 0 stays zero for the counts without a code.
  uint16_t next = 1;
  for (int k = 0; k < 17; ++k) {
    bool any = false;
    // The test k < len leaves out the code of lead bits alone: it is stored apart and needs no
    // block.
    for (size_t i = 0; i < l.n; ++i)
      any = any || (lead_count(l.c[i], lead) == k && k < l.c[i].len);
    if (!any) {
      t.offset[k] = 0;
      t.suffix[k] = 0;
      continue;
    }
    t.offset[k] = next;
    next = uint16_t(next + (1u << t.suffix[k]));
  }
  for (size_t i = 0; i < l.n; ++i) {
    const code_t &c = l.c[i];
    int k = lead_count(c, lead);
    // The lead-only code goes to the full_ fields and, if short enough, to fast; the suffix
    // arithmetic below would have a negative width for it.
    if (k >= c.len) {
      t.full_len = c.len;
      t.full_entry = uint16_t(c.len << 8 | c.value);
      if (c.len <= int(CAVLC_VLC_FAST_BITS)) {
        uint32_t first = uint32_t(c.bits) << (CAVLC_VLC_FAST_BITS - uint32_t(c.len));
        for (uint32_t j = 0; j < (1u << (CAVLC_VLC_FAST_BITS - uint32_t(c.len))); ++j)
          t.fast[first + j] = uint16_t(c.len << 8 | c.value);
      }
      continue;
    }
    if (c.len <= int(CAVLC_VLC_FAST_BITS)) {
      // The code is moved to the top of the index and every value of the bits below it gets the
      // same entry, so a lookup works whatever follows the code in the stream.
      uint32_t first = uint32_t(c.bits) << (CAVLC_VLC_FAST_BITS - uint32_t(c.len));
      for (uint32_t j = 0; j < (1u << (CAVLC_VLC_FAST_BITS - uint32_t(c.len))); ++j)
        t.fast[first + j] = uint16_t(c.len << 8 | c.value);
    }
    int rest = c.len - k - 1;
    int s = t.suffix[k];
    // For two coefficients in total_zeros, count 1 has the codes 011, 0101 and 0100, so s is 2.
    // The code 011 has rest 1 and tail 1: first is 2 and it fills slots 2 and 3, while 0101 and
    // 0100 take slots 1 and 0.
    uint32_t tail = c.bits & ((1u << rest) - 1);
    uint32_t first = tail << (s - rest);
    for (uint32_t j = 0; j < (1u << (s - rest)); ++j)
      t.entry[t.offset[k] + first + j] = uint16_t(c.len << 8 | c.value);
  }
  return t;
}

// The list is a named constexpr object because it is used twice, once inside a template argument.
// The table gets static storage, which vlc_of needs since it keeps pointers into it.
#define CAVLC_VLC(name, list_expr, lead)  \
  constexpr auto name##_list = list_expr; \
  constexpr auto name##_tab = vlc_build<vlc_size(name##_list, lead)>(name##_list, lead)

// T is the nC table, with 4 for chroma DC. A decoded value is TotalCoeff << 2 | TrailingOnes.
template <int T>
constexpr code_list<68> coeff_token_list()
{
  code_list<68> l;
  for (int tc = 0; tc <= 16; ++tc)
    for (int t1 = 0; t1 < 4; ++t1) {
      if (T == 4) {
        // The chroma DC arrays end at TotalCoeff 4; reading on would leave them.
        if (tc <= 4)
          l.add(CT_DC_LEN[tc * 4 + t1], CT_DC_BITS[tc * 4 + t1], uint16_t(tc << 2 | t1));
      } else {
        l.add(CT_LEN[T][tc * 4 + t1], CT_BITS[T][tc * 4 + t1], uint16_t(tc << 2 | t1));
      }
    }
  return l;
}
// T is the row, so it stands for TotalCoeff T + 1.
template <int T>
constexpr code_list<16> total_zeros_list()
{
  code_list<16> l;
  for (int z = 0; z < 16; ++z)
    l.add(TZ_LEN[T][z], TZ_BITS[T][z], uint16_t(z));
  return l;
}
template <int T>
constexpr code_list<4> total_zeros_dc_list()
{
  code_list<4> l;
  for (int z = 0; z < 4; ++z)
    l.add(TZ_DC_LEN[T][z], TZ_DC_BITS[T][z], uint16_t(z));
  return l;
}
// T is the row: zerosLeft T + 1, and 6 also for anything larger.
template <int T>
constexpr code_list<15> run_before_list()
{
  code_list<15> l;
  for (int r = 0; r < 15; ++r)
    l.add(RB_LEN[T][r], RB_BITS[T][r], uint16_t(r));
  return l;
}
// Canonical Huffman codes from a count list (T.81 Annex C).
constexpr code_list<162> jpeg_list(const uint8_t *counts, const uint8_t *vals)
{
  code_list<162> l;
  // Codes of one length count upwards, and the next length continues from the doubled value. For
  // K5_BITS: no code of length 1, then 00 and 01, then 100, then 1010, 1011 and 1100. The fourth
  // symbol, 0x00, thus gets 1010.
  uint32_t code = 0;
  size_t k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < counts[len - 1]; ++i)
      l.add(uint8_t(len), uint16_t(code++), vals[k++]);
    code <<= 1;
  }
  return l;
}

CAVLC_VLC(ct0, coeff_token_list<0>(), 0);
CAVLC_VLC(ct1, coeff_token_list<1>(), 0);
CAVLC_VLC(ct2, coeff_token_list<2>(), 0);
CAVLC_VLC(ct3, coeff_token_list<3>(), 0);
CAVLC_VLC(ct4, coeff_token_list<4>(), 0);
CAVLC_VLC(tz0, total_zeros_list<0>(), 0);
CAVLC_VLC(tz1, total_zeros_list<1>(), 0);
CAVLC_VLC(tz2, total_zeros_list<2>(), 0);
CAVLC_VLC(tz3, total_zeros_list<3>(), 0);
CAVLC_VLC(tz4, total_zeros_list<4>(), 0);
CAVLC_VLC(tz5, total_zeros_list<5>(), 0);
CAVLC_VLC(tz6, total_zeros_list<6>(), 0);
CAVLC_VLC(tz7, total_zeros_list<7>(), 0);
CAVLC_VLC(tz8, total_zeros_list<8>(), 0);
CAVLC_VLC(tz9, total_zeros_list<9>(), 0);
CAVLC_VLC(tz10, total_zeros_list<10>(), 0);
CAVLC_VLC(tz11, total_zeros_list<11>(), 0);
CAVLC_VLC(tz12, total_zeros_list<12>(), 0);
CAVLC_VLC(tz13, total_zeros_list<13>(), 0);
CAVLC_VLC(tz14, total_zeros_list<14>(), 0);
CAVLC_VLC(tzd0, total_zeros_dc_list<0>(), 0);
CAVLC_VLC(tzd1, total_zeros_dc_list<1>(), 0);
CAVLC_VLC(tzd2, total_zeros_dc_list<2>(), 0);
CAVLC_VLC(rb0, run_before_list<0>(), 0);
CAVLC_VLC(rb1, run_before_list<1>(), 0);
CAVLC_VLC(rb2, run_before_list<2>(), 0);
CAVLC_VLC(rb3, run_before_list<3>(), 0);
CAVLC_VLC(rb4, run_before_list<4>(), 0);
CAVLC_VLC(rb5, run_before_list<5>(), 0);
CAVLC_VLC(rb6, run_before_list<6>(), 0);
// The JPEG codes are split by leading ones, because their long codes start with runs of ones; the
// H.264 lists above are split by leading zeros.
CAVLC_VLC(k5, jpeg_list(K5_BITS, K5_VALS), 1);
CAVLC_VLC(k6, jpeg_list(K6_BITS, K6_VALS), 1);

// Brings tables of different sizes to one descriptor type. The widths and offsets are copied, but
// entry and fast only point into t, so t must outlive the result: pass the static _tab objects,
// not a temporary.
template <typename T>
constexpr cavlc_vlc_t vlc_of(const T &t, uint8_t lead)
{
  cavlc_vlc_t v{};
  v.lead = lead;
  for (int k = 0; k < 17; ++k) {
    v.suffix[k] = t.suffix[k];
    v.offset[k] = t.offset[k];
  }
  v.entry = t.entry;
  v.fast = t.fast;
  v.full_len = t.full_len;
  v.full_entry = t.full_entry;
  return v;
}

}  // namespace

namespace {

// coded_block_pattern by codeNum for intra macroblocks: luma in the low four bits, chroma from bit
// 4 up. Both lists hold each of 0..47 once, which the inverse tables in make_tables depend on.
constexpr uint8_t CBP_INTRA[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
constexpr uint8_t CBP_INTER[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// Fills the encoder's code tables and the decoders' lookup tables from the same arrays, so the two
// directions cannot disagree. Later steps read earlier ones: run_before_left needs run_before,
// jpeg_value_run needs jpeg, and level_next needs level_code.
constexpr cavlc_tables_t make_tables()
{
  // Zeroes everything first: cells that are not set below read as no code, and several loops here
  // test for that.
  cavlc_tables_t t{};
  for (int tc = 0; tc <= 16; ++tc)
    for (int t1 = 0; t1 < 4; ++t1) {
      for (int n = 0; n < 4; ++n)
        t.coeff_token[n][tc][t1] = cavlc_code(CT_LEN[n][tc * 4 + t1], CT_BITS[n][tc * 4 + t1]);
      if (tc <= 4)
        t.coeff_token[4][tc][t1] = cavlc_code(CT_DC_LEN[tc * 4 + t1], CT_DC_BITS[tc * 4 + t1]);
    }
  for (int i = 0; i < 15; ++i)
    for (int z = 0; z < 16; ++z)
      t.total_zeros[i][z] = cavlc_code(TZ_LEN[i][z], TZ_BITS[i][z]);
  for (int i = 0; i < 3; ++i)
    for (int z = 0; z < 4; ++z)
      t.total_zeros_dc[i][z] = cavlc_code(TZ_DC_LEN[i][z], TZ_DC_BITS[i][z]);
  for (int i = 0; i < 7; ++i)
    for (int r = 0; r < 15; ++r)
      t.run_before[i][r] = cavlc_code(RB_LEN[i][r], RB_BITS[i][r]);
  // Indexed by zerosLeft itself, so the clamp to the last row is done once here: 10 uses row 6.
  // Index 0 stays empty, as no run is coded when no zeros are left.
  for (int z = 1; z < 16; ++z)
    for (int r = 0; r < 15; ++r)
      t.run_before_left[z][r] = t.run_before[(z < 7 ? z : 7) - 1][r];
  // Both neighbour counts run from -1, for no neighbour, to 16; adding 1 makes them indices.
  for (int l = -1; l <= 16; ++l)
    for (int u = -1; u <= 16; ++u)
      t.nc_table[l + 1][u + 1] = cavlc_nc_table_of(l, u);
  for (int z = 1; z < 16; ++z)
    for (int r = 0; r < 15; ++r) {
      int i = (z < 7 ? z : 7) - 1, len = RB_LEN[i][r];
      // Codes over 8 bits (runs 12 to 14 of the last row) do not fit the 8-bit window and leave 0.
      // Runs longer than zerosLeft are left out too; this matters from zerosLeft 7 on, where the
      // shared row lists more runs than are possible.
      if (!len || len > 8 || r > z)
        continue;
      // With zerosLeft 2, run 1 has the code 01: first is 64 and slots 64 to 127 get 0x21, length
      // 2 and run 1.
      uint32_t first = uint32_t(RB_BITS[i][r]) << (8 - len);
      for (uint32_t j = 0; j < (1u << (8 - len)); ++j)
        t.run_before_dec[z][first + j] = uint8_t(len << 4 | r);
    }
  // Decodes a level from the next 8 bits when its whole code fits. The value 0 is left out because
  // the prefix loop needs a 1 bit to stop at.
  for (uint32_t sl = 0; sl < 7; ++sl)
    for (uint32_t bits = 1; bits < 256; ++bits) {
      uint32_t prefix = 0;
      while (!(bits >> (7 - prefix) & 1))
        prefix += 1;
      uint32_t len = prefix + 1 + sl;
      if (len > 8)
        continue;
      // With suffixLength 1 and bits 01100000, prefix is 1, len 3 and the suffix bit 1, so code is
      // 3, mag 2 and the level -2. Even codes are positive, odd ones negative. At most 7 prefix
      // zeros fit, so the escape forms do not arise.
      uint32_t code = (prefix << sl) + ((bits >> (8 - len)) & ((1u << sl) - 1));
      uint32_t mag = (code >> 1) + 1;
      int32_t level = (code & 1) ? -int32_t(mag) : int32_t(mag);
      t.level_dec[sl << 8 | bits] = uint32_t(uint16_t(cavlc_level_index(level))) << 16 |
                                    cavlc_next_suffix_length(sl, mag) << 8 | len;
    }
  // The signs come first bit first from the top of a 3-bit window, and a 1 means -1. For two ones
  // and bits 010 the levels are +1 and -1; the lowest bit is then ignored, so both its values give
  // the same row.
  for (uint32_t t1 = 1; t1 < 4; ++t1)
    for (uint32_t bits = 0; bits < 8; ++bits)
      for (uint32_t i = 0; i < t1; ++i)
        t.trailing_ones[t1 << 3 | bits][i] = cavlc_level_index((bits >> (2 - i) & 1) ? -1 : 1);
  for (int i = 0; i < 15; ++i)
    for (int z = 0; z < 16; ++z) {
      uint32_t len = TZ_LEN[i][z];
      // A 9-bit window holds the longest code, so every total_zeros code is found in one lookup.
      // The test of len keeps absent codes from filling the table. One coefficient with no zeros
      // has the code 1 and fills slots 256 to 511 with 0x10.
      for (uint32_t j = 0; len && j < (1u << (9 - len)); ++j)
        t.total_zeros_dec[i][(uint32_t(TZ_BITS[i][z]) << (9 - len)) + j] = uint8_t(len << 4 | uint32_t(z));
    }
  for (int i = 0; i < 3; ++i)
    for (int z = 0; z < 4; ++z) {
      uint32_t len = TZ_DC_LEN[i][z];
      for (uint32_t j = 0; len && j < (1u << (3 - len)); ++j)
        t.total_zeros_dc_dec[i][(uint32_t(TZ_DC_BITS[i][z]) << (3 - len)) + j] = uint8_t(len << 4 |
                                                                                         uint32_t(z));
    }
  for (int i = 0; i < 48; ++i) {
    t.cbp_intra[i] = CBP_INTRA[i];
    t.cbp_inter[i] = CBP_INTER[i];
    // The inverse mapping, from pattern to codeNum.
    t.cbp_code_intra[CBP_INTRA[i]] = uint8_t(i);
    t.cbp_code_inter[CBP_INTER[i]] = uint8_t(i);
  }
  const code_list<162> k5 = jpeg_list(K5_BITS, K5_VALS), k6 = jpeg_list(K6_BITS, K6_VALS);
  for (size_t i = 0; i < k5.n; ++i)
    t.jpeg[0][k5.c[i].value] = cavlc_code(k5.c[i].len, k5.c[i].bits);
  for (size_t i = 0; i < k6.n; ++i)
    t.jpeg[1][k6.c[i].value] = cavlc_code(k6.c[i].len, k6.c[i].bits);
  const code_list<162> *lists[2] = {&k5, &k6};
  for (int k = 0; k < 2; ++k)
    for (size_t i = 0; i < lists[k]->n; ++i) {
      const code_t &c = lists[k]->c[i];
      if (c.len > int(CAVLC_JPEG_FAST_BITS))
        continue;
      uint32_t first = uint32_t(c.bits) << (CAVLC_JPEG_FAST_BITS - uint32_t(c.len));
      for (uint32_t j = 0; j < (1u << (CAVLC_JPEG_FAST_BITS - uint32_t(c.len))); ++j)
        t.jpeg_fast[k][first + j] = uint16_t(c.len << 8 | c.value);
    }
  for (int k = 0; k < 2; ++k)
    for (size_t i = 0; i < lists[k]->n; ++i) {
      // Looks up a code and its value bits together. Symbols that do not fit the window stay 0, as
      // do those of size 0 other than CAVLC_JPEG_EOB, such as the sixteen-zero symbol.
      const code_t &c = lists[k]->c[i];
      uint32_t run = c.value >> 4, size = c.value & 15, len = uint32_t(c.len) + size;
      if (len > CAVLC_JPEG_SYM_BITS || (size == 0 && c.value != CAVLC_JPEG_EOB))
        continue;
      for (uint32_t vb = 0; vb < (1u << size); ++vb) {
        int32_t v = size ? cavlc_jpeg_value(vb, size) : 0;
        uint32_t first = (uint32_t(c.bits) << size | vb) << (CAVLC_JPEG_SYM_BITS - len);
        uint32_t e = len | (size ? 0 : CAVLC_SYM_END);
        // The value is folded to an index from bit 16 up: 1, -1, 2, -2 become 0, 1, 2, 3. The run
        // is stored plus one, the step to the coefficient's own position.
        if (size)
          e |= uint32_t(v < 0 ? -2 * v - 1 : 2 * v - 2) << 16 | CAVLC_SYM_COEF |
               (size == 1 ? CAVLC_SYM_ONE : 0) | (run + 1) << 5;
        for (uint32_t j = 0; j < (1u << (CAVLC_JPEG_SYM_BITS - len)); ++j)
          t.jpeg_sym[k][first + j] = e;
      }
    }
  for (int k = 0; k < 2; ++k)
    for (uint32_t run = 0; run < 16; ++run)
      for (int32_t v = -16; v <= 16; ++v) {
        // size is the number of bits in the magnitude. It is 0 for value 0, which has no code and
        // is passed over.
        uint32_t m = uint32_t(v < 0 ? -v : v), size = 0;
        while (m >> size)
          size += 1;
        uint32_t c = size ? t.jpeg[k][run << 4 | size] : 0;
        if (!c)
          continue;
        // JPEG sends a negative value as value - 1 in size bits: -3 has size 2, and -4 cut to two
        // bits is 00. After the luminance code 01 for run 0, size 2, the entry is length 4 and
        // bits 0100. At most 16 + 5 bits are needed, so they stay below the length in the top
        // byte.
        uint32_t vb = v > 0 ? uint32_t(v) : uint32_t(v - 1) & ((1u << size) - 1);
        t.jpeg_value_run[k][uint32_t(cavlc_level_index(v)) + run] = ((c >> 16) + size) << 24 |
                                                                    (c & 0xffffu) << size | vb;
      }
  for (uint32_t code = 0; code < 32; ++code) {
    // Without a suffix, codes 0 to 13 are that many zeros and a 1. Codes 14 to 29 share prefix 14
    // with a 4-bit suffix, 19 bits in all: code 20 is 14 zeros, 1, 0110. Codes 30 and 31 stay 0
    // here.
    if (code < 14)
      t.level_code[0][code] = (code + 1) << 24 | 1;
    else if (code < 30)
      t.level_code[0][code] = 19u << 24 | 16 | (code - 14);
    for (uint32_t sl = 1; sl < 7; ++sl)
      if ((code >> sl) < 15)
        t.level_code[sl][code] = ((code >> sl) + 1 + sl) << 24 | 1u << sl | (code & ((1u << sl) - 1));
    // The suffixLength after a level of this code (clause 9.2.2.1).
    uint32_t mag = (code >> 1) + 1;
    for (uint32_t sl = 0; sl < 7; ++sl) {
      uint32_t c = t.level_code[sl][code];
      if (!c)
        continue;
      uint32_t next = cavlc_next_suffix_length(sl, mag);
      // Repacks the code with the next suffixLength in the top byte. The code length moves to bits
      // 19 to 23, where its maximum of 19 fits; the code's value is small enough to stay below it.
      t.level_next[sl << 5 | code] = next << 24 | (c >> 24) << 19 | (c & 0xffffffu);
    }
  }
  // The _tab objects are static, so the pointers taken here stay valid in the finished table.
  t.coeff_token_vlc[0] = vlc_of(ct0_tab, 0);
  t.coeff_token_vlc[1] = vlc_of(ct1_tab, 0);
  t.coeff_token_vlc[2] = vlc_of(ct2_tab, 0);
  t.coeff_token_vlc[3] = vlc_of(ct3_tab, 0);
  t.coeff_token_vlc[4] = vlc_of(ct4_tab, 0);
  // The index is TotalCoeff - 1, as in TZ_LEN.
  t.total_zeros_vlc[0] = vlc_of(tz0_tab, 0);
  t.total_zeros_vlc[1] = vlc_of(tz1_tab, 0);
  t.total_zeros_vlc[2] = vlc_of(tz2_tab, 0);
  t.total_zeros_vlc[3] = vlc_of(tz3_tab, 0);
  t.total_zeros_vlc[4] = vlc_of(tz4_tab, 0);
  t.total_zeros_vlc[5] = vlc_of(tz5_tab, 0);
  t.total_zeros_vlc[6] = vlc_of(tz6_tab, 0);
  t.total_zeros_vlc[7] = vlc_of(tz7_tab, 0);
  t.total_zeros_vlc[8] = vlc_of(tz8_tab, 0);
  t.total_zeros_vlc[9] = vlc_of(tz9_tab, 0);
  t.total_zeros_vlc[10] = vlc_of(tz10_tab, 0);
  t.total_zeros_vlc[11] = vlc_of(tz11_tab, 0);
  t.total_zeros_vlc[12] = vlc_of(tz12_tab, 0);
  t.total_zeros_vlc[13] = vlc_of(tz13_tab, 0);
  t.total_zeros_vlc[14] = vlc_of(tz14_tab, 0);
  t.total_zeros_dc_vlc[0] = vlc_of(tzd0_tab, 0);
  t.total_zeros_dc_vlc[1] = vlc_of(tzd1_tab, 0);
  t.total_zeros_dc_vlc[2] = vlc_of(tzd2_tab, 0);
  // The index is zerosLeft - 1, at most 6.
  t.run_before_vlc[0] = vlc_of(rb0_tab, 0);
  t.run_before_vlc[1] = vlc_of(rb1_tab, 0);
  t.run_before_vlc[2] = vlc_of(rb2_tab, 0);
  t.run_before_vlc[3] = vlc_of(rb3_tab, 0);
  t.run_before_vlc[4] = vlc_of(rb4_tab, 0);
  t.run_before_vlc[5] = vlc_of(rb5_tab, 0);
  t.run_before_vlc[6] = vlc_of(rb6_tab, 0);
  t.jpeg_vlc[0] = vlc_of(k5_tab, 1);
  t.jpeg_vlc[1] = vlc_of(k6_tab, 1);
  // Maps a 4x4 block's coding order, 8x8 block by 8x8 block, to row << 2 | column. Block 13 has b8
  // 3 and s 1, so column 3, row 2 and position 11.
  for (int b = 0; b < 16; ++b) {
    int b8 = b >> 2, s = b & 3;
    int col = (b8 & 1) * 2 + (s & 1), row = (b8 >> 1) * 2 + (s >> 1);
    t.blk_pos[b] = uint8_t(row << 2 | col);
  }
  return t;
}

}  // namespace

// Being constexpr, the table is computed by the compiler and costs no start-up work. An index
// outside an array or an invalid shift in make_tables stops the build instead of giving a wrong
// table.
constexpr cavlc_tables_t cavlc_tab = make_tables();
