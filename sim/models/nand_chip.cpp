// NAND chip model over an image file.
#include "sim/models/nand_chip.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

// Models a flash chip whose pages live in an image file, main bytes followed by spare bytes.
// Reads, programs and erases share one block-sized buffer per chip, so calls on the same chip must
// not overlap. A program loads the old page, ANDs in the new bytes and stores the result;
// copy-back ends in a program and so meets the same write-protect, fault and power-cut checks.
// Injected failures, counters and the cut state last until the chip is closed, while bad-block
// markers and flipped bits go into the image.
const nand_chip_geom_t nand_chip_board_geom = {{0x20, 0x75, 0x00, 0x00}, 512, 16, 32, 2048, 1, 0x400};

struct nand_chip {
  nand_chip_geom_t g;
  int fd;
  uint32_t psize;  // page + spare
  bool wp;
  std::set<uint32_t> fail_prog, fail_erase;
  // Scratch space for one whole block with its spares. Page operations use only the first psize
  // bytes, and nothing in it is kept between calls.
  std::vector<uint8_t> buf;
  uint32_t cut_in;  // programs and erases left before the cut; 0 none pending
  uint32_t cut_seed;
  bool dead;  // the cut has happened
  uint64_t programs, erases;
};

namespace {

uint64_t total_pages(const nand_chip *c)
{
  return uint64_t(c->g.pages_per_block) * c->g.blocks_per_bank * c->g.banks;
}

off64_t at(const nand_chip *c, uint32_t page) { return off64_t(page) * c->psize; }

int load(nand_chip *c, uint32_t page, uint8_t *dst, uint32_t n)
{
  // A short read counts as a failure, so callers never go on with a partly loaded page.
  return pread64(c->fd, dst, n, at(c, page)) == ssize_t(n) ? 0 : -1;
}

int store(nand_chip *c, uint32_t page, const uint8_t *src, uint32_t n)
{
  return pwrite64(c->fd, src, n, at(c, page)) == ssize_t(n) ? 0 : -1;
}

uint32_t block_of(const nand_chip *c, uint32_t page) { return page / c->g.pages_per_block; }

uint32_t next_random(uint32_t &s)
{
  // A linear congruential step; the low bits of such a generator repeat quickly, so the result
  // drops eight of them. The state advances in place, which makes a given seed reproduce the same
  // cut.
  s = s * 1103515245u + 12345u;
  return s >> 8;
}

// Counts one program or erase against a pending cut: true when this one is
// the one interrupted.
bool cut_now(nand_chip *c)
{
  if (!c->cut_in)
    return false;
  // With cut_in at 3, two operations pass and the third is the one interrupted.
  if (--c->cut_in)
    return false;
  c->dead = true;
  return true;
}

}  // namespace

