// Helpers shared by the NFTL's start-up and its transfers.
#pragma once

#include "fio/nand/flpart.h"
#include "fio/nftl/nftl.h"
#include "fio/nftl/nftl_tags.h"

namespace nftl_in {

const char *name(const nftl_core_t &c);
bool listed(const nftl_core_t &c, uint32_t block);
// Adds a block to the bad-block list (a full list prints and leaves it out).
void list_bad(nftl_core_t &c, uint32_t block);
// The tag of a relative block: 0, or the NAND code.
int read_tag(nftl_core_t &c, uint32_t block, nftl_tags::tag *t);
// Programs a spare image of the tag's pages (nftl_tags::put_*).
int prog_tag(nftl_core_t &c, uint32_t block, const uint8_t *spares);
// Sector k of a relative block (k counts over the block's pages).
int read_sector(nftl_core_t &c, uint32_t block, uint32_t k, uint8_t *buf, int area);
int write_sectors(nftl_core_t &c, uint32_t block, uint32_t first, uint32_t n, const uint8_t *buf);
inline uint32_t sectors_per_page(const nftl_core_t &c) { return c.layout == 2 ? 4 : 1; }
// Whether two relative blocks lie in one plane, where copy-back can move pages.
bool same_plane(const nftl_core_t &c, uint32_t a, uint32_t b);
// Erases a relative block; a failure lists the block and counts it.
int erase(nftl_core_t &c, uint32_t block);
// Whether a relative block was erased since the mount.
inline bool is_fresh(const nftl_core_t &c, uint32_t b) { return c.fresh[b >> 3] & (1u << (b & 7)); }
inline void set_fresh(nftl_core_t &c, uint32_t b, bool on)
{
  if (on)
    c.fresh[b >> 3] |= uint8_t(1u << (b & 7));
  else
    c.fresh[b >> 3] &= uint8_t(~(1u << (b & 7)));
}
int zone_of_logical(const nftl_core_t &c, uint32_t logical);
// Table area (nftl_chunk.cpp).
int load_tables(nftl_core_t &c, const nftl_geom_t &g);
int validate_next(nftl_core_t &c);
int restart_area(nftl_core_t &c);

}  // namespace nftl_in
