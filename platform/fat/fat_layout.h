// On-disk records of a FAT volume: boot sector, FSInfo sector, directory
// entries and long-name entries. Little-endian, as on the medium.
#pragma once

#include <stdint.h>
#include <string.h>

#include "base/byteorder.h"

namespace fat {

// Boot sector (BIOS parameter block) fields, by offset.
namespace bpb {
constexpr int jump = 0x00;           // 0xeb xx 0x90 or 0xe9 xx xx
constexpr int bytes_per_sec = 0x0b;  // u16
constexpr int sec_per_clus = 0x0d;   // u8
constexpr int rsvd_sec_cnt = 0x0e;   // u16
constexpr int num_fats = 0x10;       // u8
constexpr int root_ent_cnt = 0x11;   // u16
constexpr int tot_sec16 = 0x13;      // u16
constexpr int media = 0x15;          // u8
constexpr int fat_sz16 = 0x16;       // u16
constexpr int hidd_sec = 0x1c;       // u32
constexpr int tot_sec32 = 0x20;      // u32
// FAT12/16 extension
constexpr int bs16_vol_id = 0x27;   // u32
constexpr int bs16_vol_lab = 0x2b;  // 11 bytes
// FAT32 extension
constexpr int fat_sz32 = 0x24;      // u32
constexpr int ext_flags = 0x28;     // u16: bit 7 mirroring off, bits 0-3 active FAT
constexpr int root_clus = 0x2c;     // u32
constexpr int fs_info = 0x30;       // u16
constexpr int bk_boot_sec = 0x32;   // u16
constexpr int bs32_vol_id = 0x43;   // u32
constexpr int bs32_vol_lab = 0x47;  // 11 bytes
constexpr int signature = 0x1fe;    // 0x55 0xaa
}  // namespace bpb

// FSInfo sector of FAT32.
namespace fsi {
constexpr int lead_sig = 0x000;    // 0x41615252
constexpr int struc_sig = 0x1e4;   // 0x61417272
constexpr int free_count = 0x1e8;  // u32, 0xffffffff unknown
constexpr int nxt_free = 0x1ec;    // u32, 0xffffffff unknown
constexpr int trail_sig = 0x1fc;   // 0xaa550000
constexpr uint32_t lead = 0x41615252u;
constexpr uint32_t struc = 0x61417272u;
constexpr uint32_t trail = 0xaa550000u;
}  // namespace fsi

// Master boot record partition entries.
constexpr int mbr_part0 = 0x1be;  // 16-byte entries: type at +4, start LBA +8, count +12

// Directory entry (32 bytes).
struct dirent_t {
  uint8_t name[11];  // 8.3 short name, blank padded; name[0] 0xe5 free, 0 end
  uint8_t attr;
  uint8_t nt_res;  // 0x08 base in lower case, 0x10 extension in lower case
  uint8_t crt_time_tenth;
  uint16_t crt_time;
  uint16_t crt_date;
  uint16_t lst_acc_date;
  uint16_t fst_clus_hi;
  uint16_t wrt_time;
  uint16_t wrt_date;
  uint16_t fst_clus_lo;
  uint32_t file_size;
};
static_assert(sizeof(dirent_t) == 32, "directory entry layout");

// Long-name entry (32 bytes); characters stay in byte arrays (unaligned).
struct lfnent_t {
  uint8_t ord;           // sequence number, 0x40 on the last (first stored)
  uint8_t name1[10];     // characters 1-5
  uint8_t attr;          // 0x0f
  uint8_t type;          // 0
  uint8_t chksum;        // of the short name
  uint8_t name2[12];     // characters 6-11
  uint16_t fst_clus_lo;  // 0
  uint8_t name3[4];      // characters 12-13
};
static_assert(sizeof(lfnent_t) == 32, "long-name entry layout");

constexpr uint8_t ATTR_LFN = 0x0f;
constexpr uint8_t DIRENT_FREE = 0xe5;
constexpr uint8_t LFN_LAST = 0x40;
constexpr int LFN_CHARS = 13;
constexpr uint8_t NT_LOWER_BASE = 0x08;
constexpr uint8_t NT_LOWER_EXT = 0x10;

inline uint32_t dirent_cluster(const dirent_t &e, int fat_bits)
{
  return (fat_bits == 32 ? uint32_t(e.fst_clus_hi) << 16 : 0) | e.fst_clus_lo;
}
inline void dirent_set_cluster(dirent_t &e, uint32_t c)
{
  e.fst_clus_hi = uint16_t(c >> 16);
  e.fst_clus_lo = uint16_t(c);
}

}  // namespace fat
