// The AVI editor's edits and its operations behind the editor manager's
// codes.
#pragma once

#include <stdint.h>

#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/avi/fmt_aviedit.h"

// The file-level edits: 0, -1, -3 (marks that select nothing), -4 (a step
// failed: the journal finishes the edit at the next start), -7 (a merge
// whose index the edit's index implementation cannot hold; nothing
// changed). A null left or right name of a divide drops that part.
int avi_divide(uint64_t mark, const uint16_t *src, const uint16_t *left, const uint16_t *right);
int avi_crop(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out);
int avi_partial_delete(uint64_t mark_a, uint64_t mark_b, const uint16_t *src, const uint16_t *out);
int avi_merge(const uint16_t *first, const uint16_t *second, const uint16_t *out);
// Both files parse and can be joined: 0 or -1.
int avi_merge_check(const uint16_t *first, const uint16_t *second);
// Parses a source into the editor's first source record: 0, or -1.
int aviedit_open_source(const uint16_t *name, aviedit_src_t **out);

// The edit-manager operations of the codes.
int edtmgr_avi_divide(edtmgr_inst_t *in, const uint16_t *name, uint32_t mark, uint32_t mode);
int edtmgr_avi_crop(edtmgr_inst_t *in);
int edtmgr_avi_partial_delete(edtmgr_inst_t *in);
int edtmgr_avi_merge(edtmgr_inst_t *in);
int edtmgr_avi_merge_two_files(const uint16_t *first, const uint16_t *second);
