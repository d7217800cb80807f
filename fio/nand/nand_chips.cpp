// The table of known NAND chips. Timing values (ns, in packing order) are
// those of each family; the derived words follow from the geometry.
#include <stddef.h>

#include <array>

#include "fio/nand/nand.h"

namespace {

using timing = std::array<uint32_t, NAND_TIMINGS>;

// 512-byte-page parts (the board's ST256W3A and its relatives).
constexpr timing T_SMALL = {0,  0,  0,   20, 10, 10, 10, 10, 25, 15, 100, 20,
                            25, 15, 100, 15, 35, 10, 60, 0,  25, 30, 10};
// 512-byte-page parts of the TC58DVM family.
constexpr timing T_TOSHIBA_512 = {0,  0,  0,   20,  10, 10, 10, 10, 25,  15, 200, 20,
                                  35, 15, 200, 100, 35, 10, 30, 0,  100, 30, 50};
// 2048-byte-page single-die parts.
constexpr timing T_LARGE = {15, 15, 20,  15, 5,  5,  5,  5, 15, 10, 100, 20,
                            15, 10, 100, 10, 30, 10, 60, 0, 25, 30, 10};
// Parts that exist with 1, 2 or 4 dies.
constexpr timing T_MULTI_DIE = {25, 25, 35,  20, 10, 10, 10, 10, 25, 15,  100, 20,
                                25, 15, 100, 70, 30, 10, 60, 0,  25, 100, 10};
// MT29F parts.
constexpr timing T_MICRON = {25, 25, 35,  20, 10, 10, 10, 10, 25, 15, 150, 20,
                             25, 15, 100, 45, 30, 10, 80, 0,  20, 30, 10};

// Builds one chip record at compile time and derives the totals from the geometry, so a row cannot
// contradict itself there. Most arguments are plain uint32_t, so two swapped values still compile;
// check the order when adding a row. A zero bpp or bpz stops the build, because a division by zero
// is not a constant expression.
constexpr nand_chip_t row(const char *name, std::array<uint32_t, 4> id, uint32_t banks, uint32_t ctrl,
                          uint32_t option, uint32_t page, uint32_t spare, uint32_t ppb, uint32_t bpp,
                          uint32_t bpz, uint32_t bpc, uint32_t mask, uint32_t copyback, uint32_t col,
                          uint32_t rowc, uint32_t param, uint32_t mb, const timing &t)
{
  nand_chip_t c{};
  // Only the pointer is stored, so the name must outlive the table, as a string literal does.
  c.name = name;
  c.one = 1;
  c.banks = banks;
  c.ctrl = ctrl;
  c.option = option;
  for (int i = 0; i < 4; i++)
    c.id[i] = id[size_t(i)];
  c.main_size = page;
  c.spare_size = spare;
  c.page_total = page + spare;
  c.pages_per_block = ppb;
  c.blocks_per_plane = bpp;
  c.blocks_per_zone = bpz;
  c.blocks_per_chip = bpc;
  c.planes_per_chip = bpc / bpp;
  // From here on the totals count all banks, while blocks_per_chip and planes_per_chip describe a
  // single one.
  c.total_blocks = bpc * banks;
  c.total_zones = c.total_blocks / bpz;
  c.total_planes = c.total_blocks / bpp;
  c.plane_mask = mask;
  c.copyback = copyback;
  c.col_cycles = col;
  // Two 8-bit cycles address 65536 pages. A chip of 2048 blocks with 32 pages just fits, while
  // 2048 blocks with 64 pages need a third cycle.
  c.row_cycles = rowc;
  c.param = param;
  c.bus_width = 8;
  // Entered by hand, not derived, so it must be kept in step with the geometry and the banks: 2048
  // bytes x 64 pages x 4096 blocks x 2 banks are 1024 MB.
  c.capacity_mb = mb;
  c.media_bus_width = 8;
  c.dies = banks;
  // A timing set with too few initialisers still compiles and ends in zeros, so count the values
  // when adding one.
  for (int i = 0; i < NAND_TIMINGS; i++)
    c.t[i] = t[size_t(i)];
  return c;
}

constexpr nand_chip_t r0 = row("RENSAS HN29V1G91T_256MB_PG2K", {0x07, 0x9d, 0x00, 0x00}, 1, 0x2e00140, 1,
                               2048, 64, 64, 8192, 1024, 32768, 0x3, 0, 2, 2, 4, 256, T_LARGE);
// Shares maker and device bytes with r10; the third ID byte, 0x80 here and 0x00 there, tells them
// apart, and the plane masks differ.
constexpr nand_chip_t r1 = row("HYNIX HY27UF081G2A_128MB_PG2K", {0xad, 0xf1, 0x80, 0x1d}, 1, 0x2e00140, 0,
                               2048, 64, 64, 1024, 1024, 1024, 0x400, 2, 2, 2, 4, 128, T_LARGE);
constexpr nand_chip_t r2 = row("HYNIX HY27UF082G2B_256MB_PG2K", {0xad, 0xda, 0x10, 0x95}, 1, 0x3e00150, 0,
                               2048, 64, 64, 1024, 1024, 2048, 0x1, 1, 2, 3, 4, 256, T_LARGE);
constexpr nand_chip_t r3 = row("HYNIX HY27UF084G2M_512MB_PG2K", {0xad, 0xdc, 0x80, 0x95}, 1, 0x3e00160, 0,
                               2048, 64, 64, 2048, 1024, 4096, 0x800, 2, 2, 3, 4, 512, T_LARGE);
constexpr nand_chip_t r4 = row("HYNIX HY27US08121M_64MB_PG512", {0xad, 0x76, 0x00, 0x00}, 1, 0x1200130, 0,
                               512, 16, 32, 2048, 1024, 4096, 0x800, 2, 1, 3, 2, 64, T_SMALL);
// r5 repeats this ID and bank count and differs only in its name and copyback value, so the order
// of the two rows matters to a first-match search.
constexpr nand_chip_t r5 = row("HYNIX HY27US08121A_64MB_PG512", {0xad, 0x76, 0x00, 0x00}, 1, 0x1200130, 0,
                               512, 16, 32, 2048, 1024, 4096, 0x800, 1, 1, 3, 2, 64, T_SMALL);
constexpr nand_chip_t r6 = row("HYNIX HY27US08281A_16MB_PG512", {0xad, 0x73, 0x00, 0x00}, 1, 0x200110, 0, 512,
                               16, 32, 1024, 1024, 1024, 0x200, 2, 1, 2, 2, 16, T_SMALL);
constexpr nand_chip_t r7 = row("HYNIX HY27US08561A_32MB_PG512", {0xad, 0x75, 0x00, 0x00}, 1, 0x200120, 0, 512,
                               16, 32, 1024, 1024, 2048, 0x400, 2, 1, 2, 2, 32, T_SMALL);
// Equal to r7 in every word but the name.
constexpr nand_chip_t r8 = row("HYNIX HY27US08561M_32MB_PG512", {0xad, 0x75, 0x00, 0x00}, 1, 0x200120, 0, 512,
                               16, 32, 1024, 1024, 2048, 0x400, 2, 1, 2, 2, 32, T_SMALL);
// 8192 blocks in planes of 2048 give 4 planes; r22 reaches the same capacity with 8 planes of
// 1024.
constexpr nand_chip_t r9 = row("HYNIX HY27UA081G1M_128MB_PG512", {0xad, 0x79, 0x00, 0x00}, 1, 0x1200140, 0,
                               512, 16, 32, 2048, 1024, 8192, 0x1800, 2, 1, 3, 2, 128, T_SMALL);
constexpr nand_chip_t r10 = row("HYNIX HY27U1G8F2B_128MB_PG2K", {0xad, 0xf1, 0x00, 0x1d}, 1, 0x2e00140, 0,
                                2048, 64, 64, 1024, 1024, 1024, 0x200, 2, 2, 2, 4, 128, T_LARGE);
// r12 has the same maker and device bytes but forbids copy-back. By the lookup rule in nand.h, a
// chip matching neither row in full gets this one, because it comes first.
constexpr nand_chip_t r11 = row("SAMSUNG K9F1208_64MB_PG512", {0xec, 0x76, 0xa5, 0xc0}, 1, 0x1a00130, 0, 512,
                                16, 32, 1024, 1024, 4096, 0x3, 1, 1, 3, 4, 64, T_SMALL);
constexpr nand_chip_t r12 = row("SAMSUNG K9F1208X0C_64MB_PG512", {0xec, 0x76, 0x5a, 0x3f}, 1, 0x1a00130, 0,
                                512, 16, 32, 1024, 1024, 4096, 0x3, 0, 1, 3, 4, 64, T_SMALL);
constexpr nand_chip_t r13 = row("SAMSUNG K9F1G08_128MB_PG2K", {0xec, 0xf1, 0x00, 0x00}, 1, 0x2e00140, 0, 2048,
                                64, 64, 1024, 1024, 1024, 0x400, 2, 2, 2, 4, 128, T_LARGE);
constexpr nand_chip_t r14 = row("SAMSUNG K9F2808_16MB_PG512", {0xec, 0x73, 0x00, 0x00}, 1, 0x110, 0, 512, 16,
                                32, 1024, 1024, 1024, 0x0, 1, 1, 2, 2, 16, T_SMALL);
constexpr nand_chip_t r15 = row("SAMSUNG K9F2G08_256MB_PG2K", {0xec, 0xda, 0x00, 0x00}, 1, 0x3e00150, 0, 2048,
                                64, 64, 1024, 1024, 2048, 0x1, 1, 2, 3, 4, 256, T_LARGE);
constexpr nand_chip_t r16 = row("SAMSUNG K9F5608_32MB_PG512", {0xec, 0x75, 0x00, 0x00}, 1, 0x120, 0, 512, 16,
                                32, 1024, 1024, 2048, 0x1, 1, 1, 2, 2, 32, T_SMALL);
// The single-bank form of the ID that r20 lists with 2 banks.
constexpr nand_chip_t r17 = row("SAMSUNG K9K4G08_512MB_PG2K", {0xec, 0xdc, 0xc1, 0x15}, 1, 0x3e00160, 0, 2048,
                                64, 64, 2048, 1024, 4096, 0x800, 2, 2, 3, 4, 512, T_LARGE);
// The same four ID bytes appear in r21 with 2 banks and in r19 with 4, so only the bank count
// separates them. Under the rule in nand.h, a count with no row of its own, such as 3, falls back
// to this one-bank row.
constexpr nand_chip_t r18 = row("SAMSUNG K9K8G08_1GB_PG2K", {0xec, 0xd3, 0x51, 0x95}, 1, 0x3e00170, 0, 2048,
                                64, 64, 2048, 1024, 8192, 0x1001, 0, 2, 3, 4, 1024, T_MULTI_DIE);
// 8192 blocks on each of 4 banks make 32768 blocks, 32 zones and 16 planes.
constexpr nand_chip_t r19 = row("SAMSUNG K9NBG08_4GB_PG2K", {0xec, 0xd3, 0x51, 0x95}, 4, 0x3e00170, 0, 2048,
                                64, 64, 2048, 1024, 8192, 0x1001, 3, 2, 3, 4, 4096, T_MULTI_DIE);
// The block count is per bank, as in r17; the doubled capacity comes from banks = 2, which gives
// 8192 blocks in all.
constexpr nand_chip_t r20 = row("SAMSUNG K9W8G08_1GB_PG2K", {0xec, 0xdc, 0xc1, 0x15}, 2, 0x3e00160, 0, 2048,
                                64, 64, 2048, 1024, 4096, 0x800, 2, 2, 3, 4, 1024, T_MULTI_DIE);
constexpr nand_chip_t r21 = row("SAMSUNG K9WAG08_2GB_PG2K", {0xec, 0xd3, 0x51, 0x95}, 2, 0x3e00170, 0, 2048,
                                64, 64, 2048, 1024, 8192, 0x1001, 3, 2, 3, 4, 2048, T_MULTI_DIE);
constexpr nand_chip_t r22 = row("STMicroelectronics ST01GW3A_128MB_PG512", {0x20, 0x79, 0x00, 0x00}, 1,
                                0x1200140, 0, 512, 16, 32, 1024, 1024, 8192, 0x1801, 3, 1, 3, 2, 128,
                                T_SMALL);
constexpr nand_chip_t r23 = row("STMicroelectronics ST01GW3B_128MB_PG2K", {0x20, 0xf1, 0x00, 0x1d}, 1,
                                0x2e00140, 0, 2048, 64, 64, 1024, 1024, 1024, 0x200, 2, 2, 2, 4, 128,
                                T_LARGE);
// r35 has the same first two ID bytes with another plane mask and copyback mode. A match on those
// two bytes alone ends here, as this row is earlier.
constexpr nand_chip_t r24 = row("STMicroelectronics ST02GW3B2C_256MB_PG2K", {0x20, 0xda, 0x00, 0x00}, 1,
                                0x3e00150, 0, 2048, 64, 64, 1024, 1024, 2048, 0x400, 3, 2, 3, 4, 256,
                                T_LARGE);
constexpr nand_chip_t r25 = row("STMicroelectronics ST128W3A_16MB_PG512", {0x20, 0x73, 0x00, 0x00}, 1,
                                0x200110, 0, 512, 16, 32, 1024, 1024, 1024, 0x200, 2, 1, 2, 2, 16, T_SMALL);
constexpr nand_chip_t r26 = row("STMicroelectronics ST256W3A_32MB_PG512", {0x20, 0x75, 0x00, 0x00}, 1,
                                0x200120, 0, 512, 16, 32, 1024, 1024, 2048, 0x400, 2, 1, 2, 2, 32, T_SMALL);
constexpr nand_chip_t r27 = row("STMicroelectronics ST512W3A_64MB_PG512", {0x20, 0x76, 0x00, 0x00}, 1,
                                0x1200130, 0, 512, 16, 32, 1024, 1024, 4096, 0x801, 3, 1, 3, 2, 64, T_SMALL);
// The three rows with T_TOSHIBA_512 all carry copyback 0, which nand.h defines as never.
constexpr nand_chip_t r28 = row("TOSHIBA TC58DVM72A_16MB_PG512", {0x98, 0x73, 0x00, 0x00}, 1, 0x200110, 0,
                                512, 16, 32, 1024, 1024, 1024, 0x200, 0, 1, 2, 2, 16, T_TOSHIBA_512);
constexpr nand_chip_t r29 = row("TOSHIBA TC58DVM82A_32MB_PG512", {0x98, 0x75, 0x00, 0x00}, 1, 0x200120, 0,
                                512, 16, 32, 1024, 1024, 2048, 0x400, 0, 1, 2, 2, 32, T_TOSHIBA_512);
constexpr nand_chip_t r30 = row("TOSHIBA TC58DVM92A_64MB_PG512", {0x98, 0x76, 0x00, 0x00}, 1, 0x1200130, 0,
                                512, 16, 32, 1024, 1024, 4096, 0x800, 0, 1, 3, 2, 64, T_TOSHIBA_512);
constexpr nand_chip_t r31 = row("TOSHIBA TC58NVG0S3C_128MB_PG2K", {0x98, 0xf1, 0x90, 0x95}, 1, 0x2e00140, 0,
                                2048, 64, 64, 1024, 1024, 1024, 0x400, 0, 2, 2, 4, 128, T_LARGE);
// Same geometry as r31, but the device byte differs (0xd1, not 0xf1), so even a two-byte match
// keeps them apart.
constexpr nand_chip_t r32 = row("TOSHIBA TC58NVG0S3E_128MB_PG2K", {0x98, 0xd1, 0x90, 0x15}, 1, 0x2e00140, 0,
                                2048, 64, 64, 1024, 1024, 1024, 0x400, 0, 2, 2, 4, 128, T_LARGE);
// The one row with 2048 blocks per zone, so the whole chip is a single zone. The doubled zone size
// also doubles the table pages that nftl_plan_part counts per zone, from 1 to 2 with 2048-byte
// pages.
constexpr nand_chip_t r33 = row("Micron MT29F2G08", {0x2c, 0xda, 0x00, 0x00}, 1, 0x3000150, 0, 2048, 64, 64,
                                2048, 2048, 2048, 0x1, 0, 2, 3, 1, 256, T_MICRON);
// Two banks of 4096 blocks give 8192 blocks, 8 zones and 4 planes.
constexpr nand_chip_t r34 = row("Micron MT29F8G08DAA_1GB_PG2K", {0x2c, 0xdc, 0x00, 0x00}, 2, 0x3e00160, 0,
                                2048, 64, 64, 2048, 1024, 4096, 0x1, 1, 2, 3, 1, 1024, T_MICRON);
constexpr nand_chip_t r35 = row("NUMONYX NAND02GW3B2D_256MB_PG2K", {0x20, 0xda, 0x10, 0x95}, 1, 0x3e00150, 0,
                                2048, 64, 64, 1024, 1024, 2048, 0x1, 1, 2, 3, 4, 256, T_LARGE);

}  // namespace

// Order is part of the data: nand.h describes the search as first match, so where rows share ID
// bytes the earlier one wins. A new row needs NAND_CHIP_COUNT raised too, since an initialiser too
// many does not compile. The closing null pointer must stay last, as it ends the table. The extern
// declaration in nand.h gives this const array external linkage, so that include is required.
const nand_chip_t *const nand_chip_table[NAND_CHIP_COUNT + 1] = {
    &r0,  &r1,  &r2,  &r3,  &r4,  &r5,  &r6,  &r7,  &r8,  &r9,  &r10,    &r11, &r12,
    &r13, &r14, &r15, &r16, &r17, &r18, &r19, &r20, &r21, &r22, &r23,    &r24, &r25,
    &r26, &r27, &r28, &r29, &r30, &r31, &r32, &r33, &r34, &r35, nullptr,
};
