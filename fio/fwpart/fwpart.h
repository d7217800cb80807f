// Flash partitions as the DSP microcode loader reads them. Until the
// partition table code is here, a partition is present only when its image
// was placed (the board's NAND image or a test hands it over).
#pragma once

#include <stdint.h>

#define FWPART_DSP 8

// Negative when the partition's table entry is not valid.
int fwpart_check_ptb_entry(int part);
uint32_t fwpart_get_size(int part);
// Reads the first len bytes of the partition into buf; 0 or -1.
int fwpart_read(int part, void *buf, uint32_t part_size, uint32_t len);
int fwpart_scan_bad_blocks(int part);
// Places a partition's image (null to remove it).
void fwpart_set_image(int part, const uint8_t *image, uint32_t size);
