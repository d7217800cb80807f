// The reader's state shared by its start-up, reads and file-system
// operations.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

namespace romfs {

struct node {
  node *parent;
  node *child;    // first child
  node *next;     // next sibling
  uint32_t kind;  // 0 directory, 1 file
  const char *name;
  int32_t index;  // entry number, -1 for directories
};

struct entry {
  char name[117];  // NUL-terminated copy (a name may fill all 116 bytes)
  uint32_t offset;
  uint32_t size;
};

struct state {
  uint32_t media;  // 0 NAND, 2 sector media
  uint32_t first_block, blocks, pages_per_block, page_size, block_size;
  uint32_t bad[128];
  uint32_t bad_count;
  bool bad_overflow;  // more than the list holds: every block is tested
  uint8_t *header;    // the directory as read
  void *header_raw;
  entry *entries;
  void *entries_raw;
  uint32_t count;
  node *nodes;
  void *nodes_raw;
  uint8_t *page;  // one page for partial reads
  void *page_raw;
  ID mtx;
  int initialised;
};

extern state st;

// The root of the tree.
node *root();
// Entry index of an exact name, or -1.
int lookup(const char *name);
// len bytes of the partition from pos: 0 or -1.
int read_blocks(uint32_t pos, void *buf, uint32_t len);

}  // namespace romfs
