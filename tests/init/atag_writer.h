// Builds ATAG lists in DRAM for the start-up tests.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "comsvc/bootopt/boot_opts.h"

class atag_writer {
public:
  explicit atag_writer(uint32_t addr) : base_(addr), at_(addr) {}

  uint32_t base() const { return base_; }

  atag_writer &tag(uint32_t size, uint32_t code, std::vector<uint32_t> data = {})
  {
    word(size);
    word(code);
    for (uint32_t w : data)
      word(w);
    return *this;
  }
  atag_writer &core() { return tag(5, ATAG_CORE, {1, 4096, 0}); }
  atag_writer &mem() { return tag(4, ATAG_MEM, {0x08000000u, 0xc0000000u}); }
  atag_writer &none() { return tag(0, ATAG_NONE); }
  // The boot loader's form: size = text length + 3, the text behind the
  // header, padded with zeros to a word.
  atag_writer &cmdline(const std::string &text) { return cmdline_sized(text, uint32_t(text.size()) + 3); }
  atag_writer &cmdline_sized(const std::string &text, uint32_t size)
  {
    word(size);
    word(ATAG_CMDLINE);
    uint32_t len = uint32_t(text.size());
    memset(ptr(at_), 0, (len + 4) & ~3u);
    memcpy(ptr(at_), text.data(), len);
    at_ += (len + 4) & ~3u;
    return *this;
  }
  // Writes one word at the current position.
  atag_writer &word(uint32_t w)
  {
    memcpy(ptr(at_), &w, 4);
    at_ += 4;
    return *this;
  }

private:
  static void *ptr(uint32_t a) { return reinterpret_cast<void *>(uintptr_t(a)); }
  uint32_t base_;
  uint32_t at_;
};