extern "C" {

nand_chip_t *nand_chip_open(const char *path, const nand_chip_geom_t *g, int create)
{
  if (!path || !g || !g->page || !g->pages_per_block || !g->blocks_per_bank || !g->banks)
    return nullptr;
  nand_chip *c = new nand_chip();
  c->g = *g;
  c->psize = g->page + g->spare;
  c->wp = false;
  c->buf.resize(size_t(c->psize) * g->pages_per_block);
  // The board's chip needs 65536 pages of 528 bytes, 34603008 bytes in all.
  uint64_t size = total_pages(c) * c->psize;
  c->fd = open(path, O_RDWR | O_LARGEFILE | (create ? O_CREAT : 0), 0644);
  struct stat64 st;
  if (c->fd < 0 || fstat64(c->fd, &st) != 0) {
    fprintf(stderr, "nand: cannot open %s: %s\n", path, strerror(errno));
    if (c->fd >= 0)
      close(c->fd);
    delete c;
    return nullptr;
  }
  if (st.st_size == 0 && create) {
    std::vector<uint8_t> ff(c->buf.size(), 0xff);
    uint32_t blocks = g->blocks_per_bank * g->banks;
    for (uint32_t b = 0; b < blocks; b++)
      if (store(c, b * g->pages_per_block, ff.data(), uint32_t(ff.size())) != 0)
        break;
    // The size is read again after filling, so a fill that stopped early fails the check below.
    fstat64(c->fd, &st);
  }
  if (uint64_t(st.st_size) != size) {
    fprintf(stderr, "nand: %s holds %lld bytes, the chip needs %llu\n", path, (long long)st.st_size,
            (unsigned long long)size);
    close(c->fd);
    delete c;
    return nullptr;
  }
  return c;
}

void nand_chip_close(nand_chip_t *c)
{
  if (!c)
    return;
  fsync(c->fd);
  close(c->fd);
  delete c;
}

const nand_chip_geom_t *nand_chip_geom(const nand_chip_t *c) { return &c->g; }

uint32_t nand_chip_total_blocks(const nand_chip_t *c) { return c->g.blocks_per_bank * c->g.banks; }

int nand_chip_read(nand_chip_t *c, uint32_t page, uint8_t *main_buf, uint8_t *spare_buf)
{
  if (!c || page >= total_pages(c))
    return -1;
  uint8_t *p = c->buf.data();
  if (load(c, page, p, c->psize) != 0)
    return -1;
  if (main_buf)
    memcpy(main_buf, p, c->g.page);
  if (spare_buf)
    memcpy(spare_buf, p + c->g.page, c->g.spare);
  return 0;
}

int nand_chip_program(nand_chip_t *c, uint32_t page, const uint8_t *main_buf, const uint8_t *spare_buf)
{
  // Refusals come before the cut is counted, so a refused program neither uses up a pending cut
  // nor adds to the program count.
  if (!c || page >= total_pages(c) || c->wp || c->dead || (main_buf && c->fail_prog.count(page)))
    return -1;
  uint8_t *p = c->buf.data();
  if (load(c, page, p, c->psize) != 0)
    return -1;
  // A cut program changes a random prefix of the bytes it was given.
  uint32_t given = (main_buf ? c->g.page : 0) + (spare_buf ? c->g.spare : 0);
  bool cut = cut_now(c);
  // A cut leaves at least one byte undone. With 528 bytes given and 520 drawn, all 512 main bytes
  // and the first 8 spare bytes change. Testing given avoids a modulo by zero when both parts are
  // NULL.
  uint32_t done = cut && given ? next_random(c->cut_seed) % given : given;
  uint32_t main_done = main_buf ? (done < c->g.page ? done : c->g.page) : 0;
  for (uint32_t i = 0; i < main_done; i++)
    p[i] &= main_buf[i];
  for (uint32_t i = 0; spare_buf && i < c->g.spare && main_done + i < done; i++)
    p[c->g.page + i] &= spare_buf[i];
  // The page is stored even when cut, so the partial result is in the image although the call
  // returns -1.
  int rc = store(c, page, p, c->psize);
  c->programs++;
  return cut ? -1 : rc;
}

int nand_chip_erase(nand_chip_t *c, uint32_t block)
{
  if (!c || block >= nand_chip_total_blocks(c) || c->wp || c->dead || c->fail_erase.count(block))
    return -1;
  c->erases++;
  memset(c->buf.data(), 0xff, c->buf.size());
  if (cut_now(c)) {
    // Some pages erased, the others as they were.
    for (uint32_t i = 0; i < c->g.pages_per_block; i++)
      if (next_random(c->cut_seed) & 1)
        (void)store(c, block * c->g.pages_per_block + i, c->buf.data(), c->psize);
    return -1;
  }
  return store(c, block * c->g.pages_per_block, c->buf.data(), uint32_t(c->buf.size()));
}

int nand_chip_copyback(nand_chip_t *c, uint32_t src_page, uint32_t dst_page)
{
  if (!c || src_page >= total_pages(c) || dst_page >= total_pages(c))
    return -1;
  uint32_t sb = block_of(c, src_page), db = block_of(c, dst_page);
  uint32_t per_bank = c->g.blocks_per_bank;
  // The mask is applied to the block number: with the board's 0x400, blocks 5 and 1023 share a
  // plane, while 5 and 1029 do not.
  if (sb / per_bank != db / per_bank || (sb & c->g.plane_mask) != (db & c->g.plane_mask))
    return -1;
  // The source needs its own buffer, because nand_chip_program loads the destination page into the
  // shared one.
  std::vector<uint8_t> page(c->psize);
  if (load(c, src_page, page.data(), c->psize) != 0)
    return -1;
  return nand_chip_program(c, dst_page, page.data(), page.data() + c->g.page);
}

void nand_chip_set_write_protect(nand_chip_t *c, int on)
{
  if (c)
    c->wp = on != 0;
}

int nand_chip_mark_factory_bad(nand_chip_t *c, uint32_t block)
{
  if (!c || block >= nand_chip_total_blocks(c))
    return -1;
  // The maker's marker: byte 5 of a 16-byte spare, byte 0 of a larger one.
  std::vector<uint8_t> spare(c->g.spare, 0xff);
  spare[c->g.spare == 16 ? 5 : 0] = 0x00;
  // Write protect is lifted for the markers and then restored. They are still ordinary programs,
  // so they add to the count and can trigger a pending cut.
  bool wp = c->wp;
  c->wp = false;
  int rc = 0;
  for (uint32_t p = 0; p < 2; p++)
    rc |= nand_chip_program(c, block * c->g.pages_per_block + p, nullptr, spare.data());
  c->wp = wp;
  return rc ? -1 : 0;
}

void nand_chip_fail_program(nand_chip_t *c, uint32_t page, int on)
{
  if (on)
    c->fail_prog.insert(page);
  else
    c->fail_prog.erase(page);
}

void nand_chip_fail_erase(nand_chip_t *c, uint32_t block, int on)
{
  if (on)
    c->fail_erase.insert(block);
  else
    c->fail_erase.erase(block);
}

int nand_chip_flip_bit(nand_chip_t *c, uint32_t page, uint32_t offset, int bit)
{
  if (!c || page >= total_pages(c) || offset >= c->psize || bit < 0 || bit > 7)
    return -1;
  uint8_t *p = c->buf.data();
  if (load(c, page, p, c->psize) != 0)
    return -1;
  // XOR can turn a 0 back into a 1, which a program cannot. The flip also bypasses write protect,
  // the cut state and the counters.
  p[offset] ^= uint8_t(1u << bit);
  return store(c, page, p, c->psize);
}

void nand_chip_cut_after(nand_chip_t *c, uint32_t n, uint32_t seed)
{
  if (!c)
    return;
  c->cut_in = n;
  c->cut_seed = seed;
}

int nand_chip_cut_done(const nand_chip_t *c) { return c && c->dead ? 1 : 0; }
uint64_t nand_chip_programs(const nand_chip_t *c) { return c ? c->programs : 0; }
uint64_t nand_chip_erases(const nand_chip_t *c) { return c ? c->erases : 0; }

void nand_chip_clear_faults(nand_chip_t *c)
{
  // Only the injected program and erase failures go; a pending or completed cut, stored markers
  // and flipped bits stay.
  c->fail_prog.clear();
  c->fail_erase.clear();
}

}  // extern "C"
