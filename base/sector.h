// The sector of every block device the firmware serves (SD, MMC, NAND pages,
// RAM disk) and of the FAT volumes on them.
#pragma once

#include <cstdint>

constexpr uint32_t SECTOR_SIZE = 512;
