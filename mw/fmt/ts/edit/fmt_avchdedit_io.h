// The AVCHD editor's file access: source packets of a clip read 32 at a
// time, and the files it writes (copies of clip bytes, null packets).
#pragma once

#include <stdint.h>

#include "fio/ff/ff.h"
#include "mw/fmt/ts/fmt_ts_layout.h"

#define AVCHDEDIT_READ_PACKETS 32u

struct avchdedit_reader {
  ff_file_t *f = nullptr;
  uint32_t first = 0, count = 0, packets = 0;
  uint8_t buf[AVCHDEDIT_READ_PACKETS * TS_SOURCE_PACKET_SIZE] = {};
  bool open(const uint16_t *name, uint32_t size);
  void close();
  // Packet i (its arrival header first), or null past the end, on a read
  // failure or on a lost sync byte ("Not SYNC byte!").
  const uint8_t *at(uint32_t i);
};

struct avchdedit_out {
  ff_file_t *f = nullptr;
  bool ok = true;
  // A new file ("w"), or an existing one to write at its end (append).
  bool open(const uint16_t *name, bool append = false);
  void put(const void *b, uint32_t n);
  // Bytes [from, to) of another file.
  void copy(const uint16_t *src, uint32_t from, uint32_t to);
  // Null packets whose arrival words follow last one period apart.
  void nulls(uint32_t count, uint32_t last, uint32_t period);
  // Synced and closed: every write done.
  bool close();
};
