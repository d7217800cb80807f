// The board's NAND flash image for camsim: a named image (made from the
// factory image when missing) or a temporary copy of the factory image.
#pragma once

// Opens the flash behind the board's controller: path NULL gives a
// temporary copy that is removed by nand_image_close. 0, or -1 (printed).
int nand_image_open(const char *path);
// Closes the image (every write is already in the file).
void nand_image_close(void);
