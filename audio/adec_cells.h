// The decoder cells kept in files of their own.
#pragma once

void adec_aac_open(void);
void adec_aac_clear(void);
void adec_aac_decode(void);
void adec_ac3_open(void);
void adec_ac3_init(void);
void adec_ac3_decode(void);
void adec_mpa_open(void);
void adec_mpa_init(void);
void adec_mpa_decode(void);
