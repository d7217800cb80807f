// FSInfo services of FAT32 drives, the format dispatcher, the pre-mount
// hook and the two callbacks installed in the FAT library (cluster clearing
// and fast free-cluster counting). Drive index arguments.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Modes of fsi_cache_set.
#define FSI_CACHE_OFF 0
#define FSI_CACHE_STRICT 1  // needs the status's kind bit 4
#define FSI_CACHE_ON 2

int fsi_cache_set(int drive, int mode);
int fsi_get_cache_status(int drive);
int fsi_get_free_clusters(int drive);
int fsi_get_fat32_free_clusters(int drive);
int fsi_sync(int drive);
// Writes the drive's cached FSInfo sector to the medium and waits for it
// (at most FSI_FLUSH_WAIT_MS): 0 or -1.
#define FSI_FLUSH_WAIT_MS 2000
int fsi_flush(int drive);
int fsi_get_flag(int drive);

// Formats drive A, D or L (either case) with the parameter string.
int fio_format_drive(int letter, const char *param);

// FAT library callbacks.
int fio_zero_clusters(int drive, uint32_t cluster, uint32_t count);
int fast_ecn_count(int drive, uint32_t chunk_sectors);

#ifdef __cplusplus
}
#endif
