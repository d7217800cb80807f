// The exposure records of the still captures and the ISO setting.
#include "mw/img/img_exif.h"

#include <string.h>

#include "comsvc/print/printk.h"

namespace {

uint8_t records[IMG_CAPTURES][IMG_EXIF_INFO_SIZE];
uint8_t iso_setting;

}  // namespace

int img_get_capture_exif_info(uint32_t capture_index, void *record)
{
  if (capture_index >= IMG_CAPTURES || record == nullptr) {
    printk("img_get_capture_exif_info(): no capture %u", unsigned(capture_index));
    return -1;
  }
  memcpy(record, records[capture_index], IMG_EXIF_INFO_SIZE);
  return 0;
}

int img_set_capture_exif_info(uint32_t capture_index, const void *record)
{
  if (capture_index >= IMG_CAPTURES || record == nullptr)
    return -1;
  memcpy(records[capture_index], record, IMG_EXIF_INFO_SIZE);
  return 0;
}

uint8_t img_get_still_iso_setting(void) { return iso_setting; }

void img_set_still_iso_setting(uint8_t setting) { iso_setting = setting; }
