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
// Page-0 tag of a relative block: 0, or the NAND code.
int read_tag(nftl_core_t &c, uint32_t block, nftl_tags::tag *t);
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
