// The ISO editor's edits and its operations behind the editor manager's
// codes.
#pragma once

#include <stdint.h>

#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/iso/fmt_isoedit.h"
#include "mw/fmt/iso/fmt_isomux.h"

// The file-level edits: 0, -1, -3 (marks that select nothing); a merge
// also -5 and -6 (unlike video or sound) and -7 (its index is larger than
// the edit's index implementation grants; nothing changed). A null left
// or right name of a divide drops that part.
int iso_divide(uint64_t mark, const uint16_t *src, const uint16_t *left, const uint16_t *right);
int iso_crop(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out);
int iso_partial_delete(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out);
int iso_merge(const uint16_t *first, const uint16_t *second, const uint16_t *out);
// Both files parse and can be joined: 0, -1, -5, -6.
int iso_merge_check(const uint16_t *first, const uint16_t *second);
// Parses a source into the editor's first source record: 0, or -1.
int isoedit_open_source(const uint16_t *name, isoedit_src_t **out);

inline uint32_t isoedit_cluster_size(void) { return isomux_cluster_size(); }

// The edit-manager operations of the codes.
int edtmgr_iso_divide(edtmgr_inst_t *in, const uint16_t *name, uint32_t mark, uint32_t mode);
int edtmgr_iso_crop(edtmgr_inst_t *in);
int edtmgr_iso_partial_delete(edtmgr_inst_t *in);
int edtmgr_iso_merge(edtmgr_inst_t *in);
int edtmgr_iso_merge_two_files(const uint16_t *first, const uint16_t *second);
