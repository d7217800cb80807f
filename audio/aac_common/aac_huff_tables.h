// Code words and lengths of the AAC spectral Huffman codebooks 1-11 and of
// the scale-factor codebook: one home for the encoder and the decoder.
#pragma once

#include <cstdint>

// One spectral codebook. A tuple of `dim` values (4 or 2) has the index
//   signed books:   sum of (v + lav) * (2 lav + 1)^(dim-1-i)
//   unsigned books: sum of |v| * (lav + 1)^(dim-1-i), sign bits follow the code
// (codebook 11: lav 16, magnitudes of 16 and more are escaped).
struct aac_huff_book_t {
  const uint16_t *code;
  const uint8_t *len;
  uint16_t entries;
  uint8_t dim;
  uint8_t is_signed;
  uint8_t lav;
  uint8_t pad;
};

// Indexed by codebook number; entry 0 is empty.
extern const aac_huff_book_t aac_huff_books[12];

// Scale-factor codebook: index = difference + 60 (121 entries).
extern const uint32_t aac_huff_code_sf[121];
extern const uint8_t aac_huff_len_sf[121];
