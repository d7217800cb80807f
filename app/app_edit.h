// The applications' edit lists: a file is added to an editor's list, the
// edit applied, the list cleaned. The one edit the camcorder makes this way
// is a still picture's new orientation in its metadata.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Editor types 0..5; type 4 edits still pictures.
#define APP_EDIT_TYPES 6
#define APP_EDIT_STILL 4

// The editor instance of a type (the middleware's registered editors); -1
// for a type without one.
int32_t app_edit_instance(int type);
// Cleans the edit list of a type: the editor's result; -1 with "ERROR: do
// not support this editting !!!" outside 0..5, -1 for a type without an
// editor.
int app_edit_clean_list(int type);
// Writes orientation (1, 6, 3 or 8) into the still picture name: the
// picture added to the still editor's list, its orientation written, the
// list cleaned (also after a failed write). The first failure's result, or
// the clean's.
int app_edit_set_orientation(const uint16_t *name, uint32_t orientation);

#ifdef __cplusplus
}
#endif
