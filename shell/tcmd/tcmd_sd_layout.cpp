// "t sd parse" and "t sd chk_fmt": the card's partition entry, FAT boot
// sector or FSInfo sector field by field, and the boot sector of our own
// format compared field by field with a reference format's. Both only read.
#include <stdint.h>
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/mem/heap_buf.h"
#include "fio/slot/slot.h"
#include "shell/tcmd/tcmd_storage.h"

namespace {

// Both commands resolve the card's name, refuse anything that is not a memory card, then read
// sector 0 and take the first partition's start from it to find the boot sector. Parsing keeps
// nothing between calls and reuses one heap sector for each read. The format check takes two calls
// that share a static buffer and a flag: the sdhc call fills them, and the vexa call reads the
// card again, compares and clears the flag. Sectors are decoded only after their end signature has
// been checked, so zeroed sectors give a message instead of fields.
constexpr uint32_t SECTOR = 512;
constexpr uint32_t PART0 = 0x1be;  // first partition entry of the master boot record

// The MBR, the FAT boot sector and the FSInfo sector all end in these two bytes, so one test
// serves all three. It does not tell which of them was read.
bool signed_sector(const uint8_t *s) { return s[510] == 0x55 && s[511] == 0xaa; }

// The start is at offset 8 of the 16-byte entry, so at byte 0x1c6 of the sector. The signature is
// not looked at here: a zeroed sector gives 0, and the callers then read sector 0 as the boot
// sector.
uint32_t start_lba(const uint8_t *mbr) { return get_le32(mbr + PART0 + 8); }

// A text field of a boot sector, without running past it.
void print_text(vexsh_job_t *job, const char *fmt, const uint8_t *at, size_t len)
{
  // The field on the card has no terminator. The zeroed array supplies it: 8 bytes copied leave 4
  // zeros, and a longer field is cut to 11 bytes so that the last zero stays.
  char text[12] = {};
  memcpy(text, at, len < sizeof text ? len : sizeof text - 1);
  vexsh_printf(job, fmt, text);
}

void print_mbr(vexsh_job_t *job, const uint8_t *s)
{
  if (!signed_sector(s)) {
    vexsh_printf(job, "no MBR on the media\n");
    return;
  }
  // The head, sector and cylinder bytes are printed as stored. In an MBR entry the top two bits of
  // a sector byte belong to the cylinder, so 0xc1 prints as 193.
  const uint8_t *p = s + PART0;
  vexsh_printf(job, "Boot Type:\t0x%x\n", p[0]);
  vexsh_printf(job, "Start Head:\t%d\n", p[1]);
  vexsh_printf(job, "Start Sector:\t%d\n", p[2]);
  vexsh_printf(job, "Start Cylinder:\t%d\n", p[3]);
  vexsh_printf(job, "Fat type:\t0x%x\n", p[4]);
  vexsh_printf(job, "Ending Head:\t%d\n", p[5]);
  vexsh_printf(job, "End Sector:\t%d\n", p[6]);
  vexsh_printf(job, "End Cylinder:\t%d\n", p[7]);
  vexsh_printf(job, "Strat Lba :\t%d\n", int(get_le32(p + 8)));
  vexsh_printf(job, "Total Sectors:\t%d\n", int(get_le32(p + 12)));
}

void print_bs(vexsh_job_t *job, const uint8_t *s)
{
  if (!signed_sector(s)) {
    vexsh_printf(job, "No BS Info\n\n");
    return;
  }
  vexsh_printf(job, "Jump Command:\t\t%x\n", s[0]);
  print_text(job, "Create SYS ID:\t\t%s", s + 3, 8);
  // Multi-byte FAT fields are little-endian and may start at an odd offset, as this one does,
  // hence the byte-order helpers: the bytes 00 02 read as 512.
  vexsh_printf(job, "\nSector Size:\t\t%d\n", get_le16(s + 0x0b));
  vexsh_printf(job, "Sector Per Cluster:\t%d\n", s[0x0d]);
  vexsh_printf(job, "Reserved Sec:\t\t%d\n", get_le16(s + 0x0e));
  vexsh_printf(job, "Numbers of FATS:\t%d\n", s[0x10]);
  vexsh_printf(job, "Numbers of Root DIR:\t%d\n", get_le16(s + 0x11));
  vexsh_printf(job, "Sectors Per FAT:\t%d\n", get_le16(s + 0x16));
  vexsh_printf(job, "Numbers of Side:\t%d\n", get_le16(s + 0x18));
  vexsh_printf(job, "Numbers of Hidden Sec:\t%d\n", int(get_le32(s + 0x1c)));
  vexsh_printf(job, "Total Sectors:\t\t%d\n", int(get_le32(s + 0x20)));
  // A zero 16-bit FAT size marks FAT32, which keeps a 32-bit size at 0x24 instead. From that
  // offset on the two layouts differ: 0x24 is the drive number on FAT12 and FAT16, so the branches
  // must not be mixed.
  if (get_le16(s + 0x16) == 0) {
    vexsh_printf(job, "Sector Per FAT32:\t%d\n", int(get_le32(s + 0x24)));
    vexsh_printf(job, "FS Verson:\t\t%d\n", get_le16(s + 0x2a));
    vexsh_printf(job, "Root Cluster:\t\t%d\n", int(get_le32(s + 0x2c)));
    vexsh_printf(job, "FS Info:\t\t%d\n", get_le16(s + 0x30));
    vexsh_printf(job, "Backup Boot Sector:\t%d\n", get_le16(s + 0x32));
    vexsh_printf(job, "Phyical Disk Number:\t0x%x\n", s[0x40]);
    print_text(job, "File System type:\t%s\n", s + 0x52, 8);
  } else {
    vexsh_printf(job, "Phyical Disk Number:\t0x%x\n", s[0x24]);
    vexsh_printf(job, "Extended BootSignature:\t0x%x\n", s[0x26]);
    print_text(job, "File System type:\t%s\n", s + 0x36, 8);
  }
}

void print_fsinfo(vexsh_job_t *job, const uint8_t *s)
{
  if (!signed_sector(s)) {
    vexsh_printf(job, "No FS Info\n\n");
    return;
  }
  // Signatures are shown byte by byte in card order, not as one little-endian number, so a valid
  // lead signature appears as 52 52 61 41.
  vexsh_printf(job, "Lead Signaure:\t\t%x %x %x %x\n", s[0], s[1], s[2], s[3]);
  vexsh_printf(job, "Structure Signaure:\t%x %x %x %x\n", s[0x1e4], s[0x1e5], s[0x1e6], s[0x1e7]);
  vexsh_printf(job, "Next Cluster Count:\t0x%x\n", unsigned(get_le32(s + 0x1e8)));
  vexsh_printf(job, "Next Free Cluster:\t0x%x\n", unsigned(get_le32(s + 0x1ec)));
}

// One field of the comparison: its offset and width, and the two lines.
struct field {
  uint16_t at;
  uint8_t bytes;
  // This format takes one value. The other takes two, the card's current value and then the
  // reference's.
  const char *equal;
  const char *differ;
};

uint32_t value_of(const uint8_t *s, const field &f)
{
  // Any width other than 1 or 2 is read as four bytes.
  return f.bytes == 1 ? s[f.at] : f.bytes == 2 ? get_le16(s + f.at) : get_le32(s + f.at);
}

// These offsets mean the same on FAT12, FAT16 and FAT32, and the table's order is the print order.
// The 16-bit FAT size at 0x16 has no row, as it only decides whether the FAT32 rows are compared.
constexpr field COMMON_FIELDS[] = {
    {0x0b, 2, "\nSector Size:\t\t%d\tok\n", "Sector Size:\t\t%d\tshould be %d\n"},
    {0x0d, 1, "Sector Per Cluster:\t%d\tok\n", "Sector Per Cluster:\t\t%d\tshould be %d\n"},
    {0x0e, 2, "Reserved Sec:\t\t%d\tok\n", "Reserved Sec:\t\t%d\tshould be %d\n"},
    {0x10, 1, "Numbers of FATS:\t%d\tok\n", "Numbers of FATS:\t\t%d\tshould be %d\n"},
    {0x11, 2, "Numbers of Root DIR:\t%d\tok\n", "Numbers of Root DIR:\t\t%d\tshould be %d\n"},
    {0x18, 2, "Numbers of Side:\t%d\tok\n", "Numbers of Side:\t%d\tshould be %d\n"},
    {0x1c, 4, "Numbers of Hidden Sec:\t%d\tok\n", "Numbers of Hidden Sec:\t%d\tshould be %d\n"},
    {0x20, 4, "Total Sectors:\t\t%d\tok\n", "Total Sectors:\t\t%d\tshould be %d\n"},
};

// These offsets hold these fields only when the 16-bit FAT size is zero.
constexpr field FAT32_FIELDS[] = {
    {0x24, 4, "Sector Per FAT32:\t%d\tok\n", "Sector Per FAT32:\t%d\tshould be %d\n"},
    {0x2c, 4, "Root Cluster:\t\t%d\tok\n", "Root Cluster:\t\t%d\tshould be %d\n"},
    {0x30, 2, "FS Info:\t\t%d\tok\n", "FS Info:\t\t%d\tshould be %d\n"},
    {0x32, 2, "Backup Boot Sector:\t%d\tok\n", "Backup Boot Sector:\t\t%d\tshould be %d\n"},
};

void compare(vexsh_job_t *job, const uint8_t *now, const uint8_t *ref)
{
  auto show = [&](const field &f) {
    uint32_t a = value_of(now, f), b = value_of(ref, f);
    if (a == b)
      vexsh_printf(job, f.equal, int(a));
    else
      vexsh_printf(job, f.differ, int(a), int(b));
  };
  for (const field &f : COMMON_FIELDS)
    show(f);
  // The freshly read sector alone decides whether the FAT32 rows follow; the reference's type is
  // not consulted.
  if (get_le16(now + 0x16) != 0)
    return;
  for (const field &f : FAT32_FIELDS)
    show(f);
}

// Reads sector 0 and the boot sector at the first partition's start into
// buf (two sectors: the MBR, then the boot sector).
void read_boot_sector(vexsh_job_t *job, int slot, uint8_t *buf)
{
  // The read results are dropped, so the clearing is what reveals a failure: a read that stores
  // nothing leaves zeros, and the callers' signature test then fails.
  memset(buf, 0, 2 * SECTOR);
  (void)scardmgr_read_sectors(slot, buf, 0, 1);
  uint32_t lba = start_lba(buf);
  vexsh_printf(job, "read BS from sector %d... \n\n", int(lba));
  (void)scardmgr_read_sectors(slot, buf + SECTOR, lba, 1);
}

// The reference sectors of chk_fmt's step 1 (the MBR and the boot sector),
// kept until step 2 ends; forgotten at a restart.
uint8_t reference[2 * SECTOR];
// Set means that step 1 has run, not that it found a boot sector, so step 2 tests the signature as
// well.
bool have_reference;

int chk_fmt_usage(vexsh_job_t *job, const char *name)
{
  vexsh_printf(
      job,
      "Usage: %s [sdhc|vexa] [sd1|sd2][sdio]\n1.format with sd formatter then set to [sdhc]\n2.format "
      "with VEXA then set to [vexa]\n\n",
      name);
  return -1;
}

}  // namespace

