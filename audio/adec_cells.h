// The decoder cells kept in files of their own.
#pragma once

void adec_aac_open(void);
void adec_aac_clear(void);
void adec_aac_decode(void);
