// The ROMFS partition image: a header with the file count and magic, 0xff up
// to 0x800, 128-byte directory entries, then each file's data on a 2048-byte
// boundary (gaps 0xff). Offsets count from the partition body's start. Shared
// by the reader and the host tool that builds images.
#pragma once

#include <stdint.h>

#define ROMFS_MAGIC 0x66fc328au
#define ROMFS_ENTRY_MAGIC 0x2387ab76u
#define ROMFS_DIR_OFFSET 0x800u
#define ROMFS_ENTRY_SIZE 128u
#define ROMFS_NAME_LEN 116u
#define ROMFS_DATA_ALIGN 2048u

// Entry fields (offsets inside an entry).
#define ROMFS_ENT_NAME 0u
#define ROMFS_ENT_OFFSET 116u
#define ROMFS_ENT_SIZE 120u
#define ROMFS_ENT_MAGIC 124u