extern "C" {

void tcmd_sd_layout_reset(void) { have_reference = false; }

int tcmd_sd_parse(vexsh_job_t *job, int argc, char **argv)
{
  // The length test comes first so that argv[2] is touched only when it exists.
  const tcmd_sd_target_t *t = argc == 3 ? tcmd_sd_target(argv[2]) : nullptr;
  if (!t) {
    vexsh_printf(job, "Usage: %s [mbr|bs|fs] [sd1|sd2|sdio]\n", argv[0]);
    return argc == 3 ? -2 : -1;
  }
  if (!tcmd_sd_memory_card(t->host, t->card)) {
    vexsh_printf(job, "not a memory card!\n");
    return -3;
  }
  heap_buf buf;
  if (!buf.get(SECTOR)) {
    vexsh_printf(job, "out of memory!\n");
    return -4;
  }
  uint8_t *s = buf.bytes();
  memset(s, 0, SECTOR);
  // The value returned is that of the last read; for bs and fs the second read replaces this one.
  int rc = scardmgr_read_sectors(t->slot, s, 0, 1);
  uint32_t lba = start_lba(s);
  if (strcmp(argv[1], "mbr") == 0) {
    print_mbr(job, s);
  } else if (strcmp(argv[1], "bs") == 0) {
    vexsh_printf(job, "read BS from sector %d... \n\n", int(lba));
    // The start sector is already saved in lba, so the buffer can be reused. Without the clearing,
    // a read that stored nothing would leave the MBR here, and its valid signature would get it
    // printed as a boot sector.
    memset(s, 0, SECTOR);
    rc = scardmgr_read_sectors(t->slot, s, lba, 1);
    print_bs(job, s);
  } else if (strcmp(argv[1], "fs") == 0) {
    vexsh_printf(job, "Get FS info from sector %d\n", int(lba + 1));
    memset(s, 0, SECTOR);
    // FSInfo is taken from the sector right after the boot sector, not from the boot sector's own
    // field at 0x30: a partition starting at 8192 gives 8193.
    rc = scardmgr_read_sectors(t->slot, s, lba + 1, 1);
    print_fsinfo(job, s);
  }
  if (rc < 0)
    vexsh_printf(job, "\nfailed! rval = %d\n", rc);
  else
    vexsh_printf(job, "\nSuccess!\n");
  return rc;
}

int tcmd_sd_chk_fmt(vexsh_job_t *job, int argc, char **argv)
{
  bool step1 = argc == 3 && strcmp(argv[1], "sdhc") == 0, step2 = argc == 3 && strcmp(argv[1], "vexa") == 0;
  const tcmd_sd_target_t *t = argc == 3 ? tcmd_sd_target(argv[2]) : nullptr;
  if (!step1 && !step2)
    return chk_fmt_usage(job, argv[0]);
  if (!t) {
    (void)chk_fmt_usage(job, argv[0]);
    return -2;
  }
  // The card record whose index is the host's number.
  if (!tcmd_sd_memory_card(t->host, t->host)) {
    vexsh_printf(job, "not a memory card!\n");
    return -3;
  }
  if (step1) {
    // A second step 1 does not overwrite the reference, since by then the card may already carry
    // the other format.
    if (have_reference) {
      vexsh_printf(job, "step 1 has already done!\n\n");
      (void)chk_fmt_usage(job, argv[0]);
      return 0;
    }
    read_boot_sector(job, t->slot, reference);
    have_reference = true;
    if (!signed_sector(reference + SECTOR))
      vexsh_printf(job, "No BS Info\n\n");
    return 0;
  }
  if (!have_reference) {
    vexsh_printf(job, "please do step 1 first\n\n");
    (void)chk_fmt_usage(job, argv[0]);
    return 0;
  }
  const uint8_t *ref = reference + SECTOR;
  if (!signed_sector(ref)) {
    vexsh_printf(job, "No step1 Info\n\n");
    return 0;
  }
  heap_buf now;
  if (!now.get(2 * SECTOR)) {
    vexsh_printf(job, "out of memory!\n");
    return 0;
  }
  read_boot_sector(job, t->slot, now.bytes());
  const uint8_t *cur = now.bytes() + SECTOR;
  if (!signed_sector(cur)) {
    vexsh_printf(job, "No BS Info\n\n");
    return 0;
  }
  compare(job, cur, ref);
  // Only a finished comparison uses up the reference. The returns above for no memory or a missing
  // signature keep it, so step 2 can be repeated.
  have_reference = false;
  return 0;
}

}  // extern "C"
