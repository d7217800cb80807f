// File attributes and dates of playlist files, shared by both playlist
// implementations.
#pragma once

#include <stdint.h>

// *word (an address, may be 0) becomes 1 when the file is read-only, else
// 0: 0, or -1 when the file cannot be examined.
int plist_read_only(const uint16_t *path, int32_t word);
// The file's modification date into the six words at word (year, month,
// day, hour, minute, second): 0, or the status call's failure.
int plist_file_date(const uint16_t *path, int32_t word);
